#include "history.h"

#include "database.h"
#include "places.h"
#include "stamps.h"

using namespace Qt::StringLiterals;

namespace kestrom::queries {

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
    if (key.compare(places::kRootKey, Qt::CaseInsensitive) == 0) {
        sql = u"SELECT Periods.pdate, sum(Dirs.Volmark) FROM Periods CROSS JOIN Dirs"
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
        // One point per stamp: a second row of the place at one stamp replaces the first.
        if (!points.isEmpty() && points.constLast().stamp == stamp) {
            points.last().bytes = row.int64(1);
            return;
        }
        points.append({stamp, row.int64(1)});
    });
    return points;
}

} // namespace kestrom::queries
