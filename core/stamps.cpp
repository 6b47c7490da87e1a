#include "stamps.h"

namespace kestrom {

namespace {

constexpr auto kDateTimeFormat = "yyyy-MM-dd HH:mm:ss";

} // namespace

QDateTime periodStamp(const QDateTime& now, int dawn)
{
    const QTime time = now.time();
    int hour = time.hour();
    if (time.minute() >= 30) {
        ++hour;
    }
    if (hour < dawn) {
        hour = 0;
    }
    // Hour 24 is midnight ending the run's day.
    const QDate date = hour == 24 ? now.date().addDays(1) : now.date();
    QDateTime stamp(date, QTime(hour % 24, 0));
    // An hour that the clock skips when daylight saving time starts does not exist (and would
    // be stored as an empty stamp); its moment is the first whole hour after the jump.
    for (int later = hour % 24 + 1; !stamp.isValid() && later < 24; ++later) {
        stamp = QDateTime(date, QTime(later, 0));
    }
    return stamp;
}

int dawnFromText(const QString& text)
{
    bool ok = false;
    const int dawn = text.trimmed().toInt(&ok);
    return ok ? dawn : 0;
}

QString dateTimeText(const QDateTime& stamp)
{
    return stamp.toString(QLatin1StringView(kDateTimeFormat));
}

QDateTime dateTimeFromText(QStringView text)
{
    // The stored form is read field by field: a history reads one stamp per point, and the
    // general parser takes about a hundred times as long. Anything else goes to that parser.
    const auto number = [text](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') {
                return -1;
            }
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    if (text.size() == 19 && text[4] == u'-' && text[7] == u'-' && text[10] == u' '
        && text[13] == u':' && text[16] == u':') {
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2));
        if (date.isValid() && time.isValid()) {
            const QDateTime stamp(date, time);
            // A time that a daylight saving jump skips is left to the general parser.
            if (stamp.isValid() && stamp.time() == time) {
                return stamp;
            }
        }
    }
    return QDateTime::fromString(text.toString(), QLatin1StringView(kDateTimeFormat));
}

} // namespace kestrom
