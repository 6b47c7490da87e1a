#include "growthmapmodel.h"

#include "places.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrom::models {

void GrowthMapModel::clear()
{
    setPlaces(places::kRoot.toString(), {});
}

void GrowthMapModel::setPlaces(const QString& rootPath, const QList<queries::MapPlace>& rows)
{
    m_places.clear();
    m_items.clear();
    m_vanished.clear();
    m_byKey.clear();

    // Every row as a place, by item key; its children (places of the later period) gathered
    // below it before the tree is put in order.
    struct Pending
    {
        Place place;
        std::vector<int> children;
    };
    std::vector<Pending> pending;
    pending.reserve(std::size_t(rows.size()) + 1);
    QHash<QString, int> pendingByKey;
    const QString rootKey = places::itemKey(rootPath);
    const bool network = rootKey == places::kRootKey;
    Place root;
    root.key = rootKey;
    root.path = rootPath;
    root.name = network ? u"All"_s : places::LeafName(rootPath).toString();
    root.earlier = 0;
    pending.push_back({root, {}});
    pendingByKey.insert(rootKey, 0);
    for (const queries::MapPlace& row : rows) {
        Place place;
        place.path = places::join(row.parent, row.dir);
        place.key = places::itemKey(place.path);
        place.name = row.dir;
        place.earlier = row.earlier;
        place.later = row.later.value_or(0);
        const QString parentKey = places::itemKey(row.parent);
        if (!row.later) {
            // Listed when its parent is still there (rows come parent first): below a place
            // that vanished too, it went with that place.
            if (pendingByKey.contains(parentKey)) {
                m_vanished.append(place);
                if (parentKey == rootKey) {
                    *pending.front().place.earlier += place.earlier.value_or(0);
                }
            }
            continue;
        }
        if (pendingByKey.contains(place.key)) {
            continue; // the same place under another spelling of a parent: read once
        }
        // The nearest ancestor with a row, else the root.
        int parent = 0;
        for (QString above = parentKey; above.size() > rootKey.size();
             above = places::ParentPath(above).toString()) {
            if (const auto found = pendingByKey.constFind(above); found != pendingByKey.cend()) {
                parent = *found;
                break;
            }
        }
        const int index = int(pending.size());
        pendingByKey.insert(place.key, index);
        pending.push_back({place, {}});
        pending[std::size_t(parent)].children.push_back(index);
        if (parent == 0) {
            Place& top = pending.front().place;
            top.later += place.later;
            *top.earlier += place.earlier.value_or(0);
        }
    }
    std::stable_sort(m_vanished.begin(), m_vanished.end(), [](const Place& a, const Place& b) {
        return a.earlier.value_or(0) > b.earlier.value_or(0);
    });

    // Depth first from the root, siblings largest first.
    m_places.reserve(pending.size());
    m_items.reserve(pending.size());
    std::vector<std::pair<int, int>> stack{{0, -1}}; // pending index, parent's index in m_places
    while (!stack.empty()) {
        const auto [at, parent] = stack.back();
        stack.pop_back();
        Pending& item = pending[std::size_t(at)];
        Place place = std::move(item.place);
        place.parent = parent;
        place.depth = parent < 0 ? 0 : m_places[std::size_t(parent)].depth + 1;
        place.hasChildren = !item.children.empty();
        const int index = int(m_places.size());
        m_byKey.insert(place.key, index);
        m_items.push_back({double(std::max<qint64>(place.later, 0)), parent});
        m_places.push_back(std::move(place));
        std::sort(item.children.begin(), item.children.end(), [&pending](int a, int b) {
            const Place& pa = pending[std::size_t(a)].place;
            const Place& pb = pending[std::size_t(b)].place;
            return pa.later != pb.later ? pa.later > pb.later : pa.key < pb.key;
        });
        // Pushed in reverse, so that the largest comes out first.
        for (auto child = item.children.rbegin(); child != item.children.rend(); ++child) {
            stack.emplace_back(*child, index);
        }
    }
}

int GrowthMapModel::indexOfKey(const QString& key) const
{
    return m_byKey.value(places::itemKey(key), -1);
}

} // namespace kestrom::models
