/*
 * Lists the places that grew most between two periods and lets the user act on one of them. The
 * constructor builds the toolbar, the list over a TopGrowersModel and the place-list menus.
 * Form_Load keeps the periods and the node, sets the caption and shows a loading panel while MakeL
 * reads the growers from the main window's database into the model. Every command works on the key
 * of the chosen row. The event filter turns a right-click into the pop-up menu and Enter into a
 * drill-down. Closing the window saves its placement.
 */
#include "frmtopgrowers.h"

#include "clientutilities.h"
#include "error.h"
#include "growers.h"
#include "icons.h"
#include "messagebox.h"
#include "places.h"
#include "topgrowersmodel.h"
#include "windowparts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeView>

using namespace Qt::StringLiterals;
namespace models = kestrom::models;
namespace places = kestrom::places;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;

namespace {

// Used as the window's name for ChildWindow and as the settings section when the placement is
// saved.
const QString kWindowName = u"frmTopGrowers"_s;

// Designed size, in twips.
constexpr int kDesignWidth = 9000;
// Turned into pixels by px in buildControls.
constexpr int kDesignHeight = 5400;

} // namespace

frmTopGrowers::frmTopGrowers(viewer::MainWindowLink& main)
    : ChildWindow(main, kWindowName, u"Top Growers"_s)
{
    buildControls();
    buildMenus();
}

frmTopGrowers::~frmTopGrowers() = default;

void frmTopGrowers::buildControls()
{
    resize(px(kDesignWidth), px(kDesignHeight));

    m_tb = addToolBar(u"tb"_s);
    m_tb->setObjectName(u"tb"_s);
    m_tb->setMovable(false);
    m_tb->setFloatable(false);
    m_tb->setIconSize(QSize(16, 16));
    m_tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Keeps the toolbar out of the main window's context menu, so the user cannot hide it.
    m_tb->toggleViewAction()->setVisible(false);
    viewer::addToolButton(m_tb, u"Copy"_s, u"Copy"_s, u"copy"_s);
    m_tb->addSeparator();
    viewer::addToolButton(m_tb, u"Graph"_s, u"Graph"_s, u"bargraph"_s);
    connect(viewer::toolbarAction(m_tb, u"Copy"_s), &QAction::triggered, this,
            &frmTopGrowers::mnuEditCopy_Click);
    connect(viewer::toolbarAction(m_tb, u"Graph"_s), &QAction::triggered, this,
            &frmTopGrowers::mnuToolsGraph_Click);

    m_model = new models::TopGrowersModel(QLocale::system(), this);
    m_l = viewer::makeReportList(this, m_model);
    m_l->setTextElideMode(Qt::ElideMiddle);
    m_l->setItemDelegate(new viewer::PaddedNumberDelegate(m_l));
    QHeaderView* header = m_l->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    // The place takes what the numbers leave; each number column what its heading and its
    // widest number need.
    header->setSectionResizeMode(models::TopGrowersModel::PlaceColumn, QHeaderView::Stretch);
    for (int c = models::TopGrowersModel::P1Column; c < m_model->columnCount(); ++c) {
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    // The mark starts at the model's own sort, so the heading agrees with the order of the first
    // list.
    header->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    setCentralWidget(m_l);
    // Mouse releases reach the viewport and key presses reach the view itself, so both need the
    // filter.
    m_l->viewport()->installEventFilter(this);
    m_l->installEventFilter(this);
    // The header counts sections from 0 and l_ColumnClick counts from 1: a click on section 0
    // becomes l_ColumnClick(1).
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int section) { l_ColumnClick(section + 1); });
    // A double-click below the last row gives an invalid index, which is ignored.
    connect(m_l, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            mnuPopupsLDrillDown_Click();
        }
    });

    m_picStartup = new viewer::LoadingPanel(this);
}

void frmTopGrowers::buildMenus()
{
    m_mnuPopupsL = viewer::addPlaceListMenus(this);
}

QWidget* frmTopGrowers::picStartup() const
{
    return m_picStartup;
}

// --- Load -------------------------------------------------------------------------------------

void frmTopGrowers::Form_Load(const QDateTime& p1, const QDateTime& p2, const QString& nodeKey)
{
    // The placement is restored only on the first load, so a reused window stays where the user
    // put it.
    if (!m_placed) {
        restorePlacement();
        m_placed = true;
    }
    m_p1 = p1;
    m_p2 = p2;
    // An empty key is stored as the root key, so the root test below covers both ways of asking
    // for the whole network.
    m_nodeKey = nodeKey.isEmpty() ? places::kRootKey.toString() : nodeKey;
    QString where = u"All Servers"_s;
    if (m_nodeKey != places::kRootKey) {
        // When no stored path is known, the key itself gives the leaf name.
        const QString stored = m_main.storedPathOf(m_nodeKey);
        where = places::shownName(places::LeafName(stored.isEmpty() ? m_nodeKey : stored));
    }
    // With min and max, the caption names the periods in time order whichever of p1 and p2 is the
    // later.
    setWindowTitle(u"Top Growers - %1, %2 to %3"_s.arg(where, viewer::periodText(std::min(p1, p2)),
                                                       viewer::periodText(std::max(p1, p2))));
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    // "Loading..." over the window while the growers are read: network-wide, every recorded
    // place of both periods.
    m_picStartup->cover();
    // The window is shown and the panel repainted before MakeL, because the read keeps this thread
    // busy and nothing would paint until it ends.
    show();
    raise();
    activateWindow();
    m_picStartup->repaint();
    MakeL();
    m_picStartup->hide();
    m_l->setFocus();
}

void frmTopGrowers::MakeL()
{
    setCursor(Qt::WaitCursor);
    // The old growers go first, so a failed or skipped read leaves an empty list rather than stale
    // rows.
    m_model->setGrowers({}, true);
    try {
        // Without an open database or with an invalid period, the list stays empty and no error is
        // shown.
        if (m_main.database() != nullptr && m_p1.isValid() && m_p2.isValid()) {
            // The second argument tells the model whether p1 is the later period or the same one.
            m_model->setGrowers(queries::topGrowers(*m_main.database(), std::min(m_p1, m_p2),
                                                    std::max(m_p1, m_p2), kTopCount, m_nodeKey),
                                m_p1 >= m_p2);
        }
    } catch (const std::exception& error) {
        // The model is only set on success, so after this error the list stays empty.
        kestrom::showError(this, kestrom::describe(error), u"The top growers could not be read."_s);
    }
    // The sort mark is set again even when the read failed.
    viewer::showSort(m_l, *m_model);
    if (m_model->rowCount() > 0) {
        // The first row is made current, so the commands have a row before any click.
        m_l->setCurrentIndex(m_model->index(0, 0));
    }
    unsetCursor();
}

void frmTopGrowers::l_ColumnClick(int i)
{
    viewer::columnClick(m_l, m_model, i);
}

QString frmTopGrowers::selectedKey() const
{
    return viewer::selectedKey(m_l);
}

// --- Commands ---------------------------------------------------------------------------------

void frmTopGrowers::mnuPopupsLDrillDown_Click()
{
    // A grower is one of the deepest places, never a node of the tree: the tree opens to its
    // parent and the main list's row of the place is chosen.
    const QString key = selectedKey();
    if (key.isEmpty()) {
        return;
    }
    // The tree opens at the parent path; the place column's text of the same row goes along with
    // the key.
    viewer::drillDown(m_main, this, places::ParentPath(key).toString(), key,
                      m_model->text(m_model->rowOfKey(key), models::TopGrowersModel::PlaceColumn));
}

void frmTopGrowers::mnuToolsGraph_Click()
{
    m_main.GraphIt(selectedKey());
}

void frmTopGrowers::mnuEditCopy_Click()
{
    viewer::CopyControl(m_l);
}

// --- Events and unload ------------------------------------------------------------------------

bool frmTopGrowers::eventFilter(QObject* watched, QEvent* event)
{
    // The release is not consumed, so the view still handles it after the menu pops up at the
    // cursor.
    if (watched == m_l->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            m_mnuPopupsL->popup(mouse->globalPosition().toPoint());
        }
    } else if (watched == m_l && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            mnuPopupsLDrillDown_Click();
            // Consumed, so the view does not also act on the key.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmTopGrowers::closeEvent(QCloseEvent* event)
{
    // The placement is saved on every close before the close is accepted.
    viewer::SavePlacement(this, kWindowName);
    event->accept();
}
