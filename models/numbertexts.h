#pragma once

#include <QLocale>
#include <QString>
#include <QVariant>
#include <QtGlobal>

// The number texts of the viewer's lists. Sizes are shown in whole megabytes (bytes ÷ 1024 ÷
// 1024) with the locale's digit grouping ("#,##0"), changes with a trailing blank or minus sign
// ("#,##0 ;#,##0-"), and both are padded with blanks in front to 15 characters, so that
// sorting the texts as text orders them by value.
namespace kestrom::models {

// How the lists show sizes: in whole megabytes (the lists' own texts above), or each in the unit
// that holds it (readableSize()).
enum class Units
{
    Megabytes,
    Automatic,
};

// A list cell's or heading's text for the clipboard where it differs from the one shown: plain
// numbers a spreadsheet reads (a leading minus, no digit grouping), the unit in the heading.
inline constexpr int kCopyTextRole = Qt::UserRole + 64;

// The width every number text is padded to, in characters.
inline constexpr qsizetype kNumberTextWidth = 15;
// Before a number that stands for "this or more" (a sum beyond a 64-bit count).
inline constexpr QChar kAtLeast = u'\u2265';

// `bytes` in megabytes kept to four decimal places (as the size is first converted), then
// rounded half away from zero to a whole number, as the "#,##0" format rounds: 1,572,864 bytes
// (1.5 MB) gives 2.
[[nodiscard]] qint64 wholeMegabytes(qint64 bytes);

// A size column's text: the whole megabytes of `bytes`, grouped, padded to 15 characters.
[[nodiscard]] QString sizeText(qint64 bytes, const QLocale& locale);

// A count's text (days, say): `value` grouped, padded to 15 characters.
[[nodiscard]] QString countText(qint64 value, const QLocale& locale);

// The change column's text for a change of `megabytes`: "1,234 " for a growth or no change,
// "1,234-" for a shrinkage, padded to 15 characters.
[[nodiscard]] QString changeText(qint64 megabytes, const QLocale& locale);

// `bytes` for a reader who takes it in at a glance: in B, KB, MB, GB or TB (powers of 1024),
// whichever holds it below 1000, with three significant digits ("512 B", "1.50 KB", "23.4 MB",
// "999 GB", "0.98 KB" for 1000 bytes), a leading minus for a value below zero, the locale's
// decimal point and no digit grouping. Beyond 999 TB the figure grows in TB.
[[nodiscard]] QString readableSize(qint64 bytes, const QLocale& locale);

// `value` as a plain number for the clipboard: a leading minus, no digit grouping ("-1234").
[[nodiscard]] QString plainNumber(qint64 value);

// A list cell read back as a number: 0 for a null value or an empty text (after trimming
// blanks); otherwise the number the text holds, with the locale's group separators and a
// leading or trailing minus sign ("1,234-" is -1234). A text that holds no number also reads
// as 0: the viewer never shows one in a number column, and a hand-made one must not stop it.
// A leading kAtLeast is passed over.
[[nodiscard]] double CurOrZero(const QVariant& v, const QLocale& locale);

} // namespace kestrom::models
