// kestrom-purge-bench: times the purge of a large sample database against the bare SQL delete
// statements it runs, and the compaction and repair of the result against a bare VACUUM INTO,
// each pair on copies of the same file, side by side. Prints medians; asserts nothing.

#include "benchsupport.h"
#include "database.h"
#include "historypurge.h"
#include "schema.h"
#include "upkeep.h"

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
#include <functional>
#include <sqlite3.h>
#include <vector>

using namespace Qt::StringLiterals;

using kestrom::bench::out;

namespace {

// The sample: per daily period and node, this many Dirs, Parents and Disks rows.
constexpr int kNodes = 20;
constexpr int kDirsPerNode = 3000;
constexpr int kParentsPerNode = 600;
constexpr int kDisksPerNode = 2;
// One Periods row plus, per node, 3000 Dirs, 600 Parents and 2 Disks rows: 1 + 20 × 3602 = 72,041
// rows per daily period, the unit makeSample divides the requested row count by.
constexpr qint64 kRowsPerPeriod =
    1 + qint64(kNodes) * (kDirsPerNode + kParentsPerNode + kDisksPerNode);

// Periods comes first, and this order is the order bareDeletes deletes in. totalRows and the
// query-plan printout walk the same list.
const std::array kTables = {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s};

// Never returns. std::exit does not unwind the stack, so automatic objects of the callers, open
// Raw connections included, are not destroyed.
void fail(const QString& message)
{
    out() << "kestrom-purge-bench: " << message << "\n";
    out().flush();
    std::exit(1);
}

// A connection of SQLite's own, without the engine layer: what the bare statements run on.
class Raw
{
public:
    // Opens read-write without SQLITE_OPEN_CREATE, so the file must already exist. makeSample
    // therefore calls createDatabase before opening one.
    explicit Raw(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE,
                            nullptr)
            != SQLITE_OK) {
            fail(u"cannot open "_s + path);
        }
    }
    ~Raw() { sqlite3_close_v2(m_db); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // SQLite allocates the error text, so it is copied into a QString and released with
    // sqlite3_free before fail exits.
    void exec(const QString& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            const QString text = QString::fromUtf8(message);
            sqlite3_free(message);
            fail(sql + u": "_s + text);
        }
    }
    // The returned statement belongs to the caller, who must pass it to sqlite3_finalize. The -1
    // length makes SQLite read the UTF-8 text up to its terminating NUL.
    sqlite3_stmt* prepare(const QString& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            fail(sql + u": "_s + QString::fromUtf8(sqlite3_errmsg(m_db)));
        }
        return stmt;
    }
    // Only for statements that yield no rows: anything but SQLITE_DONE ends the program. The reset
    // lets the same prepared statement be bound and stepped again, as makeSample does for every
    // row.
    void run(sqlite3_stmt* stmt)
    {
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
        }
        sqlite3_reset(stmt);
    }
    // Each result row becomes one string of its column texts joined by " | ". A NULL column comes
    // back from sqlite3_column_text as a null pointer and turns into an empty string.
    QStringList rows(const QString& sql)
    {
        sqlite3_stmt* stmt = prepare(sql);
        QStringList texts;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList values;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                values.append(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))));
            }
            texts.append(values.join(u" | "_s));
        }
        sqlite3_finalize(stmt);
        return texts;
    }

private:
    sqlite3* m_db = nullptr;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so callers may pass temporaries such as
// range.to.toUtf8() that die when the call returns.
void bindText(sqlite3_stmt* stmt, int index, const QByteArray& text)
{
    sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

// A sample of daily periods up to yesterday, 20 nodes with a drive each, written with plain
// INSERTs: about `rows` rows in all.
void makeSample(const QString& path, qint64 rows, const QDate& today)
{
    // createDatabase lays down the schema first, since Raw can only open an existing file.
    kestrom::db::createDatabase(path);
    Raw db(path);
    // Skipping syncs only speeds up the fill. The timed runs later work on copies opened by other
    // connections.
    db.exec(u"PRAGMA synchronous = OFF"_s);
    sqlite3_stmt* period = db.prepare(u"INSERT INTO Periods (pdate) VALUES (?)"_s);
    sqlite3_stmt* dir =
        db.prepare(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey,"
                   " DirParentKey) VALUES (?1, ?2, ?3, ?4, lower(?2), lower(?3))"_s);
    sqlite3_stmt* parent = db.prepare(
        u"INSERT INTO Parents (pdate, DirParent, DirParentKey) VALUES (?1, ?2, lower(?2))"_s);
    sqlite3_stmt* disk =
        db.prepare(u"INSERT INTO Disks (pdate, Disk, DiskParent, DiskFree, DiskSize, DiskKey,"
                   " DiskParentKey) VALUES (?1, ?2, ?3, ?4, ?5, lower(?2), lower(?3))"_s);
    // Rounds to the nearest whole period, never fewer than one. For the default 5,000,000 rows:
    // (5,000,000 + 36,020) / 72,041 = 69 periods, 4,970,829 rows.
    const qint64 periods = std::max<qint64>(1, (rows + kRowsPerPeriod / 2) / kRowsPerPeriod);
    // Counting p down writes the oldest period first, and the last one written is yesterday (p =
    // 1).
    for (qint64 p = periods; p >= 1; --p) {
        const QByteArray stamp = today.addDays(-p).toString(u"yyyy-MM-dd"_s).toUtf8() + " 03:00:00";
        // One transaction per period, so a period's 72,041 inserts are committed together.
        db.exec(u"BEGIN"_s);
        bindText(period, 1, stamp);
        db.run(period);
        for (int n = 0; n < kNodes; ++n) {
            const QByteArray node = "Node" + QByteArray::number(n);
            const QByteArray nodePath = "R\\" + node;
            const QByteArray drivePath = nodePath + "\\C:";
            for (int d = 0; d < kDirsPerNode; ++d) {
                QByteArray leaf;
                QByteArray parentPath;
                // Row 0 is the node itself under R, row 1 its C: drive under the node, and every
                // later row sits below a department folder on that drive.
                if (d == 0) {
                    leaf = node;
                    parentPath = "R";
                } else if (d == 1) {
                    leaf = "C:";
                    parentPath = nodePath;
                } else {
                    // Directories two levels down: 60 top directories of 50 entries each.
                    const int top = d / 50;
                    leaf = d % 50 == 0 ? QByteArray(".") : "Project " + QByteArray::number(d % 50);
                    parentPath = drivePath + "\\Department " + QByteArray::number(top);
                }
                bindText(dir, 1, stamp);
                bindText(dir, 2, leaf);
                bindText(dir, 3, parentPath);
                // A deterministic size that changes from period to period and stays below 10^9.
                // For d = 2, p = 1 it is 2 × 7919 + 31 = 15,869.
                sqlite3_bind_int64(dir, 4, (qint64(d) * 7919 + p * 31) % 1'000'000'000);
                db.run(dir);
            }
            // a / 10 and a % 10 spread the 600 rows over Departments 0 to 59 with Projects 0 to 9
            // each.
            for (int a = 0; a < kParentsPerNode; ++a) {
                bindText(parent, 1, stamp);
                bindText(parent, 2,
                         drivePath + "\\Department " + QByteArray::number(a / 10) + "\\Project "
                             + QByteArray::number(a % 10));
                db.run(parent);
            }
            for (int k = 0; k < kDisksPerNode; ++k) {
                bindText(disk, 1, stamp);
                bindText(disk, 2, k == 0 ? QByteArray("C:") : QByteArray("D:"));
                bindText(disk, 3, nodePath);
                // Free space moves by one byte per period, so each period's Disks rows differ.
                sqlite3_bind_int64(disk, 4, 1'000'000'000 + p);
                sqlite3_bind_int64(disk, 5, 4'000'000'000);
                db.run(disk);
            }
        }
        db.exec(u"COMMIT"_s);
    }
    // All four statements stay prepared across every period and are finalized only once the fill
    // is over.
    for (sqlite3_stmt* stmt : {period, dir, parent, disk}) {
        sqlite3_finalize(stmt);
    }
}

// Sums count(*) over the four tables. An empty result would read as 0 through value(0).
qint64 totalRows(const QString& path)
{
    Raw db(path);
    qint64 total = 0;
    for (const QString& table : kTables) {
        total += db.rows(u"SELECT count(*) FROM "_s + table).value(0).toLongLong();
    }
    return total;
}

// The old target is removed first because QFile::copy does not overwrite an existing file.
void copy(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        fail(u"cannot copy %1 to %2"_s.arg(from, to));
    }
}

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Takes the vector by value, so sorting leaves the caller's samples alone. With an even count it
// picks the upper middle, e.g. index 2 of 4. The vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The statements the purge runs, on SQLite's own connection: one transaction, the same texts
// and values, Periods first.
void bareDeletes(const QString& path, const QList<kestrom::queries::StampRange>& ranges)
{
    Raw db(path);
    // The page cache the engine layer gives its connections (32 MiB), so that the two differ
    // only in what stands around the statements.
    db.exec(u"PRAGMA cache_size = -32768"_s);
    // IMMEDIATE takes the write lock before the first delete instead of at the first write.
    db.exec(u"BEGIN IMMEDIATE"_s);
    // Every range is deleted from one table before the next table starts. The two statements are
    // prepared per table because the table name is part of their text.
    for (const QString& table : kTables) {
        sqlite3_stmt* open = db.prepare(u"DELETE FROM %1 WHERE pdate < ?"_s.arg(table));
        sqlite3_stmt* closed =
            db.prepare(u"DELETE FROM %1 WHERE pdate >= ? AND pdate < ?"_s.arg(table));
        for (const auto& range : ranges) {
            // An empty lower bound marks an open range: everything before `to` goes.
            if (range.from.isEmpty()) {
                bindText(open, 1, range.to.toUtf8());
                db.run(open);
            } else {
                bindText(closed, 1, range.from.toUtf8());
                bindText(closed, 2, range.to.toUtf8());
                db.run(closed);
            }
        }
        sqlite3_finalize(open);
        sqlite3_finalize(closed);
    }
    db.exec(u"COMMIT"_s);
}

// The purge as the viewer and volmarkdb run it: open, check, purge.
kestrom::queries::PurgeCounts libraryPurge(const QString& path,
                                           const QList<kestrom::queries::StampRange>& ranges)
{
    // The timed figure includes opening and verifying the file, not just the deletes.
    const auto db = kestrom::db::openDatabase(path);
    kestrom::db::verifyDatabase(*db);
    return kestrom::queries::purge(*db, ranges);
}

// Compaction and repair as the viewer and volmarkdb compact run them.
void compactAndRepair(const QString& path)
{
    // A failed compaction or repair ends the program with the result's message, so later timings
    // only ever cover successful runs.
    const kestrom::db::UpkeepResult result = kestrom::db::compactRepairDatabase(path);
    if (!result.ok()) {
        fail(result.message());
    }
}

// VACUUM INTO writes the compacted copy to a new file and leaves the source unchanged. SQLite
// refuses a target that already holds data, hence the removal first.
void bareVacuumInto(const QString& path)
{
    const QString target = path + u".vacuum"_s;
    QFile::remove(target);
    Raw db(path);
    sqlite3_stmt* stmt = db.prepare(u"VACUUM INTO ?"_s);
    bindText(stmt, 1, QFile::encodeName(target));
    db.run(stmt);
    sqlite3_finalize(stmt);
}

// Rounds to whole milliseconds: 0.1234 s prints as "123 ms".
QString ms(double s)
{
    return u"%1 ms"_s.arg(s * 1000, 0, 'f', 0);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Times the purge against its bare delete statements, and compaction and repair against "
        "VACUUM INTO."_s);
    parser.addHelpOption();
    const QCommandLineOption rowsOption(u"rows"_s, u"Rows of the sample (5000000)."_s, u"n"_s,
                                        u"5000000"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"Timed runs of each (3)."_s, u"n"_s, u"3"_s);
    const QCommandLineOption dirOption(
        u"dir"_s, u"Folder for the files; the sample made there is kept and used again."_s,
        u"dir"_s);
    parser.addOptions({rowsOption, runsOption, dirOption});
    parser.process(app);
    // Text that is not a number yields 0 rows, which makeSample still turns into one period.
    const qint64 rows = parser.value(rowsOption).toLongLong();
    // At least one run, so the medians below always have a sample to pick.
    const int runs = std::max(1, parser.value(runsOption).toInt());

    // Made even when --dir is given but used only without it. Its folder, and a sample made in it,
    // go away when main returns.
    QTemporaryDir scratch;
    const QString folder = parser.isSet(dirOption) ? parser.value(dirOption) : scratch.path();
    QDir().mkpath(folder);
    // The row count is part of the name, so a sample of another size gets its own file, and an
    // existing one is reused.
    const QString sample = QDir(folder).filePath(u"sample%1.mdb"_s.arg(rows));
    // Read once, so the sample's last period and the purge ranges refer to the same day. A kept
    // sample keeps the dates of the day it was made.
    const QDate today = QDate::currentDate();
    if (!QFileInfo::exists(sample)) {
        out() << "Making the sample of " << rows << " rows in " << sample << "...\n";
        out().flush();
        const double made = seconds([&] { makeSample(sample, rows, today); });
        out() << "  made in " << ms(made) << "\n";
    }
    const qint64 total = totalRows(sample);
    out() << "Sample: " << sample << ", " << total << " rows, "
          << QFileInfo(sample).size() / (1024 * 1024) << " MiB\n";

    // One moment for every run: the same ranges, so the same rows go.
    const QDateTime now(today, QTime(12, 0));
    // Computed once from a fixed noon of today, so every run removes the same rows.
    const QList<kestrom::queries::StampRange> ranges =
        kestrom::queries::purgeRanges(kestrom::queries::PurgeLimits{}, now);
    {
        // Scoped so this connection is closed before the sample is copied.
        Raw db(sample);
        out() << "Query plans:\n";
        for (const QString& table : kTables) {
            // Shows only the closed-range form of each delete.
            for (const QString& plan :
                 db.rows(u"EXPLAIN QUERY PLAN DELETE FROM %1 WHERE pdate >= ? AND pdate < ?"_s.arg(
                     table))) {
                out() << "  " << table << ": " << plan << "\n";
            }
        }
    }

    const QString a = QDir(folder).filePath(u"purge-library.mdb"_s);
    const QString b = QDir(folder).filePath(u"purge-bare.mdb"_s);
    const QString c = QDir(folder).filePath(u"purge-tool.mdb"_s);
    // Looked up relative to the benchmark's own folder. It is timed only when it exists.
    const QString tool = QCoreApplication::applicationDirPath() + u"/../dbtool/volmarkdb"_s;
    std::vector<double> library;
    std::vector<double> bare;
    std::vector<double> command;
    kestrom::queries::PurgeCounts counts;
    // Each run starts from fresh copies of the unpurged sample, so every purge removes the same
    // rows.
    for (int run = 0; run < runs; ++run) {
        copy(sample, a);
        copy(sample, b);
        copy(sample, c);
        // Alternate which goes first, so neither always meets the other's leftovers.
        const auto timeLibrary = [&] {
            // counts is overwritten each run. Since the ranges are fixed, the last run's counts
            // stand for all of them.
            library.push_back(seconds([&] { counts = libraryPurge(a, ranges); }));
        };
        const auto timeBare = [&] {
            bare.push_back(seconds([&] { bareDeletes(b, ranges); }));
        };
        if (run % 2 == 0) {
            timeLibrary();
            timeBare();
        } else {
            timeBare();
            timeLibrary();
        }
        // Runs after both in-process purges. Its time includes starting the program, and its exit
        // status is not looked at.
        if (QFileInfo::exists(tool)) {
            command.push_back(seconds([&] {
                QProcess process;
                process.start(tool, {u"purge"_s, c});
                process.waitForFinished(-1);
            }));
        }
    }
    const qint64 removed = counts.periods + counts.dirs + counts.parents + counts.disks;
    // The share is of the total counted before any purge, e.g. 720,410 of 4,970,829 rows prints as
    // 14.5 %.
    out() << "Purge with the default limits: " << removed << " of " << total << " rows removed ("
          << QString::number(100.0 * double(removed) / double(total), 'f', 1) << " %), "
          << ranges.size() << " ranges x 4 tables\n";
    const double bareMedian = median(bare);
    out() << "  bare DELETE statements (SQLite alone, same cache size): " << ms(bareMedian) << "\n";
    out() << "  purge() through the engine layer:       " << ms(median(library)) << "  ratio "
          << QString::number(median(library) / bareMedian, 'f', 2) << "\n";
    if (!command.empty()) {
        out() << "  volmarkdb purge (the whole program):   " << ms(median(command)) << "  ratio "
              << QString::number(median(command) / bareMedian, 'f', 2) << "\n";
    }

    // Compaction and repair of the purged file against VACUUM INTO of the same file.
    const QString purged = QDir(folder).filePath(u"purged.mdb"_s);
    // The last library-purged copy becomes the common starting file for both timings below.
    copy(a, purged);
    const QString d = QDir(folder).filePath(u"upkeep.mdb"_s);
    const QString e = QDir(folder).filePath(u"vacuum.mdb"_s);
    std::vector<double> upkeep;
    std::vector<double> vacuum;
    for (int run = 0; run < runs; ++run) {
        // Fresh copies each run, since compaction changes d in place and VACUUM INTO needs its
        // target removed again.
        copy(purged, d);
        copy(purged, e);
        const auto timeUpkeep = [&] {
            upkeep.push_back(seconds([&] { compactAndRepair(d); }));
        };
        const auto timeVacuum = [&] {
            vacuum.push_back(seconds([&] { bareVacuumInto(e); }));
        };
        if (run % 2 == 0) {
            timeUpkeep();
            timeVacuum();
        } else {
            timeVacuum();
            timeUpkeep();
        }
    }
    // The second size is d after its last in-place compaction and repair.
    out() << "Compact and repair of the purged file (" << QFileInfo(purged).size() / (1024 * 1024)
          << " MiB, " << QFileInfo(d).size() / (1024 * 1024) << " MiB compacted):\n";
    out() << "  bare VACUUM INTO (SQLite alone):        " << ms(median(vacuum)) << "\n";
    out() << "  compact and repair, in place:           " << ms(median(upkeep)) << "  ratio "
          << QString::number(median(upkeep) / median(vacuum), 'f', 2) << "\n";

    // The sample itself is left out, so a sample made under --dir stays for later runs. The last
    // name is d with its final character replaced by 2, i.e. upkeep.md2.
    const QStringList leftovers = {
        a, b, c, purged, d, e, QString(e + u".vacuum"_s), QString(d.left(d.size() - 1) + u'2')};
    for (const QString& file : leftovers) {
        QFile::remove(file);
    }
    return 0;
}
