/*
 * Shows the history of one place between two periods as a list of points beside a chart, with a
 * splitter bar between them. GraphIt is the entry: on first use it loads the window (placement,
 * splitter, toolbar choices, period boxes), then MakeGL lays out the list's columns, reads the
 * points through the main window's database into the HistoryModel, and draws the chart from its
 * Size or Change column. Changes to the period or skip boxes rebuild the current key, and toolbar
 * buttons route through tb_ButtonClick to the menu handlers. The event filter lays the client out
 * on resize, moves the splitter on a drag and graphs an item key dropped on the chart. m_building
 * keeps builds from nesting, and closing clears m_graphkey so the next request builds afresh.
 */
#include "frmgraph.h"

#include "clientutilities.h"
#include "error.h"
#include "graphsettings.h"
#include "historygraph.h"
#include "historymodel.h"
#include "historysettings.h"
#include "icons.h"
#include "messagebox.h"
#include "places.h"
#include "settings.h"
#include "windowparts.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QToolBar>
#include <QTreeView>

#include <cmath>

using namespace Qt::StringLiterals;
using kestrom::MessageRequest;
namespace charts = kestrom::charts;
namespace models = kestrom::models;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;

namespace {

// Names the window for its base and the settings section that holds its placement and the
// splitter's position.
const QString kWindowName = u"frmGraph"_s;

// Designed sizes, in twips.
constexpr int kDesignWidth = 10800;
constexpr int kDesignHeight = 6600;
constexpr int kButtonHeight = 330;
constexpr int kButtonWidth = 360;
// Least widths of the toolbar placeholders that the boxes cover; each takes the larger of this and
// its box's own width.
constexpr int kPeriodPlaceholderWidth = 1800;
constexpr int kSkipPlaceholderWidth = 1000;
constexpr int kBoxHeight = 315;
// Width of the splitter bar; Form_Load applies it, and Form_Resize keeps it.
constexpr int kSplitterWidth = 60;
// The splitter stays this far from either side of the window.
constexpr int kSplitterMargin = 300;
// Room the list's columns leave (the hidden sort column and the margins).
constexpr int kColumnAllowance = 1212;

} // namespace

// Nothing is read here: the window fills on its first GraphIt, which calls Form_Load.
frmGraph::frmGraph(viewer::MainWindowLink& main)
    : ChildWindow(main, kWindowName, QString())
{
    buildControls();
    buildMenus();
}

frmGraph::~frmGraph()
{
    // The controls go with the window's base, which moves the focus while it deletes them.
    disconnect(m_focusWatch);
}

void frmGraph::buildControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(u"client"_s);
    setCentralWidget(m_client);
    // Resizes of the client drive Form_Resize through eventFilter, which passes over any that
    // arrive before the chart exists (m_g still null).
    m_client->installEventFilter(this);
    resize(px(kDesignWidth), px(kDesignHeight));

    m_p1 = new QComboBox(m_client);
    m_p1->setObjectName(u"p1"_s);
    m_p2 = new QComboBox(m_client);
    m_p2->setObjectName(u"p2"_s);
    m_cmbSkip = new QComboBox(m_client);
    m_cmbSkip->setObjectName(u"cmbSkip"_s);
    m_cmbSkip->addItems(models::skipChoices());
    // Both period boxes rebuild the current key through CheckPeriods, which does nothing while the
    // window or the main window loads periods.
    for (QComboBox* box : {m_p1, m_p2}) {
        box->setMaxVisibleItems(20);
        connect(box, &QComboBox::currentIndexChanged, this, [this] { CheckPeriods(); });
    }
    connect(m_cmbSkip, &QComboBox::currentIndexChanged, this, [this] { cmbSkip_Click(); });

    m_tb = new QToolBar(m_client);
    m_tb->setObjectName(u"tb"_s);
    m_tb->setMovable(false);
    m_tb->setFloatable(false);
    m_tb->setIconSize(QSize(16, 16));
    m_tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // One width serves both period placeholders, so the two boxes laid over them match.
    const int periodWidth = qMax(px(kPeriodPlaceholderWidth), viewer::periodBoxWidth(m_p1));
    m_placeholder1 =
        viewer::addPlaceholder(m_tb, u"p1"_s, u"Period 1"_s, periodWidth, px(kButtonHeight));
    m_placeholder2 =
        viewer::addPlaceholder(m_tb, u"p2"_s, u"Period 2"_s, periodWidth, px(kButtonHeight));
    m_tb->addSeparator();
    viewer::addToolButton(m_tb, u"Copy"_s, u"Copy"_s, u"copy"_s);
    // A placeholder with no key and no width; tb_ButtonClick never sees it.
    viewer::addPlaceholder(m_tb, QString(), QString(), 0, px(kButtonHeight));
    // Two exclusive groups: the graph's kind (line or bar) and the value shown (size or change);
    // checking one button unchecks the other in its group.
    auto* kinds = new QActionGroup(this);
    auto* values = new QActionGroup(this);
    const auto grouped = [this](QActionGroup* group, const QString& key, const QString& tip) {
        QAction* action = viewer::addToolButton(m_tb, key, tip, key);
        action->setCheckable(true);
        group->addAction(action);
    };
    grouped(kinds, u"lingraph"_s, u"Line graph"_s);
    grouped(kinds, u"bargraph"_s, u"Bar graph"_s);
    m_tb->addSeparator();
    grouped(values, u"sigma"_s, u"Total directory size"_s);
    grouped(values, u"delta"_s, u"Change in directory size"_s);
    m_tb->addSeparator();
    m_placeholderSkip = viewer::addPlaceholder(
        m_tb, u"skip"_s, u"Skip"_s, qMax(px(kSkipPlaceholderWidth), m_cmbSkip->sizeHint().width()),
        px(kButtonHeight));
    QAction* last = viewer::addToolButton(m_tb, u"lastbutton"_s, QString(), QString());
    last->setVisible(false);
    last->setEnabled(false);
    // Each action with a key calls tb_ButtonClick with that key; separators have no key and get no
    // handler.
    for (QAction* action : m_tb->actions()) {
        if (!action->objectName().isEmpty()) {
            connect(action, &QAction::triggered, this,
                    [this, key = action->objectName()] { tb_ButtonClick(key); });
        }
    }

    m_model = new models::HistoryModel(QLocale::system(), this);
    m_l = viewer::makeReportList(m_client, m_model);
    m_l->setItemDelegate(new viewer::PaddedNumberDelegate(m_l));
    // The sort key is hidden. A reset of the list leaves it hidden but counts its width in the
    // header's length (a scroll bar for nothing): hiding it afresh gives the true length.
    m_l->setColumnHidden(models::HistoryModel::SortKeyColumn, true);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_l->setColumnHidden(models::HistoryModel::SortKeyColumn, false);
        m_l->setColumnHidden(models::HistoryModel::SortKeyColumn, true);
    });
    m_l->header()->setSectionsClickable(true);
    m_l->header()->setSortIndicatorShown(true);
    m_l->header()->setStretchLastSection(false);
    m_l->header()->setSectionsMovable(false);
    m_l->setContextMenuPolicy(Qt::CustomContextMenu);
    // Header sections count from 0 and l_ColumnClick from 1, hence the +1.
    connect(m_l->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { l_ColumnClick(section + 1); });
    // The position comes in the viewport's coordinates, so it is mapped from the viewport to place
    // the menu under the mouse.
    connect(m_l, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_mnuPopupsL->popup(m_l->viewport()->mapToGlobal(at)); });

    // The splitter bar between list and chart, painted in the button face colour; the event filter
    // moves it on a left-button drag.
    m_picResizer = new QWidget(m_client);
    m_picResizer->setObjectName(u"picResizer"_s);
    m_picResizer->setCursor(Qt::SplitHCursor);
    m_picResizer->setAutoFillBackground(true);
    QPalette face = m_picResizer->palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    m_picResizer->setPalette(face);
    m_picResizer->installEventFilter(this);

    // The chart takes drops of item keys; its viewport is filtered because drag events reach it
    // rather than the chart.
    m_g = new charts::HistoryGraph(m_client);
    m_g->setObjectName(u"g"_s);
    m_g->setAcceptDrops(true);
    m_g->viewport()->setAcceptDrops(true);
    m_g->viewport()->installEventFilter(this);
    m_g->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_g, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_mnuPopupsG->popup(m_g->mapToGlobal(at)); });

    // Covers the client while a key is built; cmbSkip_Click also treats its being visible as the
    // window still loading.
    m_picStartup = new viewer::LoadingPanel(m_client);

    // Each of the list, the chart and the three boxes becomes the last focused control when it
    // gains the focus: what Copy copies.
    m_focusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
            // A focus moving into a child of a control (such as the inside of a box) counts for
            // that control.
            for (QWidget* control : {static_cast<QWidget*>(m_l), static_cast<QWidget*>(m_g),
                                     static_cast<QWidget*>(m_p1), static_cast<QWidget*>(m_p2),
                                     static_cast<QWidget*>(m_cmbSkip)}) {
                if (now != nullptr && (now == control || control->isAncestorOf(now))) {
                    m_lastFocusedControl = control;
                }
            }
        });
}

void frmGraph::buildMenus()
{
    // Adds a menu item bound to a handler of this window, with an optional shortcut.
    const auto item = [this](QMenu* menu, const QString& name, const QString& caption,
                             void (frmGraph::*handler)(),
                             const QKeySequence& shortcut = QKeySequence()) {
        return viewer::addMenuItem(menu, this, name, caption, handler, shortcut);
    };
    QMenu* file = menuBar()->addMenu(u"&File"_s);
    file->setObjectName(u"mnuFile"_s);
    item(file, u"mnuFilePrint"_s, u"&Print form"_s, &frmGraph::mnuFilePrint_Click,
         QKeySequence(Qt::CTRL | Qt::Key_P));
    file->addSeparator();
    // Close goes through closeEvent, which saves the placement, the splitter and the graph choice.
    QAction* close = file->addAction(u"&Close"_s);
    close->setObjectName(u"mnuFileClose"_s);
    connect(close, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(u"&Edit"_s);
    edit->setObjectName(u"mnuEdit"_s);
    item(edit, u"mnuEditCopy"_s, u"&Copy"_s, &frmGraph::mnuEditCopy_Click,
         QKeySequence(Qt::CTRL | Qt::Key_C));

    QMenu* graph = menuBar()->addMenu(u"&Graph"_s);
    graph->setObjectName(u"mnuGraph"_s);
    item(graph, u"mnuGraphBar"_s, u"&Bar"_s, &frmGraph::mnuGraphBar_Click);
    item(graph, u"mnuGraphLine"_s, u"&Line"_s, &frmGraph::mnuGraphLine_Click);
    graph->addSeparator();
    item(graph, u"mnuGraphSize"_s, u"&Size"_s, &frmGraph::mnuGraphSize_Click);
    item(graph, u"mnuGraphChange"_s, u"&Change"_s, &frmGraph::mnuGraphChange_Click);

    // The pop-up menus live in a menu that the menu bar never shows.
    auto* popups = new QMenu(u"Popups"_s, this);
    popups->setObjectName(u"mnuPopups"_s);
    m_mnuPopupsL = popups->addMenu(u"Popups L"_s);
    m_mnuPopupsL->setObjectName(u"mnuPopupsL"_s);
    item(m_mnuPopupsL, u"mnuPopupsLCopy"_s, u"Copy list"_s, &frmGraph::mnuEditCopy_Click);
    m_mnuPopupsG = popups->addMenu(u"Popups G"_s);
    m_mnuPopupsG->setObjectName(u"mnuPopupsG"_s);
    item(m_mnuPopupsG, u"mnuPopupsGCopy"_s, u"Copy"_s, &frmGraph::mnuEditCopy_Click);
}

QWidget* frmGraph::picStartup() const
{
    return m_picStartup;
}

QAction* frmGraph::toolbarButton(const QString& key) const
{
    // LoadToolbar and closeEvent use the result without a check, so the keys they ask for must be
    // among those buildControls adds.
    return viewer::toolbarAction(m_tb, key);
}

// --- Showing a key ----------------------------------------------------------------------------

void frmGraph::GraphIt(const QString& k)
{
    // An empty key (a drop with no key in the main window) is ignored.
    if (k.isEmpty()) {
        return;
    }
    if (m_building) {
        // Asked while a key is built (the build lets window events run): the last key asked
        // for follows.
        m_pendingKey = k;
        return;
    }
    // The key already shown is only brought forward, restored first when minimized, without
    // reading again.
    if (k == m_graphkey && isVisible()) {
        if (isMinimized()) {
            setWindowState(windowState() & ~Qt::WindowMinimized);
        }
        raise();
        activateWindow();
        m_picStartup->hide();
        return;
    }
    // Restored to false when this call returns, even when it returns by a throw.
    const QScopedValueRollback building(m_building, true);
    m_main.mainWidget()->setCursor(Qt::WaitCursor);
    if (!m_picStartup->isVisible()) {
        ShowStartupPic();
    }
    // Only the first call loads: Form_Load sets m_loaded at its end.
    if (!m_loaded) {
        Form_Load();
    }
    show();
    setCursor(Qt::WaitCursor);
    m_graphkey = k;
    // m_graphkey is set first, so the period and skip handlers rebuild this key once m_building
    // falls.
    MakeGL(k);

    unsetCursor();
    m_main.mainWidget()->unsetCursor();
    // Lets waiting events run; a GraphIt arriving now is stored in m_pendingKey by the check
    // above.
    QApplication::processEvents();
    Form_Resize();
    m_picStartup->hide();
    // The boxes lie over the toolbar's placeholders and are raised to stay above it.
    raiseBoxes();
    raise();
    activateWindow();

    // A key asked for during the build is shown next; for example, dropping A and then B while A
    // builds shows B after A.
    if (!m_pendingKey.isEmpty()) {
        const QString next = std::exchange(m_pendingKey, QString());
        // The rollback only restores the flag on return, so it is cleared by hand; otherwise the
        // inner call would store the key as pending again.
        m_building = false;
        GraphIt(next);
    }
}

void frmGraph::MakeGL(const QString& k)
{
    MakeLColumns();
    try {
        // A failed read is reported, and the title and chart are still drawn from whatever the
        // model holds.
        MakeL(k);
    } catch (const std::exception& error) {
        kestrom::showError(this, kestrom::describe(error),
                           u"The history of %1 could not be read."_s.arg(titleOf(k)));
    }
    const QString title = titleOf(k);
    setWindowTitle(u"Graph - "_s + title);
    MakeG(title);
}

QString frmGraph::titleOf(const QString& k)
{
    // The network root "\" is shown as "All Servers"; any other path goes through
    // places::shownName.
    const QString path = viewer::NetworkPath(k);
    return path == u"\\" ? u"All Servers"_s : kestrom::places::shownName(path);
}

void frmGraph::MakeG(const QString& s)
{
    // m_valuecol 1 charts the Size column; any other value charts Change.
    m_g->MakeG(
        *m_model,
        m_valuecol == 1 ? models::HistoryModel::SizeColumn : models::HistoryModel::ChangeColumn, s);
}

void frmGraph::CheckPeriods()
{
    // Skipped while this window or the main window loads periods (boxes are being filled), with no
    // key shown, or during a build.
    if (m_loading || m_main.isLoadingPeriods() || m_graphkey.isEmpty() || m_building) {
        return;
    }
    setCursor(Qt::WaitCursor);
    MakeGL(m_graphkey);
    unsetCursor();
}

// --- The list of points -----------------------------------------------------------------------

void frmGraph::MakeLColumns()
{
    m_model->MakeLColumns();
    // The list's width in twips less the allowance, split into quarters: the period takes two,
    // size and change one each. For a 6012-twip list, w = (6012 - 1212) / 4 = 1200, giving 2400,
    // 1200 and 1200.
    const int w = int(std::lround((twips(m_l->width()) - kColumnAllowance) / 4));
    // A list no wider than the allowance keeps its present column widths.
    if (w > 0) {
        viewer::setColumnWidth(m_l->header(), models::HistoryModel::PeriodColumn, px(2 * w));
        viewer::setColumnWidth(m_l->header(), models::HistoryModel::SizeColumn, px(w));
        viewer::setColumnWidth(m_l->header(), models::HistoryModel::ChangeColumn, px(w));
    }
    // MakeL sets the ascending indicator once it has filled the list.
    m_l->header()->setSortIndicator(models::HistoryModel::PeriodColumn, Qt::DescendingOrder);
}

void frmGraph::MakeL(const QString& d)
{
    m_main.mainWidget()->setCursor(Qt::WaitCursor);
    // The main window's cursor is restored however this returns, including when placeHistory
    // throws to MakeGL.
    const auto normal = qScopeGuard([this] { m_main.mainWidget()->unsetCursor(); });
    // The periods the boxes hold (their own: a purge refreshes the main window's periods, not
    // this window's boxes).
    const QDateTime to = viewer::periodStamp(m_p1);
    // P1 gives the end of the range and P2 its start.
    const QDateTime from = viewer::periodStamp(m_p2);
    QList<queries::HistoryPoint> points;
    // Without a database or a chosen period in each box, the list is emptied.
    if (m_main.database() != nullptr && to.isValid() && from.isValid()) {
        // The skip choice and first day from cmbSkip_Click thin the points read.
        points = queries::placeHistory(*m_main.database(), d, from, to, m_skip, m_firstDay);
    }
    m_model->setPoints(points);
    m_l->header()->setSortIndicator(models::HistoryModel::PeriodColumn, Qt::AscendingOrder);
}

void frmGraph::l_ColumnClick(int i)
{
    // Only clicks on the period, size and change headings are taken; a click on section 0 arrives
    // as 1 and reaches the model as 0.
    if (i < 1 || i > models::HistoryModel::ChangeColumn + 1) {
        return;
    }
    m_model->headerClicked(i - 1);
    // When the model sorts by its hidden key column, the indicator goes on the period column
    // instead.
    const int column = m_model->sortColumn() == models::HistoryModel::SortKeyColumn
                           ? int(models::HistoryModel::PeriodColumn)
                           : m_model->sortColumn();
    m_l->header()->setSortIndicator(column, m_model->sortOrder());
}

// --- Commands ---------------------------------------------------------------------------------

void frmGraph::tb_ButtonClick(const QString& key)
{
    // Keys match exactly; any other key, such as a placeholder's, does nothing.
    if (key == u"lingraph") {
        mnuGraphLine_Click();
    } else if (key == u"bargraph") {
        mnuGraphBar_Click();
    } else if (key == u"sigma") {
        mnuGraphSize_Click();
    } else if (key == u"delta") {
        mnuGraphChange_Click();
    } else if (key == u"Copy") {
        mnuEditCopy_Click();
    }
}

void frmGraph::mnuGraphBar_Click()
{
    m_g->setKind(charts::GraphKind::Bar);
}

void frmGraph::mnuGraphLine_Click()
{
    m_g->setKind(charts::GraphKind::Line);
}

void frmGraph::mnuGraphSize_Click()
{
    // Redraws from the rows already in the model, keeping the chart's title; the list is not read
    // again.
    m_valuecol = 1;
    MakeG(m_g->title());
}

void frmGraph::mnuGraphChange_Click()
{
    m_valuecol = 2;
    MakeG(m_g->title());
}

void frmGraph::mnuEditCopy_Click()
{
    // Copies the control that last had the focus among the list, the chart and the three boxes;
    // Form_Load starts it at the chart.
    viewer::CopyControl(m_lastFocusedControl);
}

void frmGraph::mnuFilePrint_Click()
{
    viewer::PrintForm(this);
}

void frmGraph::cmbSkip_Click()
{
    // While the window loads the box only shows its choice.
    if (m_picStartup->isVisible()) {
        return;
    }
    // Unknown text is reported, and the points are then read with Skip::All.
    const std::optional<queries::Skip> skip = models::skipFromChoice(m_cmbSkip->currentText());
    if (skip) {
        m_skip = *skip;
        // The first day is read afresh with each skip choice.
        m_firstDay = models::readFirstDay();
    } else {
        MessageRequest request;
        request.text = u"Unknown cmbskip.text value"_s;
        kestrom::showMessage(this, request);
        m_skip = queries::Skip::All;
    }
    // Rebuilds the current key, unless none is shown or a build is running.
    if (!m_graphkey.isEmpty() && !m_building) {
        setCursor(Qt::WaitCursor);
        MakeGL(m_graphkey);
        unsetCursor();
    }
}

void frmGraph::g_DragDrop()
{
    // Graphs the main window's drag key; the drop's data is only checked for the item key format.
    GraphIt(m_main.dragkey());
}

// --- Load, layout and unload ------------------------------------------------------------------

void frmGraph::ShowStartupPic()
{
    m_picStartup->cover();
    show();
    // Painted at once so the panel shows before the long work that follows.
    m_picStartup->repaint();
}

void frmGraph::Form_Load()
{
    // Keeps CheckPeriods from rebuilding while the boxes are filled below.
    const QScopedValueRollback loading(m_loading, true);
    restorePlacement();
    ShowStartupPic();
    setCursor(Qt::WaitCursor);

    // The chart is what Copy copies until the user gives another control the focus.
    m_lastFocusedControl = m_g;
    m_g->setFocus();
    // Set directly, because cmbSkip_Click returns early while the startup panel is visible, so
    // setting the box's index below runs nothing.
    m_skip = queries::Skip::All;

    m_picResizer->resize(px(kSplitterWidth), m_picResizer->height());
    const double innerWidth = twips(m_client->width());
    // The splitter's saved left edge in twips, or half the client's width when none is saved.
    setSplitterLeft(
        viewer::singleFromText(kestrom::readSettingText(kWindowName, u"picResizerLeft", QString()),
                               std::round(innerWidth / 2)));

    LoadToolbar();
    m_cmbSkip->setCurrentIndex(0);

    m_main.LoadPeriods(m_p1, m_p2);
    // P1: the later of the main window's two periods (the smaller position); P2: the oldest.
    int later = -1;
    // Takes the smaller index of the main window's two chosen periods; with indexes 3 and 0 the
    // later is 0. An unchosen box (-1) is passed over.
    for (const QComboBox* box : {m_main.p1(), m_main.p2()}) {
        const int index = box->currentIndex();
        if (index >= 0 && (later < 0 || index < later)) {
            later = index;
        }
    }
    // The index is used only when this window's P1 has that many periods.
    if (later >= 0 && later < m_p1->count()) {
        m_p1->setCurrentIndex(later);
    }
    // P2 takes the last position, the oldest period; with an empty box the index becomes -1.
    m_p2->setCurrentIndex(m_p2->count() - 1);
    unsetCursor();
    m_loaded = true;
}

void frmGraph::LoadToolbar()
{
    viewer::setButtonSize(m_tb, px(kButtonWidth), px(kButtonHeight));
    m_tb->setGeometry(0, 0, qMax(m_client->width(), m_tb->sizeHint().width()),
                      m_tb->sizeHint().height());
    // Lays the toolbar out now, so the placeholders have their places before the boxes are laid
    // over them.
    m_tb->layout()->activate();
    viewer::layOver(m_p1, m_placeholder1, px(kBoxHeight));
    viewer::layOver(m_p2, m_placeholder2, px(kBoxHeight));
    viewer::layOver(m_cmbSkip, m_placeholderSkip, px(kBoxHeight));

    const charts::GraphChoice choice = charts::readGraphChoice();
    toolbarButton(u"bargraph"_s)->setChecked(choice.kind == charts::GraphKind::Bar);
    toolbarButton(u"lingraph"_s)->setChecked(choice.kind == charts::GraphKind::Line);
    toolbarButton(u"sigma"_s)->setChecked(choice.value == charts::GraphValue::Size);
    toolbarButton(u"delta"_s)->setChecked(choice.value == charts::GraphValue::Change);
    // The value column follows the sigma button: 1 for size, 2 for change.
    m_valuecol = toolbarButton(u"sigma"_s)->isChecked() ? 1 : 2;
    m_g->setKind(toolbarButton(u"bargraph"_s)->isChecked() ? charts::GraphKind::Bar
                                                           : charts::GraphKind::Line);
    m_tb->repaint();
}

void frmGraph::raiseBoxes()
{
    m_p1->raise();
    m_p2->raise();
    m_cmbSkip->raise();
}

double frmGraph::splitterLeft() const
{
    // The splitter's left edge in twips, within the client.
    return twips(m_picResizer->x());
}

void frmGraph::setSplitterLeft(double twipsValue)
{
    m_picResizer->move(px(twipsValue), m_picResizer->y());
}

void frmGraph::Form_Resize()
{
    // Minimized windows are not laid out, so the sizes are kept for restoring.
    if (isMinimized()) {
        return;
    }
    // Each step stands alone: one whose sizes come out negative is passed over.
    const double innerWidth = twips(m_client->width());
    const double innerHeight = twips(m_client->height());
    m_tb->resize(qMax(m_client->width(), m_tb->sizeHint().width()), m_tb->height());

    m_splitterMin = kSplitterMargin;
    // The splitter stays 300 twips inside each side; for a 9000-twip client its left edge must lie
    // between 300 and 8700.
    m_splitterMax = int(std::lround(innerWidth - kSplitterMargin));

    // The list, splitter and chart start 100 twips below the toolbar.
    const double top = twips(m_tb->height()) + 100;
    const double height = innerHeight - top;
    if (height >= 0) {
        m_picResizer->setGeometry(m_picResizer->x(), px(top), m_picResizer->width(), px(height));
    }
    const int splitterTop = m_picResizer->y();
    const int splitterHeight = m_picResizer->height();
    // The list fills the space left of the splitter, at the splitter's top and height.
    m_l->setGeometry(0, splitterTop, m_picResizer->x(), splitterHeight);
    const int chartLeft = m_picResizer->x() + m_picResizer->width();
    if (m_client->width() - chartLeft >= 0) {
        m_g->setGeometry(chartLeft, splitterTop, m_client->width() - chartLeft, splitterHeight);
    }
    // The same split as MakeLColumns; here a width of exactly the allowance also applies, making w
    // zero.
    const int w = int(std::lround((twips(m_l->width()) - kColumnAllowance) / 4));
    if (w >= 0) {
        viewer::setColumnWidth(m_l->header(), models::HistoryModel::PeriodColumn, px(2 * w));
        viewer::setColumnWidth(m_l->header(), models::HistoryModel::SizeColumn, px(w));
        viewer::setColumnWidth(m_l->header(), models::HistoryModel::ChangeColumn, px(w));
    }
}

bool frmGraph::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize) {
        if (m_g != nullptr) {
            Form_Resize();
        }
    } else if (watched == m_picResizer) {
        if (event->type() == QEvent::MouseMove
            && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The mouse's x is relative to the bar, so it is added to the bar's left edge; a bar
            // at 4000 twips with the mouse 150 twips into it moves to 4150, but only strictly
            // inside the limits Form_Resize set.
            const double left = std::round(splitterLeft() + twips(int(mouse->position().x())));
            if (m_splitterMin < left && left < m_splitterMax) {
                setSplitterLeft(left);
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // Only the bar moves during a drag; the list and chart follow when the button is
            // released.
            Form_Resize();
        }
    } else if (m_g != nullptr && watched == m_g->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // Only drags carrying an item key are accepted; returning true keeps the viewport from
            // handling these events itself.
            if (drag->mimeData()->hasFormat(QString::fromLatin1(viewer::kItemKeyMimeType))) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasFormat(QString::fromLatin1(viewer::kItemKeyMimeType))) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            g_DragDrop();
            return true;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmGraph::closeEvent(QCloseEvent* event)
{
    viewer::SavePlacement(this, kWindowName);
    // A minimized window's splitter position is not saved.
    if (!isMinimized()) {
        viewer::writeSettingText(kWindowName, u"picResizerLeft",
                                 viewer::singleText(std::round(splitterLeft())));
    }
    // The checked buttons are saved as the graph choice that LoadToolbar reads on the next load.
    charts::writeGraphChoice({toolbarButton(u"bargraph"_s)->isChecked() ? charts::GraphKind::Bar
                                                                        : charts::GraphKind::Line,
                              toolbarButton(u"sigma"_s)->isChecked() ? charts::GraphValue::Size
                                                                     : charts::GraphValue::Change});
    // With the key cleared, the next GraphIt of the same key builds again instead of only raising
    // the window.
    m_graphkey.clear();
    event->accept();
}
