// kestrom-bench-night: a night in which a crowd of nodes saves at once (by default 100 monitor
// processes, each under a host name of its own with a tree of its own of 3,000 directories at
// level 3), on a server that the benchmark starts itself (scripts/test-server.sh) and on a
// shared SQLite file, side by side. Before the night every monitor runs once alone (which also
// registers its node and leaves rows for the night's runs to replace). Printed per engine: the
// periods landed whole, the failures, a save's time alone and in the crowd, the longest lock
// wait (the monitors' logs on the file; log_lock_waits in the server's log on the server), the
// night's wall time; and the viewer's start-up, tree and list, `volmarkdb report disks` and a
// `volmarkdb purge`, timed while the crowd saves beside the same on the quiet database.
// Needs root (each monitor gets a UTS namespace of its own). Asserts nothing.

#include "benchsupport.h"
#include "compare.h"
#include "database.h"
#include "location.h"
#include "periods.h"
#include "stamps.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kestrom;
using kestrom::bench::loadAverage;
using kestrom::bench::median;

using kestrom::bench::fail;
using kestrom::bench::out;

namespace {

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// "median / max" of a list of times in ms, or "-" for none.
QString spread(std::vector<double> ms)
{
    if (ms.empty()) {
        return u"-"_s;
    }
    // Whole milliseconds, tenths below 100 ms.
    const auto text = [](double value) {
        return QString::number(value, 'f', value < 100 ? 1 : 0);
    };
    const double top = *std::max_element(ms.begin(), ms.end());
    return u"%1 / %2 ms"_s.arg(text(median(std::move(ms))), text(top));
}

// ---- Trees -------------------------------------------------------------------------------

// The shape of every node's tree: `top` directories below the root, each holding a file of one
// byte and `sub` empty directories; the root holds two files, one of them as long as the
// node's number, so that no two nodes' totals are the same.
struct Shape
{
    int top = 60;
    int sub = 50;

    [[nodiscard]] qint64 total(int node) const { return node + 10 + top; }
    // Dirs rows of a run at level 3 below the node's own row: the drive, the root's dot entry,
    // each top directory, its dot entry and its subdirectories.
    [[nodiscard]] qint64 rowsBelowNode() const { return 2 + top + qint64(top) * (1 + sub); }
    // Parents rows: the node, the drive and each top directory.
    [[nodiscard]] qint64 parents() const { return 2 + top; }
};

bool writeFileAt(int dir, const char* name, qint64 size)
{
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool done = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    return done;
}

bool makeTree(const QString& root, int node, const Shape& shape)
{
    if (!QDir().mkpath(root)) {
        return false;
    }
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    if (rootFd < 0) {
        return false;
    }
    bool made = writeFileAt(rootFd, "a", node) && writeFileAt(rootFd, "b", 10);
    for (int t = 0; made && t < shape.top; ++t) {
        const QByteArray name = "d" + QByteArray::number(t);
        made = ::mkdirat(rootFd, name.constData(), 0755) == 0;
        const int dirFd = made ? ::openat(rootFd, name.constData(), O_RDONLY | O_DIRECTORY) : -1;
        made = dirFd >= 0 && writeFileAt(dirFd, "f", 1);
        for (int s = 0; made && s < shape.sub; ++s) {
            const QByteArray subName = "s" + QByteArray::number(s);
            made = ::mkdirat(dirFd, subName.constData(), 0755) == 0;
        }
        if (dirFd >= 0) {
            ::close(dirFd);
        }
    }
    ::close(rootFd);
    return made;
}

// The trees of nodes 1 to `nodes` below `folder`, made once for a shape and kept.
QString makeTrees(const QString& folder, int nodes, const Shape& shape)
{
    const QString trees = u"%1/trees-%2x%3"_s.arg(folder).arg(shape.top).arg(shape.sub);
    const QString done = trees + u"/made"_s;
    int made = 0;
    if (QFile file(done); file.open(QIODevice::ReadOnly)) {
        made = file.readAll().trimmed().toInt();
    }
    if (made >= nodes) {
        return trees;
    }
    out() << "Making " << nodes << " trees in " << trees << Qt::endl;
    QDir(trees).removeRecursively();
    for (int node = 1; node <= nodes; ++node) {
        if (!makeTree(u"%1/%2"_s.arg(trees).arg(node), node, shape)) {
            fail(u"Could not make the tree of node %1 in %2"_s.arg(node).arg(trees));
        }
    }
    QFile file(done);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(nodes)) <= 0) {
        fail(u"Could not write "_s + done);
    }
    return trees;
}

// ---- Monitors ----------------------------------------------------------------------------

QString nodeName(int node)
{
    return u"night%1"_s.arg(node, 3, 10, QChar(u'0'));
}

// A monitor installed as on a node: the built program linked (or copied) into a folder of its
// own with the location file, and a settings store whose "Drives" names the node's tree as C:.
struct Installation
{
    QString folder;
    QProcessEnvironment environment;

    [[nodiscard]] QString program() const { return folder + u"/volmarks"_s; }
    [[nodiscard]] QString log() const { return folder + u"/volmarks.log"_s; }
};

Installation install(const QString& folder, const QString& volmarks, const QString& location,
                     const QString& tree)
{
    Installation node{folder, QProcessEnvironment::systemEnvironment()};
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder + u"/config/Kestrom"_s)) {
        fail(u"Could not make "_s + folder);
    }
    if (::link(QFile::encodeName(volmarks).constData(),
               QFile::encodeName(node.program()).constData())
            != 0
        && !QFile::copy(volmarks, node.program())) {
        fail(u"Could not install "_s + volmarks + u" in "_s + folder);
    }
    QFile dbloc(folder + u"/dbloc.txt"_s);
    QFile settings(folder + u"/config/Kestrom/Kestrom.conf"_s);
    const QByteArray line = QFile::encodeName(location) + "\r\n";
    // Quoted: the settings store reads an unquoted ";" as the start of a comment.
    const QByteArray ini = "[Options]\nDrives=\"C:=" + QFile::encodeName(tree) + "\"\n";
    if (!dbloc.open(QIODevice::WriteOnly) || dbloc.write(line) != line.size()
        || !settings.open(QIODevice::WriteOnly) || settings.write(ini) != ini.size()) {
        fail(u"Could not write the location file and settings in "_s + folder);
    }
    node.environment.insert(u"XDG_CONFIG_HOME"_s, folder + u"/config"_s);
    // Names the monitors' connections in the server's log.
    node.environment.insert(u"PGAPPNAME"_s, u"volmarks"_s);
    return node;
}

// One monitor's run, its moments in ms of the benchmark's clock.
struct RunTimes
{
    bool clean = false;
    double start = 0;
    double saveStart = -1; // its log said that the save began
    double end = 0;
    double waitStart = -1; // its log said that it waited for the write lock
    double waitEnd = -1;   // ... and that it got it
    QByteArray log;

    [[nodiscard]] double save() const { return saveStart < 0 ? -1 : end - saveStart; }
    [[nodiscard]] double lockWait() const
    {
        return waitStart < 0 ? 0 : (waitEnd < 0 ? end : waitEnd) - waitStart;
    }
};

// Runs the monitors of `nodes` (indexes into `installed`) started together, as a scheduler
// starts them, each under its own host name; returns when all have ended. Their logs are read
// as they grow (every 20 ms) for the moments of their saves and lock waits. `onSaving` is
// called once, when the first of them begins to save.
std::vector<RunTimes> runMonitors(const std::vector<Installation>& installed,
                                  const std::vector<int>& nodes, const QElapsedTimer& clock,
                                  const std::function<void()>& onSaving = {})
{
    std::vector<RunTimes> times(nodes.size());
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<qint64> read(nodes.size(), 0);
    qsizetype running = 0;
    bool saving = false;
    QEventLoop loop;

    const auto readLog = [&](std::size_t i) {
        QFile file(installed[std::size_t(nodes[i])].log());
        if (!file.open(QIODevice::ReadOnly) || file.size() == read[i]) {
            return;
        }
        file.seek(read[i]);
        times[i].log += file.readAll();
        read[i] = file.pos();
        const double now = msSince(clock);
        RunTimes& run = times[i];
        if (run.saveStart < 0 && run.log.contains("Saving drive characteristic info")) {
            run.saveStart = now;
            if (!saving && onSaving) {
                saving = true;
                onSaving();
            }
        }
        if (run.waitStart < 0 && run.log.contains("Waiting for the write lock of ")) {
            run.waitStart = now;
        }
        if (run.waitEnd < 0 && run.log.contains("Got the write lock after ")) {
            run.waitEnd = now;
        }
    };

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Installation& node = installed[std::size_t(nodes[i])];
        QFile::remove(node.log());
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(node.environment);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        const QByteArray name = nodeName(nodes[i] + 1).toUtf8();
        // Between fork and exec: the child's own host name, as if it ran on that node.
        process->setChildProcessModifier([name] {
            if (::unshare(CLONE_NEWUTS) != 0
                || ::sethostname(name.constData(), std::size_t(name.size())) != 0) {
                ::_exit(127);
            }
        });
        QObject::connect(process.get(), &QProcess::finished, &loop,
                         [&, i](int exitCode, QProcess::ExitStatus status) {
                             times[i].end = msSince(clock);
                             readLog(i);
                             times[i].clean = status == QProcess::NormalExit && exitCode == 0
                                              && times[i].log.trimmed().endsWith("Finished");
                             if (--running == 0) {
                                 loop.quit();
                             }
                         });
        processes.push_back(std::move(process));
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        times[i].start = msSince(clock);
        processes[i]->start(installed[std::size_t(nodes[i])].program(), {});
        ++running;
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (processes[i]->state() != QProcess::NotRunning) {
                readLog(i);
            }
        }
    });
    poll.start(20);
    loop.exec();
    return times;
}

// ---- What the night's rows hold ----------------------------------------------------------

// Per node of the night: its rows at `stamps` (the night's period; two when the night straddled
// the half hour at which the stamp changes) as one run's rows must be to be whole.
struct Landed
{
    int whole = 0;
    QStringList faults; // the first few
};

Landed checkLanded(db::Database& db, const QStringList& stamps, int nodes, const Shape& shape)
{
    struct Counts
    {
        qint64 below = 0;
        qint64 parents = 0;
        qint64 disks = 0;
        std::optional<qint64> total;
    };
    QMap<QString, Counts> counts; // by node name
    const auto nodeOf = [](const QString& path) {
        return path.section(u'\\', 1, 1);
    };
    for (const QString& stamp : stamps) {
        db.forEach(u"SELECT DirParent, Dir, Volmark FROM Dirs WHERE pdate = ?"_s, {stamp},
                   [&](const db::Row& row) {
                       const QString parent = row.text(0);
                       if (parent == u"R"_s) {
                           counts[row.text(1)].total = row.int64(2);
                       } else {
                           ++counts[nodeOf(parent)].below;
                       }
                   });
        db.forEach(u"SELECT DirParent FROM Parents WHERE pdate = ?"_s, {stamp},
                   [&](const db::Row& row) { ++counts[nodeOf(row.text(0))].parents; });
        db.forEach(u"SELECT DiskParent FROM Disks WHERE pdate = ?"_s, {stamp},
                   [&](const db::Row& row) { ++counts[nodeOf(row.text(0))].disks; });
    }
    Landed landed;
    for (int node = 1; node <= nodes; ++node) {
        const Counts found = counts.value(nodeName(node));
        const bool whole = found.total == shape.total(node) && found.below == shape.rowsBelowNode()
                           && found.parents == shape.parents() && found.disks == 1;
        if (whole) {
            ++landed.whole;
        } else if (landed.faults.size() < 3) {
            landed.faults.append(
                u"%1: total %2 (of %3), %4 Dirs rows (of %5), %6 Parents rows (of %7), %8 Disks"_s
                    .arg(nodeName(node), found.total ? QString::number(*found.total) : u"none"_s,
                         QString::number(shape.total(node)), QString::number(found.below),
                         QString::number(shape.rowsBelowNode()), QString::number(found.parents),
                         QString::number(shape.parents()), QString::number(found.disks)));
        }
    }
    return landed;
}

// ---- Readers beside the crowd ------------------------------------------------------------

// The viewer's start-up (open, periods, tree and the root's list for the newest pair), its tree
// and the list of `largest` (the parent with the most entries), as kestrom-bench-viewer times
// them, on a connection of their own.
struct ViewerTimes
{
    std::vector<double> startup;
    std::vector<double> tree;
    std::vector<double> list;
};

void viewerRound(const QString& location, const QString& largest, ViewerTimes& times)
{
    QElapsedTimer timer;
    timer.start();
    const auto db = db::openDatabase(location, db::OpenMode::ReadOnly);
    const QList<QDateTime> periods = queries::readPeriods(*db);
    if (periods.size() < 2) {
        throw db::DbError(-1, displayLocation(location) + u" holds fewer than two periods"_s);
    }
    (void)queries::parentsOfPair(*db, periods[0], periods[1]);
    (void)queries::childrenOfPair(*db, u"r"_s, periods[0], periods[1]);
    times.startup.push_back(msSince(timer));
    timer.restart();
    (void)queries::parentsOfPair(*db, periods[0], periods[1]);
    times.tree.push_back(msSince(timer));
    timer.restart();
    (void)queries::childrenOfPair(*db, largest, periods[0], periods[1]);
    times.list.push_back(msSince(timer));
}

// One run of the built volmarkdb; its time in ms, or -1 when it failed (said on the output).
double timeTool(const QString& volmarkdb, const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PGAPPNAME"_s, u"volmarkdb"_s);
    tool.setProcessEnvironment(environment);
    tool.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    tool.start(volmarkdb, arguments);
    if (!tool.waitForFinished(600'000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        out() << "  volmarkdb " << arguments.first()
              << " failed: " << QString::fromLocal8Bit(tool.readAllStandardError()).trimmed()
              << Qt::endl;
        return -1;
    }
    return msSince(timer);
}

struct ToolTimes
{
    std::vector<double> report;
    std::vector<double> purge;
};

// ---- The server --------------------------------------------------------------------------

// A test server of the benchmark's own in `folder`, with room for every monitor's connection,
// lock waits over 100 ms logged with the program that waited.
class Server
{
public:
    Server(const QString& script, const QString& folder, int connections)
        : m_script(script)
        , m_folder(folder)
    {
        QProcess start;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KESTROM_TEST_SERVER_MAX_CONNECTIONS"_s, QString::number(connections));
        start.setProcessEnvironment(environment);
        start.setProcessChannelMode(QProcess::ForwardedChannels);
        start.start(u"bash"_s, {script, u"start"_s, folder});
        if (!start.waitForFinished(180'000) || start.exitCode() != 0) {
            fail(u"The server did not start in "_s + folder);
        }
        QFile uri(folder + u"/uri"_s);
        if (!uri.open(QIODevice::ReadOnly)) {
            fail(u"The server of %1 wrote no URI"_s.arg(folder));
        }
        m_uri = QString::fromUtf8(uri.readAll().trimmed());
        bench::BareServer admin(m_uri);
        admin.command("ALTER SYSTEM SET log_lock_waits = on");
        admin.command("ALTER SYSTEM SET deadlock_timeout = '100ms'");
        admin.command("ALTER SYSTEM SET log_line_prefix = '%m [%p] %a: '");
        const auto db = db::openDatabase(m_uri);
        db->forEach(u"SELECT pg_reload_conf()"_s, {}, [](const db::Row&) {});
    }
    ~Server() { QProcess::execute(u"bash"_s, {m_script, u"stop"_s, m_folder}); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] const QString& uri() const { return m_uri; }
    [[nodiscard]] QString log() const { return m_folder + u"/server.log"_s; }

private:
    QString m_script;
    QString m_folder;
    QString m_uri;
};

// The lock waits the server logged from `offset` of its log on: the longest that one of the
// programs named `programs` waited (ms), with what it waited for, and how many waits over
// 100 ms they logged.
struct ServerWaits
{
    double longest = 0;
    QString what;
    int waits = 0;
};

ServerWaits serverWaits(const QString& log, qint64 offset, const QStringList& programs)
{
    ServerWaits waits;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
        return waits;
    }
    static const QRegularExpression line(
        u"\\] (\\S*): LOG:  process \\d+ (still waiting for|acquired) (.+) after ([0-9.]+) ms"_s);
    for (const QByteArray& text : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (!match.hasMatch() || !programs.contains(match.captured(1))) {
            continue;
        }
        const double ms = match.captured(4).toDouble();
        if (match.captured(2) == u"still waiting for"_s) {
            ++waits.waits;
        }
        if (ms > waits.longest) {
            waits.longest = ms;
            waits.what = match.captured(3);
        }
    }
    return waits;
}

// ---- One engine's night ------------------------------------------------------------------

struct EngineFigures
{
    QString engine;
    int whole = 0;
    int failures = 0;
    QStringList faults;
    std::vector<double> saveAlone;
    std::vector<double> saveCrowd;
    double longestWait = 0;
    QString waitedFor;
    int serverWaits = 0;
    ServerWaits otherWaits; // server: of the viewer's reads, the report and the purge
    double wall = 0;
    QString load;
    ViewerTimes quietViewer;
    ViewerTimes crowdViewer;
    ToolTimes quietTools;
    ToolTimes crowdTools;
    QMap<QString, int> waitEvents;     // server: sampled wait events of the crowd's sessions
    QMap<QString, int> tableLocks;     // server: sampled table locks stronger than a row writer's
    QMap<QString, int> otherLockWaits; // server: sampled lock waits of the others, by program
    QString largest; // the parent of the list: the most entries in the newest period
};

struct Setup
{
    QString scratch;
    QString trees;
    QString volmarks;
    QString volmarkdb;
    QString script;
    int nodes = 100;
    Shape shape;
    int quietRounds = 5;
};

// Periods of the history before the night, one a day, the newest yesterday: the viewer's pair
// and what the purges thin.
constexpr int kHistoryDays = 40;
// The quiet purge removes what is older than this many days, the crowd's purge the next few.
constexpr int kQuietPurgeDays = 36;
constexpr int kCrowdPurgeDays = 33;

EngineFigures night(const Setup& setup, const QString& engine)
{
    EngineFigures figures;
    figures.engine = engine;
    const QString folder = setup.scratch + u"/"_s + engine;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);

    std::unique_ptr<Server> server;
    QString location;
    if (engine == u"postgresql"_s) {
        server =
            std::make_unique<Server>(setup.script, setup.scratch + u"/server"_s, setup.nodes + 40);
        bench::BareServer(server->uri()).createDatabase(u"kestrom_night"_s);
        location = bench::withDatabase(server->uri(), u"kestrom_night"_s);
    } else {
        location = folder + u"/volmark.mdb"_s;
    }
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    const QString last = yesterday.toString(u"yyyy-MM-dd HH:00"_s);
    for (const QStringList& arguments :
         {QStringList{u"create"_s, location, u"--levels"_s, u"3"_s},
          QStringList{u"sample"_s, location, u"--nodes"_s, u"10"_s, u"--dirs"_s, u"1000"_s,
                      u"--periods"_s, QString::number(kHistoryDays), u"--last"_s, last}}) {
        if (timeTool(setup.volmarkdb, arguments) < 0) {
            fail(u"Could not make the database "_s + displayLocation(location));
        }
    }

    std::vector<Installation> installed;
    for (int node = 1; node <= setup.nodes; ++node) {
        installed.push_back(install(u"%1/node%2"_s.arg(folder).arg(node), setup.volmarks, location,
                                    u"%1/%2"_s.arg(setup.trees).arg(node)));
    }
    QElapsedTimer clock;
    clock.start();

    // Alone: one after the other. Registers the nodes and leaves the rows of tonight's period
    // that the crowd's runs replace.
    out() << engine << ": " << setup.nodes << " monitors one after the other..." << Qt::endl;
    for (int node = 0; node < setup.nodes; ++node) {
        const RunTimes run = runMonitors(installed, {node}, clock).front();
        if (!run.clean) {
            fail(u"%1's run alone failed; its log:\n%2"_s.arg(nodeName(node + 1),
                                                              QString::fromUtf8(run.log)));
        }
        figures.saveAlone.push_back(run.save());
    }

    // Quiet: the readers and tools on the database as the night finds it.
    QString largest;
    {
        const auto db = db::openDatabase(location, db::OpenMode::ReadOnly);
        const QList<QDateTime> periods = queries::readPeriods(*db);
        db->forEach(u"SELECT DirParentKey, count(*) FROM Dirs WHERE pdate = ?"
                    " GROUP BY DirParentKey ORDER BY count(*) DESC, DirParentKey LIMIT 1"_s,
                    {dateTimeText(periods.value(0))},
                    [&](const db::Row& row) { largest = row.text(0); });
    }
    figures.largest = largest;
    const QStringList report{u"report"_s, u"disks"_s, location};
    const auto purge = [&](int days) {
        return QStringList{u"purge"_s, location,    u"--daily"_s,
                           u"52"_s,    u"--days"_s, QString::number(days)};
    };
    try {
        for (int round = 0; round < setup.quietRounds; ++round) {
            viewerRound(location, largest, figures.quietViewer);
            figures.quietTools.report.push_back(timeTool(setup.volmarkdb, report));
        }
    } catch (const std::exception& error) {
        fail(u"The quiet reads failed: "_s + QString::fromLocal8Bit(error.what()));
    }
    figures.quietTools.purge.push_back(timeTool(setup.volmarkdb, purge(kQuietPurgeDays)));

    // The crowd. The readers and tools start with the first save and go on until the last
    // monitor has ended; the purge runs once, first.
    std::atomic<bool> crowdOver = false;
    std::vector<std::thread> readers;
    std::mutex failures;
    QStringList readerFaults;
    const auto startReaders = [&] {
        readers.emplace_back([&] {
            try {
                while (!crowdOver) {
                    viewerRound(location, largest, figures.crowdViewer);
                }
            } catch (const std::exception& error) {
                const std::lock_guard lock(failures);
                readerFaults.append(u"viewer: "_s + QString::fromLocal8Bit(error.what()));
            }
        });
        readers.emplace_back([&] {
            figures.crowdTools.purge.push_back(timeTool(setup.volmarkdb, purge(kCrowdPurgeDays)));
            while (!crowdOver) {
                figures.crowdTools.report.push_back(timeTool(setup.volmarkdb, report));
            }
        });
    };
    qint64 logOffset = 0;
    std::unique_ptr<db::Database> watcher;
    QTimer sampler;
    if (server) {
        logOffset = QFileInfo(server->log()).size();
        // What the crowd's sessions wait for and which table locks they hold, sampled.
        watcher = db::openDatabase(location);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            watcher->forEach(u"SELECT wait_event_type || ':' || wait_event FROM pg_stat_activity"
                             " WHERE application_name = 'volmarks' AND state = 'active'"
                             " AND wait_event_type IS NOT NULL"_s,
                             {}, [&](const db::Row& row) { ++figures.waitEvents[row.text(0)]; });
            watcher->forEach(u"SELECT application_name || ' ' || wait_event FROM pg_stat_activity"
                             " WHERE datname = current_database() AND pid <> pg_backend_pid()"
                             " AND application_name <> 'volmarks' AND wait_event_type = 'Lock'"_s,
                             {},
                             [&](const db::Row& row) { ++figures.otherLockWaits[row.text(0)]; });
            watcher->forEach(
                u"SELECT c.relname || ' ' || l.mode || ' held by ' || coalesce(nullif("
                "a.application_name, ''), a.backend_type, 'an ended session') FROM pg_locks l"
                " JOIN pg_class c ON c.oid = l.relation LEFT JOIN pg_stat_activity a"
                " ON a.pid = l.pid WHERE l.locktype = 'relation' AND l.granted"
                " AND c.relname IN ('dirs', 'parents', 'disks', 'periods', 'todo')"
                " AND l.mode NOT IN ('AccessShareLock', 'RowShareLock', 'RowExclusiveLock')"_s,
                {}, [&](const db::Row& row) { ++figures.tableLocks[row.text(0)]; });
        });
        sampler.start(100);
    }
    std::vector<int> everyone(std::size_t(setup.nodes));
    std::iota(everyone.begin(), everyone.end(), 0);
    out() << engine << ": " << setup.nodes << " monitors at once..." << Qt::endl;
    const QString loadBefore = loadAverage();
    const QStringList stamps{dateTimeText(periodStamp(QDateTime::currentDateTime(), 0))};
    const double nightStart = msSince(clock);
    const std::vector<RunTimes> crowd = runMonitors(installed, everyone, clock, startReaders);
    figures.wall = msSince(clock) - nightStart;
    figures.load = loadBefore + u" to "_s + loadAverage();
    sampler.stop();
    crowdOver = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (const QString& fault : std::as_const(readerFaults)) {
        out() << "  " << fault << Qt::endl;
    }

    for (const RunTimes& run : crowd) {
        if (!run.clean) {
            ++figures.failures;
            if (figures.failures <= 2) {
                out() << "  a failed run's log:\n" << QString::fromUtf8(run.log) << Qt::endl;
            }
        } else {
            figures.saveCrowd.push_back(run.save());
        }
        figures.longestWait = std::max(figures.longestWait, run.lockWait());
    }
    if (server) {
        const ServerWaits waits = serverWaits(server->log(), logOffset, {u"volmarks"_s});
        figures.longestWait = waits.longest;
        figures.waitedFor = waits.what;
        figures.serverWaits = waits.waits;
        figures.otherWaits =
            serverWaits(server->log(), logOffset, {u"volmarkdb"_s, u"kestrom-bench-night"_s});
        // The log names a relation by its number.
        static const QRegularExpression relation(u"relation (\\d+)"_s);
        const QRegularExpressionMatch match = relation.match(figures.waitedFor);
        if (match.hasMatch()) {
            watcher->forEach(u"SELECT relname FROM pg_class WHERE oid = ?::oid"_s,
                             {match.captured(1)}, [&](const db::Row& row) {
                                 figures.waitedFor.replace(match.captured(0),
                                                           u"relation "_s + row.text(0));
                             });
        }
    }
    QStringList nightStamps = stamps;
    const QString endStamp = dateTimeText(periodStamp(QDateTime::currentDateTime(), 0));
    if (!nightStamps.contains(endStamp)) {
        nightStamps.append(endStamp);
    }
    const auto db = db::openDatabase(location, db::OpenMode::ReadOnly);
    const Landed landed = checkLanded(*db, nightStamps, setup.nodes, setup.shape);
    figures.whole = landed.whole;
    figures.faults = landed.faults;
    return figures;
}

// ---- The figures -------------------------------------------------------------------------

void printFigures(const std::vector<EngineFigures>& engines, const Setup& setup)
{
    const auto row = [&](const QString& name,
                         const std::function<QString(const EngineFigures&)>& value) {
        out() << "  " << name.leftJustified(34);
        for (const EngineFigures& figures : engines) {
            out() << value(figures).leftJustified(26);
        }
        out() << Qt::endl;
    };
    out() << Qt::endl
          << "A night of " << setup.nodes << " monitors, each " << setup.shape.top << " x "
          << setup.shape.sub << " directories at level 3 (" << setup.shape.rowsBelowNode() + 1
          << " Dirs rows a run)" << Qt::endl;
    row(QString(), [](const EngineFigures& f) { return f.engine; });
    row(u"periods landed whole"_s,
        [&](const EngineFigures& f) { return u"%1 of %2 nodes"_s.arg(f.whole).arg(setup.nodes); });
    row(u"failed runs"_s, [](const EngineFigures& f) { return QString::number(f.failures); });
    row(u"save alone (median / max)"_s, [](const EngineFigures& f) { return spread(f.saveAlone); });
    row(u"save in the crowd (median / max)"_s,
        [](const EngineFigures& f) { return spread(f.saveCrowd); });
    // The server logs a wait once it passes deadlock_timeout (100 ms).
    row(u"longest lock wait of a monitor"_s, [](const EngineFigures& f) {
        return f.engine == u"postgresql"_s && f.serverWaits == 0
                   ? u"none over 100 ms"_s
                   : u"%1 ms"_s.arg(QString::number(f.longestWait, 'f', 0));
    });
    row(u"night's wall time"_s, [](const EngineFigures& f) {
        return u"%1 s"_s.arg(QString::number(f.wall / 1000, 'f', 1));
    });
    row(u"load average (1 min)"_s, [](const EngineFigures& f) { return f.load; });
    out() << "While the crowd saves (quiet database -> in the crowd, median / max):" << Qt::endl;
    const auto beside = [](const std::vector<double>& quiet,
                           const std::vector<double>& crowd) -> QString {
        return spread(quiet) + u" -> "_s + spread(crowd);
    };
    const auto pairs =
        std::vector<std::pair<QString, std::function<QString(const EngineFigures&)>>>{
            {u"viewer start-up"_s,
             [&](const EngineFigures& f) {
                 return beside(f.quietViewer.startup, f.crowdViewer.startup);
             }},
            {u"tree"_s,
             [&](const EngineFigures& f) {
                 return beside(f.quietViewer.tree, f.crowdViewer.tree);
             }},
            {u"list"_s,
             [&](const EngineFigures& f) {
                 return beside(f.quietViewer.list, f.crowdViewer.list);
             }},
            {u"volmarkdb report disks"_s,
             [&](const EngineFigures& f) {
                 return beside(f.quietTools.report, f.crowdTools.report);
             }},
            {u"volmarkdb purge"_s,
             [&](const EngineFigures& f) {
                 return beside(f.quietTools.purge, f.crowdTools.purge);
             }},
        };
    for (const EngineFigures& figures : engines) {
        out() << "  " << figures.engine << " (the list of " << figures.largest << ")" << Qt::endl;
        for (const auto& [name, value] : pairs) {
            out() << "    " << name.leftJustified(26) << value(figures) << Qt::endl;
        }
    }
    for (const EngineFigures& figures : engines) {
        for (const QString& fault : figures.faults) {
            out() << "  " << figures.engine << ", not whole: " << fault << Qt::endl;
        }
        if (figures.engine != u"postgresql"_s) {
            continue;
        }
        out() << "  postgresql: " << figures.serverWaits
              << " lock waits of monitors over 100 ms in the server's log";
        if (!figures.waitedFor.isEmpty()) {
            out() << "; the longest for " << figures.waitedFor;
        }
        out() << Qt::endl << "  postgresql: sampled wait events of saving monitors:";
        for (auto it = figures.waitEvents.cbegin(); it != figures.waitEvents.cend(); ++it) {
            out() << ' ' << it.key() << " x" << it.value();
        }
        out() << Qt::endl
              << "  postgresql: the viewer's reads, report and purge: " << figures.otherWaits.waits
              << " lock waits over 100 ms in the server's log";
        if (!figures.otherWaits.what.isEmpty()) {
            out() << ", the longest " << QString::number(figures.otherWaits.longest, 'f', 0)
                  << " ms for " << figures.otherWaits.what;
        }
        out() << "; sampled lock waits:";
        for (auto it = figures.otherLockWaits.cbegin(); it != figures.otherLockWaits.cend(); ++it) {
            out() << ' ' << it.key() << " x" << it.value();
        }
        if (figures.otherLockWaits.isEmpty()) {
            out() << " none";
        }
        out() << Qt::endl << "  postgresql: sampled table locks above a row writer's:";
        for (auto it = figures.tableLocks.cbegin(); it != figures.tableLocks.cend(); ++it) {
            out() << ' ' << it.key() << " x" << it.value();
        }
        if (figures.tableLocks.isEmpty()) {
            out() << " none";
        }
        out() << Qt::endl;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Names the benchmark's own connections (the viewer's reads) in the server's views and log;
    // the monitors and volmarkdb get names of their own.
    qputenv("PGAPPNAME", "kestrom-bench-night");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"A night of many monitors saving at once, on a server and on a shared file."_s);
    parser.addHelpOption();
    const QString built = QCoreApplication::applicationDirPath();
    const QCommandLineOption scratchOption(u"scratch"_s,
                                           u"Folder for the trees, the installations, the file "
                                           "and the server (kept; the trees are made once)."_s,
                                           u"folder"_s, u"/tmp/kestrom-bench-night"_s);
    const QCommandLineOption nodesOption(u"nodes"_s, u"Monitors of the night (100)."_s, u"n"_s,
                                         u"100"_s);
    const QCommandLineOption topOption(u"top"_s, u"Directories below a tree's root (60)."_s, u"n"_s,
                                       u"60"_s);
    const QCommandLineOption subOption(u"sub"_s, u"Directories in each of those (50)."_s, u"n"_s,
                                       u"50"_s);
    const QCommandLineOption enginesOption(u"engines"_s,
                                           u"sqlite, postgresql or both (sqlite,postgresql)."_s,
                                           u"list"_s, u"sqlite,postgresql"_s);
    const QCommandLineOption volmarksOption(u"volmarks"_s, u"The built monitor."_s, u"path"_s,
                                            built + u"/../monitor/app/volmarks"_s);
    const QCommandLineOption volmarkdbOption(u"volmarkdb"_s, u"The built volmarkdb."_s, u"path"_s,
                                             built + u"/../dbtool/volmarkdb"_s);
    const QCommandLineOption scriptOption(
        u"server-script"_s, u"The test server's script."_s, u"path"_s,
        QStringLiteral(KESTROM_SOURCE_DIR "/scripts/test-server.sh"));
    parser.addOptions({scratchOption, nodesOption, topOption, subOption, enginesOption,
                       volmarksOption, volmarkdbOption, scriptOption});
    parser.process(app);
    if (::geteuid() != 0) {
        fail(u"Run as root: each monitor runs under a host name of its own (a UTS namespace)."_s);
    }

    Setup setup;
    setup.scratch = QDir(parser.value(scratchOption)).absolutePath();
    setup.nodes = std::clamp(parser.value(nodesOption).toInt(), 1, 999);
    setup.shape.top = std::max(1, parser.value(topOption).toInt());
    setup.shape.sub = std::max(0, parser.value(subOption).toInt());
    setup.volmarks = QFileInfo(parser.value(volmarksOption)).canonicalFilePath();
    setup.volmarkdb = QFileInfo(parser.value(volmarkdbOption)).canonicalFilePath();
    setup.script = parser.value(scriptOption);
    if (setup.volmarks.isEmpty() || setup.volmarkdb.isEmpty()) {
        fail(u"The built volmarks and volmarkdb are needed (--volmarks, --volmarkdb)."_s);
    }
    if (!QDir().mkpath(setup.scratch)) {
        fail(u"Could not make "_s + setup.scratch);
    }
    // The server's own user must reach its folder inside.
    ::chmod(QFile::encodeName(setup.scratch).constData(), 0755);
    setup.trees = makeTrees(setup.scratch, setup.nodes, setup.shape);

    out() << "Load average before: " << loadAverage() << Qt::endl;
    std::vector<EngineFigures> engines;
    try {
        for (const QString& engine : parser.value(enginesOption).split(u',')) {
            if (engine != u"sqlite"_s && engine != u"postgresql"_s) {
                fail(u"Unknown engine "_s + engine);
            }
            engines.push_back(night(setup, engine));
        }
    } catch (const std::exception& error) {
        fail(u"Failed: "_s + QString::fromLocal8Bit(error.what()));
    }
    printFigures(engines, setup);
    return 0;
}
