#pragma once

#include "celltablemodel.h"
#include "disks.h"
#include "forecast.h"

#include <QHash>
#include <QIcon>
#include <QLocale>

namespace kestrom::models {

// Every recorded disk of two periods, one row per disk: node and drive, the growth of its used
// space since the earlier period, its fullness, free space and size at the later one (at the
// earlier one when the later lacks it), and the days until it is full, forecast from the later
// one. Item keys are the disks' item keys (r\node\c:).
class DiskUsageModel final : public CellTableModel
{
    Q_OBJECT

public:
    enum Columns
    {
        NameColumn,   // node\drive as stored
        ChangeColumn, // "#,##0" MB, padded; empty when one period lacks the disk
        FullColumn,   // "#,##0%", padded; empty for a recorded size of 0
        FreeColumn,   // "#,##0" MB, padded
        SizeColumn,   // "#,##0" MB, padded
        FullInColumn, // whole days "#,##0", padded, or "never" / "unknown"; "..." while pending;
                      // the places that drive the forecast as the cell's tool tip
    };

    // The Full in texts that are no number of days.
    static constexpr QStringView kPending = u"...";
    static constexpr QStringView kNever = u"never";
    static constexpr QStringView kUnknown = u"unknown";

    // Sorted by name, A to Z, until a header is clicked; numbers in `locale`'s way.
    explicit DiskUsageModel(QLocale locale = QLocale::system(), QObject* parent = nullptr);

    // Empties the list and its icons; the sort stays.
    void MakeLColumns();
    // Replaces the rows by the disks of the periods `p1` and `p2` (as disksOfPair gives them for
    // the same two periods, in either order or the same one), sorted as the list is.
    // Their Full in cells are empty until setForecasts() or setForecastsPending().
    void setDisks(const QList<queries::DiskPair>& disks, const QDateTime& p1, const QDateTime& p2);
    // Every row's Full in cell shows "..." until the forecasts come; clearForecasts() empties
    // the cells (the forecasts could not be read).
    void setForecastsPending();
    void clearForecasts();
    // Fills the Full in cells and their tool tips from forecastDisks at the later period; a row
    // with no forecast (its disk not recorded then) is "unknown". Keeps the sort.
    void setForecasts(const QList<queries::DiskForecast>& forecasts);

    // A click on the header of `column`: the same column again reverses the order; another
    // sorts names A to Z, Full in soonest first and the other numbers largest first. Full in's
    // words go last in either order: "never" before "unknown".
    void headerClicked(int column);

    // A row's size, free space and change in megabytes, read back from its cells (an empty
    // cell is 0): what the row's pie is drawn from.
    [[nodiscard]] double sizeMB(int row) const;
    [[nodiscard]] double freeMB(int row) const;
    [[nodiscard]] double changeMB(int row) const;

    // The rows' icons (the name column's decoration): each row shows the icon under its key,
    // or `fallback` when there is none.
    void setIcons(QHash<QString, QIcon> icons, QIcon fallback);

protected:
    [[nodiscard]] QVariant extraData(const QModelIndex& index, int role) const override;
    [[nodiscard]] bool sortsLast(const Row& row, int column) const override;

private:
    // Every row's Full in text by its key, `missing` for a key without one.
    void setFullIn(const QHash<QString, QString>& texts, const QString& missing);

    QLocale m_locale;
    QHash<QString, QString> m_blame; // the Full in tool tips by item key
    QHash<QString, QIcon> m_icons;
    QIcon m_fallback;
};

} // namespace kestrom::models
