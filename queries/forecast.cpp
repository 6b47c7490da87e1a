#include "forecast.h"

#include "periods.h"
#include "places.h"

#include <QHash>
#include <QMap>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::queries {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// A crossing further off than this is drawn there: a line a century long says "never" plainly
// enough, and a date beyond it would not fit the axis.
constexpr double kLongestForecastDays = 36500;

qint64 used(const DiskBytes& bytes)
{
    return bytes.size - bytes.free;
}

QString diskKey(const QString& parent, const QString& disk)
{
    return places::foldKey(places::join(parent, disk));
}

} // namespace

namespace {

// Milliseconds since the epoch of stamps. Each conversion of a local time asks the C library,
// which looks at the zone file on disk every time. Stamps read from the database are built from
// their date and time fields alone, so equal fields are one moment, even in the hour that a
// clock set back repeats: with `remember` each such stamp is converted once (the readings of all
// disks share the few stamps of the periods).
class EpochMsecs
{
public:
    explicit EpochMsecs(bool remember)
        : m_remember(remember)
    {}

    [[nodiscard]] qint64 of(const QDateTime& stamp)
    {
        if (!m_remember || stamp.timeSpec() != Qt::LocalTime) {
            return stamp.toMSecsSinceEpoch();
        }
        const std::pair<qint64, int> local{stamp.date().toJulianDay(),
                                           stamp.time().msecsSinceStartOfDay()};
        const auto known = m_known.constFind(local);
        if (known != m_known.cend()) {
            return *known;
        }
        return *m_known.insert(local, stamp.toMSecsSinceEpoch());
    }

private:
    bool m_remember;
    QHash<std::pair<qint64, int>, qint64> m_known;
};

FullForecast forecastFull(const QList<DiskPoint>& readings, EpochMsecs& epoch)
{
    if (readings.isEmpty()) {
        return {};
    }
    const DiskBytes& last = readings.constLast().bytes;
    if (last.size > 0 && last.free <= 0) {
        return {FullForecast::Outlook::Days, 0};
    }
    if (readings.size() < kForecastMinReadings || last.size <= 0) {
        return {};
    }
    // Least squares about the means (x in days since the first reading, y in bytes): sums of
    // centred terms keep the precision that raw sums of squares of byte counts would lose.
    const qint64 origin = epoch.of(readings.constFirst().stamp);
    QList<double> days;
    days.reserve(readings.size());
    double meanX = 0;
    double meanY = 0;
    for (const DiskPoint& reading : readings) {
        // Whole seconds, as QDateTime::secsTo counts them.
        days.append(double((epoch.of(reading.stamp) - origin) / 1000) / kSecondsPerDay);
        meanX += days.constLast();
        meanY += double(used(reading.bytes));
    }
    const auto n = double(readings.size());
    meanX /= n;
    meanY /= n;
    double sxx = 0;
    double sxy = 0;
    for (qsizetype i = 0; i < readings.size(); ++i) {
        const double dx = days[i] - meanX;
        sxx += dx * dx;
        sxy += dx * (double(used(readings[i].bytes)) - meanY);
    }
    if (sxx <= 0) {
        return {}; // every reading at one moment: no line
    }
    const double bytesPerDay = sxy / sxx;
    if (bytesPerDay <= 0) {
        return {FullForecast::Outlook::Never, 0};
    }
    return {FullForecast::Outlook::Days, double(last.free) / bytesPerDay};
}

} // namespace

FullForecast forecastFull(const QList<DiskPoint>& readings)
{
    EpochMsecs epoch(false);
    return forecastFull(readings, epoch);
}

QList<DiskForecast> forecastDisks(db::Database& db, const QDateTime& at, qsizetype blameCount)
{
    // The period a week back, by the viewer's rule for "Previous week".
    const QList<QDateTime> periods = readPeriods(db);
    const qsizetype weekIndex = periodAtOrBefore(periods, weekTarget(at));
    QHash<QString, DiskBytes> weekBefore;
    if (weekIndex >= 0) {
        const QDateTime week = periods[weekIndex];
        for (const DiskPair& pair : disksOfPair(db, week, week)) {
            if (pair.p1) {
                weekBefore.insert(diskKey(pair.parent, pair.disk), *pair.p1);
            }
        }
    }

    QList<DiskForecast> forecasts;
    // The disks whose readings begin at one moment, by that moment: their blame is read together.
    QMap<QDateTime, QList<qsizetype>> byFirst;
    EpochMsecs epoch(true);
    for (const DiskHistory& history : diskHistories(db, at.addDays(-kForecastDays), at)) {
        if (history.points.constLast().stamp != at) {
            continue; // not recorded at the moment
        }
        DiskForecast forecast;
        forecast.parent = history.parent;
        forecast.disk = history.disk;
        forecast.bytes = history.points.constLast().bytes;
        const auto week = weekBefore.constFind(diskKey(history.parent, history.disk));
        if (week != weekBefore.cend()) {
            forecast.weekChange = used(forecast.bytes) - used(*week);
        }
        forecast.readings = history.points.size();
        forecast.full = forecastFull(history.points, epoch);
        byFirst[history.points.constFirst().stamp].append(forecasts.size());
        forecasts.append(forecast);
    }
    for (auto group = byFirst.cbegin(); group != byFirst.cend(); ++group) {
        QStringList disks;
        for (const qsizetype i : group.value()) {
            disks.append(places::join(forecasts[i].parent, forecasts[i].disk));
        }
        const QList<QList<Growth>> blame = topGrowersOf(db, group.key(), at, blameCount, disks);
        for (qsizetype j = 0; j < disks.size(); ++j) {
            forecasts[group.value()[j]].blame = blame[j];
        }
    }
    return forecasts;
}

std::optional<ForecastLine> forecastLine(const QList<DiskPoint>& window, const FullForecast& full)
{
    if (window.isEmpty() || full.outlook != FullForecast::Outlook::Days) {
        return std::nullopt;
    }
    const DiskPoint& last = window.constLast();
    const auto usedNow = double(used(last.bytes));
    const auto size = double(last.bytes.size);
    if (full.days <= 0) {
        return ForecastLine{last.stamp, usedNow, last.stamp, size};
    }
    // The forecast's rate: the last reading's free bytes fill in full.days.
    const double perDay = double(last.bytes.free) / full.days;
    const double days = std::min(full.days, kLongestForecastDays);
    const double back = double(window.constFirst().stamp.secsTo(last.stamp)) / kSecondsPerDay;
    return ForecastLine{window.constFirst().stamp, usedNow - perDay * back,
                        last.stamp.addSecs(qint64(std::llround(days * kSecondsPerDay))),
                        std::min(size, usedNow + perDay * days)};
}

} // namespace kestrom::queries
