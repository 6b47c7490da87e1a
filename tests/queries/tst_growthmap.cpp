// The growth map's read: the places below a place at two periods, on a small database written
// through the gateway's own save path. N10's key begins with N1's, and a directory of N1 changes
// the case of its name between the periods.

#include "database.h"
#include "growthmap.h"
#include "noderun.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using kestrom::queries::MapPlace;

namespace {

// The two periods are one week apart, and each saved run is stamped with one of them.
const QDateTime kEarlier(QDate(2024, 3, 4), QTime(2, 0));
const QDateTime kLater(QDate(2024, 3, 11), QTime(2, 0));

QString text(const std::optional<qint64>& bytes)
{
    // A period with no size for the place prints as "-", so a missing size reads differently from
    // a size of 0.
    return bytes ? QString::number(*bytes) : u"-"_s;
}

// "parent|dir|earlier|later" per place.
QStringList texts(const QList<MapPlace>& placesRead)
{
    QStringList lines;
    for (const MapPlace& place : placesRead) {
        lines.append(place.parent + u'|' + place.dir + u'|' + text(place.earlier) + u'|'
                     + text(place.later));
    }
    return lines;
}

} // namespace

class TestGrowthMapQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void placesBelow_data();
    void placesBelow();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestGrowthMapQuery::initTestCase()
{
    m_path = kestrom::test::makeDatabase(m_dir.path());
    using kestrom::test::saveRun;
    // In the earlier N1 run the directory is spelled Docs, and Old exists with its child x.
    saveRun(m_path, {u"N1"_s,
                     kEarlier,
                     {u"C:"_s},
                     {300},
                     {1000},
                     {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\Old"_s, u"C:\\Old\\x"_s},
                     {60, 10, 30, 20, 20}});
    // In the later N1 run the directory is spelled DOCS, Old is gone and New appears, so each
    // period has places the other lacks.
    saveRun(m_path, {u"N1"_s,
                     kLater,
                     {u"C:"_s},
                     {200},
                     {1000},
                     {u"C:"_s, u"C:\\."_s, u"C:\\DOCS"_s, u"C:\\New"_s, u"C:\\DOCS\\a"_s},
                     {90, 10, 50, 30, 50}});
    // N10 has only a later run, and its key starts with N1's, so a prefix match on keys would pull
    // its places into N1's results.
    saveRun(m_path, {u"N10"_s, kLater, {u"/"_s}, {5}, {100}, {u"/"_s, u"/\\srv"_s}, {70, 70}});
}

void TestGrowthMapQuery::placesBelow_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QDateTime>("earlier");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QStringList>("expected");

    // Rows are ordered by full path. DOCS takes the later run's spelling, yet the earlier 30 saved
    // under Docs still pairs with it.
    const QStringList n1Below = {
        u"R\\N1|C:|60|90"_s,         u"R\\N1\\C:|.|10|10"_s,  u"R\\N1\\C:|DOCS|30|50"_s,
        u"R\\N1\\C:\\DOCS|a|-|50"_s, u"R\\N1\\C:|New|-|30"_s, u"R\\N1\\C:|Old|20|-"_s,
        u"R\\N1\\C:\\Old|x|20|-"_s,
    };
    // Not N10's places, though its key begins with N1's.
    QTest::newRow("a node, every level") << u"R\\N1"_s << kEarlier << 0 << n1Below;
    // Places match without regard to case, so the lowercase key gives the same rows.
    QTest::newRow("an item key") << u"r\\n1"_s << kEarlier << 0 << n1Below;
    // Depth 1 keeps only the direct children of C:, so DOCS\a and Old\x drop out.
    QTest::newRow("a drive, one level")
        << u"R\\N1\\C:"_s << kEarlier << 1
        << QStringList{u"R\\N1\\C:|.|10|10"_s, u"R\\N1\\C:|DOCS|30|50"_s, u"R\\N1\\C:|New|-|30"_s,
                       u"R\\N1\\C:|Old|20|-"_s};
    // Full-path order puts R\N10\/ before R\N1\C: because '0' sorts before the backslash.
    QTest::newRow("the network, two levels")
        << u"R"_s << kEarlier << 2
        << QStringList{u"R|N1|60|90"_s, u"R|N10|-|70"_s, u"R\\N10|/|-|70"_s, u"R\\N1|C:|60|90"_s};
    // With both periods set to the same week, both columns read the one later run, giving 70|70.
    QTest::newRow("one period") << u"R\\N10"_s << kLater << 0
                                << QStringList{u"R\\N10|/|70|70"_s, u"R\\N10\\/|srv|70|70"_s};
    QTest::newRow("a place with nothing below")
        << u"R\\N1\\C:\\New"_s << kEarlier << 0 << QStringList();
}

void TestGrowthMapQuery::placesBelow()
{
    QFETCH(QString, place);
    QFETCH(QDateTime, earlier);
    QFETCH(int, depth);
    // The database is opened anew for each data row and is released when the row ends.
    const auto db = kestrom::db::openDatabase(m_path);
    // kLater is always the later period, and only the earlier period changes from row to row.
    QTEST(texts(kestrom::queries::placesBelow(*db, place, earlier, kLater, depth)), "expected");
}

QTEST_GUILESS_MAIN(TestGrowthMapQuery)
#include "tst_growthmap.moc"
