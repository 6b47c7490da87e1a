#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrom::db {
class Database;
}

// The places the growth map draws: everything recorded below one place at either of two
// periods, with its bytes at each.
namespace kestrom::queries {

struct MapPlace
{
    QString parent; // the parent's stored path (R\node\drive...)
    QString dir;    // the last component as stored ("." for the files directly in the parent)
    std::optional<qint64> earlier; // bytes at each period; none where it was not recorded then
    std::optional<qint64> later;

    friend bool operator==(const MapPlace&, const MapPlace&) = default;
};

// The places below `place` (a stored path or an item key, matched without regard to case; "R"
// for the whole network) recorded at `earlier` or `later`, each once (the two periods' rows
// paired by key, named as at `later` where it was recorded then; of two rows of one place in a
// period the last read is kept), ordered by key so that a parent always comes before the places
// below it. `depth` limits how far below `place` they lie (1: its entries alone); 0 reads every
// level. The two periods may be the same. Every level costs two index seeks a period; a limited
// depth one seek per place read and period.
[[nodiscard]] QList<MapPlace> placesBelow(db::Database& db, const QString& place,
                                          const QDateTime& earlier, const QDateTime& later,
                                          int depth = 0);

} // namespace kestrom::queries
