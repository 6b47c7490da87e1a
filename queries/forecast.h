#pragma once

#include "disks.h"
#include "growers.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrom::db {
class Database;
}

// When each disk will be full, and which places drive it.
namespace kestrom::queries {

// The days of readings before a moment that a forecast draws on.
inline constexpr int kForecastDays = 30;
// Fewer readings than this give no forecast.
inline constexpr qsizetype kForecastMinReadings = 3;
// The places blamed for a disk's growth.
inline constexpr qsizetype kBlameCount = 3;

struct FullForecast
{
    enum class Outlook
    {
        Unknown, // too few readings, or a disk of no size
        Never,   // the used space does not rise
        Days,    // full in `days`
    };
    Outlook outlook = Outlook::Unknown;
    double days = 0; // with Days: from the last reading until full, 0 for a disk already full

    friend bool operator==(const FullForecast&, const FullForecast&) = default;
};

// The forecast from a disk's readings, oldest first, the last being the moment forecast from:
// a least-squares line through the used space (size - free) against time gives the rate at
// which the disk fills, in bytes a day, and the last reading's free space divided by that rate
// the days until it is full. A disk without free space at the last reading is full now (0 days);
// otherwise fewer than kForecastMinReadings readings, or a last size of 0, give Unknown, and a
// line that does not rise gives Never.
[[nodiscard]] FullForecast forecastFull(const QList<DiskPoint>& readings);

struct DiskForecast
{
    QString parent;  // the node's path as stored, R\node
    QString disk;    // the drive as stored
    DiskBytes bytes; // at the moment
    // Used bytes at the moment less those at the period a week before (the newest at or before
    // weekTarget(moment), else the oldest); none when the disk was not recorded then.
    std::optional<qint64> weekChange;
    qsizetype readings = 0; // of the last kForecastDays days up to the moment
    FullForecast full;
    // The deepest places on the disk that grew most from its first reading of those days to the
    // moment, largest growth first.
    QList<Growth> blame;

    friend bool operator==(const DiskForecast&, const DiskForecast&) = default;
};

// Every disk recorded at the period `at`, ordered by node and disk key: its bytes then, its
// change over the last week, the forecast from its readings of the kForecastDays days up to
// `at`, and the `blameCount` places that drive it (topGrowers below the disk's path over the
// same readings). One index seek per period for the readings; the blame of the disks whose
// readings begin together is one topGrowersOf.
[[nodiscard]] QList<DiskForecast> forecastDisks(db::Database& db, const QDateTime& at,
                                                qsizetype blameCount = kBlameCount);

// The forecast of a disk's used space as a line: from the first reading the forecast draws on,
// through the last reading's used bytes at the fitted rate, on to the day the disk is full (where
// the line meets the size). `crossing` is that day.
struct ForecastLine
{
    QDateTime from;
    double fromBytes = 0;
    QDateTime crossing;
    double size = 0;

    friend bool operator==(const ForecastLine&, const ForecastLine&) = default;
};

// The line of a disk's forecast from `window`, the readings it draws on (oldest first, the last
// the moment forecast from), and `full`, the forecast forecastFull() makes of them: none when the
// forecast is Unknown or Never (no crossing to draw). A disk full at the last reading crosses
// there.
[[nodiscard]] std::optional<ForecastLine> forecastLine(const QList<queries::DiskPoint>& window,
                                                       const queries::FullForecast& full);

} // namespace kestrom::queries
