// The growth map's geometry, colours and places as tables: the squarified layout of a list of
// sizes (areas in proportion within a pixel, nothing outside the bounds, no overlap, the order
// kept), the nested layout of a small tree (children inside their parent's room), the shade of a
// change (shrink, none, growth, new), and the map's tree of places made from the read's rows.

#include "growthmapmodel.h"
#include "treemap.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kestrom::models;

namespace {

constexpr double kEpsilon = 1e-6;

bool inside(const QRectF& inner, const QRectF& outer)
{
    return inner.left() >= outer.left() - kEpsilon && inner.top() >= outer.top() - kEpsilon
           && inner.right() <= outer.right() + kEpsilon
           && inner.bottom() <= outer.bottom() + kEpsilon;
}

double overlap(const QRectF& a, const QRectF& b)
{
    const double w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return w > 0 && h > 0 ? w * h : 0;
}

double area(const QRectF& r)
{
    return r.width() * r.height();
}

// Checks the rectangles of `sizes` in `bounds`: each inside, none overlapping another, each
// area in proportion to its size within a pixel, together the whole of `bounds`.
void checkLayout(const std::vector<double>& sizes, const QRectF& bounds, const QList<QRectF>& rects)
{
    QCOMPARE(rects.size(), qsizetype(sizes.size()));
    double total = 0;
    for (const double size : sizes) {
        total += std::max(size, 0.0);
    }
    double covered = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QRectF& r = rects[qsizetype(i)];
        QVERIFY2(r.width() >= 0 && r.height() >= 0, qPrintable(u"item %1"_s.arg(i)));
        QVERIFY2(inside(r, bounds), qPrintable(u"item %1 outside"_s.arg(i)));
        const double expected = total > 0 ? std::max(sizes[i], 0.0) / total * area(bounds) : 0;
        QVERIFY2(std::abs(area(r) - expected) <= 1.0,
                 qPrintable(u"item %1: area %2, expected %3"_s.arg(i).arg(area(r)).arg(expected)));
        covered += area(r);
        for (std::size_t j = i + 1; j < sizes.size(); ++j) {
            QVERIFY2(overlap(r, rects[qsizetype(j)]) <= kEpsilon,
                     qPrintable(u"items %1 and %2 overlap"_s.arg(i).arg(j)));
        }
    }
    if (total > 0) {
        QVERIFY(std::abs(covered - area(bounds)) <= 1.0);
    }
}

} // namespace

class TestTreemap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void squarifyFills_data();
    void squarifyFills();
    void squarifyKeepsOrder();
    void squarifyIsSquarish();
    void nestedChildrenStayInside();
    void tooSmallParentHidesChildren();
    void colours_data();
    void colours();
    void legendMatchesColours();
    void mapPlacesFromRows();
};

void TestTreemap::squarifyFills_data()
{
    QTest::addColumn<std::vector<double>>("sizes");
    QTest::addColumn<QRectF>("bounds");

    QTest::newRow("one") << std::vector<double>{5} << QRectF(0, 0, 100, 60);
    QTest::newRow("classic") << std::vector<double>{6, 6, 4, 3, 2, 2, 1} << QRectF(0, 0, 600, 400);
    QTest::newRow("unsorted, offset")
        << std::vector<double>{1, 9, 3, 7, 5} << QRectF(13.5, 27.25, 321, 123);
    QTest::newRow("zeros and below zero")
        << std::vector<double>{5, 0, 3, -2, 2} << QRectF(0, 0, 200, 200);
    QTest::newRow("nothing") << std::vector<double>{0, 0} << QRectF(0, 0, 50, 50);
    QTest::newRow("tall and thin") << std::vector<double>{4, 3, 2, 1} << QRectF(0, 0, 3, 1000);
    QTest::newRow("bytes far apart")
        << std::vector<double>{4e12, 1, 3e9, 7e11} << QRectF(0, 0, 800, 600);
    std::vector<double> many;
    for (int i = 0; i < 500; ++i) {
        many.push_back(double((i * 7919) % 1000 + 1));
    }
    QTest::newRow("500 places") << many << QRectF(0, 0, 1920, 1080);
}

void TestTreemap::squarifyFills()
{
    QFETCH(std::vector<double>, sizes);
    QFETCH(QRectF, bounds);
    checkLayout(sizes, bounds, squarify(sizes, bounds));
}

// The largest size lies at the top left, and a size's rectangle does not depend on where it came
// in the input: among equal sizes the first given is laid out first.
void TestTreemap::squarifyKeepsOrder()
{
    const std::vector<double> sizes = {2, 8, 2, 5, 2, 1};
    const QRectF bounds(0, 0, 300, 200);
    const QList<QRectF> rects = squarify(sizes, bounds);
    QCOMPARE(rects[1].topLeft(), bounds.topLeft());
    const std::vector<double> reordered = {5, 1, 8, 2, 2, 2};
    const QList<QRectF> again = squarify(reordered, bounds);
    QCOMPARE(again[2], rects[1]); // 8
    QCOMPARE(again[0], rects[3]); // 5
    QCOMPARE(again[1], rects[5]); // 1
    QCOMPARE(again[3], rects[0]); // the first 2, then the second and the third
    QCOMPARE(again[4], rects[2]);
    QCOMPARE(again[5], rects[4]);
    QVERIFY(rects[0] != rects[2]);
}

void TestTreemap::squarifyIsSquarish()
{
    const std::vector<double> sizes(16, 1.0);
    for (const QRectF& r : squarify(sizes, QRectF(0, 0, 400, 400))) {
        QVERIFY2(std::max(r.width(), r.height()) <= 2 * std::min(r.width(), r.height()),
                 qPrintable(u"%1 x %2"_s.arg(r.width()).arg(r.height())));
    }
}

// root: A (60: A1 30, A2 30, A3 0), B (40: B1 10, B2 20; its children sum to less than it).
void TestTreemap::nestedChildrenStayInside()
{
    const std::vector<TreemapItem> items = {
        {100, -1}, {60, 0}, {40, 0}, {30, 1}, {10, 2}, {30, 1}, {20, 2}, {0, 1},
    };
    const TreemapInsets insets{2, 12, 2};
    const QRectF bounds(0, 0, 400, 300);
    const std::vector<QRectF> rects = layoutTree(items, bounds, insets);
    QCOMPARE(rects.size(), items.size());
    QCOMPARE(rects[0], bounds);
    checkLayout({60, 40}, bounds, {rects[1], rects[2]});
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto parent = std::size_t(items[i].parent);
        QRectF room = rects[parent];
        if (parent != 0) {
            room.adjust(insets.frame, insets.frame + insets.heading, -insets.frame, -insets.frame);
        }
        QVERIFY2(inside(rects[i], room), qPrintable(u"item %1 outside its parent"_s.arg(i)));
    }
    const auto roomOf = [&](std::size_t p) {
        return rects[p].adjusted(insets.frame, insets.frame + insets.heading, -insets.frame,
                                 -insets.frame);
    };
    checkLayout({30, 30, 0}, roomOf(1), {rects[3], rects[5], rects[7]});
    checkLayout({10, 20}, roomOf(2), {rects[4], rects[6]});
}

void TestTreemap::tooSmallParentHidesChildren()
{
    const std::vector<TreemapItem> items = {{1000, -1}, {999, 0}, {1, 0}, {1, 2}};
    const std::vector<QRectF> rects = layoutTree(items, QRectF(0, 0, 100, 100), {1, 12, 2});
    QVERIFY(area(rects[2]) > 0);
    QCOMPARE(area(rects[3]), 0.0);
    QVERIFY(inside(rects[3], rects[2]));
}

void TestTreemap::colours_data()
{
    QTest::addColumn<std::optional<qint64>>("before");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<Growth>("growth");
    QTest::addColumn<double>("strength");

    QTest::newRow("halved") << std::optional<qint64>(200) << qint64(100) << Growth::Shrink << -1.0;
    QTest::newRow("shrank to nothing")
        << std::optional<qint64>(200) << qint64(0) << Growth::Shrink << -1.0;
    QTest::newRow("a quarter less")
        << std::optional<qint64>(400) << qint64(300) << Growth::Shrink << std::log2(0.75);
    QTest::newRow("unchanged") << std::optional<qint64>(5) << qint64(5) << Growth::None << 0.0;
    QTest::newRow("empty both times")
        << std::optional<qint64>(0) << qint64(0) << Growth::None << 0.0;
    QTest::newRow("ten per cent more")
        << std::optional<qint64>(1000) << qint64(1100) << Growth::Grow << std::log2(1.1);
    QTest::newRow("doubled") << std::optional<qint64>(100) << qint64(200) << Growth::Grow << 1.0;
    QTest::newRow("tenfold") << std::optional<qint64>(100) << qint64(1000) << Growth::Grow << 1.0;
    QTest::newRow("new") << std::optional<qint64>() << qint64(10) << Growth::New << 1.0;
    QTest::newRow("was empty") << std::optional<qint64>(0) << qint64(10) << Growth::New << 1.0;
    QTest::newRow("new and empty") << std::optional<qint64>() << qint64(0) << Growth::None << 0.0;
}

void TestTreemap::colours()
{
    QFETCH(std::optional<qint64>, before);
    QFETCH(qint64, after);
    QFETCH(Growth, growth);
    QFETCH(double, strength);

    QCOMPARE(growthOf(before, after), growth);
    QVERIFY(std::abs(growthStrength(before, after) - strength) < 1e-9);
    const QColor colour = growthColour(before, after);
    const QColor grey = growthColour(0.0);
    QCOMPARE(grey.red(), grey.green());
    QCOMPARE(grey.green(), grey.blue());
    switch (growth) {
    case Growth::None:
        QCOMPARE(colour, grey);
        break;
    case Growth::Shrink:
        QVERIFY(colour.blue() > grey.blue() && colour.red() < grey.red());
        break;
    case Growth::Grow:
    case Growth::New:
        QVERIFY(colour.red() > grey.red() && colour.blue() < grey.blue());
        break;
    }
    // Stronger changes are further from grey.
    if (std::abs(strength) < 1) {
        const QColor full = growthColour(strength < 0 ? -1.0 : 1.0);
        QVERIFY(std::abs(colour.red() - grey.red()) < std::abs(full.red() - grey.red()));
    }
}

void TestTreemap::legendMatchesColours()
{
    const QList<LegendStop> stops = growthLegend();
    QVERIFY(!stops.isEmpty());
    for (const LegendStop& stop : stops) {
        const auto after = qint64(std::llround(1000 * (1 + stop.change)));
        QVERIFY(std::abs(growthStrength(1000, after) - stop.strength) < 1e-9);
    }
    QCOMPARE(stops.first().strength, -1.0);
    QCOMPARE(stops.last().strength, 1.0);
}

// Below drive C: at two periods: "DOCS" grew and gained "a"; "New" is new; "Old" vanished with
// "x" below it; "Gone\deep\y" has no row of its parents (a damaged file).
void TestTreemap::mapPlacesFromRows()
{
    using kestrom::queries::MapPlace;
    const QString c = u"R\\N1\\C:"_s;
    const QList<MapPlace> rows = {
        {c, u"."_s, 10, 10},
        {c, u"DOCS"_s, 30, 50},
        {c + u"\\DOCS"_s, u"a"_s, std::nullopt, 50},
        {c + u"\\Gone\\deep"_s, u"y"_s, std::nullopt, 5},
        {c, u"New"_s, std::nullopt, 30},
        {c, u"Old"_s, 20, std::nullopt},
        {c + u"\\Old"_s, u"x"_s, 20, std::nullopt},
    };
    GrowthMapModel model;
    model.setPlaces(c, rows);
    QStringList shown;
    for (const GrowthMapModel::Place& place : model.places()) {
        shown.append(u"%1|%2|%3|%4|%5"_s.arg(place.key)
                         .arg(place.parent)
                         .arg(place.earlier ? QString::number(*place.earlier) : u"-"_s)
                         .arg(place.later)
                         .arg(place.hasChildren));
    }
    // Parents before children, siblings largest first; the orphan below its nearest ancestor
    // that has a row (the map's place). The map's place sums the places laid out in it.
    QCOMPARE(shown, (QStringList{
                        u"r\\n1\\c:|-1|60|95|1"_s,
                        u"r\\n1\\c:\\docs|0|30|50|1"_s,
                        u"r\\n1\\c:\\docs\\a|1|-|50|0"_s,
                        u"r\\n1\\c:\\new|0|-|30|0"_s,
                        u"r\\n1\\c:\\.|0|10|10|0"_s,
                        u"r\\n1\\c:\\gone\\deep\\y|0|-|5|0"_s,
                    }));
    QCOMPARE(model.items().size(), model.places().size());
    for (std::size_t i = 0; i < model.items().size(); ++i) {
        QCOMPARE(model.items()[i].parent, model.places()[i].parent);
        QCOMPARE(model.items()[i].size, double(model.places()[i].later));
    }
    QCOMPARE(model.indexOfKey(u"R\\N1\\C:\\Docs"_s), 1);
    QCOMPARE(model.indexOfKey(u"r\\n1\\c:\\old"_s), -1);
    // Only "Old" is listed: "x" went with it.
    QCOMPARE(model.vanished().size(), 1);
    QCOMPARE(model.vanished().first().path, c + u"\\Old"_s);
    QCOMPARE(model.vanished().first().earlier, std::optional<qint64>(20));

    // The network: its place is "All".
    model.setPlaces(u"R"_s, {{u"R"_s, u"N1"_s, 5, 7}});
    QCOMPARE(model.root().name, u"All"_s);
    QCOMPARE(model.root().later, 7);
    model.clear();
    QCOMPARE(model.places().size(), std::size_t(1));
}

QTEST_APPLESS_MAIN(TestTreemap)
#include "tst_treemap.moc"
