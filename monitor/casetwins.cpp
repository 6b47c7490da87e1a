/*
 * Merges a drive's sibling directories whose names fold alike, working on the walk's flat lists of
 * paths and sizes. read turns the entries into a tree of Place values, merge folds each set of
 * twins into the first one listed and then does the same below it, and write flattens the tree
 * back in the walk's order. mergeCaseTwins runs these three steps in that order and writes the
 * result over the same slots. holdsCaseTwins is a cheaper test of a slot range. Every merge writes
 * a log line, plus a capped-total line when a sum first reaches kMaxBytes.
 */
#include "casetwins.h"

#include "places.h"
#include "runlog.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace kestrom::monitor {

namespace {

// The recorded places of one drive as a tree.
struct Place
{
    // The last component of the recorded path. Full paths are rebuilt by joining leaves to the
    // parent's path.
    QString leaf;
    qint64 size = 0;
    bool brokenDown = false; // it has a dot entry and its subdirectories have entries
    qint64 dot = 0;
    // Can hold a twin's children after a merge, so two children here may fold alike until merge
    // reaches this place.
    std::vector<std::size_t> children; // indexes into the tree's places
};

// Reads the breakdown of `place` whose dot entry is at `at`; returns the index behind it.
qsizetype read(const WalkLists& l, std::vector<Place>& tree, std::size_t place, const QString& path,
               qsizetype at, qsizetype end)
{
    tree[place].brokenDown = true;
    tree[place].dot = l.ds[at];
    qsizetype next = at + 1;
    // The subdirectory entries follow the dot entry and run up to the first entry with another
    // parent or a dot leaf, which begins a child's breakdown.
    for (; next < end && places::ParentPath(l.dirs[next]) == path
           && places::LeafName(l.dirs[next]) != places::kDotLeaf;
         ++next) {
        tree[place].children.push_back(tree.size());
        tree.push_back({places::LeafName(l.dirs[next]).toString(), l.ds[next], false, 0, {}});
    }
    for (std::size_t n = 0; n < tree[place].children.size(); ++n) {
        const std::size_t child = tree[place].children[n];
        const QString childPath = places::join(path, tree[child].leaf);
        // Breakdowns come in the same order as the children. A child whose dot entry is not next
        // has no breakdown, and the next child is checked against the same entry.
        if (next < end && places::LeafName(l.dirs[next]) == places::kDotLeaf
            && places::ParentPath(l.dirs[next]) == childPath) {
            next = read(l, tree, child, childPath, next, end);
        }
    }
    return next;
}

void merge(RunLog& log, std::vector<Place>& tree, std::size_t place, const QString& path)
{
    std::vector<std::size_t> kept;
    QHash<QString, std::size_t> byKey;
    for (const std::size_t child : tree[place].children) {
        const QString key = places::foldKey(tree[child].leaf);
        const auto found = byKey.constFind(key);
        // The first child with a given key is the one kept, and later twins add into it. For
        // example, "Pod" (10) then "pod" (5) give one child "Pod" of 15 and one CaseTwin line.
        if (found == byKey.constEnd()) {
            byKey.insert(key, kept.size());
            kept.push_back(child);
            continue;
        }
        Place& into = tree[kept[*found]];
        const Place& twin = tree[child];
        const QString intoPath = places::join(path, into.leaf);
        log.write(PrintLine(RunLog::now()).zone(u"CaseTwin: ").zone(intoPath).zone(twin.leaf));
        // Totals already at the limit were logged by the walk.
        const auto add = [&](qint64& total, qint64 bytes, QStringView entry) {
            // Only a sum that newly reaches the limit is logged, because one input already at the
            // limit was logged by the walk.
            const bool below = total < kMaxBytes && bytes < kMaxBytes;
            if (addBytes(total, bytes) && below) {
                log.write(cappedTotalLine(QString(intoPath + places::kSeparator), entry));
            }
        };
        add(into.size, twin.size, twin.leaf);
        if (twin.brokenDown) {
            into.brokenDown = true;
            add(into.dot, twin.dot, places::kDotLeaf);
        }
        // The twin's children are joined without merging; the recursive call on `into` below then
        // merges any that fold alike.
        into.children.insert(into.children.end(), twin.children.begin(), twin.children.end());
    }
    tree[place].children = std::move(kept);
    for (const std::size_t child : tree[place].children) {
        // Recurses only into kept children, so each twin's subtree is handled through the place it
        // was folded into.
        merge(log, tree, child, places::join(path, tree[child].leaf));
    }
}

// Lays out a broken-down place by the walk's rule: dot entry, subdirectories, then their
// breakdowns in the same order.
void write(const std::vector<Place>& tree, std::size_t place, const QString& path,
           QStringList& dirs, QList<qint64>& ds)
{
    dirs.append(places::join(path, places::kDotLeaf));
    ds.append(tree[place].dot);
    for (const std::size_t child : tree[place].children) {
        dirs.append(places::join(path, tree[child].leaf));
        ds.append(tree[child].size);
    }
    for (const std::size_t child : tree[place].children) {
        if (tree[child].brokenDown) {
            write(tree, child, places::join(path, tree[child].leaf), dirs, ds);
        }
    }
}

} // namespace

bool holdsCaseTwins(const WalkLists& lists, qsizetype first, qsizetype last)
{
    QStringList keys;
    keys.reserve(last - first + 1);
    // Slots count from 1 and the lists from 0, hence slot - 1.
    for (qsizetype slot = first; slot <= last; ++slot) {
        keys.append(places::foldKey(places::LeafName(lists.dirs[slot - 1])));
    }
    keys.sort();
    // After sorting, equal keys sit side by side. Leaves are compared whatever their parents, so
    // two same-named directories under different parents also give true.
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

void mergeCaseTwins(WalkLists& lists, qsizetype& count, qsizetype first, const QString& rootPath,
                    RunLog& log)
{
    // Slot 0 is the root. read consumes entries from the root's dot entry up to count.
    std::vector<Place> tree(1);
    read(lists, tree, 0, rootPath, first, count);
    merge(log, tree, 0, rootPath);
    QStringList dirs;
    QList<qint64> ds;
    write(tree, 0, rootPath, dirs, ds);
    // Merging only drops entries, so the rebuilt lists never run past count and fit the old slots.
    for (qsizetype n = 0; n < dirs.size(); ++n) {
        lists.dirs[first + n] = dirs[n];
        lists.ds[first + n] = ds[n];
    }
    // Slots past the count hold an empty path and 0.
    for (qsizetype n = first + dirs.size(); n < count; ++n) {
        lists.dirs[n].clear();
        lists.ds[n] = 0;
    }
    count = first + dirs.size();
}

} // namespace kestrom::monitor
