// The purge of old history: which stamps go for given limits and weekdays, checked against the
// three rules written out plainly, on every hour of more than a year; the rows that go from
// each table; and a purge that fails half way leaves every table as it was.

#include "database.h"
#include "historypurge.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrom::queries;

namespace {

// The rules as the plain conditions: older than C2; older than C1 and not the 1st; older than
// C0, not the weekday and not the 1st.
bool goesByRule(const PurgeLimits& limits, const QDateTime& now, const QDateTime& stamp)
{
    const QDateTime c2(now.date().addDays(-limits.everythingDays), now.time());
    const QDateTime c1(now.date().addDays(-limits.weeklyMonths * 31), now.time());
    const QDateTime c0(now.date().addDays(-limits.dailyWeeks * 7), now.time());
    const bool first = stamp.date().day() == 1;
    const bool weekday = stamp.date().dayOfWeek() == limits.firstDay + 1;
    return stamp < c2 || (stamp < c1 && !first) || (stamp < c0 && !weekday && !first);
}

bool inRanges(const QList<StampRange>& ranges, const QString& stamp)
{
    return std::any_of(ranges.begin(), ranges.end(), [&stamp](const StampRange& range) {
        return (range.from.isEmpty() || range.from <= stamp) && stamp < range.to;
    });
}

QString text(const QDateTime& moment)
{
    return moment.toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

class TestPurge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rangesFollowTheRules_data()
    {
        QTest::addColumn<int>("daily");
        QTest::addColumn<int>("weekly");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("firstDay");
        QTest::addColumn<QDateTime>("now");

        const QDateTime example(QDate(1996, 3, 5), QTime(14, 7));
        QTest::newRow("defaults, Monday") << 4 << 3 << 365 << 0 << example;
        for (int day = 1; day < 7; ++day) {
            QTest::addRow("defaults, first day %d", day) << 4 << 3 << 365 << day << example;
        }
        QTest::newRow("shortest limits") << 2 << 2 << 2 << 0 << example;
        QTest::newRow("daily longer than weekly") << 40 << 2 << 400 << 2 << example;
        QTest::newRow("everything shorter than daily") << 10 << 5 << 30 << 6 << example;
        QTest::newRow("midnight") << 4 << 3 << 365 << 0 << QDateTime(QDate(2024, 3, 1), QTime());
    }
    void rangesFollowTheRules()
    {
        QFETCH(int, daily);
        QFETCH(int, weekly);
        QFETCH(int, days);
        QFETCH(int, firstDay);
        QFETCH(QDateTime, now);
        const PurgeLimits limits{daily, weekly, days, firstDay};
        const QList<StampRange> ranges = purgeRanges(limits, now);
        for (qsizetype i = 0; i + 1 < ranges.size(); ++i) {
            QVERIFY(ranges[i].to < ranges[i + 1].from); // disjoint, ascending, merged
        }
        const QDateTime start(now.date().addDays(-460), QTime(0, 0));
        for (QDateTime stamp = start; stamp <= now.addDays(1); stamp = stamp.addSecs(3600)) {
            const QDateTime wall(stamp.date(), stamp.time());
            QVERIFY2(inRanges(ranges, text(wall)) == goesByRule(limits, now, wall),
                     qPrintable(text(wall)));
        }
    }

    // The worked example: a purge started on 5 March 1996 at 14:07 with the default limits and
    // Monday: C2 6 March 1995 14:07, C1 3 December 1995 14:07, C0 6 February 1996 14:07.
    void workedExample_data()
    {
        QTest::addColumn<QDateTime>("stamp");
        QTest::addColumn<bool>("goes");
        const auto at = [](int y, int m, int d, int h = 2) {
            return QDateTime(QDate(y, m, d), QTime(h, 0));
        };
        QTest::newRow("40 days old, a Wednesday") << at(1996, 1, 24) << true;
        QTest::newRow("40 days old, a Monday") << at(1996, 1, 22) << false;
        QTest::newRow("100 days old, a Monday") << at(1995, 11, 27) << true;
        QTest::newRow("100 days old, the 1st") << at(1995, 12, 1) << false;
        QTest::newRow("366 days old, the 1st") << at(1995, 3, 1) << true;
        QTest::newRow("just before C0, a Tuesday") << at(1996, 2, 6, 14) << true;
        QTest::newRow("after C0, a Tuesday") << at(1996, 2, 6, 15) << false;
        QTest::newRow("yesterday") << at(1996, 3, 4) << false;
        QTest::newRow("just after C2, the 1st of April") << at(1995, 4, 1) << false;
    }
    void workedExample()
    {
        QFETCH(QDateTime, stamp);
        QFETCH(bool, goes);
        const QList<StampRange> ranges =
            purgeRanges(PurgeLimits{}, QDateTime(QDate(1996, 3, 5), QTime(14, 7)));
        QVERIFY(ranges.first().from.isEmpty());
        QCOMPARE(inRanges(ranges, text(stamp)), goes);
    }

    // The statements themselves on rows stamped exactly at each kind of range end and one
    // second either side. Every range ends at 00:00 of a kept day (runs of 23:30 to 00:29 are
    // stamped 00:00) or at a cut-off, so "<" against "<=" there decides whether the kept day's
    // periods survive. A purge at 1 February 1996 14:07 with the default limits and Monday:
    // C2 1 February 1995 14:07 (a 1st), C1 31 October 1995 14:07, C0 4 January 1996 14:07.
    void purgeAtRangeEnds_data()
    {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<bool>("goes");

        const auto around = [](const char* name, const QString& edge, bool before, bool at,
                               bool after) {
            const QDateTime moment = QDateTime::fromString(edge, u"yyyy-MM-dd HH:mm:ss"_s);
            QTest::addRow("%s, a second before", name) << text(moment.addSecs(-1)) << before;
            QTest::addRow("%s, exactly", name) << edge << at;
            QTest::addRow("%s, a second after", name) << text(moment.addSecs(1)) << after;
        };
        around("C2, the end of everything", u"1995-02-01 14:07:00"_s, true, false, false);
        around("a 1st of a month in weekly thinning", u"1995-06-01 00:00:00"_s, true, false, false);
        around("the day after that 1st", u"1995-06-02 00:00:00"_s, false, true, true);
        around("a Monday in daily thinning", u"1995-12-04 00:00:00"_s, true, false, false);
        around("the Tuesday after it", u"1995-12-05 00:00:00"_s, false, true, true);
        around("C0, the end of daily thinning", u"1996-01-04 14:07:00"_s, true, false, false);
    }
    void purgeAtRangeEnds()
    {
        QFETCH(QString, stamp);
        QFETCH(bool, goes);
        QTemporaryDir dir;
        const QString path = kestrom::test::makeDatabase(dir.path());
        const auto db = kestrom::db::openDatabase(path);
        db->execute(u"INSERT INTO Periods (pdate) VALUES (?)"_s, {stamp});
        db->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey, DirParentKey)"
                    " VALUES (?, 'n', 'R', 1, 'n', 'r')"_s,
                    {stamp});
        db->execute(u"INSERT INTO Parents (pdate, DirParent, DirParentKey) VALUES (?, 'R\\n',"
                    " 'r\\n')"_s,
                    {stamp});
        db->execute(u"INSERT INTO Disks (pdate, Disk, DiskParent, DiskFree, DiskSize, DiskKey,"
                    " DiskParentKey) VALUES (?, 'C:', 'R\\n', 1, 2, 'c:', 'r\\n')"_s,
                    {stamp});

        const QList<StampRange> ranges =
            purgeRanges(PurgeLimits{}, QDateTime(QDate(1996, 2, 1), QTime(14, 7)));
        const qint64 rows = goes ? 1 : 0;
        const PurgeCounts expected{rows, rows, rows, rows};
        QCOMPARE(countPurge(*db, ranges), expected);
        QCOMPARE(purge(*db, ranges), expected);
        QCOMPARE(kestrom::test::rowTexts(path,
                                         u"SELECT count(*) FROM Periods UNION ALL SELECT"
                                         " count(*) FROM Dirs UNION ALL SELECT count(*)"
                                         " FROM Parents UNION ALL SELECT count(*) FROM Disks"_s),
                 QStringList(4, QString::number(1 - rows)));
    }

    // Rows of every table go by their stamps; Todo stays; a purge that fails in its last
    // statement leaves every table exactly as it was.
    void purgeDeletesAndRollsBack()
    {
        QTemporaryDir dir;
        const QString path = kestrom::test::makeDatabase(dir.path());
        const auto db = kestrom::db::openDatabase(path);
        const QDateTime now(QDate(1996, 3, 5), QTime(14, 7));
        // 6 February 1996 02:00, a Tuesday, lies in the last range: its rows go last.
        const QStringList stamps = {u"1995-01-02 02:00:00"_s, u"1996-01-24 02:00:00"_s,
                                    u"1996-01-22 02:00:00"_s, u"1996-03-04 02:00:00"_s,
                                    u"1996-02-06 02:00:00"_s};
        for (const QString& stamp : stamps) {
            db->execute(u"INSERT INTO Periods (pdate) VALUES (?)"_s, {stamp});
            for (int i = 0; i < 3; ++i) {
                db->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey,"
                            " DirParentKey) VALUES (?, ?, 'R', 1, ?, 'r')"_s,
                            {stamp, u"n%1"_s.arg(i), u"n%1"_s.arg(i)});
            }
            db->execute(u"INSERT INTO Parents (pdate, DirParent, DirParentKey)"
                        " VALUES (?, 'R\\n0', 'r\\n0')"_s,
                        {stamp});
            db->execute(u"INSERT INTO Disks (pdate, Disk, DiskParent, DiskFree, DiskSize, DiskKey,"
                        " DiskParentKey) VALUES (?, 'C:', 'R\\n0', 1, 2, 'c:', 'r\\n0')"_s,
                        {stamp});
        }
        const QList<StampRange> ranges = purgeRanges(PurgeLimits{}, now);
        QCOMPARE(ranges.constLast().from, u"1996-02-06 00:00:00"_s);
        const PurgeCounts expected{3, 9, 3, 3};
        QCOMPARE(countPurge(*db, ranges), expected);

        const auto snapshot = [&] {
            return kestrom::test::rowTexts(path, u"SELECT 'P', pdate FROM Periods UNION ALL "
                                                 "SELECT 'D', pdate || Dir FROM Dirs UNION ALL "
                                                 "SELECT 'A', pdate FROM Parents UNION ALL "
                                                 "SELECT 'K', pdate FROM Disks UNION ALL "
                                                 "SELECT 'T', Nodename FROM Todo"_s);
        };
        const QStringList before = snapshot();
        // The last statement fails: the rows of the last range in Disks.
        db->execute(u"CREATE TABLE LastRange (start TEXT)"_s);
        db->execute(u"INSERT INTO LastRange VALUES (?)"_s, {ranges.constLast().from});
        db->execute(u"CREATE TRIGGER Refuse BEFORE DELETE ON Disks"
                    " WHEN OLD.pdate >= (SELECT start FROM LastRange)"
                    " BEGIN SELECT RAISE(ABORT, 'disk full'); END"_s);
        QList<int> reached;
        const auto error = kestrom::test::errorOf([&] {
            (void)purge(*db, ranges, [&reached](int percent) { reached.append(percent); });
        });
        QVERIFY(error.has_value());
        QCOMPARE(error->description(), u"disk full"_s);
        const qsizetype statements = 4 * ranges.size();
        QCOMPARE(reached.last(), int(5 + 90 * (statements - 1) / statements));
        QCOMPARE(db->transactionDepth(), 0);
        QCOMPARE(snapshot(), before);

        db->execute(u"DROP TRIGGER Refuse"_s);
        QList<int> progress;
        QCOMPARE(purge(*db, ranges, [&progress](int percent) { progress.append(percent); }),
                 expected);
        QCOMPARE(progress.last(), 100);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(kestrom::test::rowTexts(path, u"SELECT pdate FROM Periods"_s),
                 (QStringList{u"1996-01-22 02:00:00"_s, u"1996-03-04 02:00:00"_s}));
        QCOMPARE(kestrom::test::rowTexts(path, u"SELECT count(*) FROM Todo"_s),
                 QStringList{u"1"_s});
        QCOMPARE(countPurge(*db, ranges), PurgeCounts{});
    }
};

QTEST_GUILESS_MAIN(TestPurge)
#include "tst_purge.moc"
