#pragma once

#include <QAction>
#include <QDateTime>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyledItemDelegate>
#include <QWidget>

class QAbstractItemModel;
class QComboBox;
class QHeaderView;
class QToolBar;
class QTreeView;

namespace kestrom::db {
class Database;
}
namespace kestrom::models {
class CellTableModel;
class CompareListModel;
} // namespace kestrom::models

// Pieces the viewer's graph, disk usage and top growers windows share: the window they all are,
// the loading panel, menu items, the report list, toolbar place holders with boxes laid over
// them, column widths that keep headings whole, the drag of an item key from the main window's
// list, and drill-down into the main window.
namespace kestrom::viewer {

// What the graph, disk usage and top growers windows need of the main window: its open database
// and periods, graphing a key, its list's dragged key, the stored path of a key, and showing a
// place in its tree and list. The main window implements it; the windows know nothing else of it.
class MainWindowLink
{
public:
    virtual ~MainWindowLink() = default;

    // The main window itself: the windows end with it and show its busy pointer.
    [[nodiscard]] virtual QWidget* mainWidget() = 0;
    // The open database, or nullptr while none is open.
    [[nodiscard]] virtual kestrom::db::Database* database() const = 0;
    // Fills a pair of period boxes with the recorded periods (each entry's data is its stamp)
    // and preselects them; the boxes' change handlers do nothing while isLoadingPeriods().
    virtual void LoadPeriods(QComboBox* first, QComboBox* second) = 0;
    [[nodiscard]] virtual bool isLoadingPeriods() const = 0;
    // The main window's own period boxes.
    [[nodiscard]] virtual QComboBox* p1() const = 0;
    [[nodiscard]] virtual QComboBox* p2() const = 0;
    virtual void GraphIt(const QString& k) = 0;
    [[nodiscard]] virtual const QString& dragkey() const = 0;
    [[nodiscard]] virtual QString storedPathOf(const QString& k) const = 0;
    // Opens the tree to the node with key `k` and lists its entries; false when there is none.
    virtual bool FindT(const QString& k) = 0;
    // The main list and its rows.
    [[nodiscard]] virtual QTreeView* l() const = 0;
    [[nodiscard]] virtual kestrom::models::CompareListModel* listModel() const = 0;
};

// A window that the main window opens over its database: it ends with the main window (without
// being its child, so that either can be brought in front of the other), is destroyed when
// closed, and is laid out in twips at the screen's resolution. `name` is the object's name and
// its section of the settings.
class ChildWindow : public QMainWindow
{
    Q_OBJECT

public:
    ChildWindow(MainWindowLink& main, const QString& name, const QString& title);
    ~ChildWindow() override;

protected:
    // Twips to pixels and back, at this window's resolution.
    [[nodiscard]] int px(double twips) const;
    [[nodiscard]] double twips(int pixels) const;

    // Before the window is first shown: gives it the placement stored under its name, kept
    // whole on the screen that shows most of it; without one, it opens centred over the main
    // window.
    void restorePlacement();

    MainWindowLink& m_main;
};

// A menu item named `name` with `caption` and `shortcut` that calls `handler` of `receiver`.
template <class Receiver>
QAction* addMenuItem(QMenu* menu, Receiver* receiver, const QString& name, const QString& caption,
                     void (Receiver::*handler)(), const QKeySequence& shortcut = QKeySequence())
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    QObject::connect(action, &QAction::triggered, receiver, handler);
    return action;
}

// The menus of a window that lists places: File (Close), Edit (Copy, Ctrl+C), Tools (Graph,
// Ctrl+G) in its menu bar, and the list's pop-up menu "mnuPopupsL" (Drill down, its default;
// Graph; Copy), which is returned for the window to add its own items to. The pop-up menu lives
// in a menu that the menu bar never shows.
template <class Window> QMenu* addPlaceListMenus(Window* window)
{
    QMenu* file = window->menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    QAction* close = file->addAction(QStringLiteral("&Close"));
    close->setObjectName(QStringLiteral("mnuFileClose"));
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);

    QMenu* edit = window->menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("mnuEdit"));
    addMenuItem(edit, window, QStringLiteral("mnuEditCopy"), QStringLiteral("&Copy"),
                &Window::mnuEditCopy_Click, QKeySequence(Qt::CTRL | Qt::Key_C));

    QMenu* tools = window->menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("mnuTools"));
    addMenuItem(tools, window, QStringLiteral("mnuToolsGraph"), QStringLiteral("&Graph"),
                &Window::mnuToolsGraph_Click, QKeySequence(Qt::CTRL | Qt::Key_G));

    auto* popups = new QMenu(QStringLiteral("&Popups"), window);
    popups->setObjectName(QStringLiteral("mnuPopups"));
    QMenu* list = popups->addMenu(QStringLiteral("Popups &L"));
    list->setObjectName(QStringLiteral("mnuPopupsL"));
    list->setDefaultAction(addMenuItem(list, window, QStringLiteral("mnuPopupsLDrillDown"),
                                       QStringLiteral("&Drill down"),
                                       &Window::mnuPopupsLDrillDown_Click));
    addMenuItem(list, window, QStringLiteral("mnuPopupsLGraph"), QStringLiteral("&Graph"),
                &Window::mnuToolsGraph_Click);
    list->addSeparator();
    addMenuItem(list, window, QStringLiteral("mnuPopupsLCopy"), QStringLiteral("&Copy"),
                &Window::mnuEditCopy_Click);
    return list;
}

// A list of rows and columns named "l" over `model`: one row chosen at a time, whole rows, no
// editing, no tree lines.
[[nodiscard]] QTreeView* makeReportList(QWidget* parent, QAbstractItemModel* model);

// The mime type of an item key dragged from the main window's list (the key as UTF-8 text).
inline constexpr char kItemKeyMimeType[] = "application/x-kestrom-item-key";

// The panel that covers a window while it is built: "Loading..." (or what the window is
// waiting for) in the middle of the window (not of the panel, which is as large as the screen).
class LoadingPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit LoadingPanel(QWidget* parent);
    // Covers the whole window (as large as the screen) in front of every control.
    void cover();
    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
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

// The period stamp of a period box's chosen entry (its data, as LoadPeriods stores it); invalid
// when none is chosen.
[[nodiscard]] QDateTime periodStamp(const QComboBox* box);

// The item key of the chosen row of `list`, a list over a CellTableModel; empty when none is
// chosen.
[[nodiscard]] QString selectedKey(const QTreeView* list);
// A click on the heading of column `i` (from 1) of `list` over `model`: `headerClicked` sorts the
// model as that list's headings do, and the heading shows the sort.
template <class Model> void columnClick(QTreeView* list, Model* model, int i);
void showSort(QTreeView* list, const kestrom::models::CellTableModel& model);

template <class Model> void columnClick(QTreeView* list, Model* model, int i)
{
    if (i < 1 || i > model->columnCount()) {
        return;
    }
    model->headerClicked(i - 1);
    showSort(list, *model);
}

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
bool drillDown(MainWindowLink& main, QWidget* from, const QString& treeKey, const QString& rowKey,
               const QString& shownName);

} // namespace kestrom::viewer
