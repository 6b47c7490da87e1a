#include "history.h"

#include "database.h"
#include "places.h"
#include "stamps.h"
#include "wide.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace kestrom::queries {

namespace {

// The network total high x 2^32 + low, at the 64-bit limits when it lies beyond them.
HistoryPoint networkTotal(const QDateTime& stamp, qint64 high, qint64 low)
{
    const Wide total = Wide(high) * (Wide(1) << 32) + low;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    if (total > kMax || total < kMin) {
        return {stamp, total > kMax ? kMax : kMin, true};
    }
    return {stamp, qint64(total)};
}

} // namespace

bool keeps(Skip skip, int firstDay, const QDateTime& stamp)
{
    switch (skip) {
    case Skip::All:
        return true;
    case Skip::Weekly:
        return stamp.date().dayOfWeek() == (firstDay >= 0 && firstDay <= 6 ? firstDay : 0) + 1;
    case Skip::Monthly:
        return stamp.date().day() == 1;
    }
    return true;
}

QList<HistoryPoint> placeHistory(db::Database& db, const QString& key, const QDateTime& from,
                                 const QDateTime& to, Skip skip, int firstDay)
{
    // The join runs from Periods to Dirs, one seek of the (pdate, parent, leaf) index per
    // period: led by the place instead, the planner would read the whole table. CROSS JOIN
    // keeps that order (other engines read it as a plain join).
    QString sql;
    db::Params params{dateTimeText(from), dateTimeText(to)};
    const bool network = key.compare(places::kRootKey, Qt::CaseInsensitive) == 0;
    if (network) {
        // A plain sum fails ("integer overflow") once node totals pass 2^63 together. Each
        // total is split into its multiple of 2^32 and the rest (both with its sign), whose sums
        // cannot overflow for fewer than 2^31 nodes; they are put together here.
        sql = u"SELECT Periods.pdate, sum(Dirs.Volmark / 4294967296),"
              " sum(Dirs.Volmark % 4294967296) FROM Periods CROSS JOIN Dirs"
              " WHERE Dirs.pdate = Periods.pdate AND Periods.pdate >= ? AND Periods.pdate <= ?"
              " AND Dirs.DirParentKey = 'r' GROUP BY Periods.pdate ORDER BY Periods.pdate"_s;
    } else {
        sql = u"SELECT Periods.pdate, Dirs.Volmark FROM Periods CROSS JOIN Dirs"
              " WHERE Dirs.pdate = Periods.pdate AND Periods.pdate >= ? AND Periods.pdate <= ?"
              " AND Dirs.DirParentKey = ? AND Dirs.DirKey = ? ORDER BY Periods.pdate"_s;
        params.append(places::foldKey(places::ParentPath(key)));
        params.append(places::foldKey(places::LeafName(key)));
    }
    QList<HistoryPoint> points;
    db.forEach(sql, params, [&](const db::Row& row) {
        const QDateTime stamp = dateTimeFromText(row.text(0));
        if (!stamp.isValid() || !keeps(skip, firstDay, stamp)) {
            return;
        }
        HistoryPoint point{stamp, row.int64(1)};
        if (network) {
            point = networkTotal(stamp, row.int64(1), row.int64(2));
        }
        // One point per stamp: a second row of the place at one stamp replaces the first.
        if (!points.isEmpty() && points.constLast().stamp == stamp) {
            points.last() = point;
            return;
        }
        points.append(point);
    });
    return points;
}

} // namespace kestrom::queries
