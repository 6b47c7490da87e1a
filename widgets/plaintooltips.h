#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

class QAbstractItemView;
class QWidget;

namespace kestrom {

// Tool tips that show their text as it is. A tool tip takes a text that looks like markup for
// rich text ("<b>D</b>", a link), and names from the database or the file system may look like
// that; these show every character as written.

// Shows `text` as a plain-text tool tip at `globalPos` over `widget` (kept while the pointer
// stays in `rect`, widget coordinates); an empty text hides the tool tip.
void showPlainToolTip(const QPoint& globalPos, const QString& text, QWidget* widget,
                      const QRect& rect = {});

// The item tool tips (Qt::ToolTipRole) of `view` are shown as plain text from now on.
void showToolTipsAsPlainText(QAbstractItemView* view);

// The rich text that shows `plain` as it is: markup escaped, line ends and runs of blanks kept.
[[nodiscard]] QString richTextShowing(const QString& plain);

} // namespace kestrom
