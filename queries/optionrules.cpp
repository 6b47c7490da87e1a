/*
 * Reads and steps the texts of the Purging and Directory levels tabs without a database. Limit
 * texts go through limitNumber, which hands what stands before the first blank to shortNumber;
 * purgeLimitsFromTexts builds PurgeLimits through readLimit, which throws where limitNumber finds
 * nothing. Level texts go through GetLevel, which maps "<Default>" to the caller's default depth,
 * and spinLevel turns a stepped depth back into a list text.
 */
#include "optionrules.h"

#include "error.h"
#include "schema.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrom::queries {

namespace {

// The number of a text that holds only a 16-bit whole number, blanks around it allowed.
std::optional<qint16> shortNumber(QStringView text)
{
    bool ok = false;
    // A value outside the 16-bit range, such as "40000", fails the conversion and gives nothing.
    const qint16 n = text.trimmed().toShort(&ok);
    return ok ? std::optional<qint16>(n) : std::nullopt;
}

// Throws rather than falling back to a default, so a text with no readable number stops the whole
// reading.
int readLimit(QStringView text)
{
    const std::optional<int> n = limitNumber(text);
    if (!n) {
        throw Error(u"the limit \"%1\" has no number before its first blank (a whole number, a "
                    "blank, then the unit, as in \"4 weeks\")"_s.arg(text));
    }
    return *n;
}

} // namespace

std::optional<int> limitNumber(QStringView text)
{
    const qsizetype blank = text.indexOf(u' ');
    // -1 is a text with no blank at all; 0 is a text that starts with one, which leaves no digits.
    if (blank <= 0) {
        return std::nullopt;
    }
    const QStringView digits = text.left(blank);
    // Blanks or tabs inside what stands before the first blank are no part of a number.
    if (digits.trimmed().size() != digits.size()) {
        return std::nullopt;
    }
    const std::optional<qint16> n = shortNumber(digits);
    return n ? std::optional<int>(*n) : std::nullopt;
}

PurgeLimits purgeLimitsFromTexts(QStringView daily, QStringView weekly, QStringView everything,
                                 int firstDay)
{
    PurgeLimits limits;
    // Read in the order daily, weekly, everything, so the error names the earliest unreadable
    // text.
    limits.dailyWeeks = readLimit(daily);
    limits.weeklyMonths = readLimit(weekly);
    limits.everythingDays = readLimit(everything);
    limits.firstDay = firstDay >= 0 && firstDay <= 6 ? firstDay : kDefaultFirstDay;
    return limits;
}

QString spinLimit(const QString& text, int step)
{
    const std::optional<int> n = limitNumber(text);
    // A step of 0, or one pushing a number already at or past an end further out, leaves the text
    // as it is; a number past an end stepped inward lands on that end: "500 days" down gives "400
    // days".
    if (!n || (step > 0 && *n >= kMaxLimit) || (step < 0 && *n <= kMinLimit) || step == 0) {
        return text;
    }
    // The unit in the singular: a plural "s" goes, and comes back for every number from 2 on.
    QString unit = text.mid(text.indexOf(u' ') + 1);
    if (*n != 1 && unit.endsWith(u's')) {
        unit.chop(1);
    }
    // The clamp never yields less than kMinLimit, so the unit always takes the plural: "1 day" up
    // gives "2 days"; a text ending at its blank keeps an empty unit, "4 " up giving "5 ".
    const int next = std::clamp(*n + (step > 0 ? 1 : -1), kMinLimit, kMaxLimit);
    return QString::number(next) + u' ' + unit + (unit.isEmpty() ? u""_s : u"s"_s);
}

QString DisplayLevel(qint16 l)
{
    if (l == kFollowsDefault) {
        return kDefaultLevelText.toString();
    }
    // GetLevel trims, so the leading blank of " 3" still reads back as 3.
    return l < 0 ? QString::number(l) : u' ' + QString::number(l);
}

std::optional<qint16> GetLevel(QStringView text, qint16 defaultDepth)
{
    // Only the exact text matches: " <Default>" falls through to shortNumber and gives nothing.
    if (text == kDefaultLevelText) {
        return defaultDepth;
    }
    return shortNumber(text);
}

QString spinLevel(const QString& text, bool defaultRow, qint16 defaultDepth, int step)
{
    const std::optional<qint16> depth = GetLevel(text, defaultDepth);
    if (!depth || step == 0 || (step > 0 && *depth >= db::kMaxLevels)
        || (step < 0 && *depth <= db::kMinLevels)) {
        return text;
    }
    const int next = std::clamp(*depth + (step > 0 ? 1 : -1), db::kMinLevels, db::kMaxLevels);
    // With defaultDepth 4, a node row at "5" stepped down gives "<Default>" and back up gives "5";
    // the default row at "5" down gives "4". The number has no leading blank, unlike
    // DisplayLevel's.
    if (next == defaultDepth && !defaultRow) {
        return kDefaultLevelText.toString();
    }
    return QString::number(next);
}

} // namespace kestrom::queries
