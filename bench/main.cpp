// kestrom-bench: times the monitor's walk, on one thread and with its workers, at each directory
// level asked for, against du, ncdu and gdu (those installed) on the same trees, warm and with the
// caches dropped; the gateway's save against a bare SQLite insert of the same rows (and on a server
// against a bare COPY of them, --server); and the walk's
// peak memory on a million files, per recorded entry. Prints figures measured side by side in one
// run (alternating, medians); asserts nothing.

#include "benchsupport.h"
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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

using kestrom::bench::out;

namespace {

// A tree of `files` files spread over directories 4 levels deep (about 20 files a directory),
// with lengths from a fixed seed, so that every run measures the same tree.
void makeTree(const QString& root, int files)
{
    // A fixed seed gives the same lengths in the same order on every run, so two trees made with
    // the same file count are alike.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> length(0, 64 * 1024);
    // About 20 files a directory: 200,000 files give 10,000 directories; at least one directory
    // even for fewer than 20 files.
    const int directories = std::max(1, files / 20);
    // The fourth root, rounded up, is the branching of each of the 4 levels, so fanout^4 reaches
    // every directory index: 10,000 directories give a fanout of 10, and 10^4 leaf paths.
    const int fanout = std::max(2, int(std::ceil(std::pow(directories, 1.0 / 4))));
    QDir().mkpath(root);
    int made = 0;
    // Stops early once `files` files are made, so the last directories may stay unmade when the
    // count is not a multiple of 20.
    for (int d = 0; d < directories && made < files; ++d) {
        QString path = root;
        // The index is written in base `fanout`, one digit a level, lowest digit first: with
        // fanout 10, d = 1234 gives root/d4/d3/d2/d1.
        int rest = d;
        for (int level = 0; level < 4; ++level) {
            path += u"/d%1"_s.arg(rest % fanout);
            rest /= fanout;
        }
        QDir().mkpath(path);
        const QByteArray native = QFile::encodeName(path);
        // The directory is opened once so that each file is made with openat relative to it,
        // without rebuilding the full path for every file.
        const int dirFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY);
        // `made` counts files over all directories, so the last directory may hold fewer than 20.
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

// A copy of `source` as the walk sees it: the same directories, names, symbolic links and file
// lengths, the files sparse (their contents are never read). Returns the entries not copied.
int sparseCopy(const QString& source, const QString& target)
{
    // The nftw callback must be a plain function pointer, so the lambda cannot capture; the two
    // roots and the count travel through these statics instead, and they are reset on every call.
    static std::string from;
    static std::string to;
    static int skipped = 0;
    from = QFile::encodeName(source).toStdString();
    to = QFile::encodeName(target).toStdString();
    skipped = 0;
    const auto copy = [](const char* path, const struct stat* info, int type, FTW*) {
        // nftw hands over paths under `from`; cutting that prefix and putting `to` in front gives
        // the matching path in the copy.
        const std::string copied = to + (path + from.size());
        bool made = false;
        // Directories that cannot be read are still made, so the copy keeps their place; nftw
        // visits a directory before its contents, so the target exists before its entries are
        // written.
        if (type == FTW_D || type == FTW_DNR) {
            // An existing directory counts as made, so copying onto a tree that is already there
            // does not count its directories as skipped.
            made = ::mkdir(copied.c_str(), 0755) == 0 || errno == EEXIST;
        } else if (type == FTW_SL || type == FTW_SLN) {
            // With FTW_PHYS, `info` describes the link itself, whose size is the target text's
            // length; one more byte leaves room for readlink, which writes no terminating zero.
            std::string link(std::size_t(info->st_size) + 1, '\0');
            const ssize_t length = ::readlink(path, link.data(), link.size());
            // Only `length` bytes are valid, so the target is cut to them before the link is made.
            made = length >= 0 && ::symlink(link.substr(0, length).c_str(), copied.c_str()) == 0;
        } else if (type == FTW_F && S_ISREG(info->st_mode)) {
            const int fd = ::open(copied.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // ftruncate sets the length without writing data, so the copy is sparse and costs
            // almost no disk space.
            made = fd >= 0 && ::ftruncate(fd, info->st_size) == 0;
            if (fd >= 0) {
                ::close(fd);
            }
        }
        // Each entry not reproduced adds one; returning 0 keeps nftw walking after a failure.
        skipped += made ? 0 : 1;
        return 0;
    };
    ::nftw(from.c_str(), copy, 64, FTW_PHYS | FTW_MOUNT);
    return skipped;
}

// Wall-clock and CPU seconds of one timed piece of work.
struct Timing
{
    // Seconds of elapsed time, as QElapsedTimer measures it.
    double wall = 0;
    // CPU seconds in user mode, taken from getrusage.
    double user = 0;
    // CPU seconds in the kernel on the process's behalf.
    double system = 0;
};

// Joins a getrusage time's whole seconds and microseconds: 2 s and 500,000 µs give 2.5.
double toSeconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Times `work`, with the CPU of this process (RUSAGE_SELF) or of the children it waited for.
template <typename Work> Timing timed(int who, Work&& work)
{
    // getrusage totals grow for the life of the process (or its waited children), so the work's
    // CPU is the difference of two readings.
    rusage before = {};
    ::getrusage(who, &before);
    QElapsedTimer timer;
    timer.start();
    // `work` must finish before returning, as the children's CPU counts only once they are waited
    // for; runTool waits for its process.
    work();
    Timing timing;
    timing.wall = double(timer.nsecsElapsed()) / 1e9;
    rusage after = {};
    ::getrusage(who, &after);
    timing.user = toSeconds(after.ru_utime) - toSeconds(before.ru_utime);
    timing.system = toSeconds(after.ru_stime) - toSeconds(before.ru_stime);
    return timing;
}

// Takes its copy by value and sorts it; with an even count it returns the upper of the two middle
// values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives 3. It expects at least one value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each field's median is taken on its own, so the wall, user and system figures may come from
// different runs.
Timing median(const std::vector<Timing>& values)
{
    // `member` is a pointer to a Timing field, so one lambda picks any of the three columns.
    const auto middle = [&](auto member) {
        std::vector<double> picked;
        for (const Timing& t : values) {
            picked.push_back(t.*member);
        }
        return median(picked);
    };
    return {middle(&Timing::wall), middle(&Timing::user), middle(&Timing::system)};
}

QString describe(const Timing& t)
{
    // The wall time is padded to 7 characters so the lines of a table align; the CPU figures are
    // not padded.
    return u"%1 ms (CPU user %2, system %3)"_s.arg(t.wall * 1000, 7, 'f', 1)
        .arg(t.user * 1000, 0, 'f', 1)
        .arg(t.system * 1000, 0, 'f', 1);
}

// One whole walk of a drive as a run makes it: the walker with its workers made and ended.
struct WalkFigures
{
    // Bytes the walk's SizeDirs returned for the drive.
    qint64 total = 0;
    // Entries in the walk's lists once SizeDirs is done, the drive entry included.
    qsizetype entries = 0;
};

// Makes a new log and walker on every call, so each timed walk includes starting and ending its
// workers.
WalkFigures walk(const QString& root, int levels, int threads, const QString& logPath)
{
    kestrom::monitor::RunLog log;
    (void)log.open(logPath);
    kestrom::monitor::Walker walker(log, threads);
    kestrom::monitor::WalkLists lists;
    // The lists are grown before the first entry is written; the drive entry takes index 0.
    lists.grow(1 + kestrom::monitor::WalkLists::kStep);
    lists.dirs[0] = u"C:"_s;
    // `count` starts at 1 for the drive entry; SizeDirs receives it by reference and its value
    // afterwards is returned as the entries.
    qsizetype count = 1;
    const qint64 total = walker.SizeDirs({u"C:"_s, root}, lists, count, 2, levels);
    return {total, count};
}

void runTool(const QString& program, const QStringList& arguments)
{
    // Output goes to the null device, so the tools' listings cost nothing to store or show.
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // A timeout of -1 waits as long as the tool runs.
    process.waitForFinished(-1);
}

// Empties the page, dentry and inode caches; the reason when this system does not allow it.
QString dropCaches()
{
    ::sync();
    // Writing here needs root; for anyone else the open fails and its error text is returned, so
    // callers can tell dropping works from an empty string.
    QFile control(u"/proc/sys/vm/drop_caches"_s);
    // "3\n" is two bytes; a short write counts as failure.
    if (!control.open(QIODevice::WriteOnly) || control.write("3\n") != 2) {
        return control.errorString();
    }
    return {};
}

struct Contender
{
    // The label printed in the results table.
    QString name;
    std::function<void()> run;
    // RUSAGE_SELF for the in-process walks, RUSAGE_CHILDREN for external tools, so each
    // contender's CPU is read where it is spent.
    int who = RUSAGE_SELF;
    // One entry for each timed run, in run order.
    std::vector<Timing> timings;
};

// Times the contenders side by side: `runs` rounds, each running every contender once, the
// order turning by one each round; with `cold`, caches dropped before every single run.
void race(std::vector<Contender>& contenders, int runs, bool cold)
{
    // Each contender is run exactly `runs` times, so their timings lists stay the same length.
    for (int r = 0; r < runs; ++r) {
        for (std::size_t c = 0; c < contenders.size(); ++c) {
            // Turning the order spreads the cost of going first: with three contenders, round 0
            // runs 0, 1, 2; round 1 runs 1, 2, 0; round 2 runs 2, 0, 1.
            Contender& contender = contenders[(c + std::size_t(r)) % contenders.size()];
            // The result of dropping is ignored here; main checks once up front that it works
            // before asking for a cold race.
            if (cold) {
                (void)dropCaches();
            }
            contender.timings.push_back(timed(contender.who, contender.run));
        }
    }
}

// The load average of the machine over the last minute, as /proc/loadavg gives it.
QString loadAverage()
{
    // The first field of /proc/loadavg; "?" when the file cannot be read.
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').value(0))
                                          : u"?"_s;
}

// Other programs that size a tree, timed beside the walk when installed: name, arguments before
// the tree.
struct OtherTool
{
    // Looked up on the PATH; a tool that is not there is left out and named in the results.
    QString program;
    QStringList arguments;
};
const QList<OtherTool>& otherTools()
{
    // Built once on first use; the tree's root is added after these arguments at each run.
    static const QList<OtherTool> tools = {{u"ncdu"_s, {u"-0"_s, u"-x"_s, u"-o"_s, u"/dev/null"_s}},
                                           {u"gdu"_s, {u"-n"_s, u"-p"_s, u"-x"_s}}};
    return tools;
}

void compareWalks(const QString& root, int levels, const QList<int>& threads, int runs, bool cold,
                  const QString& logPath)
{
    // An untimed one-thread walk gives the reference figures that every timed walk is checked
    // against.
    const WalkFigures alone = walk(root, levels, 1, logPath);
    // A one-thread walk always comes first, before the counts asked for; a 1 among them gives a
    // second one-thread contender.
    QList<int> counts = {1};
    counts.append(threads);
    // One slot per walk contender, overwritten at every run, so after the races it holds each
    // walk's last figures.
    std::vector<WalkFigures> figures(std::size_t(counts.size()));
    std::vector<Contender> contenders;
    for (qsizetype c = 0; c < counts.size(); ++c) {
        contenders.push_back(
            {counts[c] == 1 ? u"walk, 1 thread"_s : u"walk, %1 threads"_s.arg(counts[c]),
             [&, c] { figures[c] = walk(root, levels, counts[c], logPath); },
             RUSAGE_SELF,
             {}});
    }
    // du's index is noted before it is pushed, so its median can be found afterwards as the
    // yardstick of the ratios.
    const std::size_t du = contenders.size();
    contenders.push_back({u"du -sb --apparent-size -x"_s,
                          [&] {
                              runTool(u"du"_s, {u"-sb"_s, u"--apparent-size"_s, u"-x"_s, root});
                          },
                          RUSAGE_CHILDREN,
                          {}});
    QStringList missing;
    for (const OtherTool& tool : otherTools()) {
        // The full path found here is what is run, and it is captured by value because `tool`
        // changes with the loop.
        const QString path = QStandardPaths::findExecutable(tool.program);
        if (path.isEmpty()) {
            missing.append(tool.program);
            continue;
        }
        contenders.push_back({tool.program + u' ' + tool.arguments.join(u' '),
                              [&root, path, arguments = tool.arguments] {
                                  runTool(path, arguments + QStringList{root});
                              },
                              RUSAGE_CHILDREN,
                              {}});
    }
    // A warm race first fills the page caches for every contender; its timings are thrown away.
    // Cold races need no warm-up, as each run starts from dropped caches.
    if (!cold) {
        // Warm the caches for all.
        race(contenders, 1, false);
        for (Contender& contender : contenders) {
            contender.timings.clear();
        }
    }
    // Load is read before and after, so a busy machine during the runs shows in the output.
    const QString loadBefore = loadAverage();
    race(contenders, runs, cold);

    out() << "  " << (cold ? "cold (caches dropped before every run)" : "warm") << ": "
          << alone.total << " bytes in files, " << alone.entries << " entries at levels " << levels
          << "; medians of " << runs << " alternating runs; load average " << loadBefore
          << " before, " << loadAverage() << " after" << Qt::endl;
    for (qsizetype c = 0; c < counts.size(); ++c) {
        // A walk with other thread counts must find the same bytes and entries as the reference
        // walk; a difference is printed, not thrown.
        if (figures[c].total != alone.total || figures[c].entries != alone.entries) {
            out() << "    the walk with " << counts[c]
                  << " threads found other figures: " << figures[c].total << " bytes, "
                  << figures[c].entries << " entries" << Qt::endl;
        }
    }
    // Every ratio below divides by du's median wall time, so du's own line shows 1.00.
    const Timing duTime = median(contenders[du].timings);
    for (const Contender& contender : contenders) {
        const Timing t = median(contender.timings);
        out() << "    " << contender.name.leftJustified(28) << describe(t) << "  "
              << "/ du " << QString::number(t.wall / duTime.wall, 'f', 2) << Qt::endl;
    }
    if (!missing.isEmpty()) {
        out() << "    (not installed, not compared: " << missing.join(u", "_s) << ")" << Qt::endl;
    }
}

// Entries as the walk lays them out for one drive: 1 drive entry, then per directory its dot
// entry and subdirectories, 10 subdirectories a level.
void syntheticEntries(qsizetype n, QStringList& dirs, QList<qint64>& sizes)
{
    // The drive entry comes first, as the walk's lists have it at index 0.
    dirs = {u"C:"_s};
    QStringList queue = {u"C:"_s};
    // Breadth first: `queue` holds the directories in the order they were made, and `q` moves
    // through them as parents.
    for (qsizetype q = 0; dirs.size() < n; ++q) {
        const QString parent = queue.at(q);
        // Each parent's dot entry comes right before its subdirectories: n = 13 gives C:, C:\.,
        // C:\Directory 0 to 9, then C:\Directory 0\. as the thirteenth.
        dirs.append(parent + u"\\."_s);
        for (int c = 0; c < 10 && dirs.size() < n; ++c) {
            const QString child = parent + u"\\Directory %1"_s.arg(c);
            dirs.append(child);
            queue.append(child);
        }
    }
    // Cuts to exactly n entries; the loop stops once n is reached.
    dirs.resize(n);
    sizes.resize(n);
    for (qsizetype i = 0; i < n; ++i) {
        // Sizes vary without a random source, and stay below 100,000,000: i = 2 gives 15,838.
        sizes[i] = (i * 7919) % 100'000'000;
    }
}

double timeSave(Kesz& kesz, const QStringList& dirs, const QList<qint64>& sizes)
{
    QElapsedTimer timer;
    timer.start();
    // The period is added within the timing, so the figure is that of a whole save.
    kesz.SaveDirs(dirs, sizes, dirs.size(), 123456789);
    kesz.AddPeriod(kesz.pdate());
    return double(timer.nsecsElapsed()) / 1e9;
}

// A failed SQLite call ends the benchmark with the engine's description.
void check(sqlite3* db, int rc, int expected = SQLITE_OK)
{
    // Ends the benchmark by throwing, caught by main's handler; `expected` lets a step check
    // against SQLITE_DONE instead of SQLITE_OK.
    if (rc != expected) {
        throw kestrom::db::DbError(rc, QString::fromUtf8(sqlite3_errmsg(db)));
    }
}

// The rows of one table, as UTF-8 texts and the one integer column, in insertion order.
struct Rows
{
    // The table's name, put into the SQL as it stands.
    QByteArray table;
    // Column names, in the order of the SELECT and of the later INSERT.
    QList<QByteArray> columns;
    // Index of the column kept as an integer; -1 when every column is text.
    int integerColumn = -1;
    // One vector a row; the integer column holds an empty string there, so the text indexes match
    // the column indexes.
    std::vector<std::vector<std::string>> texts;
    // One value a row for the integer column; empty when there is none.
    std::vector<sqlite3_int64> integers;
};

Rows readRows(const QString& path, const QByteArray& table, const QList<QByteArray>& columns,
              int integerColumn)
{
    Rows rows{table, columns, integerColumn, {}, {}};
    sqlite3* db = nullptr;
    check(db,
          sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* select = nullptr;
    // Ordered by rowid so the rows come back in the order the gateway inserted them, and the bare
    // insert repeats that order.
    const QByteArray sql = "SELECT " + columns.join(", ") + " FROM " + table + " ORDER BY rowid";
    check(db, sqlite3_prepare_v2(db, sql.constData(), -1, &select, nullptr));
    while (sqlite3_step(select) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < int(columns.size()); ++c) {
            if (c == integerColumn) {
                rows.integers.push_back(sqlite3_column_int64(select, c));
                // A placeholder keeps the column positions in step with `columns`.
                row.emplace_back();
            } else {
                row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, c)));
            }
        }
        rows.texts.push_back(std::move(row));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

// The bare insert: the same rows with the C API, prepared once, one transaction, into a
// database opened as the gateway opens it.
void bareInsert(const QString& path, const std::vector<Rows>& tables)
{
    sqlite3* db = nullptr;
    // Opened read-write without a mutex, on a database that must exist already.
    check(db, sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
    // Waits up to a minute for a lock held elsewhere instead of failing at once.
    sqlite3_busy_timeout(db, 60'000);
    check(db, sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr));
    // IMMEDIATE takes the write lock at the start, so all rows go in under one lock and one
    // commit.
    check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    for (const Rows& rows : tables) {
        // One mark a column: three columns give "?, ?, ?".
        QByteArray marks = "?";
        for (qsizetype c = 1; c < rows.columns.size(); ++c) {
            marks += ", ?";
        }
        const QByteArray sql = "INSERT INTO " + rows.table + " (" + rows.columns.join(", ")
                               + ") VALUES (" + marks + ")";
        sqlite3_stmt* insert = nullptr;
        check(db, sqlite3_prepare_v2(db, sql.constData(), -1, &insert, nullptr));
        for (std::size_t r = 0; r < rows.texts.size(); ++r) {
            for (int c = 0; c < int(rows.columns.size()); ++c) {
                if (c == rows.integerColumn) {
                    check(db, sqlite3_bind_int64(insert, c + 1, rows.integers[r]));
                } else {
                    const std::string& text = rows.texts[r][std::size_t(c)];
                    // SQLITE_STATIC binds without a copy; the strings belong to `tables`, which
                    // outlives each step and reset.
                    check(db, sqlite3_bind_text(insert, c + 1, text.data(), int(text.size()),
                                                SQLITE_STATIC));
                }
            }
            // A row that goes in ends its step with SQLITE_DONE; anything else throws.
            check(db, sqlite3_step(insert), SQLITE_DONE);
            // Reset before the next row's binds, so the prepared statement is used again for every
            // row.
            check(db, sqlite3_reset(insert));
        }
        sqlite3_finalize(insert);
    }
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    check(db, sqlite3_close(db));
}

// SaveDirs of `entries` entries against the bare insert of the rows it writes, each into a new
// database every run.
void compareSaves(QTemporaryDir& scratch, qsizetype entries, int runs)
{
    QStringList dirs;
    QList<qint64> sizes;
    syntheticEntries(entries, dirs, sizes);
    int made = 0;
    // Each call makes a folder and a database beside it with the same number, and a location file
    // in the folder naming the database, so a Kesz made on that folder writes into this database.
    const auto newDatabase = [&](QString& folder) {
        folder = scratch.filePath(u"save%1-%2"_s.arg(entries).arg(made));
        QDir().mkpath(folder);
        // `made` grows only here, after the folder's name took the same value.
        const QString path = scratch.filePath(u"save%1-%2.mdb"_s.arg(entries).arg(made++));
        kestrom::db::createDatabase(path);
        kestrom::writeLocationFile(folder, path);
        return path;
    };
    QString folder;
    // A reference save whose rows the bare insert will repeat; it is not timed.
    const QString reference = newDatabase(folder);
    {
        Kesz kesz(folder, nullptr);
        kesz.setNodename(u"BENCH"_s);
        kesz.SaveDirs(dirs, sizes, dirs.size(), 123456789);
    }
    // Column 3, Volmark, is the one read and bound as an integer; Parents has none.
    const std::vector<Rows> tables = {
        readRows(reference, "Dirs",
                 {"pdate", "Dir", "DirParent", "Volmark", "DirKey", "DirParentKey"}, 3),
        readRows(reference, "Parents", {"pdate", "DirParent", "DirParentKey"}, -1)};

    std::vector<double> saves;
    std::vector<double> bare;
    for (int r = 0; r < runs; ++r) {
        QString saveFolder;
        // Both contenders start each run from a new, empty database, so neither meets rows left by
        // an earlier run.
        const QString savePath = newDatabase(saveFolder);
        QString bareFolder;
        const QString barePath = newDatabase(bareFolder);
        Kesz kesz(saveFolder, nullptr);
        kesz.setNodename(u"BENCH"_s);
        const auto timeSaveDirs = [&] {
            QElapsedTimer timer;
            timer.start();
            kesz.SaveDirs(dirs, sizes, dirs.size(), 123456789);
            saves.push_back(double(timer.nsecsElapsed()) / 1e9);
        };
        const auto timeBare = [&] {
            QElapsedTimer timer;
            timer.start();
            bareInsert(barePath, tables);
            bare.push_back(double(timer.nsecsElapsed()) / 1e9);
        };
        // Even runs save first, odd runs insert first, so neither always runs after the other has
        // warmed the caches.
        if (r % 2 == 0) {
            timeSaveDirs();
            timeBare();
        } else {
            timeBare();
            timeSaveDirs();
        }
    }
    const double save = median(saves);
    const double insert = median(bare);
    out() << "SaveDirs against a bare insert of its rows (" << tables[0].texts.size()
          << " Dirs and " << tables[1].texts.size() << " Parents rows, new database each run; "
          << "medians of " << runs << ", alternating)" << Qt::endl;
    out() << "  SaveDirs:     " << QString::number(save * 1000, 'f', 1) << " ms, "
          << qint64(double(dirs.size()) / save) << " entries/s" << Qt::endl;
    out() << "  bare insert:  " << QString::number(insert * 1000, 'f', 1) << " ms" << Qt::endl;
    out() << "  SaveDirs / bare insert: " << QString::number(save / insert, 'f', 2) << Qt::endl;
}

// SaveDirs of `entries` entries into a scratch database on the server at `maintenance` (a
// database of its own, dropped at the end), against a bare COPY of the rows it writes into the
// same tables of another scratch database: one transaction, Dirs then Parents. Both tables are
// emptied, untimed, before every run. As a monitor's run does, each save has a connection of its
// own, made before the clock starts; the bare COPY is timed both ways: on a connection made
// before its clock starts (a new server process, whose caches of the tables are still empty, as
// the save's are) and on one kept from run to run.
void compareServerSaves(const QString& maintenance, qsizetype entries, int runs)
{
    QStringList dirs;
    QList<qint64> sizes;
    syntheticEntries(entries, dirs, sizes);
    kestrom::bench::BareServer admin(maintenance);
    // The process id in the names keeps two benchmarks on one server from using the same scratch
    // databases.
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    const QString saveName = u"kestrom_bench_save_"_s + suffix;
    const QString copyName = u"kestrom_bench_copy_"_s + suffix;
    const QString saveUri = kestrom::bench::withDatabase(maintenance, saveName);
    const QString copyUri = kestrom::bench::withDatabase(maintenance, copyName);
    const auto dropBoth = [&] {
        admin.dropDatabase(saveName);
        admin.dropDatabase(copyName);
    };
    // Drops any leftovers of the same names first, so the creates below start from nothing.
    dropBoth();
    admin.createDatabase(saveName);
    admin.createDatabase(copyName);
    try {
        kestrom::db::createDatabase(saveUri);
        kestrom::db::createDatabase(copyUri);
        QTemporaryDir folder; // the monitor's program folder, naming the scratch database
        // The folder's location file sends every Kesz made on it to the scratch save database.
        kestrom::writeLocationFile(folder.path(), saveUri);
        const QByteArray dirsColumns = "pdate, Dir, DirParent, Volmark, DirKey, DirParentKey";
        const QByteArray parentsColumns = "pdate, DirParent, DirParentKey";
        QByteArray dirsData;
        QByteArray parentsData;
        qsizetype dirsRows = 0;
        qsizetype parentsRows = 0;
        std::vector<double> saves;
        std::vector<double> copies;
        std::vector<double> keptCopies;
        // Every connection to the scratch databases ends with its block, before they are dropped.
        {
            Kesz kesz(folder.path(), nullptr);
            kesz.setNodename(u"BENCH"_s);
            kesz.SaveDirs(dirs, sizes, dirs.size(), 123456789);
            // The rows the save wrote, in COPY's text form, for the bare COPY.
            const auto database = kestrom::db::openDatabase(saveUri);
            // Reads one table back as COPY text: columns joined by tabs, one row a line, each
            // value escaped by appendCopyText; the table is chosen by which column list is given.
            const auto gather = [&](const QByteArray& columns, QByteArray& data, qsizetype& rows) {
                database->forEach(
                    u"SELECT "_s + QString::fromLatin1(columns)
                        + (columns == dirsColumns ? u" FROM Dirs"_s : u" FROM Parents"_s),
                    {}, [&](const kestrom::db::Row& row) {
                        for (int c = 0; c < row.columnCount(); ++c) {
                            if (c > 0) {
                                data.append('\t');
                            }
                            kestrom::bench::appendCopyText(data, row.utf8(c));
                        }
                        data.append('\n');
                        ++rows;
                    });
            };
            gather(dirsColumns, dirsData, dirsRows);
            gather(parentsColumns, parentsData, parentsRows);
        }
        {
            kestrom::bench::BareServer saveTarget(saveUri);
            kestrom::bench::BareServer copyTarget(copyUri);
            Kesz kesz(folder.path(), nullptr);
            kesz.setNodename(u"BENCH"_s);
            // As in a monitor's run, the save has its connection (opened before the clock
            // starts, as the bare COPY's is) and commits at the end.
            const auto timeSave = [&] {
                // Emptying the tables is not timed; beginSave also runs before the clock starts,
                // so the timing is the save and its commit.
                saveTarget.command("TRUNCATE Dirs, Parents");
                kesz.beginSave();
                QElapsedTimer timer;
                timer.start();
                kesz.SaveDirs(dirs, sizes, dirs.size(), 123456789);
                kesz.commitSave();
                saves.push_back(double(timer.nsecsElapsed()) / 1e9);
            };
            const auto copyOn = [&](kestrom::bench::BareServer& target,
                                    std::vector<double>& times) {
                QElapsedTimer timer;
                timer.start();
                target.command("BEGIN");
                target.copy("Dirs", dirsColumns, dirsData);
                target.copy("Parents", parentsColumns, parentsData);
                target.command("COMMIT");
                times.push_back(double(timer.nsecsElapsed()) / 1e9);
            };
            const auto timeCopy = [&] {
                copyTarget.command("TRUNCATE Dirs, Parents");
                // A new connection made before the clock starts, and closed when the lambda ends,
                // gives each timed COPY a new server process.
                kestrom::bench::BareServer fresh(copyUri);
                copyOn(fresh, copies);
            };
            // The same COPY on the connection kept across runs, to show how much a new connection
            // costs.
            const auto timeKeptCopy = [&] {
                copyTarget.command("TRUNCATE Dirs, Parents");
                copyOn(copyTarget, keptCopies);
            };
            // One untimed round warms all, then they take turns going first.
            const std::array<std::function<void()>, 3> contenders = {timeSave, timeCopy,
                                                                     timeKeptCopy};
            // One untimed round of all three warms the server; its timings are cleared before the
            // rotating rounds.
            for (const auto& contender : contenders) {
                contender();
            }
            saves.clear();
            copies.clear();
            keptCopies.clear();
            for (int r = 0; r < runs; ++r) {
                for (std::size_t i = 0; i < contenders.size(); ++i) {
                    // The rotation shifts the order by one each round, as race does for the walks.
                    contenders[(i + std::size_t(r)) % contenders.size()]();
                }
            }
        }
        const double save = median(saves);
        const double copy = median(copies);
        const double keptCopy = median(keptCopies);
        out() << "Server: SaveDirs against a bare COPY of its rows (" << dirsRows << " Dirs and "
              << parentsRows << " Parents rows on " << kestrom::displayLocation(maintenance)
              << ", tables emptied each run; medians of " << runs << ", alternating; load average "
              << loadAverage() << ")" << Qt::endl;
        out() << "  SaveDirs:     " << QString::number(save * 1000, 'f', 1) << " ms, "
              << qint64(double(dirs.size()) / save) << " entries/s" << Qt::endl;
        out() << "  bare COPY:    " << QString::number(copy * 1000, 'f', 1)
              << " ms (new connection; " << QString::number(keptCopy * 1000, 'f', 1)
              << " ms on a kept one)" << Qt::endl;
        out() << "  SaveDirs / bare COPY: " << QString::number(save / copy, 'f', 2)
              << " (kept connection: " << QString::number(save / keptCopy, 'f', 2) << ")"
              << Qt::endl;
    } catch (...) {
        // On any failure the scratch databases are dropped before the error goes on to main.
        dropBoth();
        throw;
    }
    dropBoth();
}

void saveIntoHistory(QTemporaryDir& scratch, int runs)
{
    QStringList dirs;
    QList<qint64> sizes;
    // 20,000 entries into a database holding 100 periods of 20,000 rows.
    const QString folderOld = scratch.filePath(u"old"_s);
    QDir().mkpath(folderOld);
    const QString history = scratch.filePath(u"history.mdb"_s);
    // This database is kept for every fill and timed save below, so the timed saves meet a large
    // history.
    kestrom::db::createDatabase(history);
    kestrom::writeLocationFile(folderOld, history);
    Kesz steady(folderOld, nullptr);
    steady.setNodename(u"BENCH"_s);
    syntheticEntries(20'000, dirs, sizes);
    const QDateTime first(QDate(2026, 1, 1), QTime(2, 0));
    out() << "Filling 100 periods of 20000 rows..." << Qt::endl;
    // Each fill period is one day later than the last, 100 periods of the same 20,000 entries.
    for (int p = 0; p < 100; ++p) {
        steady.setPdate(first.addDays(p));
        steady.SaveDirs(dirs, sizes, dirs.size(), 1);
        steady.AddPeriod(steady.pdate());
    }
    std::vector<double> saves;
    for (int r = 0; r < runs; ++r) {
        // Timed saves carry on from day 100, so each one writes a new period after the history.
        steady.setPdate(first.addDays(100 + r));
        saves.push_back(timeSave(steady, dirs, sizes));
    }
    out() << "SaveDirs, 20000 entries into 100 periods of 20000 rows: "
          << QString::number(median(saves) * 1000, 'f', 1) << " ms median of " << runs
          << " (database " << QFileInfo(history).size() / (1024 * 1024) << " MiB)" << Qt::endl;
}

// The peak resident memory of one walk in a process of its own (this program again), and the
// entries it recorded.
struct Peak
{
    // As getrusage's ru_maxrss gives it, in KiB on Linux.
    qint64 kib = 0; // the walking process's peak resident memory
    // Entries the child's walk recorded.
    qint64 entries = 0;
    // Subtracted from the peak to give the walk's own share.
    qint64 beforeKib = 0; // its resident memory just before the walk
};

// The resident memory of this process now, in KiB (VmRSS of /proc/self/status); 0 when unknown.
qint64 residentKib()
{
    // Read fresh each time, as the file reflects the process at the moment of reading.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // A line reads like "VmRSS:   12345 kB": after the label and spaces, the first word is
            // the number, 12345.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}
Peak walkPeak(const QString& root, int levels, int threads)
{
    QProcess child;
    // Runs this program again with --peak-of, so the walk's peak is measured in a process that did
    // nothing else.
    child.start(QCoreApplication::applicationFilePath(),
                {u"--peak-of"_s, root, u"--levels"_s, QString::number(levels), u"--threads"_s,
                 QString::number(threads)});
    child.waitForFinished(-1);
    // The child prints its peak, entries and resident memory before the walk, separated by spaces;
    // fields that are missing become 0.
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    return {figures.value(0).toLongLong(), figures.value(1).toLongLong(),
            figures.value(2).toLongLong()};
}

QString makeOrName(const QString& root, int files)
{
    // An existing tree is used as it stands, whatever `files` says, so a kept tree is measured
    // again unchanged.
    if (!QFileInfo::exists(root)) {
        out() << "Making a tree of " << files << " files in " << root << "..." << Qt::endl;
        makeTree(root, files);
    }
    return root;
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
    const QCommandLineOption usrOption(
        u"usr"_s,
        u"Also walk this copy of /usr; made there (sparse files, kept) when it does not exist."_s,
        u"dir"_s);
    const QCommandLineOption millionOption(
        u"million"_s,
        u"Measure the walk's peak memory on this tree of 1,000,000 files (made when missing)."_s,
        u"dir"_s);
    const QCommandLineOption threadsOption(
        u"threads"_s,
        u"Threads of the parallel walks, separated by commas (the monitor's default)."_s,
        u"n,..."_s);
    const QCommandLineOption levelsOption(
        u"levels"_s, u"Directory levels of the walks, separated by commas (3,9)."_s, u"n,..."_s,
        u"3,9"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"Timed runs of each contender (5)."_s, u"n"_s,
                                        u"5"_s);
    const QCommandLineOption coldOption(
        u"cold"_s, u"Also time every walk with the caches dropped before each run (root)."_s);
    const QCommandLineOption skipWalk(u"no-walk"_s, u"Time only the saves."_s);
    const QCommandLineOption skipSave(u"no-save"_s, u"Time only the walks."_s);
    const QCommandLineOption entriesOption(
        u"save-entries"_s, u"Entries of the timed saves, comma-separated (100000)."_s, u"n,..."_s,
        u"100000"_s);
    const QCommandLineOption serverOption(
        u"server"_s,
        u"Also time the saves on the PostgreSQL server of this URI (its maintenance database), "
        u"in scratch databases made and dropped there; then the history save is left out."_s,
        u"uri"_s);
    const QCommandLineOption peakOption(u"peak-of"_s, u"(internal) One walk; print its peak KiB."_s,
                                        u"dir"_s);
    parser.addOptions({treeOption, filesOption, usrOption, millionOption, threadsOption,
                       levelsOption, runsOption, coldOption, skipWalk, skipSave, peakOption,
                       entriesOption, serverOption});
    parser.process(app);

    QTemporaryDir scratch;
    // Counts are clamped: runs and save entries to at least 1, thread counts to between 1 and the
    // walker's maximum.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    QList<qsizetype> saveEntries;
    for (const QString& count : parser.value(entriesOption).split(u',', Qt::SkipEmptyParts)) {
        saveEntries.append(std::max<qsizetype>(1, count.toLongLong()));
    }
    QList<int> levelList;
    for (const QString& level : parser.value(levelsOption).split(u',', Qt::SkipEmptyParts)) {
        levelList.append(level.toInt());
    }
    // Falls back to 3 levels when the list given holds no number.
    if (levelList.isEmpty()) {
        levelList.append(3);
    }
    QList<int> threadCounts;
    for (const QString& count : parser.value(threadsOption).split(u',', Qt::SkipEmptyParts)) {
        threadCounts.append(std::clamp(count.toInt(), 1, kestrom::monitor::Walker::kMaxThreads));
    }
    if (threadCounts.isEmpty()) {
        // With no thread counts given, the monitor's own default is used.
        threadCounts.append(kestrom::monitor::walkThreads());
    }
    // The first count is the one the peak measurement and its child processes use.
    const int threads = threadCounts.first();
    const QString logPath = scratch.filePath(u"walk.log"_s);

    // The child side of walkPeak: one walk, one line of figures, and nothing else runs.
    if (parser.isSet(peakOption)) {
        // What the process holds before it walks: its libraries' pages (the database client
        // libraries among them) and Qt's own start, the same for any tree.
        const qint64 before = residentKib();
        const WalkFigures figures =
            walk(parser.value(peakOption), levelList.first(), threads, logPath);
        rusage usage = {};
        ::getrusage(RUSAGE_SELF, &usage);
        // The three figures in the order walkPeak reads them: peak, entries, memory before.
        out() << usage.ru_maxrss << ' ' << figures.entries << ' ' << before << Qt::endl;
        return 0;
    }

    if (!parser.isSet(skipWalk)) {
        QString tree = parser.value(treeOption);
        if (tree.isEmpty()) {
            tree = scratch.filePath(u"tree"_s);
        }
        QStringList roots = {makeOrName(tree, parser.value(filesOption).toInt())};
        if (parser.isSet(usrOption)) {
            const QString usr = parser.value(usrOption);
            if (!QFileInfo::exists(usr)) {
                out() << "Copying /usr to " << usr << " (sparse files)..." << Qt::endl;
                const int skipped = sparseCopy(u"/usr"_s, usr);
                out() << "  " << skipped << " entries not copied" << Qt::endl;
            }
            roots.append(usr);
        }
        // Tried once before any tree: an empty result means caches can be dropped, otherwise the
        // reason is printed where each cold measurement would be.
        const QString cannotDrop = parser.isSet(coldOption) ? dropCaches() : QString();
        for (const QString& root : roots) {
            out() << "Tree " << root << ":" << Qt::endl;
            for (const int levels : levelList) {
                // Every tree and level gets a warm comparison; a cold one follows only with
                // --cold.
                compareWalks(root, levels, threadCounts, runs, false, logPath);
                if (!parser.isSet(coldOption)) {
                    continue;
                }
                if (cannotDrop.isEmpty()) {
                    compareWalks(root, levels, threadCounts, runs, true, logPath);
                } else {
                    out() << "  cold: not measured, the caches cannot be dropped here ("
                          << cannotDrop << ")" << Qt::endl;
                }
            }
        }
    }

    if (parser.isSet(millionOption)) {
        const QString million = makeOrName(parser.value(millionOption), 1'000'000);
        out() << "Peak memory (maxrss of a process that walks " << million
              << ", medians of 3; bytes per recorded entry, with and without what the process "
                 "held before the walk):"
              << Qt::endl;
        for (const int levels : levelList) {
            // One thread, then the first thread count; the break after the latter keeps a count of
            // 1 from being measured twice.
            for (const int count : {1, threads}) {
                std::vector<double> kib;
                std::vector<double> walkKib;
                Peak peak;
                for (int r = 0; r < 3; ++r) {
                    peak = walkPeak(million, levels, count);
                    kib.push_back(double(peak.kib));
                    walkKib.push_back(double(peak.kib - peak.beforeKib));
                }
                // At least 1, so a walk that recorded nothing does not divide by zero.
                const double entries = double(std::max<qint64>(1, peak.entries));
                out() << "  levels " << levels << ", " << count
                      << (count == 1 ? " thread:  " : " threads: ")
                      << QString::number(median(kib) / 1024, 'f', 1) << " MiB ("
                      << QString::number((median(kib) - median(walkKib)) / 1024, 'f', 1)
                      << " before the walk), " << peak.entries << " entries, "
                      << QString::number(median(kib) * 1024 / entries, 'f', 0)
                      << " bytes per entry, the walk's own "
                      << QString::number(median(walkKib) * 1024 / entries, 'f', 0) << Qt::endl;
                if (count == threads) {
                    break;
                }
            }
        }
    }

    if (!parser.isSet(skipSave)) {
        try {
            for (const qsizetype entries : saveEntries) {
                compareSaves(scratch, entries, runs);
                // With a server, each entry count is also saved there, after the file save of the
                // same count.
                if (parser.isSet(serverOption)) {
                    compareServerSaves(parser.value(serverOption), entries, runs);
                }
            }
            // The history save runs only on a file, and is left out when a server is given.
            if (!parser.isSet(serverOption)) {
                saveIntoHistory(scratch, runs);
            }
        } catch (const kestrom::db::DbError& error) {
            // Any database failure in the saves ends the benchmark with code 1; the walks printed
            // before it stand.
            out() << "Save failed: " << error.description() << Qt::endl;
            return 1;
        }
    }
    return 0;
}
