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
        const std::string_view parent = parentOf(leaf);
        const std::string_view dir = dirOf(leaf);
        QByteArray key;
        key.reserve(qsizetype(parent.size() + 1 + dir.size()));
        key.append(parent.data(), qsizetype(parent.size()));
        key.append(char(places::kSeparator.unicode()));
        key.append(dir.data(), qsizetype(dir.size()));
        return key;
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
    [[nodiscard]] QByteArray key() const
    {
        return parent + char(places::kSeparator.unicode()) + dir;
    }
};

// The growers of the whole network found from its large places alone, or nothing when they
// cannot be told that way. A leaf's growth is at most its size at `to` less the smallest size
// recorded at `from` (0 unless some size there is negative). The large places at `to` (the
// index of sizes of at least kLargeBytes) are read largest first, each leaf among them paired
// with its row at `from`, until no place further down could grow more than the weakest of the
// best `count`; the answer stands when that weakest grew more than any place outside the index
// could. It is the same as reading every leaf of both moments: the same leaves (Parents at either
// moment), the same row of a place recorded twice (the largest, last in the history index's
// order), the same order. A network that grew by less than kLargeBytes in its best places takes
// the long way.
std::optional<std::vector<Ranked>> largeGrowers(db::Database& db, const QString& fromText,
                                                const QString& toText, qsizetype count)
{
    qint64 floor = 0;
    db.forEach(u"SELECT min(Volmark) FROM Dirs WHERE pdate = ? AND Volmark < 0"_s, {fromText},
               [&floor](const db::Row& row) {
                   if (!row.isNull(0)) {
                       floor = row.int64(0);
                   }
               });
    const auto ranksBefore = [](const Ranked& a, const Ranked& b) {
        if (a.change() != b.change()) {
            return a.change() > b.change();
        }
        return a.key() < b.key();
    };
    std::vector<Ranked> best; // a heap whose front is the weakest
    QSet<QByteArray> seen;
    bool done = false;
    bool unsure = false; // a growth beyond 64 bits, which the long way ranks as it does
    // The size limit is written into the statement: the engine reads the partial index only for
    // a condition that it can see implies the index's own.
    db.forEach(
        u"SELECT DirParentKey, DirKey, Volmark FROM Dirs WHERE pdate = ? AND Volmark >= %1"
        " ORDER BY Volmark DESC"_s.arg(db::kLargeBytes),
        {toText}, [&](const db::Row& row) {
            if (done) {
                return;
            }
            const qint64 to = row.int64(2);
            if (qsizetype(best.size()) == count && Wide(to) - floor < best.front().change()) {
                done = true; // neither this place nor any smaller can rank
                return;
            }
            Ranked place{row.utf8(0).toByteArray(), row.utf8(1).toByteArray(), 0, to};
            const QByteArray key = place.key();
            if (seen.contains(key)) {
                return; // a second, smaller row of the place at `to`
            }
            seen.insert(key);
            bool parent = false;
            db.forEach(
                u"SELECT 1 FROM Parents WHERE pdate IN (?, ?) AND DirParentKey = ? LIMIT 1"_s,
                {fromText, toText, QString::fromUtf8(key)},
                [&parent](const db::Row&) { parent = true; });
            if (parent) {
                return;
            }
            db.forEach(
                u"SELECT Volmark FROM Dirs WHERE pdate = ? AND DirParentKey = ? AND DirKey = ?"_s,
                {fromText, QString::fromUtf8(place.parent), QString::fromUtf8(place.dir)},
                [&place](const db::Row& was) { place.from = was.int64(0); });
            if (Wide(place.to) - place.from != place.change()) {
                unsure = done = true;
                return;
            }
            if (place.change() <= 0) {
                return;
            }
            if (qsizetype(best.size()) < count) {
                best.push_back(std::move(place));
                std::push_heap(best.begin(), best.end(), ranksBefore);
            } else if (ranksBefore(place, best.front())) {
                std::pop_heap(best.begin(), best.end(), ranksBefore);
                best.back() = std::move(place);
                std::push_heap(best.begin(), best.end(), ranksBefore);
            }
        });
    // A place outside the index grows by less than kLargeBytes less the floor.
    if (unsure || qsizetype(best.size()) < count
        || Wide(best.front().change()) <= Wide(db::kLargeBytes) - 1 - floor) {
        return std::nullopt;
    }
    std::sort_heap(best.begin(), best.end(), ranksBefore);
    return best;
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

} // namespace

QList<Growth> topGrowers(db::Database& db, const QDateTime& from, const QDateTime& to,
                         qsizetype count, const QString& under)
{
    const QString fromText = dateTimeText(from);
    const QString toText = dateTimeText(to);
    if (count <= 0 || fromText == toText) {
        return {}; // nothing grows between a moment and itself
    }
    const Below below(under);
    if (below.all()) {
        if (const auto ranked = largeGrowers(db, fromText, toText, count)) {
            QList<Growth> growers;
            for (const Ranked& place : *ranked) {
                growers.append(
                    storedGrowth(db, toText, place.parent, place.dir, place.from, place.to));
            }
            return growers;
        }
    }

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

} // namespace kestrom::queries
