// The read side on small databases written through the gateway's own save path: periods and
// comparison targets, the places of a pair, a place's history, the disks, the top growers and the
// disks' forecasts; and the query plans, which must seek, never read a whole history table.

#include "compare.h"
#include "database.h"
#include "disks.h"
#include "forecast.h"
#include "growers.h"
#include "history.h"
#include "kesz.h"
#include "noderun.h"
#include "periods.h"
#include "places.h"
#include "stamps.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kestrom::queries;
using kestrom::db::Database;

using kestrom::test::NodeRun;
using kestrom::test::saveRun;

namespace {

QDateTime at(int year, int month, int day, int hour = 2, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// A Database that keeps the statements it runs and, on SQLite, runs each through EXPLAIN QUERY
// PLAN first and keeps the plans.
class PlanRecorder final : public Database
{
public:
    explicit PlanRecorder(Database& db)
        : m_db(db)
    {}
    QStringList plans;
    QList<std::pair<QString, kestrom::db::Params>> statements; // as run, with their values

    void forEach(const QString& sql, const kestrom::db::Params& params,
                 const kestrom::db::RowHandler& onRow) override
    {
        statements.append({sql, params});
        // The plans are SQLite's; a server's are looked at by the benchmark.
        if (kestrom::test::currentEngine() == u"sqlite"_s) {
            QStringList steps;
            m_db.forEach(u"EXPLAIN QUERY PLAN "_s + sql, params,
                         [&steps](const kestrom::db::Row& row) { steps.append(row.text(3)); });
            plans.append(steps.join(u"; "_s));
        }
        m_db.forEach(sql, params, onRow);
    }
    std::unique_ptr<kestrom::db::Snapshot> query(const QString& sql,
                                                 const kestrom::db::Params& params) override
    {
        return m_db.query(sql, params);
    }
    std::unique_ptr<kestrom::db::Table> openTable(const QString& name) override
    {
        return m_db.openTable(name);
    }
    std::unique_ptr<kestrom::db::RowInserter> rowInserter(const QString& table,
                                                          const QStringList& columns) override
    {
        return m_db.rowInserter(table, columns);
    }
    qint64 execute(const QString& sql, const kestrom::db::Params& params) override
    {
        return m_db.execute(sql, params);
    }
    void beginTransaction() override { m_db.beginTransaction(); }
    void commit() override { m_db.commit(); }
    void rollback() override { m_db.rollback(); }
    int transactionDepth() const noexcept override { return m_db.transactionDepth(); }
    void beginRead() override { m_db.beginRead(); }
    void endRead() override { m_db.endRead(); }
    bool isReadOnly() const noexcept override { return m_db.isReadOnly(); }
    QString path() const override { return m_db.path(); }
    QString columnType(kestrom::db::ColumnType type) const override
    {
        return m_db.columnType(type);
    }
    bool hasTable(const QString& name) override { return m_db.hasTable(name); }
    qint64 schemaVersion() override { return m_db.schemaVersion(); }
    void setSchemaVersion(int version) override { m_db.setSchemaVersion(version); }
    void writeWithoutSync() override { m_db.writeWithoutSync(); }

private:
    Database& m_db;
};

QStringList texts(const QList<ChildSizes>& children)
{
    QStringList result;
    for (const ChildSizes& child : children) {
        result.append(child.dir + u'|' + (child.p1 ? QString::number(*child.p1) : u"-"_s) + u'|'
                      + (child.p2 ? QString::number(*child.p2) : u"-"_s));
    }
    return result;
}

} // namespace

class TestQueries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void periodsNewestFirst_data() { kestrom::test::addEngineRows(); }
    void periodsNewestFirst();
    void periodAtOrBefore_data();
    void periodAtOrBefore();
    void comparisonTargets_data();
    void comparisonTargets();
    void comparisonPeriodRules_data();
    void comparisonPeriodRules();

    void parentsOfPair_data() { kestrom::test::addEngineRows(); }
    void parentsOfPair();
    void childrenOfPair_data();
    void childrenOfPair();
    void nodeLogFile_data() { kestrom::test::addEngineRows(); }
    void nodeLogFile();
    void keyOrderIsTheSameOnBothEngines();

    void placeHistory_data();
    void placeHistory();
    void skipKeeps_data();
    void skipKeeps();

    void disksOfPair_data() { kestrom::test::addEngineRows(); }
    void disksOfPair();

    void topGrowers_data();
    void topGrowers();
    void topGrowersOfLargePlaces_data();
    void topGrowersOfLargePlaces();
    void topGrowersOf_data();
    void topGrowersOf();
    void forecastBlameOfLargeDisks_data() { kestrom::test::addEngineRows(); }
    void forecastBlameOfLargeDisks();
    void forecastFull_data();
    void forecastFull();
    void forecastDisks_data() { kestrom::test::addEngineRows(); }
    void forecastDisks();
    void forecastWindowEdge_data();
    void forecastWindowEdge();

    void plansSeekNeverScanHistory();

private:
    // The databases of one engine.
    struct Paths
    {
        QString main;
        QString growers;
        QString smallGrowers; // with N3, in bytes
        QString largeGrowers; // with N3, in GiB
        QString forecast;
        QString disks; // many disks, in GiB
    };

    [[nodiscard]] QString newDatabase(const QString& engine)
    {
        return m_databases.emplace_back(std::make_unique<kestrom::test::ScratchDatabase>(engine))
            ->location();
    }
    [[nodiscard]] QString makeGrowersDatabase(const QString& engine, qint64 unit, bool belowZero);
    [[nodiscard]] QString makeForecastDatabase(const QString& engine);
    [[nodiscard]] QString makeDisksDatabase(const QString& engine);
    // The databases of the engine of the current row.
    [[nodiscard]] const Paths& paths() const { return m_paths.at(kestrom::test::currentEngine()); }

    kestrom::test::ScratchSettings m_settings;
    std::vector<std::unique_ptr<kestrom::test::ScratchDatabase>> m_databases;
    std::map<QString, Paths> m_paths;
};

// Two nodes over three periods: N1 from the start, N2 from the second period; directory "Old"
// only in the first period, "New" only from the second, "Docs" spelled "DOCS" in the last.
void TestQueries::initTestCase()
{
    for (const QString& engine : kestrom::test::engines()) {
        Paths& made = m_paths[engine];
        made.main = newDatabase(engine);
        const QString& m_path = made.main;
        const QList<QDateTime> stamps = {at(2024, 3, 4), at(2024, 3, 11), at(2024, 3, 12)};
        saveRun(m_path, {u"N1"_s,
                         stamps[0],
                         {u"C:"_s},
                         {300},
                         {1000},
                         {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\Old"_s, u"C:\\Docs\\."_s,
                          u"C:\\Docs\\a"_s},
                         {60, 10, 30, 20, 5, 25}});
        saveRun(m_path, {u"N1"_s,
                         stamps[1],
                         {u"C:"_s},
                         {200},
                         {1000},
                         {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\New"_s, u"C:\\Docs\\."_s,
                          u"C:\\Docs\\a"_s},
                         {80, 10, 40, 30, 5, 35}});
        saveRun(m_path, {u"N2"_s,
                         stamps[1],
                         {u"/"_s, u"/home"_s},
                         {50, 0},
                         {100, 0},
                         {u"/"_s, u"/\\."_s, u"/home"_s, u"/home\\."_s},
                         {7, 7, 3, 3}});
        saveRun(m_path, {u"N1"_s,
                         stamps[2],
                         {u"C:"_s},
                         {100},
                         {1000},
                         {u"C:"_s, u"C:\\."_s, u"C:\\DOCS"_s, u"C:\\New"_s, u"C:\\DOCS\\."_s,
                          u"C:\\DOCS\\a"_s},
                         {95, 10, 45, 40, 5, 40}});
        kestrom::test::addNodeRow(m_path, u"N9"_s, 3);
        made.growers = makeGrowersDatabase(engine, 1, false);
        made.smallGrowers = makeGrowersDatabase(engine, 1, true);
        made.largeGrowers = makeGrowersDatabase(engine, qint64(1) << 30, true);
        made.forecast = makeForecastDatabase(engine);
        made.disks = makeDisksDatabase(engine);
    }
}

// Two moments a week apart. On N1, "Big" is a directory at its level limit at the first and
// broken down at the second (so only its entries count); "Old" only at the first, "New" only at
// the second; "Docs" is spelled "DOCS" at the second. N10, whose key begins with N1's, grows most.
// Sizes in units of `unit` bytes. With `belowZero`, N3's "tmp" grows by 100 units from a size
// below 0 to 0.
QString TestQueries::makeGrowersDatabase(const QString& engine, qint64 unit, bool belowZero)
{
    const QString path = newDatabase(engine);
    const auto units = [unit](const QList<qint64>& counts) {
        QList<qint64> bytes;
        for (const qint64 count : counts) {
            bytes.append(count * unit);
        }
        return bytes;
    };
    const QDateTime first = at(2024, 5, 1);
    const QDateTime second = at(2024, 5, 8);
    saveRun(path, {u"N1"_s,
                   first,
                   {u"C:"_s},
                   units({500}),
                   units({1000}),
                   {u"C:"_s, u"C:\\."_s, u"C:\\Big"_s, u"C:\\Docs"_s, u"C:\\Old"_s,
                    u"C:\\Docs\\."_s, u"C:\\Docs\\a"_s, u"C:\\Docs\\b"_s},
                   units({500, 50, 200, 150, 100, 10, 100, 40})});
    saveRun(path, {u"N1"_s,
                   second,
                   {u"C:"_s},
                   units({300}),
                   units({1000}),
                   {u"C:"_s, u"C:\\."_s, u"C:\\Big"_s, u"C:\\DOCS"_s, u"C:\\New"_s, u"C:\\Big\\."_s,
                    u"C:\\Big\\x"_s, u"C:\\DOCS\\."_s, u"C:\\DOCS\\a"_s, u"C:\\DOCS\\b"_s},
                   units({700, 50, 330, 190, 130, 30, 300, 10, 140, 40})});
    for (const QDateTime& stamp : {first, second}) {
        const qint64 grown = stamp == first ? 0 : 1000;
        saveRun(path, {u"N10"_s,
                       stamp,
                       {u"/"_s},
                       units({100}),
                       units({5000}),
                       {u"/"_s, u"/\\."_s, u"/\\var"_s},
                       units({100 + grown, 50, 50 + grown})});
        if (belowZero) {
            const qint64 tmp = stamp == first ? -100 : 0;
            saveRun(path, {u"N3"_s,
                           stamp,
                           {u"/"_s},
                           units({100}),
                           units({5000}),
                           {u"/"_s, u"/\\."_s, u"/\\tmp"_s},
                           units({tmp, 0, tmp})});
        }
    }
    return path;
}

// One node per history of its disk "/" (1000 bytes) over the daily periods of 1 to 10 June, each
// recorded at 02:00, with used space as listed oldest first; "window" has two readings more than
// 30 days before the last. "linear" also records the directories that fill it.
QString TestQueries::makeForecastDatabase(const QString& engine)
{
    const QString m_forecastPath = newDatabase(engine);
    const QList<std::pair<QString, QList<qint64>>> histories = {
        {u"linear"_s, {100, 110, 120, 130, 140, 150, 160, 170, 180, 190}},
        {u"flat"_s, {500, 500, 500, 500, 500, 500, 500, 500, 500, 500}},
        {u"shrinking"_s, {500, 490, 480, 470, 460, 450, 440, 430, 420, 410}},
        {u"noisy"_s, {103, 108, 122, 127, 141, 149, 163, 168, 182, 190}},
        {u"short"_s, {-1, -1, -1, -1, -1, -1, -1, -1, 100, 300}},
        {u"full"_s, {-1, -1, -1, -1, -1, -1, -1, 900, 950, 1000}},
    };
    for (const auto& [node, used] : histories) {
        for (int day = 0; day < used.size(); ++day) {
            if (used[day] < 0) {
                continue;
            }
            const qint64 logs = 10 + 7 * day;
            const qint64 own = 5 + 3 * day;
            const qint64 cache = 50 - 2 * day;
            saveRun(m_forecastPath, {node,
                                     at(2024, 6, 1 + day),
                                     {u"/"_s},
                                     {1000 - used[day]},
                                     {1000},
                                     {u"/"_s, u"/\\."_s, u"/\\logs"_s, u"/\\cache"_s},
                                     {own + logs + cache, own, logs, cache}});
        }
    }
    for (const QDateTime& stamp : {at(2024, 4, 20), at(2024, 4, 21), at(2024, 6, 10)}) {
        saveRun(m_forecastPath, {u"window"_s, stamp, {u"/"_s}, {500}, {1000}, {u"/"_s}, {0}});
    }
    return m_forecastPath;
}

// Disks of many kinds at two moments a week apart, sizes in GiB. N1 has "C:" and "C:x" (whose
// name begins with the other's), N10 (whose name begins with N1's) grows most; N2 grew by bytes
// only (a quiet week), N3 was recorded at the second moment only, N4 did not grow, and N5's
// "tmp" grew from below 0. On C:, "Big" is broken down at the second moment only.
QString TestQueries::makeDisksDatabase(const QString& engine)
{
    const QString path = newDatabase(engine);
    constexpr qint64 G = qint64(1) << 30;
    const QDateTime first = at(2024, 5, 1);
    const QDateTime second = at(2024, 5, 8);
    const QStringList n1Drives = {u"C:"_s, u"C:x"_s};
    saveRun(path, {u"N1"_s,
                   first,
                   n1Drives,
                   {100 * G, 100 * G},
                   {200 * G, 200 * G},
                   {u"C:"_s, u"C:\\."_s, u"C:\\a"_s, u"C:\\b"_s, u"C:\\d"_s, u"C:\\old"_s, u"C:x"_s,
                    u"C:x\\a"_s, u"C:x\\b"_s, u"C:x\\c"_s},
                   {20 * G, G, 5 * G, G, 10 * G, 3 * G, 6 * G, G, 2 * G, 3 * G}});
    saveRun(path,
            {u"N1"_s,
             second,
             n1Drives,
             {90 * G, 90 * G},
             {200 * G, 200 * G},
             {u"C:"_s, u"C:\\."_s, u"C:\\a"_s, u"C:\\b"_s, u"C:\\c"_s, u"C:\\d"_s, u"C:\\Big"_s,
              u"C:\\Big\\."_s, u"C:\\Big\\x"_s, u"C:x"_s, u"C:x\\a"_s, u"C:x\\b"_s, u"C:x\\c"_s},
             {33 * G, G, 9 * G, 4 * G, 2 * G, 10 * G, 7 * G, G, 6 * G, 14 * G + G / 2, 3 * G, 7 * G,
              4 * G + G / 2}});
    // Each node's one drive "/", by its places' sizes at the first and second moment (-1: not
    // recorded then).
    const QList<std::pair<QString, QList<std::array<qint64, 3>>>> nodes = {
        {u"N10"_s, {{0, G, G}, {1, G, 11 * G}, {2, 2 * G, 4 * G}, {3, -1, 2 * G}}},
        {u"N2"_s, {{0, G, G}, {1, 2 * G, 2 * G + 100}, {2, 3 * G, 3 * G + 50}, {3, G, G + 70}}},
        {u"N3"_s, {{1, -1, 3 * G}, {2, -1, 2 * G}, {3, -1, 5 * G}}},
        {u"N4"_s, {{1, 2 * G, 2 * G}, {2, 3 * G, 3 * G}}},
        {u"N5"_s, {{1, -5 * G, 0}, {2, 2 * G, 4 * G}, {3, G, 3 * G}, {4, G, 2 * G + G / 2}}},
    };
    const QStringList names = {u"/\\."_s, u"/\\var"_s, u"/\\log"_s, u"/\\tmp"_s, u"/\\opt"_s};
    for (const auto& [node, sizes] : nodes) {
        for (const int moment : {1, 2}) {
            QStringList dirs{u"/"_s};
            QList<qint64> bytes{0};
            for (const auto& size : sizes) {
                if (size[moment] != -1) {
                    dirs.append(names[int(size[0])]);
                    bytes.append(size[moment]);
                    bytes[0] += size[moment];
                }
            }
            if (dirs.size() > 1) {
                saveRun(
                    path,
                    {node, moment == 1 ? first : second, {u"/"_s}, {G}, {100 * G}, dirs, bytes});
            }
        }
    }
    return path;
}

void TestQueries::periodsNewestFirst()
{
    const auto db = kestrom::db::openDatabase(paths().main, kestrom::db::OpenMode::ReadOnly);
    QCOMPARE(readPeriods(*db),
             (QList<QDateTime>{at(2024, 3, 12), at(2024, 3, 11), at(2024, 3, 4)}));
}

void TestQueries::periodAtOrBefore_data()
{
    QTest::addColumn<QDateTime>("target");
    QTest::addColumn<int>("index");
    for (const QString& engine : kestrom::test::engines()) {
        kestrom::test::newEngineRow(engine, "exactly the newest") << at(2024, 3, 12) << 0;
        kestrom::test::newEngineRow(engine, "later than all") << at(2025, 1, 1) << 0;
        kestrom::test::newEngineRow(engine, "between") << at(2024, 3, 11, 23) << 1;
        kestrom::test::newEngineRow(engine, "half an hour before the newest")
            << at(2024, 3, 12, 1, 30) << 1;
        kestrom::test::newEngineRow(engine, "earlier than all: the oldest") << at(2020, 1, 1) << 2;
    }
}

void TestQueries::periodAtOrBefore()
{
    QFETCH(QDateTime, target);
    QFETCH(int, index);
    const QList<QDateTime> periods = {at(2024, 3, 12), at(2024, 3, 11), at(2024, 3, 4)};
    QCOMPARE(kestrom::queries::periodAtOrBefore(periods, target), qsizetype(index));
    QCOMPARE(kestrom::queries::periodAtOrBefore({}, target), qsizetype(-1));
}

void TestQueries::comparisonTargets_data()
{
    QTest::addColumn<QDateTime>("newest");
    QTest::addColumn<QDateTime>("week");
    QTest::addColumn<QDateTime>("month");
    QTest::addColumn<QDateTime>("year");

    QTest::newRow("15 March 1997 10:00") << at(1997, 3, 15, 10) << at(1997, 3, 8, 12, 24)
                                         << at(1997, 2, 15, 12, 24) << at(1996, 3, 15, 12, 24);
    QTest::newRow("31 March 1997 10:00: the day runs on into March")
        << at(1997, 3, 31, 10) << at(1997, 3, 24, 12, 24) << at(1997, 3, 3, 12, 24)
        << at(1996, 3, 31, 12, 24);
    QTest::newRow("31 May") << at(1997, 5, 31, 10) << at(1997, 5, 24, 12, 24)
                            << at(1997, 5, 1, 12, 24) << at(1996, 5, 31, 12, 24);
    QTest::newRow("15 March 1997 10:30") << at(1997, 3, 15, 10, 30) << at(1997, 3, 8, 12, 54)
                                         << at(1997, 2, 15, 12, 54) << at(1996, 3, 15, 12, 54);
    QTest::newRow("29 February") << at(2024, 2, 29, 10) << at(2024, 2, 22, 12, 24)
                                 << at(2024, 1, 29, 12, 24) << at(2023, 3, 1, 12, 24);
}

void TestQueries::comparisonTargets()
{
    QFETCH(QDateTime, newest);
    QFETCH(QDateTime, week);
    QFETCH(QDateTime, month);
    QFETCH(QDateTime, year);
    QCOMPARE(weekTarget(newest), week);
    QCOMPARE(monthTarget(newest), month);
    QCOMPARE(yearTarget(newest), year);
}

void TestQueries::comparisonPeriodRules_data()
{
    QTest::addColumn<int>("rule");
    QTest::addColumn<QDateTime>("lastLooked");
    QTest::addColumn<int>("index");
    const QDateTime never;
    QTest::newRow("0: before the last look") << 0 << at(2024, 3, 11, 12) << 1;
    QTest::newRow("0: looked before every period") << 0 << at(2020, 1, 1) << 3;
    QTest::newRow("1: the previous period") << 1 << never << 1;
    QTest::newRow("2: a week back") << 2 << never << 2;
    QTest::newRow("3: a month back") << 3 << never << 3;
    QTest::newRow("4: a year back, else the oldest") << 4 << never << 3;
    QTest::newRow("5: the oldest") << 5 << never << 3;
    QTest::newRow("no such rule") << 6 << never << -1;
    QTest::newRow("a rule below 0") << -1 << never << -1;
}

void TestQueries::comparisonPeriodRules()
{
    QFETCH(int, rule);
    QFETCH(QDateTime, lastLooked);
    QFETCH(int, index);
    const QList<QDateTime> periods = {at(2024, 3, 12), at(2024, 3, 11), at(2024, 3, 5),
                                      at(2024, 2, 1)};
    QCOMPARE(kestrom::queries::comparisonPeriod(periods, rule, lastLooked), qsizetype(index));
    QCOMPARE(kestrom::queries::comparisonPeriod({}, 1, lastLooked), qsizetype(-1));
}

void TestQueries::parentsOfPair()
{
    const auto db = kestrom::db::openDatabase(paths().main, kestrom::db::OpenMode::ReadOnly);
    // "Docs" and "DOCS" are one place; N2 (second period only) is there.
    QCOMPARE(kestrom::queries::parentsOfPair(*db, at(2024, 3, 12), at(2024, 3, 11)),
             (QStringList{uR"(R\N1)"_s, uR"(R\N1\C:)"_s, uR"(R\N1\C:\DOCS)"_s, uR"(R\N2)"_s,
                          uR"(R\N2\/)"_s, uR"(R\N2\/home)"_s}));
    QCOMPARE(kestrom::queries::parentsOfPair(*db, at(2024, 3, 4), at(2024, 3, 4)),
             (QStringList{uR"(R\N1)"_s, uR"(R\N1\C:)"_s, uR"(R\N1\C:\Docs)"_s}));
    QCOMPARE(kestrom::queries::parentsOfPair(*db, at(2030, 1, 1), at(2030, 1, 1)), QStringList());
}

void TestQueries::childrenOfPair_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QDateTime>("p1");
    QTest::addColumn<QDateTime>("p2");
    QTest::addColumn<QStringList>("children");
    for (const QString& engine : kestrom::test::engines()) {

        kestrom::test::newEngineRow(engine, "root: one row per node")
            << u"r"_s << at(2024, 3, 12) << at(2024, 3, 4) << QStringList{u"N1|95|60"_s};
        kestrom::test::newEngineRow(engine, "root, a node added later")
            << u"R"_s << at(2024, 3, 11) << at(2024, 3, 4)
            << QStringList{u"N1|80|60"_s, u"N2|10|-"_s};
        kestrom::test::newEngineRow(engine, "drive: only in P1, only in P2, key in other case")
            << uR"(r\n1\c:)"_s << at(2024, 3, 11) << at(2024, 3, 4)
            << QStringList{u".|10|10"_s, u"Docs|40|30"_s, u"New|30|-"_s, u"Old|-|20"_s};
        kestrom::test::newEngineRow(engine, "two spellings of one place are one row")
            << uR"(R\N1\C:)"_s << at(2024, 3, 12) << at(2024, 3, 11)
            << QStringList{u".|10|10"_s, u"DOCS|45|40"_s, u"New|40|30"_s};
        kestrom::test::newEngineRow(engine, "the same period twice")
            << uR"(r\n1\c:\docs)"_s << at(2024, 3, 4) << at(2024, 3, 4)
            << QStringList{u".|5|5"_s, u"a|25|25"_s};
        kestrom::test::newEngineRow(engine, "nothing recorded")
            << uR"(r\n1\c:\docs\a)"_s << at(2024, 3, 12) << at(2024, 3, 4) << QStringList();
    }
}

void TestQueries::childrenOfPair()
{
    QFETCH(QString, place);
    QFETCH(QDateTime, p1);
    QFETCH(QDateTime, p2);
    QFETCH(QStringList, children);
    const auto db = kestrom::db::openDatabase(paths().main, kestrom::db::OpenMode::ReadOnly);
    QCOMPARE(texts(kestrom::queries::childrenOfPair(*db, place, p1, p2)), children);
}

void TestQueries::nodeLogFile()
{
    const auto db = kestrom::db::openDatabase(paths().main);
    {
        Kesz kesz(QString(), {});
        kesz.useDatabase(paths().main);
        kesz.setNodename(u"N1"_s);
        (void)kesz.DefaultLevel();
        kesz.SetLogFile(u"/opt/kestrom/volmarks.log"_s);
    }
    QCOMPARE(kestrom::queries::nodeLogFile(*db, u"n1"_s), u"/opt/kestrom/volmarks.log"_s);
    QCOMPARE(kestrom::queries::nodeLogFile(*db, u"N9"_s), std::nullopt);
    QCOMPARE(kestrom::queries::nodeLogFile(*db, u"nobody"_s), std::nullopt);
}

// The places of a folder come in the order of their keys' bytes on both engines: letters of
// both cases, accents, a name whose bytes were no UTF-8 (shown with U+FFFD), letters beyond the
// first 65536 (whose UTF-16 order differs from their bytes').
void TestQueries::keyOrderIsTheSameOnBothEngines()
{
    const QStringList names = {u"b"_s,     u"B2"_s,         u"a"_s,
                               u"Zebra"_s, u"ä"_s,          u"é"_s,
                               u"E"_s,     u"ß"_s,          QString::fromLocal8Bit("caf\xe9"),
                               u"日本"_s,  u"\U0001F600"_s, u"\uFF5A"_s,
                               u"~"_s,     u"!"_s,          u"a b"_s,
                               u"a_b"_s};
    QStringList entries = {u"C:"_s};
    QList<qint64> sizes = {qint64(names.size())};
    for (const QString& name : names) {
        entries.append(u"C:\\"_s + name);
        sizes.append(1);
    }
    QStringList expected = names;
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        return kestrom::places::foldKey(a).toUtf8() < kestrom::places::foldKey(b).toUtf8();
    });
    const QDateTime stamp = at(2024, 7, 1);
    std::map<QString, QStringList> orders;
    for (const QString& engine : kestrom::test::engines()) {
        const kestrom::test::ScratchDatabase scratch(engine);
        saveRun(scratch.location(), {u"N"_s, stamp, {u"C:"_s}, {1}, {2}, entries, sizes});
        const auto db = kestrom::db::openDatabase(scratch.location());
        QStringList children;
        for (const ChildSizes& child :
             kestrom::queries::childrenOfPair(*db, uR"(r\n\c:)"_s, stamp, stamp)) {
            children.append(child.dir);
        }
        QCOMPARE(children, expected);
        db->forEach(u"SELECT Dir FROM Dirs WHERE DirParentKey = ? ORDER BY DirKey"_s,
                    {uR"(r\n\c:)"_s},
                    [&](const kestrom::db::Row& row) { orders[engine].append(row.text(0)); });
    }
    QCOMPARE(orders[u"postgresql"_s], orders[u"sqlite"_s]);
    QCOMPARE(orders[u"sqlite"_s], expected);
}

void TestQueries::placeHistory_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("points"); // "day:bytes" oldest first
    for (const QString& engine : kestrom::test::engines()) {

        kestrom::test::newEngineRow(engine, "a directory over every period")
            << uR"(r\n1\c:\docs)"_s << at(2024, 1, 1) << at(2025, 1, 1) << u"4:30 11:40 12:45"_s;
        kestrom::test::newEngineRow(engine, "the network total")
            << u"r"_s << at(2024, 1, 1) << at(2025, 1, 1) << u"4:60 11:90 12:95"_s;
        kestrom::test::newEngineRow(engine, "a range of one period")
            << uR"(r\n1\c:)"_s << at(2024, 3, 11) << at(2024, 3, 11) << u"11:80"_s;
        kestrom::test::newEngineRow(engine, "a place that came later")
            << uR"(r\n1\c:\new)"_s << at(2024, 1, 1) << at(2025, 1, 1) << u"11:30 12:40"_s;
        kestrom::test::newEngineRow(engine, "a key that no longer exists")
            << uR"(r\n1\c:\gone)"_s << at(2024, 1, 1) << at(2025, 1, 1) << QString();
        kestrom::test::newEngineRow(engine, "an empty range")
            << u"r"_s << at(2024, 3, 12) << at(2024, 3, 11) << QString();
    }
}

void TestQueries::placeHistory()
{
    QFETCH(QString, key);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, points);
    const auto db = kestrom::db::openDatabase(paths().main, kestrom::db::OpenMode::ReadOnly);
    QStringList found;
    for (const HistoryPoint& point : kestrom::queries::placeHistory(*db, key, from, to)) {
        found.append(QString::number(point.stamp.date().day()) + u':'
                     + QString::number(point.bytes));
    }
    QCOMPARE(found.join(u' '), points);
}

void TestQueries::skipKeeps_data()
{
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("firstDay");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("kept");

    // 4 March 2024 is a Monday.
    for (int first = 0; first < 7; ++first) {
        for (int offset = 0; offset < 7; ++offset) {
            QTest::addRow("weekly, first day %d, Monday + %d", first, offset)
                << int(Skip::Weekly) << first << QDate(2024, 3, 4).addDays(offset)
                << (offset == first);
        }
    }
    QTest::newRow("weekly, first day out of range: Monday")
        << int(Skip::Weekly) << 9 << QDate(2024, 3, 4) << true;
    QTest::newRow("monthly, first") << int(Skip::Monthly) << 0 << QDate(2024, 3, 1) << true;
    QTest::newRow("monthly, second") << int(Skip::Monthly) << 0 << QDate(2024, 3, 2) << false;
    QTest::newRow("all") << int(Skip::All) << 0 << QDate(2024, 3, 2) << true;
}

void TestQueries::skipKeeps()
{
    QFETCH(int, skip);
    QFETCH(int, firstDay);
    QFETCH(QDate, day);
    QFETCH(bool, kept);
    QCOMPARE(keeps(Skip(skip), firstDay, QDateTime(day, QTime(2, 0))), kept);
}

void TestQueries::disksOfPair()
{
    const auto db = kestrom::db::openDatabase(paths().main, kestrom::db::OpenMode::ReadOnly);
    const QList<DiskPair> disks =
        kestrom::queries::disksOfPair(*db, at(2024, 3, 12), at(2024, 3, 11));
    QCOMPARE(disks.size(), 3);
    QCOMPARE(disks[0],
             (DiskPair{uR"(R\N1)"_s, u"C:"_s, DiskBytes{1000, 100}, DiskBytes{1000, 200}}));
    QCOMPARE(disks[1], (DiskPair{uR"(R\N2)"_s, u"/"_s, std::nullopt, DiskBytes{100, 50}}));
    QCOMPARE(disks[2], (DiskPair{uR"(R\N2)"_s, u"/home"_s, std::nullopt, DiskBytes{0, 0}}));
    const QList<DiskPair> same = kestrom::queries::disksOfPair(*db, at(2024, 3, 4), at(2024, 3, 4));
    QCOMPARE(same, (QList<DiskPair>{
                       {uR"(R\N1)"_s, u"C:"_s, DiskBytes{1000, 300}, DiskBytes{1000, 300}}}));
}

void TestQueries::topGrowers_data()
{
    QTest::addColumn<QString>("under");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("growers"); // path|from|to, largest growth first
    for (const QString& engine : kestrom::test::engines()) {

        // Big itself (+130) and C: and DOCS are parents at one moment or the other: never listed.
        const QStringList all = {uR"(R\N10\/\var|50|1050)"_s, uR"(R\N1\C:\Big\x|0|300)"_s,
                                 uR"(R\N1\C:\New|0|130)"_s, uR"(R\N1\C:\DOCS\a|100|140)"_s,
                                 uR"(R\N1\C:\Big\.|0|30)"_s};
        kestrom::test::newEngineRow(engine, "the network") << u"R"_s << 20 << all;
        kestrom::test::newEngineRow(engine, "the top 2") << u"r"_s << 2 << all.mid(0, 2);
        kestrom::test::newEngineRow(engine, "one node, not the one whose name begins the same")
            << uR"(r\n1)"_s << 20 << all.mid(1);
        kestrom::test::newEngineRow(engine, "one disk") << uR"(R\N10\/)"_s << 3 << all.mid(0, 1);
        kestrom::test::newEngineRow(engine, "a directory: its direct and deeper entries")
            << uR"(r\n1\c:\docs)"_s << 20 << QStringList{all[3]};
        kestrom::test::newEngineRow(engine, "an unknown node")
            << uR"(R\N2)"_s << 20 << QStringList();
        kestrom::test::newEngineRow(engine, "none asked for") << u"R"_s << 0 << QStringList();
    }
}

void TestQueries::topGrowers()
{
    QFETCH(QString, under);
    QFETCH(int, count);
    QFETCH(QStringList, growers);
    const auto db = kestrom::db::openDatabase(paths().growers, kestrom::db::OpenMode::ReadOnly);
    QStringList found;
    for (const Growth& growth :
         kestrom::queries::topGrowers(*db, at(2024, 5, 1), at(2024, 5, 8), count, under)) {
        found.append(growth.path + u'|' + QString::number(growth.from) + u'|'
                     + QString::number(growth.to));
    }
    QCOMPARE(found, growers);
    // Nothing grows between a moment and itself.
    QCOMPARE(kestrom::queries::topGrowers(*db, at(2024, 5, 8), at(2024, 5, 8), 20, under),
             QList<Growth>());
}

void TestQueries::topGrowersOfLargePlaces_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("largeOnly"); // read from the large places alone
    for (const QString& engine : kestrom::test::engines()) {

        // In units: N10's var +1000, Big\x +300, New +130, N3's tmp +100 (from -100 to 0, so never
        // a large place), DOCS\a +40, Big\. +30.
        kestrom::test::newEngineRow(engine, "the top 1") << 1 << true;
        kestrom::test::newEngineRow(engine, "the top 3") << 3 << true;
        kestrom::test::newEngineRow(engine, "the top 4: a small place that was below 0 ranks")
            << 4 << false;
        kestrom::test::newEngineRow(engine, "more than there are") << 20 << false;
    }
}

// A network whose best growers grew by more than the large size is answered from the large
// places alone, with the same answers as reading every leaf (the same network in bytes, where
// nothing is large); a place below 0 at the first moment could outgrow the large ones and sends
// the answer the long way.
void TestQueries::topGrowersOfLargePlaces()
{
    QFETCH(int, count);
    QFETCH(bool, largeOnly);
    constexpr qint64 kUnit = qint64(1) << 30;
    const QDateTime first = at(2024, 5, 1);
    const QDateTime second = at(2024, 5, 8);
    QStringList expected;
    {
        const auto db =
            kestrom::db::openDatabase(paths().smallGrowers, kestrom::db::OpenMode::ReadOnly);
        for (const Growth& growth : kestrom::queries::topGrowers(*db, first, second, count)) {
            expected.append(growth.path + u'|' + QString::number(growth.from * kUnit) + u'|'
                            + QString::number(growth.to * kUnit));
        }
    }
    QCOMPARE(expected.size(), std::min(count, 6));

    const auto db =
        kestrom::db::openDatabase(paths().largeGrowers, kestrom::db::OpenMode::ReadOnly);
    // The plans are SQLite's (EXPLAIN QUERY PLAN); a server's are looked at by the benchmark.
    const bool plans = kestrom::test::currentEngine() == u"sqlite"_s;
    PlanRecorder recorder(*db);
    QStringList found;
    for (const Growth& growth :
         kestrom::queries::topGrowers(plans ? recorder : *db, first, second, count)) {
        found.append(growth.path + u'|' + QString::number(growth.from) + u'|'
                     + QString::number(growth.to));
    }
    QCOMPARE(found, expected);
    if (!plans) {
        return;
    }
    const bool wholePeriodRead =
        std::any_of(recorder.plans.cbegin(), recorder.plans.cend(),
                    [](const QString& plan) { return plan.endsWith(u"Dirs_Period (pdate=?)"_s); });
    QCOMPARE(!wholePeriodRead, largeOnly);
}

// The places below the root, a stored spelling, that the growers of `recorder`'s statements
// read leaf by leaf: the whole of both moments below them.
QStringList longWays(const PlanRecorder& recorder)
{
    QStringList unders;
    for (const auto& [sql, params] : recorder.statements) {
        if (sql.startsWith(u"SELECT DISTINCT DirParentKey FROM Parents"_s)) {
            const QString deeper = params.size() > 2 ? params[2].toString() : u"r\\"_s;
            unders.append(deeper.chopped(1));
        }
    }
    return unders;
}

void TestQueries::topGrowersOf_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("under");
    QTest::addColumn<bool>("largeOnly"); // read from the large places alone
    for (const QString& engine : kestrom::test::engines()) {

        kestrom::test::newEngineRow(engine, "a disk whose name begins another's")
            << u"disks"_s << uR"(R\N1\C:)"_s << true;
        kestrom::test::newEngineRow(engine, "a disk whose name another's begins")
            << u"disks"_s << uR"(R\N1\C:x)"_s << true;
        kestrom::test::newEngineRow(engine, "a node whose name begins another's")
            << u"disks"_s << uR"(r\n1)"_s << true;
        kestrom::test::newEngineRow(engine, "a node whose name another's begins, with a tie")
            << u"disks"_s << uR"(R\N10\/)"_s << true;
        kestrom::test::newEngineRow(engine, "a quiet week: the long way")
            << u"disks"_s << uR"(R\N2\/)"_s << false;
        kestrom::test::newEngineRow(engine, "a disk at the later moment only")
            << u"disks"_s << uR"(R\N3\/)"_s << true;
        kestrom::test::newEngineRow(engine, "a disk that did not grow")
            << u"disks"_s << uR"(R\N4\/)"_s << false;
        kestrom::test::newEngineRow(engine, "a place below 0 that could outgrow the large")
            << u"disks"_s << uR"(R\N5\/)"_s << false;
        kestrom::test::newEngineRow(engine, "the network, with a place below 0")
            << u"disks"_s << u"R"_s << false;
        kestrom::test::newEngineRow(engine, "an unknown disk")
            << u"disks"_s << uR"(R\N1\D:)"_s << false;
        kestrom::test::newEngineRow(engine, "the growers fixture: a disk")
            << u"growers"_s << uR"(r\n1\c:)"_s << false;
        kestrom::test::newEngineRow(engine, "the growers fixture in GiB: a disk")
            << u"largeGrowers"_s << uR"(R\N10\/)"_s << false;
        kestrom::test::newEngineRow(engine, "the growers fixture in GiB: a node")
            << u"largeGrowers"_s << uR"(R\N1)"_s << true;
        kestrom::test::newEngineRow(engine, "the forecast fixture: a disk")
            << u"forecast"_s << uR"(R\linear\/)"_s << false;
    }
}

// The growers of many places read together give each the answers of its own leaves, both
// moments read whole, and read no place's leaves when its best growers are large.
void TestQueries::topGrowersOf()
{
    QFETCH(QString, fixture);
    QFETCH(QString, under);
    QFETCH(bool, largeOnly);
    const std::map<QString, QString> fixtures = {{u"disks"_s, paths().disks},
                                                 {u"growers"_s, paths().growers},
                                                 {u"largeGrowers"_s, paths().largeGrowers},
                                                 {u"forecast"_s, paths().forecast}};
    const auto db =
        kestrom::db::openDatabase(fixtures.at(fixture), kestrom::db::OpenMode::ReadOnly);
    const QDateTime first = fixture == u"forecast"_s ? at(2024, 6, 1) : at(2024, 5, 1);
    const QDateTime second = fixture == u"forecast"_s ? at(2024, 6, 10) : at(2024, 5, 8);
    // Every disk and node of the fixtures beside the one asked about, so that each place meets
    // its neighbours in the one read of the large places.
    const QStringList others = {uR"(R\N1\C:)"_s, uR"(R\N1\C:x)"_s, uR"(R\N10\/)"_s, uR"(R\N2\/)"_s,
                                uR"(R\N3\/)"_s,  uR"(R\N5\/)"_s,   uR"(R\N1)"_s,    u"R"_s};
    for (const qsizetype count : {1, 3, 20}) {
        const QList<Growth> expected =
            kestrom::queries::topGrowers(*db, first, second, count, under);
        const QList<QList<Growth>> together =
            kestrom::queries::topGrowersOf(*db, first, second, count, QStringList{under} + others);
        QCOMPARE(together.size(), others.size() + 1);
        QCOMPARE(together[0], expected);
    }

    // Alone, and with the count the forecasts blame.
    PlanRecorder recorder(*db);
    const QList<QList<Growth>> alone =
        kestrom::queries::topGrowersOf(recorder, first, second, kBlameCount, {under});
    QCOMPARE(alone, QList<QList<Growth>>{
                        kestrom::queries::topGrowers(*db, first, second, kBlameCount, under)});
    QCOMPARE(longWays(recorder).isEmpty(), largeOnly);
    // Nothing grows between a moment and itself.
    QCOMPARE(kestrom::queries::topGrowersOf(*db, second, second, 3, {under}),
             QList<QList<Growth>>{{}});
}

// The forecasts blame the places that drive each disk as the disk's own leaves tell, and read
// the leaves only of the disks whose best growers are not large.
void TestQueries::forecastBlameOfLargeDisks()
{
    const auto db = kestrom::db::openDatabase(paths().disks, kestrom::db::OpenMode::ReadOnly);
    const QDateTime first = at(2024, 5, 1);
    const QDateTime second = at(2024, 5, 8);
    PlanRecorder recorder(*db);
    const QList<DiskForecast> disks = kestrom::queries::forecastDisks(recorder, second);
    QStringList blamed;
    for (const DiskForecast& disk : disks) {
        const QString path = kestrom::places::join(disk.parent, disk.disk);
        blamed.append(path);
        const QDateTime from = disk.parent == uR"(R\N3)"_s ? second : first;
        QCOMPARE(disk.blame, kestrom::queries::topGrowers(*db, from, second, kBlameCount, path));
    }
    QCOMPARE(blamed, (QStringList{uR"(R\N1\C:)"_s, uR"(R\N1\C:x)"_s, uR"(R\N10\/)"_s,
                                  uR"(R\N2\/)"_s, uR"(R\N3\/)"_s, uR"(R\N4\/)"_s, uR"(R\N5\/)"_s}));
    QCOMPARE(disks[0].blame.size(), 3);
    QCOMPARE(disks[0].blame[0].path, uR"(R\N1\C:\Big\x)"_s);
    QCOMPARE(longWays(recorder), (QStringList{uR"(r\n2\/)"_s, uR"(r\n4\/)"_s, uR"(r\n5\/)"_s}));
}

void TestQueries::forecastFull_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("outlook");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");
    QTest::addColumn<qsizetype>("readings");
    for (const QString& engine : kestrom::test::engines()) {

        using Outlook = FullForecast::Outlook;
        // 10 bytes a day with 810 free: 81 days.
        kestrom::test::newEngineRow(engine, "linear")
            << u"linear"_s << int(Outlook::Days) << 80.99 << 81.01 << qsizetype(10);
        kestrom::test::newEngineRow(engine, "flat")
            << u"flat"_s << int(Outlook::Never) << 0.0 << 0.0 << qsizetype(10);
        kestrom::test::newEngineRow(engine, "shrinking")
            << u"shrinking"_s << int(Outlook::Never) << 0.0 << 0.0 << qsizetype(10);
        kestrom::test::newEngineRow(engine, "noisy: the line through the noise")
            << u"noisy"_s << int(Outlook::Days) << 78.0 << 86.0 << qsizetype(10);
        kestrom::test::newEngineRow(engine, "two readings: too short")
            << u"short"_s << int(Outlook::Unknown) << 0.0 << 0.0 << qsizetype(2);
        kestrom::test::newEngineRow(engine, "already full")
            << u"full"_s << int(Outlook::Days) << 0.0 << 0.0 << qsizetype(3);
        kestrom::test::newEngineRow(engine, "readings older than 30 days do not count")
            << u"window"_s << int(Outlook::Unknown) << 0.0 << 0.0 << qsizetype(1);
    }
}

void TestQueries::forecastFull()
{
    QFETCH(QString, node);
    QFETCH(int, outlook);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    QFETCH(qsizetype, readings);
    const auto db = kestrom::db::openDatabase(paths().forecast, kestrom::db::OpenMode::ReadOnly);
    const QList<DiskForecast> disks = kestrom::queries::forecastDisks(*db, at(2024, 6, 10));
    const auto disk = std::find_if(disks.cbegin(), disks.cend(), [&](const DiskForecast& d) {
        return d.parent == u"R\\"_s + node;
    });
    QVERIFY(disk != disks.cend());
    QCOMPARE(disk->readings, readings);
    QCOMPARE(int(disk->full.outlook), outlook);
    QVERIFY2(disk->full.days >= lowest && disk->full.days <= highest,
             qPrintable(QString::number(disk->full.days)));
}

// Every disk recorded at the moment, its bytes, the week's change against the period at or before
// a week back less 0.1 day, and the places that grew most on it over the readings of the window.
void TestQueries::forecastDisks()
{
    const auto db = kestrom::db::openDatabase(paths().forecast, kestrom::db::OpenMode::ReadOnly);
    const QList<DiskForecast> disks = kestrom::queries::forecastDisks(*db, at(2024, 6, 10));
    QStringList nodes;
    for (const DiskForecast& disk : disks) {
        nodes.append(disk.parent);
    }
    QCOMPARE(nodes, (QStringList{uR"(R\flat)"_s, uR"(R\full)"_s, uR"(R\linear)"_s, uR"(R\noisy)"_s,
                                 uR"(R\short)"_s, uR"(R\shrinking)"_s, uR"(R\window)"_s}));
    const DiskForecast& linear = disks[2];
    QCOMPARE(linear.disk, u"/"_s);
    QCOMPARE(linear.bytes, (DiskBytes{1000, 810}));
    QCOMPARE(linear.weekChange, qint64(190 - 120)); // against 3 June
    QCOMPARE(linear.blame,
             (QList<Growth>{{uR"(R\linear\/\logs)"_s, 10, 73}, {uR"(R\linear\/\.)"_s, 5, 32}}));
    QCOMPARE(disks[4].weekChange, std::nullopt); // "short" was not recorded on 3 June

    // A moment before some disks were recorded lists only the disks recorded then.
    const QList<DiskForecast> early = kestrom::queries::forecastDisks(*db, at(2024, 6, 2));
    QCOMPARE(early.size(), 4);
    QCOMPARE(early[0].full.outlook, FullForecast::Outlook::Unknown);
}

// The window of a forecast holds the readings of the 30 days up to the moment, both ends
// included: a reading exactly 30 days back counts, one an hour earlier does not.
void TestQueries::forecastWindowEdge_data()
{
    QTest::addColumn<int>("hoursBefore"); // the third reading's age at the moment
    QTest::addColumn<qsizetype>("readings");
    for (const QString& engine : kestrom::test::engines()) {

        kestrom::test::newEngineRow(engine, "29 days: inside") << 29 * 24 << qsizetype(3);
        kestrom::test::newEngineRow(engine, "30 days less an hour: inside")
            << 30 * 24 - 1 << qsizetype(3);
        kestrom::test::newEngineRow(engine, "exactly 30 days: the edge, inside")
            << 30 * 24 << qsizetype(3);
        kestrom::test::newEngineRow(engine, "30 days and an hour: outside")
            << 30 * 24 + 1 << qsizetype(2);
        kestrom::test::newEngineRow(engine, "31 days: outside") << 31 * 24 << qsizetype(2);
    }
}

void TestQueries::forecastWindowEdge()
{
    QFETCH(int, hoursBefore);
    QFETCH(qsizetype, readings);
    const kestrom::test::ScratchDatabase scratch(kestrom::test::currentEngine());
    const QString& path = scratch.location();
    const QDateTime moment = at(2024, 6, 10);
    // Used space rises 100 bytes a reading: with three readings the disk has a forecast.
    const QList<QDateTime> stamps = {moment.addSecs(-3600LL * hoursBefore), moment.addDays(-1),
                                     moment};
    for (qsizetype i = 0; i < stamps.size(); ++i) {
        saveRun(path, {u"edge"_s, stamps[i], {u"/"_s}, {900 - 100 * i}, {1000}, {u"/"_s}, {0}});
    }
    const auto db = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
    const QList<DiskForecast> disks = kestrom::queries::forecastDisks(*db, moment);
    QCOMPARE(disks.size(), 1);
    QCOMPARE(disks[0].readings, readings);
    QCOMPARE(disks[0].full.outlook, readings >= kForecastMinReadings
                                        ? FullForecast::Outlook::Days
                                        : FullForecast::Outlook::Unknown);
}

// Every query seeks an index (SEARCH); none reads a whole history table (SCAN of Dirs,
// Parents or Disks). The history of a place runs from Periods into Dirs, one seek per period.
void TestQueries::plansSeekNeverScanHistory()
{
    const auto db = kestrom::db::openDatabase(paths().main, kestrom::db::OpenMode::ReadOnly);
    PlanRecorder recorder(*db);
    const QDateTime p1 = at(2024, 3, 12);
    const QDateTime p2 = at(2024, 3, 4);
    (void)readPeriods(recorder);
    (void)kestrom::queries::parentsOfPair(recorder, p1, p2);
    (void)kestrom::queries::childrenOfPair(recorder, uR"(r\n1\c:)"_s, p1, p2);
    (void)kestrom::queries::placeHistory(recorder, uR"(r\n1\c:\docs)"_s, p2, p1);
    (void)kestrom::queries::placeHistory(recorder, u"r"_s, p2, p1);
    (void)kestrom::queries::disksOfPair(recorder, p1, p2);
    (void)kestrom::queries::nodeLogFile(recorder, u"N1"_s);
    (void)kestrom::queries::storedPath(recorder, uR"(r\n1\c:\docs)"_s, p1, p2);
    const qsizetype growers = recorder.plans.size();
    (void)kestrom::queries::topGrowers(recorder, p2, p1, 5);
    (void)kestrom::queries::topGrowers(recorder, p2, p1, 5, uR"(r\n1\c:)"_s);
    (void)kestrom::queries::forecastDisks(recorder, p1);
    for (const QString& plan : std::as_const(recorder.plans)) {
        for (const QString& table : {u"Dirs"_s, u"Parents"_s, u"Disks"_s, u"Todo"_s}) {
            QVERIFY2(!plan.contains(u"SCAN "_s + table + u' ')
                         && !plan.endsWith(u"SCAN "_s + table),
                     qPrintable(plan));
        }
    }
    // The history seeks Dirs inside the loop over Periods, never the other way round.
    const QString history = recorder.plans[3];
    QVERIFY2(history.indexOf(u"Periods"_s) < history.indexOf(u"Dirs"_s), qPrintable(history));
    // The reads of sizes find all they need in an index, never visiting the table's rows: a
    // place's history, the network total, and the top growers' reads of sizes (all but the
    // stored spellings of the places listed), of every leaf of a period among them.
    QStringList sizes = {recorder.plans[3], recorder.plans[4]};
    for (qsizetype i = growers; i < recorder.plans.size(); ++i) {
        if (recorder.plans[i].contains(u"Dirs USING"_s)) {
            sizes.append(recorder.plans[i]);
        }
    }
    QVERIFY(sizes.contains(u"SEARCH Dirs USING COVERING INDEX Dirs_Period (pdate=?)"_s));
    for (const QString& plan : std::as_const(sizes)) {
        QVERIFY2(plan.contains(u"Dirs USING COVERING INDEX"_s)
                     || plan.endsWith(u"(pdate=? AND DirParentKey=? AND DirKey=?)"_s),
                 qPrintable(plan));
    }
}

QTEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
