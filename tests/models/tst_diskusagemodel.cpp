// The disk usage list: which period's bytes a row shows, the change of used space, fullness
// (a size of 0, free space above the size), the keys, the sort by header clicks, the pies
// shown as icons, and the forecasts' Full in column with its tool tips.

#include "diskusagemodel.h"

#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrom::models;
using kestrom::queries::DiskBytes;
using kestrom::queries::DiskForecast;
using kestrom::queries::DiskPair;
using kestrom::queries::FullForecast;
using Outlook = kestrom::queries::FullForecast::Outlook;

namespace {

constexpr qint64 kMB = 1024 * 1024;

const QDateTime kLater(QDate(2024, 3, 11), QTime(2, 0));
const QDateTime kEarlier(QDate(2024, 3, 4), QTime(2, 0));

DiskBytes mb(double size, double free)
{
    return {qint64(size * kMB), qint64(free * kMB)};
}

// A row as "name|change|%full|free|size", blanks in front removed.
QStringList rowTexts(const DiskUsageModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column <= DiskUsageModel::SizeColumn; ++column) {
            const QString text = model.text(row, column);
            // Numbers stand right-aligned in 15 characters.
            const bool unpadded = column > 0 && !text.isEmpty() && text.size() != 15;
            cells.append(unpadded ? u"unpadded:"_s + text : text.trimmed());
        }
        rows.append(cells.join(u'|'));
    }
    return rows;
}

} // namespace

class TestDiskUsageModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rows_data();
    void rows();
    void keysAndTexts();
    void headerClicks();
    void sortSurvivesRebuild();
    void readBackAndIcons();
    void fullInTextsSortAndBlame();
};

void TestDiskUsageModel::rows_data()
{
    QTest::addColumn<QList<DiskPair>>("disks");
    QTest::addColumn<QDateTime>("p1");
    QTest::addColumn<QDateTime>("p2");
    QTest::addColumn<QStringList>("rows");

    const QList<DiskPair> disks = {
        // filled up by 300 MB
        {u"R\\N1"_s, u"C:"_s, mb(1000, 200), mb(1000, 500)},
        // cleaned up: 60 MB freed
        {u"R\\N1"_s, u"D:"_s, mb(2000, 1560), mb(2000, 1500)},
        // new at the later period
        {u"R\\N2"_s, u"/"_s, mb(100, 26.6), std::nullopt},
        // gone at the later period: shows the earlier one, no change
        {u"R\\N3"_s, u"C:"_s, std::nullopt, mb(4000, 1000)},
        // a size of 0: no fullness
        {u"R\\N4"_s, u"C:"_s, DiskBytes{0, 0}, DiskBytes{0, 0}},
        // more free than its size
        {u"R\\N5"_s, u"C:"_s, mb(100, 120), mb(100, 120)},
        // a tenth of a MB freed: no change shown, and no "-0"
        {u"R\\N6"_s, u"C:"_s, mb(100, 10.1), mb(100, 10)},
    };
    const QStringList twoPeriods = {
        u"N1\\C:|300|80%|200|1,000"_s,
        u"N1\\D:|-60|22%|1,560|2,000"_s,
        u"N2\\/||73%|27|100"_s,
        u"N3\\C:||75%|1,000|4,000"_s,
        u"N4\\C:|0||0|0"_s,
        u"N5\\C:|0|-20%|120|100"_s,
        u"N6\\C:|0|90%|10|100"_s,
    };
    QTest::newRow("two periods") << disks << kLater << kEarlier << twoPeriods;
    // The boxes the other way round: the later period still gives sizes and the change.
    QList<DiskPair> swapped = disks;
    for (DiskPair& disk : swapped) {
        std::swap(disk.p1, disk.p2);
    }
    QTest::newRow("later period in the second box") << swapped << kEarlier << kLater << twoPeriods;

    // disksOfPair gives a disk both sides when both boxes hold one period.
    const QList<DiskPair> same = {{u"R\\N1"_s, u"C:"_s, mb(1000, 200), mb(1000, 200)},
                                  {u"R\\N2"_s, u"/"_s, mb(100, 26.6), mb(100, 26.6)}};
    QTest::newRow("one period: no change")
        << same << kLater << kLater
        << QStringList{u"N1\\C:||80%|200|1,000"_s, u"N2\\/||73%|27|100"_s};
    QTest::newRow("no disk") << QList<DiskPair>{} << kLater << kEarlier << QStringList{};
}

void TestDiskUsageModel::rows()
{
    QFETCH(QList<DiskPair>, disks);
    QFETCH(QDateTime, p1);
    QFETCH(QDateTime, p2);
    QFETCH(QStringList, rows);

    DiskUsageModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.MakeLColumns();
    model.setDisks(disks, p1, p2);
    QCOMPARE(rowTexts(model), rows);
}

void TestDiskUsageModel::keysAndTexts()
{
    DiskUsageModel model(QLocale::c());
    model.setDisks({{u"R\\Srv1"_s, u"C:"_s, mb(10, 5), std::nullopt},
                    {u"R\\Äpfel"_s, u"/home"_s, mb(10, 5), std::nullopt}},
                   kLater, kEarlier);
    QCOMPARE(model.key(0), u"r\\srv1\\c:"_s);
    QCOMPARE(model.text(0, DiskUsageModel::NameColumn), u"Srv1\\C:"_s);
    QCOMPARE(model.index(1, 3).data(DiskUsageModel::KeyRole).toString(), u"r\\äpfel\\/home"_s);
    QCOMPARE(model.text(1, DiskUsageModel::NameColumn), u"Äpfel\\/home"_s);
    const QStringList headers = {u"Name"_s,    u"Change MB"_s, u"%Full"_s,
                                 u"Free MB"_s, u"Size MB"_s,   u"Full in"_s};
    for (int column = 0; column < headers.size(); ++column) {
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), headers[column]);
    }
}

// Disks a, b, c with sizes 20, 300, 1000 MB and changes 5, -40, (none); clicks one after the
// other, each followed by the names from top to bottom.
void TestDiskUsageModel::headerClicks()
{
    DiskUsageModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDisks({{u"R\\b"_s, u"C:"_s, mb(300, 140), mb(300, 100)},
                    {u"R\\C"_s, u"C:"_s, mb(1000, 100), std::nullopt},
                    {u"R\\a"_s, u"C:"_s, mb(20, 5), mb(20, 10)}},
                   kLater, kEarlier);
    const auto names = [&model] {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row) {
            texts.append(model.text(row, DiskUsageModel::NameColumn).left(1));
        }
        return texts.join(QString());
    };
    QCOMPARE(names(), u"abC"_s); // by name, A to Z, without regard to case
    model.headerClicked(DiskUsageModel::SizeColumn);
    QCOMPARE(names(), u"Cba"_s);
    model.headerClicked(DiskUsageModel::SizeColumn);
    QCOMPARE(names(), u"abC"_s);
    // Text order: the leading minus sorts like a longer number, an empty change last.
    model.headerClicked(DiskUsageModel::ChangeColumn);
    QCOMPARE(names(), u"baC"_s);
    model.headerClicked(DiskUsageModel::NameColumn);
    QCOMPARE(names(), u"abC"_s);
    model.headerClicked(DiskUsageModel::NameColumn);
    QCOMPARE(names(), u"Cba"_s);
}

void TestDiskUsageModel::sortSurvivesRebuild()
{
    DiskUsageModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QList<DiskPair> disks = {{u"R\\a"_s, u"C:"_s, mb(10, 1), std::nullopt},
                                   {u"R\\b"_s, u"C:"_s, mb(30, 1), std::nullopt}};
    model.setDisks(disks, kLater, kEarlier);
    model.headerClicked(DiskUsageModel::FreeColumn);
    model.headerClicked(DiskUsageModel::SizeColumn);
    model.MakeLColumns();
    QCOMPARE(model.rowCount(), 0);
    model.setDisks(disks, kLater, kEarlier);
    QCOMPARE(model.sortColumn(), int(DiskUsageModel::SizeColumn));
    QCOMPARE(model.sortOrder(), Qt::DescendingOrder);
    QCOMPARE(model.key(0), u"r\\b\\c:"_s);
}

void TestDiskUsageModel::readBackAndIcons()
{
    DiskUsageModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDisks({{u"R\\a"_s, u"C:"_s, mb(2000.4, 1500), mb(2000.4, 1450)},
                    {u"R\\b"_s, u"C:"_s, mb(30, 1), std::nullopt}},
                   kLater, kEarlier);
    QCOMPARE(model.sizeMB(0), 2000.0);
    QCOMPARE(model.freeMB(0), 1500.0);
    QCOMPARE(model.changeMB(0), -50.0);
    QCOMPARE(model.changeMB(1), 0.0); // empty
    QCOMPARE(model.sizeMB(7), 0.0);   // no such row

    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    const QIcon own(pixmap);
    pixmap.fill(Qt::blue);
    const QIcon fallback(pixmap);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setIcons({{u"r\\a\\c:"_s, own}}, fallback);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(), own.cacheKey());
    QCOMPARE(model.index(1, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
             fallback.cacheKey());
    QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).isValid());
}

// Disks a to f: full in 12.7 days, never, 1,234.9 days, too few readings, full now, and one
// without a forecast (not recorded at the later period).
void TestDiskUsageModel::fullInTextsSortAndBlame()
{
    DiskUsageModel model(QLocale::c());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<DiskPair> disks;
    for (const QString& node : {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}) {
        disks.append({u"R\\"_s + node, u"C:"_s, mb(100, 10), mb(100, 20)});
    }
    model.setDisks(disks, kLater, kEarlier);
    QCOMPARE(model.text(0, DiskUsageModel::FullInColumn), QString());
    model.setForecastsPending();
    QCOMPARE(model.text(5, DiskUsageModel::FullInColumn), u"..."_s);
    // Soonest first on the first click, also while the forecasts are pending.
    model.headerClicked(DiskUsageModel::FullInColumn);
    QCOMPARE(model.sortOrder(), Qt::AscendingOrder);

    const auto forecast = [](const QString& node, FullForecast full, qint64 free = 10 * kMB) {
        DiskForecast disk;
        disk.parent = u"R\\"_s + node;
        disk.disk = u"C:"_s;
        disk.bytes = {100 * kMB, free};
        disk.readings = 5;
        disk.full = full;
        return disk;
    };
    DiskForecast a = forecast(u"a"_s, {Outlook::Days, 12.7});
    a.blame = {{u"R\\a\\C:\\logs\\."_s, 10 * kMB, 13 * kMB}, {u"R\\a\\C:\\tmp"_s, 0, kMB / 3}};
    DiskForecast d = forecast(u"d"_s, {});
    d.readings = 2;
    model.setForecasts({a, forecast(u"b"_s, {Outlook::Never, 0}),
                        forecast(u"c"_s, {Outlook::Days, 1234.9}), d,
                        forecast(u"e"_s, {Outlook::Days, 0}, 0)});
    const auto column = [&model](int c) {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row) {
            texts.append(model.text(row, c).trimmed());
        }
        return texts.join(u'|');
    };
    // Words last in either order.
    QCOMPARE(column(DiskUsageModel::NameColumn).remove(u"\\C:"_s), u"e|a|c|b|d|f"_s);
    QCOMPARE(column(DiskUsageModel::FullInColumn), u"0|12|1,234|never|unknown|unknown"_s);
    QCOMPARE(model.text(0, DiskUsageModel::FullInColumn).size(), 15);
    model.headerClicked(DiskUsageModel::FullInColumn);
    QCOMPARE(column(DiskUsageModel::FullInColumn), u"1,234|12|0|never|unknown|unknown"_s);

    const auto tip = [&model](const QString& node) {
        return model
            .index(model.rowOfKey(u"r\\"_s + node + u"\\c:"_s), DiskUsageModel::FullInColumn)
            .data(Qt::ToolTipRole)
            .toString();
    };
    QCOMPARE(tip(u"a"_s), u"Forecast from the growth of its used space over the 30 days before.\n"
                          u"Grew most in those days:\n"
                          u"    a\\C:\\logs\\.   +3 MB\n"
                          u"    a\\C:\\tmp   under 1 MB"_s);
    QCOMPARE(tip(u"d"_s), u"2 of the 3 readings a forecast needs in the 30 days before."_s);
    QCOMPARE(tip(u"e"_s), u"The disk is full."_s);
    QVERIFY(!model.index(0, DiskUsageModel::SizeColumn).data(Qt::ToolTipRole).isValid());
    QVERIFY(tip(u"f"_s).isEmpty());
    // A new list drops the tips with the forecasts.
    model.setDisks(disks, kLater, kEarlier);
    QVERIFY(tip(u"a"_s).isEmpty());
}

QTEST_MAIN(TestDiskUsageModel)
#include "tst_diskusagemodel.moc"
