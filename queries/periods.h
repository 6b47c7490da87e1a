#pragma once

#include <QDateTime>
#include <QList>

namespace kestrom::db {
class Database;
}

// The recorded periods and the rules that pick one of them for a moment.
namespace kestrom::queries {

// The distinct period stamps, newest first, each cut to the whole minute. Rows whose stamp is
// not a date-time (a hand-edited file) are left out.
[[nodiscard]] QList<QDateTime> readPeriods(db::Database& db);

// The index of the newest period not later than `target` in `newestFirst`; the last (oldest)
// when every period is later; -1 when there are none.
[[nodiscard]] qsizetype periodAtOrBefore(const QList<QDateTime>& newestFirst,
                                         const QDateTime& target);

// Comparison targets for the newest period `newest`: a week back less 0.1 day; the month
// target (the last day of the month two months back, plus newest's day number, plus 0.1 day:
// 15 March 10:00 gives 15 February 12:24, 31 March 10:00 gives 3 March 12:24); the year target
// (the same day and time a year back, plus 0.1 day). The 0.1-day allowance lets a period
// stamped a little after the exact moment still count as that moment. The year target of
// 29 February is 1 March of the year before, 02:24 after newest's time of day.
[[nodiscard]] QDateTime weekTarget(const QDateTime& newest);
[[nodiscard]] QDateTime monthTarget(const QDateTime& newest);
[[nodiscard]] QDateTime yearTarget(const QDateTime& newest);

// The viewer's Options rule for the earlier of its two periods ("CompareWhen"): 0 the newest
// period at or before `lastLooked`, 1 the period before the newest, 2 a week back, 3 a month
// back, 4 a year back (each the newest period at or before its target), 5 the oldest. The
// index in `newestFirst`; -1 for a rule outside 0 to 5 or when there are no periods.
[[nodiscard]] qsizetype comparisonPeriod(const QList<QDateTime>& newestFirst, int rule,
                                         const QDateTime& lastLooked);

} // namespace kestrom::queries
