// A disk's forecast line as a table: it ends on the day the "Full in" forecast names, at the
// disk's size, on the line through the last reading at the forecast's rate; a disk that never
// fills or whose forecast is unknown draws no line; a full disk crosses at its last reading.

#include "diskgraph.h"

#include <QTest>

using namespace Qt::StringLiterals;
using kestrom::charts::ForecastLine;
using kestrom::queries::DiskPoint;
using kestrom::queries::FullForecast;

namespace {

const QDateTime kStart(QDate(2026, 3, 1), QTime(6, 0));

// Readings a day apart of a disk of `size` bytes with `used` bytes used at each.
QList<DiskPoint> readings(qint64 size, const QList<qint64>& used)
{
    QList<DiskPoint> points;
    for (qsizetype i = 0; i < used.size(); ++i) {
        points.append({kStart.addDays(i), {size, size - used[i]}});
    }
    return points;
}

} // namespace

class TestDiskGraph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void forecastLine_data();
    void forecastLine();
};

void TestDiskGraph::forecastLine_data()
{
    QTest::addColumn<QList<DiskPoint>>("window");
    QTest::addColumn<std::optional<ForecastLine>>("expected");

    // 100 bytes a day, 500 free at the last reading: full 5 days after it.
    QTest::newRow("rising") << readings(1000, {300, 400, 500})
                            << std::optional(ForecastLine{kStart, 300, kStart.addDays(7), 1000});
    QTest::newRow("never") << readings(1000, {500, 400, 300}) << std::optional<ForecastLine>();
    QTest::newRow("flat") << readings(1000, {500, 500, 500}) << std::optional<ForecastLine>();
    QTest::newRow("too few readings")
        << readings(1000, {100, 200}) << std::optional<ForecastLine>();
    QTest::newRow("full now") << readings(1000, {900, 1000, 1000})
                              << std::optional(ForecastLine{kStart.addDays(2), 1000,
                                                            kStart.addDays(2), 1000});
    // Ten bytes a day, a petabyte free: drawn to a century from the last reading, short of the
    // size.
    QTest::newRow("centuries away")
        << readings(qint64(1) << 50, {0, 10, 20})
        << std::optional(ForecastLine{kStart, 0, kStart.addDays(2).addSecs(36500LL * 86400),
                                      20 + 10 * 36500.0});
}

void TestDiskGraph::forecastLine()
{
    QFETCH(QList<DiskPoint>, window);
    QFETCH(std::optional<ForecastLine>, expected);
    const auto line = kestrom::charts::forecastLine(window, kestrom::queries::forecastFull(window));
    QCOMPARE(line.has_value(), expected.has_value());
    if (line) {
        QCOMPARE(line->from, expected->from);
        QCOMPARE(line->crossing, expected->crossing);
        QCOMPARE(line->size, expected->size);
        QVERIFY2(std::abs(line->fromBytes - expected->fromBytes) < 1e-6,
                 qPrintable(QString::number(line->fromBytes)));
    }
}

QTEST_MAIN(TestDiskGraph)
#include "tst_diskgraph.moc"
