// The charts: the history chart's points, labels and title over a real history list; the pie
// wedges as numbers, and once as pixels for their direction; the colours as the settings keep
// them; the legend's colour choice through the dialog seam; the graph window's stored choices.

#include "colourdialog.h"
#include "disklegend.h"
#include "diskpie.h"
#include "diskusagemodel.h"
#include "graphsettings.h"
#include "historygraph.h"
#include "historymodel.h"
#include "testsupport.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QLineSeries>
#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace kestrom::charts;
using kestrom::models::HistoryModel;

namespace {

constexpr qint64 kMB = 1024 * 1024;

// A history list of `count` daily points from 1 March 2024 with sizes 10, 20, 30, ... MB.
void fill(HistoryModel& model, int count)
{
    QList<kestrom::queries::HistoryPoint> points;
    for (int i = 0; i < count; ++i) {
        points.append({QDateTime(QDate(2024, 3, 1).addDays(i), QTime(2, 0)), (i + 1) * 10 * kMB});
    }
    model.setPoints(points);
}

// The labels on the chart's horizontal axis and the points they stand on.
QStringList axisLabels(const HistoryGraph& graph)
{
    QStringList labels;
    const auto axes = graph.chart()->axes(Qt::Horizontal);
    if (axes.size() != 1) {
        return {u"axes: %1"_s.arg(axes.size())};
    }
    auto* axis = qobject_cast<QCategoryAxis*>(axes.constFirst());
    for (const QString& label : axis->categoriesLabels()) {
        labels.append(label + u'@' + QString::number(axis->endValue(label)));
    }
    return labels;
}

} // namespace

class TestCharts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void labelStep_data();
    void labelStep();
    void niceScale_data();
    void niceScale();
    void pointsFromTheList();
    void makeG_data();
    void makeG();
    void kindsAndTitle();
    void barsShowAtAnyCount_data();
    void barsShowAtAnyCount();

    void pieAngles_data();
    void pieAngles();
    void pieDirection();
    void pieImagesKeepFirst();
    void piesOfAList();

    void colourTexts_data();
    void colourTexts();
    void coloursFromSettings();
    void legendChoosesColour();
    void legendLabelsStayWhole();

    void graphChoice_data();
    void graphChoice();
    void graphChoiceRoundTrip();

private:
    kestrom::test::ScratchSettings m_settings;
};

void TestCharts::init()
{
    m_settings.writeIni({});
    kestrom::setColourHandler({});
}

void TestCharts::labelStep_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("step");
    QTest::newRow("2") << 2 << 1;
    QTest::newRow("3") << 3 << 2;
    QTest::newRow("7") << 7 << 2;
    QTest::newRow("8") << 8 << 3;
    QTest::newRow("10") << 10 << 3;
    QTest::newRow("12") << 12 << 3;
    QTest::newRow("13") << 13 << 4;
    QTest::newRow("17") << 17 << 4;
    QTest::newRow("18") << 18 << 5;
    QTest::newRow("100") << 100 << 21;
    QTest::newRow("0") << 0 << 1;
}

void TestCharts::labelStep()
{
    QFETCH(int, points);
    QFETCH(int, step);
    QCOMPARE(kestrom::charts::labelStep(points), step);
}

void TestCharts::niceScale_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<ValueScale>("scale");
    QTest::newRow("bars of sizes") << 0.0 << 1300000.0 << ValueScale{0, 1500000, 4};
    QTest::newRow("a slow growth as lines")
        << 1200000.0 << 1300128.0 << ValueScale{1200000, 1350000, 4};
    QTest::newRow("changes both ways") << -16000.0 << 22000.0 << ValueScale{-20000, 30000, 6};
    QTest::newRow("below one megabyte: whole steps") << 0.0 << 0.4 << ValueScale{0, 1, 2};
    QTest::newRow("all equal") << 5.0 << 5.0 << ValueScale{5, 6, 2};
    QTest::newRow("nothing to show") << 0.0 << 0.0 << ValueScale{0, 1, 2};
    QTest::newRow("not a number") << qQNaN() << 1.0 << ValueScale{0, 1, 2};
}

void TestCharts::niceScale()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(ValueScale, scale);
    QCOMPARE(kestrom::charts::niceScale(low, high), scale);
}

void TestCharts::pointsFromTheList()
{
    HistoryModel model(QLocale::c());
    QCOMPARE(graphPoints(model, HistoryModel::SizeColumn, QLocale::c()),
             (QList<GraphPoint>{{}, {}}));

    model.setPoints({{QDateTime(QDate(2024, 3, 1), QTime(2, 0)), 1234 * kMB}});
    QCOMPARE(graphPoints(model, HistoryModel::SizeColumn, QLocale::c()),
             (QList<GraphPoint>{{u"01-Mar-2024"_s, 1234}, {}}));

    model.setPoints({{QDateTime(QDate(2024, 3, 1), QTime(2, 0)), 1500 * kMB},
                     {QDateTime(QDate(2024, 3, 2), QTime(2, 0)), 1488 * kMB},
                     {QDateTime(QDate(2024, 3, 3), QTime(2, 0)), 1490 * kMB}});
    QCOMPARE(
        graphPoints(model, HistoryModel::ChangeColumn, QLocale::c()),
        (QList<GraphPoint>{{u"01-Mar-2024"_s, 0}, {u"02-Mar-2024"_s, -12}, {u"03-Mar-2024"_s, 2}}));
    // The chart follows the list's order: sorted by size, largest first.
    model.headerClicked(HistoryModel::SizeColumn);
    QCOMPARE(graphPoints(model, HistoryModel::SizeColumn, QLocale::c()),
             (QList<GraphPoint>{
                 {u"01-Mar-2024"_s, 1500}, {u"03-Mar-2024"_s, 1490}, {u"02-Mar-2024"_s, 1488}}));
}

void TestCharts::makeG_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("no row: two empty points") << 0 << QStringList{};
    QTest::newRow("one row: the second point unlabelled") << 1 << QStringList{u"01-Mar-2024@0"_s};
    QTest::newRow("two rows: both labelled")
        << 2 << QStringList{u"01-Mar-2024@0"_s, u"02-Mar-2024@1"_s};
    QTest::newRow("ten rows: every third") << 10
                                           << QStringList{u"01-Mar-2024@0"_s, u"04-Mar-2024@3"_s,
                                                          u"07-Mar-2024@6"_s, u"10-Mar-2024@9"_s};
}

void TestCharts::makeG()
{
    QFETCH(int, rows);
    QFETCH(QStringList, labels);

    HistoryModel model(QLocale::c());
    fill(model, rows);
    for (const GraphKind kind : {GraphKind::Bar, GraphKind::Line}) {
        HistoryGraph graph;
        graph.setLocale(QLocale::c());
        graph.setKind(kind);
        // Drawn over an earlier chart of another place: nothing of that one stays.
        HistoryModel earlier(QLocale::c());
        fill(earlier, 7);
        graph.MakeG(earlier, HistoryModel::ChangeColumn, u"earlier"_s);
        graph.MakeG(model, HistoryModel::SizeColumn, u"\\\\srv1\\c$"_s);
        QCOMPARE(graph.points().size(), std::max(rows, 2));
        QCOMPARE(axisLabels(graph), labels);
        QCOMPARE(graph.chart()->series().size(), 1);
        if (kind == GraphKind::Bar) {
            const auto* bars = qobject_cast<QBarSeries*>(graph.chart()->series().constFirst());
            QVERIFY(bars);
            QCOMPARE(bars->barSets().constFirst()->count(), std::max(rows, 2));
            QCOMPARE(bars->barSets().constFirst()->at(0), rows > 0 ? 10.0 : 0.0);
        } else {
            const auto* line = qobject_cast<QLineSeries*>(graph.chart()->series().constFirst());
            QVERIFY(line);
            QCOMPARE(line->count(), std::max(rows, 2));
            QCOMPARE(line->at(line->count() - 1).y(), rows > 1 ? rows * 10.0 : 0.0);
        }
    }
}

void TestCharts::kindsAndTitle()
{
    HistoryModel model(QLocale::c());
    // Two periods on one day: one date label each, both shown.
    model.setPoints({{QDateTime(QDate(2024, 3, 1), QTime(2, 0)), kMB},
                     {QDateTime(QDate(2024, 3, 1), QTime(14, 0)), 2 * kMB}});
    HistoryGraph graph;
    graph.setLocale(QLocale::c());
    QFont font = graph.font();
    font.setPointSizeF(10);
    graph.setFont(font);
    graph.MakeG(model, HistoryModel::SizeColumn, u"All Servers"_s);
    QCOMPARE(graph.title(), u"All Servers"_s);
    QCOMPARE(graph.chart()->titleFont().pointSizeF(), 12.0);
    QCOMPARE(axisLabels(graph).size(), 2);
    QCOMPARE(graph.kind(), GraphKind::Bar);

    // Lines redraw the points held, also after the list was emptied.
    model.MakeLColumns();
    graph.setKind(GraphKind::Line);
    QVERIFY(qobject_cast<QLineSeries*>(graph.chart()->series().constFirst()));
    QCOMPARE(graph.points().size(), 2);
    QCOMPARE(graph.points().constLast().value, 2.0);
    QCOMPARE(graph.chart()->axes().size(), 2); // old axes are replaced, not piled up

    // A title from a name is shown as the characters it is made of, never as markup.
    graph.MakeG(model, HistoryModel::SizeColumn, u"\\\\<b>D</b>\\c$\\<a href=x>y"_s);
    QCOMPARE(graph.title(), u"\\\\<b>D</b>\\c$\\<a href=x>y"_s);
    QTextDocument shown;
    shown.setHtml(graph.chart()->title());
    QCOMPARE(shown.toPlainText(), graph.title());
}

void TestCharts::barsShowAtAnyCount_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("ten") << 10;
    QTest::newRow("a year of days") << 365;
    QTest::newRow("five years of days") << 1700;
}

// Equal sizes: the bars fill the plot area but for the gaps between them. The share of the
// plot's middle that shows the bars' colour (pixels read from the drawn chart).
void TestCharts::barsShowAtAnyCount()
{
    QFETCH(int, points);
    QList<kestrom::queries::HistoryPoint> sizes;
    for (int i = 0; i < points; ++i) {
        sizes.append({QDateTime(QDate(2020, 1, 1).addDays(i), QTime(2, 0)), 100 * kMB});
    }
    HistoryModel model(QLocale::c());
    model.setPoints(sizes);
    HistoryGraph graph;
    graph.setLocale(QLocale::c());
    graph.resize(720, 440); // the graph window's chart at its designed size
    graph.show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph));
    graph.MakeG(model, HistoryModel::SizeColumn, u"All Servers"_s);
    const QImage image = graph.grab().toImage();
    const QRect plot = graph.mapFromScene(graph.chart()->plotArea()).boundingRect();
    const QRect middle =
        plot.adjusted(plot.width() / 10, plot.height() / 4, -plot.width() / 10, -plot.height() / 4);
    const auto* bars = qobject_cast<QBarSeries*>(graph.chart()->series().constFirst());
    QVERIFY(bars);
    const QColor colour = bars->barSets().constFirst()->brush().color();
    qint64 coloured = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            coloured += std::abs(pixel.red() - colour.red())
                                    + std::abs(pixel.green() - colour.green())
                                    + std::abs(pixel.blue() - colour.blue())
                                < 60
                            ? 1
                            : 0;
        }
    }
    const double share = double(coloured) / (double(middle.width()) * middle.height());
    QVERIFY2(share > 0.6, qPrintable(QString::number(share)));
}

void TestCharts::pieAngles_data()
{
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("free");
    QTest::addColumn<double>("change");
    QTest::addColumn<double>("freeEnd");
    QTest::addColumn<QList<double>>("used");  // start, end; empty: none
    QTest::addColumn<QList<double>>("freed"); // start, end; empty: none

    const double full = 6.28318;
    const double tenth = 0.628318;
    QTest::newRow("full disk: a sliver")
        << 100.0 << 0.0 << 0.0 << 0.02 << QList<double>{} << QList<double>{};
    QTest::newRow("empty disk: the whole circle")
        << 100.0 << 100.0 << 0.0 << full << QList<double>{} << QList<double>{};
    QTest::newRow("half free, 10 % used up")
        << 100.0 << 50.0 << 10.0 << full / 2 << QList<double>{full / 2, full / 2 + tenth}
        << QList<double>{};
    QTest::newRow("half free, 10 % freed") << 100.0 << 50.0 << -10.0 << full / 2 << QList<double>{}
                                           << QList<double>{full / 2 - tenth, full / 2};
    QTest::newRow("0.2 % change: not drawn")
        << 100.0 << 50.0 << 0.2 << full / 2 << QList<double>{} << QList<double>{};
    QTest::newRow("freed more than the sliver: clipped at 0")
        << 100.0 << 0.0 << -10.0 << 0.02 << QList<double>{} << QList<double>{0.0, 0.02};
    QTest::newRow("used up past the full circle: clipped there")
        << 100.0 << 95.0 << 10.0 << full * 0.95 << QList<double>{full * 0.95, full}
        << QList<double>{};
    QTest::newRow("free above the size: the whole circle")
        << 100.0 << 120.0 << 5.0 << full << QList<double>{} << QList<double>{};
    QTest::newRow("size 0: a full disk")
        << 0.0 << 10.0 << 5.0 << 0.02 << QList<double>{} << QList<double>{};
    QTest::newRow("negative free: a sliver")
        << 100.0 << -5.0 << 0.0 << 0.02 << QList<double>{} << QList<double>{};
    QTest::newRow("the default pie")
        << 1.0 << 0.0 << 0.0 << 0.02 << QList<double>{} << QList<double>{};
}

void TestCharts::pieAngles()
{
    QFETCH(double, total);
    QFETCH(double, free);
    QFETCH(double, change);
    QFETCH(double, freeEnd);
    QFETCH(QList<double>, used);
    QFETCH(QList<double>, freed);

    const PieAngles angles = kestrom::charts::pieAngles(total, free, change);
    const auto near = [](double a, double b) {
        return std::abs(a - b) < 1e-9;
    };
    QVERIFY(near(angles.free.start, 0.001));
    QVERIFY2(near(angles.free.end, freeEnd), qPrintable(QString::number(angles.free.end)));
    QCOMPARE(angles.recentlyUsed.has_value(), !used.isEmpty());
    if (angles.recentlyUsed) {
        QVERIFY(near(angles.recentlyUsed->start, used[0]));
        QVERIFY(near(angles.recentlyUsed->end, used[1]));
    }
    QCOMPARE(angles.recentlyFreed.has_value(), !freed.isEmpty());
    if (angles.recentlyFreed) {
        QVERIFY(near(angles.recentlyFreed->start, freed[0]));
        QVERIFY(near(angles.recentlyFreed->end, freed[1]));
        QVERIFY(angles.recentlyFreed->start <= angles.recentlyFreed->end);
    }
}

// Angles run counter-clockwise from 3 o'clock: a quarter free lies top right.
void TestCharts::pieDirection()
{
    const PieColours colours = defaultPieColours();
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage image =
            drawPie(kestrom::charts::pieAngles(100, 25, 10), colours, Qt::white, ratio).toImage();
        QCOMPARE(image.width(), int(32 * ratio));
        const auto at = [&](double angle, double radius) {
            const double x = 16 + radius * std::cos(angle);
            const double y = 16 - radius * std::sin(angle);
            return image.pixelColor(int(x * ratio), int(y * ratio));
        };
        const double quarter = 6.28318 / 4;
        QCOMPARE(at(quarter / 2, 9), colours[FreeColour]);
        QCOMPARE(at(quarter + 0.3, 9), colours[RecentlyUsedColour]);
        QCOMPARE(at(quarter * 3, 9), colours[UsedColour]);
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
    }
}

void TestCharts::pieImagesKeepFirst()
{
    PieImages pies(defaultPieColours(), Qt::white, 1);
    pies.MakePie(u"default"_s, 1, 0, 0);
    pies.MakePie(u"r\\a\\c:"_s, 100, 50, 0);
    const qint64 first = pies.icon(u"r\\a\\c:"_s).cacheKey();
    pies.MakePie(u"r\\a\\c:"_s, 100, 10, 0);
    QCOMPARE(pies.icon(u"r\\a\\c:"_s).cacheKey(), first);
    QCOMPARE(pies.icons().size(), 2);
    pies.clear();
    QVERIFY(pies.icons().isEmpty());
}

void TestCharts::piesOfAList()
{
    kestrom::models::DiskUsageModel list(QLocale::c());
    constexpr qint64 kGB = 1024 * kMB;
    const QDateTime later(QDate(2024, 3, 11), QTime(2, 0));
    const QDateTime earlier(QDate(2024, 3, 4), QTime(2, 0));
    list.setDisks({{u"R\\a"_s, u"C:"_s, {{100 * kGB, 50 * kGB}}, {{100 * kGB, 60 * kGB}}},
                   {u"R\\b"_s, u"C:"_s, {{0, 0}}, std::nullopt}},
                  later, earlier);
    PieImages pies(defaultPieColours(), Qt::white, 1);
    pies.MakePie(u"r\\gone\\c:"_s, 1, 1, 0); // of an earlier build
    MakePies(pies, list);
    QCOMPARE(pies.icons().size(), 3);
    QVERIFY(!pies.icons().contains(u"r\\gone\\c:"_s));
    for (int row = 0; row < list.rowCount(); ++row) {
        QCOMPARE(list.index(row, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
                 pies.icon(list.key(row)).cacheKey());
    }
    // Half free with 10 GB more used: the used-up wedge lies right after the free half.
    const QImage pie = pies.icon(u"r\\a\\c:"_s).pixmap(32, 32).toImage();
    QCOMPARE(pie.pixelColor(16 - 9, 16 + 3), defaultPieColours()[RecentlyUsedColour]);
}

void TestCharts::colourTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour"); // invalid: not a colour
    QTest::newRow("red") << u"255"_s << QColor(255, 0, 0);
    QTest::newRow("blue") << u"16711680"_s << QColor(0, 0, 255);
    QTest::newRow("magenta") << u"16711935"_s << QColor(255, 0, 255);
    QTest::newRow("cyan") << u"16776960"_s << QColor(0, 255, 255);
    QTest::newRow("yellow, blanks around") << u" 65535 "_s << QColor(255, 255, 0);
    QTest::newRow("mixed") << u"1193046"_s << QColor(0x56, 0x34, 0x12);
    QTest::newRow("words") << u"red"_s << QColor();
    QTest::newRow("empty") << QString() << QColor();
    QTest::newRow("negative") << u"-1"_s << QColor();
    QTest::newRow("above 0xFFFFFF") << u"16777216"_s << QColor();
    QTest::newRow("a fraction") << u"255.5"_s << QColor();
}

void TestCharts::colourTexts()
{
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    const std::optional<QColor> read = colourFromSettingText(text);
    QCOMPARE(read.has_value(), colour.isValid());
    if (read) {
        QCOMPARE(*read, colour);
        QCOMPARE(colourSettingText(*read), text.trimmed());
    }
}

void TestCharts::coloursFromSettings()
{
    QCOMPARE(readPieColours(), defaultPieColours());
    m_settings.writeIni("[frmDiskUsage]\nColour0=65280\nColour2=magenta\nColour4=-7\n");
    PieColours expected = defaultPieColours();
    expected[UsedColour] = QColor(0, 255, 0);
    QCOMPARE(readPieColours(), expected);
    // A new outline colour is there when the window opens again.
    writePieColour(OutlineColour, QColor(0x10, 0x20, 0x30));
    expected[OutlineColour] = QColor(0x10, 0x20, 0x30);
    QCOMPARE(readPieColours(), expected);
    QCOMPARE(QSettings(u"Kestrom"_s, u"Kestrom"_s).value(u"frmDiskUsage/Colour4"_s).toString(),
             QString::number(0x302010));
}

void TestCharts::legendChoosesColour()
{
    DiskLegend legend;
    legend.resize(legend.sizeHint());
    legend.show();
    QVERIFY(QTest::qWaitForWindowExposed(&legend));
    QSignalSpy changed(&legend, &DiskLegend::colourChanged);

    std::optional<QColor> answer; // cancelled
    QColor offered;
    kestrom::setColourHandler([&](const kestrom::ColourRequest& request) {
        offered = request.initial;
        return answer;
    });
    QTest::mouseDClick(&legend, Qt::LeftButton, {},
                       legend.swatchRect(RecentlyFreedColour).center());
    QCOMPARE(offered, defaultPieColours()[RecentlyFreedColour]);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(readPieColours(), defaultPieColours());

    answer = QColor(1, 2, 3);
    QTest::mouseDClick(&legend, Qt::LeftButton, {},
                       legend.swatchRect(RecentlyFreedColour).center());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toInt(), int(RecentlyFreedColour));
    QCOMPARE(legend.colours()[RecentlyFreedColour], QColor(1, 2, 3));
    QCOMPARE(readPieColours()[RecentlyFreedColour], QColor(1, 2, 3));

    // From the keyboard: the arrow keys move along the swatches from the one last used, Enter
    // opens the dialog.
    answer = QColor(9, 9, 9);
    legend.setFocus();
    QTest::keyClick(&legend, Qt::Key_Left);
    QTest::keyClick(&legend, Qt::Key_Left);
    QTest::keyClick(&legend, Qt::Key_Return);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed[1][0].toInt(), int(FreeColour));

    // A double-click beside the swatches asks nothing.
    QTest::mouseDClick(&legend, Qt::LeftButton, {}, QPoint(legend.width() - 1, 1));
    QCOMPARE(changed.size(), 2);
}

void TestCharts::legendLabelsStayWhole()
{
    for (const qreal points : {9.0, 20.0}) {
        DiskLegend legend;
        QFont font = legend.font();
        font.setPointSizeF(points);
        legend.setFont(font);
        for (int index = 0; index + 1 < PieColourCount; ++index) {
            const QRect label = legend.labelRect(index);
            QCOMPARE(label.width(),
                     legend.fontMetrics().horizontalAdvance(pieColourLabel(index)) + 1);
            QVERIFY2(label.right() < legend.swatchRect(index + 1).left(),
                     qPrintable(pieColourLabel(index)));
        }
        QVERIFY(legend.sizeHint().height() > legend.fontMetrics().height());
        QVERIFY(legend.sizeHint().width() > legend.labelRect(OutlineColour).right());
    }
}

void TestCharts::graphChoice_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<GraphKind>("kind");
    QTest::addColumn<GraphValue>("value");
    QTest::newRow("nothing stored: bars of sizes")
        << QByteArray() << GraphKind::Bar << GraphValue::Size;
    QTest::newRow("lines of changes")
        << QByteArray("[frmGraph]\nBarGraph=0\nLinGraph=1\nSigma=0\nDelta=1\n") << GraphKind::Line
        << GraphValue::Change;
    QTest::newRow("both pressed: the second of each group wins")
        << QByteArray("[frmGraph]\nBarGraph=1\nLinGraph=1\nSigma=1\nDelta=1\n") << GraphKind::Line
        << GraphValue::Change;
    QTest::newRow("neither pressed: lines of changes")
        << QByteArray("[frmGraph]\nBarGraph=0\nLinGraph=0\nSigma=0\nDelta=0\n") << GraphKind::Line
        << GraphValue::Change;
    QTest::newRow("not numbers: the defaults")
        << QByteArray("[frmGraph]\nBarGraph=yes\nLinGraph=no\nSigma=x\nDelta=\n") << GraphKind::Bar
        << GraphValue::Size;
}

void TestCharts::graphChoice()
{
    QFETCH(QByteArray, ini);
    QFETCH(GraphKind, kind);
    QFETCH(GraphValue, value);
    m_settings.writeIni(ini);
    QCOMPARE(readGraphChoice(), (GraphChoice{kind, value}));
}

void TestCharts::graphChoiceRoundTrip()
{
    for (const GraphChoice choice : {GraphChoice{GraphKind::Line, GraphValue::Change},
                                     GraphChoice{GraphKind::Bar, GraphValue::Size},
                                     GraphChoice{GraphKind::Line, GraphValue::Size}}) {
        writeGraphChoice(choice);
        QCOMPARE(readGraphChoice(), choice);
    }
    const QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    QCOMPARE(settings.value(u"frmGraph/BarGraph"_s).toString(), u"0"_s);
    QCOMPARE(settings.value(u"frmGraph/LinGraph"_s).toString(), u"1"_s);
}

QTEST_MAIN(TestCharts)
#include "tst_charts.moc"
