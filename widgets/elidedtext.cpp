/*
 * Holds one text and draws it on a single line, elided in the middle to the width inside its side
 * margins. Line breaks become blanks before measuring or drawing. The tool tip holds the whole
 * text only while it is elided. It is refreshed after each text change, resize and font change,
 * because the elided form depends on both width and font.
 */
#include "elidedtext.h"

#include <QEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace kestrom {

namespace {

constexpr int kSideMargin = 2; // pixels of air left and right of the text

} // namespace

ElidedText::ElidedText(QWidget* parent)
    : QFrame(parent)
{
    setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    // An ignored horizontal policy lets a layout shrink the widget below its size hint, down to
    // the minimum size hint's margins alone.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedText::setText(const QString& text)
{
    // Returning early keeps textChanged from firing when nothing changed.
    if (text == m_text) {
        return;
    }
    m_text = text;
    setAccessibleName(text);
    updateToolTip();
    updateGeometry();
    update();
    Q_EMIT textChanged(text);
}

QString ElidedText::flatText() const
{
    QString flat = m_text;
    // "\r\n" is replaced first so that it becomes one blank rather than two.
    flat.replace(u"\r\n"_s, u" "_s);
    flat.replace(u'\n', u' ');
    flat.replace(u'\r', u' ');
    return flat;
}

QString ElidedText::displayedText() const
{
    // contentsRect excludes the side margins, so the text gets the width minus 4 pixels.
    return fontMetrics().elidedText(flatText(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedText::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(flatText()) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedText::minimumSizeHint() const
{
    // Any width will do: the text is elided to fit it.
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedText::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     displayedText());
}

void ElidedText::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    updateToolTip();
}

void ElidedText::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateToolTip();
        updateGeometry();
    }
}

void ElidedText::updateToolTip()
{
    // An empty tool tip removes it, so a text that fits shows none.
    setToolTip(isElided() ? m_text : QString());
}

} // namespace kestrom
