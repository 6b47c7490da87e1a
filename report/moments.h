#pragma once

#include "error.h"

#include <QDateTime>
#include <QList>
#include <QStringView>

// Moments as a report's command line names them, turned into recorded periods.
namespace kestrom::report {

// A command line that cannot be followed; the text names the value at fault.
class UsageError : public Error
{
public:
    using Error::Error;
};

// The period that `text` names among `newestFirst` (the recorded periods, newest first, each
// cut to the minute):
// - a stored stamp, "2026-12-01 14:00" or "2026-12-01 14:00:00": that very period;
// - "latest": the newest; "previous": the one before it;
// - an age N followed by d, w, m or y (days, weeks, months, years; "7d", "1m", "1y"): the
//   newest period at or before the latest less that age, else the oldest (the viewer's search
//   for its comparison periods). The age is counted by the viewer's rules, each with their
//   0.1-day allowance: days and weeks as whole days (7d is the "Previous week" target); months
//   by the "Previous month" rule counted N months back (the last day of the month N + 1 months
//   back plus the latest's day number, so that 1m from 31 March is 3 March); years as the same
//   day N years back (29 February becoming 1 March).
// Raises UsageError naming `text` when it is no moment or names no recorded period.
[[nodiscard]] QDateTime resolveMoment(QStringView text, const QList<QDateTime>& newestFirst);

// A period as reports write it and read it back: "2026-12-01 14:00".
[[nodiscard]] QString momentText(const QDateTime& period);

} // namespace kestrom::report
