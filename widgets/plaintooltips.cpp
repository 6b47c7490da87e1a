/*
 * Makes tool tips show their text literally by escaping it into rich text that reproduces every
 * character. A filter installed on a view's viewport catches tool tip events, finds the item under
 * the pointer and shows its ToolTipRole text through showPlainToolTip. That call hides the tool
 * tip when the text is empty.
 */
#include "plaintooltips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace kestrom {

namespace {

// Watches a view's viewport for tool tip requests; owned by the viewport.
class PlainToolTipFilter final : public QObject
{
public:
    // The viewport is the parent, so the filter is deleted along with it.
    explicit PlainToolTipFilter(QAbstractItemView* view)
        : QObject(view->viewport())
        , m_view(view)
    {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Any other event passes on untouched.
        if (event->type() != QEvent::ToolTip || watched != m_view->viewport()) {
            return false;
        }
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = m_view->indexAt(help->pos());
        // Off any item the text is empty, which hides a tool tip still on screen.
        const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
        showPlainToolTip(help->globalPos(), text, m_view->viewport(), m_view->visualRect(index));
        // Returning true keeps the view from showing the raw text itself, where markup would be
        // rendered.
        return true;
    }

private:
    QAbstractItemView* m_view;
};

} // namespace

QString richTextShowing(const QString& plain)
{
    // WhiteSpacePre keeps line ends and runs of blanks as written.
    return Qt::convertFromPlainText(plain, Qt::WhiteSpacePre);
}

void showPlainToolTip(const QPoint& globalPos, const QString& text, QWidget* widget,
                      const QRect& rect)
{
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(globalPos, richTextShowing(text), widget, rect);
}

void showToolTipsAsPlainText(QAbstractItemView* view)
{
    view->viewport()->installEventFilter(new PlainToolTipFilter(view));
}

} // namespace kestrom
