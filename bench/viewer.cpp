// kestrom-bench-viewer: what the user of the viewer waits for on a large database (by default
// 20 nodes x 10,000 directories x 60 periods, made once with `volmarkdb sample` and kept):
// start-up to a filled main window, the tree for the newest pair of periods and the list of the
// largest parent. Each stands beside the bare statements that feed it, captured as the read side
// runs them and stepped again through the SQLite C API with nothing done with their rows. The
// contenders take turns (the first of each round turning), medians of several rounds, after one
// round that warms the caches. The window is the viewer's own, offscreen. Asserts nothing.

#include "benchsupport.h"
#include "compare.h"
#include "comparelistmodel.h"
#include "database.h"
#include "kestromc.h"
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
#include <sqlite3.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kestrom;
using kestrom::bench::loadAverage;
using kestrom::bench::median;

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

[[noreturn]] void fail(const QString& what)
{
    out() << what << Qt::endl;
    std::exit(1);
}

void check(sqlite3* handle, int rc, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fail(u"SQLite failed (%1): %2"_s.arg(QString::fromUtf8(what),
                                             QString::fromUtf8(sqlite3_errmsg(handle))));
    }
}

// Statements prepared once on their own connection, each stepped to its end in one read
// transaction; the rows are only counted.
class BareStatements
{
public:
    BareStatements(sqlite3* handle, const QList<std::pair<QString, db::Params>>& statements)
        : m_handle(handle)
    {
        for (const auto& [sql, params] : statements) {
            sqlite3_stmt* statement = nullptr;
            const QByteArray text = sql.toUtf8();
            check(handle, sqlite3_prepare_v2(handle, text.constData(), -1, &statement, nullptr),
                  "prepare");
            for (int i = 0; i < params.size(); ++i) {
                const QByteArray value = params[i].toString().toUtf8();
                sqlite3_bind_text(statement, i + 1, value.constData(), int(value.size()),
                                  SQLITE_TRANSIENT);
            }
            m_statements.push_back(statement);
        }
    }
    ~BareStatements()
    {
        for (sqlite3_stmt* statement : m_statements) {
            sqlite3_finalize(statement);
        }
    }
    BareStatements(const BareStatements&) = delete;
    BareStatements& operator=(const BareStatements&) = delete;

    // Returns the number of rows of all statements.
    qint64 run()
    {
        qint64 rows = 0;
        check(m_handle, sqlite3_exec(m_handle, "BEGIN", nullptr, nullptr, nullptr), "begin");
        for (sqlite3_stmt* statement : m_statements) {
            int rc;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                ++rows;
            }
            check(m_handle, rc, "step");
            sqlite3_reset(statement);
        }
        check(m_handle, sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr), "commit");
        return rows;
    }

private:
    sqlite3* m_handle;
    std::vector<sqlite3_stmt*> m_statements;
};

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
    const QCommandLineOption dbOption(u"db"_s, u"Database file (made when missing)."_s, u"path"_s,
                                      u"/tmp/kestrom-bench-viewer.mdb"_s);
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
    if (!QFileInfo::exists(path)) {
        makeSample(parser.value(toolOption), path, parser.value(nodesOption),
                   parser.value(dirsOption), parser.value(periodsOption));
    }

    try {
        const auto database = db::openDatabase(path, db::OpenMode::ReadOnly);
        bench::RecordingDatabase recorder(*database);
        sqlite3* bare = nullptr;
        check(bare,
              sqlite3_open_v2(QFile::encodeName(path).constData(), &bare, SQLITE_OPEN_READONLY,
                              nullptr),
              "open");
        // The same page cache as the viewer's own connection (KiB).
        check(bare, sqlite3_exec(bare, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr),
              "cache size");

        // The read side's statements, each captured as it runs.
        const auto captured = [&recorder](const std::function<void()>& reads) {
            recorder.statements.clear();
            reads();
            return recorder.statements;
        };
        QList<QDateTime> periods;
        const auto periodStatements = captured([&] { periods = queries::readPeriods(recorder); });
        if (periods.size() < 2) {
            fail(path + u" holds fewer than two periods"_s);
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

        qint64 dirsRows = 0;
        database->forEach(u"SELECT max(rowid) FROM Dirs"_s, {},
                          [&](const db::Row& row) { dirsRows = row.int64(0); });
        out() << path << ": " << QFileInfo(path).size() / (1024 * 1024) << " MiB, about "
              << dirsRows << " Dirs rows, " << periods.size() << " periods; newest pair "
              << dateTimeText(newest) << " and " << dateTimeText(previous) << Qt::endl;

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
                fail(u"The viewer did not fill its window on "_s + path);
            }
            QCoreApplication::processEvents();
            return window;
        };

        // Start-up: the window from nothing to its tree and the root's list.
        {
            auto statements = periodStatements + treeStatements + rootStatements;
            BareStatements statement(bare, statements);
            std::vector<Step> steps{
                {u"bare statements (periods, tree, root list)"_s, [&] { statement.run(); }, {}},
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
            BareStatements statement(bare, treeStatements);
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
            BareStatements statement(bare, listStatements);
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
        sqlite3_close(bare);
    } catch (const std::exception& error) {
        fail(u"Failed: "_s + QString::fromLocal8Bit(error.what()));
    }
    return 0;
}
