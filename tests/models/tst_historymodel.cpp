// The size history list: its rows for a run of points (changes, the first row, shrinking), its
// keys, its header-click sorting, and the Skip and FirstDay choices of the window that shows it.

#include "historymodel.h"
#include "historysettings.h"
#include "numbertexts.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace kestrom::models;
using kestrom::queries::HistoryPoint;
using kestrom::queries::Skip;

namespace {

// One mebibyte; every size below is built as a multiple of it, so each expected Size text is the
// whole number of megabytes.
constexpr qint64 kMB = 1024 * 1024;

// Builds the time of a point on a given day. The default hour of 2 gives the "02:00" seen in the
// period texts, and keysAndSortKeys passes 23 to check a late hour.
QDateTime at(int year, int month, int day, int hour = 2)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0));
}

// Size and Change cells are expected right-justified to 15 characters, so each expected text is
// wrapped here before it is compared.
QString padded(const QString& text)
{
    return text.rightJustified(15, u' ');
}

// One column of the model, top to bottom.
QStringList column(const HistoryModel& model, int column)
{
    // Each cell is read through index().data(), the same path a view takes, so the comparison
    // checks what the model serves and not only what it stores.
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) {
        texts.append(model.index(row, column).data().toString());
    }
    return texts;
}

} // namespace

class TestHistoryModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rows_data();
    void rows();
    void saturatedTotalMarked();
    void keysAndSortKeys();
    void headerClicks_data();
    void headerClicks();
    void makeLColumnsEmpties();

    void skipChoices();
    void firstDay_data();
    void firstDay();

private:
    // Scratch settings for firstDay: each row writes its INI text into them before readFirstDay
    // reads them.
    kestrom::test::ScratchSettings m_settings;
};

void TestHistoryModel::rows_data()
{
    // bytes holds one point per day from 1 March. sizes and changes hold the texts expected in
    // those columns, top to bottom. A growth or no change ends in a blank and a shrink in a
    // trailing minus, so both signs take the same width.
    QTest::addColumn<QList<qint64>>("bytes");
    QTest::addColumn<QStringList>("sizes");
    QTest::addColumn<QStringList>("changes");

    // No points give no rows, so both expected columns are empty lists.
    QTest::newRow("no point") << QList<qint64>{} << QStringList{} << QStringList{};
    // The first row has no row before it, so its change is shown as 0.
    QTest::newRow("one point: change 0")
        << QList<qint64>{500 * kMB} << QStringList{padded(u"500"_s)}
        << QStringList{padded(u"0 "_s)};
    // Traced: 100 to 110 is a growth of 10; 110 to 98 is a shrink of 12, shown as "12-"; 98 to
    // 2098 is a growth of 2,000, grouped with a comma in the C locale.
    QTest::newRow("growth, a 12 MB shrink, a rise into thousands")
        << QList<qint64>{100 * kMB, 110 * kMB, 98 * kMB, 2098 * kMB}
        << QStringList{padded(u"100"_s), padded(u"110"_s), padded(u"98"_s), padded(u"2,098"_s)}
        << QStringList{padded(u"0 "_s), padded(u"10 "_s), padded(u"12-"_s), padded(u"2,000 "_s)};
    // Changes are taken between the exact sizes, then rounded: 1.4 MB to 2.6 MB is 1.2, and a
    // shrink of 0.3 MB shows as no change.
    QTest::newRow("changes between fractions")
        << QList<qint64>{qint64(1.4 * kMB), qint64(2.6 * kMB), qint64(2.3 * kMB)}
        << QStringList{padded(u"1"_s), padded(u"3"_s), padded(u"2"_s)}
        << QStringList{padded(u"0 "_s), padded(u"1 "_s), padded(u"0 "_s)};
}

void TestHistoryModel::rows()
{
    QFETCH(QList<qint64>, bytes);
    QFETCH(QStringList, sizes);
    QFETCH(QStringList, changes);

    // The C locale fixes the grouping and date forms that the expected texts are written in. The
    // tester checks every signal and index the model gives against Qt's item model rules.
    HistoryModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<HistoryPoint> points;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        points.append({at(2024, 3, 1 + int(i)), bytes[i]});
    }
    // MakeLColumns comes before setPoints here. The checks below expect the rows to be sorted on
    // the hidden key column, ascending, which puts the oldest period first.
    model.MakeLColumns();
    model.setPoints(points);
    QCOMPARE(column(model, HistoryModel::SizeColumn), sizes);
    QCOMPARE(column(model, HistoryModel::ChangeColumn), changes);
    QCOMPARE(model.sortColumn(), int(HistoryModel::SortKeyColumn));
    QCOMPARE(model.sortOrder(), Qt::AscendingOrder);
}

// A network total beyond a 64-bit count shows as that count marked "at least", and the chart,
// which reads the list's texts, still reads its number.
void TestHistoryModel::saturatedTotalMarked()
{
    HistoryModel model(QLocale::c());
    // The third field marks only the first point's total as saturated; the second point shows a
    // plain "5".
    model.setPoints(
        {{at(2024, 3, 1), std::numeric_limits<qint64>::max(), true}, {at(2024, 3, 2), 5 * kMB}});
    QCOMPARE(column(model, HistoryModel::SizeColumn),
             (QStringList{padded(u"\u22658,796,093,022,208"_s), padded(u"5"_s)}));
    // CurOrZero reads the shown text, so the mark in front must not stop it. The value is qint64
    // max over 1024*1024, that is 2^43 minus 2^-20, which rounds to 2^43 = 8,796,093,022,208.
    QCOMPARE(CurOrZero(model.index(0, HistoryModel::SizeColumn).data(), QLocale::c()),
             8796093022208.0);
}

void TestHistoryModel::keysAndSortKeys()
{
    HistoryModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A point at 23:00 on the last day of 2023 and one in March, so the texts show both the
    // day-month-year order of Period and the year-first order of the key.
    model.setPoints({{at(2023, 12, 31, 23), 1}, {at(2024, 3, 4, 2), 2}});
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), u"Period"_s);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), u"Size MB"_s);
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), u"Change MB"_s);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString());
    QCOMPARE(column(model, HistoryModel::PeriodColumn),
             (QStringList{u"31-Dec-2023 23:00"_s, u"04-Mar-2024 02:00"_s}));
    // The hidden key column holds the time year first, behind two blanks, so that plain text order
    // is time order.
    QCOMPARE(column(model, HistoryModel::SortKeyColumn),
             (QStringList{u"  2023-12-31 23:00"_s, u"  2024-03-04 02:00"_s}));
    // A row's key is "p" followed by its period text, the same form CompareListModel uses for its
    // period column keys; rowOfKey maps such a key back to its row.
    QCOMPARE(model.key(0), u"p31-Dec-2023 23:00"_s);
    // KeyRole gives the row's key from any column; column 2 is used here.
    QCOMPARE(model.index(1, 2).data(HistoryModel::KeyRole).toString(), u"p04-Mar-2024 02:00"_s);
    QCOMPARE(model.rowOfKey(u"p04-Mar-2024 02:00"_s), 1);
    // Only the horizontal part of the alignment is compared: Size cells are right-aligned so that
    // their padded digits line up.
    QCOMPARE(model.index(0, HistoryModel::SizeColumn).data(Qt::TextAlignmentRole).value<int>()
                 & Qt::AlignHorizontal_Mask,
             int(Qt::AlignRight));
}

// Points of 5 periods (1 to 5 March) with sizes 100, 105, 93, 96, 96 MB (changes 0, +5, -12,
// +3, 0); each row names the clicks made one after the other after a fresh build and the
// days of the rows from top to bottom after the last click.
void TestHistoryModel::headerClicks_data()
{
    // clicks are header sections passed to headerClicked in turn; days are the day numbers
    // expected in the Period column, top to bottom.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<int>>("days");

    QTest::newRow("as built: oldest first") << QList<int>{} << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("Period: newest first") << QList<int>{0} << QList<int>{5, 4, 3, 2, 1};
    QTest::newRow("Period twice: oldest first again")
        << QList<int>{0, 0} << QList<int>{1, 2, 3, 4, 5};
    // Sizes 105, 100, 96, 96, 93. The two 96 MB rows, days 4 and 5, stay in their earlier order,
    // so the sort is stable.
    QTest::newRow("Size: largest first, equal sizes keep their order")
        << QList<int>{1} << QList<int>{2, 1, 4, 5, 3};
    // A second click on the same column gives ascending order: 93 (day 3), 96 (days 4 and 5), 100,
    // 105.
    QTest::newRow("Size twice: smallest first") << QList<int>{1, 1} << QList<int>{3, 4, 5, 1, 2};
    // Text order: the 12 MB shrink sorts as the largest change, above the 5 MB growth.
    QTest::newRow("Change: by size of change, sign aside")
        << QList<int>{2} << QList<int>{3, 2, 4, 1, 5};
    // After Size, a Period click gives oldest first, while on a fresh build the first Period click
    // gives newest first; the result depends on the column sorted before.
    QTest::newRow("Size, then Period: oldest first")
        << QList<int>{1, 0} << QList<int>{1, 2, 3, 4, 5};
    // Section 3, the hidden key column, reverses the rows the same way a Period click does.
    QTest::newRow("hidden key column reverses too") << QList<int>{3} << QList<int>{5, 4, 3, 2, 1};
}

void TestHistoryModel::headerClicks()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QList<int>, days);

    HistoryModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QList<qint64> sizes = {100, 105, 93, 96, 96};
    QList<HistoryPoint> points;
    for (int i = 0; i < sizes.size(); ++i) {
        points.append({at(2024, 3, i + 1), sizes[i] * kMB});
    }
    model.MakeLColumns();
    model.setPoints(points);
    // A selection held by a view follows its row through every sort.
    const QPersistentModelIndex third = model.index(2, 1);
    for (const int click : clicks) {
        model.headerClicked(click);
    }
    QList<int> shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        // The first two characters of a period text such as "03-Mar-2024 02:00" are the day.
        shown.append(model.text(row, HistoryModel::PeriodColumn).left(2).toInt());
    }
    QCOMPARE(shown, days);
    // The persistent index taken on day 3 before the clicks must still point at day 3's row after
    // all of them.
    QCOMPARE(model.text(third.row(), HistoryModel::PeriodColumn).left(2), u"03"_s);
}

void TestHistoryModel::makeLColumnsEmpties()
{
    HistoryModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setPoints({{at(2024, 3, 1), kMB}, {at(2024, 3, 2), 2 * kMB}});
    model.headerClicked(HistoryModel::SizeColumn);
    // MakeLColumns drops every row and moves the sort back to the key column, but the descending
    // order left by the Size click stays.
    model.MakeLColumns();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.sortColumn(), int(HistoryModel::SortKeyColumn));
    QCOMPARE(model.sortOrder(), Qt::DescendingOrder);
    model.headerClicked(HistoryModel::SizeColumn); // on an empty list: nothing to fail
    QCOMPARE(model.rowCount(), 0);
}

void TestHistoryModel::skipChoices()
{
    QCOMPARE(kestrom::models::skipChoices(), (QStringList{u"All"_s, u"Weekly"_s, u"Monthly"_s}));
    QCOMPARE(skipFromChoice(u"All"_s), std::optional(Skip::All));
    QCOMPARE(skipFromChoice(u"Weekly"_s), std::optional(Skip::Weekly));
    QCOMPARE(skipFromChoice(u"Monthly"_s), std::optional(Skip::Monthly));
    // Only the three listed texts map to a Skip; any other text, and a null string, give no value.
    QCOMPARE(skipFromChoice(u"Daily"_s), std::nullopt);
    QCOMPARE(skipFromChoice(QString()), std::nullopt);
}

void TestHistoryModel::firstDay_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("day");

    // With nothing stored, and for a value outside 0 to 6 or one that is not a number,
    // readFirstDay gives 0. The rows name 0 Monday, 2 Wednesday and 6 Sunday.
    QTest::newRow("not stored: Monday") << QByteArray() << 0;
    QTest::newRow("Wednesday") << QByteArray("[Archiving]\nFirstDay=2\n") << 2;
    QTest::newRow("Sunday") << QByteArray("[Archiving]\nFirstDay=6\n") << 6;
    QTest::newRow("out of range") << QByteArray("[Archiving]\nFirstDay=7\n") << 0;
    QTest::newRow("negative") << QByteArray("[Archiving]\nFirstDay=-1\n") << 0;
    QTest::newRow("not a number") << QByteArray("[Archiving]\nFirstDay=Tuesday\n") << 0;
}

void TestHistoryModel::firstDay()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, day);
    // The INI text goes into the scratch settings before readFirstDay reads them, so each row
    // reads its own value.
    m_settings.writeIni(ini);
    QCOMPARE(readFirstDay(), day);
}

QTEST_GUILESS_MAIN(TestHistoryModel)
#include "tst_historymodel.moc"
