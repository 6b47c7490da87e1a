#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <compare>

// The texts the viewer's lists show for sizes, changes, fullness and periods, and how a cell's
// text is read back as a number. Every list formats through here, so that what one list shows
// another (and the chart) reads back the same way.
namespace kestrom::models {

// A fixed-point number with four decimals, as the lists keep megabytes: held as
// ten-thousandths, so that sums and differences of values are exact and round like the
// values shown.
class Currency
{
public:
    constexpr Currency() = default;
    [[nodiscard]] static constexpr Currency fromScaled(qint64 tenThousandths)
    {
        Currency value;
        value.m_scaled = tenThousandths;
        return value;
    }
    // Bytes in megabytes (divided by 1024 twice), to four decimals.
    [[nodiscard]] static Currency megabytes(qint64 bytes);

    [[nodiscard]] constexpr qint64 scaled() const noexcept { return m_scaled; }
    [[nodiscard]] constexpr double toDouble() const noexcept { return double(m_scaled) / 10000; }

    friend constexpr Currency operator+(Currency a, Currency b)
    {
        return fromScaled(a.m_scaled + b.m_scaled);
    }
    friend constexpr Currency operator-(Currency a, Currency b)
    {
        return fromScaled(a.m_scaled - b.m_scaled);
    }
    friend constexpr auto operator<=>(Currency, Currency) = default;

private:
    qint64 m_scaled = 0;
};

// Every number cell is this many characters wide, blanks in front: sorted as text, such cells
// sort by magnitude.
inline constexpr qsizetype kNumberWidth = 15;

// "#,##0": whole units (half away from zero), "," between thousands, "-" in front of a negative
// value ("-0" for a small negative one).
[[nodiscard]] QString formatWhole(Currency value);

// "#,##0 ;#,##0-": a value of 0 or more followed by a blank, a negative one followed by "-"
// ("12-", and "0-" for a small negative one).
[[nodiscard]] QString formatChange(Currency value);

// "#,##0%": a fraction (0.734) as whole percent ("73%"); empty when it is not a finite number.
[[nodiscard]] QString formatPercent(double fraction);

// `text` with blanks in front up to kNumberWidth characters; a longer text stays whole.
[[nodiscard]] QString padNumber(const QString& text);

// A cell's text read back as a number: blanks around it, thousands separators, a leading or a
// trailing "-" and up to four decimals are accepted ("  1,234- " is -1234). Empty text, and
// text that is no number, count as 0.
[[nodiscard]] Currency CurOrZero(QStringView text);

// A period as the lists and period boxes show it: "dd-mmm-yyyy hh:mm" (12-Mar-2024 02:00), with
// the month abbreviated in the default locale's language.
[[nodiscard]] QString periodText(const QDateTime& stamp);

} // namespace kestrom::models
