// The built volmarkdb: its command line, a new database, a sample history written as monitors
// write, a history copied from one database into another, compaction and repair of a database
// file, and a server location's password, which no line of output shows.

#include "database.h"
#include "schema.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using kestrom::test::fileBytes;
using kestrom::test::queryRows;
using kestrom::test::writeBytes;

namespace {

struct Run
{
    int exitCode = -1;
    QString output; // standard output
    QString errors; // standard error
};

// Runs the built volmarkdb in `folder`; with `output` its standard output goes to that file.
Run volmarkdb(const QStringList& args, const QString& folder, const QString& output = {})
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    if (!output.isEmpty()) {
        tool.setStandardOutputFile(output);
    }
    tool.start(kestrom::test::builtProgram(u"dbtool/volmarkdb"_s), args);
    Run run;
    if (!tool.waitForFinished(120'000) || tool.exitStatus() != QProcess::NormalExit) {
        run.errors = u"did not end normally: "_s + tool.errorString();
        return run;
    }
    run.exitCode = tool.exitCode();
    run.output = QString::fromUtf8(tool.readAllStandardOutput());
    run.errors = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

qint64 scalar(const QString& path, const QString& sql, const kestrom::db::Params& params = {})
{
    return queryRows(path, sql, params).value(0).value(0).toLongLong();
}

// Every Dirs row in rowid order, values joined.
QStringList dirsRows(const QString& path)
{
    QStringList rows;
    for (const QVariantList& row :
         queryRows(path, u"SELECT pdate, Dir, DirParent, Volmark FROM Dirs ORDER BY rowid"_s)) {
        rows.append(row[0].toString() + u'|' + row[1].toString() + u'|' + row[2].toString() + u'|'
                    + row[3].toString());
    }
    return rows;
}

// Every row of every table of the database at `path`, as sorted texts per table: two databases
// that hold the same rows give the same map, whatever order or engine holds them.
QMap<QString, QStringList> allRows(const QString& path)
{
    return {
        {u"Periods"_s, kestrom::test::rowTexts(path, u"SELECT pdate FROM Periods"_s)},
        {u"Dirs"_s, kestrom::test::rowTexts(path, u"SELECT pdate, Dir, DirParent, Volmark, DirKey, "
                                                  u"DirParentKey FROM Dirs"_s)},
        {u"Parents"_s,
         kestrom::test::rowTexts(path, u"SELECT pdate, DirParent, DirParentKey FROM Parents"_s)},
        {u"Disks"_s,
         kestrom::test::rowTexts(path, u"SELECT pdate, Disk, DiskParent, DiskFree, "
                                       u"DiskSize, DiskKey, DiskParentKey FROM Disks"_s)},
        {u"Todo"_s, kestrom::test::rowTexts(path, u"SELECT Nodename, DirParent, Levels, LogFile, "
                                                  u"NodenameKey, DirParentKey FROM Todo"_s)},
    };
}

// A location with a password that no output may show, on a port where no server answers.
const QString kSecret = u"S3cretPw"_s;
const QString kSecretLocation = u"postgresql://kestrom:S3cretPw@127.0.0.1:1/kestrom"_s;

const QStringList kSampleArgs = {u"--nodes"_s,   u"4"_s,  u"--dirs"_s, u"300"_s,
                                 u"--periods"_s, u"12"_s, u"--last"_s, u"2024-06-30 18:00"_s,
                                 u"--seed"_s,    u"7"_s};

} // namespace

class TestVolmarkdb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void commandLine_data();
    void commandLine();
    void helpAndVersion_data();
    void helpAndVersion();
    void lostOutputFails_data();
    void lostOutputFails();
    void sampleIsARealisticHistory();
    void sampleIsRepeatableAndRefusesAHistory();
    void compactAndRepair();
    void upkeepFailuresSayWhichStep();
    void copyCarriesAWholeHistory_data();
    void copyCarriesAWholeHistory();
    void everyCommandOnBothEngines_data();
    void everyCommandOnBothEngines();
    void serverRepairWithoutTheRightToCheck();
    void copyAppendsBesideAHistory();
    void copyRefusals_data();
    void copyRefusals();
    void passwordNeverShown_data();
    void passwordNeverShown();

private:
    [[nodiscard]] QString scratch(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<kestrom::test::ScratchSettings> m_settings;
};

void TestVolmarkdb::init()
{
    m_settings = std::make_unique<kestrom::test::ScratchSettings>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestVolmarkdb::commandLine_data()
{
    QTest::addColumn<QStringList>("args"); // "@" stands for the database path
    QTest::addColumn<bool>("fileBefore");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("levels"); // of the new default row; 0: no database is made
    QTest::addColumn<QString>("says");

    QTest::newRow("create") << QStringList{u"create"_s, u"@"_s} << false << 0 << 3
                            << u"default directory level 3"_s;
    QTest::newRow("--levels N") << QStringList{u"create"_s, u"@"_s, u"--levels"_s, u"7"_s} << false
                                << 0 << 7 << u"level 7"_s;
    QTest::newRow("--levels=N first")
        << QStringList{u"create"_s, u"--levels=2"_s, u"@"_s} << false << 0 << 2 << u"level 2"_s;
    QTest::newRow("--help") << QStringList{u"--help"_s} << false << 0 << 0 << u"compact PATH"_s;
    QTest::newRow("level too low") << QStringList{u"create"_s, u"@"_s, u"--levels"_s, u"1"_s}
                                   << false << 2 << 0 << u"--levels"_s;
    QTest::newRow("level not a number")
        << QStringList{u"create"_s, u"@"_s, u"--levels=x"_s} << false << 2 << 0 << u"\"x\""_s;
    QTest::newRow("level missing")
        << QStringList{u"create"_s, u"@"_s, u"--levels"_s} << false << 2 << 0 << u"--levels"_s;
    QTest::newRow("no command") << QStringList{} << false << 2 << 0 << u"create, sample"_s;
    QTest::newRow("other command")
        << QStringList{u"drop"_s, u"@"_s} << false << 2 << 0 << u"\"drop\""_s;
    QTest::newRow("help on no command")
        << QStringList{u"help"_s, u"drop"_s} << false << 2 << 0 << u"\"drop\""_s;
    QTest::newRow("no path") << QStringList{u"create"_s} << false << 2 << 0 << u"PATH"_s;
    QTest::newRow("two paths") << QStringList{u"create"_s, u"@"_s, u"other.mdb"_s} << false << 2
                               << 0 << u"other.mdb"_s;
    QTest::newRow("unknown option")
        << QStringList{u"create"_s, u"@"_s, u"--force"_s} << false << 2 << 0 << u"--force"_s;
    QTest::newRow("existing file")
        << QStringList{u"create"_s, u"@"_s} << true << 1 << 0 << u"already exists"_s;
    QTest::newRow("sample without nodes") << QStringList{u"sample"_s, u"@"_s, u"--nodes"_s, u"0"_s}
                                          << false << 2 << 0 << u"--nodes"_s;
    QTest::newRow("sample every what")
        << QStringList{u"sample"_s, u"@"_s, u"--every=5x"_s} << false << 2 << 0 << u"\"5x\""_s;
    QTest::newRow("sample at half past")
        << QStringList{u"sample"_s, u"@"_s, u"--last"_s, u"2024-01-01 10:30"_s} << false << 2 << 0
        << u"whole hour"_s;
    QTest::newRow("sample --append=yes")
        << QStringList{u"sample"_s, u"@"_s, u"--append=yes"_s} << false << 2 << 0 << u"--append"_s;
    QTest::newRow("compact with an option")
        << QStringList{u"compact"_s, u"@"_s, u"--levels"_s, u"3"_s} << false << 2 << 0
        << u"--levels"_s;
    QTest::newRow("repair without a path")
        << QStringList{u"repair"_s} << false << 2 << 0 << u"repair needs the PATH"_s;
    QTest::newRow("repair of a missing file")
        << QStringList{u"repair"_s, u"@"_s} << false << 1 << 0 << u"repairing database"_s;
}

void TestVolmarkdb::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, fileBefore);
    QFETCH(int, exitCode);
    QFETCH(int, levels);
    QFETCH(QString, says);

    const QString path = scratch(u"new folder/Äpfel volmark.mdb"_s);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (fileBefore) {
        writeBytes(path, "keep me");
    }
    args.replaceInStrings(u"@"_s, path);

    const Run run = volmarkdb(args, m_dir->path());
    QCOMPARE(run.exitCode, exitCode);
    const QString said = run.output + run.errors;
    QVERIFY2(said.contains(says), qPrintable(said));
    if (exitCode == 2) {
        QVERIFY2(run.errors.contains(u"Usage:"_s), qPrintable(run.errors));
    } else if (exitCode == 1) {
        QVERIFY2(run.errors.contains(path), qPrintable(run.errors));
    }
    QVERIFY(!QFile::exists(scratch(u"other.mdb"_s)));

    if (fileBefore) {
        QCOMPARE(fileBytes(path), QByteArray("keep me"));
    } else if (levels == 0) {
        QVERIFY(!QFile::exists(path));
    } else {
        QCOMPARE(scalar(path, u"SELECT Levels FROM Todo WHERE NodenameKey = ?1"_s,
                        {u"<defaultnodename>"_s}),
                 levels);
    }
}

void TestVolmarkdb::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");    // the output starts with it
    QTest::addColumn<QString>("notSays"); // the output lacks it: another command's usage

    const QString general = u"Usage: volmarkdb COMMAND PATH"_s;
    QTest::newRow("--help") << QStringList{u"--help"_s} << general << u"Usage: volmarkdb purge"_s;
    QTest::newRow("help") << QStringList{u"help"_s} << general << u"Usage: volmarkdb purge"_s;
    QTest::newRow("create --help")
        << QStringList{u"create"_s, u"--help"_s} << u"Usage: volmarkdb create PATH [--levels N]"_s
        << u"sample PATH"_s;
    QTest::newRow("help sample") << QStringList{u"help"_s, u"sample"_s}
                                 << u"Usage: volmarkdb sample PATH"_s << u"create PATH"_s;
    QTest::newRow("compact PATH -h") << QStringList{u"compact"_s, u"x.mdb"_s, u"-h"_s}
                                     << u"Usage: volmarkdb compact PATH"_s << u"repair PATH"_s;
    QTest::newRow("repair --help") << QStringList{u"repair"_s, u"--help"_s}
                                   << u"Usage: volmarkdb repair PATH"_s << u"compact PATH"_s;
    QTest::newRow("purge --help") << QStringList{u"purge"_s, u"--help"_s}
                                  << u"Usage: volmarkdb purge PATH"_s << u"create PATH"_s;
    QTest::newRow("help purge") << QStringList{u"help"_s, u"purge"_s}
                                << u"Usage: volmarkdb purge PATH"_s << u"create PATH"_s;
    QTest::newRow("report --help") << QStringList{u"report"_s, u"--help"_s}
                                   << u"Usage: volmarkdb report SUBCOMMAND"_s << u"create PATH"_s;
    QTest::newRow("help report") << QStringList{u"help"_s, u"report"_s}
                                 << u"Usage: volmarkdb report SUBCOMMAND"_s << u"create PATH"_s;
    QTest::newRow("--version") << QStringList{u"--version"_s} << u"volmarkdb "_s << u"Usage"_s;
}

// Help and the version go to standard output with exit status 0 and change nothing.
void TestVolmarkdb::helpAndVersion()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QFETCH(QString, notSays);
    const Run run = volmarkdb(args, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errors, QString());
    QVERIFY2(run.output.startsWith(says) && !run.output.contains(notSays), qPrintable(run.output));
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void TestVolmarkdb::lostOutputFails_data()
{
    QTest::addColumn<QStringList>("args"); // "@" stands for a database with a sample history
    QTest::addColumn<int>("exitCode");     // with an output that can be written

    QTest::newRow("--help") << QStringList{u"--help"_s} << 0;
    QTest::newRow("--version") << QStringList{u"--version"_s} << 0;
    QTest::newRow("create") << QStringList{u"create"_s, u"new.mdb"_s} << 0;
    QTest::newRow("purge --dry-run") << QStringList{u"purge"_s, u"@"_s, u"--dry-run"_s} << 0;
    QTest::newRow("report history as CSV")
        << QStringList{u"report"_s, u"history"_s, u"@"_s, u"R"_s, u"--format"_s, u"csv"_s} << 0;
    QTest::newRow("report disks for Prometheus")
        << QStringList{u"report"_s, u"disks"_s, u"@"_s, u"--format"_s, u"prometheus"_s} << 0;
    QTest::newRow("repair") << QStringList{u"repair"_s, u"@"_s} << 0;
}

// An answer that cannot be written (a full disk) is a failure: exit status 2 and a message,
// never the status of a written answer.
void TestVolmarkdb::lostOutputFails()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    const QString path = scratch(u"volmark.mdb"_s);
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, path} + kSampleArgs, m_dir->path()).exitCode, 0);
    args.replaceInStrings(u"@"_s, path);

    const Run written = volmarkdb(args, m_dir->path());
    QCOMPARE(written.exitCode, exitCode);
    QVERIFY(!written.output.isEmpty());
    QFile::remove(scratch(u"new.mdb"_s));

    const Run lost = volmarkdb(args, m_dir->path(), u"/dev/full"_s);
    QCOMPARE(lost.exitCode, 2);
    QVERIFY2(lost.errors.contains(u"the output could not be written: "_s), qPrintable(lost.errors));
}

void TestVolmarkdb::sampleIsARealisticHistory()
{
    const QString path = scratch(u"sample.mdb"_s);
    const Run run = volmarkdb(QStringList{u"sample"_s, path} + kSampleArgs, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(u"Sample written to "_s + path + u" (a new database)"_s)
                 && run.output.contains(u"2024-06-19 18:00:00 to 2024-06-30 18:00:00"_s),
             qPrintable(run.output));

    // One period a day at the same hour, the newest as asked.
    QStringList stamps;
    for (const QVariantList& row : queryRows(path, u"SELECT pdate FROM Periods ORDER BY pdate"_s)) {
        stamps.append(row[0].toString());
    }
    QCOMPARE(stamps.size(), 12);
    QCOMPARE(stamps.first(), u"2024-06-19 18:00:00"_s);
    QCOMPARE(stamps.last(), u"2024-06-30 18:00:00"_s);
    QCOMPARE(QString::number(scalar(path, u"SELECT count(*) FROM Dirs"_s)),
             run.output.section(u"rows     "_s, 1).section(u' ', 0, 0).remove(u','));

    // Sample nodes, one of them first seen half way.
    QStringList firstSeen;
    for (const QVariantList& row :
         queryRows(path, u"SELECT Dir, min(pdate) FROM Dirs WHERE DirParent = 'R' GROUP BY Dir "
                         "ORDER BY Dir"_s)) {
        QVERIFY2(row[0].toString().startsWith(u"sample-"_s), qPrintable(row[0].toString()));
        firstSeen.append(row[1].toString());
    }
    QCOMPARE(firstSeen.size(), 4);
    QCOMPARE(firstSeen.count(stamps[0]), 3);
    QCOMPARE(firstSeen.count(stamps[6]), 1);
    QCOMPARE(scalar(path, u"SELECT count(*) FROM Todo WHERE Nodename LIKE 'sample-%'"_s), 4);

    // Totals add up: every place with rows below it (the node, a drive, a broken-down
    // directory) holds the sum of them.
    const QString sums = uR"(SELECT count(*), sum(c.total <> p.Volmark) FROM Dirs p JOIN
        (SELECT pdate, DirParentKey AS parent, sum(Volmark) AS total FROM Dirs
         GROUP BY pdate, DirParentKey) c
        ON c.pdate = p.pdate AND c.parent = p.DirParentKey || '\' || p.DirKey)"_s;
    const QVariantList added = queryRows(path, sums)[0];
    QVERIFY(added[0].toLongLong() > 1000);
    QCOMPARE(added[1].toLongLong(), 0);

    // Nested below several drives, each node down to its own level (3 to 5): its deepest
    // broken-down directory lies one level above it.
    QVERIFY(scalar(path, u"SELECT count(*) FROM Disks WHERE pdate = ?1"_s, {stamps.last()}) > 4);
    QMap<QString, int> deepest;
    for (const QVariantList& row : queryRows(path, u"SELECT DISTINCT DirParent FROM Parents"_s)) {
        const QString parent = row[0].toString();
        int& depth = deepest[parent.section(u'\\', 1, 1)];
        depth = std::max(depth, int(parent.count(u'\\')));
    }
    QSet<int> levels;
    for (const QVariantList& row :
         queryRows(path, u"SELECT Nodename, Levels FROM Todo WHERE Nodename LIKE 'sample-%'"_s)) {
        const int level = row[1].toInt() == -1 ? 3 : row[1].toInt();
        QCOMPARE(deepest.value(row[0].toString()), level);
        levels.insert(level);
    }
    QVERIFY(levels.size() > 1);

    // Disks: free and used consistent with the recorded bytes; the first node's last drive
    // fills up.
    QCOMPARE(scalar(path, uR"(SELECT count(*) FROM Disks k JOIN Dirs d ON d.pdate = k.pdate
        AND d.DirParentKey = k.DiskParentKey AND d.DirKey = k.DiskKey
        WHERE k.DiskFree < 0 OR k.DiskSize - k.DiskFree < d.Volmark)"_s),
             0);
    const QVariantList filling = queryRows(path, uR"(SELECT
        (SELECT 100 * DiskFree / DiskSize FROM Disks WHERE pdate = ?1 AND DiskKey = k.DiskKey
            AND DiskParentKey = k.DiskParentKey),
        (SELECT 100 * DiskFree / DiskSize FROM Disks WHERE pdate = ?2 AND DiskKey = k.DiskKey
            AND DiskParentKey = k.DiskParentKey)
        FROM Disks k WHERE k.DiskParentKey = 'r\sample-web01' ORDER BY k.rowid DESC LIMIT 1)"_s,
                                           {stamps.first(), stamps.last()})[0];
    QVERIFY2(filling[0].toInt() >= 30 && filling[1].toInt() <= 3,
             qPrintable(filling[0].toString() + u" % free first, "_s + filling[1].toString()
                        + u" % last"_s));

    // Directories grow, jump, shrink, appear and vanish.
    const QVariantList changes = queryRows(path, uR"(SELECT
        sum(n.Volmark > o.Volmark), sum(n.Volmark > 2 * o.Volmark), sum(n.Volmark < o.Volmark)
        FROM Dirs o JOIN Dirs n ON n.DirParentKey = o.DirParentKey AND n.DirKey = o.DirKey
        WHERE o.pdate = ?1 AND n.pdate = ?2 AND o.Dir <> '.')"_s,
                                           {stamps.first(), stamps.last()})[0];
    const auto onlyIn = [&](const QString& in, const QString& notIn) {
        return scalar(path, uR"(SELECT count(*) FROM Dirs a WHERE a.pdate = ?1 AND NOT EXISTS
            (SELECT 1 FROM Dirs b WHERE b.pdate = ?2 AND b.DirParentKey = a.DirParentKey
             AND b.DirKey = a.DirKey))"_s,
                      {in, notIn});
    };
    QVERIFY2(changes[0].toInt() > 100 && changes[1].toInt() > 0 && changes[2].toInt() > 0
                 && onlyIn(stamps.last(), stamps.first()) > 300 // with the late node
                 && onlyIn(stamps.first(), stamps.last()) > 0,
             qPrintable(changes[0].toString() + u" grew, "_s + changes[1].toString()
                        + u" jumped, "_s + changes[2].toString() + u" shrank"_s));
}

void TestVolmarkdb::sampleIsRepeatableAndRefusesAHistory()
{
    const QString path = scratch(u"sample.mdb"_s);
    const QString again = scratch(u"again.mdb"_s);
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, path} + kSampleArgs, m_dir->path()).exitCode, 0);
    // Into an existing, empty database.
    (void)kestrom::test::makeDatabase(m_dir->path(), 3, u"again.mdb"_s);
    const Run repeated = volmarkdb(QStringList{u"sample"_s, again} + kSampleArgs, m_dir->path());
    QCOMPARE(repeated.exitCode, 0);
    QVERIFY(!repeated.output.contains(u"a new database"_s));
    QCOMPARE(dirsRows(again), dirsRows(path));

    QStringList otherSeed = kSampleArgs;
    otherSeed.last() = u"8"_s;
    const QString other = scratch(u"other.mdb"_s);
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, other} + otherSeed, m_dir->path()).exitCode, 0);
    QVERIFY(dirsRows(other) != dirsRows(path));

    // A database that holds periods is refused unless the sample is appended.
    const QByteArray before = fileBytes(path);
    const Run refused = volmarkdb(QStringList{u"sample"_s, path} + kSampleArgs, m_dir->path());
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.errors.contains(path) && refused.errors.contains(u"--append"_s),
             qPrintable(refused.errors));
    QCOMPARE(fileBytes(path), before);

    QStringList later = kSampleArgs;
    later[later.indexOf(u"--last"_s) + 1] = u"2024-07-12 18:00"_s;
    const Run appended =
        volmarkdb(QStringList{u"sample"_s, path, u"--append"_s} + later, m_dir->path());
    QCOMPARE(appended.exitCode, 0);
    QCOMPARE(scalar(path, u"SELECT count(*) FROM Periods"_s), 24);
}

void TestVolmarkdb::compactAndRepair()
{
    const QString path = scratch(u"volmark.mdb"_s);
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, path} + kSampleArgs, m_dir->path()).exitCode, 0);
    kestrom::db::openDatabase(path)->execute(u"DELETE FROM Dirs WHERE pdate < ?1"_s,
                                             {u"2024-06-25 00:00:00"_s});
    const QStringList rows = dirsRows(path);

    const Run compacted = volmarkdb({u"compact"_s, path}, m_dir->path());
    QCOMPARE(compacted.exitCode, 0);
    QVERIFY2(compacted.output.contains(path + u": no damage found"_s)
                 && compacted.output.contains(u"Compacted "_s + path)
                 && compacted.output.contains(scratch(u"volmark.md2"_s)),
             qPrintable(compacted.output));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files),
             (QStringList{u"volmark.md2"_s, u"volmark.mdb"_s}));
    QCOMPARE(dirsRows(path), rows);

    // Damage one page of Dirs: the repair keeps the rest and tells what it kept.
    const QVariantList page = queryRows(
        path, u"SELECT pageno, ncell FROM dbstat WHERE name = 'Dirs' AND pagetype = 'leaf' "
              "ORDER BY path LIMIT 1 OFFSET 3"_s)[0];
    QByteArray bytes = fileBytes(path);
    bytes.replace((page[0].toLongLong() - 1) * 4096, 4096, QByteArray(4096, '\xff'));
    writeBytes(path, bytes);
    const Run repaired = volmarkdb({u"repair"_s, path}, m_dir->path());
    QCOMPARE(repaired.exitCode, 0);
    QVERIFY2(repaired.output.contains(
                 u"  Dirs: %1 rows kept, %2 lost"_s
                     .arg(QLocale(QLocale::English).toString(rows.size() - page[1].toInt()))
                     .arg(page[1].toInt())),
             qPrintable(repaired.output));
    QCOMPARE(scalar(path, u"SELECT count(*) FROM Dirs"_s), rows.size() - page[1].toInt());
    QVERIFY(QFile::exists(path + u".damaged"_s));
}

void TestVolmarkdb::upkeepFailuresSayWhichStep()
{
    const QString path = scratch(u"volmark.mdb"_s);
    (void)kestrom::test::makeDatabase(m_dir->path());
    writeBytes(scratch(u"volmark.md1"_s), "left by an earlier run");
    const QByteArray before = fileBytes(path);

    const Run blocked = volmarkdb({u"compact"_s, path}, m_dir->path());
    QCOMPARE(blocked.exitCode, 1);
    QVERIFY2(
        blocked.errors.contains(u"volmarkdb: %1: Warning only: \"File exists: %2; not a "
                                "compacted copy left by an earlier run, it is left as it "
                                "is\" compacting database"_s.arg(path, scratch(u"volmark.md1"_s))),
        qPrintable(blocked.errors));
    QCOMPARE(fileBytes(path), before);

    writeBytes(path, "not a database at all, but long enough to be looked at as one......");
    const Run notADatabase = volmarkdb({u"compact"_s, path}, m_dir->path());
    QCOMPARE(notADatabase.exitCode, 1);
    QVERIFY2(notADatabase.errors.contains(u"Error: \"file is not a database: %1\" repairing "
                                          "database"_s.arg(path)),
             qPrintable(notADatabase.errors));
}

void TestVolmarkdb::copyCarriesAWholeHistory_data()
{
    QTest::addColumn<bool>("throughServer"); // file -> server -> file, else file -> file

    QTest::newRow("file to file") << false;
    QTest::newRow("file to server to file") << true;
}

// A copy gives the target every row of every table; one into a file that does not exist makes
// it. Through a server and back, the rows come back identical.
void TestVolmarkdb::copyCarriesAWholeHistory()
{
    QFETCH(bool, throughServer);
    const QString source = scratch(u"source.mdb"_s);
    const QString target = scratch(u"copies/target.mdb"_s);
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, source} + kSampleArgs, m_dir->path()).exitCode, 0);
    // A node that never saved, with a level of its own and no log file yet: NULLs are carried.
    kestrom::test::addNodeRow(source, u"QUIET"_s, 5);
    const QMap<QString, QStringList> rows = allRows(source);

    QString from = source;
    std::optional<kestrom::test::ServerDatabase> server;
    if (throughServer) {
        server.emplace();
        QCOMPARE(volmarkdb({u"create"_s, server->location()}, m_dir->path()).exitCode, 0);
        const Run up = volmarkdb({u"copy"_s, source, server->location()}, m_dir->path());
        QVERIFY2(up.exitCode == 0, qPrintable(up.errors));
        QCOMPARE(allRows(server->location()), rows);
        from = server->location();
    }
    const Run copied = volmarkdb({u"copy"_s, from, target}, m_dir->path());
    QVERIFY2(copied.exitCode == 0, qPrintable(copied.errors));
    QCOMPARE(allRows(target), rows);
    const QLocale english(QLocale::English);
    QVERIFY2(copied.output.contains(u"(a new database)"_s), qPrintable(copied.output));
    for (const QString& table : {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s}) {
        QVERIFY2(copied.output.contains(u"  %1 %2 rows\n"_s.arg(
                     table.leftJustified(8), english.toString(rows[table].size()))),
                 qPrintable(copied.output));
    }
    // The default row is in every database: the target's takes the source's level.
    QVERIFY2(copied.output.contains(
                 u"  Todo     %1 rows (1 there already"_s.arg(rows[u"Todo"_s].size() - 1)),
             qPrintable(copied.output));
}

// An append adds a history recorded at other stamps, and shares the Periods rows of stamps at
// which the target records other nodes.
void TestVolmarkdb::copyAppendsBesideAHistory()
{
    const QString source = scratch(u"source.mdb"_s);
    const QString target = scratch(u"target.mdb"_s);
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, source} + kSampleArgs, m_dir->path()).exitCode, 0);
    QStringList earlier = kSampleArgs;
    earlier[earlier.indexOf(u"--last"_s) + 1] = u"2024-05-30 18:00"_s;
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, target} + earlier, m_dir->path()).exitCode, 0);
    // Another node recorded at the source's newest stamp.
    const QString newest = u"2024-06-30 18:00:00"_s;
    {
        const auto db = kestrom::db::openDatabase(target);
        db->execute(u"INSERT INTO Periods (pdate) VALUES (?)"_s, {newest});
        db->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey, DirParentKey) "
                    u"VALUES (?, 'ELSEWHERE', 'R', 7, 'elsewhere', 'r')"_s,
                    {newest});
    }
    const QMap<QString, QStringList> sourceRows = allRows(source);
    const QMap<QString, QStringList> targetRows = allRows(target);

    const Run appended = volmarkdb({u"copy"_s, source, target, u"--append"_s}, m_dir->path());
    QCOMPARE(appended.exitCode, 0);
    QVERIFY2(appended.output.contains(u"  Periods  11 rows (1 there already)\n"_s),
             qPrintable(appended.output));
    const QMap<QString, QStringList> after = allRows(target);
    for (const QString& table : {u"Dirs"_s, u"Parents"_s, u"Disks"_s}) {
        QStringList both = sourceRows[table] + targetRows[table];
        both.sort();
        QCOMPARE(after[table], both);
    }
    QCOMPARE(after[u"Periods"_s].size(), 12 + 12 + 1 - 1);
}

void TestVolmarkdb::copyRefusals_data()
{
    QTest::addColumn<QStringList>("args"); // "@from" and "@to" stand for the two databases
    QTest::addColumn<QString>("to");       // what stands at TO: "history", "empty", "text"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QStringList copy = {u"copy"_s, u"@from"_s, u"@to"_s};
    QTest::newRow("a target with a history")
        << copy << u"history"_s << 1 << u"records periods already; add --append"_s;
    QTest::newRow("the same node at the same stamp")
        << (copy + QStringList{u"--append"_s}) << u"history"_s << 1
        << u"at 2024-06-19 18:00:00: its two histories"_s;
    QTest::newRow("a target that is no database") << copy << u"text"_s << 1 << u"cannot copy"_s;
    QTest::newRow("a missing source") << QStringList{u"copy"_s, u"@to.missing"_s, u"@to"_s}
                                      << u"empty"_s << 1 << u"cannot open"_s;
    QTest::newRow("into itself") << QStringList{u"copy"_s, u"@from"_s, u"@from"_s} << u"empty"_s
                                 << 2 << u"is both FROM and TO"_s;
    QTest::newRow("one database only")
        << QStringList{u"copy"_s, u"@from"_s} << u"empty"_s << 2 << u"copy TO"_s;
    QTest::newRow("--append=yes") << (copy + QStringList{u"--append=yes"_s}) << u"empty"_s << 2
                                  << u"--append takes no value"_s;
}

// A copy that is refused changes neither database, and says why.
void TestVolmarkdb::copyRefusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, to);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    const QString source = scratch(u"source.mdb"_s);
    const QString target = scratch(u"target.mdb"_s);
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, source} + kSampleArgs, m_dir->path()).exitCode, 0);
    if (to == u"history"_s) {
        QCOMPARE(volmarkdb(QStringList{u"sample"_s, target} + kSampleArgs, m_dir->path()).exitCode,
                 0);
    } else if (to == u"empty"_s) {
        (void)kestrom::test::makeDatabase(m_dir->path(), 3, u"target.mdb"_s);
    } else {
        writeBytes(target, QByteArray("These are notes, not a database.\n").repeated(100));
    }
    const QByteArray sourceBefore = fileBytes(source);
    const QByteArray targetBefore = fileBytes(target);
    args.replaceInStrings(u"@from"_s, source).replaceInStrings(u"@to"_s, target);

    const Run refused = volmarkdb(args, m_dir->path());
    QCOMPARE(refused.exitCode, exitCode);
    QVERIFY2(refused.errors.contains(says), qPrintable(refused.errors));
    QVERIFY(refused.output.isEmpty());
    QCOMPARE(fileBytes(source), sourceBefore);
    QCOMPARE(fileBytes(target), targetBefore);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files),
             (QStringList{u"source.mdb"_s, u"target.mdb"_s}));
}

void TestVolmarkdb::everyCommandOnBothEngines_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : kestrom::test::engines()) {
        QTest::newRow(qPrintable(engine)) << engine;
    }
}

// create, sample, report, compact, repair and purge on a file and on a server database.
void TestVolmarkdb::everyCommandOnBothEngines()
{
    QFETCH(QString, engine);
    const bool server = engine == u"postgresql"_s;
    std::optional<kestrom::test::ServerDatabase> serverDatabase;
    QString location = scratch(u"volmark.mdb"_s);
    if (server) {
        serverDatabase.emplace();
        location = serverDatabase->location();
    }
    const auto run = [&](const QStringList& args) {
        const Run done = volmarkdb(args, m_dir->path());
        if (done.exitCode != 0) {
            qWarning("%s", qPrintable(done.errors));
        }
        return done;
    };

    QCOMPARE(run({u"create"_s, location, u"--levels"_s, u"5"_s}).exitCode, 0);
    QCOMPARE(scalar(location, u"SELECT Levels FROM Todo WHERE NodenameKey = ?"_s,
                    {u"<defaultnodename>"_s}),
             5);
    // The tables are there already.
    const Run again = volmarkdb({u"create"_s, location}, m_dir->path());
    QCOMPARE(again.exitCode, 1);

    QCOMPARE(run(QStringList{u"sample"_s, location} + kSampleArgs).exitCode, 0);
    QCOMPARE(scalar(location, u"SELECT COUNT(*) FROM Periods"_s), 12);
    const Run history = run({u"report"_s, u"history"_s, location, u"R"_s, u"--format"_s, u"csv"_s});
    QCOMPARE(history.exitCode, 0);
    QVERIFY2(history.output.contains(u"2024-06-30 18:00"_s), qPrintable(history.output));
    const Run compacted = run({u"compact"_s, location});
    QCOMPARE(compacted.exitCode, 0);
    const Run repaired = run({u"repair"_s, location});
    QCOMPARE(repaired.exitCode, 0);
    if (server) {
        // The server keeps its own files: no backup, no file size.
        QVERIFY2(compacted.output.contains(u"VACUUM (ANALYZE)"_s)
                     && !compacted.output.contains(u"MiB"_s),
                 qPrintable(compacted.output));
        QVERIFY2(repaired.output.contains(u"no damage found"_s)
                     && repaired.output.contains(u"with amcheck"_s),
                 qPrintable(repaired.output));
        QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
    } else {
        QVERIFY2(compacted.output.contains(u"Compacted "_s), qPrintable(compacted.output));
        QVERIFY2(repaired.output.contains(u"no damage found"_s), qPrintable(repaired.output));
    }
    QCOMPARE(scalar(location, u"SELECT COUNT(*) FROM Periods"_s), 12);

    // The sample is older than the default limit of 365 days: all of it goes.
    const Run purged = run({u"purge"_s, location});
    QCOMPARE(purged.exitCode, 0);
    QVERIFY2(purged.output.contains(u"Removed 12 periods"_s), qPrintable(purged.output));
    QCOMPARE(scalar(location, u"SELECT COUNT(*) FROM Dirs"_s), 0);
}

// A login that may not make the amcheck extension is told that a server database is repaired with
// the server's tools; that is no failure.
void TestVolmarkdb::serverRepairWithoutTheRightToCheck()
{
    const QString role = u"kestrom_plain_%1"_s.arg(QCoreApplication::applicationPid());
    kestrom::test::ServerDatabase::administer(u"CREATE ROLE %1 LOGIN"_s.arg(role));
    const auto dropRole = qScopeGuard([&role] {
        kestrom::test::ServerDatabase::administer(u"DROP ROLE IF EXISTS %1"_s.arg(role));
    });
    {
        const kestrom::test::ServerDatabase server;
        QCOMPARE(volmarkdb({u"create"_s, server.location()}, m_dir->path()).exitCode, 0);
        kestrom::db::openDatabase(server.location())
            ->execute(
                u"GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1"_s.arg(
                    role));
        QUrl asRole(server.location());
        asRole.setUserName(role);

        const Run repaired = volmarkdb({u"repair"_s, asRole.toString()}, m_dir->path());
        QVERIFY2(repaired.exitCode == 0, qPrintable(repaired.errors));
        QVERIFY2(repaired.output.contains(u"not available"_s)
                     && repaired.output.contains(u"repaired with the server's tools"_s),
                 qPrintable(repaired.output));
        kestrom::db::openDatabase(server.location())
            ->execute(u"REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %1"_s.arg(role));
    }
}

void TestVolmarkdb::passwordNeverShown_data()
{
    QTest::addColumn<QStringList>("args"); // "<file>" stands for a file with a sample history

    const QString uri = kSecretLocation;
    QTest::newRow("create") << QStringList{u"create"_s, uri};
    QTest::newRow("sample") << QStringList{u"sample"_s, uri, u"--nodes"_s, u"1"_s};
    QTest::newRow("copy from") << QStringList{u"copy"_s, uri, u"<file>"_s};
    QTest::newRow("copy to") << QStringList{u"copy"_s, u"<file>"_s, uri};
    QTest::newRow("purge") << QStringList{u"purge"_s, uri};
    QTest::newRow("purge --dry-run") << QStringList{u"purge"_s, uri, u"--dry-run"_s};
    QTest::newRow("report compare") << QStringList{u"report"_s, u"compare"_s, uri};
    QTest::newRow("report disks") << QStringList{u"report"_s, u"disks"_s, uri};
    QTest::newRow("compact") << QStringList{u"compact"_s, uri};
    QTest::newRow("repair") << QStringList{u"repair"_s, uri};
}

// A server that cannot be reached fails every command with a message that names the location
// with its password masked; no output holds the password.
void TestVolmarkdb::passwordNeverShown()
{
    QFETCH(QStringList, args);
    const QString path = scratch(u"volmark.mdb"_s);
    QCOMPARE(volmarkdb(QStringList{u"sample"_s, path} + kSampleArgs, m_dir->path()).exitCode, 0);
    args.replaceInStrings(u"<file>"_s, path);

    const Run run = volmarkdb(args, m_dir->path());
    QVERIFY2(run.exitCode == 1 || run.exitCode == 2, qPrintable(run.errors));
    const QString said = run.output + run.errors;
    QVERIFY2(!said.contains(kSecret), qPrintable(said));
    QVERIFY2(said.contains(u"postgresql://kestrom:****@127.0.0.1:1/kestrom"_s), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestVolmarkdb)
#include "tst_volmarkdb.moc"
