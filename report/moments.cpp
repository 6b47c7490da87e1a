#include "moments.h"

#include "periods.h"

#include <QRegularExpression>

#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrom::report {

namespace {

// The allowance of the viewer's comparison targets: a period stamped up to a tenth of a day
// (seconds) after the exact moment still counts as that moment.
constexpr qint64 kTenthOfDay = 8640;
// The largest age count taken: far beyond any history, small enough for date arithmetic.
constexpr int kMaxAge = 100'000;

constexpr auto kMinuteFormat = "yyyy-MM-dd HH:mm";
constexpr auto kSecondFormat = "yyyy-MM-dd HH:mm:ss";

QDateTime daysBack(const QDateTime& latest, int days)
{
    return days == 7 ? queries::weekTarget(latest) : latest.addDays(-days).addSecs(kTenthOfDay);
}

QDateTime monthsBack(const QDateTime& latest, int months)
{
    if (months == 1) {
        return queries::monthTarget(latest);
    }
    // The last day of the month `months` + 1 back, then the latest's day number on from there.
    const QDate first(latest.date().year(), latest.date().month(), 1);
    const QDate day = first.addMonths(-months).addDays(-1).addDays(latest.date().day());
    return QDateTime(day, latest.time()).addSecs(kTenthOfDay);
}

QDateTime yearsBack(const QDateTime& latest, int years)
{
    if (years == 1) {
        return queries::yearTarget(latest);
    }
    const QDate day = latest.date();
    QDate back(day.year() - years, day.month(), day.day());
    if (!back.isValid()) {
        back = QDate(day.year() - years, day.month(), 1).addMonths(1); // 29 February: 1 March
    }
    return QDateTime(back, latest.time()).addSecs(kTenthOfDay);
}

[[noreturn]] void notAMoment(QStringView text)
{
    throw UsageError(u"\"%1\" is not a moment: give a recorded stamp such as 2026-12-01 14:00,"
                     " latest, previous, or an age such as 7d, 2w, 1m, 1y"_s.arg(text));
}

} // namespace

QDateTime resolveMoment(QStringView text, const QList<QDateTime>& newestFirst)
{
    const QString moment = text.trimmed().toString();
    // Only texts of a stamp's length go to the date parser, which is slow to say no.
    QDateTime stamp;
    if (moment.size() == qsizetype(std::strlen(kMinuteFormat))) {
        stamp = QDateTime::fromString(moment, QLatin1StringView(kMinuteFormat));
    } else if (moment.size() == qsizetype(std::strlen(kSecondFormat))) {
        stamp = QDateTime::fromString(moment, QLatin1StringView(kSecondFormat));
    }
    static const QRegularExpression age(u"^(\\d{1,6})([dwmy])$"_s,
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch ageMatch = age.match(moment);
    const bool word = moment.compare(u"latest"_s, Qt::CaseInsensitive) == 0
                      || moment.compare(u"previous"_s, Qt::CaseInsensitive) == 0;
    if (!stamp.isValid() && !word && !ageMatch.hasMatch()) {
        notAMoment(text);
    }
    if (newestFirst.isEmpty()) {
        throw UsageError(u"no period is recorded, so \"%1\" names none"_s.arg(moment));
    }

    if (stamp.isValid()) {
        if (newestFirst.contains(stamp)) {
            return stamp;
        }
        throw UsageError(
            u"no period is recorded at %1 (the recorded periods run from %2 to %3)"_s.arg(
                moment, momentText(newestFirst.constLast()), momentText(newestFirst.constFirst())));
    }
    const QDateTime& latest = newestFirst.constFirst();
    if (moment.compare(u"latest"_s, Qt::CaseInsensitive) == 0) {
        return latest;
    }
    if (word) {
        if (newestFirst.size() < 2) {
            throw UsageError(u"\"previous\" names no period: only one is recorded (%1)"_s.arg(
                momentText(latest)));
        }
        return newestFirst[1];
    }
    const int count = ageMatch.captured(1).toInt();
    if (count > kMaxAge) {
        notAMoment(text);
    }
    QDateTime target;
    switch (ageMatch.captured(2).toLower().front().unicode()) {
    case u'd':
        target = daysBack(latest, count);
        break;
    case u'w':
        target = daysBack(latest, 7 * count);
        break;
    case u'm':
        target = monthsBack(latest, count);
        break;
    default:
        target = yearsBack(latest, count);
        break;
    }
    return newestFirst[queries::periodAtOrBefore(newestFirst, target)];
}

QString momentText(const QDateTime& period)
{
    // By hand: a history writes one for every period, and the general formatter is slow.
    const QDate day = period.date();
    const QTime time = period.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d", day.year(), day.month(), day.day(),
                             time.hour(), time.minute());
}

} // namespace kestrom::report
