// The viewer's models on a small database written through the gateway's own save path: the
// place tree and the compare list, under QAbstractItemModelTester, compared as printed rows;
// and the routines behind them (item keys, number texts) as tables.

#include "compare.h"
#include "comparelistmodel.h"
#include "database.h"
#include "noderun.h"
#include "numbertexts.h"
#include "placekeys.h"
#include "places.h"
#include "placetreemodel.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrom::models;
using kestrom::test::NodeRun;

namespace {

// The two snapshot times, one week apart. They show in period texts as "04-Mar-2024 02:00" and
// "11-Mar-2024 02:00".
const QDateTime kOld(QDate(2024, 3, 4), QTime(2, 0));
const QDateTime kNew(QDate(2024, 3, 11), QTime(2, 0));
// One mebibyte; sizes are written in it so that expected texts come out as whole or half
// megabytes.
constexpr qint64 kMB = 1024 * 1024;

// Icon provider for the models. It ignores both image names and returns an empty icon, so no
// images are needed, while the image keys are still checked through their roles.
QIcon noIcon(const QString& /*image*/, const QString& /*selected*/)
{
    return {};
}

// Every node of a tree as "indent key|text|image|selected image", depth first.
void printTree(const QAbstractItemModel& model, const QModelIndex& parent, int depth,
               QStringList& lines)
{
    // Each child is printed and then its own children at once, which gives a depth-first order.
    // Two blanks per level make the nesting visible in the compared strings.
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        lines.append(QString(depth * 2, u' ') + index.data(PlaceTreeModel::KeyRole).toString()
                     + u'|' + index.data().toString() + u'|'
                     + index.data(PlaceTreeModel::ImageKeyRole).toString() + u'|'
                     + index.data(PlaceTreeModel::SelectedImageKeyRole).toString());
        printTree(model, index, depth + 1, lines);
    }
}

// Every row of the list as "key|name|change|p1|p2" with the cells' texts as held (quoted, to
// show the padding).
QStringList printList(const CompareListModel& model)
{
    QStringList lines;
    for (int r = 0; r < model.rowCount(); ++r) {
        // Each line opens with the row's key, then the CellTextRole text of every column, which
        // keeps the 15-character padding that the display role drops.
        QString line = model.rowKey(r);
        for (int c = 0; c < model.columnCount(); ++c) {
            line +=
                u"|\""_s + model.index(r, c).data(CompareListModel::CellTextRole).toString() + u'"';
        }
        lines.append(line);
    }
    return lines;
}

// Matches the 15-character right-justified width of the list's number cells.
QString pad(const QString& text)
{
    return text.rightJustified(15, u' ');
}

} // namespace

class TestModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void countcharAndIconKey_data();
    void countcharAndIconKey();
    void numberTexts_data();
    void numberTexts();
    void curOrZero_data();
    void curOrZero();
    void readableSizes_data();
    void readableSizes();

    void treeOfPair();
    void treeMakesMissingAncestors();
    void treeInsertsComputersWhole();
    void treeSyncsAsAFreshLoad_data();
    void treeSyncsAsAFreshLoad();
    void listOfTwoPeriods();
    void listOfOnePeriodTwice();
    void listInReadableUnits();
    void listSortsByText();

private:
    kestrom::test::ScratchSettings m_settings;
    // Temporary folder for the database made in initTestCase; m_path is its file, which the query
    // tests open read-only.
    QTemporaryDir m_dir;
    QString m_path;
};

// Node N1 in both periods: "Old" only in the older, "New" only in the newer, "Docs" 1.5 MB then
// 3 MB, a name with quotes and one with a non-ASCII letter. Node "web" (a POSIX drive "/") only
// in the newer period.
void TestModels::initTestCase()
{
    // Each run names a node, a time and its drives, then paths with sizes in the same order. The
    // "\." entries are stored beside the directories and later show as rows named ".".
    m_path = kestrom::test::makeDatabase(m_dir.path());
    kestrom::test::saveRun(m_path,
                           {u"N1"_s,
                            kOld,
                            {u"C:"_s},
                            {300},
                            {1000},
                            {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\Old"_s, u"C:\\Docs\\."_s,
                             u"C:\\Docs\\it's \"quoted\""_s, u"C:\\Ärger"_s},
                            {10 * kMB, kMB, 3 * kMB / 2, 4 * kMB, kMB / 2, kMB, 0}});
    // The newer run of N1: "Old" is gone, "New" appears, Docs grows from 1.5 MB to 3 MB and Ärger
    // from 0 to 3 MB.
    kestrom::test::saveRun(m_path,
                           {u"N1"_s,
                            kNew,
                            {u"C:"_s},
                            {200},
                            {1000},
                            {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\New"_s, u"C:\\Docs\\."_s,
                             u"C:\\Docs\\it's \"quoted\""_s, u"C:\\Ärger"_s},
                            {12 * kMB, kMB, 3 * kMB, 5 * kMB, kMB, 2 * kMB, 3 * kMB}});
    // Node web has a POSIX drive "/", and its paths are still joined with backslashes, as in
    // "/\srv".
    kestrom::test::saveRun(m_path, {u"web"_s,
                                    kNew,
                                    {u"/"_s},
                                    {50},
                                    {100},
                                    {u"/"_s, u"/\\."_s, u"/\\srv"_s, u"/\\srv\\."_s},
                                    {7 * kMB, kMB, 6 * kMB, 6 * kMB}});
}

void TestModels::countcharAndIconKey_data()
{
    // IconKey picks a letter by depth, counted in backslashes: 0 gives "f", 1 a computer "c", 2 a
    // drive "d", more a folder "f". The second argument is appended to that letter.
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("backslashes");
    QTest::addColumn<QString>("closed");
    QTest::addColumn<QString>("open");
    QTest::newRow("root") << u"r"_s << 0 << u"fclosed"_s << u"fopen"_s;
    QTest::newRow("computer") << u"r\\srv1"_s << 1 << u"cclosed"_s << u"copen"_s;
    QTest::newRow("drive letter") << u"r\\srv1\\c:"_s << 2 << u"dclosed"_s << u"dopen"_s;
    // "/home" sits at depth two and is typed a drive by depth alone, though it has no colon.
    QTest::newRow("POSIX drive") << u"r\\web\\/home"_s << 2 << u"dclosed"_s << u"dopen"_s;
    QTest::newRow("directory") << u"r\\srv1\\c:\\dir"_s << 3 << u"fclosed"_s << u"fopen"_s;
    QTest::newRow("deep") << u"r\\a\\b\\c\\d\\e"_s << 5 << u"fclosed"_s << u"fopen"_s;
}

void TestModels::countcharAndIconKey()
{
    QFETCH(QString, key);
    QFETCH(int, backslashes);
    QCOMPARE(countchar(key, u"\\"), backslashes);
    QTEST(IconKey(key, u"closed"), "closed");
    QTEST(IconKey(key, u"open"), "open");
}

void TestModels::numberTexts_data()
{
    // size is a byte count shown as whole MB and padded to 15 characters. change is already in MB;
    // it gets a trailing blank for growth or zero and a trailing minus for a shrink.
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("size");
    QTest::addColumn<qint64>("change");
    QTest::addColumn<QString>("changeShown");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("nothing") << us << qint64(0) << pad(u"0"_s) << qint64(0) << pad(u"0 "_s);
    QTest::newRow("1.5 MB rounds up")
        << us << 3 * kMB / 2 << pad(u"2"_s) << qint64(2) << pad(u"2 "_s);
    // 524183 bytes is 0.49990 MB, which is 0.4999 at four decimals and below half, so the size
    // shows 0.
    QTest::newRow("under half") << us << qint64(524183) << pad(u"0"_s) << qint64(-1)
                                << pad(u"1-"_s);
    // Kept to four decimals first (0.49999... is 0.5000), then rounded half away from zero.
    QTest::newRow("half after four decimals")
        << us << kMB / 2 - 1 << pad(u"1"_s) << qint64(-10) << pad(u"10-"_s);
    // 1234567 MB is grouped with commas in the US locale, and a change of -1234 becomes "1,234-".
    QTest::newRow("grouped") << us << 1234567 * kMB << pad(u"1,234,567"_s) << qint64(-1234)
                             << pad(u"1,234-"_s);
    // German groups digits with a dot: 1234 MB shows as "1.234" and 98765 as "98.765 ".
    QTest::newRow("German grouping")
        << de << 1234 * kMB << pad(u"1.234"_s) << qint64(98765) << pad(u"98.765 "_s);
}

void TestModels::numberTexts()
{
    QFETCH(QLocale, locale);
    QFETCH(qint64, bytes);
    QFETCH(qint64, change);
    QTEST(sizeText(bytes, locale), "size");
    QTEST(changeText(change, locale), "changeShown");
    // Every size text is exactly 15 characters, whatever the locale and the length of the number.
    QCOMPARE(sizeText(bytes, locale).size(), 15);
}

void TestModels::readableSizes_data()
{
    // Sizes are divided by 1024 until at most three digits remain before the point, and shown to
    // three significant digits with the unit.
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    constexpr qint64 kKB = 1024;
    constexpr qint64 kTB = kMB * kMB;
    QTest::newRow("nothing") << us << qint64(0) << u"0 B"_s;
    QTest::newRow("bytes") << us << qint64(999) << u"999 B"_s;
    // Three digits at most: 1000 bytes are not "1000 B".
    QTest::newRow("a thousand bytes") << us << qint64(1000) << u"0.98 KB"_s;
    QTest::newRow("just below 1 KB") << us << qint64(1023) << u"1.00 KB"_s;
    QTest::newRow("one and a half KB") << us << 3 * kKB / 2 << u"1.50 KB"_s;
    // 10235/1024 is 9.995 KB. It rounds to 10.0, so it keeps one decimal, not two.
    QTest::newRow("rounds to ten") << us << qint64(10235) << u"10.0 KB"_s;
    QTest::newRow("rounds to a hundred") << us << 99960 * kKB << u"97.6 MB"_s;
    QTest::newRow("hundreds") << us << 512 * kMB << u"512 MB"_s;
    // 999.59 MB would round to 1000, four digits, so it moves up a unit: 999.59/1024 is 0.976,
    // shown as 0.98 GB.
    QTest::newRow("rounds past 999") << us << 999 * kMB + 600 * kKB << u"0.98 GB"_s;
    QTest::newRow("shrinkage") << us << -23 * kMB - 400 * kKB << u"-23.4 MB"_s;
    QTest::newRow("terabytes") << us << 5 * kTB / 2 << u"2.50 TB"_s;
    // TB is the largest unit, so 2000 TB keeps four digits instead of moving up.
    QTest::newRow("beyond 999 TB") << us << 2000 * kTB << u"2000 TB"_s;
    // German gives a decimal comma; the readable texts use no grouping, as "2000 TB" in the US row
    // shows too.
    QTest::newRow("no grouping, decimal comma") << de << 3 * kKB / 2 << u"1,50 KB"_s;
    // -2^63 bytes divided by 2^40 is exactly -2^23, that is -8388608 TB; no overflow shows at the
    // least qint64.
    QTest::newRow("the least number")
        << us << std::numeric_limits<qint64>::min() << u"-8388608 TB"_s;
}

void TestModels::readableSizes()
{
    QFETCH(QLocale, locale);
    QFETCH(qint64, bytes);
    QTEST(readableSize(bytes, locale), "shown");
}

void TestModels::curOrZero_data()
{
    // CurOrZero reads a cell back as a number. It handles blanks, group separators and a leading
    // or trailing minus, passes a number variant through, and gives 0 for a null, empty or
    // unreadable value.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("number");
    QTest::newRow("null") << QVariant() << 0.0;
    QTest::newRow("empty") << QVariant(u""_s) << 0.0;
    QTest::newRow("blanks") << QVariant(u"     "_s) << 0.0;
    QTest::newRow("grouped with blanks") << QVariant(u"   1,234  "_s) << 1234.0;
    QTest::newRow("trailing minus") << QVariant(u"56-"_s) << -56.0;
    QTest::newRow("padded change") << QVariant(pad(u"1,234-"_s)) << -1234.0;
    QTest::newRow("leading minus") << QVariant(u"-7"_s) << -7.0;
    QTest::newRow("number") << QVariant(12.5) << 12.5;
    QTest::newRow("no number") << QVariant(u"abc"_s) << 0.0;
}

void TestModels::curOrZero()
{
    QFETCH(QVariant, value);
    QTEST(CurOrZero(value, QLocale(QLocale::English, QLocale::UnitedStates)), "number");
}

void TestModels::treeOfPair()
{
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
    PlaceTreeModel model(noIcon);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addRoot(u"All"_s);
    // The paths come from both periods. The tree printed below holds only places with entries
    // beneath them, so Old, New and Ärger, which have none, are absent.
    for (const QString& path : kestrom::queries::parentsOfPair(*db, kNew, kOld)) {
        model.appendPath(path);
    }
    QStringList lines;
    printTree(model, {}, 0, lines);
    // Keys are lower-cased while texts keep the stored case. The root carries "masterroot", and
    // the other image keys follow depth as IconKey gives them.
    QCOMPARE(lines, (QStringList{
                        u"r|All|masterroot|masterroot"_s,
                        u"  r\\n1|N1|cclosed|copen"_s,
                        u"    r\\n1\\c:|C:|dclosed|dopen"_s,
                        u"      r\\n1\\c:\\docs|Docs|fclosed|fopen"_s,
                        u"  r\\web|web|cclosed|copen"_s,
                        u"    r\\web\\/|/|dclosed|dopen"_s,
                        u"      r\\web\\/\\srv|srv|fclosed|fopen"_s,
                    }));
    // Keys are found without regard to case; the stored spelling is rebuilt from the texts.
    const QModelIndex docs = model.indexOfKey(u"R\\N1\\C:\\DOCS"_s);
    QCOMPARE(model.keyOf(docs), u"r\\n1\\c:\\docs"_s);
    QCOMPARE(model.storedPathOf(docs), u"R\\N1\\C:\\Docs"_s);
    QVERIFY(!model.indexOfKey(u"r\\n1\\c:\\old"_s).isValid());
    // Only the older period: the web node is not there.
    model.clear();
    model.addRoot(u"All"_s);
    for (const QString& path : kestrom::queries::parentsOfPair(*db, kOld, kOld)) {
        model.appendPath(path);
    }
    QVERIFY(!model.indexOfKey(u"r\\web"_s).isValid());
    // Root, N1, C: and Docs make four nodes, counting the root.
    QCOMPARE(model.nodeCount(), 4);
}

void TestModels::treeMakesMissingAncestors()
{
    PlaceTreeModel model(noIcon);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addRoot(u"All"_s);
    model.appendPath(u"R\\A"_s);
    model.appendPath(u"R\\B\\C:\\Deep"_s); // R\B and R\B\C: have no rows
    model.appendPath(u"R\\b\\c:"_s);       // comes late, spelled otherwise: the same node
    // Texts keep the first spelling seen: the node made for "R\B" stays "B", and "C:" stays "C:"
    // after "R\b\c:".
    QStringList lines;
    printTree(model, {}, 0, lines);
    QCOMPARE(lines, (QStringList{
                        u"r|All|masterroot|masterroot"_s,
                        u"  r\\a|A|cclosed|copen"_s,
                        u"  r\\b|B|cclosed|copen"_s,
                        u"    r\\b\\c:|C:|dclosed|dopen"_s,
                        u"      r\\b\\c:\\deep|Deep|fclosed|fopen"_s,
                    }));
}

void TestModels::treeInsertsComputersWhole()
{
    PlaceTreeModel model(noIcon);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addRoot(u"All"_s);
    // Counts rowsInserted signals. The count below shows that a whole computer's branch goes in
    // with one signal, not one per node.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QStringList shown; // the root's children each time a computer is said to be in
    // In key order "r\x0" sorts between "r\x" and "r\x\c:": a path of a computer already in
    // comes after the next computer began. The last computer's name is not ASCII.
    model.appendPaths({u"R\\X"_s, u"R\\X0"_s, u"R\\X0\\D:"_s, u"R\\X\\C:"_s, u"R\\Y\\C:\\Deep"_s,
                       u"R\\Y\\C:\\Deep\\Er"_s, u"R\\\u00c4"_s, u"R\\\u00c4\\C:"_s,
                       u"R\\\u00e4\\c:\\\u00d6"_s},
                      [&] {
                          const QModelIndex root = model.index(0, 0);
                          QStringList names;
                          for (int r = 0; r < model.rowCount(root); ++r) {
                              names.append(model.index(r, 0, root).data().toString());
                          }
                          shown.append(names.join(u' '));
                      });
    // The callback runs once per computer, after its branch is in; X's late drive adds no call of
    // its own.
    QCOMPARE(shown, (QStringList{u"X"_s, u"X X0"_s, u"X X0 Y"_s, u"X X0 Y \u00c4"_s}));
    // One insertion per computer with its branch, and one for the late drive of X.
    QCOMPARE(inserted.size(), 5);
    // "R\Ä" and "R\ä" fall on one node, keyed "r\ä" and named with the first spelling, "Ä".
    QStringList lines;
    printTree(model, {}, 0, lines);
    QCOMPARE(lines, (QStringList{
                        u"r|All|masterroot|masterroot"_s,
                        u"  r\\x|X|cclosed|copen"_s,
                        u"    r\\x\\c:|C:|dclosed|dopen"_s,
                        u"  r\\x0|X0|cclosed|copen"_s,
                        u"    r\\x0\\d:|D:|dclosed|dopen"_s,
                        u"  r\\y|Y|cclosed|copen"_s,
                        u"    r\\y\\c:|C:|dclosed|dopen"_s,
                        u"      r\\y\\c:\\deep|Deep|fclosed|fopen"_s,
                        u"        r\\y\\c:\\deep\\er|Er|fclosed|fopen"_s,
                        u"  r\\\u00e4|\u00c4|cclosed|copen"_s,
                        u"    r\\\u00e4\\c:|C:|dclosed|dopen"_s,
                        u"      r\\\u00e4\\c:\\\u00f6|\u00d6|fclosed|fopen"_s,
                    }));
    // Lookup by key ignores case for non-ASCII letters too: "Ä" and "Ö" find the nodes stored
    // under "ä" and "ö".
    QCOMPARE(model.indexOfKey(u"R\\\u00c4\\C:\\\u00d6"_s).data().toString(), u"\u00d6"_s);
}

void TestModels::treeSyncsAsAFreshLoad_data()
{
    // before is loaded first and after is then synced onto it. reset says whether the sync is
    // expected to reset the model instead of changing it in place.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("reset");
    const QStringList n1{u"R\\N1"_s, u"R\\N1\\C:"_s, u"R\\N1\\C:\\A"_s, u"R\\N1\\C:\\B"_s,
                         u"R\\N1\\C:\\C"_s};
    const QStringList n3{u"R\\N3"_s, u"R\\N3\\/"_s, u"R\\N3\\/\\srv"_s};
    QTest::newRow("same places") << n1 + n3 << n1 + n3 << false;
    QTest::newRow("a directory gone, another new between two")
        << n1 + n3
        << QStringList{u"R\\N1"_s, u"R\\N1\\C:"_s, u"R\\N1\\C:\\A"_s, u"R\\N1\\C:\\Ab"_s,
                       u"R\\N1\\C:\\C"_s}
               + n3
        << false;
    QTest::newRow("a computer between two, a branch gone")
        << n1 + n3 << QStringList{u"R\\N1"_s, u"R\\N2"_s, u"R\\N2\\D:"_s} + n3 << false;
    // "A" and "a" share a key, so "R\N1\C:\A" adds nothing. The fresh load names N1's node "n1"
    // and this one "a", from the first spelling of each.
    QTest::newRow("the first spelling names a node")
        << n1 + n3
        << QStringList{u"R\\n1"_s, u"R\\N1\\C:"_s, u"R\\N1\\C:\\a"_s, u"R\\N1\\C:\\A"_s} + n3
        << false;
    // "R\N1\D:" has no path of its own; the sync must make it before "Deep", in the place a fresh
    // load would put it.
    QTest::newRow("a missing ancestor made where its descendant stands")
        << n1 + n3 << n1 + QStringList{u"R\\N1\\D:\\Deep"_s} + n3 << false;
    QTest::newRow("a later path of a computer already in")
        << QStringList{u"R\\X"_s, u"R\\X\\C:"_s}
        << QStringList{u"R\\X"_s, u"R\\X0"_s, u"R\\X0\\D:"_s, u"R\\X\\C:"_s} << false;
    // None of the places in after exist before, so this row expects one reset.
    QTest::newRow("mostly new places: loaded afresh")
        << n3 << n1 + QStringList{u"R\\N2"_s, u"R\\N2\\D:"_s} << true;
    // Syncing to an empty list removes nodes without a reset, unlike the row above.
    QTest::newRow("none left") << n1 << QStringList{} << false;
}

void TestModels::treeSyncsAsAFreshLoad()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, reset);
    // The expected tree is a fresh model loaded straight from after; the synced model must print
    // the same lines and hold as many nodes.
    PlaceTreeModel fresh(noIcon);
    fresh.addRoot(u"All"_s);
    fresh.appendPaths(after);
    QStringList expected;
    printTree(fresh, {}, 0, expected);

    PlaceTreeModel model(noIcon);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addRoot(u"All"_s);
    model.appendPaths(before);
    // Every node that stays keeps its index, unless the tree is loaded afresh.
    QList<QPersistentModelIndex> kept;
    QStringList keptKeys;
    for (const QString& path : after) {
        // itemKey turns a stored path into the tree's key. Only nodes present both before and
        // after are recorded, together with their keys.
        const QModelIndex node = model.indexOfKey(kestrom::places::itemKey(path));
        if (node.isValid()) {
            kept.append(node);
            keptKeys.append(model.keyOf(node));
        }
    }
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.syncPaths(after);
    QStringList lines;
    printTree(model, {}, 0, lines);
    QCOMPARE(lines, expected);
    QCOMPARE(model.nodeCount(), fresh.nodeCount());
    // A sync signals a model reset only in the case the row names; otherwise it changes rows in
    // place.
    QCOMPARE(resets.size(), reset ? 1 : 0);
    if (!reset) {
        for (qsizetype i = 0; i < kept.size(); ++i) {
            QVERIFY2(kept[i].isValid(), qPrintable(keptKeys[i]));
            QCOMPARE(model.keyOf(kept[i]), keptKeys[i]);
        }
    }
    // Synced again with the same paths, nothing moves.
    QSignalSpy moved(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy gone(&model, &QAbstractItemModel::rowsRemoved);
    model.syncPaths(after);
    // A second sync with the same list must insert and remove no rows.
    QVERIFY(moved.isEmpty() && gone.isEmpty());
}

void TestModels::listOfTwoPeriods()
{
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
    CompareListModel model(noIcon, QLocale(QLocale::English, QLocale::UnitedStates));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // P1 is the newer period and P2 the older. The flag is false because the two periods differ;
    // it is true in listOfOnePeriodTwice, where both are the same.
    model.setColumns(u"11-Mar-2024 02:00"_s, u"04-Mar-2024 02:00"_s, false);
    // Period columns 2 and 3 are keyed as "p" followed by the period text, the form HistoryModel
    // uses for its rows.
    QCOMPARE(model.columnKey(2), u"p11-Mar-2024 02:00"_s);
    QCOMPARE(model.columnKey(3), u"p04-Mar-2024 02:00"_s);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), u"Change MB"_s);

    const QString shown = u"r\\n1\\c:"_s;
    QList<qint64> progress;
    const qint64 read =
        model.addRows(shown, kestrom::queries::childrenOfPair(*db, shown, kNew, kOld), false,
                      [&progress](qint64 soFar) { progress.append(soFar); });
    QCOMPARE(read, 9); // eight query rows, counted from 1
    // calculateChange fills the Change column once the rows are in, as P1 minus P2: Old, with no
    // P1, gets 0 minus 4, "4-".
    model.calculateChange();
    model.sort(CompareListModel::NameColumn, Qt::AscendingOrder);
    // Docs shows 1, not 2. Its older 1.5 MB shows as 2, and 3 minus 2 is 1, so the change in MB
    // follows the shown sizes. New has an empty P2 cell, Old an empty P1 cell.
    QCOMPARE(printList(model),
             (QStringList{
                 u"r\\n1\\c:\\.|\".\"|\"%1\"|\"%2\"|\"%2\""_s.arg(pad(u"0 "_s), pad(u"1"_s)),
                 u"r\\n1\\c:\\docs|\"Docs\"|\"%1\"|\"%2\"|\"%3\""_s.arg(pad(u"1 "_s), pad(u"3"_s),
                                                                        pad(u"2"_s)),
                 u"r\\n1\\c:\\new|\"New\"|\"%1\"|\"%2\"|\"\""_s.arg(pad(u"5 "_s), pad(u"5"_s)),
                 u"r\\n1\\c:\\old|\"Old\"|\"%1\"|\"\"|\"%2\""_s.arg(pad(u"4-"_s), pad(u"4"_s)),
                 u"r\\n1\\c:\\ärger|\"Ärger\"|\"%1\"|\"%2\"|\"%3\""_s.arg(pad(u"3 "_s), pad(u"3"_s),
                                                                          pad(u"0"_s)),
             }));
    // What the eye reads: no padding in front, the growth's blank behind.
    QCOMPARE(model.index(1, CompareListModel::ChangeColumn).data().toString(), u"1 "_s);
    // rowOfKey ignores case: the upper-case key finds Ärger, row 4 after the name sort.
    QCOMPARE(model.rowOfKey(u"R\\N1\\C:\\ÄRGER"_s), 4);
    QCOMPARE(model.index(0, 0).data(CompareListModel::ImageKeyRole).toString(), u"fclosed"_s);

    // Keys with quotes.
    const QString docs = u"r\\n1\\c:\\docs"_s;
    // clearRows empties the list, so the next addRows lists Docs' children alone. Row 1 keeps the
    // quotes and the apostrophe in its key.
    model.clearRows();
    model.addRows(docs, kestrom::queries::childrenOfPair(*db, docs, kNew, kOld), false);
    QCOMPARE(model.rowKey(1), u"r\\n1\\c:\\docs\\it's \"quoted\""_s);
}

// The same rows in both units: what is shown, what Copy takes, the sort and the change's colour.
// "a" is 1.5 GB at P1, so that its text sorts below "900 MB" as text does.
void TestModels::listInReadableUnits()
{
    CompareListModel model(noIcon, QLocale(QLocale::English, QLocale::UnitedStates));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setColumns(u"11-Mar-2024 02:00"_s, u"04-Mar-2024 02:00"_s, false);
    const QString parent = u"r\\n1\\c:"_s;
    // Each entry is a name with its P1 and P2 bytes; nullopt leaves that period's cell empty.
    model.addRows(parent,
                  {{u"a"_s, 1536 * kMB, 1000 * kMB},
                   {u"b"_s, 900 * kMB, std::nullopt},
                   {u"c"_s, std::nullopt, 2048},
                   {u"e"_s, kMB, 1235 * kMB}},
                  false);
    model.calculateChange();
    const auto column = [&model](int c, int role) {
        QStringList cells;
        for (int r = 0; r < model.rowCount(); ++r) {
            cells.append(model.index(r, c).data(role).toString());
        }
        return cells;
    };
    const auto keys = [&model] {
        QStringList rows;
        for (int r = 0; r < model.rowCount(); ++r) {
            // mid(8) drops "r\n1\c:\", eight characters, and leaves the child's name.
            rows.append(model.rowKey(r).mid(8));
        }
        return rows;
    };

    // Megabytes: the lists' own texts; Copy takes plain numbers with the unit in the heading.
    model.sort(CompareListModel::NameColumn, Qt::AscendingOrder);
    // a: 1536 minus 1000 is 536. b: 900 minus an empty cell. c: an empty cell minus 2048 bytes,
    // which shows as 0 MB. e: 1 minus 1235 is -1234.
    QCOMPARE(column(CompareListModel::ChangeColumn, Qt::DisplayRole),
             (QStringList{u"536 "_s, u"900 "_s, u"0 "_s, u"1,234-"_s}));
    // Copy text has no grouping, no padding and the minus in front.
    QCOMPARE(column(CompareListModel::ChangeColumn, kCopyTextRole),
             (QStringList{u"536"_s, u"900"_s, u"0"_s, u"-1234"_s}));
    QCOMPARE(column(CompareListModel::P2Column, kCopyTextRole),
             (QStringList{u"1000"_s, QString(), u"0"_s, u"1235"_s}));
    QCOMPARE(model.headerData(CompareListModel::P1Column, Qt::Horizontal, kCopyTextRole),
             QVariant(u"Size MB (P1)"_s));
    // In megabytes the change cell carries no foreground colour.
    QVERIFY(!model.index(0, CompareListModel::ChangeColumn).data(Qt::ForegroundRole).isValid());

    // Automatic: each figure in its unit, headings without one, Copy takes the bytes.
    QSignalSpy headings(&model, &QAbstractItemModel::headerDataChanged);
    model.setUnits(Units::Automatic);
    // Switching units signals headerDataChanged once, since the headings change with the unit.
    QCOMPARE(headings.size(), 1);
    // Changing units keeps the row order of the last sort.
    QCOMPARE(keys(), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"e"_s}));
    // Automatic works from the exact bytes: c's change is 0 minus 2048 bytes, -2.00 KB, and e's is
    // -1234 MB, that is -1.205 GB, shown as -1.21 GB.
    QCOMPARE(column(CompareListModel::ChangeColumn, Qt::DisplayRole),
             (QStringList{u"536 MB"_s, u"900 MB"_s, u"-2.00 KB"_s, u"-1.21 GB"_s}));
    QCOMPARE(column(CompareListModel::P1Column, Qt::DisplayRole),
             (QStringList{u"1.50 GB"_s, u"900 MB"_s, QString(), u"1.00 MB"_s}));
    QCOMPARE(column(CompareListModel::P2Column, Qt::DisplayRole),
             (QStringList{u"0.98 GB"_s, QString(), u"2.00 KB"_s, u"1.21 GB"_s}));
    QCOMPARE(column(CompareListModel::ChangeColumn, kCopyTextRole),
             (QStringList{QString::number(536 * kMB), QString::number(900 * kMB), u"-2048"_s,
                          QString::number(-1234 * kMB)}));
    QStringList shownHeadings;
    QStringList copiedHeadings;
    for (int c = 0; c < model.columnCount(); ++c) {
        shownHeadings.append(model.headerData(c, Qt::Horizontal).toString());
        copiedHeadings.append(model.headerData(c, Qt::Horizontal, kCopyTextRole).toString());
    }
    QCOMPARE(shownHeadings, (QStringList{u"Name"_s, u"Change"_s, u"Size (P1)"_s, u"Size (P2)"_s}));
    QCOMPARE(copiedHeadings, (QStringList{u"Name"_s, u"Change bytes"_s, u"Size bytes (P1)"_s,
                                          u"Size bytes (P2)"_s}));

    // Sorted on the exact bytes, not the texts; an empty cell first.
    model.sort(CompareListModel::P1Column, Qt::DescendingOrder);
    // Descending on P1 bytes: a 1.5 GB, b 900 MB, e 1 MB, and c, with no P1, last.
    QCOMPARE(keys(), (QStringList{u"a"_s, u"b"_s, u"e"_s, u"c"_s}));
    model.sort(CompareListModel::ChangeColumn, Qt::DescendingOrder);
    // Descending on change bytes: b +900 MB, a +536 MB, c -2048 bytes, e -1234 MB.
    QCOMPARE(keys(), (QStringList{u"b"_s, u"a"_s, u"c"_s, u"e"_s}));

    // Growth red, shrinkage blue: with P1 the later period a positive change grew.
    const auto colourOf = [&model](const QString& key) {
        return model.index(model.rowOfKey(u"r\\n1\\c:\\"_s + key), 1)
            .data(Qt::ForegroundRole)
            .value<QColor>();
    };
    QVERIFY(colourOf(u"a"_s).red() > colourOf(u"a"_s).blue());
    QVERIFY(colourOf(u"e"_s).blue() > colourOf(u"e"_s).red());
    // setP1Later(false) makes P1 the earlier period, so a's positive change now counts as
    // shrinkage and turns blue.
    model.setP1Later(false);
    QVERIFY(colourOf(u"a"_s).blue() > colourOf(u"a"_s).red());
}

void TestModels::listOfOnePeriodTwice()
{
    const auto db = kestrom::db::openDatabase(m_path, kestrom::db::OpenMode::ReadOnly);
    CompareListModel model(noIcon, QLocale(QLocale::English, QLocale::UnitedStates));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setColumns(u"11-Mar-2024 02:00"_s, u"11-Mar-2024 02:00"_s, true);
    // With the same period twice, the second column key gets a "2" appended, so the two columns
    // keep apart.
    QCOMPARE(model.columnKey(3), u"p11-Mar-2024 02:002"_s);
    QCOMPARE(model.addRows(u"r"_s, kestrom::queries::childrenOfPair(*db, u"r"_s, kNew, kNew), true),
             5);
    model.calculateChange();
    model.sort(CompareListModel::NameColumn, Qt::AscendingOrder);
    // Both columns hold the same sizes, so each change is 0: N1 with 12 MB and web with 7 MB.
    QCOMPARE(printList(model),
             (QStringList{
                 u"r\\n1|\"N1\"|\"%1\"|\"%2\"|\"%2\""_s.arg(pad(u"0 "_s), pad(u"12"_s)),
                 u"r\\web|\"web\"|\"%1\"|\"%2\"|\"%2\""_s.arg(pad(u"0 "_s), pad(u"7"_s)),
             }));
}

void TestModels::listSortsByText()
{
    CompareListModel model(noIcon, QLocale(QLocale::English, QLocale::UnitedStates));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setColumns(u"a"_s, u"b"_s, false);
    using kestrom::queries::ChildSizes;
    // Change in MB: grew 1500 minus 5 is 1,495; Shrank 5 minus 1500 is -1,495; small 12 minus 10
    // is 2; gone, with no P1, 0 minus 9 is -9.
    model.addRows(u"r\\n\\c:"_s,
                  {
                      ChildSizes{u"grew"_s, 1500 * kMB, 5 * kMB},
                      ChildSizes{u"Shrank"_s, 5 * kMB, 1500 * kMB},
                      ChildSizes{u"small"_s, 12 * kMB, 10 * kMB},
                      ChildSizes{u"gone"_s, std::nullopt, 9 * kMB},
                  },
                  false);
    model.calculateChange();
    const auto names = [&model] {
        QStringList result;
        for (int r = 0; r < model.rowCount(); ++r) {
            result.append(model.index(r, 0).data().toString());
        }
        return result;
    };
    // The change, as text, descending: the size of a change first, a growth ("5 ") and a
    // shrinkage ("5-") of one size side by side.
    model.sort(CompareListModel::ChangeColumn, Qt::DescendingOrder);
    // Texts "1,495-", "1,495 ", "9-", "2 ". At one width the longer number leads, and '-' sorts
    // above the blank, so Shrank comes before grew.
    QCOMPARE(names(), (QStringList{u"Shrank"_s, u"grew"_s, u"gone"_s, u"small"_s}));
    model.sort(CompareListModel::P1Column, Qt::AscendingOrder);
    // Ascending on P1: the empty cell first, then the padded texts "5", "12" and "1,500", which at
    // one width sort as their numbers do.
    QCOMPARE(names(), (QStringList{u"gone"_s, u"Shrank"_s, u"small"_s, u"grew"_s}));
    // Names without regard to case.
    model.sort(CompareListModel::NameColumn, Qt::AscendingOrder);
    QCOMPARE(names(), (QStringList{u"gone"_s, u"grew"_s, u"Shrank"_s, u"small"_s}));
    QCOMPARE(model.sortColumn(), int(CompareListModel::NameColumn));
    // The sort survives new columns.
    model.setColumns(u"c"_s, u"d"_s, false);
    // setColumns drops every row but keeps the sort column.
    QCOMPARE(model.sortColumn(), int(CompareListModel::NameColumn));
    QCOMPARE(model.rowCount(), 0);
}

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
