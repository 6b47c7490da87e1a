#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrom::db {
class Database;
}

// The recorded disks of all nodes.
namespace kestrom::queries {

// A disk's bytes as recorded at one period.
struct DiskBytes
{
    qint64 size = 0;
    qint64 free = 0;

    friend bool operator==(const DiskBytes&, const DiskBytes&) = default;
};

struct DiskPair
{
    QString parent; // the node's path as stored, R\node
    QString disk;   // the drive as stored
    std::optional<DiskBytes> p1;
    std::optional<DiskBytes> p2;

    friend bool operator==(const DiskPair&, const DiskPair&) = default;
};

// Every disk recorded at p1 or p2 (which may be the same period), with its bytes at each,
// ordered by node and disk key.
[[nodiscard]] QList<DiskPair> disksOfPair(db::Database& db, const QDateTime& p1,
                                          const QDateTime& p2);

// A disk's bytes at one period.
struct DiskPoint
{
    QDateTime stamp;
    DiskBytes bytes;

    friend bool operator==(const DiskPoint&, const DiskPoint&) = default;
};

struct DiskHistory
{
    QString parent;          // the node's path as stored, R\node (the spelling of the newest point)
    QString disk;            // the drive as stored
    QList<DiskPoint> points; // oldest first, one per period

    friend bool operator==(const DiskHistory&, const DiskHistory&) = default;
};

// Every disk recorded at a period from `from` to `to` inclusive, with its bytes at each of those
// periods, ordered by node and disk key. Reads one index range per period of the range, never
// the whole table. Where one node ran twice in a period, the last row read is kept.
[[nodiscard]] QList<DiskHistory> diskHistories(db::Database& db, const QDateTime& from,
                                               const QDateTime& to);

} // namespace kestrom::queries
