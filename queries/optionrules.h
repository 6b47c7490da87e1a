#pragma once

#include "historypurge.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// The rules of the Options dialog's Purging and Directory levels tabs that need no database:
// how their texts read and how their spin buttons step. The dialog keeps the texts in its
// controls and calls these; volmarkdb reads the stored limits with the same rules.
namespace kestrom::queries {

// ---- Retention limits: "number unit" texts ("4 weeks") ----

// The settings section of the limits and the weekday, and the texts and index a missing key
// stands for.
inline constexpr QStringView kArchivingSection = u"Archiving";
inline constexpr QStringView kDefaultDailyLimit = u"4 weeks";
inline constexpr QStringView kDefaultWeeklyLimit = u"3 months";
inline constexpr QStringView kDefaultEverythingLimit = u"365 days";
inline constexpr int kDefaultFirstDay = 0; // Monday

// The range the spin buttons keep a limit in, in the limit's own unit.
inline constexpr int kMinLimit = 2;
inline constexpr int kMaxLimit = 400;

// The number of a limit text: the characters before its first blank as a 16-bit whole number.
// Only that number counts; the unit word is display text. Empty when the text holds no blank or
// the characters before it are no such number ("4weeks", " 4 weeks", "four weeks").
[[nodiscard]] std::optional<int> limitNumber(QStringView text);

// The limits of a purge from the texts of the three limit boxes (daily data kept for weeks,
// weekly data for months of 31 days, everything kept for days) and the weekday index (0 Monday
// to 6 Sunday; another index counts as Monday). Raises kestrom::Error naming the first text
// whose number cannot be read.
[[nodiscard]] PurgeLimits purgeLimitsFromTexts(QStringView daily, QStringView weekly,
                                               QStringView everything, int firstDay);

// One step of a limit's spin button: `step` +1 (up) or -1 (down). The number moves by one
// within 2 to 400 (a number outside that range moves to its nearer end), and the unit is
// written in the plural from 2 on: "3 months" down gives "2 months", "2 months" up "3 months".
// A text at the end of the range, or whose number cannot be read, comes back unchanged.
[[nodiscard]] QString spinLimit(const QString& text, int step);

// ---- Directory levels ----

// The level text of a node that follows the default row's level (stored as -1), and of the
// default row's own name in the list.
inline constexpr QStringView kDefaultLevelText = u"<Default>";
// Levels of a node row that follows the default row.
inline constexpr qint16 kFollowsDefault = -1;

// The list text of a stored level: "<Default>" for -1; otherwise the number in plain decimal,
// with one leading blank when it is not negative (" 3") and its minus sign when it is ("-2").
[[nodiscard]] QString DisplayLevel(qint16 l);

// The depth a level text stands for: `defaultDepth` for "<Default>", otherwise the number the
// text holds, blanks around it allowed (" 3" as the list is filled, "4" as the spin button
// writes it). Empty for a text that holds no 16-bit whole number.
[[nodiscard]] std::optional<qint16> GetLevel(QStringView text, qint16 defaultDepth);

// One step of the levels spin button on the selected row's level text: `step` +1 (up) or -1
// (down). Down works above 2, up below 9 (a depth outside 2 to 9 moves to the nearer end);
// a node row whose new depth equals `defaultDepth` becomes "<Default>", the default row
// (`defaultRow`) always shows its number. A text at the end of the range, or holding no level,
// comes back unchanged.
[[nodiscard]] QString spinLevel(const QString& text, bool defaultRow, qint16 defaultDepth,
                                int step);

} // namespace kestrom::queries
