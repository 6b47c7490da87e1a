/*
 * Lays out nested rectangles for a treemap and picks a colour from how a size changed. squarify()
 * and layoutTree() share squarifyInto(). It scales the positive sizes to the bounds' area, orders
 * them largest first and hands them to squarifyAreas(), which packs them strip by strip while
 * keeping each strip's worst aspect ratio low. layoutTree() runs this for each item's children
 * inside its own rectangle less the insets. growthOf(), growthStrength() and growthColour() turn a
 * before and after size into a kind, a strength in -1..1 and a shade between the shrunk, unchanged
 * and grown colours.
 */
#include "treemap.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrom::models {

namespace {

// The worst aspect ratio (long side ÷ short side, at least 1) of a row of areas summing to
// `sum`, the smallest `least` and the largest `most`, laid along a side `side` long.
double worstRatio(double sum, double least, double most, double side)
{
    const double side2 = side * side;
    const double sum2 = sum * sum;
    // With side 10 and areas 20 and 30 (sum 50), this compares 100·30/2500 = 1.2 with
    // 2500/(100·20) = 1.25, so the worst ratio is 1.25.
    return std::max(side2 * most / sum2, sum2 / (side2 * least));
}

// Lays out the areas (already in pixels², largest first) of `order` into `bounds`, writing each
// rectangle to out[order[k]].
void squarifyAreas(std::span<const int> order, std::span<const double> areas, QRectF bounds,
                   std::span<QRectF> out)
{
    double left = bounds.left();
    double top = bounds.top();
    double right = bounds.right();
    double bottom = bounds.bottom();
    std::size_t i = 0;
    const std::size_t count = order.size();
    // Each pass fills one strip along the shorter side of the space left, then cuts that strip
    // off; i is the first area not yet placed.
    while (i < count) {
        const double width = right - left;
        const double height = bottom - top;
        const double side = std::min(width, height);
        double sum = areas[std::size_t(order[i])];
        double least = sum;
        double most = sum;
        double worst = worstRatio(sum, least, most, side);
        std::size_t j = i + 1;
        for (; j < count; ++j) {
            const double area = areas[std::size_t(order[j])];
            const double grown =
                worstRatio(sum + area, std::min(least, area), std::max(most, area), side);
            // Areas join the strip while they don't make its worst ratio larger; the first one
            // that would do so starts the next strip.
            if (grown > worst) {
                break;
            }
            sum += area;
            least = std::min(least, area);
            most = std::max(most, area);
            worst = grown;
        }
        const bool last = j == count;
        if (width >= height) {
            // A column at the left edge; the last one takes what is left, so that rounding
            // leaves no gap.
            const double thickness = last ? width : sum / height;
            double y = top;
            for (std::size_t k = i; k < j; ++k) {
                const double length =
                    k + 1 == j ? bottom - y : areas[std::size_t(order[k])] / thickness;
                out[std::size_t(order[k])] = QRectF(left, y, thickness, length);
                y += length;
            }
            left += thickness;
        } else {
            // A row along the top edge.
            const double thickness = last ? height : sum / width;
            double x = left;
            for (std::size_t k = i; k < j; ++k) {
                const double length =
                    k + 1 == j ? right - x : areas[std::size_t(order[k])] / thickness;
                out[std::size_t(order[k])] = QRectF(x, top, length, thickness);
                x += length;
            }
            top += thickness;
        }
        i = j;
    }
}

// Lays out `sizes` into out (one per size), with the scratch vectors reused across calls.
void squarifyInto(std::span<const double> sizes, const QRectF& bounds, std::span<QRectF> out,
                  std::vector<int>& order, std::vector<double>& areas)
{
    // Every output starts as an empty rectangle at the top-left corner; a size that is zero,
    // negative or NaN keeps it.
    const QRectF empty(bounds.topLeft(), QSizeF(0, 0));
    std::fill(out.begin(), out.end(), empty);
    order.clear();
    double total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] > 0) {
            order.push_back(int(i));
            total += sizes[i];
        }
    }
    const double area = bounds.width() * bounds.height();
    // Written as !(x > 0) so that a NaN area or total also returns early.
    if (order.empty() || !(area > 0) || !(total > 0)) {
        return;
    }
    // Stable, so equal sizes keep their input order.
    std::stable_sort(order.begin(), order.end(), [&sizes](int a, int b) {
        return sizes[std::size_t(a)] > sizes[std::size_t(b)];
    });
    areas.assign(sizes.size(), 0.0);
    // Sizes 1 and 3 in a 10×4 box give a total of 4 and a scale of 10, so the areas are 10 and 30
    // pixels².
    const double scale = area / total;
    for (const int i : order) {
        areas[std::size_t(i)] = sizes[std::size_t(i)] * scale;
    }
    squarifyAreas(order, areas, bounds, out);
}

// The strength a relative change is drawn at: log2 of the ratio, so that halving is -1 and
// doubling +1.
double strengthOfRatio(double ratio)
{
    // A ratio of 1.5 gives about 0.58; 3 is clamped to 1 and 0.25 to -1.
    return std::clamp(std::log2(ratio), -1.0, 1.0);
}

QColor mix(const QColor& from, const QColor& to, double t)
{
    const auto channel = [t](int a, int b) {
        // Each channel moves linearly from `from` to `to` and is rounded to the nearest integer;
        // the result is opaque.
        return int(std::lround(a + (b - a) * t));
    };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

// The scale's ends and middle: light enough for black names on every shade.
const QColor kUnchanged(176, 176, 176);
const QColor kShrunk(92, 140, 230);
const QColor kGrown(232, 88, 72);

} // namespace

QList<QRectF> squarify(std::span<const double> sizes, const QRectF& bounds)
{
    // Sizes and rectangles share indexes: rects[k] belongs to sizes[k].
    QList<QRectF> rects(qsizetype(sizes.size()));
    std::vector<int> order;
    std::vector<double> areas;
    squarifyInto(sizes, bounds, std::span<QRectF>(rects.data(), sizes.size()), order, areas);
    return rects;
}

std::vector<QRectF> layoutTree(std::span<const TreemapItem> items, const QRectF& bounds,
                               const TreemapInsets& insets)
{
    const std::size_t n = items.size();
    std::vector<QRectF> rects(n);
    if (n == 0) {
        return rects;
    }
    // Each item's children, in their order, side by side: children of item p at
    // children[first[p]] .. children[first[p + 1]].
    std::vector<int> first(n + 1, 0);
    // A counting sort by parent. With parents 0, 0, 1 for items 1 to 3, the counts are
    // [0,2,1,0,0], and the partial sum makes them [0,2,3,3,3]. Item 0's children then sit in slots
    // 0..1 and item 1's in slot 2.
    for (std::size_t i = 1; i < n; ++i) {
        ++first[std::size_t(items[i].parent) + 1];
    }
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<int> children(n > 0 ? n - 1 : 0);
    // filled[p] is the next free slot in p's run, so each parent's children stay in index order.
    std::vector<int> filled(first.begin(), first.end() - 1);
    for (std::size_t i = 1; i < n; ++i) {
        children[std::size_t(filled[std::size_t(items[i].parent)]++)] = int(i);
    }

    // Item 0 is the root and takes the whole bounds; its parent field is never read.
    rects[0] = bounds;
    std::vector<double> sizes;
    std::vector<QRectF> placed;
    std::vector<int> order;
    std::vector<double> areas;
    // A parent's children are laid out into rects[p], so a child's own children are placed
    // correctly only where every item's parent comes before it.
    for (std::size_t p = 0; p < n; ++p) {
        const auto begin = std::size_t(first[p]);
        const auto end = std::size_t(first[p + 1]);
        if (begin == end) {
            continue;
        }
        QRectF inner = rects[p];
        if (p != 0) {
            // Only items below the root lose the frame on every side, plus the heading at the top.
            inner.adjust(insets.frame, insets.frame + insets.heading, -insets.frame, -insets.frame);
        }
        // When there is too little room, every child collapses to a zero-size rectangle at the
        // parent's centre instead of being laid out.
        if (inner.width() < insets.minSide || inner.height() < insets.minSide) {
            const QRectF none(rects[p].center(), QSizeF(0, 0));
            for (std::size_t c = begin; c < end; ++c) {
                rects[std::size_t(children[c])] = none;
            }
            continue;
        }
        sizes.clear();
        for (std::size_t c = begin; c < end; ++c) {
            sizes.push_back(items[std::size_t(children[c])].size);
        }
        placed.resize(sizes.size());
        squarifyInto(sizes, inner, placed, order, areas);
        for (std::size_t c = begin; c < end; ++c) {
            rects[std::size_t(children[c])] = placed[c - begin];
        }
    }
    return rects;
}

Growth growthOf(std::optional<qint64> before, qint64 after)
{
    // A missing, zero or negative earlier size counts as new whenever the later one is positive.
    if (!before || *before <= 0) {
        return after > 0 ? Growth::New : Growth::None;
    }
    if (after > *before) {
        return Growth::Grow;
    }
    return after < *before ? Growth::Shrink : Growth::None;
}

double growthStrength(std::optional<qint64> before, qint64 after)
{
    switch (growthOf(before, after)) {
    case Growth::New:
        return 1;
    case Growth::None:
        return 0;
    case Growth::Shrink:
    case Growth::Grow:
        break;
    }
    // A positive earlier size followed by zero or less is a full shrink, since log2 of such a
    // ratio gives no usable value.
    if (after <= 0) {
        return -1;
    }
    // 100 to 150 gives log2(1.5), about 0.58; 100 to 25 is clamped to -1.
    return strengthOfRatio(double(after) / double(*before));
}

QColor growthColour(double strength)
{
    const double t = std::clamp(strength, -1.0, 1.0);
    // A strength of -0.5 moves halfway from the unchanged colour to the shrunk one, giving (134,
    // 158, 203).
    return t < 0 ? mix(kUnchanged, kShrunk, -t) : mix(kUnchanged, kGrown, t);
}

QColor growthColour(std::optional<qint64> before, qint64 after)
{
    return growthColour(growthStrength(before, after));
}

QList<LegendStop> growthLegend()
{
    QList<LegendStop> stops;
    for (const double change : {-0.5, -0.25, 0.0, 0.25, 0.5, 1.0}) {
        // Each stop pairs a relative change with its strength: -50% gives -1, +25% about 0.32, and
        // +100% gives 1.
        stops.append({change, strengthOfRatio(1 + change)});
    }
    return stops;
}

} // namespace kestrom::models
