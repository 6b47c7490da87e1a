/*
 * Draws every icon and picture of the program with QPainter code instead of image files. Each icon
 * wraps a plain drawing function in DrawnIconEngine, which scales a fixed square design space to
 * whatever size and device pixel ratio Qt asks for. The engine can paint a second drawing in
 * Selected mode. Lookup tables map tree and toolbar keys to drawing functions; an unknown key
 * gives a null QIcon. The splash and about pictures are painted directly onto a transparent canvas
 * measured in logical pixels.
 */
#include "icons.h"

#include <QHash>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <functional>

using namespace Qt::StringLiterals;

namespace kestrom::icons {

namespace {

// Draws one picture into a square of `units` × `units` (the painter is already scaled).
using Drawing = void (*)(QPainter& painter);

// An icon painted by a drawing function at whatever size is asked for; in QIcon::Selected mode
// it paints its second drawing (the "open" image of a selected tree item).
class DrawnIconEngine final : public QIconEngine
{
public:
    // Both drawings are plain function pointers and units is the side of the design square, so
    // copies of the engine share nothing.
    DrawnIconEngine(Drawing normal, Drawing selected, qreal units)
        : m_normal(normal)
        , m_selected(selected)
        , m_units(units)
    {}

    // Fits the largest centred square: a 32 × 20 rectangle at (0, 0) gives side 20, a shift of 6
    // to the right, and a scale of 20 / 16 = 1.25 for a 16-unit drawing.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State /*state*/) override
    {
        // A square in the middle of the rectangle.
        const qreal side = qMin(rect.width(), rect.height());
        // save and restore keep the translation, scale and opacity from reaching the caller's
        // painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / m_units, side / m_units);
        if (mode == QIcon::Disabled) {
            // A disabled icon is the normal drawing at 40 % opacity; only Selected picks the
            // second drawing.
            painter->setOpacity(0.4);
        }
        (mode == QIcon::Selected ? m_selected : m_normal)(*painter);
        painter->restore();
    }

    // The transparent fill leaves the corners outside the centred square clear when the size is
    // not square.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // Paints at device pixels and marks the ratio: size 16 × 16 at scale 2 gives a 32 × 32 pixmap
    // that still lays out as 16 × 16.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        QPixmap drawn = pixmap((QSizeF(size) * scale).toSize(), mode, state);
        drawn.setDevicePixelRatio(scale);
        return drawn;
    }

    // Drawn shapes scale to any size, so every requested size is reported as available.
    QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        return size;
    }

    QIconEngine* clone() const override { return new DrawnIconEngine(*this); }
    QString key() const override { return u"KestromDrawnIcon"_s; }

private:
    Drawing m_normal;
    Drawing m_selected;
    qreal m_units;
};

// QIcon takes ownership of the new engine; 16 units is the tree and toolbar design space.
QIcon drawnIcon(Drawing normal, Drawing selected, qreal units = 16)
{
    return QIcon(new DrawnIconEngine(normal, selected, units));
}

// Round joins and caps soften corners and line ends at small sizes.
QPen outline(const QColor& colour, qreal width = 1.0)
{
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// The coordinates are in design units, since the painter is already scaled when the brush is used.
QLinearGradient vertical(qreal top, qreal bottom, const QColor& from, const QColor& to)
{
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return gradient;
}

// The tree and toolbar images, in a 16 × 16 space.

void computer(QPainter& p, bool open)
{
    // Screen on a stand.
    p.setPen(outline(QColor(0x37, 0x41, 0x51)));
    // Edges lie on half units so that, at 16 pixels, a 1-unit pen centred on them covers whole
    // pixels.
    p.setBrush(QColor(0xd1, 0xd5, 0xdb));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 10), 1.2, 1.2);
    p.setPen(Qt::NoPen);
    // Only the screen's fill differs between the open and closed images.
    p.setBrush(open ? QBrush(vertical(3, 10, QColor(0x93, 0xc5, 0xfd), QColor(0xfd, 0xe6, 0x8a)))
                    : QBrush(vertical(3, 10, QColor(0x1e, 0x40, 0xaf), QColor(0x3b, 0x82, 0xf6))));
    p.drawRect(QRectF(3, 3, 10, 7));
    p.setPen(outline(QColor(0x37, 0x41, 0x51)));
    p.drawLine(QPointF(8, 11.5), QPointF(8, 13.5));
    p.setBrush(QColor(0x9c, 0xa3, 0xaf));
    p.drawRoundedRect(QRectF(4.5, 13.5, 7, 1.5), 0.6, 0.6);
}

void folder(QPainter& p, bool open)
{
    const QColor edge(0x92, 0x40, 0x0e);
    p.setPen(outline(edge));
    // The back with its tab.
    QPainterPath back;
    back.moveTo(1.5, 13.5);
    back.lineTo(1.5, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.closeSubpath();
    p.setBrush(QColor(0xe0, 0xa5, 0x2b));
    // The back is drawn first, so in the open image the paper and the front lie over it.
    p.drawPath(back);
    if (open) {
        // The front leans forward: a sheet of paper shows above it.
        p.setBrush(Qt::white);
        p.setPen(outline(QColor(0x9c, 0xa3, 0xaf), 0.8));
        p.drawRect(QRectF(3.5, 4.5, 9, 5));
        p.setPen(outline(edge));
        QPainterPath front;
        front.moveTo(1.5, 13.5);
        front.lineTo(3.5, 7.5);
        front.lineTo(15.5, 7.5);
        front.lineTo(13.5, 13.5);
        front.closeSubpath();
        p.setBrush(vertical(7.5, 13.5, QColor(0xfd, 0xe6, 0x8a), QColor(0xf5, 0xc2, 0x42)));
        p.drawPath(front);
    } else {
        p.setBrush(vertical(6.5, 13.5, QColor(0xfc, 0xd3, 0x4d), QColor(0xf0, 0xb4, 0x29)));
        p.drawRect(QRectF(1.5, 6.5, 13, 7));
    }
}

void drive(QPainter& p, bool open)
{
    // A disk unit seen from the front, with its light.
    p.setPen(outline(QColor(0x37, 0x41, 0x51)));
    p.setBrush(vertical(4.5, 12.5, QColor(0xe5, 0xe7, 0xeb), QColor(0x9c, 0xa3, 0xaf)));
    p.drawRoundedRect(QRectF(0.5, 4.5, 15, 8), 1.5, 1.5);
    p.setPen(outline(QColor(0x6b, 0x72, 0x80), 0.8));
    p.drawLine(QPointF(2.5, 10.5), QPointF(9.5, 10.5));
    p.setPen(Qt::NoPen);
    // The light alone tells the open drive from the closed one.
    p.setBrush(open ? QColor(0x22, 0xc5, 0x5e) : QColor(0x16, 0x65, 0x34));
    p.drawEllipse(QPointF(12.5, 10.2), 1.3, 1.3);
}

void masterRoot(QPainter& p)
{
    // The network: a globe.
    p.setPen(outline(QColor(0x1e, 0x3a, 0x8a)));
    p.setBrush(vertical(1, 15, QColor(0x60, 0xa5, 0xfa), QColor(0x1d, 0x4e, 0xd8)));
    p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(outline(QColor(0xdb, 0xea, 0xfe), 0.8));
    p.drawEllipse(QPointF(8, 8), 2.8, 6.5);
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    p.drawLine(QPointF(2.6, 4.6), QPointF(13.4, 4.6));
    p.drawLine(QPointF(2.6, 11.4), QPointF(13.4, 11.4));
}

void copyPages(QPainter& p)
{
    // The second page is drawn after the first, so it covers the first page's lower right.
    for (const QPointF at : {QPointF(1.5, 1.5), QPointF(5.5, 4.5)}) {
        p.setPen(outline(QColor(0x37, 0x41, 0x51)));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(at, QSizeF(8.5, 10)));
        p.setPen(outline(QColor(0x60, 0xa5, 0xfa), 0.8));
        for (int line = 0; line < 3; ++line) {
            p.drawLine(at + QPointF(2, 3 + 2.2 * line), at + QPointF(6.5, 3 + 2.2 * line));
        }
    }
}

void upOneLevel(QPainter& p)
{
    // The arrow is drawn over the closed folder.
    folder(p, false);
    p.setPen(outline(QColor(0x14, 0x53, 0x2d), 1.6));
    p.drawLine(QPointF(8, 12), QPointF(8, 7.5));
    p.drawLine(QPointF(5.6, 9.6), QPointF(8, 7.2));
    p.drawLine(QPointF(10.4, 9.6), QPointF(8, 7.2));
}

void barGraph(QPainter& p)
{
    p.setPen(outline(QColor(0x37, 0x41, 0x51)));
    p.drawLine(QPointF(1.5, 1.5), QPointF(1.5, 14.5));
    p.drawLine(QPointF(1.5, 14.5), QPointF(14.5, 14.5));
    const struct
    {
        qreal left, top;
        QColor colour;
    } bars[] = {{3.5, 9, QColor(0x22, 0xc5, 0x5e)},
                {7, 5.5, QColor(0xea, 0xb3, 0x08)},
                {10.5, 2.5, QColor(0xef, 0x44, 0x44)}};
    for (const auto& bar : bars) {
        p.setPen(outline(bar.colour.darker(150), 0.8));
        p.setBrush(bar.colour);
        // Each bar's height is 14 minus its top, so all bottoms sit at 14, on the x axis drawn at
        // 14.5.
        p.drawRect(QRectF(bar.left, bar.top, 2.6, 14 - bar.top));
    }
}

void lineGraph(QPainter& p)
{
    p.setPen(outline(QColor(0x37, 0x41, 0x51)));
    p.drawLine(QPointF(1.5, 1.5), QPointF(1.5, 14.5));
    p.drawLine(QPointF(1.5, 14.5), QPointF(14.5, 14.5));
    const QPointF points[] = {{3, 11.5}, {6, 8}, {9, 9.5}, {13.5, 3}};
    p.setPen(outline(QColor(0x1d, 0x4e, 0xd8), 1.6));
    // The line goes first so that the dots drawn next sit on top of it.
    p.drawPolyline(points, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xef, 0x44, 0x44));
    for (const QPointF& point : points) {
        p.drawEllipse(point, 1.2, 1.2);
    }
}

// The total: a capital sigma.
void sigma(QPainter& p)
{
    p.setPen(outline(QColor(0x1e, 0x3a, 0x8a), 1.8));
    const QPointF strokes[] = {{12.5, 4}, {12.5, 2},  {3.5, 2},  {8.5, 8},
                               {3.5, 14}, {12.5, 14}, {12.5, 12}};
    // Seven points: both serif ends, the top bar, the middle point, the bottom bar.
    p.drawPolyline(strokes, 7);
}

// The change: a capital delta.
void delta(QPainter& p)
{
    p.setPen(outline(QColor(0x9a, 0x34, 0x12), 1.8));
    p.setBrush(QColor(0xfd, 0xba, 0x74));
    const QPointF corners[] = {{8, 2}, {14, 14}, {2, 14}};
    p.drawPolygon(corners, 3);
}

void pieDisk(QPainter& p)
{
    const QRectF disc(1.5, 1.5, 13, 13);
    p.setPen(outline(QColor(0x37, 0x41, 0x51)));
    p.setBrush(QColor(0x60, 0xa5, 0xfa));
    p.drawEllipse(disc);
    // The used part, from twelve o'clock clockwise.
    p.setBrush(QColor(0xef, 0x44, 0x44));
    // Qt counts angles in sixteenths of a degree from three o'clock, counter-clockwise: 90 × 16
    // starts at twelve, and −250 × 16 sweeps 250 degrees clockwise.
    p.drawPie(disc, 90 * 16, -250 * 16);
}

// The growth map's button: a treemap of four blocks, red growth, grey unchanged, blue shrink.
void growthMap(QPainter& p)
{
    const struct
    {
        QRectF block;
        QColor colour;
    } blocks[] = {{QRectF(1.5, 1.5, 8, 13), QColor(0xe8, 0x58, 0x48)},
                  {QRectF(9.5, 1.5, 5, 7), QColor(0xb0, 0xb0, 0xb0)},
                  {QRectF(9.5, 8.5, 5, 3), QColor(0x5c, 0x8c, 0xe6)},
                  {QRectF(9.5, 11.5, 5, 3), QColor(0xf0, 0xa0, 0x90)}};
    // The right column stacks heights 7, 3 and 3 to 13, the height of the left block.
    p.setPen(outline(QColor(0x37, 0x41, 0x51)));
    for (const auto& block : blocks) {
        p.setBrush(block.colour);
        p.drawRect(block.block);
    }
}

// The window icon, in a 64 × 64 space: a blue tile with three rising bars on a base line.
void windowTile(QPainter& p)
{
    p.setPen(Qt::NoPen);
    // The tile's 64-unit space leaves a margin of 4 on each side.
    p.setBrush(vertical(4, 60, QColor(0x3b, 0x82, 0xf6), QColor(0x1e, 0x3a, 0x8a)));
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 11, 11);
    const struct
    {
        qreal left, top;
        QColor colour;
    } bars[] = {{13, 34, QColor(0x4a, 0xde, 0x80)},
                {27.5, 24, QColor(0xfa, 0xcc, 0x15)},
                {42, 13, QColor(0xfb, 0x92, 0x3c)}};
    for (const auto& bar : bars) {
        p.setBrush(bar.colour);
        // Bar bottoms sit at 49, under the 3.5-wide base line at 50.5, which spans 48.75 to 52.25.
        p.drawRoundedRect(QRectF(bar.left, bar.top, 9.5, 49 - bar.top), 2, 2);
    }
    p.setPen(outline(Qt::white, 3.5));
    p.drawLine(QPointF(11, 50.5), QPointF(53, 50.5));
}

void computerClosed(QPainter& p)
{
    // Drawing takes only the painter, so each open or closed variant needs its own function.
    computer(p, false);
}
void computerOpen(QPainter& p)
{
    computer(p, true);
}
void folderClosed(QPainter& p)
{
    folder(p, false);
}
void folderOpen(QPainter& p)
{
    folder(p, true);
}
void driveClosed(QPainter& p)
{
    drive(p, false);
}
void driveOpen(QPainter& p)
{
    drive(p, true);
}

Drawing treeDrawing(const QString& key)
{
    // One table serves treeImage and treeIcon; a function-local static is built once, on first
    // use.
    static const QHash<QString, Drawing> drawings = {
        {u"cclosed"_s, computerClosed}, {u"copen"_s, computerOpen},  {u"fclosed"_s, folderClosed},
        {u"fopen"_s, folderOpen},       {u"dclosed"_s, driveClosed}, {u"dopen"_s, driveOpen},
        {u"masterroot"_s, masterRoot},
    };
    return drawings.value(key, nullptr);
}

QPixmap canvas(QSize size, qreal dpr)
{
    // The pixmap has pixel size times ratio: 400 × 250 at 1.5 gives 600 × 375 device pixels,
    // painted in 400 × 250 logical units.
    QPixmap pixmap((QSizeF(size) * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QIcon windowIcon()
{
    // 64 units match windowTile's design space, and the same drawing serves every mode.
    return drawnIcon(windowTile, windowTile, 64);
}

QIcon treeImage(const QString& key)
{
    const Drawing drawing = treeDrawing(key);
    // Both modes share one drawing, so a selected item looks the same as an unselected one.
    return drawing == nullptr ? QIcon() : drawnIcon(drawing, drawing);
}

QIcon treeIcon(const QString& imageKey, const QString& selectedImageKey)
{
    const Drawing normal = treeDrawing(imageKey);
    const Drawing selected = treeDrawing(selectedImageKey);
    // Without a normal drawing the icon is null even when the selected key is known; an unknown
    // selected key falls back to the normal drawing.
    if (normal == nullptr) {
        return {};
    }
    return drawnIcon(normal, selected == nullptr ? normal : selected);
}

QIcon toolImage(const QString& key)
{
    static const QHash<QString, Drawing> drawings = {
        {u"copy"_s, copyPages},     {u"up1lvl"_s, upOneLevel},   {u"bargraph"_s, barGraph},
        {u"lingraph"_s, lineGraph}, {u"sigma"_s, sigma},         {u"delta"_s, delta},
        {u"piedisk"_s, pieDisk},    {u"growthmap"_s, growthMap},
    };
    // Toolbar keys have their own table, separate from the tree's.
    const Drawing drawing = drawings.value(key, nullptr);
    return drawing == nullptr ? QIcon() : drawnIcon(drawing, drawing);
}

QPixmap splashPicture(QSize size, qreal dpr)
{
    QPixmap pixmap = canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    QLinearGradient sky(0, 0, w, h);
    sky.setColorAt(0, QColor(0x1e, 0x3a, 0x8a));
    sky.setColorAt(1, QColor(0x0f, 0x76, 0x6e));
    p.fillRect(QRectF(0, 0, w, h), sky);

    // Rising bars along the right, fading into the background.
    const int bars = 7;
    const qreal barWidth = w * 0.045;
    for (int i = 0; i < bars; ++i) {
        // Seven bars rise from 0.18 h to 0.69 h in steps of 0.085 h, their hue falling from 0.12
        // to 0.03 and their alpha rising from 0.35 to 0.83.
        const qreal height = h * (0.18 + 0.085 * i);
        QColor colour = QColor::fromHsvF(0.12 - 0.015 * i, 0.65, 1.0);
        colour.setAlphaF(0.35 + 0.08 * i);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Bars step by 1.3 bar widths from 0.54 w, so the last one ends at 0.54 + 6 × 0.0585 +
        // 0.045 ≈ 0.936 w, inside the base line that reaches 0.96 w.
        p.drawRoundedRect(
            QRectF(w * 0.54 + i * barWidth * 1.3, h * 0.86 - height, barWidth, height),
            barWidth * 0.25, barWidth * 0.25);
    }
    // The line width grows with the height but never drops below one pixel; it lies at 0.86 h,
    // where the bars end.
    p.setPen(QPen(QColor(255, 255, 255, 200), qMax(1.0, h / 130)));
    p.drawLine(QPointF(w * 0.54, h * 0.86), QPointF(w * 0.96, h * 0.86));

    // The icon and the name.
    const qreal iconSide = h * 0.22;
    // The window icon's engine paints into the square, scaling its 64-unit drawing to 0.22 h.
    windowIcon().paint(&p, QRectF(w * 0.07, h * 0.12, iconSide, iconSide).toRect());
    QFont title = p.font();
    // Font sizes are fractions of the height, so text scales with the picture.
    title.setPixelSize(qRound(h * 0.17));
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(w * 0.07, h * 0.38, w * 0.6, h * 0.22), Qt::AlignLeft | Qt::AlignVCenter,
               u"Kestrom"_s);
    QFont line = p.font();
    line.setBold(false);
    line.setPixelSize(qRound(h * 0.058));
    p.setFont(line);
    p.setPen(QColor(0xdb, 0xea, 0xfe));
    p.drawText(QRectF(w * 0.07, h * 0.60, w * 0.5, h * 0.2), Qt::AlignLeft | Qt::TextWordWrap,
               u"Where the disk space of your network goes"_s);
    p.setPen(QColor(0xbf, 0xdb, 0xfe));
    p.drawText(QRectF(w * 0.07, h * 0.84, w * 0.45, h * 0.1), Qt::AlignLeft | Qt::AlignVCenter,
               u"Version 1.1a"_s);
    return pixmap;
}

QPixmap aboutPicture(QSize size, qreal dpr)
{
    QPixmap pixmap = canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    QLinearGradient band(0, 0, 0, h);
    band.setColorAt(0, QColor(0x1e, 0x3a, 0x8a));
    band.setColorAt(1, QColor(0x0f, 0x76, 0x6e));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    // The corner radius is 12 % of the width on both axes.
    p.drawRoundedRect(QRectF(0, 0, w, h), w * 0.12, w * 0.12);
    // Stacked levels of a directory tree, narrowing downwards.
    for (int i = 0; i < 5; ++i) {
        QColor colour = QColor::fromHsvF(0.13 - 0.02 * i, 0.6, 1.0);
        colour.setAlphaF(0.9 - 0.12 * i);
        p.setBrush(colour);
        // The indent grows from 0.15 w to 0.55 w while the right edge stays at 0.85 w, so the
        // levels narrow from 0.7 w to 0.3 w.
        const qreal indent = w * (0.15 + 0.1 * i);
        // Each level is 0.09 h tall and the next starts 0.16 h lower, leaving gaps of 0.07 h.
        p.drawRoundedRect(QRectF(indent, h * (0.12 + 0.16 * i), w * 0.85 - indent, h * 0.09),
                          w * 0.05, w * 0.05);
    }
    return pixmap;
}

} // namespace kestrom::icons
