#include "monitorrun.h"

#include "dberror.h"
#include "drives.h"
#include "kesz.h"
#include "location.h"
#include "runlog.h"
#include "settings.h"
#include "walk.h"

#include <QDir>
#include <QTextStream>

#include <chrono>
#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

namespace {

constexpr QStringView kLogName = u"volmarks.log";

struct Failure
{
    qint64 number;
    QString message;
};

template <typename Step> std::optional<Failure> attempt(Step&& step)
{
    try {
        step();
    } catch (const db::DbError& error) {
        return Failure{error.code(), error.description()};
    } catch (const Error& error) {
        return Failure{0, error.description()};
    } catch (const std::exception& error) {
        return Failure{0, QString::fromLocal8Bit(error.what())};
    }
    return std::nullopt;
}

PrintLine progress(QStringView text)
{
    return PrintLine(RunLog::now()).zone(text);
}

// How long a run waits for the database's write lock (other nodes' saves, a compaction): long
// enough for a network's nodes started together to save one after the other.
constexpr int kDefaultLockWaitSeconds = 30 * 60;
constexpr int kMaxLockWaitSeconds = 24 * 60 * 60;

// The setting "LockWaitSeconds" (section "Options"), a whole number from 1 to a day; without a
// valid one the default, with a setting that is present but not valid described in `problem`.
std::chrono::seconds lockWait(QString& problem)
{
    const QString text = readSettingText(u"Options", u"LockWaitSeconds", QString()).trimmed();
    bool isNumber = false;
    const int seconds = text.toInt(&isNumber);
    if (isNumber && seconds >= 1 && seconds <= kMaxLockWaitSeconds) {
        return std::chrono::seconds(seconds);
    }
    if (!text.isEmpty()) {
        problem = u"The setting LockWaitSeconds (%1) is not a whole number from 1 to %2; the "
                  u"run waits up to %3 s for the database"_s.arg(text)
                      .arg(kMaxLockWaitSeconds)
                      .arg(kDefaultLockWaitSeconds);
    }
    return std::chrono::seconds(kDefaultLockWaitSeconds);
}

} // namespace

int Main(const QString& programFolder)
{
    const QString logPath =
        QDir::toNativeSeparators(QDir(programFolder).filePath(kLogName.toString()));
    RunLog log;
    if (!log.open(logPath)) {
        QTextStream(stderr) << "volmarks: cannot create the log " << logPath << ": "
                            << log.errorString() << "\n";
        return kRunNoLog;
    }

    // A log that lost lines ends the run as one that could not be created does; what was
    // measured is still saved, since a node whose disk is full is the one to see in the viewer.
    const auto finish = [&](int status) {
        log.close();
        if (log.writeError().isEmpty()) {
            return status;
        }
        QTextStream(stderr) << "volmarks: cannot write the log " << logPath << ": "
                            << log.writeError() << "\n";
        return int(kRunNoLog);
    };

    std::optional<Kesz> gateway;
    // An engine's description of a failure may quote the location it was given: the log shows
    // a server URI's password masked.
    const auto shown = [&gateway](QString text) {
        if (gateway && !gateway->dbpath().isEmpty()) {
            text.replace(gateway->dbpath(), displayLocation(gateway->dbpath()));
        }
        return text;
    };
    bool failed = false;
    const auto measure = [&](auto&& step) {
        if (const auto failure = attempt(step)) {
            failed = true;
            log.write(PrintLine(u"ErrMain: ").zone(failure->number).zone(shown(failure->message)));
        }
    };

    // The gateway comes into being on first use; a creation that fails (a location file without
    // a line) is tried again by the next step that needs it, and fails there in its turn.
    QString lockWaitProblem;
    const std::chrono::seconds lockWaitLimit = lockWait(lockWaitProblem);
    if (!lockWaitProblem.isEmpty()) {
        log.write(progress(lockWaitProblem));
    }
    const auto kesz = [&]() -> Kesz& {
        if (!gateway) {
            gateway.emplace(programFolder, [&log](const QString& text) {
                log.write(progress(text));
                QTextStream(stderr) << "volmarks: " << text << "\n";
            });
            gateway->setNoticeSink([&log](const QString& text) { log.write(progress(text)); });
            // The run's rows wait in memory meanwhile.
            gateway->setLockWait(lockWaitLimit);
        }
        return *gateway;
    };

    log.write(progress(u"Setting nodename"));
    measure([&] { kesz().setNodename(GetNodeName()); });
    measure([&] { log.write(progress(kesz().nodename())); });
    // With no database named there is nowhere to save: a walk would only cost time (hours on a
    // file server) for a period that is thrown away.
    if (!gateway || gateway->dbpath().isEmpty()) {
        const QString text = u"No database is configured: nothing is measured"_s;
        log.write(progress(text));
        QTextStream(stderr) << "volmarks: " << text << "\n";
        return finish(kRunFailed);
    }
    // A login that writes another node (a location file and password copied from it) saves
    // nothing here: found before the walk, which may take hours.
    QString refusal;
    measure([&] { refusal = kesz().loginRefusal(); });
    if (!refusal.isEmpty()) {
        log.write(progress(refusal));
        QTextStream(stderr) << "volmarks: " << refusal << "\n";
        return finish(kRunFailed);
    }
    log.write(progress(u"Getting Levels"));
    qint16 levels = 0;
    // A period measured at a level that could not be read would pass for a normal one.
    bool levelsRead = false;
    measure([&] {
        levels = kesz().DefaultLevel();
        levelsRead = true;
    });
    log.write(PrintLine(RunLog::now()).zone(levels));
    log.write(progress(QString(u"Setting logfile path - "_s + logPath)));
    measure([&] { kesz().SetLogFile(logPath); });
    log.write(progress(u"Getting drives"));
    QList<Drive> drives;
    qsizetype driveCount = 0;
    measure([&] { driveCount = GetFixedDiskDrives(drives, log); });
    qint64 nodeTotal = 0;
    log.write(PrintLine(RunLog::now()).zone(driveCount).append(u" drives"));
    log.write(progress(u"Initialising arrays"));
    WalkLists lists;
    lists.grow(driveCount + WalkLists::kStep);
    QStringList driveNames;
    QList<qint64> freeBytes(driveCount);
    QList<qint64> sizeBytes(driveCount);
    qsizetype count = 0;
    QString threadsProblem;
    const int threads = walkThreads(&threadsProblem);
    if (!threadsProblem.isEmpty()) {
        log.write(progress(threadsProblem));
    }
    QString sizesProblem;
    const FileSizes sizes = fileSizes(&sizesProblem);
    if (!sizesProblem.isEmpty()) {
        log.write(progress(sizesProblem));
    }
    Walker walker(log, threads, sizes);
    for (qsizetype k = 0; k < driveCount; ++k) {
        const Drive& drive = drives[k];
        driveNames.append(drive.name);
        const qsizetype n = ++count; // the drive's own entry, slot n
        log.writeBlank();
        log.write(progress(QString(u"Getting drive characteristics for "_s + drive.name)));
        freeBytes[k] = GetDiskFree(drive.path);
        log.write(progress(u"Free: ").append(freeBytes[k]));
        sizeBytes[k] = GetDiskSize(drive.path);
        log.write(progress(u"Size: ").append(sizeBytes[k]));
        if (n > lists.capacity()) {
            lists.grow(n + WalkLists::kStep);
        }
        lists.dirs[n - 1] = drive.name;
        log.write(progress(u"Sizing drive directories"));
        lists.ds[n - 1] = walker.SizeDirs(drive, lists, count, 2, levels);
        // A drive total at the limit was logged by the walk.
        const bool below = nodeTotal < kMaxBytes && lists.ds[n - 1] < kMaxBytes;
        if (addBytes(nodeTotal, lists.ds[n - 1]) && below) {
            log.write(cappedTotalLine(u"node total", drive.name));
        }
    }

    log.writeBlank();
    const auto save = [&](QStringView text, auto&& step) {
        log.write(progress(text));
        if (const auto failure = attempt(step)) {
            log.write(
                PrintLine(u"ErrMainSave: ").zone(failure->number).zone(shown(failure->message)));
            return false;
        }
        return true;
    };
    // The three saves of a run are one transaction: a failure anywhere leaves nothing of it.
    const bool saved =
        save(u"Saving drive characteristic info",
             [&] {
                 if (!levelsRead) {
                     throw Error(u"the directory level could not be read: nothing is saved"_s);
                 }
                 kesz().beginSave();
                 kesz().SaveFree(driveNames, freeBytes, sizeBytes, driveCount);
             })
        && save(u"Saving directory sizes",
                [&] { kesz().SaveDirs(lists.dirs, lists.ds, count, nodeTotal); })
        && save(u"Adding period if...", [&] {
               kesz().AddPeriod(kesz().pdate());
               kesz().commitSave();
           });
    if (!saved) {
        if (gateway) {
            gateway->abandonSave();
        }
        return finish(kRunFailed);
    }
    log.write(progress(u"Finished"));
    return finish(failed ? kRunFailed : kRunSaved);
}

} // namespace kestrom::monitor
