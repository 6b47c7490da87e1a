// kestrom-bench-history: how long the graph, disk usage and top growers windows wait for their
// data, and take to build, on a large database (by default 20 nodes x 10,000 directories x 100
// periods, 20M Dirs rows). Each figure stands beside the bare statement that the read side runs,
// timed in the same run through the SQLite C API on a file, or through libpq on a server (--db
// URI, which must hold a database already). The windows are the viewer's
// own, offscreen, over a main window that has opened the database and read its periods (its tree is
// not built). Prints medians; asserts nothing.
//
// The database is a measuring fixture filled with plain INSERTs in one transaction; an existing
// file at --db is reused as it is. --server-plans URI prints the plans of the history reads on a
// PostgreSQL server instead.

#include "history.h"

#include "benchsupport.h"
#include "database.h"
#include "diskpie.h"
#include "disks.h"
#include "diskusagemodel.h"
#include "forecast.h"
#include "frmdiskusage.h"
#include "frmgraph.h"
#include "frmtopgrowers.h"
#include "growers.h"
#include "historygraph.h"
#include "historymodel.h"
#include "kestromc.h"
#include "location.h"
#include "places.h"
#include "schema.h"
#include "stamps.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <vector>

using namespace Qt::StringLiterals;
using kestrom::bench::median;
using namespace kestrom;

using kestrom::bench::out;

namespace {

[[noreturn]] void fail(sqlite3* handle, const char* what)
{
    out() << "SQLite failed (" << what << "): " << sqlite3_errmsg(handle) << Qt::endl;
    std::exit(1);
}

void check(sqlite3* handle, int rc, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fail(handle, what);
    }
}

QDateTime periodAt(int index)
{
    return QDateTime(QDate(2022, 1, 3).addDays(7 * qint64(index)), QTime(2, 0));
}

// One row of Dirs without its stamp, as UTF-8, bound without copies.
struct DirRow
{
    QByteArray dir;
    QByteArray parent;
    QByteArray dirKey;
    QByteArray parentKey;
    qint64 bytes;
    qint64 growth; // bytes a period
};

DirRow makeRow(const QString& parent, const QString& dir, qint64 bytes, qint64 growth)
{
    return {dir.toUtf8(),
            parent.toUtf8(),
            places::foldKey(dir).toUtf8(),
            places::foldKey(parent).toUtf8(),
            bytes,
            growth};
}

QString nodeName(int node)
{
    return u"N%1"_s.arg(node, 2, 10, QChar(u'0'));
}

// Every node: its total (parent "R"), its drive C:, 100 directories below the drive and 99
// below each of those: `dirs` directories in all (rounded to whole hundreds). Ordered as the
// history index is, so that the inserts append to it.
std::vector<DirRow> makeRows(int nodes, int dirs)
{
    std::mt19937_64 random(20240311);
    std::uniform_int_distribution<qint64> size(0, 100LL * 1024 * 1024);
    std::uniform_int_distribution<qint64> growth(-64 * 1024, 256 * 1024);
    const int top = 100;
    const int below = std::max(0, dirs / top - 1);
    std::vector<DirRow> rows;
    rows.reserve(size_t(nodes) * size_t(dirs + 2));
    for (int node = 0; node < nodes; ++node) {
        const QString nodePath = places::nodePath(nodeName(node));
        const QString drive = places::drivePath(nodeName(node), u"C:");
        qint64 total = 0;
        qint64 totalGrowth = 0;
        for (int d = 0; d < top; ++d) {
            const QString dir = u"d%1"_s.arg(d, 3, 10, QChar(u'0'));
            const DirRow& row =
                rows.emplace_back(makeRow(drive, dir, size(random), growth(random)));
            total += row.bytes;
            totalGrowth += row.growth;
            for (int e = 0; e < below; ++e) {
                rows.push_back(makeRow(places::join(drive, dir),
                                       u"e%1"_s.arg(e, 3, 10, QChar(u'0')), size(random),
                                       growth(random)));
            }
        }
        rows.push_back(makeRow(nodePath, u"C:"_s, total, totalGrowth));
        rows.push_back(makeRow(places::kRoot.toString(), nodeName(node), total, totalGrowth));
    }
    std::sort(rows.begin(), rows.end(), [](const DirRow& a, const DirRow& b) {
        return std::tie(a.parentKey, a.dirKey) < std::tie(b.parentKey, b.dirKey);
    });
    return rows;
}

void generate(const QString& path, int nodes, int dirs, int periods)
{
    db::createDatabase(path);
    sqlite3* handle = nullptr;
    check(handle,
          sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READWRITE,
                          nullptr),
          "open");
    // A fixture: nothing to protect while it is written.
    check(handle,
          sqlite3_exec(handle,
                       "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                       " PRAGMA cache_size = -400000; BEGIN",
                       nullptr, nullptr, nullptr),
          "begin");
    const std::vector<DirRow> rows = makeRows(nodes, dirs);
    sqlite3_stmt* dir = nullptr;
    sqlite3_stmt* period = nullptr;
    sqlite3_stmt* disk = nullptr;
    check(handle,
          sqlite3_prepare_v2(handle,
                             "INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey,"
                             " DirParentKey) VALUES (?, ?, ?, ?, ?, ?)",
                             -1, &dir, nullptr),
          "prepare Dirs");
    check(
        handle,
        sqlite3_prepare_v2(handle, "INSERT INTO Periods (pdate) VALUES (?)", -1, &period, nullptr),
        "prepare Periods");
    check(handle,
          sqlite3_prepare_v2(handle,
                             "INSERT INTO Disks (pdate, Disk, DiskParent, DiskFree, DiskSize,"
                             " DiskKey, DiskParentKey) VALUES (?, ?, ?, ?, ?, ?, ?)",
                             -1, &disk, nullptr),
          "prepare Disks");
    const auto bindText = [](sqlite3_stmt* statement, int column, const QByteArray& text) {
        sqlite3_bind_text(statement, column, text.constData(), int(text.size()), SQLITE_STATIC);
    };
    QElapsedTimer timer;
    timer.start();
    for (int p = 0; p < periods; ++p) {
        const QByteArray stamp = dateTimeText(periodAt(p)).toUtf8();
        bindText(period, 1, stamp);
        check(handle, sqlite3_step(period), "insert Periods");
        sqlite3_reset(period);
        for (const DirRow& row : rows) {
            bindText(dir, 1, stamp);
            bindText(dir, 2, row.dir);
            bindText(dir, 3, row.parent);
            sqlite3_bind_int64(dir, 4, std::max<qint64>(0, row.bytes + p * row.growth));
            bindText(dir, 5, row.dirKey);
            bindText(dir, 6, row.parentKey);
            check(handle, sqlite3_step(dir), "insert Dirs");
            sqlite3_reset(dir);
        }
        for (int node = 0; node < nodes; ++node) {
            for (const char* name : {"C:", "D:"}) {
                const QByteArray parent = places::nodePath(nodeName(node)).toUtf8();
                const QByteArray parentKey = places::foldKey(QString::fromUtf8(parent)).toUtf8();
                const QByteArray diskName(name);
                const QByteArray diskKey = places::foldKey(QString::fromUtf8(diskName)).toUtf8();
                const qint64 total = (500LL + 100 * node) * 1024 * 1024 * 1024;
                bindText(disk, 1, stamp);
                bindText(disk, 2, diskName);
                bindText(disk, 3, parent);
                sqlite3_bind_int64(disk, 4, total / 2 - qint64(p) * 1024 * 1024 * 100);
                sqlite3_bind_int64(disk, 5, total);
                bindText(disk, 6, diskKey);
                bindText(disk, 7, parentKey);
                check(handle, sqlite3_step(disk), "insert Disks");
                sqlite3_reset(disk);
            }
        }
        if ((p + 1) % 10 == 0) {
            out() << "  " << (p + 1) << " periods, " << timer.elapsed() / 1000 << " s" << Qt::endl;
        }
    }
    sqlite3_finalize(dir);
    sqlite3_finalize(period);
    sqlite3_finalize(disk);
    check(handle, sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr), "commit");
    sqlite3_close(handle);
}

struct Step
{
    QString name;
    std::function<void()> action;
    std::vector<double> ms;
    // Run after each timing, untimed: work the step leaves running (a window's forecast thread)
    // ends before the next step starts.
    std::function<void()> settle = {};
};

// Runs the steps one after the other, `runs` times over, so that they share the machine's
// moods; the first round only warms the caches.
void measure(const QString& title, std::vector<Step>& steps, int runs)
{
    for (int round = 0; round <= runs; ++round) {
        for (Step& step : steps) {
            QElapsedTimer timer;
            timer.start();
            step.action();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            if (round > 0) {
                step.ms.push_back(ms);
            }
            if (step.settle) {
                step.settle();
            }
            // What the window's event loop would do between two builds: the chart's dropped
            // items are deleted later.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    out() << title << Qt::endl;
    const double bare = median(steps.front().ms);
    for (const Step& step : steps) {
        const double ms = median(step.ms);
        out() << "  " << step.name.leftJustified(44)
              << QString::number(ms, 'f', 2).rightJustified(9) << " ms"
              << QString::number(ms / bare, 'f', 2).rightJustified(8) << " x bare" << Qt::endl;
    }
}

} // namespace

// Prints the server's plans of the history reads (a directory's and the network total's) on the
// database at `location`, as the viewer runs them, with the values of its newest place: they must
// seek the history index once per period, never read a whole period or table.
int printServerPlans(const QString& location)
{
    try {
        const auto database = db::openDatabase(location, db::OpenMode::ReadOnly);
        QString key;
        QDateTime first;
        QDateTime last;
        database->forEach(u"SELECT min(pdate), max(pdate) FROM Periods"_s, {},
                          [&](const db::Row& row) {
                              first = dateTimeFromText(row.text(0));
                              last = dateTimeFromText(row.text(1));
                          });
        database->forEach(u"SELECT DirParent, Dir FROM Dirs WHERE pdate = ? AND DirParentKey <> 'r'"
                          " ORDER BY DirParentKey, DirKey LIMIT 1"_s,
                          {dateTimeText(last)}, [&](const db::Row& row) {
                              key = row.text(0) + places::kSeparator + row.text(1);
                          });
        if (key.isEmpty()) {
            out() << displayLocation(location) << ": no places recorded" << Qt::endl;
            return 1;
        }
        bench::RecordingDatabase capture(*database);
        for (const QString& place : {key, places::kRootKey.toString()}) {
            (void)queries::placeHistory(capture, place, first, last);
            const auto& [sql, params] = capture.statements.last();
            out() << Qt::endl
                  << "History of " << place << " (" << dateTimeText(first) << " to "
                  << dateTimeText(last) << "):" << Qt::endl;
            database->forEach(u"EXPLAIN (ANALYZE, BUFFERS) "_s + sql, params,
                              [](const db::Row& row) { out() << "  " << row.text(0) << Qt::endl; });
        }
        return 0;
    } catch (const Error& error) {
        out() << "Failed: " << error.description() << Qt::endl;
        return 1;
    }
}

int main(int argc, char** argv)
{
    // The windows are measured offscreen, with settings of their own.
    QTemporaryDir settingsFolder;
    kestrom::bench::prepareWindows(settingsFolder);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Times the history and disk usage reads beside their bare statements."_s);
    parser.addHelpOption();
    const QCommandLineOption dbOption(u"db"_s,
                                      u"Database file (made when missing) or server URI."_s,
                                      u"path"_s, u"/tmp/kestrom-bench-history.mdb"_s);
    const QCommandLineOption nodesOption(u"nodes"_s, u"Nodes of a new database."_s, u"n"_s,
                                         u"20"_s);
    const QCommandLineOption dirsOption(u"dirs"_s, u"Directories per node of a new database."_s,
                                        u"n"_s, u"10000"_s);
    const QCommandLineOption periodsOption(u"periods"_s, u"Periods of a new database."_s, u"n"_s,
                                           u"100"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"Timed runs of each step."_s, u"n"_s, u"15"_s);
    const QCommandLineOption serverPlansOption(
        u"server-plans"_s,
        u"Print the server's plans of the history reads on the database at a PostgreSQL URI "
        u"(made beforehand, e.g. by volmarkdb copy), and nothing else."_s,
        u"uri"_s);
    parser.addOptions(
        {dbOption, nodesOption, dirsOption, periodsOption, runsOption, serverPlansOption});
    parser.process(app);
    if (parser.isSet(serverPlansOption)) {
        return printServerPlans(parser.value(serverPlansOption));
    }
    const QString path = parser.value(dbOption);
    const int runs = std::max(1, parser.value(runsOption).toInt());

    const bool server = isServerLocation(path);
    if (!server && !QFileInfo::exists(path)) {
        out() << "Filling " << path << "..." << Qt::endl;
        QElapsedTimer timer;
        timer.start();
        generate(path, parser.value(nodesOption).toInt(), parser.value(dirsOption).toInt(),
                 parser.value(periodsOption).toInt());
        out() << "  done in " << timer.elapsed() / 1000 << " s" << Qt::endl;
    }

    try {
        const auto database = db::openDatabase(path, db::OpenMode::ReadOnly);
        bench::RecordingDatabase capture(*database);

        qint64 dirsRows = 0;
        QDateTime first;
        QDateTime last;
        // The fixture's rows are numbered in order on a file: the last number counts them,
        // without reading the whole table. A server's table has no such number.
        database->forEach(server ? u"SELECT count(*) FROM Dirs"_s
                                 : u"SELECT max(rowid) FROM Dirs"_s,
                          {}, [&](const db::Row& row) { dirsRows = row.int64(0); });
        database->forEach(u"SELECT min(pdate), max(pdate) FROM Periods"_s, {},
                          [&](const db::Row& row) {
                              first = dateTimeFromText(row.text(0));
                              last = dateTimeFromText(row.text(1));
                          });
        out() << displayLocation(path) << ": " << dirsRows << " Dirs rows, periods "
              << dateTimeText(first) << " to " << dateTimeText(last) << "; medians of " << runs
              << " runs" << Qt::endl;

        // The viewer's main window on the same file, comparing the two newest periods.
        {
            QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
            settings.setValue(u"Options/dbFilename"_s, path);
            settings.setValue(u"Options/CompareWhen"_s, u"1"_s);
        }
        KestromC main;
        if (!main.OpenCentralDatabase()) {
            out() << "The main window could not open " << displayLocation(path) << Qt::endl;
            return 1;
        }
        main.ReadLastLooked();
        main.ReadPeriods();
        main.LoadPeriods(main.p1(), main.p2());
        auto* graphWindow = new frmGraph(main);

        const auto history = [&](const QString& key) {
            (void)queries::placeHistory(capture, key, first, last);
            const QString sql = capture.statements.last().first;
            const db::Params params = capture.statements.last().second;
            bench::BareStatements statement(path, {{sql, params}});
            out() << Qt::endl << "Plan: " << statement.plan().join(u"; "_s) << Qt::endl;
            models::HistoryModel model;
            charts::HistoryGraph graph;
            int points = 0;
            std::vector<Step> steps{
                {u"bare statement"_s, [&] { points = int(statement.run()); }, {}},
                {u"engine layer (forEach, no values kept)"_s,
                 [&] { database->forEach(sql, params, [](const db::Row&) {}); },
                 {}},
                {u"placeHistory"_s,
                 [&] { (void)queries::placeHistory(*database, key, first, last); },
                 {}},
                {u"list (placeHistory + HistoryModel)"_s,
                 [&] {
                     model.MakeLColumns();
                     model.setPoints(queries::placeHistory(*database, key, first, last));
                 },
                 {}},
                {u"MakeG alone (chart of the list)"_s,
                 [&] { graph.MakeG(model, models::HistoryModel::SizeColumn, key); },
                 {}},
                {u"graph (list + MakeG)"_s,
                 [&] {
                     model.MakeLColumns();
                     model.setPoints(queries::placeHistory(*database, key, first, last));
                     graph.MakeG(model, models::HistoryModel::SizeColumn, key);
                 },
                 {}},
                {u"graph window: MakeGL (list, caption, chart)"_s,
                 [&] { graphWindow->MakeGL(key); },
                 {}},
                // Hidden, the window builds the key again as it is shown.
                {u"graph window: GraphIt (build, events, layout)"_s,
                 [&] {
                     graphWindow->hide();
                     graphWindow->GraphIt(key);
                 },
                 {}},
            };
            // The window's boxes span every period: the later of the main window's two, and the
            // oldest.
            graphWindow->GraphIt(key);
            measure(u"History of %1, every period"_s.arg(key), steps, runs);
            out() << "  (" << points << " points; the window's list "
                  << graphWindow->model()->rowCount() << " rows, chart series "
                  << graphWindow->g()->chart()->series().size() << ")" << Qt::endl;
        };
        // A node a third of the way down the newest period's list and a directory two levels
        // below one of its drives, taken from the file: the benchmark's own or a sample that
        // `volmarkdb sample` made.
        QStringList nodes;
        database->forEach(
            u"SELECT DirParent, Dir FROM Dirs WHERE pdate = ? AND DirParentKey = 'r' ORDER BY DirKey"_s,
            {dateTimeText(last)},
            [&nodes](const db::Row& row) { nodes.append(places::join(row.text(0), row.text(1))); });
        if (nodes.isEmpty()) {
            out() << displayLocation(path) << " holds no node at " << dateTimeText(last)
                  << Qt::endl;
            return 1;
        }
        const QString nodeKey = places::itemKey(nodes[nodes.size() / 3]);
        QString placeKey;
        {
            const QString folded = places::foldKey(nodeKey);
            database->forEach(
                u"SELECT DirParent, Dir FROM Dirs WHERE pdate = ?"
                " AND DirParentKey > ? AND DirParentKey < ? AND DirKey <> '.'"_s,
                {dateTimeText(last), QString(folded + places::kSeparator), QString(folded + u']')},
                [&placeKey](const db::Row& row) {
                    if (placeKey.isEmpty() && row.text(0).count(places::kSeparator) == 3) {
                        placeKey = places::itemKey(places::join(row.text(0), row.text(1)));
                    }
                });
        }
        history(placeKey.isEmpty() ? nodeKey : placeKey);
        history(u"r"_s);

        // Disk usage for the two newest periods.
        const QDateTime previous = last.addDays(-7);
        (void)queries::disksOfPair(capture, last, previous);
        const QString sql = capture.statements.last().first;
        const db::Params params = capture.statements.last().second;
        bench::BareStatements statement(path, {{sql, params}});
        out() << Qt::endl << "Plan: " << statement.plan().join(u"; "_s) << Qt::endl;
        models::DiskUsageModel model;
        auto* disksWindow = new frmDiskUsage(main);
        disksWindow->Form_Load();
        int rows = 0;
        // A new disk usage window in place of the one open.
        const auto reopenDisksWindow = [&] {
            disksWindow->hide();
            disksWindow->deleteLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            disksWindow = new frmDiskUsage(main);
            disksWindow->Form_Load();
        };
        // The window's Full in column filled from its forecast thread. The main thread sleeps
        // until the thread's answer arrives, as the viewer's event loop does (with a time limit
        // the call would spin instead, taking a core from the thread it waits for).
        const auto fillFullIn = [&] {
            while (disksWindow->forecastsPending()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        };
        std::vector<Step> steps{
            {u"bare statement"_s, [&] { rows = int(statement.run()); }, {}},
            {u"disksOfPair"_s, [&] { (void)queries::disksOfPair(*database, last, previous); }, {}},
            {u"list (disksOfPair + DiskUsageModel)"_s,
             [&] {
                 model.MakeLColumns();
                 model.setDisks(queries::disksOfPair(*database, last, previous), last, previous);
             },
             {}},
            {u"window data (list + pies)"_s,
             [&] {
                 model.MakeLColumns();
                 model.setDisks(queries::disksOfPair(*database, last, previous), last, previous);
                 charts::PieImages pies(charts::defaultPieColours(), Qt::white, 1);
                 charts::MakePies(pies, model);
             },
             {}},
            {u"disk usage window: CheckPeriods (list + pies)"_s,
             [&] { disksWindow->CheckPeriods(); },
             {},
             fillFullIn},
            {u"disk usage window: opened (load, list, pies)"_s,
             [&] { reopenDisksWindow(); },
             {},
             fillFullIn},
            {u"forecastDisks (Full in and its tool tips)"_s,
             [&] {
                 const db::ReadTransaction read(*database);
                 (void)queries::forecastDisks(*database, last);
             },
             {}},
            // What the window's thread does on its first read: the same on a connection of its
            // own, opened for it, whose page cache starts empty.
            {u"forecastDisks on a new connection"_s,
             [&] {
                 const auto own = db::openDatabase(path, db::OpenMode::ReadOnly);
                 const db::ReadTransaction read(*own);
                 (void)queries::forecastDisks(*own, last);
             },
             {}},
            // The forecasts are read by the window's thread once the list is on the screen.
            {u"disk usage window: opened, Full in filled"_s,
             [&] {
                 reopenDisksWindow();
                 fillFullIn();
             },
             {}},
        };
        measure(u"Disk usage of the two newest periods"_s, steps, runs);
        out() << "  (" << rows << " rows; the window's list " << disksWindow->model()->rowCount()
              << " disks)" << Qt::endl;

        // Top growers of the two newest periods, network-wide and on one node.
        auto* growersWindow = new frmTopGrowers(main);
        // The statements of the network's top growers, captured as they run.
        const qsizetype growersFrom = capture.statements.size();
        (void)queries::topGrowers(capture, previous, last, frmTopGrowers::kTopCount);
        bench::BareStatements growerStatements(path, capture.statements.mid(growersFrom));
        out() << Qt::endl
              << "Top growers, network: " << capture.statements.size() - growersFrom
              << " statements; first plan: " << growerStatements.plan().join(u"; "_s) << Qt::endl;
        std::vector<Step> growerSteps{
            {u"bare statements, network"_s, [&] { (void)growerStatements.run(); }, {}},
            {u"topGrowers, network"_s,
             [&] {
                 (void)queries::topGrowers(*database, previous, last, frmTopGrowers::kTopCount);
             },
             {}},
            {u"topGrowers, one node"_s,
             [&] {
                 (void)queries::topGrowers(*database, previous, last, frmTopGrowers::kTopCount,
                                           nodeKey);
             },
             {}},
            {u"top growers window: network (load, list)"_s,
             [&] { growersWindow->Form_Load(last, previous, QString()); },
             {}},
            {u"top growers window: one node"_s,
             [&] { growersWindow->Form_Load(last, previous, nodeKey); },
             {}},
        };
        measure(u"Top growers of the two newest periods (ratios to the first row)"_s, growerSteps,
                runs);
    } catch (const db::DbError& error) {
        out() << "Failed: " << error.description() << Qt::endl;
        return 1;
    }
    return 0;
}
