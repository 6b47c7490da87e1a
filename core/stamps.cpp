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
    return QDateTime::fromString(text.toString(), QLatin1StringView(kDateTimeFormat));
}

} // namespace kestrom
