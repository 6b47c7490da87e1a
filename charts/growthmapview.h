#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

namespace kestrom::models {
class GrowthMapModel;
}

namespace kestrom::charts {

// The growth map: the places of a GrowthMapModel as nested rectangles, each with an area in
// proportion to its size at the later period and a colour for its change since the earlier one
// (blue shrink, grey unchanged, red growth; new places hatched), names where they fit, a legend
// of the scale along the bottom, and a tool tip with the whole path, both sizes and the change.
// A click chooses a place, a double click (or Enter) asks to zoom into it, Backspace to zoom out,
// a right click (or the Menu key) for the place's menu. The model belongs to the caller; the
// view lays it out again on modelChanged() and whenever its size changes.
class GrowthMapView : public QWidget
{
    Q_OBJECT

public:
    explicit GrowthMapView(QWidget* parent = nullptr);

    void setModel(const models::GrowthMapModel* model);
    // The model's places changed: lays them out again and keeps the chosen place if it is still
    // there.
    void modelChanged();
    // How the periods are named in the tool tips ("05-Mar-2024 02:00").
    void setPeriodTexts(const QString& earlier, const QString& later);
    // Shown in the middle when the model holds nothing to draw.
    void setEmptyText(const QString& text);

    // The chosen place's item key; empty when none is chosen.
    [[nodiscard]] QString selectedKey() const;
    void setSelectedKey(const QString& key);

    // The place under `point` (widget pixels): the deepest one drawn there; -1 for none (the
    // root counts as none).
    [[nodiscard]] int placeAt(const QPointF& point) const;
    // Each place's rectangle (widget pixels), one per model place.
    [[nodiscard]] const std::vector<QRectF>& rects() const noexcept { return m_rects; }
    // The area the places fill: the widget less the legend's strip.
    [[nodiscard]] QRectF mapArea() const;
    // The tool tip of place `index`: its path, its size at each period and the change.
    [[nodiscard]] QString toolTipOf(int index) const;
    // Lays the model out for the present size (done by itself on a change or a resize).
    void relayout();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void placeClicked(const QString& key);
    void zoomInRequested(const QString& key);
    void zoomOutRequested();
    void menuRequested(const QString& key, const QPoint& globalPos);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    [[nodiscard]] int headingHeight() const;
    [[nodiscard]] int legendHeight() const;
    void paintLegend(QPainter& painter, const QRectF& strip) const;
    [[nodiscard]] QString keyOf(int index) const;

    const models::GrowthMapModel* m_model = nullptr;
    std::vector<QRectF> m_rects;
    int m_selected = -1;
    QString m_earlierText;
    QString m_laterText;
    QString m_emptyText;
};

} // namespace kestrom::charts
