#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// A realistic sample history for trying the viewer and measuring it: sample nodes with several
// drives and nested directories whose sizes grow, jump, shrink, appear and vanish over the
// periods, a node first seen half way, a drive filling up. Written through the gateway's own
// save path, exactly as monitors write.
namespace kestrom::dbtool {

struct SampleOptions
{
    int nodes = 6;
    int dirs = 2000; // directory rows per node and period, about (drive, "." and subdirectory rows)
    int periods = 60;
    int everyHours = 24; // between two periods; whole days step in local days
    QDateTime last;      // the newest stamp, a whole hour
    quint64 seed = 1;    // the same seed and options give the same rows
    bool append = false; // write into a database that holds periods already
};

struct SampleProgress
{
    int period = 0; // periods written so far, 1 to periods
    int periods = 0;
    QDateTime stamp;
    qint64 dirsRows = 0; // written so far
};

struct SampleSummary
{
    bool created = false; // the file was made for the sample
    int nodes = 0;
    int periods = 0;
    QDateTime first;
    QDateTime last;
    qint64 dirsRows = 0;
    qint64 parentsRows = 0;
    qint64 disksRows = 0;
    QString firstNode;
    QString lastNode;
};

// The latest whole hour at or before `now`.
[[nodiscard]] QDateTime latestWholeHour(const QDateTime& now);

// Writes the sample into the database at `path`, making the file when it is missing. A database
// that holds periods already is refused unless `options.append`. A file made here is written
// without waiting for the disk (minutes instead of hours for a year of many nodes); saves into an
// existing file are as safe as a monitor's. Raises kestrom::Error naming the file.
SampleSummary writeSample(const QString& path, const SampleOptions& options,
                          const std::function<void(const SampleProgress&)>& progress = {});

} // namespace kestrom::dbtool
