#include "disks.h"

#include "database.h"
#include "stamps.h"

using namespace Qt::StringLiterals;

namespace kestrom::queries {

QList<DiskPair> disksOfPair(db::Database& db, const QDateTime& p1, const QDateTime& p2)
{
    const QString first = dateTimeText(p1);
    const QString second = dateTimeText(p2);
    QList<DiskPair> disks;
    QString lastParentKey;
    QString lastDiskKey;
    db.forEach(u"SELECT DiskParentKey, DiskKey, DiskParent, Disk, pdate, DiskSize, DiskFree"
               " FROM Disks WHERE pdate IN (?, ?) ORDER BY DiskParentKey, DiskKey, pdate DESC"_s,
               {first, second}, [&](const db::Row& row) {
                   const QString parentKey = row.text(0);
                   const QString diskKey = row.text(1);
                   if (disks.isEmpty() || parentKey != lastParentKey || diskKey != lastDiskKey) {
                       disks.append({row.text(2), row.text(3), std::nullopt, std::nullopt});
                       lastParentKey = parentKey;
                       lastDiskKey = diskKey;
                   }
                   DiskPair& pair = disks.last();
                   const DiskBytes bytes{row.int64(5), row.int64(6)};
                   const QString stamp = row.text(4);
                   if (stamp == first) {
                       pair.p1 = bytes;
                   }
                   if (stamp == second) {
                       pair.p2 = bytes;
                   }
               });
    return disks;
}

} // namespace kestrom::queries
