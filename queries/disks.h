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

} // namespace kestrom::queries
