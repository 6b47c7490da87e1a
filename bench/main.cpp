// kestrom-bench: times the monitor's walk against du on the same tree, and the gateway's save
// into a new database and into one that already holds a long history. Prints figures measured
// side by side in one run; asserts nothing.

#include "database.h"
#include "drives.h"
#include "kesz.h"
#include "location.h"
#include "runlog.h"
#include "schema.h"
#include "walk.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A tree of `files` files spread over directories 4 levels deep (about 20 files a directory),
// with lengths from a fixed seed, so that every run measures the same tree.
void makeTree(const QString& root, int files)
{
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> length(0, 64 * 1024);
    const int directories = std::max(1, files / 20);
    const int fanout = std::max(2, int(std::ceil(std::pow(directories, 1.0 / 4))));
    QDir().mkpath(root);
    int made = 0;
    for (int d = 0; d < directories && made < files; ++d) {
        QString path = root;
        int rest = d;
        for (int level = 0; level < 4; ++level) {
            path += u"/d%1"_s.arg(rest % fanout);
            rest /= fanout;
        }
        QDir().mkpath(path);
        const QByteArray native = QFile::encodeName(path);
        const int dirFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY);
        for (int f = 0; f < 20 && made < files; ++f, ++made) {
            const QByteArray name = "f" + QByteArray::number(f);
            const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                // Sparse files: lengths without the disk space.
                (void)::ftruncate(fd, length(random));
                ::close(fd);
            }
        }
        ::close(dirFd);
    }
}

// Wall-clock and CPU seconds of one timed piece of work.
struct Timing
{
    double wall = 0;
    double user = 0;
    double system = 0;
};

double toSeconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Times `work`, with the CPU of this process (RUSAGE_SELF) or of the children it waited for.
template <typename Work> Timing timed(int who, Work&& work)
{
    rusage before = {};
    ::getrusage(who, &before);
    QElapsedTimer timer;
    timer.start();
    work();
    Timing timing;
    timing.wall = double(timer.nsecsElapsed()) / 1e9;
    rusage after = {};
    ::getrusage(who, &after);
    timing.user = toSeconds(after.ru_utime) - toSeconds(before.ru_utime);
    timing.system = toSeconds(after.ru_stime) - toSeconds(before.ru_stime);
    return timing;
}

Timing timeWalk(const QString& root, int levels, qint64& total, qsizetype& entries,
                const QString& logPath)
{
    kestrom::monitor::RunLog log;
    (void)log.open(logPath);
    kestrom::monitor::Walker walker(log);
    kestrom::monitor::WalkLists lists;
    lists.grow(1 + kestrom::monitor::WalkLists::kStep);
    lists.dirs[0] = u"C:"_s;
    qsizetype count = 1;
    const Timing timing = timed(RUSAGE_SELF, [&] {
        total = walker.SizeDirs({u"C:"_s, root}, lists, count, 2, levels);
    });
    entries = count;
    return timing;
}

Timing timeDu(const QString& root)
{
    QProcess du;
    return timed(RUSAGE_CHILDREN, [&] {
        du.start(u"du"_s, {u"-sb"_s, u"--apparent-size"_s, u"-x"_s, root});
        du.waitForFinished(-1);
    });
}

Timing median(std::vector<Timing> values)
{
    const auto middle = [&](auto member) {
        std::vector<double> picked;
        for (const Timing& t : values) {
            picked.push_back(t.*member);
        }
        std::sort(picked.begin(), picked.end());
        return picked[picked.size() / 2];
    };
    return {middle(&Timing::wall), middle(&Timing::user), middle(&Timing::system)};
}

QString describe(const Timing& t)
{
    return u"%1 ms (CPU user %2 ms, system %3 ms)"_s.arg(t.wall * 1000, 0, 'f', 1)
        .arg(t.user * 1000, 0, 'f', 1)
        .arg(t.system * 1000, 0, 'f', 1);
}

// Entries as the walk lays them out for one drive: 1 drive entry, then per directory its dot
// entry and subdirectories, 10 subdirectories a level.
void syntheticEntries(qsizetype n, QStringList& dirs, QList<qint64>& sizes)
{
    dirs = {u"C:"_s};
    QStringList queue = {u"C:"_s};
    for (qsizetype q = 0; dirs.size() < n; ++q) {
        const QString parent = queue.at(q);
        dirs.append(parent + u"\\."_s);
        for (int c = 0; c < 10 && dirs.size() < n; ++c) {
            const QString child = parent + u"\\Directory %1"_s.arg(c);
            dirs.append(child);
            queue.append(child);
        }
    }
    dirs.resize(n);
    sizes.resize(n);
    for (qsizetype i = 0; i < n; ++i) {
        sizes[i] = (i * 7919) % 100'000'000;
    }
}

double timeSave(Kesz& kesz, const QStringList& dirs, const QList<qint64>& sizes)
{
    QElapsedTimer timer;
    timer.start();
    kesz.SaveDirs(dirs, sizes, dirs.size(), 123456789);
    kesz.AddPeriod(kesz.pdate());
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Times the monitor's walk and save."_s);
    parser.addHelpOption();
    const QCommandLineOption treeOption(
        u"tree"_s, u"Walk this tree; made there (and kept) when it does not exist."_s, u"dir"_s);
    const QCommandLineOption filesOption(u"files"_s, u"Files in the made tree (200000)."_s, u"n"_s,
                                         u"200000"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"Timed runs of each walk (5)."_s, u"n"_s,
                                        u"5"_s);
    const QCommandLineOption skipWalk(u"no-walk"_s, u"Time only the saves."_s);
    parser.addOptions({treeOption, filesOption, runsOption, skipWalk});
    parser.process(app);

    QTemporaryDir scratch;
    const int runs = std::max(1, parser.value(runsOption).toInt());

    if (!parser.isSet(skipWalk)) {
        QString root = parser.value(treeOption);
        if (root.isEmpty()) {
            root = scratch.filePath(u"tree"_s);
        }
        if (!QFileInfo::exists(root)) {
            out() << "Making a tree of " << parser.value(filesOption) << " files in " << root
                  << "..." << Qt::endl;
            makeTree(root, parser.value(filesOption).toInt());
        }
        qint64 total = 0;
        qsizetype entries = 0;
        const QString logPath = scratch.filePath(u"walk.log"_s);
        // Warm the cache for both.
        timeWalk(root, 3, total, entries, logPath);
        timeDu(root);
        std::vector<Timing> walks;
        std::vector<Timing> dus;
        for (int r = 0; r < runs; ++r) {
            walks.push_back(timeWalk(root, 3, total, entries, logPath));
            dus.push_back(timeDu(root));
        }
        const Timing walk = median(walks);
        const Timing du = median(dus);
        out() << "Tree " << root << ": " << total << " bytes in files; " << entries
              << " entries recorded at levels 3; medians of " << runs << " runs each, alternating"
              << Qt::endl;
        out() << "  walk:                      " << describe(walk) << Qt::endl;
        out() << "  du -sb --apparent-size -x: " << describe(du) << Qt::endl;
        out() << "  walk / du (wall clock): " << QString::number(walk.wall / du.wall, 'f', 3)
              << Qt::endl;
    }

    try {
        QStringList dirs;
        QList<qint64> sizes;

        // 100,000 entries into a new database, a new one for every run.
        syntheticEntries(100'000, dirs, sizes);
        std::vector<double> fresh;
        for (int r = 0; r < runs; ++r) {
            const QString folder = scratch.filePath(u"new%1"_s.arg(r));
            QDir().mkpath(folder);
            const QString path = scratch.filePath(u"fresh%1.mdb"_s.arg(r));
            kestrom::db::createDatabase(path);
            kestrom::writeLocationFile(folder, path);
            Kesz kesz(folder, nullptr);
            kesz.setNodename(u"BENCH"_s);
            fresh.push_back(timeSave(kesz, dirs, sizes));
        }
        const double saveNew = median(fresh);
        out() << "SaveDirs, 100000 entries into a new database: "
              << QString::number(saveNew * 1000, 'f', 1) << " ms median of " << runs << ", "
              << qint64(100'000 / saveNew) << " rows/s" << Qt::endl;

        // 20,000 entries into a database holding 100 periods of 20,000 rows.
        const QString folderOld = scratch.filePath(u"old"_s);
        QDir().mkpath(folderOld);
        const QString history = scratch.filePath(u"history.mdb"_s);
        kestrom::db::createDatabase(history);
        kestrom::writeLocationFile(folderOld, history);
        Kesz steady(folderOld, nullptr);
        steady.setNodename(u"BENCH"_s);
        syntheticEntries(20'000, dirs, sizes);
        const QDateTime first(QDate(2026, 1, 1), QTime(2, 0));
        out() << "Filling 100 periods of 20000 rows..." << Qt::endl;
        for (int p = 0; p < 100; ++p) {
            steady.setPdate(first.addDays(p));
            steady.SaveDirs(dirs, sizes, dirs.size(), 1);
            steady.AddPeriod(steady.pdate());
        }
        std::vector<double> saves;
        for (int r = 0; r < runs; ++r) {
            steady.setPdate(first.addDays(100 + r));
            saves.push_back(timeSave(steady, dirs, sizes));
        }
        out() << "SaveDirs, 20000 entries into 100 periods of 20000 rows: "
              << QString::number(median(saves) * 1000, 'f', 1) << " ms median of " << runs
              << " (database " << QFileInfo(history).size() / (1024 * 1024) << " MiB)" << Qt::endl;
    } catch (const kestrom::db::DbError& error) {
        out() << "Save failed: " << error.description() << Qt::endl;
        return 1;
    }
    return 0;
}
