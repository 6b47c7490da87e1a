/*
 * Paints a GrowthMapModel as nested rectangles and turns mouse and key input into signals about
 * places. relayout fills m_rects from layoutTree over the map area, and painting, hit tests, tool
 * tips and menus index m_rects and the model's places with the same number. Index 0 is the root:
 * it is never painted, hit or chosen. m_selected holds the chosen index and is carried across
 * layouts by its key. The model pointer is not owned, and setModel, modelChanged and resizeEvent
 * each lay it out again.
 */
#include "growthmapview.h"

#include "growthmapmodel.h"
#include "numbertexts.h"
#include "places.h"
#include "treemap.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::charts {

namespace {

// Room around a parent's children (pixels): a frame, and the heading strip for its name.
constexpr double kFrame = 2;
// A rectangle narrower or lower than this shows no name (pixels).
constexpr int kLeastNameWidth = 24;
// The legend's swatches, each this many text heights wide.
constexpr double kSwatchWidth = 3.5;

QString percentText(double change)
{
    // Example: a change of 0.25 gives "+25 %", -0.4 gives "-40 %" with the sign from the locale,
    // and 0 gives "0 %".
    const double percent = change * 100;
    return (percent > 0 ? u"+"_s : QString()) + QLocale().toString(percent, 'f', 0) + u" %"_s;
}

QBrush newPlaceBrush()
{
    // A translucent black diagonal hatch laid over a fill, used on new places and on the legend's
    // New swatch alike.
    return QBrush(QColor(0, 0, 0, 110), Qt::BDiagPattern);
}

} // namespace

GrowthMapView::GrowthMapView(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    // paintEvent fills the whole widget first, so Qt need not erase it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);
}

void GrowthMapView::setModel(const models::GrowthMapModel* model)
{
    m_model = model;
    modelChanged();
}

void GrowthMapView::modelChanged()
{
    // The key is read before relayout, since the old index may name another place in the changed
    // model; m_selected is reset so a place that is gone leaves nothing chosen.
    const QString selected = selectedKey();
    m_selected = -1;
    relayout();
    setSelectedKey(selected);
    update();
}

void GrowthMapView::setPeriodTexts(const QString& earlier, const QString& later)
{
    m_earlierText = earlier;
    // No repaint here: these texts are read only when a tool tip is built.
    m_laterText = later;
}

void GrowthMapView::setEmptyText(const QString& text)
{
    m_emptyText = text;
    update();
}

QString GrowthMapView::keyOf(int index) const
{
    if (m_model == nullptr || index < 0 || std::size_t(index) >= m_model->places().size()) {
        return {};
    }
    return m_model->places()[std::size_t(index)].key;
}

QString GrowthMapView::selectedKey() const
{
    return keyOf(m_selected);
}

void GrowthMapView::setSelectedKey(const QString& key)
{
    // No model or an empty key gives -1, and index 0, the root, is turned into -1 too, so the root
    // is never chosen.
    const int index = m_model != nullptr && !key.isEmpty() ? m_model->indexOfKey(key) : -1;
    if (index != m_selected) {
        m_selected = index > 0 ? index : -1;
        update();
    }
}

int GrowthMapView::headingHeight() const
{
    return fontMetrics().height() + 2;
}

int GrowthMapView::legendHeight() const
{
    return fontMetrics().height() * 2 + 8;
}

QRectF GrowthMapView::mapArea() const
{
    // The legend strip comes off the bottom; a widget lower than the legend gives an empty area
    // rather than a negative height.
    return QRectF(0, 0, width(), std::max(0, height() - legendHeight()));
}

void GrowthMapView::relayout()
{
    if (m_model == nullptr) {
        m_rects.clear();
        return;
    }
    // The frame and heading height make each parent leave room for its name strip above its
    // children.
    m_rects = models::layoutTree(m_model->items(), mapArea(), {kFrame, double(headingHeight()), 4});
}

int GrowthMapView::placeAt(const QPointF& point) const
{
    // Places come after their parents, and siblings never overlap: the last one that holds the
    // point is the deepest.
    for (auto i = int(m_rects.size()) - 1; i > 0; --i) {
        const QRectF& r = m_rects[std::size_t(i)];
        // Rectangles with no width or height are skipped, so places too small to show can't be
        // hit.
        if (r.width() > 0 && r.height() > 0 && r.contains(point)) {
            return i;
        }
    }
    return -1;
}

QString GrowthMapView::toolTipOf(int index) const
{
    if (m_model == nullptr || index < 0 || std::size_t(index) >= m_model->places().size()) {
        return {};
    }
    const models::GrowthMapModel::Place& place = m_model->places()[std::size_t(index)];
    const QLocale locale;
    QString tip = places::shownName(place.path);
    const auto size = [&locale](qint64 bytes) -> QString {
        return models::readableSize(bytes, locale) + u" ("_s + locale.toString(bytes)
               + u" bytes)"_s;
    };
    // Unnamed periods fall back to "Earlier" and "Later"; a place with no earlier size says "not
    // recorded".
    tip += u"\n%1: %2"_s.arg(m_earlierText.isEmpty() ? u"Earlier"_s : m_earlierText,
                             place.earlier ? size(*place.earlier) : u"not recorded"_s);
    tip += u"\n%1: %2"_s.arg(m_laterText.isEmpty() ? u"Later"_s : m_laterText, size(place.later));
    switch (models::growthOf(place.earlier, place.later)) {
    case models::Growth::New:
        tip += u"\nNew since %1"_s.arg(m_earlierText);
        break;
    case models::Growth::None:
        tip += u"\nUnchanged"_s;
        break;
    case models::Growth::Shrink:
    case models::Growth::Grow: {
        // Example: 200 MB earlier and 250 MB later give a change of 50 MB and percentText(0.25),
        // "+25 %".
        const qint64 change = place.later - *place.earlier;
        tip += u"\nChange: %1%2 (%3)"_s.arg(change > 0 ? u"+"_s : QString(),
                                            models::readableSize(change, locale),
                                            percentText(double(change) / double(*place.earlier)));
        break;
    }
    }
    return tip;
}

QSize GrowthMapView::sizeHint() const
{
    return {640, 420};
}

QSize GrowthMapView::minimumSizeHint() const
{
    return {160, 120};
}

bool GrowthMapView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Only a place other than the root shows a tip; its rectangle lets the tip close once the
        // mouse leaves that place.
        const int index = placeAt(help->pos());
        if (index > 0) {
            QToolTip::showText(help->globalPos(), toolTipOf(index), this,
                               m_rects[std::size_t(index)].toAlignedRect());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void GrowthMapView::resizeEvent(QResizeEvent* event)
{
    // layoutTree works on the map area, so every resize lays the places out again.
    relayout();
    QWidget::resizeEvent(event);
}

void GrowthMapView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRectF area = mapArea();
    // The legend is drawn even with nothing to map, so the scale still shows beneath the empty
    // text.
    paintLegend(painter, QRectF(0, area.bottom(), width(), legendHeight()));
    const bool empty =
        m_model == nullptr || m_model->places().size() <= 1 || m_model->root().later <= 0;
    if (empty) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_emptyText);
        return;
    }
    const QFontMetrics metrics = fontMetrics();
    const int heading = headingHeight();
    const QColor text(Qt::black);
    const QBrush hatch = newPlaceBrush();
    const auto& places = m_model->places();
    // Starts at 1, so the root is not painted.
    for (std::size_t i = 1; i < places.size(); ++i) {
        const QRectF& r = m_rects[i];
        if (r.width() <= 0 || r.height() <= 0) {
            continue;
        }
        const models::GrowthMapModel::Place& place = places[i];
        const QColor fill = models::growthColour(place.earlier, place.later);
        painter.fillRect(r, fill);
        if (models::growthOf(place.earlier, place.later) == models::Growth::New) {
            painter.fillRect(r, hatch);
        }
        // Edges on whole pixels inside the rectangle: neighbours never paint over each other.
        const QRect edge = QRectF(r.left(), r.top(), r.width() - 1, r.height() - 1).toRect();
        // Rectangles under 2 pixels on a side get no edge, so the outline doesn't hide the fill.
        if (edge.width() >= 2 && edge.height() >= 2) {
            painter.setPen(fill.darker(160));
            painter.drawRect(edge);
        }
        if (r.width() < kLeastNameWidth || r.height() < metrics.height()) {
            continue;
        }
        const QRectF line(r.left() + kFrame + 1, r.top() + 1, r.width() - 2 * kFrame - 2,
                          place.hasChildren ? heading - 1 : r.height() - 2);
        const QString name =
            metrics.elidedText(places::shownName(place.name), Qt::ElideMiddle, int(line.width()));
        if (!name.isEmpty()) {
            painter.setPen(text);
            painter.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);
        }
    }
    if (m_selected > 0 && std::size_t(m_selected) < m_rects.size()) {
        const QRectF& r = m_rects[std::size_t(m_selected)];
        if (r.width() > 0 && r.height() > 0) {
            QPen pen(palette().color(QPalette::Highlight), 3);
            pen.setJoinStyle(Qt::MiterJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // The 3-pixel pen centred 1.5 pixels inside keeps the highlight within the chosen
            // rectangle, and drawing it last keeps other places from covering it.
            painter.drawRect(r.adjusted(1.5, 1.5, -1.5, -1.5));
        }
    }
}

void GrowthMapView::paintLegend(QPainter& painter, const QRectF& strip) const
{
    const QFontMetrics metrics = fontMetrics();
    const double textHeight = metrics.height();
    const double swatchWidth = textHeight * kSwatchWidth;
    const double top = strip.top() + 4;
    painter.setPen(palette().color(QPalette::Text));
    double x = strip.left() + 4;
    const QString caption = u"Change:"_s;
    painter.drawText(QRectF(x, top, metrics.horizontalAdvance(caption) + 2, textHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, caption);
    // x moves right after each piece; the swatch lambda captures it by reference and adds one
    // swatch width per call, so scale swatches touch.
    x += metrics.horizontalAdvance(caption) + 8;
    const auto swatch = [&](const QColor& colour, const QBrush& over, const QString& label) {
        const QRectF box(x, top, swatchWidth, textHeight);
        painter.fillRect(box, colour);
        if (over.style() != Qt::NoBrush) {
            painter.fillRect(box, over);
        }
        painter.setPen(colour.darker(160));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRectF(x, top + textHeight, swatchWidth, textHeight),
                         Qt::AlignHCenter | Qt::AlignTop, label);
        x += swatchWidth;
    };
    for (const models::LegendStop& stop : models::growthLegend()) {
        swatch(models::growthColour(stop.strength), Qt::NoBrush,
               stop.change == 0 ? u"0"_s : percentText(stop.change));
    }
    // One text height of gap sets the New swatch apart from the change scale.
    x += textHeight;
    swatch(models::growthColour(1.0), newPlaceBrush(), u"New"_s);
}

void GrowthMapView::mousePressEvent(QMouseEvent* event)
{
    // Any button gives the map focus first, so keys work after a click even on empty space.
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) {
        return;
    }
    // A right click chooses the place too, so the menu that follows is about it; only the left
    // button emits placeClicked.
    const int index = placeAt(event->position());
    if (index > 0) {
        m_selected = index;
        update();
        if (event->button() == Qt::LeftButton) {
            Q_EMIT placeClicked(keyOf(index));
        }
    }
}

void GrowthMapView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (const int index = placeAt(event->position()); index > 0) {
        Q_EMIT zoomInRequested(keyOf(index));
    }
}

void GrowthMapView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Backspace:
        Q_EMIT zoomOutRequested();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter with nothing chosen is consumed without a signal.
        if (m_selected > 0) {
            Q_EMIT zoomInRequested(selectedKey());
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void GrowthMapView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard the menu is for the chosen place and opens at its rectangle's centre; from
    // the mouse it is for the place under the pointer, which also becomes chosen.
    int index = m_selected;
    if (event->reason() == QContextMenuEvent::Mouse) {
        index = placeAt(event->pos());
        if (index > 0) {
            m_selected = index;
            update();
        }
    }
    if (index > 0) {
        QPoint at = event->globalPos();
        if (event->reason() != QContextMenuEvent::Mouse) {
            at = mapToGlobal(m_rects[std::size_t(index)].center().toPoint());
        }
        Q_EMIT menuRequested(keyOf(index), at);
    }
}

} // namespace kestrom::charts
