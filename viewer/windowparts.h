#pragma once

#include <QStyledItemDelegate>
#include <QWidget>

class KestromC;
class QAction;
class QComboBox;
class QHeaderView;
class QToolBar;

// Pieces the viewer's graph, disk usage and top growers windows share: the loading panel,
// toolbar place holders with boxes laid over them, column widths that keep headings whole, the
// drag of an item key from the main window's list, and drill-down into the main window.
namespace kestrom::viewer {

// The mime type of an item key dragged from the main window's list (the key as UTF-8 text).
inline constexpr char kItemKeyMimeType[] = "application/x-kestrom-item-key";

// The panel that covers a window while it is built: "Loading..." in the middle of the window
// (not of the panel, which is as large as the screen).
class LoadingPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit LoadingPanel(QWidget* parent);
    // Covers the whole window (as large as the screen) in front of every control.
    void cover();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows list cells without the blanks that pad numbers to a fixed width (the padding is there for
// sorting; right-aligned, the numbers read the same), so that a narrow column never cuts a
// number for its blanks.
class PaddedNumberDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// A toolbar place holder named `key` of `width` × `height` pixels, for a box laid over it.
QWidget* addPlaceholder(QToolBar* tb, const QString& key, const QString& tip, int width,
                        int height);
// A toolbar button named `key` with the tool image `image` (none when empty).
QAction* addToolButton(QToolBar* tb, const QString& key, const QString& tip, const QString& image);
// The toolbar's action named `key`; nullptr when there is none.
[[nodiscard]] QAction* toolbarAction(const QToolBar* tb, const QString& key);
// Gives every button of the toolbar `width` × `height` pixels.
void setButtonSize(QToolBar* tb, int width, int height);
// Lays `box` over `placeholder`: the same left edge and width, centred on it, at least
// `minHeight` high.
void layOver(QWidget* box, const QWidget* placeholder, int minHeight);

// The width a period box needs to show the longest period text of the locale whole.
[[nodiscard]] int periodBoxWidth(const QComboBox* box);

// Sets column `column` to `width` pixels, or to what its heading needs with the sort mark if
// more: a cut heading reads as another word.
void setColumnWidth(QHeaderView* header, int column, int width);

// Drill-down from another window: the main window's tree opens to the node with key `treeKey`
// and its list shows that place's entries; with `rowKey`, the list's row of that key is chosen
// too. The main window then comes to the front. A node the tree lacks (the main window compares
// other periods) is said in a message box over `from`, naming the place as `shownName`, and
// changes nothing: false.
bool drillDown(KestromC& main, QWidget* from, const QString& treeKey, const QString& rowKey,
               const QString& shownName);

} // namespace kestrom::viewer
