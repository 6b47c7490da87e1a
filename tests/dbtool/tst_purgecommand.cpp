// "volmarkdb purge" as a scheduler starts it: which periods survive for the limits, days and
// settings given, a dry run that leaves the file's bytes as they were, the exit codes of the
// failures, and a purge while another program appends rows to the same file.

#include "database.h"
#include "testsupport.h"

#include <QDate>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A run that has not ended after this long (ms) is taken to be stuck.
constexpr int kRunTimeoutMs = 120'000;

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

Result runPurge(const QStringList& args)
{
    QProcess process;
    process.start(kestrom::test::builtProgram(u"dbtool/volmarkdb"_s),
                  QStringList{u"purge"_s} + args);
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Whether the main thread of the process `pid` sleeps in a timed wait (the kernel's wait channel
// for nanosleep), as the engine's busy handler does between its tries for a lock.
bool sleepsInTimedWait(qint64 pid)
{
    QFile channel(u"/proc/%1/wchan"_s.arg(pid));
    return channel.open(QIODevice::ReadOnly) && channel.readAll().contains("nanosleep");
}

QString stampOf(const QDate& day, int hour = 2)
{
    return day.toString(u"yyyy-MM-dd"_s) + u" %1:00:00"_s.arg(hour, 2, 10, QChar(u'0'));
}

// The latest day at least `age` days back that falls on `weekday` (1 Monday to 7 Sunday) and
// is not the 1st of a month.
QDate weekdayBack(int age, int weekday)
{
    QDate day = QDate::currentDate().addDays(-age);
    while (day.dayOfWeek() != weekday || day.day() == 1) {
        day = day.addDays(-1);
    }
    return day;
}

// The latest 1st of a month at least `age` days back.
QDate firstBack(int age)
{
    QDate day = QDate::currentDate().addDays(-age);
    return QDate(day.year(), day.month(), 1);
}

// The rows one node's run writes at `stamp`: two Dirs rows, a Parents and a Disks row, and
// the period unless an earlier node's run added it.
void addRun(kestrom::db::Database& db, const QString& stamp, const QString& node = u"n1"_s,
            bool addPeriod = true)
{
    if (addPeriod) {
        db.execute(u"INSERT INTO Periods (pdate) VALUES (?)"_s, {stamp});
    }
    const QString nodePath = u"R\\"_s + node;
    for (const QString& dir : {node, u"C:"_s}) {
        const QString parent = dir == node ? u"R"_s : nodePath;
        db.execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey, DirParentKey)"
                   " VALUES (?, ?, ?, 1, lower(?), lower(?))"_s,
                   {stamp, dir, parent, dir, parent});
    }
    db.execute(u"INSERT INTO Parents (pdate, DirParent, DirParentKey) VALUES (?, ?, lower(?))"_s,
               {stamp, nodePath, nodePath});
    db.execute(u"INSERT INTO Disks (pdate, Disk, DiskParent, DiskFree, DiskSize, DiskKey,"
               " DiskParentKey) VALUES (?, 'C:', ?, 1, 2, 'c:', lower(?))"_s,
               {stamp, nodePath, nodePath});
}

// Periods at chosen ages and weekdays, each named for the table of survivors.
QMap<QString, QString> fixtureStamps()
{
    return {
        {u"recent"_s, stampOf(QDate::currentDate().addDays(-3))},
        {u"mon40"_s, stampOf(weekdayBack(40, 1))},
        {u"wed40"_s, stampOf(weekdayBack(40, 3))},
        {u"sun40"_s, stampOf(weekdayBack(40, 7))},
        {u"first40"_s, stampOf(firstBack(40))},
        {u"mon100"_s, stampOf(weekdayBack(100, 1))},
        {u"first100"_s, stampOf(firstBack(100))},
        {u"first300"_s, stampOf(firstBack(300))},
        {u"first370"_s, stampOf(firstBack(370))},
        {u"mon370"_s, stampOf(weekdayBack(370, 1))},
    };
}

QString makeFixture(const QString& folder)
{
    const QString path = kestrom::test::makeDatabase(folder);
    const auto db = kestrom::db::openDatabase(path);
    kestrom::db::Transaction transaction(*db);
    for (const QString& stamp : fixtureStamps()) {
        addRun(*db, stamp);
    }
    transaction.commit();
    return path;
}

// Every row of the history tables and of Todo, for telling whether anything changed.
QStringList allRows(const QString& path)
{
    return kestrom::test::rowTexts(path, u"SELECT 'P', pdate FROM Periods UNION ALL "
                                         "SELECT 'D', pdate || Dir FROM Dirs UNION ALL "
                                         "SELECT 'A', pdate FROM Parents UNION ALL "
                                         "SELECT 'K', pdate FROM Disks UNION ALL "
                                         "SELECT 'T', Nodename || Levels FROM Todo"_s);
}

} // namespace

class TestPurgeCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Which periods survive, in every history table, for the limits and days given.
    void survivors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("kept");
        const QStringList always = {u"recent"_s, u"first40"_s, u"first100"_s};
        const QByteArray stored = "[Archiving]\nPeriod0=8 weeks\nPeriod1=4 months\n"
                                  "Period2=450 days\nFirstDay=2\n";
        QTest::newRow("defaults: Monday")
            << QStringList() << QByteArray() << always + QStringList{u"mon40"_s, u"first300"_s};
        QTest::newRow("Wednesday") << QStringList{u"--first-day"_s, u"wednesday"_s} << QByteArray()
                                   << always + QStringList{u"wed40"_s, u"first300"_s};
        QTest::newRow("Sunday as 6") << QStringList{u"--first-day=6"_s} << QByteArray()
                                     << always + QStringList{u"sun40"_s, u"first300"_s};
        QTest::newRow("daily 8 weeks")
            << QStringList{u"--daily"_s, u"8"_s} << QByteArray()
            << always + QStringList{u"mon40"_s, u"wed40"_s, u"sun40"_s, u"first300"_s};
        QTest::newRow("weekly 4 months")
            << QStringList{u"--weekly"_s, u"4"_s} << QByteArray()
            << always + QStringList{u"mon40"_s, u"mon100"_s, u"first300"_s};
        QTest::newRow("200 days") << QStringList{u"--days"_s, u"200"_s} << QByteArray()
                                  << always + QStringList{u"mon40"_s};
        QTest::newRow("450 days") << QStringList{u"--days=450"_s} << QByteArray()
                                  << always + QStringList{u"mon40"_s, u"first300"_s, u"first370"_s};
        QTest::newRow("from settings")
            << QStringList{u"--from-settings"_s} << stored
            << always
                   + QStringList{u"mon40"_s, u"wed40"_s, u"sun40"_s, u"first300"_s, u"first370"_s};
        QTest::newRow("an option wins over the settings")
            << QStringList{u"--from-settings"_s, u"--days"_s, u"200"_s} << stored
            << always + QStringList{u"mon40"_s, u"wed40"_s, u"sun40"_s};
        QTest::newRow("no settings stored: the defaults")
            << QStringList{u"--from-settings"_s} << QByteArray("[Options]\nDawn=3\n")
            << always + QStringList{u"mon40"_s, u"first300"_s};
    }
    void survivors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, kept);
        const kestrom::test::ScratchSettings scratch;
        scratch.writeIni(settings);
        QTemporaryDir dir;
        const QString path = makeFixture(dir.path());

        const Result result = runPurge(QStringList{path} + args);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
        const QMap<QString, QString> stamps = fixtureStamps();
        QVERIFY2(result.out.contains(u"Removed %1 periods;"_s.arg(stamps.size() - kept.size())),
                 qPrintable(result.out));
        QVERIFY(!result.out.contains(u'\r')); // no progress line off a terminal

        QStringList expected;
        for (const QString& name : kept) {
            expected.append(stamps.value(name));
        }
        expected.sort();
        for (const QString& table : {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s}) {
            QCOMPARE(kestrom::test::rowTexts(path, u"SELECT DISTINCT pdate FROM %1"_s.arg(table)),
                     expected);
        }
        QCOMPARE(kestrom::test::rowTexts(path, u"SELECT count(*) FROM Todo"_s),
                 QStringList{u"1"_s});
    }

    // A dry run counts what the purge then removes, lists the stamps, and leaves every byte.
    void dryRunChangesNothing()
    {
        const kestrom::test::ScratchSettings scratch;
        QTemporaryDir dir;
        const QString path = makeFixture(dir.path());
        const QByteArray before = kestrom::test::fileBytes(path);

        const Result dry = runPurge({path, u"--dry-run"_s});
        QCOMPARE(dry.exitCode, 0);
        QCOMPARE(kestrom::test::fileBytes(path), before);
        const QString counts = u" 5 periods; rows: Periods 5, Dirs 10, Parents 5, Disks 5"_s;
        QVERIFY2(dry.out.contains(u"Would remove"_s + counts), qPrintable(dry.out));
        QVERIFY2(dry.out.contains(u"Stamps that would go:\n  before "_s), qPrintable(dry.out));
        QVERIFY2(dry.out.contains(u"\n  from "_s), qPrintable(dry.out));

        const Result real = runPurge({path});
        QCOMPARE(real.exitCode, 0);
        QVERIFY2(real.out.contains(u"Removed"_s + counts), qPrintable(real.out));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("told");
        // "DB" stands for the fixture's path, "MISSING" for a file that is not there, "TEXT"
        // for a file that is no database.
        QTest::newRow("missing file")
            << QStringList{u"MISSING"_s} << QByteArray() << 2 << u"MISSING"_s;
        QTest::newRow("not a database") << QStringList{u"TEXT"_s} << QByteArray() << 2 << u"TEXT"_s;
        QTest::newRow("no path") << QStringList{u"--dry-run"_s} << QByteArray() << 2 << u"PATH"_s;
        QTest::newRow("unknown option")
            << QStringList{u"DB"_s, u"--weeks=3"_s} << QByteArray() << 2 << u"--weeks=3"_s;
        QTest::newRow("limit not a number")
            << QStringList{u"DB"_s, u"--daily"_s, u"four"_s} << QByteArray() << 2 << u"\"four\""_s;
        QTest::newRow("no such day") << QStringList{u"DB"_s, u"--first-day"_s, u"funday"_s}
                                     << QByteArray() << 2 << u"\"funday\""_s;
        QTest::newRow("unreadable setting")
            << QStringList{u"DB"_s, u"--from-settings"_s}
            << QByteArray("[Archiving]\nPeriod1=three months\n") << 2 << u"Period1"_s;
        QTest::newRow("a statement fails")
            << QStringList{u"DB"_s} << QByteArray() << 1 << u"disk full"_s;
    }
    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, settings);
        QFETCH(int, exitCode);
        QFETCH(QString, told);
        const kestrom::test::ScratchSettings scratch;
        scratch.writeIni(settings);
        QTemporaryDir dir;
        const QString path = makeFixture(dir.path());
        {
            const auto db = kestrom::db::openDatabase(path);
            db->execute(u"CREATE TRIGGER Refuse BEFORE DELETE ON Disks BEGIN"
                        " SELECT RAISE(ABORT, 'disk full'); END"_s);
        }
        const QString text = dir.filePath(u"notes.mdb"_s);
        kestrom::test::writeBytes(text, "not a database, only words\n");
        const QStringList before = allRows(path);
        const QMap<QString, QString> names = {
            {u"DB"_s, path}, {u"MISSING"_s, dir.filePath(u"gone.mdb"_s)}, {u"TEXT"_s, text}};
        for (QString& arg : args) {
            arg = names.value(arg, arg);
        }
        told = names.value(told, told);

        const Result result = runPurge(args);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.contains(told), qPrintable(result.err));
        QCOMPARE(allRows(path), before);
    }

    // Other programs append rows in transactions while the purge runs: the purge waits for
    // their transactions and they for the purge's, and every row they committed outside the
    // purged stamps is there afterwards.
    void concurrentWriterLosesNothing()
    {
        const kestrom::test::ScratchSettings scratch;
        QTemporaryDir dir;
        const QString path = kestrom::test::makeDatabase(dir.path());
        {
            // A year of daily runs of 40 nodes: enough rows that the purge takes a while.
            const auto db = kestrom::db::openDatabase(path);
            kestrom::db::Transaction transaction(*db);
            for (int age = 1; age <= 400; ++age) {
                const QString stamp = stampOf(QDate::currentDate().addDays(-age), 3);
                for (int node = 0; node < 40; ++node) {
                    addRun(*db, stamp, u"node%1"_s.arg(node), node == 0);
                }
            }
            transaction.commit();
        }
        // The writer's stamps: today's (never purged), a surviving Monday, a purged Wednesday.
        const QStringList writerStamps = {stampOf(QDate::currentDate(), 0),
                                          stampOf(weekdayBack(40, 1), 5),
                                          stampOf(weekdayBack(40, 3), 5)};

        std::atomic<bool> stop = false;
        std::atomic<int> commits = 0;
        QStringList committed; // "stamp|Dir" of the rows kept by the writer's commits
        QString failure;
        std::thread writer([&] {
            try {
                const auto db = kestrom::db::openDatabase(path);
                for (int i = 0; !stop; ++i) {
                    const QString& stamp = writerStamps[i % 3];
                    QStringList rows;
                    kestrom::db::Transaction transaction(*db);
                    for (int r = 0; r < 20; ++r) {
                        const QString dirName = u"w%1_%2"_s.arg(i).arg(r);
                        db->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey,"
                                    " DirParentKey) VALUES (?, ?, 'R\\writer', 1, ?,"
                                    " 'r\\writer')"_s,
                                    {stamp, dirName, dirName});
                        rows.append(stamp + u'|' + dirName);
                    }
                    transaction.commit();
                    if (i % 3 != 2) {
                        committed += rows;
                    }
                    ++commits;
                    // Monitors save once a run: the file is free between their transactions.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            } catch (const kestrom::db::DbError& error) {
                failure = error.description();
            }
        });
        const auto stopWriter = [&] {
            stop = true;
            if (writer.joinable()) {
                writer.join();
            }
        };
        const auto stopAtEnd = qScopeGuard(stopWriter); // however the test ends
        const auto waitFor = [&commits](int count) {
            return QTest::qWaitFor([&] { return commits >= count; }, kRunTimeoutMs);
        };
        const bool started = waitFor(10);

        // A monitor's save is under way when the purge starts: the purge waits for it.
        const auto monitor = kestrom::db::openDatabase(path);
        auto save = std::make_unique<kestrom::db::Transaction>(*monitor);
        QStringList saved;
        for (int r = 0; r < 20; ++r) {
            const QString dirName = u"m%1"_s.arg(r);
            monitor->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey,"
                             " DirParentKey) VALUES (?, ?, 'R\\writer', 1, ?, 'r\\writer')"_s,
                             {writerStamps[0], dirName, dirName});
            saved.append(writerStamps[0] + u'|' + dirName);
        }
        QProcess purge;
        purge.start(kestrom::test::builtProgram(u"dbtool/volmarkdb"_s), {u"purge"_s, path});
        QVERIFY(purge.waitForStarted());
        // The plan is written just before the purge's first write; then it waits for the lock
        // in the engine's busy handler, which sleeps between its tries.
        QVERIFY(QTest::qWaitFor(
            [&purge] {
                return purge.state() != QProcess::Running
                       || purge.peek(purge.bytesAvailable()).contains("Purge of ");
            },
            kRunTimeoutMs));
        QVERIFY2(QTest::qWaitFor([&purge] { return sleepsInTimedWait(purge.processId()); },
                                 kRunTimeoutMs),
                 "the purge never waited for the save");
        save->commit();
        save.reset();
        QVERIFY(purge.waitForFinished(kRunTimeoutMs));
        const QString out = QString::fromUtf8(purge.readAllStandardOutput());
        const QString err = QString::fromUtf8(purge.readAllStandardError());
        const int afterPurge = commits;
        const bool ranOn = waitFor(afterPurge + 10);
        stopWriter();

        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(started && ranOn);
        QVERIFY2(purge.exitCode() == 0, qPrintable(err));
        QVERIFY2(out.contains(u"Removed "_s), qPrintable(out));
        const QStringList present = kestrom::test::rowTexts(
            path, u"SELECT pdate, Dir FROM Dirs WHERE DirParent = 'R\\writer'"_s);
        const QSet<QString> presentSet(present.begin(), present.end());
        for (const QString& row : committed + saved) {
            QVERIFY2(presentSet.contains(row), qPrintable(row));
        }
    }
};

QTEST_GUILESS_MAIN(TestPurgeCommand)
#include "tst_purgecommand.moc"
