#include "runlog.h"

#include <QDateTime>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

QString formatNumber(qint64 number)
{
    return (number < 0 ? QString() : u" "_s) + QString::number(number) + u' ';
}

void PrintLine::padToZone()
{
    // Text that ends exactly at a zone's last column lets the next item start at the very next
    // column, which is a zone start.
    const qsizetype used = m_text.size();
    const qsizetype start = (used + kZoneWidth - 1) / kZoneWidth * kZoneWidth;
    m_text.append(QString(start - used, u' '));
}

PrintLine& PrintLine::zone(QStringView text)
{
    padToZone();
    m_text.append(text);
    return *this;
}

PrintLine& PrintLine::zone(qint64 number)
{
    return zone(formatNumber(number));
}

PrintLine& PrintLine::append(QStringView text)
{
    m_text.append(text);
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
    m_file.write(line.text().toUtf8() + "\r\n");
}

void RunLog::writeBlank()
{
    m_file.write("\r\n");
}

QString RunLog::now()
{
    const QLocale locale = QLocale::system();
    const QDateTime current = QDateTime::currentDateTime();
    return locale.toString(current.date(), QLocale::ShortFormat) + u' '
           + locale.toString(current.time(), QLocale::LongFormat);
}

} // namespace kestrom::monitor
