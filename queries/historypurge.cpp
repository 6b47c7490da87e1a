#include "historypurge.h"

#include "database.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace kestrom::queries {

namespace {

// A wall-clock moment (the fields a stored stamp holds), free of any time zone: comparisons
// and day steps never meet a clock change.
struct WallTime
{
    QDate date;
    QTime time;

    [[nodiscard]] QString text() const
    {
        return date.toString(u"yyyy-MM-dd"_s) + u' ' + time.toString(u"HH:mm:ss"_s);
    }
    friend auto operator<=>(const WallTime& a, const WallTime& b)
    {
        if (a.date != b.date) {
            return a.date.toJulianDay() <=> b.date.toJulianDay();
        }
        return a.time.msecsSinceStartOfDay() <=> b.time.msecsSinceStartOfDay();
    }
    friend bool operator==(const WallTime&, const WallTime&) = default;
};

WallTime daysBefore(const WallTime& moment, qint64 days)
{
    return {moment.date.addDays(-days), moment.time};
}

const std::array kTables = {u"Periods", u"Dirs", u"Parents", u"Disks"};

// The cut-offs C2 (everything), C1 (weekly) and C0 (daily) of a purge at `now`, to the minute.
struct Cutoffs
{
    WallTime c2;
    WallTime c1;
    WallTime c0;
};

Cutoffs cutoffs(const PurgeLimits& limits, const QDateTime& now)
{
    const WallTime current{now.date(), QTime(now.time().hour(), now.time().minute())};
    return {daysBefore(current, std::max(limits.everythingDays, 1)),
            daysBefore(current, qint64(std::max(limits.weeklyMonths, 1)) * 31),
            daysBefore(current, qint64(std::max(limits.dailyWeeks, 1)) * 7)};
}

} // namespace

PurgeCutoffs purgeCutoffs(const PurgeLimits& limits, const QDateTime& now)
{
    const Cutoffs c = cutoffs(limits, now);
    return {c.c2.text(), c.c1.text(), c.c0.text()};
}

QList<StampRange> purgeRanges(const PurgeLimits& limits, const QDateTime& now)
{
    const Cutoffs c = cutoffs(limits, now);
    const WallTime& c2 = c.c2;
    const WallTime& c1 = c.c1;
    const WallTime& c0 = c.c0;
    const int weekday = (limits.firstDay >= 0 && limits.firstDay <= 6 ? limits.firstDay : 0) + 1;
    const WallTime last = std::max({c0, c1, c2});

    // Whether the stamps of [from, to), which lies within one calendar day, go.
    const auto deleted = [&](const WallTime& from, const WallTime& to) {
        if (to <= c2) {
            return true;
        }
        const bool firstOfMonth = from.date.day() == 1;
        if (to <= c1 && !firstOfMonth) {
            return true;
        }
        return to <= c0 && !firstOfMonth && from.date.dayOfWeek() != weekday;
    };

    // Boundaries from c2 on: every cut-off and every midnight up to the last cut-off; within
    // each piece between two of them the answer is one.
    QList<WallTime> bounds = {c2, c1, c0};
    for (QDate day = c2.date.addDays(1); day <= last.date; day = day.addDays(1)) {
        bounds.append({day, QTime(0, 0)});
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    QList<StampRange> ranges = {{QString(), c2.text()}};
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const WallTime& from = bounds[i];
        const WallTime& to = bounds[i + 1];
        if (from < c2 || !deleted(from, to)) {
            continue;
        }
        if (ranges.constLast().to == from.text()) {
            ranges.last().to = to.text();
        } else {
            ranges.append({from.text(), to.text()});
        }
    }
    return ranges;
}

namespace {

// The condition and values of one range, for the table's pdate column.
std::pair<QString, db::Params> rangeCondition(const StampRange& range)
{
    if (range.from.isEmpty()) {
        return {u"pdate < ?"_s, {range.to}};
    }
    return {u"pdate >= ? AND pdate < ?"_s, {range.from, range.to}};
}

qint64& countOf(PurgeCounts& counts, qsizetype table)
{
    switch (table) {
    case 0:
        return counts.periods;
    case 1:
        return counts.dirs;
    case 2:
        return counts.parents;
    default:
        return counts.disks;
    }
}

} // namespace

PurgeCounts purge(db::Database& db, const QList<StampRange>& ranges, const PurgeProgress& progress)
{
    PurgeCounts counts;
    const qsizetype statements = qsizetype(kTables.size()) * ranges.size();
    qsizetype done = 0;
    if (progress) {
        progress(5);
    }
    db::Transaction transaction(db);
    for (qsizetype t = 0; t < qsizetype(kTables.size()); ++t) {
        // One nested transaction per table, as the deletes of each rule nest in the purge's.
        db::Transaction tableTransaction(db);
        for (const StampRange& range : ranges) {
            const auto [condition, params] = rangeCondition(range);
            countOf(counts, t) += db.execute(
                u"DELETE FROM %1 WHERE %2"_s.arg(QStringView(kTables[std::size_t(t)]), condition),
                params);
            if (progress) {
                progress(int(5 + 90 * ++done / statements));
            }
        }
        tableTransaction.commit();
    }
    transaction.commit();
    if (progress) {
        progress(100);
    }
    return counts;
}

PurgeCounts countPurge(db::Database& db, const QList<StampRange>& ranges)
{
    PurgeCounts counts;
    const db::ReadTransaction read(db);
    for (qsizetype t = 0; t < qsizetype(kTables.size()); ++t) {
        for (const StampRange& range : ranges) {
            const auto [condition, params] = rangeCondition(range);
            db.forEach(u"SELECT count(*) FROM %1 WHERE %2"_s.arg(
                           QStringView(kTables[std::size_t(t)]), condition),
                       params, [&](const db::Row& row) { countOf(counts, t) += row.int64(0); });
        }
    }
    return counts;
}

} // namespace kestrom::queries
