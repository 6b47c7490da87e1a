/*
 * Keeps megabytes as Currency, a fixed-point count of ten-thousandths, formats it as text with ","
 * grouping regardless of locale, and parses such text back through CurOrZero. formatWhole and
 * formatChange round through wholeUnits. periodText alone uses the default locale.
 */
#include "numberformat.h"

#include <QLocale>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kestrom::models {

namespace {

constexpr qint64 kScale = 10000;
constexpr qint64 kBytesPerMegabyte = 1024 * 1024;

// A magnitude's digits with "," between thousands.
QString grouped(quint64 magnitude)
{
    const QString digits = QString::number(magnitude);
    QString text;
    text.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes before each group of three digits counted from the right: "1234567" becomes
        // "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += u',';
        }
        text += digits[i];
    }
    return text;
}

// The whole units of a magnitude in ten-thousandths, half away from zero.
quint64 wholeUnits(Currency value)
{
    const qint64 scaled = value.scaled();
    // Subtracting in unsigned arithmetic gives the magnitude even for the smallest qint64, whose
    // negation would overflow.
    const quint64 magnitude = scaled < 0 ? 0 - quint64(scaled) : quint64(scaled);
    // For example, 12.5 is held as 125000; adding 5000 and dividing by 10000 gives 13.
    return (magnitude + kScale / 2) / kScale;
}

} // namespace

Currency Currency::megabytes(qint64 bytes)
{
    // Whole megabytes and the rest apart, so that no product overflows for any byte count.
    const qint64 whole = bytes / kBytesPerMegabyte;
    const qint64 rest = bytes % kBytesPerMegabyte;
    const qint64 restScaled = rest * kScale;
    const qint64 half = kBytesPerMegabyte / 2;
    const qint64 fraction = restScaled >= 0 ? (restScaled + half) / kBytesPerMegabyte
                                            : -((-restScaled + half) / kBytesPerMegabyte);
    return fromScaled(whole * kScale + fraction);
}

QString formatWhole(Currency value)
{
    const QString digits = grouped(wholeUnits(value));
    // The sign comes from the scaled value, not the rounded one, so a value of -0.0001 shows as
    // "-0".
    return value.scaled() < 0 ? u'-' + digits : digits;
}

QString formatChange(Currency value)
{
    return grouped(wholeUnits(value)) + (value.scaled() < 0 ? u'-' : u' ');
}

QString formatPercent(double fraction)
{
    const double percent = fraction * 100;
    // Infinite, NaN and out-of-range values are rejected before llround, which could not represent
    // them.
    if (!std::isfinite(percent) || std::abs(percent) > double(std::numeric_limits<qint64>::max())) {
        return QString();
    }
    const qint64 rounded = std::llround(percent);
    const QString digits = grouped(quint64(rounded < 0 ? -rounded : rounded));
    // As with formatWhole, the sign comes from the unrounded value, so -0.3% shows as "-0%".
    return (percent < 0 ? u"-"_s : QString()) + digits + u'%';
}

QString padNumber(const QString& text)
{
    return text.rightJustified(kNumberWidth, u' ');
}

Currency CurOrZero(QStringView text)
{
    QStringView rest = text.trimmed();
    bool negative = false;
    // A trailing "-" is checked first; a text with "-" at both ends keeps the leading one, which
    // then fails as a non-digit and gives 0.
    if (rest.endsWith(u'-')) {
        negative = true;
        rest.chop(1);
    } else if (rest.startsWith(u'-')) {
        negative = true;
        rest = rest.mid(1);
    }
    qint64 scaled = 0;
    int decimals = -1; // digits read after the decimal point; -1 before it
    bool anyDigit = false;
    for (const QChar c : rest) {
        // Commas are skipped only before the decimal point. A comma after it, or a second point,
        // is not a digit and gives 0.
        if (c == u',' && decimals < 0) {
            continue;
        }
        if (c == u'.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (c < u'0' || c > u'9') {
            return {};
        }
        anyDigit = true;
        // Digits after the fourth decimal are dropped, so the value is truncated there, not
        // rounded.
        if (decimals >= 4) {
            continue; // beyond the fourth decimal: dropped
        }
        if (scaled > (std::numeric_limits<qint64>::max() - 9) / 10) {
            return {};
        }
        scaled = scaled * 10 + (c.unicode() - u'0');
        if (decimals >= 0) {
            ++decimals;
        }
    }
    if (!anyDigit) {
        return {};
    }
    // Each missing decimal multiplies by ten: "12.5" holds 125 with one decimal, and three more
    // steps give 125000.
    for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) {
        if (scaled > std::numeric_limits<qint64>::max() / 10) {
            return {};
        }
        scaled *= 10;
    }
    return Currency::fromScaled(negative ? -scaled : scaled);
}

QString periodText(const QDateTime& stamp)
{
    return QLocale().toString(stamp, u"dd-MMM-yyyy hh:mm");
}

} // namespace kestrom::models
