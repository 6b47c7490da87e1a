// kestrom-upkeep-bench: writes a large sample history with volmarkdb's sample routine and times
// it, checks the query plans of the gateway's save path on it, times the compact-and-repair
// routine beside a bare VACUUM INTO of the same file, and counts what a repair salvages from a
// database with damaged pages. Prints figures measured side by side in one run; asserts nothing.

#include "upkeep.h"

#include "benchsupport.h"
#include "database.h"
#include "kesz.h"
#include "places.h"
#include "sample.h"
#include "stamps.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

using kestrom::bench::out;

namespace {

double seconds(const QElapsedTimer& timer)
{
    // Nanoseconds to seconds. Example: 2,500,000,000 ns gives 2.5.
    return double(timer.nsecsElapsed()) / 1e9;
}

QString mebibytes(qint64 bytes)
{
    // Whole mebibytes. Example: 3,145,728 bytes gives "3 MiB".
    return QString::number(double(bytes) / 1024 / 1024, 'f', 0) + u" MiB"_s;
}

QString number(qint64 value)
{
    // English grouping for any system locale. Example: 1234567 gives "1,234,567".
    return QLocale(QLocale::English).toString(value);
}

// The SQL texts of every statement that connections opened in this process run while tracing.
QSet<QString> g_traced;
// Guards g_traced, because the trace callback runs on any connection that is stepping statements.
QMutex g_tracedLock;
// The hook stays installed on every connection, so this flag limits recording to the save window
// in checkSavePlans.
bool g_tracing = false;

int traceStatement(unsigned, void*, void* statement, void*)
{
    if (g_tracing) {
        const QMutexLocker lock(&g_tracedLock);
        // sqlite3_sql gives the text as prepared, with placeholders rather than values, so
        // repeated executions of one statement collapse into a single set entry.
        g_traced.insert(QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))));
    }
    return 0;
}

int traceEveryConnection(sqlite3* db, const char**, const sqlite3_api_routines*)
{
    // Attached to every new connection through sqlite3_auto_extension, including connections the
    // engine layer opens itself.
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
    return SQLITE_OK;
}

// The steps of the plan of `sql`, its parameters unbound (NULL).
QStringList planOf(sqlite3* db, const QString& sql)
{
    QStringList steps;
    sqlite3_stmt* explain = nullptr;
    const QByteArray text = (u"EXPLAIN QUERY PLAN "_s + sql).toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &explain, nullptr)
        != SQLITE_OK) {
        // A statement that cannot be explained yields one line that carries the error, instead of
        // an empty plan.
        return {u"cannot explain: "_s + QString::fromUtf8(sqlite3_errmsg(db))};
    }
    while (sqlite3_step(explain) == SQLITE_ROW) {
        // Column 3 of EXPLAIN QUERY PLAN is the readable detail of each step.
        steps.append(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(explain, 3))));
    }
    sqlite3_finalize(explain);
    return steps;
}

// Saves one period of one sample node the way the monitor does, tracing the statements, rolled
// back at the end; then shows each statement's plan. Returns how many plans scan a table.
int checkSavePlans(const QString& path)
{
    // Registered before any connection is opened, so the connections that Kesz opens below are
    // traced as well.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceEveryConnection));
    const auto db = kestrom::db::openDatabase(path);
    // The save is replayed against the latest period and the first top-level node of that period
    // in Dir order.
    const auto last = db->query(u"SELECT max(pdate) FROM Periods"_s);
    const auto node = db->query(u"SELECT Dir FROM Dirs WHERE pdate = ?1 AND DirParentKey = 'r' "
                                "ORDER BY Dir LIMIT 1"_s,
                                {last->value(0)});
    const QString nodename = node->value(0).toString();
    const QString prefix = u"R\\"_s + nodename + u'\\';
    QStringList dirs;
    QList<qint64> sizes;
    QStringList parents = {u"R\\"_s + nodename};
    // ']' is the character after '\\', so the upper bound replaces the prefix's trailing backslash
    // with the next character. The range should take every key that starts with the prefix,
    // provided foldKey keeps the order of these two characters.
    db->forEach(u"SELECT DirParent, Dir, Volmark FROM Dirs WHERE pdate = ?1 AND "
                "DirParentKey >= ?2 AND DirParentKey < ?3"_s,
                {last->value(0), kestrom::places::foldKey(prefix),
                 kestrom::places::foldKey(QString(prefix.chopped(1) + u']'))},
                [&](const kestrom::db::Row& row) {
                    // Each entry's path is made relative to the node, with the node's own prefix
                    // removed.
                    dirs.append(row.text(0).mid(prefix.size()) + u'\\' + row.text(1));
                    sizes.append(row.int64(2));
                });

    Kesz kesz(QFileInfo(path).absolutePath(), Kesz::MessageSink());
    kesz.useDatabase(path);
    kesz.setNodename(nodename);
    kesz.setPdate(kestrom::dateTimeFromText(last->value(0).toString()));
    // Tracing starts only after the setup queries, so only the save statements are recorded.
    g_tracing = true;
    (void)kesz.DefaultLevel();
    kesz.beginSave();
    kesz.SaveFree({u"/"_s}, {1}, {2}, 1);
    kesz.SaveDirs(dirs, sizes, dirs.size(), 0);
    kesz.AddPeriod(kesz.pdate());
    // The save is rolled back, so the sample file is unchanged for the later steps.
    kesz.abandonSave();
    g_tracing = false;

    sqlite3* plans = nullptr;
    // Plans are taken on a separate read-only connection opened after tracing stopped; the scope
    // guard closes it on every return path.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &plans, SQLITE_OPEN_READONLY, nullptr);
    const auto closePlans = qScopeGuard([&] { sqlite3_close(plans); });
    int scans = 0;
    // Sorting makes the printed order the same from run to run, because a set has no order.
    QStringList texts = g_traced.values();
    texts.sort();
    out() << "Query plans of the save path (" << number(dirs.size()) << " entries of " << nodename
          << ", rolled back):\n";
    for (const QString& sql : std::as_const(texts)) {
        // Statements that only control transactions or settings read no table of the layout and
        // are not explained.
        static const QStringList control = {u"BEGIN"_s,     u"COMMIT"_s,  u"ROLLBACK"_s,
                                            u"SAVEPOINT"_s, u"RELEASE"_s, u"PRAGMA"_s};
        if (std::any_of(control.cbegin(), control.cend(),
                        [&](const QString& word) { return sql.startsWith(word); })) {
            continue;
        }
        const QStringList plan = planOf(plans, sql);
        for (const QString& detail : plan) {
            // Opening a connection reads the schema: not a table of the layout.
            scans += detail.startsWith(u"SCAN"_s) && !detail.startsWith(u"SCAN sqlite_master"_s)
                             && !detail.startsWith(u"SCAN pragma_"_s)
                         ? 1
                         : 0;
        }
        // Texts longer than 110 characters are cut so that each statement stays on one line.
        out() << "  " << sql.simplified().left(110) << "\n      "
              << (plan.isEmpty() ? u"(no table read)"_s : plan.join(u"; "_s)) << "\n";
    }
    return scans;
}

void copyFile(const QString& from, const QString& to)
{
    // QFile::copy does not overwrite an existing file, so any old target is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        throw kestrom::Error(u"cannot copy %1 to %2"_s.arg(from, to));
    }
}

// Writes garbage over pages of `path`.
void damagePages(const QString& path, const QList<qint64>& pages)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        throw kestrom::Error(u"cannot open "_s + path);
    }
    // A fixed seed writes the same garbage on every run, so results can be compared between runs.
    QRandomGenerator garbage(547);
    for (const qint64 page : pages) {
        QByteArray bytes(4096, '\0');
        for (char& byte : bytes) {
            byte = char(garbage.bounded(256));
        }
        // In SQLite's file format a b-tree page's first byte is its page type, and 0xff is not a
        // valid type. The page therefore cannot pass as a b-tree page, whatever the random bytes
        // are.
        bytes[0] = char(0xff);
        // Pages are numbered from 1, and the offsets assume 4096-byte pages, so page 1 starts at
        // byte 0.
        file.seek((page - 1) * 4096);
        file.write(bytes);
    }
}

// The leaf pages of a table in key order with their row counts.
QList<std::pair<qint64, int>> leaves(const QString& path, const QString& table)
{
    QList<std::pair<qint64, int>> pages;
    const auto db = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
    // dbstat lists the table's pages; ORDER BY path walks the b-tree in order, which gives the
    // leaves in key order.
    const auto rows = db->query(u"SELECT pageno, ncell FROM dbstat WHERE name = ?1 AND "
                                "pagetype = 'leaf' ORDER BY path"_s,
                                {table});
    for (rows->moveFirst(); !rows->eof(); rows->moveNext()) {
        pages.append({rows->value(0).toLongLong(), rows->value(1).toInt()});
    }
    return pages;
}

// Damages `count` leaves of Dirs spread over the table, repairs, and prints what was kept beside
// what the rows on undamaged pages were, and what a repair that stops at the first unreadable
// page would have kept.
void salvage(const QString& path, int count, const QString& what)
{
    const auto dirs = leaves(path, u"Dirs"_s);
    const qint64 pageCount =
        kestrom::db::openDatabase(path)->query(u"PRAGMA page_count"_s)->value(0).toLongLong();
    qint64 rows = 0;
    qint64 onDamaged = 0;
    qint64 beforeFirst = -1;
    QList<qint64> pages;
    for (int i = 0; i < dirs.size(); ++i) {
        // The leaves are split into count equal strides, and the leaf in the middle of each stride
        // is hit. Example: 100 leaves and a count of 5 give a stride of 20 and hit leaves 10, 30,
        // 50, 70 and 90. With fewer leaves than count the stride is 1, and the first count leaves
        // are hit.
        const bool hit =
            pages.size() < count
            && i % std::max<qsizetype>(1, dirs.size() / count) == dirs.size() / count / 2;
        if (hit) {
            pages.append(dirs[i].first);
            onDamaged += dirs[i].second;
            // Keeps the number of rows counted before the first hit leaf; it stays -1 when nothing
            // is hit.
            beforeFirst = beforeFirst < 0 ? rows : beforeFirst;
        }
        rows += dirs[i].second;
    }
    damagePages(path, pages);
    QElapsedTimer timer;
    timer.start();
    // Only the repair is timed; damaging and counting come before the timer starts.
    const kestrom::db::UpkeepResult result = kestrom::db::repairDatabase(path);
    const double took = seconds(timer);
    out() << "Repair of " << what << ": " << count << " damaged Dirs pages of " << number(pageCount)
          << " pages, " << QString::number(took, 'f', 1) << " s\n";
    if (!result.ok()) {
        out() << "  failed: " << result.message() << "\n";
        return;
    }
    for (const QString& line : result.repair.lines(path)) {
        out() << "  " << line << "\n";
    }
    out() << "  Dirs rows: " << number(rows) << " before, " << number(rows - onDamaged)
          << " on undamaged pages, " << number(beforeFirst)
          << " before the first damaged page (what stopping at it keeps)\n";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Times the sample history, the save path's plans, compaction and repair."_s);
    parser.addHelpOption();
    const QCommandLineOption dirOption(u"dir"_s, u"Folder for the databases."_s, u"folder"_s);
    const QCommandLineOption sampleOption(
        u"sample"_s, u"A sample database to use; written (and timed) when missing."_s, u"path"_s);
    const QCommandLineOption nodesOption(u"nodes"_s, u"Sample nodes."_s, u"n"_s, u"20"_s);
    const QCommandLineOption dirsOption(u"dirs"_s, u"Directory rows per node."_s, u"n"_s,
                                        u"10000"_s);
    const QCommandLineOption periodsOption(u"periods"_s, u"Periods."_s, u"n"_s, u"60"_s);
    parser.addOptions({dirOption, sampleOption, nodesOption, dirsOption, periodsOption});
    parser.process(app);

    // The scratch folder and everything written in it are removed when scratch is destroyed at the
    // end of main.
    QTemporaryDir scratch(parser.isSet(dirOption) ? parser.value(dirOption) + u"/upkeep-XXXXXX"_s
                                                  : QDir::tempPath() + u"/upkeep-XXXXXX"_s);
    const QString folder = scratch.path();
    try {
        const QString sample = parser.isSet(sampleOption) ? parser.value(sampleOption)
                                                          : QDir(folder).filePath(u"sample.mdb"_s);
        // An existing sample is reused as it is, and only a new one is timed; the size options
        // apply only when it is written.
        if (!QFileInfo::exists(sample)) {
            kestrom::dbtool::SampleOptions options;
            options.nodes = parser.value(nodesOption).toInt();
            options.dirs = parser.value(dirsOption).toInt();
            options.periods = parser.value(periodsOption).toInt();
            options.last = kestrom::dbtool::latestWholeHour(QDateTime::currentDateTime());
            out() << "Writing a sample of " << options.nodes << " nodes x " << options.dirs
                  << " directories x " << options.periods << " periods to " << sample << "\n"
                  << Qt::flush;
            QElapsedTimer timer;
            timer.start();
            const auto summary = kestrom::dbtool::writeSample(sample, options);
            const double took = seconds(timer);
            // Example: 1,200,000 Dirs rows in 30.0 s print as 40,000 rows a second.
            out() << "  " << number(summary.dirsRows) << " Dirs rows, "
                  << number(summary.parentsRows) << " Parents rows in "
                  << QString::number(took, 'f', 1) << " s ("
                  << number(qint64(double(summary.dirsRows) / took)) << " rows a second), "
                  << mebibytes(QFileInfo(sample).size()) << "\n"
                  << Qt::flush;
        }

        const int scans = checkSavePlans(sample);
        out() << (scans == 0 ? u"  no statement of the save path scans a table of the layout\n"_s
                             : u"  %1 plan steps scan a table of the layout\n"_s.arg(scans))
              << Qt::flush;

        // Compaction beside a bare VACUUM INTO of the same file, in one run.
        const QString work = QDir(folder).filePath(u"work.mdb"_s);
        copyFile(sample, work);
        // Each call writes a fresh copy of work and deletes it again, so calls before and after
        // the compaction time the same operation.
        const auto bareVacuum = [&] {
            const QString target = QDir(folder).filePath(u"bare.md1"_s);
            QElapsedTimer timer;
            timer.start();
            kestrom::db::openDatabase(work)->execute(u"VACUUM INTO ?1"_s, {target});
            const double took = seconds(timer);
            QFile::remove(target);
            return took;
        };
        const double bareBefore = bareVacuum();
        QElapsedTimer timer;
        timer.start();
        (void)kestrom::db::openDatabase(work)->query(u"PRAGMA quick_check"_s);
        const double check = seconds(timer);
        timer.restart();
        const kestrom::db::UpkeepResult compacted = kestrom::db::compactRepairDatabase(work);
        const double upkeep = seconds(timer);
        const double bareAfter = bareVacuum();
        timer.restart();
        kestrom::db::openDatabase(work)->execute(u"VACUUM"_s);
        const double inPlace = seconds(timer);
        out() << "Compaction of " << mebibytes(QFileInfo(work).size()) << ": "
              << (compacted.ok() ? QString() : compacted.message() + u" "_s)
              << "compact-and-repair " << QString::number(upkeep, 'f', 1) << " s (its page check "
              << "alone " << QString::number(check, 'f', 1) << " s), bare VACUUM INTO "
              << QString::number(bareBefore, 'f', 1) << " s before it and "
              << QString::number(bareAfter, 'f', 1) << " s after it: "
              << QString::number(upkeep / std::min(bareBefore, bareAfter), 'f', 2)
              << " x the bare copy; a bare VACUUM in place " << QString::number(inPlace, 'f', 1)
              << " s\n"
              << Qt::flush;
        QFile::remove(work);
        // The compaction's backup copy is removed as well, so the scratch folder does not fill
        // with copies of the sample.
        QFile::remove(compacted.backup);

        // The damage of the report that asked for this: 5 damaged pages of about 547.
        const QString small = QDir(folder).filePath(u"small.mdb"_s);
        kestrom::dbtool::SampleOptions smallOptions;
        smallOptions.nodes = 3;
        smallOptions.dirs = 1350;
        smallOptions.periods = 3;
        smallOptions.last = kestrom::dbtool::latestWholeHour(QDateTime::currentDateTime());
        (void)kestrom::dbtool::writeSample(small, smallOptions);
        // The small database gives a case with few Dirs leaves, next to the large sample below.
        salvage(small, 5, u"a database of about 10,000 Dirs rows"_s);

        copyFile(sample, work);
        salvage(work, 5, u"the large sample"_s);
        QFile::remove(work);
        // The repair of the large copy leaves a ".damaged" file beside it, which is removed here
        // with the copy.
        QFile::remove(work + u".damaged"_s);
    } catch (const kestrom::Error& error) {
        // Failures from any step end the benchmark with status 1 after printing their description.
        out() << "failed: " << error.description() << "\n";
        return 1;
    }
    return 0;
}
