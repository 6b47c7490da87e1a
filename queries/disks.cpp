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
    // The rows of a period come together: its stamp is read once (a local time's conversion asks
    // the C library, which looks at the zone file on disk every time).
    QString lastText;
    QDateTime stamp;
    db.forEach(u"SELECT Periods.pdate, Disks.DiskParentKey, Disks.DiskKey, Disks.DiskParent,"
               " Disks.Disk, Disks.DiskSize, Disks.DiskFree FROM Periods CROSS JOIN Disks"
               " WHERE Disks.pdate = Periods.pdate AND Periods.pdate >= ? AND Periods.pdate <= ?"
               " ORDER BY Periods.pdate"_s,
               {dateTimeText(from), dateTimeText(to)}, [&](const db::Row& row) {
                   if (const QString text = row.text(0); text != lastText) {
                       stamp = dateTimeFromText(text);
                       lastText = text;
                   }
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
