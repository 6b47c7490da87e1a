/*
 * Computes and draws the small disk pies and keeps their colours in the settings. pieAngles turns
 * a disk's size, free space and change into wedges, drawPie paints them over a full disk of the
 * used colour, and PieImages keeps one icon per row key. MakePies rebuilds that cache from a
 * DiskUsageModel and hands it to the model. Colours are kept under section frmDiskUsage as the
 * number text colourSettingText makes, read through readSettingText and written through QSettings.
 */
#include "diskpie.h"

#include "diskusagemodel.h"
#include "settings.h"

#include <QPainter>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace kestrom::charts {

namespace {

constexpr QStringView kSection = u"frmDiskUsage";
// The pies' arithmetic uses pi to five decimals, so a free disk's wedge ends at 6.28318.
constexpr double kPi = 3.14159;
constexpr double kFullCircle = 2 * kPi;
// The narrowest wedge drawn, in radians: the sliver of a full disk, and the least change shown.
constexpr double kSliver = 0.02;
constexpr double kFreeStart = 0.001;
constexpr int kPieSize = 32; // pixels

QString colourKey(int index)
{
    return u"Colour"_s + QString::number(index);
}

// Radians to the sixteenths of a degree that QPainter counts in.
int sixteenths(double radians)
{
    // Converted with the exact pi, so a wedge of 1.570795 radians becomes 1440 sixteenths, a
    // quarter circle.
    return int(std::lround(radians * 180 / std::numbers::pi * 16));
}

} // namespace

PieColours defaultPieColours()
{
    return {QColor(255, 0, 0), QColor(0, 0, 255), QColor(255, 0, 255), QColor(0, 255, 255),
            QColor(255, 255, 0)};
}

QString pieColourLabel(int index)
{
    switch (index) {
    case UsedColour:
        return u"Used"_s;
    case FreeColour:
        return u"Free"_s;
    case RecentlyUsedColour:
        return u"Recently used"_s;
    case RecentlyFreedColour:
        return u"Recently freed"_s;
    case OutlineColour:
        return u"Outline"_s;
    default:
        return QString();
    }
}

QString colourSettingText(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    // Example: red 255, green 128, blue 0 give 255 | 32768, the text "33023".
    return QString::number(qint64(rgb.red()) | qint64(rgb.green()) << 8 | qint64(rgb.blue()) << 16);
}

std::optional<QColor> colourFromSettingText(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // A text that isn't a number, is negative or has bits above the three colour bytes gives
    // nullopt, and readPieColours then keeps that colour's default.
    if (!ok || value < 0 || value > 0xFFFFFF) {
        return std::nullopt;
    }
    return QColor(int(value & 0xFF), int(value >> 8 & 0xFF), int(value >> 16 & 0xFF));
}

PieColours readPieColours()
{
    PieColours colours = defaultPieColours();
    for (int index = 0; index < PieColourCount; ++index) {
        if (const auto stored =
                colourFromSettingText(readSettingText(kSection, colourKey(index), QString()))) {
            colours[index] = *stored;
        }
    }
    return colours;
}

void writePieColour(int index, const QColor& colour)
{
    // Indices outside the five colours are ignored and nothing is written.
    if (index < 0 || index >= PieColourCount) {
        return;
    }
    QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    settings.setValue(kSection.toString() + u'/' + colourKey(index), colourSettingText(colour));
}

PieAngles pieAngles(double total, double free, double change)
{
    PieAngles angles;
    const bool known = total > 0 && std::isfinite(total);
    // Example: total 100 with 25 free gives 0.25 * 6.28318 = 1.570795 radians.
    double freeEnd = known ? free / total * kFullCircle : 0;
    // An unknown size, a negative or tiny free part, or a non-finite ratio all give the sliver.
    if (!std::isfinite(freeEnd) || freeEnd < kSliver) {
        freeEnd = kSliver;
    }
    freeEnd = std::min(freeEnd, kFullCircle);
    angles.free = {kFreeStart, freeEnd};
    // With no usable size there is nothing to scale a change by, so only the free wedge is drawn.
    if (!known) {
        return angles;
    }
    const double changed = change / total * kFullCircle;
    if (!std::isfinite(changed) || std::abs(changed) <= kSliver) {
        return angles;
    }
    if (change > 0) {
        // Example: free ending at 1.570795 and a change of 10 out of 100 give a recently used
        // wedge from 1.570795 to 2.199113.
        const double end = std::min(freeEnd + changed, kFullCircle);
        if (end > freeEnd) {
            angles.recentlyUsed = Wedge{freeEnd, end};
        }
    } else {
        // Space freed is drawn inside the end of the free wedge, clamped at angle 0.
        angles.recentlyFreed = Wedge{std::max(freeEnd - std::abs(changed), 0.0), freeEnd};
    }
    return angles;
}

QPixmap drawPie(const PieAngles& angles, const PieColours& colours, const QColor& background,
                qreal devicePixelRatio)
{
    // A ratio of 0 or less counts as 1; at 1.5 the picture is 48 x 48 device pixels.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    QPixmap pixmap(int(std::ceil(kPieSize * ratio)), int(std::ceil(kPieSize * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(background);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colours[OutlineColour], 1));
    // Centre (16, 16), radius 15: the outline stays inside the picture.
    const QRectF circle(1, 1, 30, 30);
    const auto wedge = [&](const Wedge& part, PieColour fill) {
        painter.setBrush(colours[fill]);
        painter.drawPie(circle, sixteenths(part.start), sixteenths(part.end - part.start));
    };
    // Order matters: the whole disk in the used colour first, then the free wedge, then a change
    // wedge over it, each outlined with the outline pen.
    painter.setBrush(colours[UsedColour]);
    painter.drawEllipse(circle);
    wedge(angles.free, FreeColour);
    if (angles.recentlyUsed) {
        wedge(*angles.recentlyUsed, RecentlyUsedColour);
    }
    if (angles.recentlyFreed) {
        wedge(*angles.recentlyFreed, RecentlyFreedColour);
    }
    return pixmap;
}

PieImages::PieImages(const PieColours& colours, const QColor& background, qreal devicePixelRatio)
    : m_colours(colours)
    , m_background(background)
    , m_devicePixelRatio(devicePixelRatio)
{}

void PieImages::clear()
{
    m_icons.clear();
}

void PieImages::MakePie(const QString& keyname, double total, double free, double change)
{
    // A key already made keeps its first pie, so clear() has to come before redrawing with new
    // colours.
    if (m_icons.contains(keyname)) {
        return;
    }
    const QPixmap pie =
        drawPie(pieAngles(total, free, change), m_colours, m_background, m_devicePixelRatio);
    // A chosen row shows its pie in the legend's colours too, not tinted by the selection.
    QIcon icon(pie);
    icon.addPixmap(pie, QIcon::Selected);
    m_icons.insert(keyname, icon);
}

void MakePies(PieImages& pies, models::DiskUsageModel& list)
{
    pies.clear();
    // A disk of size 1 with nothing free, drawn as the sliver of a full disk.
    pies.MakePie(u"default"_s, 1, 0, 0);
    for (int row = 0; row < list.rowCount(); ++row) {
        pies.MakePie(list.key(row), list.sizeMB(row), list.freeMB(row), list.changeMB(row));
    }
    // The model gets the whole hash and the default icon only once every row has its pie.
    list.setIcons(pies.icons(), pies.icon(u"default"_s));
}

} // namespace kestrom::charts
