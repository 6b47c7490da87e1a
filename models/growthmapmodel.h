#pragma once

#include "growthmap.h"
#include "treemap.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// What the growth map shows of one place: the places recorded below it at the later of two
// periods as a tree, each with its bytes at both periods, laid out in the order the map draws
// them; and the places that vanished since the earlier period, with their former size. Plain
// values over the read side's rows; no SQL.
namespace kestrom::models {

class GrowthMapModel
{
public:
    struct Place
    {
        QString key;                   // the item key (lower-case stored path); "r" for the network
        QString path;                  // the stored path ("R" for the network)
        QString name;                  // the last component as stored; "All" for the network
        std::optional<qint64> earlier; // none where it was not recorded then
        qint64 later = 0;
        int parent = -1; // index in places(); -1 for the root
        int depth = 0;   // 0 for the root
        bool hasChildren = false;
    };

    // Replaces everything: the map of the place with stored path `rootPath` ("R" for the
    // network) from the places below it, as placesBelow() gives them. A place recorded at the
    // later period goes below its nearest recorded ancestor (its parent, unless the file lacks
    // the parent's row); a place recorded at the earlier period alone has vanished, and is listed
    // when its parent is still there.
    void setPlaces(const QString& rootPath, const QList<queries::MapPlace>& rows);
    void clear();

    // The root first, every place after its parent, siblings largest first at the later period
    // (then by key).
    [[nodiscard]] const std::vector<Place>& places() const noexcept { return m_places; }
    // The items layoutTree() lays out, one per place.
    [[nodiscard]] const std::vector<TreemapItem>& items() const noexcept { return m_items; }
    // Vanished places, largest former size first.
    [[nodiscard]] const QList<Place>& vanished() const noexcept { return m_vanished; }
    // The index in places() of the place with item key `key` (any case); -1 when none.
    [[nodiscard]] int indexOfKey(const QString& key) const;
    [[nodiscard]] const Place& root() const { return m_places.front(); }

private:
    std::vector<Place> m_places;
    std::vector<TreemapItem> m_items;
    QList<Place> m_vanished;
    QHash<QString, int> m_byKey; // by item key
};

} // namespace kestrom::models
