/*
 * Builds and writes the run's log lines. PrintLine pads each zone() item out to the next multiple
 * of 14 columns and passes every piece through visibleText. RunLog encodes a finished line as
 * UTF-8, adds CR LF and writes it to an unbuffered file, keeping only the error of the first short
 * write. LaterLine items are laid out here, on the writing thread, behind a date and time taken
 * from the system locale.
 */
#include "runlog.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

QString visibleText(QStringView text)
{
    const auto needsEscape = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    };
    // Text with nothing to escape, the common case, is returned as it stands without building a
    // copy character by character.
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return needsEscape(c.unicode()); })) {
        return text.toString();
    }
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!needsEscape(code)) {
            shown.append(c);
        } else if (code < 0x20) {
            // The C0 control pictures lie at U+2400 plus the code, so TAB (0x09) becomes U+2409.
            shown.append(QChar(char16_t(0x2400 + code)));
        } else if (code == 0x7F) {
            shown.append(QChar(char16_t(0x2421)));
        } else {
            // Four hex digits padded with zeros, so 0x85 gives "<U+0085>" and 0x2028 gives
            // "<U+2028>".
            shown.append(u"<U+%1>"_s.arg(QString::number(code, 16).toUpper(), 4, QChar(u'0')));
        }
    }
    return shown;
}

QString formatNumber(qint64 number)
{
    return (number < 0 ? QString() : u" "_s) + QString::number(number) + u' ';
}

void PrintLine::padToZone()
{
    // Text that ends exactly at a zone's last column lets the next item start at the very next
    // column, which is a zone start.
    const qsizetype used = m_text.size();
    // Rounds up to a zone boundary: 20 used columns give a start of 28 and 8 spaces of padding,
    // while 28 or 0 used columns add none.
    const qsizetype start = (used + kZoneWidth - 1) / kZoneWidth * kZoneWidth;
    m_text.append(QString(start - used, u' '));
}

PrintLine& PrintLine::zone(QStringView text)
{
    padToZone();
    m_text.append(visibleText(text));
    return *this;
}

PrintLine& PrintLine::zone(qint64 number)
{
    return zone(formatNumber(number));
}

PrintLine& PrintLine::append(QStringView text)
{
    m_text.append(visibleText(text));
    return *this;
}

PrintLine& PrintLine::append(qint64 number)
{
    return append(formatNumber(number));
}

bool RunLog::open(const QString& path)
{
    m_file.setFileName(path);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

void RunLog::write(const PrintLine& line)
{
    put(line.text().toUtf8() + "\r\n");
}

void RunLog::write(const LaterLine& line)
{
    PrintLine laidOut(dateTimeText(line.msecs));
    for (const QString& item : line.items) {
        laidOut.zone(item);
    }
    write(laidOut);
}

void RunLog::writeBlank()
{
    put(QByteArrayLiteral("\r\n"));
}

void RunLog::put(const QByteArray& bytes)
{
    // Only the first failure is kept; later writes are still attempted, and their failures are not
    // recorded.
    if (m_file.write(bytes) != bytes.size() && m_writeError.isEmpty()) {
        m_writeError = m_file.errorString();
    }
}

QString RunLog::now()
{
    return dateTimeText(QDateTime::currentMSecsSinceEpoch());
}

QString RunLog::dateTimeText(qint64 msecs)
{
    const QLocale locale = QLocale::system();
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(msecs);
    return locale.toString(moment.date(), QLocale::ShortFormat) + u' '
           + locale.toString(moment.time(), QLocale::LongFormat);
}

} // namespace kestrom::monitor
