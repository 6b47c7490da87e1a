#include "historymodel.h"

#include "numberformat.h"

using namespace Qt::StringLiterals;

namespace kestrom::models {

HistoryModel::HistoryModel(QObject* parent)
    : CellTableModel({{u"Period"_s, Qt::AlignLeft},
                      {u"Size MB"_s, Qt::AlignRight},
                      {u"Change MB"_s, Qt::AlignRight},
                      {QString(), Qt::AlignLeft}},
                     SortKeyColumn, Qt::DescendingOrder, parent)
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
    Currency previous = points.isEmpty() ? Currency() : Currency::megabytes(points[0].bytes);
    for (const queries::HistoryPoint& point : points) {
        const Currency size = Currency::megabytes(point.bytes);
        const QString period = periodText(point.stamp);
        rows.append(
            {u'p' + period,
             {period, padNumber(formatWhole(size)), padNumber(formatChange(size - previous)),
              u"  "_s + point.stamp.toString(u"yyyy-MM-dd hh:mm")}});
        previous = size;
    }
    setRows(std::move(rows));
    sort(SortKeyColumn, Qt::AscendingOrder);
}

void HistoryModel::headerClicked(int column)
{
    if (column < 0 || column >= columnCount()) {
        return;
    }
    if (column == sortColumn() || (column == PeriodColumn && sortColumn() == SortKeyColumn)) {
        sort(sortColumn(),
             sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    const QString header = headerData(column, Qt::Horizontal).toString();
    const bool largestFirst = header.startsWith(u"Size") || header.startsWith(u"Change");
    sort(column == PeriodColumn ? int(SortKeyColumn) : column,
         largestFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
}

} // namespace kestrom::models
