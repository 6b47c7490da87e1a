// kestrom-bench-report: fills (once, kept for later runs) a database of N nodes x D entries x P
// daily periods with plain INSERTs, or takes any database given with --db (a sample that
// `volmarkdb sample` made, a year of 100 nodes), then times each `volmarkdb report` subcommand,
// run in this process, against its bare SQL: the very statements it runs, captured on the way
// and stepped again without any work on their rows. Times each as a started program too, and
// prints the query plans. Prints figures measured side by side in one run; asserts nothing.

#include "benchsupport.h"
#include "compare.h"
#include "database.h"
#include "forecast.h"
#include "growers.h"
#include "history.h"
#include "periods.h"
#include "places.h"
#include "report.h"
#include "schema.h"
#include "stamps.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using kestrom::db::Database;

using kestrom::bench::out;

namespace {

// A place of one node: its row's texts and keys, and the entry it adds up into.
struct Entry
{
    QString dir;
    QString parent;
    QString dirKey;
    QString parentKey;
    qsizetype parentIndex = -1; // -1 for the node row
    bool hasChildren = false;
};

QString node(int n)
{
    return u"node%1"_s.arg(n, 2, 10, QChar(u'0'));
}

// One node's places: the node row, then per disk ("/" and "/home") the disk row and a tree laid
// out breadth first as the walk lays it out (a "." entry and 10 subdirectories a directory),
// `perDisk` entries below each disk.
std::vector<Entry> nodeEntries(const QString& name, qsizetype perDisk)
{
    std::vector<Entry> entries;
    const auto add = [&entries](const QString& dir, const QString& parent, qsizetype parentIndex) {
        entries.push_back({dir, parent, kestrom::places::foldKey(dir),
                           kestrom::places::foldKey(parent), parentIndex, false});
        return qsizetype(entries.size() - 1);
    };
    add(name, u"R"_s, -1);
    entries.front().hasChildren = true;
    const QString nodePath = kestrom::places::nodePath(name);
    for (const QString& disk : {u"/"_s, u"/home"_s}) {
        std::vector<std::pair<QString, qsizetype>> queue = {
            {kestrom::places::join(nodePath, disk), add(disk, nodePath, 0)}};
        qsizetype made = 0;
        for (std::size_t q = 0; q < queue.size() && made < perDisk; ++q) {
            const auto [path, index] = queue[q];
            entries[std::size_t(index)].hasChildren = true;
            add(u"."_s, path, index);
            ++made;
            for (int c = 0; c < 10 && made < perDisk; ++c, ++made) {
                const QString dir = u"dir%1"_s.arg(c, 2, 10, QChar(u'0'));
                queue.emplace_back(kestrom::places::join(path, dir), add(dir, path, index));
            }
        }
    }
    return entries;
}

void fill(const QString& path, int nodes, qsizetype perNode, int periods)
{
    kestrom::db::createDatabase(path);
    const auto db = kestrom::db::openDatabase(path);
    const QDateTime first(QDate(2026, 1, 1), QTime(2, 0));
    std::vector<std::vector<Entry>> trees;
    std::vector<std::vector<qint64>> base;
    std::vector<std::vector<qint64>> perDay;
    std::mt19937_64 random(20261213);
    for (int n = 0; n < nodes; ++n) {
        trees.push_back(nodeEntries(node(n), perNode / 2));
        std::vector<qint64> sizes(trees.back().size());
        std::vector<qint64> growth(trees.back().size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            sizes[i] = qint64(random() % (50u << 20));
            // One leaf in ten grows up to 5 MiB a day.
            growth[i] = random() % 10 == 0 ? qint64(random() % (5u << 20)) : 0;
        }
        base.push_back(std::move(sizes));
        perDay.push_back(std::move(growth));
    }
    QElapsedTimer timer;
    timer.start();
    for (int p = 0; p < periods; ++p) {
        const QString stamp = kestrom::dateTimeText(first.addDays(p));
        kestrom::db::Transaction transaction(*db);
        for (int n = 0; n < nodes; ++n) {
            const std::vector<Entry>& entries = trees[std::size_t(n)];
            // Leaves grow; every place above adds its entries up (children follow parents).
            std::vector<qint64> bytes(entries.size(), 0);
            for (std::size_t i = entries.size(); i-- > 0;) {
                if (!entries[i].hasChildren) {
                    bytes[i] = base[std::size_t(n)][i] + perDay[std::size_t(n)][i] * p
                               + qint64(random() % (1u << 20));
                }
                if (entries[i].parentIndex >= 0) {
                    bytes[std::size_t(entries[i].parentIndex)] += bytes[i];
                }
            }
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const Entry& e = entries[i];
                db->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey,"
                            " DirParentKey) VALUES (?, ?, ?, ?, ?, ?)"_s,
                            {stamp, e.dir, e.parent, bytes[i], e.dirKey, e.parentKey});
                if (e.hasChildren) {
                    const QString place = kestrom::places::join(e.parent, e.dir);
                    db->execute(
                        u"INSERT INTO Parents (pdate, DirParent, DirParentKey) VALUES (?, ?, ?)"_s,
                        {stamp, place, kestrom::places::foldKey(place)});
                }
                if (e.parentIndex == 0) { // a disk
                    const qint64 size = e.dir == u"/"_s ? (qint64(1) << 40) : (qint64(2) << 40);
                    db->execute(u"INSERT INTO Disks (pdate, Disk, DiskParent, DiskFree, DiskSize,"
                                " DiskKey, DiskParentKey) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
                                {stamp, e.dir, e.parent, size - bytes[i] - (qint64(100) << 30),
                                 size, e.dirKey, e.parentKey});
                }
            }
        }
        db->execute(u"INSERT INTO Periods (pdate) VALUES (?)"_s, {stamp});
        transaction.commit();
        out() << "\r  period " << (p + 1) << " of " << periods << " (" << timer.elapsed() / 1000
              << " s)" << Qt::flush;
    }
    out() << Qt::endl;
}

// Wall-clock and CPU seconds of this process (the CPU figure holds when other programs share
// the machine's cores).
struct Timing
{
    double wall = 0;
    double cpu = 0;
};

double cpuSeconds()
{
    timespec now = {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

template <typename Work> Timing timed(Work&& work)
{
    const double cpu = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    work();
    return {double(timer.nsecsElapsed()) / 1e9, cpuSeconds() - cpu};
}

// Medians of `runs` samples of each of two pieces of work, taken in turns so that both meet the
// same load, after a run of each that warms the page cache. A sample of quick work repeats it to
// fill a tenth of a second, so that the clock's and the scheduler's grain do not decide its
// figure.
template <typename First, typename Second>
std::pair<Timing, Timing> medians(int runs, First&& first, Second&& second)
{
    struct Samples
    {
        int repeats = 1;
        std::vector<double> walls;
        std::vector<double> cpus;
    };
    const auto warm = [](auto& work, Samples& samples) {
        const Timing once = timed(work);
        samples.repeats = int(std::clamp(0.1 / std::max(once.wall, 1e-6), 1.0, 1000.0));
    };
    const auto sample = [](auto& work, Samples& samples) {
        const Timing timing = timed([&] {
            for (int i = 0; i < samples.repeats; ++i) {
                work();
            }
        });
        samples.walls.push_back(timing.wall / samples.repeats);
        samples.cpus.push_back(timing.cpu / samples.repeats);
    };
    const auto middle = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    Samples a;
    Samples b;
    warm(first, a);
    warm(second, b);
    for (int r = 0; r < runs; ++r) {
        sample(first, a);
        sample(second, b);
    }
    return {{middle(a.walls), middle(a.cpus)}, {middle(b.walls), middle(b.cpus)}};
}

QString ms(double s)
{
    return QString::number(s * 1000, 'f', 1) + u" ms"_s;
}

QString describe(const Timing& t)
{
    return QString(ms(t.wall) + u" (CPU "_s + ms(t.cpu) + u')').leftJustified(26);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Times volmarkdb's reports against their bare SQL."_s);
    parser.addHelpOption();
    const QCommandLineOption dbOption(
        u"db"_s, u"The database; filled there (and kept) when it does not exist."_s, u"path"_s,
        u"report-bench.mdb"_s);
    const QCommandLineOption nodesOption(u"nodes"_s, u"Nodes (20)."_s, u"n"_s, u"20"_s);
    const QCommandLineOption dirsOption(u"dirs"_s, u"Entries a node (10000)."_s, u"n"_s,
                                        u"10000"_s);
    const QCommandLineOption periodsOption(u"periods"_s, u"Daily periods (60)."_s, u"n"_s, u"60"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"Timed runs of each (5)."_s, u"n"_s, u"5"_s);
    parser.addOptions({dbOption, nodesOption, dirsOption, periodsOption, runsOption});
    parser.process(app);
    const QString path = QFileInfo(parser.value(dbOption)).absoluteFilePath();
    const int runs = std::max(1, parser.value(runsOption).toInt());

    try {
        if (!QFileInfo::exists(path)) {
            out() << "Filling " << path << ": " << parser.value(nodesOption) << " nodes x "
                  << parser.value(dirsOption) << " entries x " << parser.value(periodsOption)
                  << " periods..." << Qt::endl;
            fill(path, parser.value(nodesOption).toInt(), parser.value(dirsOption).toInt(),
                 parser.value(periodsOption).toInt());
        }
        const auto db = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
        const QList<QDateTime> periods = kestrom::queries::readPeriods(*db);
        const qint64 dirs = db->query(u"SELECT count(*) FROM Dirs"_s)->value(0).toLongLong();
        out() << path << ": " << periods.size() << " periods, " << dirs << " Dirs rows, "
              << QFileInfo(path).size() / (1024 * 1024) << " MiB; medians of " << runs << " runs"
              << Qt::endl;
        const QDateTime latest = periods.constFirst();
        const QDateTime weekBack = periods[kestrom::queries::periodAtOrBefore(
            periods, kestrom::queries::weekTarget(latest))];

        // Each subcommand: its command line, and the query calls it makes (recorded once to
        // capture the bare SQL).
        struct Case
        {
            QString name;
            QStringList args;
            std::function<void(Database&)> queries;
        };
        // A node a third of the way down the latest period's list and a directory two levels
        // below one of its drives, taken from the file: the benchmark's own or a sample that
        // `volmarkdb sample` made.
        QStringList nodeNames;
        db->forEach(
            u"SELECT Dir FROM Dirs WHERE pdate = ? AND DirParentKey = 'r' ORDER BY DirKey"_s,
            {kestrom::dateTimeText(latest)},
            [&nodeNames](const kestrom::db::Row& row) { nodeNames.append(row.text(0)); });
        if (nodeNames.isEmpty()) {
            out() << path << " holds no node at its latest period" << Qt::endl;
            return 1;
        }
        const QString nodeName = nodeNames[nodeNames.size() / 3];
        const QString nodePath = kestrom::places::join(kestrom::places::kRoot.toString(), nodeName);
        QString place = nodePath;
        {
            const QString folded = kestrom::places::foldKey(nodePath);
            db->forEach(u"SELECT DirParent, Dir FROM Dirs WHERE pdate = ?"
                        " AND DirParentKey > ? AND DirParentKey < ? AND DirKey <> '.'"_s,
                        {kestrom::dateTimeText(latest),
                         QString(folded + kestrom::places::kSeparator), QString(folded + u']')},
                        [&](const kestrom::db::Row& row) {
                            if (place == nodePath
                                && row.text(0).count(kestrom::places::kSeparator) == 3) {
                                place = kestrom::places::join(row.text(0), row.text(1));
                            }
                        });
        }
        const std::vector<Case> cases = {
            {u"compare (the nodes, a week)"_s,
             {u"compare"_s, path, u"--from"_s, u"7d"_s, u"--to"_s, u"latest"_s},
             [&](Database& d) {
                 (void)kestrom::queries::childrenOfPair(d, u"R"_s, weekBack, latest);
                 (void)kestrom::queries::storedPath(d, u"R"_s, latest, weekBack);
             }},
            {u"growers (network, a week, top 20)"_s,
             {u"growers"_s, path, u"--from"_s, u"7d"_s, u"--to"_s, u"latest"_s},
             [&](Database& d) {
                 (void)kestrom::queries::topGrowers(d, weekBack, latest, 20);
             }},
            {u"growers (one node, a week)"_s,
             {u"growers"_s, path, u"--from"_s, u"7d"_s, u"--to"_s, u"latest"_s, u"--node"_s,
              nodeName},
             [&](Database& d) {
                 (void)kestrom::queries::topGrowers(d, weekBack, latest, 20, nodePath);
             }},
            {u"history (a directory, every period)"_s,
             {u"history"_s, path, place},
             [&](Database& d) {
                 (void)kestrom::queries::placeHistory(d, place, periods.constLast(), latest);
             }},
            {u"history (network total)"_s,
             {u"history"_s, path, u"R"_s},
             [&](Database& d) {
                 (void)kestrom::queries::placeHistory(d, u"r"_s, periods.constLast(), latest);
             }},
            {u"disks (forecast and blame, every disk)"_s,
             {u"disks"_s, path},
             [&](Database& d) {
                 (void)kestrom::queries::forecastDisks(d, latest);
             }},
        };

        QSet<QString> planned;
        QStringList plans;
        for (const Case& c : cases) {
            kestrom::bench::RecordingDatabase recorder(*db);
            (void)kestrom::queries::readPeriods(recorder);
            c.queries(recorder);
            const auto statements = recorder.statements;

            const auto [report, bare] = medians(
                runs,
                [&] {
                    QString text;
                    QString errors;
                    QTextStream reportOut(&text);
                    QTextStream reportErr(&errors);
                    QStringList args = c.args;
                    args << u"--format"_s << u"table"_s;
                    (void)kestrom::report::runReport(args, reportOut, reportErr, false);
                },
                [&] {
                    const auto bareDb =
                        kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
                    kestrom::db::ReadTransaction read(*bareDb);
                    for (const auto& [sql, params] : statements) {
                        bareDb->forEach(sql, params, [](const kestrom::db::Row&) {});
                    }
                });
            out() << "  " << c.name.leftJustified(40) << " report " << describe(report)
                  << " bare SQL " << describe(bare) << " ratio "
                  << QString::number(report.wall / bare.wall, 'f', 2) << " (CPU "
                  << QString::number(report.cpu / bare.cpu, 'f', 2) << "), " << statements.size()
                  << " statements" << Qt::endl;

            for (const auto& [sql, params] : statements) {
                if (planned.contains(sql)) {
                    continue;
                }
                planned.insert(sql);
                QStringList steps;
                db->forEach(u"EXPLAIN QUERY PLAN "_s + sql, params,
                            [&steps](const kestrom::db::Row& row) { steps.append(row.text(3)); });
                plans.append(u"  "_s + sql.simplified() + u"\n      "_s + steps.join(u"; "_s));
            }
        }

        // Each report as an administrator starts it, against the same report in this process,
        // to show what starting costs.
        const QString volmarkdb =
            QDir(QCoreApplication::applicationDirPath()).filePath(u"../../dbtool/volmarkdb"_s);
        if (QFileInfo::exists(volmarkdb)) {
            for (const Case& c : cases) {
                const auto [program, inProcess] = medians(
                    runs,
                    [&] {
                        QProcess process;
                        process.setStandardOutputFile(QProcess::nullDevice());
                        process.start(volmarkdb, QStringList{u"report"_s} + c.args);
                        process.waitForFinished(-1);
                    },
                    [&] {
                        QString text;
                        QTextStream reportOut(&text);
                        QTextStream reportErr(&text);
                        (void)kestrom::report::runReport(c.args, reportOut, reportErr, false);
                    });
                out() << "  " << c.name.leftJustified(40) << " started as a program "
                      << ms(program.wall) << " wall clock (in this process " << ms(inProcess.wall)
                      << ")" << Qt::endl;
            }
        }
        out() << "Plans:" << Qt::endl << plans.join(u'\n') << Qt::endl;
    } catch (const kestrom::Error& error) {
        out() << "Failed: " << error.description() << Qt::endl;
        return 1;
    }
    return 0;
}
