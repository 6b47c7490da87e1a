#include "diskusagemodel.h"

#include "places.h"

using namespace Qt::StringLiterals;

namespace kestrom::models {

DiskUsageModel::DiskUsageModel(QObject* parent)
    : CellTableModel({{u"Name"_s, Qt::AlignLeft},
                      {u"Change MB"_s, Qt::AlignRight},
                      {u"%Full"_s, Qt::AlignRight},
                      {u"Free MB"_s, Qt::AlignRight},
                      {u"Size MB"_s, Qt::AlignRight}},
                     NameColumn, Qt::AscendingOrder, parent)
{}

void DiskUsageModel::MakeLColumns()
{
    m_icons.clear();
    m_fallback = QIcon();
    setRows({});
}

void DiskUsageModel::setDisks(const QList<queries::DiskPair>& disks, const QDateTime& p1,
                              const QDateTime& p2)
{
    const bool p1IsLater = p1 >= p2;
    const bool samePeriod = p1 == p2;
    QList<Row> rows;
    rows.reserve(disks.size());
    for (const queries::DiskPair& disk : disks) {
        const std::optional<queries::DiskBytes>& later = p1IsLater ? disk.p1 : disk.p2;
        const std::optional<queries::DiskBytes>& earlier = p1IsLater ? disk.p2 : disk.p1;
        // A disk recorded only at the earlier period shows that period's bytes.
        const std::optional<queries::DiskBytes>& shown = later ? later : earlier;
        if (!shown) {
            continue;
        }
        const QString path = places::join(disk.parent, disk.disk);
        const Currency size = Currency::megabytes(shown->size);
        const Currency free = Currency::megabytes(shown->free);
        QString change;
        if (later && earlier && !samePeriod) {
            // Growth of the used space: the free space it took.
            change = padNumber(formatWhole(Currency::megabytes(earlier->free) - free));
        }
        // A size of 0 has no fullness; free space above the size gives a negative one.
        const QString full =
            shown->size > 0
                ? padNumber(formatPercent(1.0 - double(shown->free) / double(shown->size)))
                : QString();
        rows.append({places::itemKey(path),
                     {path.mid(2), change, full, padNumber(formatWhole(free)),
                      padNumber(formatWhole(size))}});
    }
    setRows(std::move(rows));
    sort(sortColumn(), sortOrder());
}

void DiskUsageModel::headerClicked(int column)
{
    if (column < 0 || column >= columnCount()) {
        return;
    }
    if (column == sortColumn()) {
        sort(column, sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    sort(column, column == NameColumn ? Qt::AscendingOrder : Qt::DescendingOrder);
}

Currency DiskUsageModel::sizeMB(int row) const
{
    return CurOrZero(text(row, SizeColumn));
}

Currency DiskUsageModel::freeMB(int row) const
{
    return CurOrZero(text(row, FreeColumn));
}

Currency DiskUsageModel::changeMB(int row) const
{
    return CurOrZero(text(row, ChangeColumn));
}

void DiskUsageModel::setIcons(QHash<QString, QIcon> icons, QIcon fallback)
{
    m_icons = std::move(icons);
    m_fallback = std::move(fallback);
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn),
                           {Qt::DecorationRole});
    }
}

QVariant DiskUsageModel::extraData(const QModelIndex& index, int role) const
{
    if (role != Qt::DecorationRole || index.column() != NameColumn) {
        return {};
    }
    const QIcon icon = m_icons.value(key(index.row()), m_fallback);
    return icon.isNull() ? QVariant() : QVariant(icon);
}

} // namespace kestrom::models
