// The read side on small databases written through the gateway's own save path: periods and
// comparison targets, the places of a pair, a place's history, the disks; and the query plans,
// which must seek, never read a whole history table.

#include "compare.h"
#include "database.h"
#include "disks.h"
#include "history.h"
#include "kesz.h"
#include "periods.h"
#include "stamps.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrom::queries;
using kestrom::db::Database;

namespace {

QDateTime at(int year, int month, int day, int hour = 2, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// One node's run at `stamp`: its drives' bytes and its entries (paths below the node, laid out
// as the walk lays them out), saved exactly as the monitor saves them.
struct NodeRun
{
    QString node;
    QDateTime stamp;
    QStringList drives;
    QList<qint64> free;
    QList<qint64> size;
    QStringList dirs;
    QList<qint64> bytes;
};

void save(const QString& path, const NodeRun& run)
{
    Kesz kesz(QString(), {});
    kesz.useDatabase(path);
    kesz.setNodename(run.node);
    kesz.setPdate(run.stamp);
    qint64 total = 0;
    for (qsizetype i = 0; i < run.dirs.size(); ++i) {
        if (run.drives.contains(run.dirs[i])) {
            total += run.bytes[i];
        }
    }
    kesz.beginSave();
    kesz.SaveFree(run.drives, run.free, run.size, run.drives.size());
    kesz.SaveDirs(run.dirs, run.bytes, run.dirs.size(), total);
    kesz.AddPeriod(kesz.pdate());
    kesz.commitSave();
}

// A Database that runs every query through EXPLAIN QUERY PLAN first and keeps the plans.
class PlanRecorder final : public Database
{
public:
    explicit PlanRecorder(Database& db)
        : m_db(db)
    {}
    QStringList plans;

    void forEach(const QString& sql, const kestrom::db::Params& params,
                 const kestrom::db::RowHandler& onRow) override
    {
        QStringList steps;
        m_db.forEach(u"EXPLAIN QUERY PLAN "_s + sql, params,
                     [&steps](const kestrom::db::Row& row) { steps.append(row.text(3)); });
        plans.append(steps.join(u"; "_s));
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

    void periodsNewestFirst();
    void periodAtOrBefore_data();
    void periodAtOrBefore();
    void comparisonTargets_data();
    void comparisonTargets();

    void parentsOfPair();
    void childrenOfPair_data();
    void childrenOfPair();
    void nodeLogFile();

    void placeHistory_data();
    void placeHistory();
    void skipKeeps_data();
    void skipKeeps();

    void disksOfPair();

    void plansSeekNeverScanHistory();

private:
    kestrom::test::ScratchSettings m_settings;
    QTemporaryDir m_dir;
    QString m_path;
};

// Two nodes over three periods: N1 from the start, N2 from the second period; directory "Old"
// only in the first period, "New" only from the second, "Docs" spelled "DOCS" in the last.
void TestQueries::initTestCase()
{
    m_path = kestrom::test::makeDatabase(m_dir.path());
    const QList<QDateTime> stamps = {at(2024, 3, 4), at(2024, 3, 11), at(2024, 3, 12)};
    save(m_path,
         {u"N1"_s,
          stamps[0],
          {u"C:"_s},
          {300},
          {1000},
          {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\Old"_s, u"C:\\Docs\\."_s, u"C:\\Docs\\a"_s},
          {60, 10, 30, 20, 5, 25}});
    save(m_path,
         {u"N1"_s,
          stamps[1],
          {u"C:"_s},
          {200},
          {1000},
          {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\New"_s, u"C:\\Docs\\."_s, u"C:\\Docs\\a"_s},
          {80, 10, 40, 30, 5, 35}});
    save(m_path, {u"N2"_s,
                  stamps[1],
                  {u"/"_s, u"/home"_s},
                  {50, 0},
                  {100, 0},
                  {u"/"_s, u"/\\."_s, u"/home"_s, u"/home\\."_s},
                  {7, 7, 3, 3}});
    save(m_path,
         {u"N1"_s,
          stamps[2],
          {u"C:"_s},
          {100},
          {1000},
          {u"C:"_s, u"C:\\."_s, u"C:\\DOCS"_s, u"C:\\New"_s, u"C:\\DOCS\\."_s, u"C:\\DOCS\\a"_s},
          {95, 10, 45, 40, 5, 40}});
    kestrom::test::addNodeRow(m_path, u"N9"_s, 3);
}

void TestQueries::periodsNewestFirst()
{
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
    QCOMPARE(readPeriods(*db),
             (QList<QDateTime>{at(2024, 3, 12), at(2024, 3, 11), at(2024, 3, 4)}));
}

void TestQueries::periodAtOrBefore_data()
{
    QTest::addColumn<QDateTime>("target");
    QTest::addColumn<int>("index");
    QTest::newRow("exactly the newest") << at(2024, 3, 12) << 0;
    QTest::newRow("later than all") << at(2025, 1, 1) << 0;
    QTest::newRow("between") << at(2024, 3, 11, 23) << 1;
    QTest::newRow("half an hour before the newest") << at(2024, 3, 12, 1, 30) << 1;
    QTest::newRow("earlier than all: the oldest") << at(2020, 1, 1) << 2;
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

void TestQueries::parentsOfPair()
{
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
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

    QTest::newRow("root: one row per node")
        << u"r"_s << at(2024, 3, 12) << at(2024, 3, 4) << QStringList{u"N1|95|60"_s};
    QTest::newRow("root, a node added later")
        << u"R"_s << at(2024, 3, 11) << at(2024, 3, 4) << QStringList{u"N1|80|60"_s, u"N2|10|-"_s};
    QTest::newRow("drive: only in P1, only in P2, key in other case")
        << uR"(r\n1\c:)"_s << at(2024, 3, 11) << at(2024, 3, 4)
        << QStringList{u".|10|10"_s, u"Docs|40|30"_s, u"New|30|-"_s, u"Old|-|20"_s};
    QTest::newRow("two spellings of one place are one row")
        << uR"(R\N1\C:)"_s << at(2024, 3, 12) << at(2024, 3, 11)
        << QStringList{u".|10|10"_s, u"DOCS|45|40"_s, u"New|40|30"_s};
    QTest::newRow("the same period twice")
        << uR"(r\n1\c:\docs)"_s << at(2024, 3, 4) << at(2024, 3, 4)
        << QStringList{u".|5|5"_s, u"a|25|25"_s};
    QTest::newRow("nothing recorded")
        << uR"(r\n1\c:\docs\a)"_s << at(2024, 3, 12) << at(2024, 3, 4) << QStringList();
}

void TestQueries::childrenOfPair()
{
    QFETCH(QString, place);
    QFETCH(QDateTime, p1);
    QFETCH(QDateTime, p2);
    QFETCH(QStringList, children);
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
    QCOMPARE(texts(kestrom::queries::childrenOfPair(*db, place, p1, p2)), children);
}

void TestQueries::nodeLogFile()
{
    const auto db = kestrom::db::openDatabase(m_path);
    {
        Kesz kesz(QString(), {});
        kesz.useDatabase(m_path);
        kesz.setNodename(u"N1"_s);
        (void)kesz.DefaultLevel();
        kesz.SetLogFile(u"/opt/kestrom/volmarks.log"_s);
    }
    QCOMPARE(kestrom::queries::nodeLogFile(*db, u"n1"_s), u"/opt/kestrom/volmarks.log"_s);
    QCOMPARE(kestrom::queries::nodeLogFile(*db, u"N9"_s), std::nullopt);
    QCOMPARE(kestrom::queries::nodeLogFile(*db, u"nobody"_s), std::nullopt);
}

void TestQueries::placeHistory_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("points"); // "day:bytes" oldest first

    QTest::newRow("a directory over every period")
        << uR"(r\n1\c:\docs)"_s << at(2024, 1, 1) << at(2025, 1, 1) << u"4:30 11:40 12:45"_s;
    QTest::newRow("the network total")
        << u"r"_s << at(2024, 1, 1) << at(2025, 1, 1) << u"4:60 11:90 12:95"_s;
    QTest::newRow("a range of one period")
        << uR"(r\n1\c:)"_s << at(2024, 3, 11) << at(2024, 3, 11) << u"11:80"_s;
    QTest::newRow("a place that came later")
        << uR"(r\n1\c:\new)"_s << at(2024, 1, 1) << at(2025, 1, 1) << u"11:30 12:40"_s;
    QTest::newRow("a key that no longer exists")
        << uR"(r\n1\c:\gone)"_s << at(2024, 1, 1) << at(2025, 1, 1) << QString();
    QTest::newRow("an empty range") << u"r"_s << at(2024, 3, 12) << at(2024, 3, 11) << QString();
}

void TestQueries::placeHistory()
{
    QFETCH(QString, key);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, points);
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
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
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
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

// Every query seeks an index (SEARCH); none reads a whole history table (SCAN of Dirs,
// Parents or Disks). The history of a place runs from Periods into Dirs, one seek per period.
void TestQueries::plansSeekNeverScanHistory()
{
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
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
    QCOMPARE(recorder.plans.size(), 7);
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
}

QTEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
