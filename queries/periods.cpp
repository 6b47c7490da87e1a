#include "periods.h"

#include "database.h"
#include "stamps.h"

using namespace Qt::StringLiterals;

namespace kestrom::queries {

namespace {

// A tenth of a day, in seconds.
constexpr qint64 kTenthOfDay = 8640;

} // namespace

QList<QDateTime> readPeriods(db::Database& db)
{
    QList<QDateTime> periods;
    db.forEach(u"SELECT DISTINCT pdate FROM Periods ORDER BY pdate DESC"_s, {},
               [&periods](const db::Row& row) {
                   const QDateTime stamp = dateTimeFromText(row.text(0));
                   if (stamp.isValid()) {
                       periods.append(QDateTime(stamp.date(),
                                                QTime(stamp.time().hour(), stamp.time().minute())));
                   }
               });
    return periods;
}

qsizetype periodAtOrBefore(const QList<QDateTime>& newestFirst, const QDateTime& target)
{
    for (qsizetype i = 0; i < newestFirst.size(); ++i) {
        if (newestFirst[i] <= target) {
            return i;
        }
    }
    return newestFirst.size() - 1;
}

QDateTime weekTarget(const QDateTime& newest)
{
    return newest.addDays(-7).addSecs(kTenthOfDay);
}

QDateTime monthTarget(const QDateTime& newest)
{
    // d: a day of the month before newest's month (newest's day number and one more back).
    const QDateTime d = newest.addDays(-newest.date().day() - 1);
    // The last day of the month before d's, then newest's day number on from there: a day the
    // month lacks runs on into the next month.
    return d.addDays(-d.date().day() + newest.date().day()).addSecs(kTenthOfDay);
}

QDateTime yearTarget(const QDateTime& newest)
{
    const QDate day = newest.date();
    QDate back(day.year() - 1, day.month(), day.day());
    if (!back.isValid()) {
        back = QDate(day.year() - 1, day.month(), 1).addMonths(1); // 29 February: 1 March
    }
    return QDateTime(back, newest.time()).addSecs(kTenthOfDay);
}

qsizetype comparisonPeriod(const QList<QDateTime>& newestFirst, int rule,
                           const QDateTime& lastLooked)
{
    if (newestFirst.isEmpty()) {
        return -1;
    }
    const QDateTime newest = newestFirst.constFirst();
    switch (rule) {
    case 0:
        return periodAtOrBefore(newestFirst, lastLooked);
    case 1:
        return newestFirst.size() > 1 ? 1 : 0;
    case 2:
        return periodAtOrBefore(newestFirst, weekTarget(newest));
    case 3:
        return periodAtOrBefore(newestFirst, monthTarget(newest));
    case 4:
        return periodAtOrBefore(newestFirst, yearTarget(newest));
    case 5:
        return newestFirst.size() - 1;
    default:
        return -1;
    }
}

} // namespace kestrom::queries
