// kestrom-bench-growthmap: the growth map's layout and paint of many places (by default 20,000),
// beside the bare squarify routine on the same number of sizes. The places form a tree as a
// recorded network does (computers, drives, directories a few levels deep, sizes spread over two
// orders of magnitude), built in memory: no database. The map is the viewer's own widget,
// offscreen, painted into an image of the given size. Prints medians; asserts nothing.

#include "growthmap.h"

#include "benchsupport.h"
#include "growthmapmodel.h"
#include "growthmapview.h"
#include "treemap.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>

#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using kestrom::bench::median;

using kestrom::bench::out;

namespace {

// `count` places below the network: 10 computers of 2 drives, then directories of up to 8
// entries each, breadth first, each with two periods' bytes.
QList<kestrom::queries::MapPlace> makePlaces(int count)
{
    std::mt19937_64 random(20261214);
    std::lognormal_distribution<double> bytes(16, 1);
    std::uniform_real_distribution<double> change(0.5, 2.0);
    QList<kestrom::queries::MapPlace> rows;
    QList<QString> parents{u"R"_s};
    qsizetype next = 0;
    while (rows.size() < count && next < parents.size()) {
        const QString parent = parents[next++];
        const int depth = int(parent.count(u'\\'));
        const int children = depth == 0 ? 10 : depth == 1 ? 2 : 8;
        for (int c = 0; c < children && rows.size() < count; ++c) {
            const QString name = depth == 0   ? u"node%1"_s.arg(c)
                                 : depth == 1 ? u"D%1:"_s.arg(c)
                                              : u"directory %1"_s.arg(c);
            const auto later = qint64(bytes(random));
            rows.append({parent, name, qint64(double(later) / change(random)), later});
            parents.append(parent + u'\\' + name);
        }
    }
    return rows;
}

template <typename Step> double medianMs(int runs, Step step)
{
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        step();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir settings;
    kestrom::bench::prepareWindows(settings);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"The growth map's layout and paint."_s);
    parser.addHelpOption();
    parser.addOption({u"places"_s, u"Places in the map (20000)."_s, u"count"_s, u"20000"_s});
    parser.addOption(
        {u"size"_s, u"The map's size in pixels (1600x1000)."_s, u"WxH"_s, u"1600x1000"_s});
    parser.addOption({u"runs"_s, u"Runs of each step (15)."_s, u"count"_s, u"15"_s});
    parser.process(app);
    const int count = std::max(1, parser.value(u"places"_s).toInt());
    const QStringList size = parser.value(u"size"_s).split(u'x');
    const QSize pixels(size.value(0).toInt(), size.value(1).toInt());
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());
    if (pixels.isEmpty()) {
        out() << "--size: give WIDTHxHEIGHT in pixels" << Qt::endl;
        return 2;
    }

    kestrom::models::GrowthMapModel model;
    model.setPlaces(u"R"_s, makePlaces(count));
    std::vector<double> sizes;
    for (const auto& item : model.items()) {
        sizes.push_back(item.size);
    }

    kestrom::charts::GrowthMapView view;
    view.resize(pixels);
    view.setModel(&model);
    QImage image(pixels, QImage::Format_RGB32);

    const double bare = medianMs(runs, [&] {
        const QList<QRectF> rects = kestrom::models::squarify(sizes, QRectF(QPointF(), pixels));
        Q_UNUSED(rects);
    });
    const double layout = medianMs(runs, [&] { view.relayout(); });
    const double paint = medianMs(runs, [&] {
        QPainter painter(&image);
        view.render(&painter);
    });
    const double both = medianMs(runs, [&] {
        view.relayout();
        QPainter painter(&image);
        view.render(&painter);
    });
    qsizetype drawn = 0;
    for (const QRectF& r : view.rects()) {
        drawn += r.width() >= 1 && r.height() >= 1 ? 1 : 0;
    }

    out() << "Growth map, " << model.places().size() - 1 << " places (" << drawn - 1
          << " at least a pixel each way), " << pixels.width() << " x " << pixels.height()
          << " pixels, median of " << runs << " runs, load " << kestrom::bench::loadAverage()
          << Qt::endl;
    out() << u"  %1"_s.arg(u"bare squarify, flat list of the sizes"_s, -46)
          << QString::number(bare, 'f', 2) << " ms" << Qt::endl;
    out() << u"  %1"_s.arg(u"map layout (nested)"_s, -46) << QString::number(layout, 'f', 2)
          << " ms" << Qt::endl;
    out() << u"  %1"_s.arg(u"map paint"_s, -46) << QString::number(paint, 'f', 2) << " ms"
          << Qt::endl;
    out() << u"  %1"_s.arg(u"map layout and paint"_s, -46) << QString::number(both, 'f', 2) << " ms"
          << Qt::endl;
    return 0;
}
