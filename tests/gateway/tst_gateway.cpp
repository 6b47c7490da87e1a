// The gateway: the period stamp, the location file, the node's level and log file, and the rows
// one run saves, alone and with other nodes' runs at the same moment.

#include "database.h"
#include "dberror.h"
#include "kesz.h"
#include "location.h"
#include "places.h"
#include "stamps.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using kestrom::db::Database;
using kestrom::db::DbError;
using kestrom::db::Params;
using kestrom::test::errorOf;
using kestrom::test::fileBytes;
using kestrom::test::writeBytes;

namespace {

// The default row's level in every test database: apart from -1 and the levels set by the tests.
constexpr int kDefaultLevel = 7;

// A run at 23:10 on 1 March 2024. With dawn 0, minutes below 30 round down, so its period stamp is
// 23:00 that day, which kStamp writes out as text.
const QDateTime kRunStart(QDate(2024, 3, 1), QTime(23, 10));
// The text form that every row saved for kRunStart's period carries, as the rows helpers return
// it.
const QString kStamp = u"2024-03-01 23:00:00"_s;

// 5 × 2^40 = 5,497,558,138,880. This is far past the 32-bit range, so a size column narrower than
// 64 bits could not hold it.
constexpr qint64 kFiveTerabytes = 5 * (qint64(1) << 40);
// 2^53 + 1 = 9,007,199,254,740,993. The nearest double is 2^53, so a value passed through a double
// comes back one lower and the exact text comparisons fail.
constexpr qint64 kBeyondDouble = (qint64(1) << 53) + 1; // not exact as a double

// The one message the sink receives when the location file is missing or its first line is empty.
// The rows of methodsFailWithoutDatabase expect it for those two cases only.
const QString kNoDatabaseMessage = u"Database must be configured, please review installation."_s;

// Every row of `sql`, its values joined by "|", sorted.
QStringList rows(const QString& dbPath, const QString& sql, const Params& params = {})
{
    // Sorting keeps the comparisons independent of the order in which the engine returns rows.
    return kestrom::test::rowTexts(dbPath, sql, params);
}

qint64 scalar(const QString& dbPath, const QString& sql, const Params& params = {})
{
    // Opens its own connection on each call and reads the first column as a 64-bit integer. The
    // tests pass count(*) and similar single-value queries.
    return kestrom::db::openDatabase(dbPath)->query(sql, params)->value(0).toLongLong();
}

// Each row reads pdate|DirParent|Dir|Volmark, e.g. "2024-03-01 23:00:00|R\N|C:|5" for drive C: of
// node N.
QStringList dirsRows(const QString& dbPath)
{
    return rows(dbPath, u"SELECT pdate, DirParent, Dir, Volmark FROM Dirs"_s);
}

QStringList parentsRows(const QString& dbPath)
{
    return rows(dbPath, u"SELECT pdate, DirParent FROM Parents"_s);
}

QStringList todoRows(const QString& dbPath)
{
    // Each row reads Nodename|DirParent|Levels|LogFile. A node's own row has DirParent R, and a
    // Levels of -1 there means the node follows the default row's level.
    return rows(dbPath, u"SELECT Nodename, DirParent, Levels, LogFile FROM Todo"_s);
}

const QString kDefaultTodoRow = u"<defaultnodename>|<defaultnodename>|%1|"_s.arg(kDefaultLevel);

// Sets TZ for the life of the object.
class ScopedTimeZone
{
public:
    // Keeps the old value and, separately, whether TZ was set at all, since an empty TZ and an
    // unset TZ differ to the C library. tzset makes the new zone take effect before any local time
    // is converted.
    explicit ScopedTimeZone(const QByteArray& zone)
        : m_previous(qgetenv("TZ"))
        , m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    // Puts TZ back exactly as found, unsetting it if it was unset. Calling tzset again lets later
    // conversions use the original zone.
    ~ScopedTimeZone()
    {
        if (m_hadPrevious) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        ::tzset();
    }
    // Copies are forbidden, since two objects would each restore TZ when destroyed.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

} // namespace

// One Qt Test fixture. QTest calls init before every test function, and a test with a _data
// function runs once per row of that data.
class TestGateway : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void periodStamp_data();
    void periodStamp();
    void periodStampAcrossClockChange_data();
    void periodStampAcrossClockChange();
    void dawnFromText_data();
    void dawnFromText();
    void dawnSettingIsRead_data();
    void dawnSettingIsRead();

    void defaultLevelCreatesNodeRowOnce_data() { kestrom::test::addEngineRows(); }
    void defaultLevelCreatesNodeRowOnce();
    void nodeRowFoundWithoutRegardToCase_data() { kestrom::test::addEngineRows(); }
    void nodeRowFoundWithoutRegardToCase();
    void defaultRowMissing_data() { kestrom::test::addEngineRows(); }
    void defaultRowMissing();
    void setDefaultLevel_data();
    void setDefaultLevel();
    void setLogFile_data() { kestrom::test::addEngineRows(); }
    void setLogFile();
    void addPeriodTwice_data() { kestrom::test::addEngineRows(); }
    void addPeriodTwice();
    void secondNodeAddsTheSamePeriodInItsSave_data() { kestrom::test::addEngineRows(); }
    void secondNodeAddsTheSamePeriodInItsSave();

    void saveDirsWithNoEntries_data() { kestrom::test::addEngineRows(); }
    void saveDirsWithNoEntries();
    void saveDirsWalkLayout_data() { kestrom::test::addEngineRows(); }
    void saveDirsWalkLayout();
    void saveDirsEmptyEntry_data() { kestrom::test::addEngineRows(); }
    void saveDirsEmptyEntry();
    void saveDirsLengthLimits_data();
    void saveDirsLengthLimits();
    void saveDirsSkipsSentinelSize_data() { kestrom::test::addEngineRows(); }
    void saveDirsSkipsSentinelSize();
    void saveFree_data() { kestrom::test::addEngineRows(); }
    void saveFree();
    void countBeyondListsIsRefused_data() { kestrom::test::addEngineRows(); }
    void countBeyondListsIsRefused();
    void resaveReplacesEarlierRun_data() { kestrom::test::addEngineRows(); }
    void resaveReplacesEarlierRun();
    void failedSaveLeavesNothingOfItself_data() { kestrom::test::addEngineRows(); }
    void failedSaveLeavesNothingOfItself();
    void runSaveLandsWholeOrNotAtAll_data();
    void runSaveLandsWholeOrNotAtAll();
    void storedLevelOutsideRange_data();
    void storedLevelOutsideRange();
    void nodeNamesNeverReachIntoOtherNodes_data() { kestrom::test::addEngineRows(); }
    void nodeNamesNeverReachIntoOtherNodes();
    void blankNodeNameSavesNothing_data() { kestrom::test::addEngineRows(); }
    void blankNodeNameSavesNothing();

    void methodsFailWithoutDatabase_data();
    void methodsFailWithoutDatabase();
    void emptyLocationFileFailsCreation();
    void locationFileFirstLine_data();
    void locationFileFirstLine();
    void writeLocationFileReplaces();
    void nodeNameIsHostName();

    void concurrentRunsAllLand_data() { kestrom::test::addEngineRows(); }
    void concurrentRunsAllLand();

private:
    // Each object reads the location file from m_program, reports constructor messages into
    // m_messages and takes `now` as its clock, so the caller fixes its period stamp. The node name
    // is set only after construction.
    [[nodiscard]] std::unique_ptr<Kesz> kesz(const QString& node, const QDateTime& now = kRunStart)
    {
        auto k = std::make_unique<Kesz>(
            m_program, [this](const QString& text) { m_messages.append(text); }, now);
        k->setNodename(node);
        return k;
    }
    void addTodoRow(const QString& node, int levels)
    {
        kestrom::test::addNodeRow(m_dbPath, node, levels);
    }
    // Runs one statement on a fresh connection and ignores its result. It is used for setup SQL
    // the gateway has no method for.
    void execute(const QString& sql) { (void)kestrom::db::openDatabase(m_dbPath)->execute(sql); }
    // From now on the engine refuses every row added to `table` with the words "disk full";
    // `wholeTransaction`: SQLite rolls back the whole transaction at once, as some of its
    // failures do.
    void refuseInserts(const QString& table, bool wholeTransaction = false)
    {
        // On the server engine a trigger must call a function. The plpgsql body raises an
        // exception with the text "disk full" before each row, so the insert fails; the doubled
        // quotes are single quotes inside the quoted body.
        if (m_database->onServer()) {
            execute(u"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql"
                    " AS 'BEGIN RAISE EXCEPTION ''disk full''; END'"_s);
            execute(u"CREATE TRIGGER Refuse BEFORE INSERT ON %1 FOR EACH ROW"
                    " EXECUTE FUNCTION refuse()"_s.arg(table));
            return;
        }
        // SQLite triggers call RAISE directly. ABORT undoes only the failing statement and leaves
        // the transaction open, while ROLLBACK undoes the whole transaction at once.
        execute(u"CREATE TRIGGER Refuse BEFORE INSERT ON %1 BEGIN SELECT RAISE(%2, 'disk full');"
                " END"_s.arg(table, wholeTransaction ? u"ROLLBACK"_s : u"ABORT"_s));
    }
    void allowInserts(const QString& table)
    {
        // On the server a trigger belongs to its table and must be dropped with the table named,
        // whereas SQLite trigger names are unique across the whole database. The server's refuse
        // function is not dropped here.
        execute(m_database->onServer() ? u"DROP TRIGGER Refuse ON %1"_s.arg(table)
                                       : u"DROP TRIGGER Refuse"_s);
    }

    // Members are built in declaration order, so the scratch settings exist before init or any
    // Kesz reads them.
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting
    std::unique_ptr<QTemporaryDir> m_dir;
    // Replaced in each init with a new scratch database for the current engine.
    std::unique_ptr<kestrom::test::ScratchDatabase> m_database;
    QString m_program; // the program folder, holding dbloc.txt
    QString m_dbPath;
    // Collects what the sink of every Kesz made by kesz() receives; it is cleared in each init.
    QStringList m_messages;
};

void TestGateway::init()
{
    // A fresh temporary folder per test, so no test sees another's location file.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_program = m_dir->filePath(u"program"_s);
    QVERIFY(QDir().mkpath(m_program));
    // Tests of both engines name the engine in their rows.
    m_database.reset();
    // The reset above releases the previous scratch database before the next is made, so two never
    // exist at once. The new one holds the default row at kDefaultLevel, as kDefaultTodoRow shows.
    m_database = std::make_unique<kestrom::test::ScratchDatabase>(kestrom::test::currentEngine(),
                                                                  kDefaultLevel);
    m_dbPath = m_database->location();
    // Every Kesz built in the test finds this database through dbloc.txt in the program folder.
    kestrom::writeLocationFile(m_program, m_dbPath);
    // An empty settings file, so a Dawn value written by one test does not reach the next.
    m_settings.writeIni({});
    m_messages.clear();
}

void TestGateway::periodStamp_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("dawn");
    QTest::addColumn<QDateTime>("stamp");

    const QDate day(2024, 3, 1);
    const auto at = [](QDate date, int hour, int minute, int second = 0) {
        return QDateTime(date, QTime(hour, minute, second));
    };
    // Minutes below 30 round down to the hour (23:10 → 23:00, 12:29:59 → 12:00), while 30 or more
    // round up (14:30 → 15:00).
    QTest::newRow("23:10") << at(day, 23, 10) << 0 << at(day, 23, 0);
    QTest::newRow("00:29") << at(day, 0, 29) << 0 << at(day, 0, 0);
    QTest::newRow("12:29:59") << at(day, 12, 29, 59) << 0 << at(day, 12, 0);
    QTest::newRow("14:30") << at(day, 14, 30) << 0 << at(day, 15, 0);
    // Rounding up from the 23 o'clock hour gives midnight of the next day. This also holds from 29
    // February into March and from 31 December into the new year.
    QTest::newRow("23:30") << at(day, 23, 30) << 0 << at(day.addDays(1), 0, 0);
    QTest::newRow("23:59") << at(day, 23, 59) << 0 << at(day.addDays(1), 0, 0);
    QTest::newRow("23:45 on 29 February") << at(QDate(2024, 2, 29), 23, 45) << 0 << at(day, 0, 0);
    QTest::newRow("23:30 on New Year's Eve")
        << at(QDate(2024, 12, 31), 23, 30) << 0 << at(QDate(2025, 1, 1), 0, 0);
    // With dawn 6, a stamp whose rounded hour falls from midnight up to but not including 06:00
    // moves to that day's midnight. For example, 05:20 rounds to 05:00 and becomes 00:00, while
    // 05:40 rounds to 06:00 and stays.
    QTest::newRow("05:40 dawn 6") << at(day, 5, 40) << 6 << at(day, 6, 0);
    QTest::newRow("05:20 dawn 6") << at(day, 5, 20) << 6 << at(day, 0, 0);
    QTest::newRow("01:10 dawn 6") << at(day, 1, 10) << 6 << at(day, 0, 0);
    // 02:10 and 02:40 give 02:00 and 03:00 with dawn 0, but both become 00:00 with dawn 6 because
    // both hours are before dawn.
    QTest::newRow("02:10") << at(day, 2, 10) << 0 << at(day, 2, 0);
    QTest::newRow("02:40") << at(day, 2, 40) << 0 << at(day, 3, 0);
    QTest::newRow("02:10 dawn 6") << at(day, 2, 10) << 6 << at(day, 0, 0);
    QTest::newRow("02:40 dawn 6") << at(day, 2, 40) << 6 << at(day, 0, 0);
    // At 23:40 rounding reaches the next day's midnight, so dawn 6 gives the same stamp as dawn 0.
    QTest::newRow("23:40 dawn 6") << at(day, 23, 40) << 6 << at(day.addDays(1), 0, 0);
}

void TestGateway::periodStamp()
{
    QFETCH(QDateTime, now);
    QFETCH(int, dawn);
    QFETCH(QDateTime, stamp);

    QCOMPARE(kestrom::periodStamp(now, dawn), stamp);
}

void TestGateway::periodStampAcrossClockChange_data()
{
    // Each row names a zoneinfo zone and a local date and time. In the Santiago row, 23:40 rounds
    // to a midnight skipped that day, so the expected stamp is 01:00 on the next day.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("dawn");
    QTest::addColumn<QString>("stamp");

    // 02:00 does not exist on these days: the clock jumps from 02:00 to 03:00.
    QTest::newRow("spring forward") << QByteArray("Europe/Berlin") << QDate(2024, 3, 31)
                                    << QTime(1, 40) << 0 << u"2024-03-31 03:00:00"_s;
    // On 31 March 2024 in Berlin, 01:40 rounds to 02:00, a local time that does not exist; the
    // plain row expects 03:00. With dawn 6 the stamp is that day's midnight as usual.
    QTest::newRow("spring forward, dawn 6") << QByteArray("Europe/Berlin") << QDate(2024, 3, 31)
                                            << QTime(1, 40) << 6 << u"2024-03-31 00:00:00"_s;
    // Midnight does not exist on this day: the clock jumps from 00:00 to 01:00.
    QTest::newRow("midnight skipped") << QByteArray("America/Santiago") << QDate(2024, 9, 7)
                                      << QTime(23, 40) << 0 << u"2024-09-08 01:00:00"_s;
    // On 27 October 2024 in Berlin, the hour from 02:00 to 03:00 occurs twice; 02:40 still rounds
    // up to 03:00.
    QTest::newRow("fall back") << QByteArray("Europe/Berlin") << QDate(2024, 10, 27) << QTime(2, 40)
                               << 0 << u"2024-10-27 03:00:00"_s;
}

void TestGateway::periodStampAcrossClockChange()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(int, dawn);
    QFETCH(QString, stamp);

    // Without the zone's file, TZ would not carry that zone's clock changes, so the row could not
    // exercise them.
    if (!QFile::exists(u"/usr/share/zoneinfo/"_s + QString::fromLatin1(zone))) {
        QSKIP("the time zone database is not installed");
    }
    // The zone holds until the end of the test, covering the local-time conversion below.
    const ScopedTimeZone timeZone(zone);
    const QDateTime result = kestrom::periodStamp(QDateTime(date, time), dawn);
    // A stamp on a skipped local time would be invalid; the rows expect a valid one past the gap.
    QVERIFY(result.isValid());
    // Compared as text through dateTimeText, the same form kStamp has.
    QCOMPARE(kestrom::dateTimeText(result), stamp);
}

void TestGateway::dawnFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dawn");

    // Only a whole number, with spaces around it allowed, gives a dawn. Every other text gives 0,
    // which periodStamp treats as plain rounding.
    QTest::newRow("6") << u"6"_s << 6;
    QTest::newRow("spaces around") << u" 4 "_s << 4;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("word") << u"x"_s << 0;
    QTest::newRow("fraction") << u"6.5"_s << 0;
    QTest::newRow("trailing text") << u"6h"_s << 0;
}

void TestGateway::dawnFromText()
{
    QFETCH(QString, text);
    QFETCH(int, dawn);
    QCOMPARE(kestrom::dawnFromText(text), dawn);
}

void TestGateway::dawnSettingIsRead_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QTime>("stampTime");

    // A run at 05:20 on kRunStart's day.
    QTest::newRow("no setting") << QByteArray() << QTime(5, 0);
    // At 05:20 the plain stamp is 05:00, and Dawn=6 turns that into 00:00. Dawn is read only from
    // the [Options] section, and a word there counts as 0.
    QTest::newRow("Dawn=6") << QByteArray("[Options]\nDawn=6\n") << QTime(0, 0);
    QTest::newRow("Dawn not a number") << QByteArray("[Options]\nDawn=early\n") << QTime(5, 0);
    QTest::newRow("Dawn in another section") << QByteArray("[Archiving]\nDawn=6\n") << QTime(5, 0);
}

void TestGateway::dawnSettingIsRead()
{
    QFETCH(QByteArray, ini);
    QFETCH(QTime, stampTime);

    // Written before the object is made, so the setting is in place when the object's stamp is
    // taken.
    m_settings.writeIni(ini);
    const auto k = kesz(u"NODE1"_s, QDateTime(kRunStart.date(), QTime(5, 20)));
    QCOMPARE(k->pdate(), QDateTime(kRunStart.date(), stampTime));
}

void TestGateway::defaultLevelCreatesNodeRowOnce()
{
    // The first DefaultLevel adds the node's own row with -1, so the node follows the default
    // row's level.
    const auto k = kesz(u"NODE1"_s);
    QCOMPARE(k->DefaultLevel(), kDefaultLevel);
    QCOMPARE(todoRows(m_dbPath), (QStringList{kDefaultTodoRow, u"NODE1|R|-1|"_s}));

    // Asking again, from the same or a new object, finds that row and adds no second one.
    QCOMPARE(k->DefaultLevel(), kDefaultLevel);
    QCOMPARE(kesz(u"NODE1"_s)->DefaultLevel(), kDefaultLevel);
    QCOMPARE(todoRows(m_dbPath), (QStringList{kDefaultTodoRow, u"NODE1|R|-1|"_s}));
    // DefaultDefaultLevel reads the default row itself.
    QCOMPARE(k->DefaultDefaultLevel(), kDefaultLevel);
}

void TestGateway::nodeRowFoundWithoutRegardToCase()
{
    // The DELETE removes every row whose DirParent is not R, including the default row, so only
    // NODE1's row is left.
    addTodoRow(u"NODE1"_s, 4);
    // The node's own level does not need the default row.
    execute(u"DELETE FROM Todo WHERE DirParent <> 'R'"_s);

    // The lower-case spelling finds NODE1's row and reads its level 4. SetLogFile then writes into
    // that row, which keeps the name NODE1.
    const auto k = kesz(u"node1"_s);
    QCOMPARE(k->DefaultLevel(), 4);
    k->SetLogFile(u"/opt/kestrom/volmarks.log"_s);
    QCOMPARE(todoRows(m_dbPath), QStringList{u"NODE1|R|4|/opt/kestrom/volmarks.log"_s});
}

void TestGateway::defaultRowMissing()
{
    // The node follows the default (-1) but the default row is gone. Every method needing that row
    // raises DbError, and no row changes.
    addTodoRow(u"NODE1"_s, -1);
    execute(u"DELETE FROM Todo WHERE DirParent <> 'R'"_s);
    const auto k = kesz(u"NODE1"_s);

    QVERIFY_THROWS_EXCEPTION(DbError, (void)k->DefaultDefaultLevel());
    QVERIFY_THROWS_EXCEPTION(DbError, k->SetDefaultLevel(4));
    QVERIFY_THROWS_EXCEPTION(DbError, (void)k->DefaultLevel());
    QCOMPARE(todoRows(m_dbPath), QStringList{u"NODE1|R|-1|"_s});
}

void TestGateway::setDefaultLevel_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("after");

    for (const QString& engine : kestrom::test::engines()) {
        const auto row = [&](const char* name) -> QTestData& {
            return kestrom::test::newEngineRow(engine, name);
        };
        // A level equal to the default row's leaves the node's row as it was, whether it follows
        // the default or has its own level.
        row("equal to the default: untouched") << -1 << kDefaultLevel << -1;
        row("equal to the default: own level stays") << 5 << kDefaultLevel << 5;
        // Any other level is stored, and -1 returns the node to following the default.
        row("own level") << -1 << 4 << 4;
        row("back to the default") << 5 << -1 << -1;
    }
}

void TestGateway::setDefaultLevel()
{
    QFETCH(int, before);
    QFETCH(int, level);
    QFETCH(int, after);

    addTodoRow(u"NODE1"_s, before);
    // A second node whose row must stay at 3 whatever NODE1 does.
    addTodoRow(u"NODE2"_s, 3);
    // The level is passed as qint16.
    kesz(u"NODE1"_s)->SetDefaultLevel(qint16(level));
    QCOMPARE(todoRows(m_dbPath),
             (QStringList{kDefaultTodoRow, u"NODE1|R|%1|"_s.arg(after), u"NODE2|R|3|"_s}));
}

void TestGateway::setLogFile()
{
    const auto k = kesz(u"NODE1"_s);
    // Without its row the node has nowhere to keep a level or a log path.
    QVERIFY_THROWS_EXCEPTION(DbError, k->SetLogFile(u"/opt/kestrom/volmarks.log"_s));
    QVERIFY_THROWS_EXCEPTION(DbError, k->SetDefaultLevel(4));
    QCOMPARE(todoRows(m_dbPath), QStringList{kDefaultTodoRow});

    (void)k->DefaultLevel();
    // Once DefaultLevel has added the row, SetLogFile fills LogFile and keeps the -1 level.
    k->SetLogFile(u"/opt/kestrom/volmarks.log"_s);
    QCOMPARE(todoRows(m_dbPath),
             (QStringList{kDefaultTodoRow, u"NODE1|R|-1|/opt/kestrom/volmarks.log"_s}));
}

void TestGateway::addPeriodTwice()
{
    const auto k = kesz(u"NODE1"_s);
    // Two nodes add the same stamp; the second finds it present and fails nothing, leaving one
    // Periods row.
    k->AddPeriod(k->pdate());
    kesz(u"NODE2"_s)->AddPeriod(k->pdate());
    QCOMPARE(rows(m_dbPath, u"SELECT pdate FROM Periods"_s), QStringList{kStamp});

    // Only a stamp that is already there passes silently; any other failure is raised.
    execute(u"DROP TABLE Periods"_s);
    // With the table dropped, the insert fails for another reason, and that failure is raised.
    QVERIFY_THROWS_EXCEPTION(DbError, k->AddPeriod(k->pdate()));
}

// Nodes of one network save in the same half hour: each run adds the period inside its save,
// and the second one's stamp, already there, fails nothing of its run.
void TestGateway::secondNodeAddsTheSamePeriodInItsSave()
{
    // Each node saves between beginSave and commitSave. N2's AddPeriod meets the row N1 already
    // committed, and N2's commit still goes through.
    for (const QString& node : {u"N1"_s, u"N2"_s}) {
        const auto k = kesz(node);
        k->beginSave();
        k->SaveFree({u"C:"_s}, {1}, {2}, 1);
        k->SaveDirs({u"C:"_s}, {5}, 1, 5);
        k->AddPeriod(k->pdate());
        k->commitSave();
    }
    QCOMPARE(rows(m_dbPath, u"SELECT pdate FROM Periods"_s), QStringList{kStamp});
    // Each node gets a node row, e.g. R|N1 holding the total passed last to SaveDirs, and a drive
    // row, e.g. R\N1|C:.
    QCOMPARE(dirsRows(m_dbPath), (QStringList{kStamp + u"|R\\N1|C:|5"_s, kStamp + u"|R\\N2|C:|5"_s,
                                              kStamp + u"|R|N1|5"_s, kStamp + u"|R|N2|5"_s}));
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Disks"_s), 2);
}

void TestGateway::saveDirsWithNoEntries()
{
    // With no entries, only the node row with the total 12345 is written, and no Parents row.
    kesz(u"NODE1"_s)->SaveDirs({}, {}, 0, 12345);
    QCOMPARE(dirsRows(m_dbPath), QStringList{kStamp + u"|R|NODE1|12345"_s});
    QVERIFY(parentsRows(m_dbPath).isEmpty());
}

void TestGateway::saveDirsWalkLayout()
{
    // The entries in walk order: a drive, its '.' entry, then a subdirectory followed by that
    // subdirectory's '.' entry and its own subdirectory.
    const QStringList entries = {u"C:"_s, u"C:\\."_s, u"C:\\A"_s, u"C:\\A\\."_s, u"C:\\A\\B"_s};
    const QList<qint64> sizes = {kFiveTerabytes, 10, kFiveTerabytes - 10, 40, kFiveTerabytes - 50};
    // Each entry is split at its last backslash into parent and leaf, placed under R\N. An entry
    // with no backslash, such as C:, becomes a leaf directly under R\N, and the last argument
    // becomes the node row's size.
    kesz(u"N"_s)->SaveDirs(entries, sizes, entries.size(), kBeyondDouble);

    QCOMPARE(dirsRows(m_dbPath), (QStringList{
                                     kStamp + u"|R\\N\\C:\\A|.|40"_s,
                                     kStamp + u"|R\\N\\C:\\A|B|%1"_s.arg(kFiveTerabytes - 50),
                                     kStamp + u"|R\\N\\C:|.|10"_s,
                                     kStamp + u"|R\\N\\C:|A|%1"_s.arg(kFiveTerabytes - 10),
                                     kStamp + u"|R\\N|C:|%1"_s.arg(kFiveTerabytes),
                                     kStamp + u"|R|N|%1"_s.arg(kBeyondDouble),
                                 }));
    // Parents holds R\N from C:, R\N\C: from C:\. and C:\A, and R\N\C:\A from its two entries.
    QCOMPARE(parentsRows(m_dbPath), (QStringList{kStamp + u"|R\\N"_s, kStamp + u"|R\\N\\C:"_s,
                                                 kStamp + u"|R\\N\\C:\\A"_s}));
    // The viewer finds the rows by lower-case paths.
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Dirs WHERE pdate = ?1 AND DirParentKey = ?2"_s,
                    {kStamp, u"r\\n\\c:\\a"_s}),
             2);
}

void TestGateway::saveDirsEmptyEntry()
{
    // The empty entry and the one whose leaf is a single space produce no Dirs row, so their sizes
    // 2 and 4 are not stored.
    const QStringList entries = {u"C:\\A\\."_s, u""_s, u"C:\\A\\B"_s, u"C:\\A\\ "_s};
    // A Parents row is written once per run of consecutive entries sharing a parent: C:\A\B and
    // the entry after it share one row.
    kesz(u"N"_s)->SaveDirs(entries, {1, 2, 3, 4}, entries.size(), 10);

    QCOMPARE(dirsRows(m_dbPath),
             (QStringList{kStamp + u"|R\\N\\C:\\A|.|1"_s, kStamp + u"|R\\N\\C:\\A|B|3"_s,
                          kStamp + u"|R|N|10"_s}));
    // The empty entry's parent R\N breaks the run of R\N\C:\A, which is then written again.
    QCOMPARE(parentsRows(m_dbPath), (QStringList{kStamp + u"|R\\N"_s, kStamp + u"|R\\N\\C:\\A"_s,
                                                 kStamp + u"|R\\N\\C:\\A"_s}));
}

void TestGateway::saveDirsLengthLimits_data()
{
    QTest::addColumn<QString>("entry"); // below R\N
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("leaf");

    // R\N\C: is six characters; the separator after it makes seven.
    const QString drive = u"R\\N\\C:"_s;
    for (const QString& engine : kestrom::test::engines()) {
        for (const int length : {254, 255, 300}) {
            // Leaf names of 254, 255 and 300 characters directly below the drive, whose parent
            // R\N\C: is short.
            const QString name(length, u'x');
            kestrom::test::newEngineRow(engine, qPrintable(u"leaf of %1"_s.arg(length)))
                << u"C:\\"_s + name << drive << name;
        }
        for (const int length : {254, 255}) {
            // R\N\C:\ and a directory name fill the parent path to `length` characters.
            const QString name(length - drive.size() - 1, u'y');
            kestrom::test::newEngineRow(engine, qPrintable(u"parent of %1"_s.arg(length)))
                << u"C:\\"_s + name + u"\\z"_s << drive + u'\\' + name << u"z"_s;
        }
    }
}

void TestGateway::saveDirsLengthLimits()
{
    QFETCH(QString, entry);
    QFETCH(QString, parent);
    QFETCH(QString, leaf);

    kesz(u"N"_s)->SaveDirs({entry}, {1}, 1, 1);

    const qint64 dirRows = scalar(
        m_dbPath, u"SELECT count(*) FROM Dirs WHERE DirParent = ?1 AND Dir = ?2"_s, {parent, leaf});
    // A Dirs row is kept only when both its parent and its leaf are under 255 characters. A longer
    // one is dropped without an error.
    QCOMPARE(dirRows, leaf.size() < 255 && parent.size() < 255 ? 1 : 0);
    const qint64 parentRows =
        scalar(m_dbPath, u"SELECT count(*) FROM Parents WHERE DirParent = ?1"_s, {parent});
    // A Parents row is kept whenever the parent is under 255, even when the leaf was too long for
    // its Dirs row.
    QCOMPARE(parentRows, parent.size() < 255 ? 1 : 0);
    // The node row R|N is always written, hence one more.
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Dirs"_s), dirRows + 1);
}

void TestGateway::saveDirsSkipsSentinelSize()
{
    const QStringList entries = {u"C:"_s, u"C:\\."_s, u"C:\\A"_s, u"C:\\B"_s};
    // Kesz::kSkip is the default sentinel, -13 as checked below. The entry C:\. with that size is
    // left out, while size 0 is stored.
    const QList<qint64> sizes = {100, Kesz::kSkip, 60, 0};
    const auto k = kesz(u"N"_s);
    QCOMPARE(k->SKIP(), -13);
    k->SaveDirs(entries, sizes, entries.size(), 100);
    QCOMPARE(dirsRows(m_dbPath),
             (QStringList{kStamp + u"|R\\N\\C:|A|60"_s, kStamp + u"|R\\N\\C:|B|0"_s,
                          kStamp + u"|R\\N|C:|100"_s, kStamp + u"|R|N|100"_s}));

    // The sentinel is the object's property: with 0 as sentinel, -13 is a size like others.
    k->setSKIP(0);
    // This save replaces the first one of the same node and stamp. Now B with size 0 is skipped
    // and C:\. keeps -13.
    k->SaveDirs(entries, sizes, entries.size(), 100);
    QCOMPARE(dirsRows(m_dbPath),
             (QStringList{kStamp + u"|R\\N\\C:|.|-13"_s, kStamp + u"|R\\N\\C:|A|60"_s,
                          kStamp + u"|R\\N|C:|100"_s, kStamp + u"|R|N|100"_s}));
}

void TestGateway::saveFree()
{
    // Drive names of 254 and 255 characters. As with Dirs, a Disks row is kept only below 255, so
    // F's row is dropped.
    const QStringList drives = {u"C:"_s, u"D:"_s, QString(254, u'E'), QString(255, u'F')};
    const QList<qint64> free = {kFiveTerabytes, 0, 1, 2};
    const QList<qint64> total = {kBeyondDouble, 1024, 3, 4};
    kesz(u"NODE1"_s)->SaveFree(drives, free, total, drives.size());

    QCOMPARE(rows(m_dbPath, u"SELECT pdate, DiskParent, Disk, DiskFree, DiskSize FROM Disks"_s),
             (QStringList{
                 kStamp + u"|R\\NODE1|C:|%1|%2"_s.arg(kFiveTerabytes).arg(kBeyondDouble),
                 kStamp + u"|R\\NODE1|D:|0|1024"_s,
                 kStamp + u"|R\\NODE1|%1|1|3"_s.arg(drives[2]),
             }));
    // The viewer joins a Disks row to the drive's Dirs row by the lower-case path.
    QCOMPARE(scalar(m_dbPath,
                    u"SELECT count(*) FROM Disks WHERE DiskParentKey = ?1 AND DiskKey = ?2"_s,
                    {u"r\\node1"_s, u"c:"_s}),
             1);
}

void TestGateway::countBeyondListsIsRefused()
{
    const auto k = kesz(u"N"_s);
    // A count larger than the entries, or than any list of sizes, raises DbError, and nothing is
    // written.
    QVERIFY_THROWS_EXCEPTION(DbError, k->SaveDirs({u"C:"_s}, {1}, 2, 1));
    QVERIFY_THROWS_EXCEPTION(DbError, k->SaveDirs({u"C:"_s, u"D:"_s}, {1}, 2, 1));
    // For SaveFree, the total list is the short one.
    QVERIFY_THROWS_EXCEPTION(DbError, k->SaveFree({u"C:"_s}, {1, 2}, {1}, 2));
    QVERIFY(dirsRows(m_dbPath).isEmpty());
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Disks"_s), 0);
}

void TestGateway::resaveReplacesEarlierRun()
{
    // The stamp of the same node's run an hour earlier.
    const QString otherStamp = u"2024-03-01 22:00:00"_s;
    const QStringList firstEntries = {u"C:"_s, u"C:\\."_s, u"C:\\OLD"_s};
    const auto first = kesz(u"N"_s);
    first->SaveDirs(firstEntries, {30, 10, 20}, 3, 30);
    first->SaveFree({u"C:"_s, u"D:"_s}, {1, 2}, {3, 4}, 2);

    // A node whose name starts with the first one's, the same stamp.
    const auto prefixed = kesz(u"N2"_s);
    // N2 begins with N, so these rows show whether N's re-save is kept off names that merely start
    // the same.
    prefixed->SaveDirs(firstEntries, {30, 10, 20}, 3, 30);
    prefixed->SaveFree({u"C:"_s}, {1}, {3}, 1);
    // The same node an hour earlier.
    const auto earlier = kesz(u"N"_s, QDateTime(kRunStart.date(), QTime(22, 0)));
    earlier->SaveDirs(firstEntries, {30, 10, 20}, 3, 30);
    earlier->SaveFree({u"C:"_s}, {1}, {3}, 1);

    // The LIKE takes R\N2 and everything below it, with ! as escape so each backslash is literal.
    // Dir = 'N2' adds N2's node row, and pdate adds the earlier run.
    const QStringList untouchedDirs =
        rows(m_dbPath,
             u"SELECT pdate, DirParent, Dir, Volmark FROM Dirs WHERE DirParent "
             "LIKE 'R\\N2%' ESCAPE '!' OR Dir = 'N2' OR pdate = ?1"_s,
             {otherStamp});
    // Two runs of four rows each: node row, drive C:, C:\. and C:\OLD.
    QCOMPARE(untouchedDirs.size(), 2 * 4);

    // The second run of N in the same period, under another spelling of the node's name.
    const auto again = kesz(u"n"_s);
    again->SaveDirs({u"C:"_s, u"C:\\NEW"_s}, {50, 50}, 2, 50);
    again->SaveFree({u"C:"_s}, {5}, {6}, 1);

    // The lower-case keys exclude N2's rows, leaving only the three rows of the second run for
    // this node and stamp.
    QCOMPARE(rows(m_dbPath,
                  u"SELECT pdate, DirParent, Dir, Volmark FROM Dirs WHERE pdate = ?1 "
                  "AND DirParentKey NOT LIKE 'r\\n2%' ESCAPE '!' AND DirKey <> 'n2'"_s,
                  {kStamp}),
             (QStringList{kStamp + u"|R\\n\\C:|NEW|50"_s, kStamp + u"|R\\n|C:|50"_s,
                          kStamp + u"|R|n|50"_s}));
    // N2's rows and the earlier period's rows are exactly as before.
    QCOMPARE(rows(m_dbPath,
                  u"SELECT pdate, DirParent, Dir, Volmark FROM Dirs WHERE DirParent "
                  "LIKE 'R\\N2%' ESCAPE '!' OR Dir = 'N2' OR pdate = ?1"_s,
                  {otherStamp}),
             untouchedDirs);
    QCOMPARE(
        parentsRows(m_dbPath),
        (QStringList{otherStamp + u"|R\\N"_s, otherStamp + u"|R\\N\\C:"_s, kStamp + u"|R\\N2"_s,
                     kStamp + u"|R\\N2\\C:"_s, kStamp + u"|R\\n"_s, kStamp + u"|R\\n\\C:"_s}));
    QCOMPARE(rows(m_dbPath, u"SELECT pdate, DiskParent, Disk, DiskFree FROM Disks"_s),
             (QStringList{otherStamp + u"|R\\N|C:|1"_s, kStamp + u"|R\\N2|C:|1"_s,
                          kStamp + u"|R\\n|C:|5"_s}));
}

void TestGateway::failedSaveLeavesNothingOfItself()
{
    const auto k = kesz(u"N"_s);
    k->SaveFree({u"C:"_s}, {1}, {2}, 1);
    k->SaveDirs({u"C:"_s}, {5}, 1, 5);
    // The first run leaves node row R|N and drive row R\N|C:, both 5.
    const QStringList earlierRun = dirsRows(m_dbPath);
    // The first Parents row is refused, after all Dirs rows of the call are written.
    refuseInserts(u"Parents"_s);

    // Without beginSave the call stands alone. Its two Dirs rows go in first, then the Parents
    // insert fails with the trigger's text.
    const auto error = errorOf([&] { k->SaveDirs({u"C:"_s, u"C:\\A"_s}, {2, 2}, 2, 2); });
    QVERIFY(error.has_value());
    QCOMPARE(error->description(), u"disk full"_s);
    // Nothing of the failed call is left, and the earlier run's rows it was replacing stay.
    QCOMPARE(dirsRows(m_dbPath), earlierRun);
    // This R\N row is the first run's; the failed call added none.
    QCOMPARE(parentsRows(m_dbPath), QStringList{kStamp + u"|R\\N"_s});
    // SaveFree's row from the first run is untouched.
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Disks"_s), 1);
}

// The ways a run between beginSave and commitSave is made to fail, one per test row.
enum class SaveFailure
{
    SaveDirsCount,   // SaveDirs refuses its arguments
    ParentsRefused,  // the last table of SaveDirs refuses a row
    PeriodsUnusable, // AddPeriod fails for another reason than a stamp already there
    NotCommitted,    // the program ends (the object goes) before the save is committed
};

void TestGateway::runSaveLandsWholeOrNotAtAll_data()
{
    QTest::addColumn<SaveFailure>("failure");
    for (const QString& engine : kestrom::test::engines()) {
        const auto row = [&](const char* name) -> QTestData& {
            return kestrom::test::newEngineRow(engine, name);
        };
        row("SaveDirs refuses its arguments") << SaveFailure::SaveDirsCount;
        row("a Parents row is refused") << SaveFailure::ParentsRefused;
        row("the Periods table cannot be written") << SaveFailure::PeriodsUnusable;
        row("never committed") << SaveFailure::NotCommitted;
    }
}

void TestGateway::runSaveLandsWholeOrNotAtAll()
{
    QFETCH(SaveFailure, failure);
    // Another node's complete run of an earlier period stays whatever happens to this one.
    {
        // One day earlier, so its stamp differs from the failing run's and none of its rows is
        // replaced.
        const auto other = kesz(u"OTHER"_s, kRunStart.addDays(-1));
        other->beginSave();
        other->SaveFree({u"C:"_s}, {1}, {2}, 1);
        other->SaveDirs({u"C:"_s, u"C:\\."_s}, {3, 3}, 2, 3);
        other->AddPeriod(other->pdate());
        other->commitSave();
    }
    // Row counts of Periods, Disks, Dirs and Parents, in that order, joined with spaces.
    const auto tables = [this] {
        QStringList counts;
        for (const QString& table : {u"Periods"_s, u"Disks"_s, u"Dirs"_s, u"Parents"_s}) {
            counts.append(QString::number(scalar(m_dbPath, u"SELECT count(*) FROM "_s + table)));
        }
        return counts.join(u' ');
    };
    const QString before = tables();
    // The other run has one period, one disk, three Dirs rows (node, C:, C:\.) and two Parents
    // rows (R\OTHER, R\OTHER\C:).
    QCOMPARE(before, u"1 1 3 2"_s);

    if (failure == SaveFailure::ParentsRefused) {
        refuseInserts(u"Parents"_s);
    } else if (failure == SaveFailure::PeriodsUnusable) {
        // With ROLLBACK on SQLite, the refused Periods insert undoes the whole open transaction at
        // once.
        refuseInserts(u"Periods"_s, true);
    }
    {
        // In its own scope, so the object is gone before the counts are taken.
        auto k = kesz(u"N"_s);
        k->beginSave();
        const auto error = errorOf([&] {
            k->SaveFree({u"C:"_s}, {1}, {2}, 1);
            // A count of 3 with two entries makes SaveDirs refuse its arguments.
            k->SaveDirs({u"C:"_s, u"C:\\A"_s}, {2, 2},
                        failure == SaveFailure::SaveDirsCount ? 3 : 2, 2);
            k->AddPeriod(k->pdate());
            if (failure != SaveFailure::NotCommitted) {
                k->commitSave();
            }
        });
        // Every failure except NotCommitted raises; the uncommitted run ends without an error.
        QCOMPARE(error.has_value(), failure != SaveFailure::NotCommitted);
        // Called in every case after the failure; the counts that follow show none of the run's
        // rows remain.
        k->abandonSave();
    }
    QCOMPARE(tables(), before);
    // The file is still usable by the next run.
    if (failure == SaveFailure::ParentsRefused) {
        // Dropping the trigger lets the next run write into the same database.
        allowInserts(u"Parents"_s);
    } else if (failure == SaveFailure::PeriodsUnusable) {
        allowInserts(u"Periods"_s);
    }
    const auto next = kesz(u"N"_s);
    next->beginSave();
    next->SaveFree({u"C:"_s}, {1}, {2}, 1);
    next->SaveDirs({u"C:"_s}, {2}, 1, 2);
    next->AddPeriod(next->pdate());
    next->commitSave();
    // The next run adds one period, one disk, two Dirs rows (R|N, R\N|C:) and one Parents row, so
    // 1 1 3 2 becomes 2 2 5 3.
    QCOMPARE(tables(), u"2 2 5 3"_s);
}

void TestGateway::storedLevelOutsideRange_data()
{
    QTest::addColumn<QString>("nodeLevel");    // SQL value of the node's row; empty: no row
    QTest::addColumn<QString>("defaultLevel"); // SQL value of the default row
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("notice"); // part of the one notice expected; empty: none

    // Stored levels are kept within 2 to 9: larger ones become 9, smaller ones 2. Each change
    // comes with one notice showing the stored value in parentheses.
    QTest::newRow("in range") << u"4"_s << u"7"_s << 4 << QString();
    QTest::newRow("node follows default") << u"-1"_s << u"7"_s << 7 << QString();
    // 40000 becomes 9, the top of the range, not the 2 that a negative 16-bit wrap would give.
    QTest::newRow("far above (a 16-bit wrap)") << u"40000"_s << u"7"_s << 9 << u"(40000)"_s;
    QTest::newRow("just above") << u"10"_s << u"7"_s << 9 << u"(10) is outside 2 to 9"_s;
    QTest::newRow("zero") << u"0"_s << u"7"_s << 2 << u"(0)"_s;
    QTest::newRow("very negative") << u"-70000"_s << u"7"_s << 2 << u"(-70000)"_s;
    // A node row that is not a number falls back to the default row's level. The notice shows the
    // value, or (empty) for NULL.
    QTest::newRow("text in the node row") << u"'deep'"_s << u"5"_s << 5 << u"(deep)"_s;
    QTest::newRow("NULL in the node row") << u"NULL"_s << u"5"_s << 5 << u"(empty)"_s;
    // The default row's value is kept in range too, and the notice names the default row.
    QTest::newRow("default row above") << u"-1"_s << u"99"_s << 9 << u"the default row (99)"_s;
    // A default row that is not a number, or is NULL, gives level 3. With no node row set up here,
    // the node is left to follow the default.
    QTest::newRow("default row text") << QString() << u"'x'"_s << 3 << u"the default row"_s;
    QTest::newRow("default row NULL") << u"-1"_s << u"NULL"_s << 3 << u"the default row"_s;
}

void TestGateway::storedLevelOutsideRange()
{
    QFETCH(QString, nodeLevel);
    QFETCH(QString, defaultLevel);
    QFETCH(int, level);
    QFETCH(QString, notice);

    // The value is pasted in as SQL, so text arrives already quoted from the row and NULL as NULL.
    execute(
        u"UPDATE Todo SET Levels = %1 WHERE Nodename = '<defaultnodename>'"_s.arg(defaultLevel));
    if (!nodeLevel.isEmpty()) {
        // A row is added at 0 first, then overwritten with the raw value.
        addTodoRow(u"N"_s, 0);
        execute(u"UPDATE Todo SET Levels = %1 WHERE Nodename = 'N'"_s.arg(nodeLevel));
    }
    const auto k = kesz(u"N"_s);
    QStringList notices;
    // The notices of this object's DefaultLevel go to this list, apart from m_messages.
    k->setNoticeSink([&notices](const QString& text) { notices.append(text); });
    QCOMPARE(int(k->DefaultLevel()), level);
    if (notice.isEmpty()) {
        QCOMPARE(notices, QStringList());
    } else {
        QCOMPARE(notices.size(), 1);
        // Exactly one notice is expected, and it must hold the expected part.
        QVERIFY2(notices[0].contains(notice), qPrintable(notices[0]));
    }
}

void TestGateway::nodeNamesNeverReachIntoOtherNodes()
{
    // A host name holding a backslash is recorded as a file name would be.
    const auto sub = kesz(u"pc\\x"_s);
    // The backslash becomes a slash, so the node's rows sit under R\pc/x rather than under a path
    // that reads as folder x of node pc.
    QCOMPARE(sub->nodename(), u"pc/x"_s);
    sub->SaveDirs({u"C:"_s, u"C:\\."_s}, {5, 5}, 2, 5);
    const QStringList subRows = dirsRows(m_dbPath);

    // Node pc's save (and its re-save, which replaces its own earlier rows) leaves them alone.
    const auto pc = kesz(u"pc"_s);
    // Node pc saves twice, and the second save replaces the first. Neither reaches the rows under
    // R\pc/x.
    pc->SaveDirs({u"C:"_s, u"C:\\."_s}, {1, 1}, 2, 1);
    pc->SaveDirs({u"C:"_s, u"C:\\."_s}, {2, 2}, 2, 2);
    pc->SaveFree({u"C:"_s}, {1}, {2}, 1);
    QStringList expected = subRows;
    expected +=
        QStringList{kStamp + u"|R|pc|2"_s, kStamp + u"|R\\pc|C:|2"_s, kStamp + u"|R\\pc\\C:|.|2"_s};
    expected.sort();
    QCOMPARE(dirsRows(m_dbPath), expected);
    QCOMPARE(parentsRows(m_dbPath),
             (QStringList{kStamp + u"|R\\pc"_s, kStamp + u"|R\\pc/x"_s, kStamp + u"|R\\pc/x\\C:"_s,
                          kStamp + u"|R\\pc\\C:"_s}));
}

void TestGateway::blankNodeNameSavesNothing()
{
    // A null name and one made only of spaces both count as no name.
    for (const QString& blankName : {QString(), u"  "_s}) {
        const auto k = kesz(blankName);
        QVERIFY(errorOf([&] { (void)k->DefaultLevel(); }).has_value());
        QVERIFY(errorOf([&] { k->SaveFree({u"C:"_s}, {1}, {2}, 1); }).has_value());
        QVERIFY(errorOf([&] { k->SaveDirs({u"C:"_s}, {1}, 1, 1); }).has_value());
        QVERIFY(errorOf([&] { k->SetLogFile(u"/x"_s); }).has_value());
    }
    QCOMPARE(todoRows(m_dbPath), QStringList{kDefaultTodoRow});
    QCOMPARE(dirsRows(m_dbPath), QStringList());
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Disks"_s), 0);
}

// How methodsFailWithoutDatabase spoils the way to the database.
enum class Location
{
    None,
    EmptyFirstLine,
    MissingDatabase,
    NotADatabase
};

void TestGateway::methodsFailWithoutDatabase_data()
{
    QTest::addColumn<Location>("location");
    QTest::addColumn<bool>("message");
    QTest::addColumn<QString>("engineWords");

    // The message column says whether the constructor reports through the sink. engineWords is
    // part of the error each method raises.
    QTest::newRow("no location file") << Location::None << true << u"dbloc.txt"_s;
    QTest::newRow("empty first line") << Location::EmptyFirstLine << true << u"dbloc.txt"_s;
    // When the file names a database that is missing or unreadable, the constructor reports
    // nothing, and each method fails with the engine's own words.
    QTest::newRow("missing database")
        << Location::MissingDatabase << false << u"unable to open database file"_s;
    QTest::newRow("not a database")
        << Location::NotADatabase << false << u"file is not a database"_s;
}

void TestGateway::methodsFailWithoutDatabase()
{
    QFETCH(Location, location);
    QFETCH(bool, message);
    QFETCH(QString, engineWords);

    const QString locationFile = QDir(m_program).filePath(u"dbloc.txt"_s);
    const QString elsewhere = m_dir->filePath(u"elsewhere.mdb"_s);
    switch (location) {
    case Location::None:
        // remove returning true confirms that the file written by init was there.
        QVERIFY(QFile::remove(locationFile));
        break;
    case Location::EmptyFirstLine:
        // The path is on the second line; an empty first line counts as no location, whatever
        // follows.
        writeBytes(locationFile, "\r\n" + QFile::encodeName(m_dbPath) + "\r\n");
        break;
    case Location::MissingDatabase:
        // Points at elsewhere.mdb, which has not been created.
        kestrom::writeLocationFile(m_program, elsewhere);
        break;
    case Location::NotADatabase:
        // 4096 bytes of x, a file the engine cannot read as a database.
        writeBytes(elsewhere, QByteArray(4096, 'x'));
        kestrom::writeLocationFile(m_program, elsewhere);
        break;
    }
    // Taken so the check below shows that no method wrote into that file.
    const QByteArray elsewhereBefore = fileBytes(elsewhere);

    const auto k = kesz(u"NODE1"_s);
    QCOMPARE(m_messages, message ? QStringList{kNoDatabaseMessage} : QStringList{});
    // Every method that reaches the database, each of which must raise.
    const std::vector<std::function<void()>> methods = {
        [&] { (void)k->DefaultDefaultLevel(); },
        [&] { (void)k->DefaultLevel(); },
        [&] { k->AddPeriod(k->pdate()); },
        [&] { k->SaveDirs({u"C:"_s}, {1}, 1, 1); },
        [&] { k->SaveFree({u"C:"_s}, {1}, {2}, 1); },
        [&] { k->SetDefaultLevel(4); },
        [&] { k->SetLogFile(u"/opt/kestrom/volmarks.log"_s); },
    };
    for (const auto& method : methods) {
        const auto error = errorOf(method);
        QVERIFY(error.has_value());
        QVERIFY2(error->description().contains(engineWords), qPrintable(error->description()));
    }
    QCOMPARE(fileBytes(elsewhere), elsewhereBefore);
    // No method creates the missing file, and the unreadable one stays.
    QCOMPARE(QFile::exists(elsewhere), location == Location::NotADatabase);
    QCOMPARE(m_messages.size(), message ? 1 : 0);
    // The database that init made is left unchanged.
    QCOMPARE(todoRows(m_dbPath), QStringList{kDefaultTodoRow});

    // Without a sink the object is made all the same.
    const Kesz silent(m_program, {}, kRunStart);
    QCOMPARE(silent.pdate(), QDateTime(kRunStart.date(), QTime(23, 0)));
}

void TestGateway::emptyLocationFileFailsCreation()
{
    // A file with no first line at all makes the constructor throw kestrom::Error and send no
    // message, unlike an empty first line followed by a path.
    writeBytes(QDir(m_program).filePath(u"dbloc.txt"_s), {});
    QVERIFY_THROWS_EXCEPTION(kestrom::Error, (void)kesz(u"NODE1"_s));
    QVERIFY(m_messages.isEmpty());
}

void TestGateway::locationFileFirstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("dbpath");

    // Only the first line counts. Its CR LF or LF is stripped, and spaces around the path stay.
    QTest::newRow("CR LF, more lines, spaces kept")
        << QByteArray(" /srv/share/volmark.mdb \r\n/second/line.mdb\r\n")
        << u" /srv/share/volmark.mdb "_s;
    QTest::newRow("LF only") << QByteArray("/srv/volmark.mdb\nmore\n") << u"/srv/volmark.mdb"_s;
    QTest::newRow("no line end") << QByteArray("/srv/volmark.mdb") << u"/srv/volmark.mdb"_s;
    // The bytes are decoded as UTF-8, giving the Ä of the expected path.
    QTest::newRow("UTF-8") << QByteArray("/srv/\xc3\x84pfel/volmark.mdb\r\n")
                           << u"/srv/Äpfel/volmark.mdb"_s;
}

void TestGateway::locationFileFirstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, dbpath);

    writeBytes(QDir(m_program).filePath(u"dbloc.txt"_s), content);
    QCOMPARE(kesz(u"NODE1"_s)->dbpath(), dbpath);
    QVERIFY(m_messages.isEmpty());
}

void TestGateway::writeLocationFileReplaces()
{
    const QString file = QDir(m_program).filePath(u"dbloc.txt"_s);
    const auto k = kesz(u"NODE1"_s);
    // The writeLocationFile call in init wrote the path bytes followed by CR LF.
    QCOMPARE(fileBytes(file), QFile::encodeName(m_dbPath) + "\r\n");
    QCOMPARE(k->dbpath(), m_dbPath);

    // Rewrites the file in place with the path in UTF-8 and CR LF, leaving no other file in the
    // folder.
    kestrom::writeLocationFile(m_program, u"\\\\server\\share\\Äpfel.mdb"_s);
    QCOMPARE(fileBytes(file), QByteArray("\\\\server\\share\\\xc3\x84pfel.mdb\r\n"));
    QCOMPARE(QDir(m_program).entryList(QDir::Files), QStringList{u"dbloc.txt"_s});
    // The object reads the file again when asked.
    QCOMPARE(k->dbpath(), m_dbPath);
    // GetDBFilename reads the file again; until then dbpath keeps the path read at construction.
    k->GetDBFilename();
    QCOMPARE(k->dbpath(), u"\\\\server\\share\\Äpfel.mdb"_s);

    // A folder that does not exist makes writeLocationFile throw.
    QVERIFY_THROWS_EXCEPTION(
        kestrom::Error, kestrom::writeLocationFile(m_dir->filePath(u"no/such/folder"_s), m_dbPath));
}

void TestGateway::nodeNameIsHostName()
{
    const QString name = GetNodeName();
    QVERIFY(!name.isEmpty());
    // The node name is the machine's host name with surrounding spaces removed.
    QCOMPARE(name, QSysInfo::machineHostName().trimmed());
}

void TestGateway::concurrentRunsAllLand()
{
    // Four nodes, each with 3000 entries at 100 per parent folder, D0 to D29.
    constexpr int kNodes = 4;
    constexpr int kEntries = 3000;
    constexpr int kPerParent = 100;
    QStringList entries;
    QList<qint64> sizes;
    for (int i = 0; i < kEntries; ++i) {
        // Entry i is C:\D<i/100>\E<i> with size i; entry 250, for example, is C:\D2\E250 with size
        // 250.
        entries.append(u"C:\\D%1\\E%2"_s.arg(i / kPerParent).arg(i));
        sizes.append(i);
    }
    // Made before forking, so each child inherits a ready object for its own node.
    std::vector<std::unique_ptr<Kesz>> runs;
    for (int n = 1; n <= kNodes; ++n) {
        runs.push_back(kesz(u"NODE%1"_s.arg(n)));
    }

    // The children wait until the pipe closes, then all save at once, each like a monitor run.
    int start[2];
    // Closing the write end is the start signal: every blocked read returns once the last write
    // end is closed.
    QCOMPARE(::pipe(start), 0);
    std::vector<pid_t> children;
    // If a QVERIFY returns early, the guard still closes the write end, releasing waiting
    // children, and reaps them.
    auto reap = qScopeGuard([&] {
        ::close(start[1]);
        for (const pid_t child : children) {
            ::waitpid(child, nullptr, 0);
        }
    });
    for (const auto& run : runs) {
        // fork copies the whole process; each child uses only the Kesz for its node.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child first closes its copy of the write end, or its own read would never see the
        // pipe close.
        if (child == 0) {
            ::close(start[1]);
            char byte = 0;
            (void)::read(start[0], &byte, 1);
            // The child ends through _exit, which runs no destructors or test teardown, so the
            // temporary folder and the test state stay with the parent.
            int status = 0;
            // Status 1 means a database error; 0 means the whole run landed.
            try {
                (void)run->DefaultLevel();
                run->SetLogFile(u"/opt/kestrom/volmarks.log"_s);
                run->SaveFree({u"C:"_s}, {1}, {2}, 1);
                run->SaveDirs(entries, sizes, kEntries, 7);
                run->AddPeriod(run->pdate());
            } catch (const DbError&) {
                status = 1;
            }
            ::_exit(status);
        }
        // Only the parent reaches here.
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    // Each child must end normally with status 0.
    for (const pid_t child : children) {
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
    // All children are reaped and both pipe ends closed, so the guard is dismissed to avoid
    // closing and waiting a second time.
    children.clear();
    reap.dismiss();

    // Four AddPeriod calls of the same stamp leave one row.
    QCOMPARE(rows(m_dbPath, u"SELECT pdate FROM Periods"_s), QStringList{kStamp});
    // The default row has no log file, so only the four node rows count.
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Todo WHERE LogFile IS NOT NULL"_s), kNodes);
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Disks"_s), kNodes);
    // 30 parents per node, so 4 × 3000 / 100 = 120.
    QCOMPARE(scalar(m_dbPath, u"SELECT count(*) FROM Parents"_s), kNodes * kEntries / kPerParent);
    // 0 + 1 + … + 2999 = 2999 × 3000 / 2 = 4,498,500, plus the node row's 7, gives 4,498,507 per
    // node.
    const qint64 perNodeSum = qint64(kEntries) * (kEntries - 1) / 2 + 7;
    // The first seven characters of parent and leaf joined, R\NODE1 to R\NODE4, group each node's
    // 3000 entry rows with its node row, giving 3001 rows.
    QCOMPARE(rows(m_dbPath, u"SELECT substr(DirParent || '\\' || Dir, 1, 7), count(*), "
                            "sum(Volmark) FROM Dirs GROUP BY 1"_s),
             (QStringList{u"R\\NODE1|%1|%2"_s.arg(kEntries + 1).arg(perNodeSum),
                          u"R\\NODE2|%1|%2"_s.arg(kEntries + 1).arg(perNodeSum),
                          u"R\\NODE3|%1|%2"_s.arg(kEntries + 1).arg(perNodeSum),
                          u"R\\NODE4|%1|%2"_s.arg(kEntries + 1).arg(perNodeSum)}));
}

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
