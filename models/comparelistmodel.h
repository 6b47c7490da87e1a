#pragma once

#include "compare.h"
#include "iconprovider.h"
#include "numbertexts.h"

#include <QAbstractTableModel>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>

// The viewer's list of the entries directly below one place, compared between two periods:
// the name, the change in megabytes (P1 minus P2) and the size in megabytes at each period; or,
// in Units::Automatic, each size and change in the unit that holds it (sorted on the exact
// bytes, growth in red and shrinkage in blue).
// Every cell is a text; the numbers are padded with blanks in front so that the texts sort as
// text by value, and the list sorts by the text of its sort column. The padding is shown as
// nothing (a right-aligned number needs no blanks in front, and they would only make a narrow
// column cut the number short): the display role gives the number without them, the cell text
// role the text as held. The change is worked out
// from the two texts shown, so it is always the difference of the two numbers in its row.
namespace kestrom::models {

class CompareListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        NameColumn,
        ChangeColumn,
        P1Column,
        P2Column,
    };
    enum Role
    {
        KeyRole = Qt::UserRole + 1, // a row's item key; a column heading's column key
        ImageKeyRole,               // a row's image key
        CellTextRole,               // a cell's text as the list holds it, numbers padded
    };

    // Progress while rows are read: about how many query rows have been read so far.
    using Progress = std::function<void(qint64 readSoFar)>;

    explicit CompareListModel(IconProvider icons, QLocale locale = QLocale::system(),
                              QObject* parent = nullptr);

    // Removes every row and column, then makes the four columns for the pair of periods shown
    // as `p1Text` and `p2Text` (their keys carry the texts). `same` tells that P1 and P2 are
    // the same entry of the period boxes. The sort column and order are kept.
    void setColumns(const QString& p1Text, const QString& p2Text, bool same);
    // Removes every row and every column.
    void clearColumns();
    [[nodiscard]] bool hasColumns() const noexcept { return !m_columnKeys.isEmpty(); }
    [[nodiscard]] QString columnKey(int column) const;

    // Removes every row and switches sorting off until the next sort().
    void clearRows();
    // Adds one row per entry below the place with item key `parentKey` (rows keyed
    // parentKey + "\" + entry, lower case), with its size texts; the rows stay unsorted and
    // their change texts empty until calculateChange() and sort(). `same`: P1 and P2 are the same
    // entry, so each size shows in both columns. Returns the number of query rows the entries
    // stand for (an entry of both periods counts twice). Call on a list with columns.
    qint64 addRows(const QString& parentKey, const QList<queries::ChildSizes>& children, bool same,
                   const Progress& progress = {});
    // Puts P1 minus P2 of every row, each the whole megabytes its text shows, into the change
    // column.
    void calculateChange();

    // How sizes are shown (Megabytes unless told); the rows are sorted again for the new texts.
    void setUnits(Units units);
    [[nodiscard]] Units units() const noexcept { return m_units; }
    // Whether P1 is the later period (so that a positive change is a growth); true unless told.
    void setP1Later(bool later);

    // The sort column (0 to 3) and order (ascending or descending), kept across setColumns();
    // sort() applies them.
    [[nodiscard]] int sortColumn() const noexcept { return m_sortColumn; }
    [[nodiscard]] Qt::SortOrder sortOrder() const noexcept { return m_sortOrder; }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    [[nodiscard]] QString rowKey(int row) const;
    [[nodiscard]] int rowOfKey(const QString& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        QString key;
        QString texts[4];               // name, change, size at P1, size at P2
        qint64 megabytes[2] = {};       // the whole megabytes the size texts show, 0 where empty
        std::optional<qint64> bytes[2]; // the sizes at P1 and P2, none where not recorded
    };

    // A number cell's exact bytes (the change: P1 minus P2, an empty size counting as 0); none
    // for an empty cell.
    [[nodiscard]] std::optional<qint64> bytesOf(const Row& row, int column) const;

    void sortRows();

    IconProvider m_icons;
    QLocale m_locale;
    QStringList m_columnKeys;
    QList<Row> m_rows;
    int m_sortColumn = ChangeColumn;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    Units m_units = Units::Megabytes;
    bool m_p1Later = true;
};

} // namespace kestrom::models
