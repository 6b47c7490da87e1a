/*
 * Draws the five pie colours as a row of swatches with labels and lets the user change one.
 * layoutItems turns the designed twip places into pixel rectangles in m_items, at construction and
 * on each font change; painting, the double-click hit test and sizeHint all read those rectangles.
 * m_current is the swatch the keyboard works on, and chooseColour is the one path that changes a
 * colour: it asks the dialog, stores the result, repaints and emits colourChanged.
 */
#include "disklegend.h"

#include "colourdialog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrom::charts {

namespace {

// Twips become pixels as twips * logical DPI / 1440, so at 96 DPI 120 twips are 8 pixels.
constexpr double kTwipsPerInch = 1440;

// The designed places, in twips: each swatch's left edge and its label's left edge. Swatches
// are 315 wide and 195 high at top 30, except the outline's, a bar 75 high at top 90. A label
// longer than its designed room pushes the items after it to the right.
struct Placement
{
    int swatchLeft;
    int labelLeft;
    int swatchTop;
    int swatchHeight;
};
// One entry per PieColour in enum order, so index i here, in m_items and in m_colours is the same
// colour.
constexpr std::array<Placement, PieColourCount> kPlacements = {{
    {120, 480, 30, 195},
    {1140, 1500, 30, 195},
    {2040, 2400, 30, 195},
    {3600, 3960, 30, 195},
    {5160, 5520, 90, 75},
}};
constexpr int kSwatchWidth = 315;
constexpr int kLegendHeight = 315;
constexpr int kTop = 30;
constexpr int kGap = 120; // the least room between a label and the next swatch

} // namespace

DiskLegend::DiskLegend(QWidget* parent)
    : QWidget(parent)
    , m_colours(defaultPieColours())
{
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(u"Double-click a colour to change it"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layoutItems();
}

void DiskLegend::setColours(const PieColours& colours)
{
    // Only shows the colours: nothing is stored and colourChanged is not emitted.
    m_colours = colours;
    update();
}

QRect DiskLegend::swatchRect(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index].swatch : QRect();
}

QRect DiskLegend::labelRect(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index].label : QRect();
}

QSize DiskLegend::sizeHint() const
{
    const int right = m_items.isEmpty() ? 0 : m_items.constLast().label.right();
    // The designed 315 twips, or the font's height plus the top margin twice if that is taller,
    // the same row height layoutItems uses.
    const int height =
        std::max(qRound(kLegendHeight * logicalDpiY() / kTwipsPerInch),
                 fontMetrics().height() + 2 * qRound(kTop * logicalDpiY() / kTwipsPerInch));
    // The width ends one gap past the last label as layoutItems placed it, so a row pushed right
    // by long labels asks for more room.
    return {right + qRound(kGap * logicalDpiX() / kTwipsPerInch), height};
}

QSize DiskLegend::minimumSizeHint() const
{
    // Width 0 lets a layout narrow the legend below its labels, while the height stays fixed.
    return {0, sizeHint().height()};
}

void DiskLegend::chooseColour(int index)
{
    if (index < 0 || index >= PieColourCount) {
        return;
    }
    const std::optional<QColor> chosen =
        showColourDialog(this, {pieColourLabel(index), m_colours[index]});
    // With no colour, or an invalid one, nothing changes.
    if (!chosen || !chosen->isValid()) {
        return;
    }
    // The colour is kept, stored and repainted before the signal, so a receiver reading colours()
    // or the settings already sees it.
    m_colours[index] = *chosen;
    writePieColour(index, *chosen);
    update();
    Q_EMIT colourChanged(index, *chosen);
}

void DiskLegend::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int index = 0; index < m_items.size(); ++index) {
        const Item& item = m_items[index];
        painter.fillRect(item.swatch, m_colours[index]);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(item.label, Qt::AlignLeft | Qt::AlignVCenter, pieColourLabel(index));
        // The focus frame surrounds the current swatch and its label together, a little wider than
        // both.
        if (hasFocus() && index == m_current) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = item.swatch.united(item.label).adjusted(-2, -1, 2, 1);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }
}

void DiskLegend::mouseDoubleClickEvent(QMouseEvent* event)
{
    for (int index = 0; index < m_items.size(); ++index) {
        // Only swatches take a double-click; a label or the space between goes on to QWidget.
        if (m_items[index].swatch.contains(event->position().toPoint())) {
            m_current = index;
            chooseColour(index);
            return;
        }
    }
    QWidget::mouseDoubleClickEvent(event);
}

void DiskLegend::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        // The arrow keys stop at the first and last swatch rather than wrapping.
        m_current = std::max(0, m_current - 1);
        update();
        return;
    case Qt::Key_Right:
        m_current = std::min(int(PieColourCount) - 1, m_current + 1);
        update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        chooseColour(m_current);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void DiskLegend::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Label widths and the row height depend on the font, so the rectangles are rebuilt and
        // the size hint refreshed.
        layoutItems();
        updateGeometry();
        update();
    }
}

void DiskLegend::layoutItems()
{
    const auto x = [this](int twips) {
        return qRound(twips * logicalDpiX() / kTwipsPerInch);
    };
    const auto y = [this](int twips) {
        return qRound(twips * logicalDpiY() / kTwipsPerInch);
    };
    const int labelHeight = fontMetrics().height();
    // Example at 96 DPI: y(315) is 21 and y(30) is 2, so a 16-pixel font gives 20 and the row is
    // 21 high.
    const int rowHeight = std::max(y(kLegendHeight), labelHeight + 2 * y(kTop));
    m_items.clear();
    int pushed = 0; // how far the items are moved right to keep labels whole
    int lastLabelEnd = 0;
    for (int index = 0; index < PieColourCount; ++index) {
        const Placement& place = kPlacements[index];
        int swatchLeft = x(place.swatchLeft) + pushed;
        if (index > 0 && swatchLeft < lastLabelEnd + x(kGap)) {
            // Example at 96 DPI: a label ending at 246 and a designed swatch at 240 give 240 <
            // 254, so pushed grows by 14 and every later item shifts with it.
            pushed += lastLabelEnd + x(kGap) - swatchLeft;
            swatchLeft = lastLabelEnd + x(kGap);
        }
        // Swatches are centred on the row, as designed for the row's own height.
        const int swatchHeight = y(place.swatchHeight);
        // Example: a 28-pixel row at 96 DPI gives (28 - 21) / 2 + 2 = 5.
        const int swatchTop = (rowHeight - y(kLegendHeight)) / 2 + y(place.swatchTop);
        const QRect swatch(swatchLeft, swatchTop, x(kSwatchWidth), swatchHeight);
        // The label keeps its designed offset from its own swatch, so a push moves both.
        const int labelLeft = swatchLeft + x(place.labelLeft - place.swatchLeft);
        const QRect label(labelLeft, (rowHeight - labelHeight) / 2,
                          fontMetrics().horizontalAdvance(pieColourLabel(index)) + 1, labelHeight);
        m_items.append({swatch, label});
        lastLabelEnd = label.right() + 1;
    }
}

} // namespace kestrom::charts
