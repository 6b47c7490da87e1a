#pragma once

#include "diskpie.h"

#include <QList>
#include <QRect>
#include <QWidget>

namespace kestrom::charts {

// The legend under the disk list: the five pie colours, each a swatch with its label. A
// double-click on a swatch (or Enter on the one chosen with the arrow keys) opens the colour
// dialog; a colour chosen there is stored at once and announced.
class DiskLegend final : public QWidget
{
    Q_OBJECT

public:
    explicit DiskLegend(QWidget* parent = nullptr);

    [[nodiscard]] const PieColours& colours() const noexcept { return m_colours; }
    // Shows these colours (read from the settings when the window loads).
    void setColours(const PieColours& colours);

    // Where swatch `index` and its label are drawn, in the widget's coordinates.
    [[nodiscard]] QRect swatchRect(int index) const;
    [[nodiscard]] QRect labelRect(int index) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // Asks for a new colour of swatch `index`, as a double-click does.
    void chooseColour(int index);

Q_SIGNALS:
    // Colour `index` was changed by the user and stored.
    void colourChanged(int index, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Item
    {
        QRect swatch;
        QRect label;
    };
    void layoutItems();

    PieColours m_colours;
    QList<Item> m_items;
    int m_current = 0; // the swatch the keyboard works on
};

} // namespace kestrom::charts
