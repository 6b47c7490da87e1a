#include "growers.h"

#include "database.h"
#include "places.h"
#include "schema.h"
#include "stamps.h"
#include "wide.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrom::queries {

namespace {

// A place's key, as the engine's bytes: its parent's key, a backslash and its own.
QByteArray placeKey(QByteArrayView parent, QByteArrayView dir)
{
    QByteArray key;
    key.reserve(parent.size() + 1 + dir.size());
    key.append(parent);
    key.append(char(places::kSeparator.unicode()));
    key.append(dir);
    return key;
}

// The places strictly below the place with key `key`: their parent key is `key` itself (its
// direct entries), or lies in [key + "\", key + "]") (everything deeper: ']' is the character
// after '\'). Two index ranges, so one query each: an OR of them would read the whole period.
// The root stands for everything, one range.
class Below
{
public:
    explicit Below(const QString& under)
        : m_key(places::foldKey(under))
        , m_all(m_key == places::kRootKey)
    {}

    // The conditions on DirParentKey, each with its values.
    [[nodiscard]] QList<std::pair<QString, db::Params>> ranges() const
    {
        if (m_all) {
            return {{QString(), {}}};
        }
        return {{u" AND DirParentKey = ?"_s, {m_key}}, deeper()};
    }
    [[nodiscard]] std::pair<QString, db::Params> deeper() const
    {
        if (m_all) {
            return {QString(), {}};
        }
        return {u" AND DirParentKey >= ? AND DirParentKey < ?"_s,
                {QString(m_key + places::kSeparator), QString(m_key + u']')}};
    }

    [[nodiscard]] bool all() const noexcept { return m_all; }

private:
    QString m_key;
    bool m_all;
};

// The leaf places of one moment with their bytes. Keys stay the engine's UTF-8 bytes, compared
// as its index orders them; each parent's key is kept once for its siblings, the leaves' own keys
// one after another in one buffer: no allocation a row.
class Leaves
{
public:
    struct Leaf
    {
        std::size_t parent = 0; // in parents
        std::size_t dir = 0;    // start in the buffer
        std::size_t dirSize = 0;
        qint64 bytes = 0;
    };

    void addParent(QByteArrayView parent) { m_parents.push_back(parent.toByteArray()); }
    [[nodiscard]] bool hasParent(QByteArrayView parent) const
    {
        return !m_parents.empty() && QByteArrayView(m_parents.back()) == parent;
    }
    // A leaf of the parent added last.
    void add(QByteArrayView dir, qint64 bytes)
    {
        m_leaves.push_back({m_parents.size() - 1, m_text.size(), std::size_t(dir.size()), bytes});
        m_text.append(dir.data(), std::size_t(dir.size()));
    }

    // In the order of (parent key, key) as bytes, stably: of the rows of one place (a node that
    // ran twice in a period) the last read stays last. SQLite's index gives them in that order
    // already; an engine that orders texts otherwise has them sorted here.
    void sort()
    {
        const auto before = [this](const Leaf& a, const Leaf& b) {
            return compare(a, *this, b) < 0;
        };
        if (!std::is_sorted(m_leaves.cbegin(), m_leaves.cend(), before)) {
            std::stable_sort(m_leaves.begin(), m_leaves.end(), before);
        }
    }

    [[nodiscard]] const std::vector<Leaf>& leaves() const { return m_leaves; }
    [[nodiscard]] std::string_view parentOf(const Leaf& leaf) const
    {
        const QByteArray& parent = m_parents[leaf.parent];
        return {parent.constData(), std::size_t(parent.size())};
    }
    [[nodiscard]] std::string_view dirOf(const Leaf& leaf) const
    {
        return std::string_view(m_text).substr(leaf.dir, leaf.dirSize);
    }
    [[nodiscard]] QByteArray keyOf(const Leaf& leaf) const
    {
        return placeKey(parentOf(leaf), dirOf(leaf));
    }
    // Below 0, 0 or above 0 as `leaf` comes before, with or after `other`'s `otherLeaf`.
    [[nodiscard]] int compare(const Leaf& leaf, const Leaves& other, const Leaf& otherLeaf) const
    {
        const int parents = parentOf(leaf).compare(other.parentOf(otherLeaf));
        return parents != 0 ? parents : dirOf(leaf).compare(other.dirOf(otherLeaf));
    }

private:
    std::vector<QByteArray> m_parents;
    std::string m_text;
    std::vector<Leaf> m_leaves;
};

// A place that grew, with its bytes at both moments.
struct Candidate
{
    const Leaves::Leaf* from = nullptr; // none when it was not recorded then
    const Leaves::Leaf* to = nullptr;
    [[nodiscard]] qint64 change() const noexcept { return to->bytes - (from ? from->bytes : 0); }
};

// A leaf place that grew, by its keys as the engine's bytes.
struct Ranked
{
    QByteArray parent;
    QByteArray dir;
    qint64 from = 0;
    qint64 to = 0;
    [[nodiscard]] qint64 change() const noexcept { return to - from; }
    [[nodiscard]] QByteArray key() const { return placeKey(parent, dir); }
};

// The places below which the growers are asked for, each by its folded key: a place of the rows
// read is below a scope when its parent key is the scope's key or begins with it and a
// separator (so "C:" never takes the places of "C:x"); the root takes every place.
class Scopes
{
public:
    explicit Scopes(const QStringList& unders)
    {
        for (int i = 0; i < unders.size(); ++i) {
            const QString key = places::foldKey(unders[i]);
            if (key == places::kRootKey) {
                m_all.append(i);
            } else {
                m_byKey[key.toUtf8()].append(i);
            }
        }
    }

    // Calls onScope(index) for every scope that `parent` (a parent key as the engine's bytes) is
    // below; a scope nested in another (a drive mounted inside another's folder) gets it too.
    template <typename OnScope> void below(QByteArrayView parent, OnScope&& onScope) const
    {
        for (const int i : m_all) {
            onScope(i);
        }
        if (m_byKey.isEmpty()) {
            return;
        }
        const char separator = char(places::kSeparator.unicode());
        for (qsizetype end = 0; end <= parent.size(); ++end) {
            if (end < parent.size() && parent[end] != separator) {
                continue;
            }
            // A backslash byte is never part of a longer UTF-8 character.
            const auto found = m_byKey.constFind(QByteArray::fromRawData(parent.data(), end));
            if (found != m_byKey.cend()) {
                for (const int i : *found) {
                    onScope(i);
                }
            }
        }
    }

private:
    QList<int> m_all;
    QHash<QByteArray, QList<int>> m_byKey;
};

// The growers below each scope found from the large places alone, each nothing when they cannot
// be told that way. A leaf's growth is at most its size at `to` less the smallest size recorded
// below the scope at `from` (0 unless some size there is negative). The large places at `to`
// (the index of sizes of at least kLargeBytes, or below 0) are read once, largest first, each
// leaf among them paired with its size at `from`, until no place further down could grow more
// than the weakest of a scope's best `count`; a scope's answer stands when that weakest grew
// more than any place outside the index could. It is the same as reading every leaf of both
// moments: the same leaves (Parents at either moment), the same row of a place recorded twice
// (the largest, last in the history index's order), the same order. A scope that grew by less
// than kLargeBytes in its best places takes the long way.
//
// The sizes at `from` come from the same index read whole (the place's largest row there is
// large whenever any is), and from a seek only for a place below 0 or small then that could
// still rank; only a place that could rank is looked for among the Parents.
std::vector<std::optional<std::vector<Ranked>>>
largeGrowers(db::Database& db, const QString& fromText, const QString& toText, qsizetype count,
             const Scopes& scopes, qsizetype scopeCount)
{
    struct Scope
    {
        qint64 floor = 0;
        std::vector<Ranked> best; // a heap whose front is the weakest
        bool done = false;
        bool unsure = false; // a growth beyond 64 bits, which the long way ranks as it does
    };
    std::vector<Scope> scope(std::size_t(std::max<qsizetype>(scopeCount, 0)));
    qsizetype open = scopeCount;

    // The places below 0 at `from`: the floors, and places whose size then needs a seek.
    QSet<QByteArray> belowZero;
    db.forEach(u"SELECT DirParentKey, DirKey, Volmark FROM Dirs WHERE pdate = ? AND Volmark < 0"_s,
               {fromText}, [&](const db::Row& row) {
                   const qint64 bytes = row.int64(2);
                   scopes.below(row.utf8(0), [&](int i) {
                       scope[std::size_t(i)].floor = std::min(scope[std::size_t(i)].floor, bytes);
                   });
                   belowZero.insert(placeKey(row.utf8(0), row.utf8(1)));
               });
    // The size limit is written into the statements: the engine reads the partial index only for
    // a condition that it can see implies the index's own.
    QHash<QByteArray, qint64> largeThen; // the largest size at `from` of each large place
    db.forEach(
        u"SELECT DirParentKey, DirKey, Volmark FROM Dirs WHERE pdate = ? AND Volmark >= %1"_s.arg(
            db::kLargeBytes),
        {fromText}, [&](const db::Row& row) {
            qint64& bytes = largeThen[placeKey(row.utf8(0), row.utf8(1))];
            bytes = std::max(bytes, row.int64(2));
        });

    const auto ranksBefore = [](const Ranked& a, const Ranked& b) {
        if (a.change() != b.change()) {
            return a.change() > b.change();
        }
        return a.key() < b.key();
    };
    const auto ranks = [&ranksBefore, count](const Scope& s, const Ranked& place) {
        return qsizetype(s.best.size()) < count || ranksBefore(place, s.best.front());
    };

    QSet<QByteArray> seen;
    std::vector<int> rowScopes; // the scopes of the current row still open
    db.forEach(
        u"SELECT DirParentKey, DirKey, Volmark FROM Dirs WHERE pdate = ? AND Volmark >= %1"
        " ORDER BY Volmark DESC"_s.arg(db::kLargeBytes),
        {toText}, [&](const db::Row& row) {
            if (open == 0) {
                return;
            }
            const qint64 to = row.int64(2);
            const QByteArrayView parentKey = row.utf8(0);
            rowScopes.clear();
            scopes.below(parentKey, [&](int i) {
                Scope& s = scope[std::size_t(i)];
                if (s.done) {
                    return;
                }
                if (qsizetype(s.best.size()) == count
                    && Wide(to) - s.floor < s.best.front().change()) {
                    s.done = true; // neither this place nor any smaller can rank here
                    --open;
                    return;
                }
                rowScopes.push_back(i);
            });
            if (rowScopes.empty()) {
                return;
            }
            Ranked place{parentKey.toByteArray(), row.utf8(1).toByteArray(), 0, to};
            const QByteArray key = place.key();
            if (seen.contains(key)) {
                return; // a second, smaller row of the place at `to`
            }
            seen.insert(key);

            // Its size at `from`: exact, or known only to lie in [0, kLargeBytes).
            bool exact = false;
            if (const auto then = largeThen.constFind(key); then != largeThen.cend()) {
                place.from = *then;
                exact = true;
            }
            const bool seekFrom = !exact && belowZero.contains(key);
            std::optional<bool> isParent;
            for (const int i : rowScopes) {
                Scope& s = scope[std::size_t(i)];
                if (!exact && (seekFrom || ranks(s, place))) {
                    db.forEach(
                        u"SELECT Volmark FROM Dirs"
                        " WHERE pdate = ? AND DirParentKey = ? AND DirKey = ?"_s,
                        {fromText, QString::fromUtf8(place.parent), QString::fromUtf8(place.dir)},
                        [&place](const db::Row& was) { place.from = was.int64(0); });
                    exact = true;
                }
                if (!exact) {
                    continue; // it grew by at most its size now, and that would not rank
                }
                if (Wide(place.to) - place.from != place.change()) {
                    s.unsure = s.done = true;
                    --open;
                    continue;
                }
                if (place.change() <= 0 || !ranks(s, place)) {
                    continue;
                }
                if (!isParent) {
                    bool parent = false;
                    db.forEach(
                        u"SELECT 1 FROM Parents WHERE pdate IN (?, ?) AND DirParentKey = ? LIMIT 1"_s,
                        {fromText, toText, QString::fromUtf8(key)},
                        [&parent](const db::Row&) { parent = true; });
                    isParent = parent;
                }
                if (*isParent) {
                    return; // not a leaf: its entries count instead
                }
                if (qsizetype(s.best.size()) < count) {
                    s.best.push_back(place);
                    std::push_heap(s.best.begin(), s.best.end(), ranksBefore);
                } else {
                    std::pop_heap(s.best.begin(), s.best.end(), ranksBefore);
                    s.best.back() = place;
                    std::push_heap(s.best.begin(), s.best.end(), ranksBefore);
                }
            }
        });

    std::vector<std::optional<std::vector<Ranked>>> answers;
    answers.reserve(scope.size());
    for (Scope& s : scope) {
        // A place outside the index grows by less than kLargeBytes less the floor.
        if (s.unsure || qsizetype(s.best.size()) < count
            || Wide(s.best.front().change()) <= Wide(db::kLargeBytes) - 1 - s.floor) {
            answers.emplace_back();
            continue;
        }
        std::sort_heap(s.best.begin(), s.best.end(), ranksBefore);
        answers.emplace_back(std::move(s.best));
    }
    return answers;
}

// The place's growth with its stored spelling, from its row at `to`.
Growth storedGrowth(db::Database& db, const QString& toText, const QByteArray& parent,
                    const QByteArray& dir, qint64 from, qint64 to)
{
    Growth growth{QString::fromUtf8(parent + char(places::kSeparator.unicode()) + dir), from, to};
    db.forEach(
        u"SELECT DirParent, Dir FROM Dirs"
        " WHERE pdate = ? AND DirParentKey = ? AND DirKey = ?"_s,
        {toText, QString::fromUtf8(parent), QString::fromUtf8(dir)},
        [&growth](const db::Row& row) { growth.path = places::join(row.text(0), row.text(1)); });
    return growth;
}

// The growers below `under` from every leaf of both moments.
QList<Growth> everyLeaf(db::Database& db, const QString& fromText, const QString& toText,
                        qsizetype count, const QString& under)
{
    const Below below(under);
    // Every place that holds recorded entries at either moment (its bytes are its entries',
    // counted there), as the leaf names of such places by the key of their parent.
    QHash<QByteArray, QList<QByteArray>> parentsBelow;
    {
        const auto [condition, values] = below.deeper();
        db.forEach(u"SELECT DISTINCT DirParentKey FROM Parents WHERE pdate IN (?, ?)"_s + condition,
                   db::Params{fromText, toText} + values, [&parentsBelow](const db::Row& row) {
                       // A backslash byte is never part of a longer UTF-8 character.
                       const QByteArrayView key = row.utf8(0);
                       const qsizetype split = key.lastIndexOf(char(places::kSeparator.unicode()));
                       parentsBelow[key.first(std::max<qsizetype>(split, 0)).toByteArray()].append(
                           key.sliced(split + 1).toByteArray());
                   });
    }

    // The other places, the leaves, at the moment `stamp`, in the order of the index, which needs
    // no sorting: siblings come together, and each parent is looked up once for them.
    const auto leavesAt = [&](const QString& stamp) {
        Leaves leaves;
        QList<QByteArray> notLeaves;
        for (const auto& [condition, values] : below.ranges()) {
            db.forEach(u"SELECT DirParentKey, DirKey, Volmark FROM Dirs WHERE pdate = ?"_s
                           + condition + u" ORDER BY DirParentKey, DirKey"_s,
                       db::Params{stamp} + values, [&](const db::Row& row) {
                           const QByteArrayView parent = row.utf8(0);
                           if (!leaves.hasParent(parent)) {
                               leaves.addParent(parent);
                               notLeaves = parentsBelow.value(parent.toByteArray());
                           }
                           const QByteArrayView dir = row.utf8(1);
                           if (!notLeaves.contains(dir)) {
                               leaves.add(dir, row.int64(2));
                           }
                       });
        }
        leaves.sort();
        return leaves;
    };
    const Leaves before = leavesAt(fromText);
    const Leaves after = leavesAt(toText);

    // Both lists merged in one pass; the best `count` places that grew are kept in a heap whose
    // front is the weakest: largest growth first, equal growth in the order of the places' keys.
    // A place recorded at `from` only shrank to 0 and never ranks.
    const auto ranksBefore = [&after](const Candidate& a, const Candidate& b) {
        if (a.change() != b.change()) {
            return a.change() > b.change();
        }
        return after.keyOf(*a.to) < after.keyOf(*b.to);
    };
    std::vector<Candidate> best;
    const std::vector<Leaves::Leaf>& earlier = before.leaves();
    const std::vector<Leaves::Leaf>& later = after.leaves();
    auto b = earlier.cbegin();
    for (auto a = later.cbegin(); a != later.cend(); ++a) {
        if (a + 1 != later.cend() && after.compare(*a, after, *(a + 1)) == 0) {
            continue; // the last row of the place counts
        }
        while (b != earlier.cend() && before.compare(*b, after, *a) < 0) {
            ++b;
        }
        const Leaves::Leaf* was = nullptr;
        for (; b != earlier.cend() && before.compare(*b, after, *a) == 0; ++b) {
            was = &*b;
        }
        const Candidate candidate{was, &*a};
        if (candidate.change() <= 0) {
            continue;
        }
        if (qsizetype(best.size()) < count) {
            best.push_back(candidate);
            std::push_heap(best.begin(), best.end(), ranksBefore);
        } else if (ranksBefore(candidate, best.front())) {
            std::pop_heap(best.begin(), best.end(), ranksBefore);
            best.back() = candidate;
            std::push_heap(best.begin(), best.end(), ranksBefore);
        }
    }
    std::sort_heap(best.begin(), best.end(), ranksBefore);

    QList<Growth> growers;
    growers.reserve(qsizetype(best.size()));
    for (const Candidate& place : best) {
        const std::string_view parent = after.parentOf(*place.to);
        const std::string_view dir = after.dirOf(*place.to);
        growers.append(storedGrowth(db, toText, QByteArray(parent.data(), qsizetype(parent.size())),
                                    QByteArray(dir.data(), qsizetype(dir.size())),
                                    place.from ? place.from->bytes : 0, place.to->bytes));
    }
    return growers;
}

QList<Growth> storedGrowers(db::Database& db, const QString& toText,
                            const std::vector<Ranked>& ranked)
{
    QList<Growth> growers;
    growers.reserve(qsizetype(ranked.size()));
    for (const Ranked& place : ranked) {
        growers.append(storedGrowth(db, toText, place.parent, place.dir, place.from, place.to));
    }
    return growers;
}

} // namespace

QList<Growth> topGrowers(db::Database& db, const QDateTime& from, const QDateTime& to,
                         qsizetype count, const QString& under)
{
    const QString fromText = dateTimeText(from);
    const QString toText = dateTimeText(to);
    if (count <= 0 || fromText == toText) {
        return {}; // nothing grows between a moment and itself
    }
    // One node or disk reads its own leaves faster than the network's large places.
    if (places::foldKey(under) == places::kRootKey) {
        const QStringList unders{under};
        if (const auto ranked =
                largeGrowers(db, fromText, toText, count, Scopes(unders), 1).front()) {
            return storedGrowers(db, toText, *ranked);
        }
    }
    return everyLeaf(db, fromText, toText, count, under);
}

QList<QList<Growth>> topGrowersOf(db::Database& db, const QDateTime& from, const QDateTime& to,
                                  qsizetype count, const QStringList& unders)
{
    const QString fromText = dateTimeText(from);
    const QString toText = dateTimeText(to);
    QList<QList<Growth>> growers(unders.size());
    if (count <= 0 || fromText == toText || unders.isEmpty()) {
        return growers;
    }
    const auto ranked = largeGrowers(db, fromText, toText, count, Scopes(unders), unders.size());
    for (qsizetype i = 0; i < unders.size(); ++i) {
        growers[i] = ranked[std::size_t(i)] ? storedGrowers(db, toText, *ranked[std::size_t(i)])
                                            : everyLeaf(db, fromText, toText, count, unders[i]);
    }
    return growers;
}

} // namespace kestrom::queries
