#pragma once

#include "celltablemodel.h"
#include "history.h"

#include <QLocale>

namespace kestrom::models {

// The points of a place's size history, one row per recorded period: its date-time, its size
// in megabytes and the change against the point before. A hidden fourth column holds the
// date-time in sortable form ("  yyyy-mm-dd hh:mm"), by which the "Period" column sorts. The
// history chart reads its points from this list in the list's current order.
class HistoryModel final : public CellTableModel
{
    Q_OBJECT

public:
    enum Columns
    {
        PeriodColumn,  // "dd-mmm-yyyy hh:mm"
        SizeColumn,    // "#,##0", padded
        ChangeColumn,  // "#,##0 ;#,##0-", padded
        SortKeyColumn, // hidden: "  yyyy-mm-dd hh:mm"
    };

    // Numbers and month names in `locale`'s way.
    explicit HistoryModel(QLocale locale = QLocale::system(), QObject* parent = nullptr);

    // Empties the list; the sort falls back to the hidden date key, descending.
    void MakeLColumns();
    // Replaces the rows by `points` (oldest first, one per stamp, as placeHistory gives them),
    // then sorts oldest first. Item keys are "p" + the period text.
    void setPoints(const QList<queries::HistoryPoint>& points);

    // A click on the header of `column`: the same column again reverses the order ("Period"
    // stands for its hidden key); another sorts sizes and changes largest first, periods
    // oldest first.
    void headerClicked(int column);

private:
    QLocale m_locale;
};

} // namespace kestrom::models
