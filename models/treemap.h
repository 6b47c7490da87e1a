#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QtGlobal>

#include <optional>
#include <span>
#include <vector>

// The growth map's geometry and colours: a squarified treemap (each item a rectangle whose area
// is in proportion to its size, as near to square as the row-by-row method makes it), nested
// for a tree of places, and the shade of a place's change between two periods. Plain values,
// no widgets: the map widget paints what these give.
namespace kestrom::models {

// Lays `sizes` out in `bounds`: one rectangle per size, in the order given, filling `bounds`
// whole with areas in proportion to the sizes. A size of zero or below (nothing recorded, a size
// below zero) gets an empty rectangle at the top left of `bounds`. The larger sizes go first
// (top left); equal sizes keep their order, so that the same sizes always give the same picture.
[[nodiscard]] QList<QRectF> squarify(std::span<const double> sizes, const QRectF& bounds);

// One place of a tree to lay out: its size and its parent's index (-1 for the root, which is
// item 0). Every item comes after its parent; siblings are laid out in the order they come.
struct TreemapItem
{
    double size = 0;
    int parent = -1;
};

// The room a parent keeps inside its rectangle around its children (pixels): a frame on every
// side and a heading strip above them for its name. A rectangle too small to hold its frame,
// its heading and a child of `minSide` pixels leaves its children empty.
struct TreemapInsets
{
    double frame = 1;
    double heading = 0;
    double minSide = 2;
};

// Lays out a tree: the root fills `bounds`, each item's children fill what its insets leave of
// its rectangle, in proportion to their sizes (a parent's own size only sets its share among its
// siblings). One rectangle per item, in the items' order.
[[nodiscard]] std::vector<QRectF> layoutTree(std::span<const TreemapItem> items,
                                             const QRectF& bounds, const TreemapInsets& insets);

// How a place changed between two periods.
enum class Growth
{
    Shrink,
    None,
    Grow,
    New, // not recorded at the earlier period (or then empty), recorded with bytes now
};

// The change of a place from `before` bytes (none when it was not recorded then) to `after`.
[[nodiscard]] Growth growthOf(std::optional<qint64> before, qint64 after);

// The relative change from `before` to `after` as a signed strength in [-1, 1] on the map's
// scale: 0 unchanged, -1 halved or less, +1 doubled or more, and between them in proportion to
// the logarithm of after ÷ before (so that -50 % and +100 % weigh alike). New places are +1; a
// place that shrank to nothing is -1.
[[nodiscard]] double growthStrength(std::optional<qint64> before, qint64 after);

// The map's colour for a strength: grey at 0, shading to blue towards -1 and to red towards +1.
[[nodiscard]] QColor growthColour(double strength);

// The map's colour for a place (new places have the strongest growth colour; the map marks
// them besides).
[[nodiscard]] QColor growthColour(std::optional<qint64> before, qint64 after);

// The relative changes the legend marks, with the strength each is drawn at: -50 %, -25 %, 0,
// +25 %, +50 %, +100 %.
struct LegendStop
{
    double change; // relative: -0.5 is -50 %
    double strength;
};
[[nodiscard]] QList<LegendStop> growthLegend();

} // namespace kestrom::models
