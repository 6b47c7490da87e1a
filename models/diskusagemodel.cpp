#include "diskusagemodel.h"

#include "numbertexts.h"
#include "places.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::models {

namespace {

// "#,##0%": a fraction (0.734) as whole percent, half away from zero ("73%"). Free space far
// above a disk's size gives a hugely negative fraction, held to one the number can carry.
QString percentText(double fraction, const QLocale& locale)
{
    return locale.toString(qint64(std::llround(std::max(fraction, -1e12) * 100))) + u'%';
}

} // namespace

DiskUsageModel::DiskUsageModel(QLocale locale, QObject* parent)
    : CellTableModel({{u"Name"_s, Qt::AlignLeft},
                      {u"Change MB"_s, Qt::AlignRight},
                      {u"%Full"_s, Qt::AlignRight},
                      {u"Free MB"_s, Qt::AlignRight},
                      {u"Size MB"_s, Qt::AlignRight}},
                     NameColumn, Qt::AscendingOrder, parent)
    , m_locale(std::move(locale))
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
        QString change;
        if (later && earlier && !samePeriod) {
            // Growth of the used space: the free space it took.
            change = sizeText(earlier->free - shown->free, m_locale);
        }
        // A size of 0 has no fullness; free space above the size gives a negative one.
        const QString full =
            shown->size > 0 ? percentText(1.0 - double(shown->free) / double(shown->size), m_locale)
                                  .rightJustified(kNumberTextWidth, u' ')
                            : QString();
        rows.append({places::itemKey(path),
                     {path.mid(2), change, full, sizeText(shown->free, m_locale),
                      sizeText(shown->size, m_locale)}});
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

double DiskUsageModel::sizeMB(int row) const
{
    return CurOrZero(text(row, SizeColumn), m_locale);
}

double DiskUsageModel::freeMB(int row) const
{
    return CurOrZero(text(row, FreeColumn), m_locale);
}

double DiskUsageModel::changeMB(int row) const
{
    return CurOrZero(text(row, ChangeColumn), m_locale);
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
