#include "compare.h"

#include "database.h"
#include "places.h"
#include "stamps.h"

using namespace Qt::StringLiterals;

namespace kestrom::queries {

QList<QString> parentsOfPair(db::Database& db, const QDateTime& p1, const QDateTime& p2)
{
    // One spelling per key: the smallest, so that the choice does not depend on row order.
    QList<QString> paths;
    db.forEach(u"SELECT DirParentKey, min(DirParent) FROM Parents WHERE pdate IN (?, ?)"
               " GROUP BY DirParentKey ORDER BY DirParentKey"_s,
               {dateTimeText(p1), dateTimeText(p2)},
               [&paths](const db::Row& row) { paths.append(row.text(1)); });
    return paths;
}

QList<ChildSizes> childrenOfPair(db::Database& db, const QString& path, const QDateTime& p1,
                                 const QDateTime& p2)
{
    const QString first = dateTimeText(p1);
    const QString second = dateTimeText(p2);
    const QByteArray firstUtf8 = first.toUtf8();
    const QByteArray secondUtf8 = second.toUtf8();
    QList<ChildSizes> children;
    // The rows of one entry come one after the other (ordered by key): a row whose key equals
    // the previous row's belongs to the same entry. Keys and stamps are compared as the
    // engine's bytes, so that only the entry's name becomes a string.
    QByteArray previousKey;
    db.forEach(u"SELECT DirKey, Dir, pdate, Volmark FROM Dirs"
               " WHERE DirParentKey = ? AND pdate IN (?, ?) ORDER BY DirKey, pdate DESC"_s,
               {places::foldKey(path), first, second}, [&](const db::Row& row) {
                   const QByteArrayView key = row.utf8(0);
                   if (children.isEmpty() || key != previousKey) {
                       previousKey.truncate(0);
                       previousKey.append(key);
                       children.append({row.text(1), std::nullopt, std::nullopt});
                   }
                   ChildSizes& child = children.last();
                   const QByteArrayView stamp = row.utf8(2);
                   const qint64 size = row.int64(3);
                   if (stamp == firstUtf8) {
                       child.p1 = size;
                   }
                   if (stamp == secondUtf8) {
                       child.p2 = size;
                   }
               });
    return children;
}

std::optional<QString> storedPath(db::Database& db, const QString& path, const QDateTime& p1,
                                  const QDateTime& p2)
{
    if (path.compare(places::kRoot, Qt::CaseInsensitive) == 0) {
        return places::kRoot.toString();
    }
    const QString first = dateTimeText(p1);
    std::optional<QString> stored;
    bool atFirst = false;
    db.forEach(u"SELECT pdate, DirParent, Dir FROM Dirs"
               " WHERE pdate IN (?, ?) AND DirParentKey = ? AND DirKey = ?"_s,
               {first, dateTimeText(p2), places::foldKey(places::ParentPath(path)),
                places::foldKey(places::LeafName(path))},
               [&](const db::Row& row) {
                   if (!atFirst) {
                       stored = places::join(row.text(1), row.text(2));
                       atFirst = row.text(0) == first;
                   }
               });
    return stored;
}

bool isRecorded(db::Database& db, const QString& path)
{
    if (path.compare(places::kRoot, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Led by Periods, as the history is: by the place alone the engine would read all of Dirs.
    bool recorded = false;
    db.forEach(u"SELECT 1 FROM Periods CROSS JOIN Dirs WHERE Dirs.pdate = Periods.pdate"
               " AND Dirs.DirParentKey = ? AND Dirs.DirKey = ? LIMIT 1"_s,
               {places::foldKey(places::ParentPath(path)), places::foldKey(places::LeafName(path))},
               [&recorded](const db::Row&) { recorded = true; });
    return recorded;
}

std::optional<QString> nodeLogFile(db::Database& db, const QString& node)
{
    std::optional<QString> log;
    db.forEach(u"SELECT LogFile FROM Todo WHERE NodenameKey = ? AND DirParentKey = 'r'"_s,
               {places::foldKey(node)}, [&log](const db::Row& row) {
                   if (!log && !row.isNull(0) && !row.text(0).isEmpty()) {
                       log = row.text(0);
                   }
               });
    return log;
}

} // namespace kestrom::queries
