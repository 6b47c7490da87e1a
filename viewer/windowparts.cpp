/*
 * Implements the pieces the child windows share. ChildWindow ties each window's life to the main
 * window through MainWindowLink and places it from stored settings or over the main window. Free
 * helpers build report lists, toolbar buttons and place holders, size period boxes and columns
 * from font metrics, and read the chosen period or row key. LoadingPanel paints its text centred
 * on its parent's area even though the panel spans the screen. drillDown is the path back into the
 * main window: it asks FindT first, and only then selects a row and raises the window.
 */
#include "windowparts.h"

#include "celltablemodel.h"
#include "clientutilities.h"
#include "comparelistmodel.h"
#include "icons.h"
#include "messagebox.h"
#include "places.h"
#include "plaintooltips.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

using namespace Qt::StringLiterals;

namespace kestrom::viewer {

ChildWindow::ChildWindow(MainWindowLink& main, const QString& name, const QString& title)
    : m_main(main)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(name);
    setWindowTitle(title);
    setWindowIcon(icons::windowIcon());
    QFont windowFont = font();
    windowFont.setPointSizeF(8.25);
    setFont(windowFont);
    // The window is not a child of the main widget, so it deletes itself here when that widget is
    // destroyed. With `this` as the context object, the connection goes away if this window is
    // closed and deleted first.
    connect(main.mainWidget(), &QObject::destroyed, this, [this] { delete this; });
}

ChildWindow::~ChildWindow() = default;

void ChildWindow::restorePlacement()
{
    // RestorePlacement returns true when a stored placement was applied. Only a window with none
    // stored falls through to the centring below.
    if (RestorePlacement(this, objectName())) {
        return;
    }
    // Never placed: over the middle of the main window, whole on its screen.
    QRect bounds = geometry();
    // The current geometry keeps its size and only its centre moves onto the centre of the main
    // window's frame. keptOnScreen then pulls the rect back if centring pushed part of it off a
    // screen.
    bounds.moveCenter(m_main.mainWidget()->frameGeometry().center());
    setGeometry(keptOnScreen(this, bounds));
}

int ChildWindow::px(double twipsValue) const
{
    // Both conversions use the horizontal logical DPI, so vertical sizes in twips are scaled by
    // the same factor.
    return twipsToPixels(twipsValue, logicalDpiX());
}

double ChildWindow::twips(int pixels) const
{
    return pixelsToTwips(pixels, logicalDpiX());
}

QTreeView* makeReportList(QWidget* parent, QAbstractItemModel* model)
{
    auto* list = new QTreeView(parent);
    list->setObjectName(u"l"_s);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setModel(model);
    showToolTipsAsPlainText(list);
    return list;
}

LoadingPanel::LoadingPanel(QWidget* parent)
    : QWidget(parent)
    , m_text(u"Loading..."_s)
{
    setObjectName(u"picStartup"_s);
    hide();
}

void LoadingPanel::setText(const QString& text)
{
    m_text = text;
    update();
}

void LoadingPanel::cover()
{
    // A fallback size for when there is no primary screen, so the panel still covers a large
    // window.
    QRect screenArea(0, 0, 4000, 3000);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        screenArea = screen->geometry();
    }
    // Only the screen's size is used, placed at the parent's origin. The panel is as large as the
    // screen so it covers the window however far it is resized; it is not moved to the screen's
    // own position.
    setGeometry(0, 0, screenArea.width(), screenArea.height());
    show();
    raise();
}

void LoadingPanel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The text is centred in the parent's rect, not the panel's, so it sits in the middle of the
    // window while the oversized panel runs past its edges. 8 pixels are kept clear on each side
    // for word wrap.
    const QRect visible = parentWidget() != nullptr ? parentWidget()->rect() : rect();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(visible.adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextWordWrap, m_text);
}

void PaddedNumberDelegate::initStyleOption(QStyleOptionViewItem* option,
                                           const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Only leading blanks are counted; trailing ones stay. "   42" shows as "42", and a cell of
    // nothing but blanks becomes empty.
    qsizetype blanks = 0;
    while (blanks < option->text.size() && option->text[blanks] == u' ') {
        ++blanks;
    }
    option->text.remove(0, blanks);
}

QWidget* addPlaceholder(QToolBar* tb, const QString& key, const QString& tip, int width, int height)
{
    auto* widget = new QWidget;
    widget->setObjectName(key);
    widget->setToolTip(tip);
    widget->setFixedSize(width, height);
    // The action gets the same name as the widget, so toolbarAction(key) finds a place holder just
    // as it finds a button.
    QAction* action = tb->addWidget(widget);
    action->setObjectName(key);
    return widget;
}

QAction* addToolButton(QToolBar* tb, const QString& key, const QString& tip, const QString& image)
{
    QAction* action = tb->addAction(image.isEmpty() ? QIcon() : icons::toolImage(image), tip);
    action->setObjectName(key);
    action->setToolTip(tip);
    return action;
}

QAction* toolbarAction(const QToolBar* tb, const QString& key)
{
    // A linear search that returns the first action with that name. Place holders match as well,
    // because addPlaceholder names their action.
    for (QAction* action : tb->actions()) {
        if (action->objectName() == key) {
            return action;
        }
    }
    return nullptr;
}

void setButtonSize(QToolBar* tb, int width, int height)
{
    for (QAction* action : tb->actions()) {
        // widgetForAction also returns the place holder widgets, but the cast skips them, so only
        // tool buttons get the size.
        if (auto* button = qobject_cast<QToolButton*>(tb->widgetForAction(action))) {
            button->setFixedSize(width, height);
        }
    }
}

void layOver(QWidget* box, const QWidget* placeholder, int minHeight)
{
    // mapTo requires the box's parent to be an ancestor of the place holder. The box can therefore
    // be a sibling of the toolbar, positioned in its parent's coordinates.
    const QPoint at = placeholder->mapTo(box->parentWidget(), QPoint(0, 0));
    const int height = qMax(minHeight, box->sizeHint().height());
    // Vertical centring: with a 22-pixel place holder and a 26-pixel box, (22 - 26) / 2 moves y up
    // by 2. A taller box overhangs the place holder equally above and below.
    box->setGeometry(at.x(), at.y() + (placeholder->height() - height) / 2, placeholder->width(),
                     height);
}

int periodBoxWidth(const QComboBox* box)
{
    int text = 0;
    for (int month = 1; month <= 12; ++month) {
        // Each month of 2000 is tried on the 28th at 22:58, so month names of every length and
        // two-digit fields are measured. The widest of the twelve texts is kept.
        const QString sample = periodText(QDateTime(QDate(2000, month, 28), QTime(22, 58)));
        text = qMax(text, box->fontMetrics().horizontalAdvance(sample));
    }
    QStyleOptionComboBox option;
    option.initFrom(box);
    // The style adds its frame, padding and drop-down arrow to the measured text size.
    return box->style()
        ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, box->fontMetrics().height()),
                           box)
        .width();
}

void setColumnWidth(QHeaderView* header, int column, int width)
{
    const QStyle* style = header->style();
    // The room a heading needs beyond its text: a margin on each side, the sort mark, and a grip
    // margin on each side.
    const int extra = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header)
                      + style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header)
                      + 2 * style->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header);
    const QString heading = header->model() != nullptr
                                ? header->model()->headerData(column, Qt::Horizontal).toString()
                                : QString();
    // A heading wider than `width` wins. With no model the heading is empty, so `width` applies
    // unless it is smaller than `extra` alone.
    header->resizeSection(column,
                          qMax(width, header->fontMetrics().horizontalAdvance(heading) + extra));
}

QDateTime periodStamp(const QComboBox* box)
{
    // With no entry chosen, the result is an invalid QDateTime, which callers can test with
    // isValid().
    return box->currentIndex() < 0 ? QDateTime() : box->currentData().toDateTime();
}

QString selectedKey(const QTreeView* list)
{
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    // Single selection gives at most one row. The key is read through KeyRole from the column-0
    // index that selectedRows returns.
    return rows.isEmpty() ? QString()
                          : rows.first().data(models::CellTableModel::KeyRole).toString();
}

void showSort(QTreeView* list, const models::CellTableModel& model)
{
    list->header()->setSortIndicator(model.sortColumn(), model.sortOrder());
}

bool drillDown(MainWindowLink& main, QWidget* from, const QString& treeKey, const QString& rowKey,
               const QString& shownName)
{
    // FindT runs first and also opens the tree. When it returns false, nothing else in the main
    // window is changed.
    if (!main.FindT(treeKey)) {
        // The main window's tree holds the places of its own two periods only.
        MessageRequest request;
        request.icon = MessageRequest::Icon::Information;
        request.text =
            u"%1 has no place in the main window's tree: nothing was recorded there "
            u"at the periods the main window compares."_s.arg(places::shownName(shownName));
        showMessage(from, request);
        return false;
    }
    // rowOfKey is called even for an empty key, but the current row changes only for a non-empty
    // key found in the list. An empty key or a result of -1 leaves the list as FindT left it.
    if (const int row = main.listModel()->rowOfKey(rowKey); !rowKey.isEmpty() && row >= 0) {
        const QModelIndex index = main.listModel()->index(row, 0);
        main.l()->setCurrentIndex(index);
        main.l()->scrollTo(index);
        main.l()->setFocus();
    }
    QWidget* window = main.mainWidget();
    // A minimised window is restored first. Only the minimised flag is cleared, so a maximised
    // state survives; raise and activate alone would not show the window.
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->raise();
    window->activateWindow();
    return true;
}

} // namespace kestrom::viewer
