#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace kestrom::db {
class Database;
}

// The places that grew most between two moments, each byte counted once.
namespace kestrom::queries {

// One place's bytes at both moments; a place recorded at one moment only has 0 at the other.
struct Growth
{
    QString path; // the stored path, R\node\drive\dir... (as stored at `to`)
    qint64 from = 0;
    qint64 to = 0;

    [[nodiscard]] qint64 change() const noexcept { return to - from; }

    friend bool operator==(const Growth&, const Growth&) = default;
};

// The `count` places below `under` (a stored path or item key, matched without regard to case:
// "R" for the whole network, "R\node" for one node, "R\node\C:" for one disk) that grew most
// from `from` to `to`, largest growth first, equal growth in the order of their keys. Only the
// deepest recorded places count, those that hold no recorded entries at either moment (the "."
// rows of a directory's own files among them), so that no byte is counted twice: a parent and
// its child are never both listed. A place that did not grow is not listed (none between a moment
// and itself). Reads both moments' Dirs and Parents rows below `under` with index seeks and pairs
// them here.
[[nodiscard]] QList<Growth> topGrowers(db::Database& db, const QDateTime& from, const QDateTime& to,
                                       qsizetype count, const QString& under = QStringLiteral("R"));

// topGrowers below each of `unders` between the same two moments, in their order. The large
// places of both moments are read once for all of them; a place below whose best growers grew
// by less than kLargeBytes then reads its own leaves.
[[nodiscard]] QList<QList<Growth>> topGrowersOf(db::Database& db, const QDateTime& from,
                                                const QDateTime& to, qsizetype count,
                                                const QStringList& unders);

} // namespace kestrom::queries
