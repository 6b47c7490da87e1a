#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrom::db {
class Database;
}

// The places of a pair of periods: the tree of places that have recorded entries below them,
// and the entries directly below one place with their sizes at both periods.
namespace kestrom::queries {

// The stored paths that have rows below them in either period (every place of the tree but
// the root), each place once however its spellings differ in case, ordered by key so that a
// parent always comes before its children; siblings in the order of their keys.
[[nodiscard]] QList<QString> parentsOfPair(db::Database& db, const QDateTime& p1,
                                           const QDateTime& p2);

// One entry below a place, with its size in bytes at each period of the pair (none where it
// was not recorded then).
struct ChildSizes
{
    QString dir; // the last component as stored ("." for the files directly in the place)
    std::optional<qint64> p1;
    std::optional<qint64> p2;

    friend bool operator==(const ChildSizes&, const ChildSizes&) = default;
};

// The entries directly below the place `path` (a stored path or an item key: "R", "r\node",
// "R\node\C:\dir"; matched without regard to case) at p1 and p2, one per entry (rows of both
// periods paired by key), ordered by key. p1 and p2 may be the same period. Where one node ran
// twice in a period and left two rows of an entry, the last read is kept.
[[nodiscard]] QList<ChildSizes> childrenOfPair(db::Database& db, const QString& path,
                                               const QDateTime& p1, const QDateTime& p2);

// The place `path` (a stored path or an item key) as stored at p1, else at p2 ("R" for the root);
// none when it was recorded at neither.
[[nodiscard]] std::optional<QString> storedPath(db::Database& db, const QString& path,
                                                const QDateTime& p1, const QDateTime& p2);

// Whether any period records the place `path` (a stored path or an item key, matched without
// regard to case): a row of it in Dirs at a recorded stamp. The root always is. One index seek
// per period until one holds it.
[[nodiscard]] bool isRecorded(db::Database& db, const QString& path);

// The node's monitor log as the node sees it (its Todo row's LogFile); none when the node has
// no row or the row names no log.
[[nodiscard]] std::optional<QString> nodeLogFile(db::Database& db, const QString& node);

} // namespace kestrom::queries
