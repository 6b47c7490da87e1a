#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace kestrom::db {
class Database;
}

// How a place's size developed over the recorded periods.
namespace kestrom::queries {

// Which points of a history are kept: all, those of one weekday (the "first day of the week"
// whose data survive weekly thinning), or those of the first day of a month.
enum class Skip
{
    All,
    Weekly,
    Monthly,
};

// Whether a point recorded at `stamp` is kept by `skip`. `firstDay` is 0 for Monday to 6 for
// Sunday; a value outside that range counts as Monday.
[[nodiscard]] bool keeps(Skip skip, int firstDay, const QDateTime& stamp);

struct HistoryPoint
{
    QDateTime stamp;
    qint64 bytes = 0;
    // The network total exceeds what a 64-bit count holds: `bytes` is the largest count (the
    // smallest, were it negative) and the true total lies beyond it.
    bool saturated = false;

    friend bool operator==(const HistoryPoint&, const HistoryPoint&) = default;
};

// The recorded sizes of the place with item key `key` (a stored path in any case; "r" is the
// whole network: per stamp the sum of the node totals recorded then, saturated at the 64-bit
// limits) at every period from
// `from` to `to` inclusive, oldest first, thinned by `skip`. Reads one index range per period
// of the range, never the whole table.
[[nodiscard]] QList<HistoryPoint> placeHistory(db::Database& db, const QString& key,
                                               const QDateTime& from, const QDateTime& to,
                                               Skip skip = Skip::All, int firstDay = 0);

} // namespace kestrom::queries
