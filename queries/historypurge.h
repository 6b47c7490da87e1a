#pragma once

#include <QDateTime>
#include <QList>

#include <functional>

namespace kestrom::db {
class Database;
}

// Thinning of old history: recent periods are kept whole, older ones only on one weekday and on
// the first day of each month, still older ones only on the first day of each month, and
// everything beyond the last limit goes. Todo rows are never touched.
namespace kestrom::queries {

struct PurgeLimits
{
    int dailyWeeks = 4;   // keep every period of the last dailyWeeks x 7 days
    int weeklyMonths = 3; // keep the weekday's and the 1st's periods of the last months x 31 days
    int everythingDays = 365; // delete everything older than this many days
    int firstDay = 0; // the weekday whose periods survive weekly thinning, 0 Monday..6 Sunday
};

// A range of stamps [from, to) whose rows go, as the stored stamp texts ("YYYY-MM-DD HH:MM:SS",
// local wall-clock time); an empty `from` means "from the oldest".
struct StampRange
{
    QString from;
    QString to;

    friend bool operator==(const StampRange&, const StampRange&) = default;
};

// The stamps a purge at `now` deletes, as disjoint ranges in ascending order: everything
// before now - everythingDays; before now - weeklyMonths x 31 days everything but the 1st of a
// month; before now - dailyWeeks x 7 days everything but the weekday and the 1st. Days are the
// calendar days of the stamps' local time, and the cut-offs are taken on the wall clock (a day
// is a date step, whatever a clock change does to its length). A limit below 1 counts as 1.
[[nodiscard]] QList<StampRange> purgeRanges(const PurgeLimits& limits, const QDateTime& now);

// The three cut-offs of a purge at `now` as stored stamp texts, for telling the user what goes:
// everything before `everything`, all but the 1st of a month before `weekly`, all but the
// weekday and the 1st before `daily`.
struct PurgeCutoffs
{
    QString everything;
    QString weekly;
    QString daily;
};
[[nodiscard]] PurgeCutoffs purgeCutoffs(const PurgeLimits& limits, const QDateTime& now);

// Rows of each history table that a purge deleted (or would delete).
struct PurgeCounts
{
    qint64 periods = 0;
    qint64 dirs = 0;
    qint64 parents = 0;
    qint64 disks = 0;

    friend bool operator==(const PurgeCounts&, const PurgeCounts&) = default;
};

// Called after each statement with the share of the statements done, 5 to 100.
using PurgeProgress = std::function<void(int percent)>;

// Deletes the rows of the four history tables whose stamps fall in `ranges`, in one
// transaction (nested inside the caller's when one is open): on any failure nothing of the
// purge stays deleted and the error is raised. Each table's rows of a range are deleted with one
// index range; Periods first.
PurgeCounts purge(db::Database& db, const QList<StampRange>& ranges,
                  const PurgeProgress& progress = {});

// What purge() would delete, without changing anything.
[[nodiscard]] PurgeCounts countPurge(db::Database& db, const QList<StampRange>& ranges);

} // namespace kestrom::queries
