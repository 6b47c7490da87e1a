#include "numbertexts.h"

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::models {

namespace {

constexpr qint64 kBytesPerMegabyte = 1024 * 1024;
constexpr qint64 kTenThousandths = 10000;

// Rounds numerator / denominator (denominator > 0) to the nearest whole number, halves to the
// even neighbour, as a fixed-point conversion rounds.
qint64 roundHalfEven(qint64 numerator, qint64 denominator)
{
    qint64 quotient = numerator / denominator;
    qint64 remainder = numerator % denominator;
    if (remainder < 0) {
        remainder += denominator;
        --quotient;
    }
    const qint64 twice = 2 * remainder;
    if (twice > denominator || (twice == denominator && (quotient % 2) != 0)) {
        ++quotient;
    }
    return quotient;
}

QString padded(const QString& text)
{
    return text.rightJustified(kNumberTextWidth, u' ');
}

QString grouped(qint64 value, const QLocale& locale)
{
    if (!locale.numberOptions().testFlag(QLocale::OmitGroupSeparator)) {
        return locale.toString(value);
    }
    // A copy with other options is a locale of its own: made only where it is needed.
    QLocale shown = locale;
    shown.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return shown.toString(value);
}

} // namespace

qint64 wholeMegabytes(qint64 bytes)
{
    // Megabytes to four decimal places, in ten-thousandths: the whole megabytes and the
    // rounded fraction of the rest (the rest is below 2^20, so the product cannot overflow).
    const qint64 whole = bytes / kBytesPerMegabyte;
    const qint64 rest = bytes % kBytesPerMegabyte;
    const qint64 fixed =
        whole * kTenThousandths + roundHalfEven(rest * kTenThousandths, kBytesPerMegabyte);
    // Half away from zero.
    const qint64 magnitude = (std::llabs(fixed) + kTenThousandths / 2) / kTenThousandths;
    return fixed < 0 ? -magnitude : magnitude;
}

QString sizeText(qint64 bytes, const QLocale& locale)
{
    return padded(grouped(wholeMegabytes(bytes), locale));
}

QString countText(qint64 value, const QLocale& locale)
{
    return padded(grouped(value, locale));
}

QString changeText(qint64 megabytes, const QLocale& locale)
{
    const qint64 magnitude = megabytes < 0 ? -megabytes : megabytes;
    return padded(grouped(magnitude, locale) + (megabytes < 0 ? u'-' : u' '));
}

QString readableSize(qint64 bytes, const QLocale& locale)
{
    static const std::array<QString, 5> units = {u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s};
    // The magnitude as a double: exact up to 2^53 bytes, and three digits are all that show.
    double value = bytes < 0 ? -double(bytes) : double(bytes);
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    int decimals = 0;
    if (unit > 0) {
        // Three significant digits, as rounded: 9.996 shows as "10.0", not "10.00".
        decimals = value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
    }
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString number = plain.toString(value, 'f', decimals);
    return (bytes < 0 ? u"-"_s : QString()) + number + u' ' + units[unit];
}

QString plainNumber(qint64 value)
{
    return QString::number(value);
}

double CurOrZero(const QVariant& v, const QLocale& locale)
{
    if (v.isNull()) {
        return 0;
    }
    QString text = v.toString().trimmed();
    if (text.startsWith(kAtLeast)) {
        text.remove(0, 1);
    }
    if (text.isEmpty()) {
        return 0;
    }
    bool negative = false;
    if (text.endsWith(u'-') || text.endsWith(locale.negativeSign())) {
        negative = true;
        text.chop(text.endsWith(u'-') ? 1 : locale.negativeSign().size());
        text = text.trimmed();
    }
    text.remove(locale.groupSeparator());
    bool ok = false;
    double value = locale.toDouble(text, &ok);
    if (!ok) {
        value = QLocale::c().toDouble(text, &ok);
    }
    if (!ok) {
        return 0;
    }
    return negative ? -value : value;
}

} // namespace kestrom::models
