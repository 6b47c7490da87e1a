#include "growthmap.h"

#include "database.h"
#include "places.h"
#include "stamps.h"

#include <QHash>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace kestrom::queries {

namespace {

// The places read so far, by folded key, with the parent keys of the level read last.
class Collected
{
public:
    // Reads the rows of one period that the condition on DirParentKey selects.
    void read(db::Database& db, const QString& stamp, bool atLater, const QString& condition,
              const db::Params& values)
    {
        db::Params params{stamp};
        params.append(values);
        db.forEach(u"SELECT DirParentKey, DirKey, DirParent, Dir, Volmark FROM Dirs"
                   " WHERE pdate = ?"_s
                       + condition,
                   params, [&](const db::Row& row) {
                       const QString key = row.text(0) + places::kSeparator + row.text(1);
                       auto found = m_byKey.find(key);
                       if (found == m_byKey.end()) {
                           found = m_byKey.insert(key, m_places.size());
                           m_places.append({row.text(2), row.text(3), std::nullopt, std::nullopt});
                           m_keys.append(key);
                       }
                       MapPlace& place = m_places[*found];
                       (atLater ? place.later : place.earlier) = row.int64(4);
                   });
    }

    [[nodiscard]] qsizetype size() const noexcept { return m_places.size(); }
    [[nodiscard]] const QString& keyAt(qsizetype i) const { return m_keys[i]; }

    // Every place, ordered by key.
    [[nodiscard]] QList<MapPlace> ordered() const
    {
        QList<qsizetype> order(m_places.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [this](qsizetype a, qsizetype b) { return m_keys[a] < m_keys[b]; });
        QList<MapPlace> places;
        places.reserve(order.size());
        for (const qsizetype i : order) {
            places.append(m_places[i]);
        }
        return places;
    }

private:
    QHash<QString, qsizetype> m_byKey;
    QList<MapPlace> m_places;
    QList<QString> m_keys; // folded, one per place
};

} // namespace

QList<MapPlace> placesBelow(db::Database& db, const QString& place, const QDateTime& earlier,
                            const QDateTime& later, int depth)
{
    const QString key = places::foldKey(place);
    const bool root = key == places::kRootKey;
    const QList<std::pair<QString, bool>> stamps =
        earlier == later ? QList<std::pair<QString, bool>>{{dateTimeText(later), true}}
                         : QList<std::pair<QString, bool>>{{dateTimeText(later), true},
                                                           {dateTimeText(earlier), false}};
    // The later period first: a place spelled otherwise then keeps the spelling the map is drawn
    // at.
    Collected collected;
    const auto readLevel = [&](const QString& condition, const db::Params& values) {
        for (const auto& [stamp, atLater] : stamps) {
            collected.read(db, stamp, atLater, condition, values);
        }
    };
    if (depth <= 0) {
        if (root) {
            readLevel(QString(), {});
        } else {
            // Its entries, then everything deeper: parent keys in [key + "\", key + "]") (']' is
            // the character after '\'). Two index ranges; an OR of them would read the period.
            readLevel(u" AND DirParentKey = ?"_s, {key});
            readLevel(u" AND DirParentKey >= ? AND DirParentKey < ?"_s,
                      {QString(key + places::kSeparator), QString(key + u']')});
        }
    } else {
        QList<QString> parents{key};
        for (int level = 0; level < depth && !parents.isEmpty(); ++level) {
            const qsizetype from = collected.size();
            for (const QString& parent : parents) {
                readLevel(u" AND DirParentKey = ?"_s, {parent});
            }
            parents.clear();
            for (qsizetype i = from; i < collected.size(); ++i) {
                parents.append(collected.keyAt(i));
            }
        }
    }
    if (earlier == later) {
        QList<MapPlace> places = collected.ordered();
        for (MapPlace& p : places) {
            p.earlier = p.later;
        }
        return places;
    }
    return collected.ordered();
}

} // namespace kestrom::queries
