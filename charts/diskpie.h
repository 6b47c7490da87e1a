#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <array>
#include <optional>

namespace kestrom::models {
class DiskUsageModel;
}

// The small pie of each disk in the disk usage list, its five colours and where they are kept.
namespace kestrom::charts {

// The pie's colours by their index in the legend and in the settings ("Colour0".."Colour4").
enum PieColour
{
    UsedColour,          // the whole disk
    FreeColour,          // the free wedge
    RecentlyUsedColour,  // space used up since the earlier period
    RecentlyFreedColour, // space freed since the earlier period
    OutlineColour,       // the circle's and every wedge's outline
    PieColourCount,
};

using PieColours = std::array<QColor, PieColourCount>;

// Red, blue, magenta, cyan and yellow.
[[nodiscard]] PieColours defaultPieColours();

// The legend's label of a colour ("Used", "Free", "Recently used", "Recently freed",
// "Outline").
[[nodiscard]] QString pieColourLabel(int index);

// A colour as the settings keep it: the decimal text of 0x00BBGGRR (red in the low byte).
[[nodiscard]] QString colourSettingText(const QColor& colour);
// The colour of such a text; nullopt for a text that is not a whole number from 0 to 0xFFFFFF.
[[nodiscard]] std::optional<QColor> colourFromSettingText(const QString& text);

// The five colours of section "frmDiskUsage"; each one not stored, or stored as no colour
// number, is its default.
[[nodiscard]] PieColours readPieColours();
// Stores colour `index` (0 to 4).
void writePieColour(int index, const QColor& colour);

// A wedge between two angles in radians, counter-clockwise from 3 o'clock, start below end.
struct Wedge
{
    double start = 0;
    double end = 0;
};

// The wedges of one disk's pie.
struct PieAngles
{
    Wedge free;                         // from just above 0; at least 0.02 wide
    std::optional<Wedge> recentlyUsed;  // right after the free wedge
    std::optional<Wedge> recentlyFreed; // the end of the free wedge
};

// The wedges for a disk of `total` with `free` of it free and its used space grown by `change`
// (all in one unit; a negative change is space freed). The free part is at least 0.02 radians,
// so that a full disk still shows a sliver, and never more than the circle. A change of 0.02
// radians or less is not drawn; one used up never reaches past the full circle, one freed never
// starts below angle 0. A total of 0 or less (a size not known) draws as a full disk.
[[nodiscard]] PieAngles pieAngles(double total, double free, double change);

// The pie as a 32 x 32 picture (at `devicePixelRatio`, for sharp screens) on `background`.
[[nodiscard]] QPixmap drawPie(const PieAngles& angles, const PieColours& colours,
                              const QColor& background, qreal devicePixelRatio);

// The pies of a disk list, one per row key, plus "default" (a full disk), which rows show until
// their own is made.
class PieImages
{
public:
    PieImages(const PieColours& colours, const QColor& background, qreal devicePixelRatio);

    // Removes every pie.
    void clear();
    // Draws the pie of a disk and keeps it under `keyname`; a key that has a pie keeps it.
    void MakePie(const QString& keyname, double total, double free, double change);

    [[nodiscard]] const QHash<QString, QIcon>& icons() const noexcept { return m_icons; }
    [[nodiscard]] QIcon icon(const QString& keyname) const { return m_icons.value(keyname); }
    [[nodiscard]] const PieColours& colours() const noexcept { return m_colours; }
    void setColours(const PieColours& colours) { m_colours = colours; }

private:
    PieColours m_colours;
    QColor m_background;
    qreal m_devicePixelRatio;
    QHash<QString, QIcon> m_icons;
};

// Every pie of a disk list drawn afresh: "default", then one per row from the row's size, free
// space and change as the list shows them (an empty change counts as 0); the list then shows
// them as its rows' icons.
void MakePies(PieImages& pies, models::DiskUsageModel& list);

} // namespace kestrom::charts
