// kestrom-bench-viewer: what the user of the viewer waits for on a large database (by default
// 20 nodes x 10,000 directories x 60 periods, made once with `volmarkdb sample` and kept):
// start-up to a filled main window, the tree for the newest pair of periods and the list of the
// largest parent. Each stands beside the bare statements that feed it, captured as the read side
// runs them and run again with nothing done with their rows: through the SQLite C API on a file,
// through libpq on a server (--db URI, which must hold a database already). The
// contenders take turns (the first of each round turning), medians of several rounds, after one
// round that warms the caches. The window is the viewer's own, offscreen. Asserts nothing.

#include "benchsupport.h"
#include "compare.h"
#include "comparelistmodel.h"
#include "database.h"
#include "kestromc.h"
#include "location.h"
#include "periods.h"
#include "placetreemodel.h"
#include "stamps.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kestrom;
using kestrom::bench::loadAverage;
using kestrom::bench::median;

using kestrom::bench::fail;
using kestrom::bench::out;

namespace {

struct Step
{
    QString name;
    std::function<void()> action;
    std::vector<double> ms;
};

// Runs the steps in turns, `runs` rounds after one that only warms the caches; each round starts
// one step further on, so that no step always follows the same one.
void measure(const QString& title, std::vector<Step>& steps, int runs)
{
    const QString loadBefore = loadAverage();
    for (int round = 0; round <= runs; ++round) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            Step& step = steps[(i + std::size_t(round)) % steps.size()];
            QElapsedTimer timer;
            timer.start();
            step.action();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            if (round > 0) {
                step.ms.push_back(ms);
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    out() << title << " (load average " << loadBefore << " to " << loadAverage() << ", medians of "
          << runs << ")" << Qt::endl;
    const double bare = median(steps.front().ms);
    for (const Step& step : steps) {
        const double ms = median(step.ms);
        out() << "  " << step.name.leftJustified(48)
              << QString::number(ms, 'f', 1).rightJustified(9) << " ms"
              << QString::number(ms / bare, 'f', 2).rightJustified(8) << " x bare" << Qt::endl;
    }
}

void makeSample(const QString& volmarkdb, const QString& path, const QString& nodes,
                const QString& dirs, const QString& periods)
{
    const QStringList arguments{u"sample"_s, path, u"--nodes"_s,   nodes,
                                u"--dirs"_s, dirs, u"--periods"_s, periods};
    out() << "Making " << path << ": " << volmarkdb << ' ' << arguments.join(u' ') << Qt::endl;
    QProcess sample;
    sample.setProcessChannelMode(QProcess::ForwardedChannels);
    sample.start(volmarkdb, arguments);
    if (!sample.waitForFinished(-1) || sample.exitStatus() != QProcess::NormalExit
        || sample.exitCode() != 0) {
        QFile::remove(path);
        fail(u"The sample could not be made with "_s + volmarkdb);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The windows are measured offscreen, with settings of their own.
    QTemporaryDir settingsFolder;
    kestrom::bench::prepareWindows(settingsFolder);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Times the viewer's start-up, tree and list beside their bare statements."_s);
    parser.addHelpOption();
    const QCommandLineOption dbOption(u"db"_s,
                                      u"Database file (made when missing) or server URI."_s,
                                      u"path"_s, u"/tmp/kestrom-bench-viewer.mdb"_s);
    const QCommandLineOption toolOption(
        u"volmarkdb"_s, u"The volmarkdb that makes a missing database."_s, u"path"_s,
        QDir(QCoreApplication::applicationDirPath()).filePath(u"../dbtool/volmarkdb"_s));
    const QCommandLineOption runsOption(u"runs"_s, u"Timed rounds of each comparison."_s, u"n"_s,
                                        u"7"_s);
    // Of a missing database only: a year of a hundred nodes is --nodes 100 --dirs 2000
    // --periods 365 (15 GB).
    const QCommandLineOption nodesOption(u"nodes"_s, u"Nodes of a new sample (20)."_s, u"n"_s,
                                         u"20"_s);
    const QCommandLineOption dirsOption(u"dirs"_s, u"Directories a node (10000)."_s, u"n"_s,
                                        u"10000"_s);
    const QCommandLineOption periodsOption(u"periods"_s, u"Daily periods (60)."_s, u"n"_s, u"60"_s);
    parser.addOptions({dbOption, toolOption, runsOption, nodesOption, dirsOption, periodsOption});
    parser.process(app);
    const QString path = parser.value(dbOption);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const bool server = isServerLocation(path);
    if (!server && !QFileInfo::exists(path)) {
        makeSample(parser.value(toolOption), path, parser.value(nodesOption),
                   parser.value(dirsOption), parser.value(periodsOption));
    }

    try {
        const auto database = db::openDatabase(path, db::OpenMode::ReadOnly);
        bench::RecordingDatabase recorder(*database);

        // The read side's statements, each captured as it runs.
        const auto captured = [&recorder](const std::function<void()>& reads) {
            recorder.statements.clear();
            reads();
            return recorder.statements;
        };
        QList<QDateTime> periods;
        const auto periodStatements = captured([&] { periods = queries::readPeriods(recorder); });
        if (periods.size() < 2) {
            fail(displayLocation(path) + u" holds fewer than two periods"_s);
        }
        const QDateTime newest = periods[0];
        const QDateTime previous = periods[1];
        const auto treeStatements =
            captured([&] { (void)queries::parentsOfPair(recorder, newest, previous); });
        const auto rootStatements =
            captured([&] { (void)queries::childrenOfPair(recorder, u"r"_s, newest, previous); });

        // The parent with the most entries in the newest period.
        QString largest;
        qint64 entries = 0;
        database->forEach(u"SELECT DirParentKey, count(*) FROM Dirs WHERE pdate = ?"
                          " GROUP BY DirParentKey ORDER BY count(*) DESC, DirParentKey LIMIT 1"_s,
                          {dateTimeText(newest)}, [&](const db::Row& row) {
                              largest = row.text(0);
                              entries = row.int64(1);
                          });
        const auto listStatements =
            captured([&] { (void)queries::childrenOfPair(recorder, largest, newest, previous); });

        // A sample's rows are numbered in order on a file: the last number counts them without
        // reading the whole table. A server's table has no such number.
        qint64 dirsRows = 0;
        database->forEach(server ? u"SELECT count(*) FROM Dirs"_s
                                 : u"SELECT max(rowid) FROM Dirs"_s,
                          {}, [&](const db::Row& row) { dirsRows = row.int64(0); });
        out() << displayLocation(path) << ": "
              << (server ? u"server"_s : u"%1 MiB"_s.arg(QFileInfo(path).size() / (1024 * 1024)))
              << ", about " << dirsRows << " Dirs rows, " << periods.size()
              << " periods; newest pair " << dateTimeText(newest) << " and "
              << dateTimeText(previous) << Qt::endl;

        // The viewer compares the two newest periods, as the benchmark's statements do.
        {
            QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
            settings.setValue(u"Options/dbFilename"_s, path);
            settings.setValue(u"Options/CompareWhen"_s, u"1"_s);
        }
        QTemporaryDir programFolder; // holds no location file
        int instance = 0;
        const auto openWindow = [&] {
            KestromC::Options options;
            options.programFolder = programFolder.path();
            options.instanceName =
                u"kestrom-bench-viewer-%1-%2"_s.arg(QCoreApplication::applicationPid())
                    .arg(++instance);
            auto window = std::make_unique<KestromC>(options);
            if (!window->Form_Load() || window->treeModel()->nodeCount() < 2
                || window->listModel()->rowCount() == 0) {
                fail(u"The viewer did not fill its window on "_s + displayLocation(path));
            }
            QCoreApplication::processEvents();
            return window;
        };

        // Start-up: the window from nothing to its tree and the root's list. The window opens
        // its connections as it starts: the bare statements are timed on a connection kept from
        // round to round and on one opened (and closed) within the time, whose server process
        // starts with empty caches as the window's do.
        {
            auto statements = periodStatements + treeStatements + rootStatements;
            bench::BareStatements statement(path, statements);
            std::vector<Step> steps{
                {u"bare statements (periods, tree, root list)"_s, [&] { statement.run(); }, {}},
                {u"the same on a new connection"_s,
                 [&] {
                     bench::BareStatements fresh(path, statements);
                     fresh.run();
                 },
                 {}},
                {u"start-up to a filled window"_s,
                 [&] {
                     auto window = openWindow();
                     window->hide();
                 },
                 {}},
            };
            measure(u"Start-up to a filled window"_s, steps, runs);
        }

        auto window = openWindow();
        out() << "  (tree " << window->treeModel()->nodeCount() << " nodes, root list "
              << window->listModel()->rowCount() << " rows)" << Qt::endl;

        // The tree for the newest pair.
        {
            bench::BareStatements statement(path, treeStatements);
            qint64 rows = 0;
            std::vector<Step> steps{
                {u"bare statement"_s, [&] { rows = statement.run(); }, {}},
                {u"parentsOfPair"_s,
                 [&] { (void)queries::parentsOfPair(*database, newest, previous); },
                 {}},
                {u"TreeAllParents (query, model, view)"_s, [&] { window->TreeAllParents(); }, {}},
            };
            measure(u"Tree for the newest pair"_s, steps, runs);
            out() << "  (" << rows << " parents; the tree " << window->treeModel()->nodeCount()
                  << " nodes)" << Qt::endl;
        }

        // The list of the largest parent.
        {
            bench::BareStatements statement(path, listStatements);
            qint64 rows = 0;
            std::vector<Step> steps{
                {u"bare statement"_s, [&] { rows = statement.run(); }, {}},
                {u"childrenOfPair"_s,
                 [&] { (void)queries::childrenOfPair(*database, largest, newest, previous); },
                 {}},
                {u"MakeL (query, model, sort, view)"_s, [&] { window->MakeL(largest); }, {}},
            };
            measure(u"List of the largest parent, "_s + largest, steps, runs);
            out() << "  (" << rows << " rows for " << entries << " entries; the list "
                  << window->listModel()->rowCount() << " rows)" << Qt::endl;
        }
        window.reset();
    } catch (const std::exception& error) {
        fail(u"Failed: "_s + QString::fromLocal8Bit(error.what()));
    }
    return 0;
}
