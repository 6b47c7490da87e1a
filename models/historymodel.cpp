/*
 * Lists a place's size history in four columns, computing each row's change against the point
 * before it in the order given. setPoints builds the rows and sorts them by the hidden date key,
 * oldest first. headerClicked maps clicks on Period to that hidden key, so periods sort by time
 * rather than by their day-first text.
 */
#include "historymodel.h"

#include "numbertexts.h"

using namespace Qt::StringLiterals;

namespace kestrom::models {

HistoryModel::HistoryModel(QLocale locale, QObject* parent)
    : CellTableModel({{u"Period"_s, Qt::AlignLeft},
                      {u"Size MB"_s, Qt::AlignRight},
                      {u"Change MB"_s, Qt::AlignRight},
                      {QString(), Qt::AlignLeft}},
                     SortKeyColumn, Qt::DescendingOrder, parent)
    , m_locale(std::move(locale))
{}

void HistoryModel::MakeLColumns()
{
    setRows({});
    setSortState(SortKeyColumn, Qt::DescendingOrder);
}

void HistoryModel::setPoints(const QList<queries::HistoryPoint>& points)
{
    QList<Row> rows;
    rows.reserve(points.size());
    // Seeding with the first point's bytes makes the first row's change 0.
    qint64 previous = points.isEmpty() ? 0 : points[0].bytes;
    for (const queries::HistoryPoint& point : points) {
        // Date and time apart: formatting the date-time whole converts it to local time and
        // back, which costs more than the rest of the row.
        const QDate date = point.stamp.date();
        const QString time = point.stamp.time().toString(u"hh:mm");
        const QString period = m_locale.toString(date, u"dd-MMM-yyyy") + u' ' + time;
        // A network total beyond a 64-bit count is shown as that count, marked "at least".
        const QString size = point.saturated
                                 ? QString(kAtLeast + sizeText(point.bytes, m_locale).trimmed())
                                       .rightJustified(kNumberTextWidth)
                                 : sizeText(point.bytes, m_locale);
        rows.append({u'p' + period,
                     {period, size, changeText(wholeMegabytes(point.bytes - previous), m_locale),
                      u"  "_s + date.toString(u"yyyy-MM-dd") + u' ' + time}});
        previous = point.bytes;
    }
    setRows(std::move(rows));
    // The rows are sorted oldest first, although the constructor and MakeLColumns set the hidden
    // key descending.
    sort(SortKeyColumn, Qt::AscendingOrder);
}

void HistoryModel::headerClicked(int column)
{
    if (column < 0 || column >= columnCount()) {
        return;
    }
    // Clicking Period while the hidden key leads the sort counts as the same column, so it
    // reverses the order.
    if (column == sortColumn() || (column == PeriodColumn && sortColumn() == SortKeyColumn)) {
        sort(sortColumn(),
             sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    const QString header = headerData(column, Qt::Horizontal).toString();
    // The header's text decides the direction: "Size MB" and "Change MB" start descending, and
    // everything else starts ascending.
    const bool largestFirst = header.startsWith(u"Size") || header.startsWith(u"Change");
    sort(column == PeriodColumn ? int(SortKeyColumn) : column,
         largestFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
}

} // namespace kestrom::models
