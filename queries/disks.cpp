#include "disks.h"

#include "database.h"
#include "stamps.h"

#include <QMap>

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

QList<DiskHistory> diskHistories(db::Database& db, const QDateTime& from, const QDateTime& to)
{
    // From Periods into Disks, one seek of the (pdate, parent, disk) index per period; CROSS JOIN
    // keeps that order. Disks by node key and disk key: U+0000 between them, which no key holds,
    // sorts a node before another whose key it begins.
    QMap<QString, DiskHistory> disks;
    db.forEach(u"SELECT Periods.pdate, Disks.DiskParentKey, Disks.DiskKey, Disks.DiskParent,"
               " Disks.Disk, Disks.DiskSize, Disks.DiskFree FROM Periods CROSS JOIN Disks"
               " WHERE Disks.pdate = Periods.pdate AND Periods.pdate >= ? AND Periods.pdate <= ?"
               " ORDER BY Periods.pdate"_s,
               {dateTimeText(from), dateTimeText(to)}, [&disks](const db::Row& row) {
                   const QDateTime stamp = dateTimeFromText(row.text(0));
                   if (!stamp.isValid()) {
                       return;
                   }
                   DiskHistory& history = disks[row.text(1) + QChar(u'\0') + row.text(2)];
                   history.parent = row.text(3);
                   history.disk = row.text(4);
                   const DiskBytes bytes{row.int64(5), row.int64(6)};
                   if (!history.points.isEmpty() && history.points.constLast().stamp == stamp) {
                       history.points.last().bytes = bytes;
                   } else {
                       history.points.append({stamp, bytes});
                   }
               });
    return disks.values();
}

} // namespace kestrom::queries
