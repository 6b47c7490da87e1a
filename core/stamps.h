#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

// Period stamps: every row of one monitor run carries the run's stamp, a local date-time at a
// whole hour; the rows of all nodes with one stamp form one period.
namespace kestrom {

// The period stamp of a run started at `now` with the "Dawn" hour `dawn`: the start rounded to
// the nearest hour (half past rounds up), hours below dawn becoming midnight starting that day.
// A start from 23:30 on rounds to midnight ending that day; an hour that a daylight saving jump
// skips becomes the first whole hour after the jump.
[[nodiscard]] QDateTime periodStamp(const QDateTime& now, int dawn);

// The "Dawn" setting as an hour: a text that is not a whole number counts as 0.
[[nodiscard]] int dawnFromText(const QString& text);

// Stamps are stored as local-time text "YYYY-MM-DD HH:MM:SS", which sorts and compares like the
// date-times it stands for.
[[nodiscard]] QString dateTimeText(const QDateTime& stamp);
[[nodiscard]] QDateTime dateTimeFromText(QStringView text);

} // namespace kestrom
