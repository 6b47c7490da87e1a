#include "growers.h"

#include "database.h"
#include "places.h"
#include "stamps.h"

#include <QHash>

#include <algorithm>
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

private:
    QString m_key;
    bool m_all;
};

// A leaf place at one moment: its parent's key (shared by its siblings) and its own key, as the
// engine's UTF-8 bytes, and its bytes. Bytes compare as the engine's index orders them.
struct Leaf
{
    QByteArray parent;
    QByteArray dir;
    qint64 bytes = 0;
};

// Leaves in the order of (parent key, key).
bool leafBefore(const Leaf& a, const Leaf& b)
{
    const int parents = a.parent.compare(b.parent);
    return parents != 0 ? parents < 0 : a.dir < b.dir;
}

bool sameLeaf(const Leaf& a, const Leaf& b)
{
    return a.dir == b.dir && a.parent == b.parent;
}

QByteArray keyOf(const Leaf& leaf)
{
    return leaf.parent + char(places::kSeparator.unicode()) + leaf.dir;
}

// A place that grew, with its bytes at both moments.
struct Candidate
{
    const Leaf* from = nullptr; // none when it was not recorded then
    const Leaf* to = nullptr;
    [[nodiscard]] qint64 change() const noexcept { return to->bytes - (from ? from->bytes : 0); }
};

// Largest growth first, equal growth in the order of the places' keys.
bool ranksBefore(const Candidate& a, const Candidate& b)
{
    if (a.change() != b.change()) {
        return a.change() > b.change();
    }
    return keyOf(*a.to) < keyOf(*b.to);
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

    // The other places, the leaves, at the moment `stamp`, in the order of (parent key, key).
    // The index gives its rows in that order already, siblings together, so that each parent is
    // looked up and kept once; rows out of that order (another engine's) are sorted here. Keys
    // stay the engine's bytes: only the listed places become texts.
    const auto leavesAt = [&](const QString& stamp) {
        std::vector<Leaf> leaves;
        QByteArray parent;
        QList<QByteArray> notLeaves;
        for (const auto& [condition, values] : below.ranges()) {
            db.forEach(u"SELECT DirParentKey, DirKey, Volmark FROM Dirs WHERE pdate = ?"_s
                           + condition,
                       db::Params{stamp} + values, [&](const db::Row& row) {
                           const QByteArrayView rowParent = row.utf8(0);
                           if (rowParent != QByteArrayView(parent)) {
                               parent = rowParent.toByteArray();
                               notLeaves = parentsBelow.value(parent);
                           }
                           QByteArray dir = row.utf8(1).toByteArray();
                           if (!notLeaves.contains(dir)) {
                               leaves.push_back({parent, std::move(dir), row.int64(2)});
                           }
                       });
        }
        // Sorted stably: of the rows of one place at one moment (a node that ran twice in a
        // period) the last read stays last, and counts.
        if (!std::is_sorted(leaves.begin(), leaves.end(), leafBefore)) {
            std::stable_sort(leaves.begin(), leaves.end(), leafBefore);
        }
        return leaves;
    };
    const std::vector<Leaf> before = leavesAt(fromText);
    const std::vector<Leaf> after = leavesAt(toText);

    // Both lists merged in one pass; the best `count` places that grew are kept in a heap whose
    // front is the weakest. A place recorded at `from` only shrank to 0 and never ranks.
    std::vector<Candidate> best;
    auto b = before.cbegin();
    for (auto a = after.cbegin(); a != after.cend(); ++a) {
        if (a + 1 != after.cend() && sameLeaf(*a, *(a + 1))) {
            continue; // the last row of the place counts
        }
        while (b != before.cend() && leafBefore(*b, *a)) {
            ++b;
        }
        const Leaf* earlier = nullptr;
        for (; b != before.cend() && sameLeaf(*b, *a); ++b) {
            earlier = &*b;
        }
        const Candidate candidate{earlier, &*a};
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

    // The stored spelling of each listed place, from its row at `to`.
    QList<Growth> growers;
    growers.reserve(qsizetype(best.size()));
    for (const Candidate& place : best) {
        Growth growth{QString::fromUtf8(keyOf(*place.to)), place.from ? place.from->bytes : 0,
                      place.to->bytes};
        db.forEach(u"SELECT DirParent, Dir FROM Dirs"
                   " WHERE pdate = ? AND DirParentKey = ? AND DirKey = ?"_s,
                   {toText, QString::fromUtf8(place.to->parent), QString::fromUtf8(place.to->dir)},
                   [&growth](const db::Row& row) {
                       growth.path = places::join(row.text(0), row.text(1));
                   });
        growers.append(growth);
    }
    return growers;
}

} // namespace kestrom::queries
