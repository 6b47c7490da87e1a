// The main window's commands: the menu bar, the toolbar's buttons, the tree's and the list's
// pop-up menus, drill-down and up one level, and the list's drag of a row onto the graph
// window's chart; the places the tree and the list show, opened on the desktop.
#include "clientutilities.h"
#include "compare.h"
#include "comparelistmodel.h"
#include "frmabout.h"
#include "frmdiskusage.h"
#include "frmgraph.h"
#include "frmgrowthmap.h"
#include "frmoptions.h"
#include "frmtopgrowers.h"
#include "kestromc.h"
#include "kestromcinternal.h"
#include "places.h"
#include "placetreemodel.h"
#include "windowparts.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDrag>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>

#include <algorithm>
#include <functional>

namespace {

// Hands the events of the objects it watches to a function; true from it eats the event.
class EventWatch final : public QObject
{
public:
    // Keeps the function it is given and is parented to `parent`, so it is deleted together with
    // that object.
    EventWatch(std::function<bool(QObject*, QEvent*)> watch, QObject* parent)
        : QObject(parent)
        , m_watch(std::move(watch))
    {}

protected:
    // Runs the kept function first. When it returns false, the event goes on to QObject's own
    // filter, which lets it through. So only a true from the function stops the event.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return m_watch(watched, event) || QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QObject*, QEvent*)> m_watch;
};

// A computer's key holds exactly one backslash (r\srv1).
bool isComputerKey(const QString& key)
{
    // Counts backslashes only. For example, "r\srv1" has one and is a computer, while "r\srv1\c"
    // has two and "r" has none, so neither of those is.
    return key.count(u'\\') == 1;
}

// A caption shown as it is: "&" would mark an access key.
QString literalCaption(QString text)
{
    // Doubles each ampersand, so "a&b" becomes "a&&b", which a menu draws as "a&b" with no
    // underlined access key.
    return text.replace(u'&', u"&&"_s);
}

} // namespace

// Must run after the controls exist. It uses the list model, the hidden pop-up menu with its two
// named sub-menus, the toolbar buttons and both views.
void KestromC::buildCommands()
{
    // Returns the QAction that addMenuItem made, so a caller can make it a menu's default item.
    const auto item = [this](QMenu* menu, const QString& name, const QString& caption,
                             void (KestromC::*handler)(),
                             const QKeySequence& shortcut = QKeySequence()) {
        return viewer::addMenuItem(menu, this, name, caption, handler, shortcut);
    };
    QMenu* file = menuBar()->addMenu(u"&File"_s);
    file->setObjectName(u"mnuFile"_s);
    item(file, u"mnuFilePrint"_s, u"&Print form"_s, &KestromC::mnuFilePrint_Click,
         QKeySequence(Qt::CTRL | Qt::Key_P));
    file->addSeparator();
    item(file, u"mnuFileExit"_s, u"E&xit"_s, &KestromC::mnuFileExit_Click);

    QMenu* edit = menuBar()->addMenu(u"&Edit"_s);
    edit->setObjectName(u"mnuEdit"_s);
    item(edit, u"mnuEditCopy"_s, u"&Copy"_s, &KestromC::mnuEditCopy_Click,
         QKeySequence(Qt::CTRL | Qt::Key_C));

    // View > Units: the list's sizes in megabytes, or each in the unit that holds it; kept in the
    // settings (Options, Units: "MB" or "Automatic").
    QMenu* viewMenu = menuBar()->addMenu(u"&View"_s);
    viewMenu->setObjectName(u"mnuView"_s);
    QMenu* units = viewMenu->addMenu(u"&Units"_s);
    units->setObjectName(u"mnuViewUnits"_s);
    auto* unitGroup = new QActionGroup(units);
    // Any stored text other than "Automatic" (after trimming), including a missing value, which
    // reads as "MB", means megabytes.
    const bool automatic =
        kestrom::readSettingText(u"Options", u"Units", u"MB"_s).trimmed() == u"Automatic";
    // Builds the two exclusive Units items. The action group lets only one of them be checked at a
    // time.
    for (const auto& [name, caption, choice] :
         {std::tuple{u"mnuViewUnitsMB"_s, u"&MB"_s, models::Units::Megabytes},
          std::tuple{u"mnuViewUnitsAutomatic"_s, u"&Automatic"_s, models::Units::Automatic}}) {
        QAction* unit = units->addAction(caption);
        unit->setObjectName(name);
        unit->setCheckable(true);
        // Checks the item whose kind matches the setting. The MB item compares false with
        // `automatic`, so it is checked exactly when the setting is not automatic.
        unit->setChecked((choice == models::Units::Automatic) == automatic);
        unitGroup->addAction(unit);
        connect(unit, &QAction::triggered, this, [this, choice] { setUnits(choice); });
    }
    // Applies the stored choice to the list model now. The menu's triggered handler only runs on a
    // later click.
    m_listModel->setUnits(automatic ? models::Units::Automatic : models::Units::Megabytes);

    m_mnuTools = menuBar()->addMenu(u"&Tools"_s);
    m_mnuTools->setObjectName(u"mnuTools"_s);
    item(m_mnuTools, u"mnuToolsGraph"_s, u"&Graph"_s, &KestromC::mnuToolsGraph_Click,
         QKeySequence(Qt::CTRL | Qt::Key_G));
    item(m_mnuTools, u"mnuToolsChartFreeDiskSpace"_s, u"Chart &Free Disk Space"_s,
         &KestromC::mnuToolsChartFreeDiskSpace_Click, QKeySequence(Qt::CTRL | Qt::Key_F));
    item(m_mnuTools, u"mnuToolsTopGrowers"_s, u"&Top Growers..."_s,
         &KestromC::mnuToolsTopGrowers_Click);
    item(m_mnuTools, u"mnuToolsGrowthMap"_s, u"Growth &Map..."_s,
         &KestromC::mnuToolsGrowthMap_Click, QKeySequence(Qt::CTRL | Qt::Key_M));
    m_mnuTools->addSeparator();
    item(m_mnuTools, u"mnuToolsOptions"_s, u"&Options..."_s, &KestromC::mnuToolsOptions_Click,
         QKeySequence(Qt::CTRL | Qt::Key_O));

    QMenu* help = menuBar()->addMenu(u"&Help"_s);
    help->setObjectName(u"mnuHelp"_s);
    // The Help items show the addresses themselves as captions, escaped so an ampersand in them
    // stays visible.
    item(help, u"mnuHelpHttp"_s, literalCaption(webPageAddress()), &KestromC::mnuHelpHttp_Click);
    item(help, u"mnuHelpMailto"_s, literalCaption(mailAddress()), &KestromC::mnuHelpMailto_Click);
    help->addSeparator();
    item(help, u"mnuHelpAbout"_s, u"&About"_s, &KestromC::mnuHelpAbout_Click);

    // The pop-up menus, in the menu that the menu bar never shows; each one's default item is
    // drawn in bold.
    m_mnuPopupsT = m_mnuPopups->findChild<QMenu*>(u"mnuPopupsT"_s);
    m_mnuPopupsL = m_mnuPopups->findChild<QMenu*>(u"mnuPopupsL"_s);
    // The tree's default item is Expand. commandKey runs the same handler for Enter.
    m_mnuPopupsT->setDefaultAction(
        item(m_mnuPopupsT, u"mnuPopupsTexpand"_s, u"Expand"_s, &KestromC::mnuPopupsTexpand_Click));
    item(m_mnuPopupsT, u"mnuPopupsTgraph"_s, u"&Graph"_s, &KestromC::mnuPopupsTgraph_Click);
    item(m_mnuPopupsT, u"mnuPopupsTviewLogFile"_s, u"&View log file"_s,
         &KestromC::mnuPopupsTviewLogFile_Click);
    m_mnuPopupsT->addSeparator();
    item(m_mnuPopupsT, u"mnuPopupsTopen"_s, u"&Open"_s, &KestromC::mnuPopupsTopen_Click);
    item(m_mnuPopupsT, u"mnuPopupsTexplore"_s, u"&Explore"_s, &KestromC::mnuPopupsTexplore_Click);

    // The list's default item is Drill down. Both Enter and a double click run it.
    m_mnuPopupsL->setDefaultAction(item(m_mnuPopupsL, u"mnuPopupsLDrillDown"_s, u"&Drill down"_s,
                                        &KestromC::mnuPopupsLDrillDown_Click));
    item(m_mnuPopupsL, u"mnuPopupsLGraph"_s, u"&Graph"_s, &KestromC::mnuPopupsLGraph_Click);
    item(m_mnuPopupsL, u"mnuPopupsLviewLogFile"_s, u"&View log file"_s,
         &KestromC::mnuPopupsLviewLogFile_Click);
    m_mnuPopupsL->addSeparator();
    item(m_mnuPopupsL, u"mnuPopupsLCopy"_s, u"&Copy list"_s, &KestromC::mnuPopupsLCopy_Click);
    m_mnuPopupsL->addSeparator();
    item(m_mnuPopupsL, u"mnuPopupsLopen"_s, u"&Open"_s, &KestromC::mnuPopupsLopen_Click);
    item(m_mnuPopupsL, u"mnuPopupsLexplore"_s, u"&Explore"_s, &KestromC::mnuPopupsLexplore_Click);

    // Each of the five toolbar keys goes through tb_ButtonClick. toolbarButton() must find every
    // one of them, because its result is connected directly.
    for (const QString& key : {u"Graph"_s, u"up1lvl"_s, u"piedisk"_s, u"growthmap"_s, u"Copy"_s}) {
        connect(toolbarButton(key), &QAction::triggered, this,
                [this, key] { tb_ButtonClick(key); });
    }
    // A double click on empty space below the rows gives an invalid index and does nothing.
    connect(m_l, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            mnuPopupsLDrillDown_Click();
        }
    });
    // The start-up's request for the disk usage window uses the same handler as the menu item,
    // including its check for an empty period box.
    connect(this, &KestromC::chartFreeDiskSpaceRequested, this,
            &KestromC::mnuToolsChartFreeDiskSpace_Click);

    // One watcher serves both views. Key events arrive from the views themselves and mouse events
    // from their viewports, and commandEvent tells these apart by the watched object.
    m_commandWatch = new EventWatch(
        [this](QObject* watched, QEvent* event) { return commandEvent(watched, event); }, this);
    for (QTreeView* view : {m_t, m_l}) {
        view->installEventFilter(m_commandWatch);             // keys
        view->viewport()->installEventFilter(m_commandWatch); // the mouse
    }
}

bool KestromC::commandEvent(QObject* watched, QEvent* event)
{
    // Keys are taken only from the views, not from the viewports, and a true from commandKey eats
    // the key.
    if (event->type() == QEvent::KeyPress && (watched == m_t || watched == m_l)) {
        return commandKey(watched == m_t, *static_cast<QKeyEvent*>(event));
    }
    const bool tree = watched == m_t->viewport();
    const bool list = watched == m_l->viewport();
    // Any other watched object passes every event through untouched.
    if (!tree && !list) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (tree) {
            if (mouse->button() != Qt::RightButton) {
                return false;
            }
            // A right click chooses the node under it (as a left click does) and keeps the
            // tree from doing more: the pop-up menu acts on the node clicked.
            const QModelIndex node = m_t->indexAt(mouse->position().toPoint());
            // Only a different valid node is made current. Clicking empty space leaves the current
            // node as it was, and the press is still eaten.
            if (node.isValid() && node != m_t->currentIndex()) {
                m_t->setCurrentIndex(node);
            }
            return true;
        }
        // Each list press ends any drag state left over. A drag can start only from a left press
        // that lands on a row, and it records that row's key and point.
        m_indrag = false;
        m_dragStartKey.clear();
        if (mouse->button() == Qt::LeftButton) {
            const QModelIndex row = m_l->indexAt(mouse->position().toPoint());
            if (row.isValid()) {
                m_dragStart = mouse->position().toPoint();
                m_dragStartKey = listModel()->rowKey(row.row());
            }
        }
        // The press goes on to the view, so the row is selected as usual.
        return false;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A drag starts once the mouse, still holding the left button, has moved at least the
        // platform's drag distance from the press point. With a distance of 4, a move of 3 right
        // and 1 down (Manhattan length 4) starts it.
        if (list && (mouse->buttons() & Qt::LeftButton) && !m_dragStartKey.isEmpty()
            && (mouse->position().toPoint() - m_dragStart).manhattanLength()
                   >= QApplication::startDragDistance()) {
            // std::exchange clears the stored key, so one press starts at most one drag. The move
            // is eaten, so the view does not stretch its selection meanwhile.
            l_StartDrag(std::exchange(m_dragStartKey, QString()));
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->globalPosition().toPoint();
        if (tree) {
            t_MouseUp(mouse->button(), at);
        } else {
            // A release clears the key, so a later move without a new press cannot start a drag.
            m_dragStartKey.clear();
            l_MouseUp(mouse->button(), at);
        }
        // The release still reaches the view after the pop-up handling.
        return false;
    }
    default:
        return false;
    }
}

// --- Keys of the tree and the list ------------------------------------------------------------

QString KestromC::treeSelectedKey() const
{
    // An empty tree gives an empty key before the selection is read.
    if (treeModel()->rowCount() == 0) {
        return {};
    }
    const QModelIndexList selected = m_t->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : treeModel()->keyOf(selected.first());
}

bool KestromC::commandKey(bool tree, const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Menu
        || (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier)) {
        // The pop-up menu of the selected node or row, below it (or at the view's corner).
        QTreeView* view = tree ? m_t : m_l;
        const QModelIndex current = view->currentIndex();
        const QRect viewport = view->viewport()->rect();
        // The menu opens at the bottom-left corner of the current node or row. With none current,
        // it opens at the viewport's top-left corner.
        QPoint at = current.isValid() ? view->visualRect(current).bottomLeft() : QPoint();
        // Clamping keeps the point inside the viewport, so a row scrolled out of view puts the
        // menu at the nearest edge instead of off the view.
        at = QPoint(std::clamp(at.x(), 0, viewport.right()),
                    std::clamp(at.y(), 0, viewport.bottom()));
        const QPoint global = view->viewport()->mapToGlobal(at);
        if (tree) {
            t_MouseUp(Qt::RightButton, global);
        } else {
            l_MouseUp(Qt::RightButton, global);
        }
        return true;
    }
    // Apart from the menu keys above, only keys without modifiers are handled. The keypad flag is
    // ignored, so the keypad's Enter counts as Enter.
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The pop-up menu's default item: the tree's node opens, the list's row is drilled into.
        if (tree) {
            mnuPopupsTexpand_Click();
        } else {
            mnuPopupsLDrillDown_Click();
        }
        return true;
    case Qt::Key_Backspace:
        UpOneLevel();
        return true;
    default:
        return false;
    }
}

QString KestromC::listSelectedKey() const
{
    // An empty list gives an empty key. Otherwise the key is that of the first selected row.
    if (listModel()->rowCount() == 0) {
        return {};
    }
    const QModelIndexList rows = m_l->selectionModel()->selectedRows();
    return rows.isEmpty() ? QString() : listModel()->rowKey(rows.first().row());
}

// --- Other windows ----------------------------------------------------------------------------

void KestromC::GraphIt(const QString& k)
{
    if (k.isEmpty()) {
        return;
    }
    // m_graph is a QPointer, so it turns null when the graph window object is destroyed, and the
    // next call makes a new one.
    if (m_graph == nullptr) {
        m_graph = new frmGraph(*this);
    }
    m_graph->GraphIt(k);
}

frmGraph* KestromC::graphWindow() const
{
    return m_graph;
}

frmDiskUsage* KestromC::diskUsageWindow() const
{
    return m_diskUsage;
}

frmTopGrowers* KestromC::topGrowersWindow() const
{
    return m_topGrowers;
}

frmGrowthMap* KestromC::growthMapWindow() const
{
    return m_growthMap;
}

// --- Menu bar ---------------------------------------------------------------------------------

void KestromC::mnuFilePrint_Click()
{
    viewer::PrintForm(this);
}

void KestromC::mnuFileExit_Click()
{
    close();
}

void KestromC::mnuEditCopy_Click()
{
    viewer::CopyControl(LastFocusedControl());
}

void KestromC::mnuToolsGraph_Click()
{
    GraphIt(SelectedKey());
}

void KestromC::mnuToolsChartFreeDiskSpace_Click()
{
    // With no periods in the first box there is nothing to chart, and no window is made.
    if (m_p1->count() == 0) {
        return;
    }
    // An existing window is restored from minimised, shown and brought forward. Form_Load runs
    // only for a newly made window.
    if (m_diskUsage != nullptr) {
        if (m_diskUsage->isMinimized()) {
            m_diskUsage->setWindowState(m_diskUsage->windowState() & ~Qt::WindowMinimized);
        }
        m_diskUsage->show();
        m_diskUsage->raise();
        m_diskUsage->activateWindow();
        return;
    }
    m_diskUsage = new frmDiskUsage(*this);
    m_diskUsage->Form_Load();
}

void KestromC::mnuToolsTopGrowers_Click()
{
    const QDateTime first = periodOf(m_p1);
    const QDateTime second = periodOf(m_p2);
    // Both boxes need a selected period, or nothing happens.
    if (!first.isValid() || !second.isValid()) {
        return;
    }
    // The node is the shown key's first two parts (r\node\...).
    const QStringList parts = ShownKey().split(places::kSeparator);
    // With the separator as a backslash, the shown key "r\srv1\data" splits into three parts and
    // gives "r\srv1". A key of fewer than two parts gives an empty node, which stands for the
    // network.
    const QString node = parts.size() >= 2 ? parts[0] + places::kSeparator + parts[1] : QString();
    if (m_topGrowers == nullptr) {
        m_topGrowers = new frmTopGrowers(*this);
    }
    m_topGrowers->Form_Load(first, second, node);
}

void KestromC::mnuToolsGrowthMap_Click()
{
    if (m_p1->count() == 0) {
        return;
    }
    if (m_growthMap == nullptr) {
        m_growthMap = new frmGrowthMap(*this);
        // The connection is made once, when the window is made. With the growth map as its
        // context, it is dropped when that window is destroyed, so it follows every later
        // screenShown.
        connect(this, &KestromC::screenShown, m_growthMap,
                [this] { m_growthMap->follow(ShownKey(), periodOf(m_p1), periodOf(m_p2)); });
    }
    // Each click also follows the current screen at once, before the window is shown.
    m_growthMap->follow(ShownKey(), periodOf(m_p1), periodOf(m_p2));
    if (m_growthMap->isMinimized()) {
        m_growthMap->setWindowState(m_growthMap->windowState() & ~Qt::WindowMinimized);
    }
    m_growthMap->show();
    m_growthMap->raise();
    m_growthMap->activateWindow();
}

void KestromC::setUnits(models::Units units)
{
    // The choice is written to the settings first. The model then changes its units, and the
    // layout pass runs again.
    viewer::writeSettingText(u"Options", u"Units",
                             units == models::Units::Automatic ? u"Automatic"_s : u"MB"_s);
    m_listModel->setUnits(units);
    Form_Resize();
}

void KestromC::mnuToolsOptions_Click()
{
    // The dialog is modal and lives on the stack, so it is gone when showModal returns and the
    // database state can be checked.
    frmOptions options(*this, this);
    options.showModal();
    // A compaction whose file would not open again closed the dialog with no database open:
    // the user chooses another one, or the program ends.
    if (!m_ended && m_database == nullptr) {
        (void)chooseCentralDatabase();
    }
}

QString KestromC::webPageAddress() const
{
    // The README path is built from the program folder in the options, not from the running
    // directory.
    return QUrl::fromLocalFile(m_options.programFolder + u"/README.md"_s).toString();
}

QString KestromC::mailAddress()
{
    return u"mailto:kestrom@example.org"_s;
}

void KestromC::mnuHelpHttp_Click()
{
    // A failure (no program for the page) is not reported.
    QDesktopServices::openUrl(QUrl(webPageAddress()));
}

void KestromC::mnuHelpMailto_Click()
{
    QDesktopServices::openUrl(QUrl(mailAddress()));
}

void KestromC::mnuHelpAbout_Click()
{
    frmAbout about(this);
    about.exec();
}

// --- Toolbar ----------------------------------------------------------------------------------

void KestromC::tb_ButtonClick(const QString& key)
{
    if (key == u"Graph") {
        GraphIt(SelectedKey());
    } else if (key == u"up1lvl") {
        UpOneLevel();
    } else if (key == u"piedisk") {
        mnuToolsChartFreeDiskSpace_Click();
    } else if (key == u"growthmap") {
        mnuToolsGrowthMap_Click();
    } else if (key == u"Copy") {
        mnuEditCopy_Click();
    }
}

void KestromC::UpOneLevel()
{
    // Nothing happens at the root, before anything is shown, or while the tree is empty.
    if (ShownKey().isEmpty() || ShownKey() == places::kRootKey || treeModel()->rowCount() == 0) {
        return;
    }
    // The selection is cleared first. FindT then shows and selects the parent's node and runs its
    // node-click handling. If no node has that key, FindT changes nothing.
    m_t->selectionModel()->clearSelection();
    FindT(places::itemKey(places::ParentPath(ShownKey())));
}

// --- Pop-up menus -----------------------------------------------------------------------------

void KestromC::t_MouseUp(Qt::MouseButton button, const QPoint& globalPos)
{
    // The log item is shown or hidden on every release, even without a right click, so it always
    // matches the current selection.
    m_mnuPopupsT->findChild<QAction*>(u"mnuPopupsTviewLogFile"_s)
        ->setVisible(isComputerKey(treeSelectedKey()));
    if (button == Qt::RightButton) {
        m_mnuPopupsT->popup(globalPos);
    }
}

void KestromC::l_MouseUp(Qt::MouseButton button, const QPoint& globalPos)
{
    m_mnuPopupsL->findChild<QAction*>(u"mnuPopupsLviewLogFile"_s)
        ->setVisible(isComputerKey(listSelectedKey()));
    if (button == Qt::RightButton) {
        m_mnuPopupsL->popup(globalPos);
    } else if (button == Qt::LeftButton && m_indrag) {
        m_indrag = false;
    }
}

void KestromC::mnuPopupsTexpand_Click()
{
    const QModelIndexList selected = m_t->selectionModel()->selectedIndexes();
    // Only the first selected node is expanded, and only while the tree has nodes.
    if (treeModel()->rowCount() > 0 && !selected.isEmpty()) {
        m_t->expand(selected.first());
    }
}

void KestromC::mnuPopupsTgraph_Click()
{
    GraphIt(treeSelectedKey());
}

void KestromC::mnuPopupsTviewLogFile_Click()
{
    if (const QString key = treeSelectedKey(); !key.isEmpty()) {
        ViewLogFile(key);
    }
}

void KestromC::mnuPopupsTopen_Click()
{
    if (const QString key = treeSelectedKey(); !key.isEmpty()) {
        OpenKey(key);
    }
}

void KestromC::mnuPopupsTexplore_Click()
{
    if (const QString key = treeSelectedKey(); !key.isEmpty()) {
        ExploreKey(key);
    }
}

void KestromC::mnuPopupsLDrillDown_Click()
{
    // A row without a tree node ("." or a place with nothing recorded below) stays as it is.
    if (const QString key = listSelectedKey(); !key.isEmpty()) {
        FindT(key);
    }
}

void KestromC::mnuPopupsLGraph_Click()
{
    GraphIt(listSelectedKey());
}

void KestromC::mnuPopupsLviewLogFile_Click()
{
    if (const QString key = listSelectedKey(); !key.isEmpty()) {
        ViewLogFile(key);
    }
}

void KestromC::mnuPopupsLCopy_Click()
{
    // Copy runs only with rows to copy. It copies the last focused control, not necessarily the
    // list.
    if (listModel()->rowCount() > 0) {
        mnuEditCopy_Click();
    }
}

void KestromC::mnuPopupsLopen_Click()
{
    if (const QString key = listSelectedKey(); !key.isEmpty()) {
        OpenKey(key);
    }
}

void KestromC::mnuPopupsLexplore_Click()
{
    if (const QString key = listSelectedKey(); !key.isEmpty()) {
        ExploreKey(key);
    }
}

// --- Drag -------------------------------------------------------------------------------------

void KestromC::l_StartDrag(const QString& key)
{
    // The flag and the key are set before exec, so the graph window can read them through indrag()
    // and dragkey() while the drop happens.
    m_indrag = true;
    m_dragkey = key;
    auto* mime = new QMimeData;
    // The key goes both as the viewer's own item-key type and as plain text.
    mime->setData(QString::fromLatin1(viewer::kItemKeyMimeType), key.toUtf8());
    mime->setText(key);
    auto* drag = new QDrag(m_l);
    drag->setMimeData(mime);
    // A key that no row holds gives row -1, an invalid index and a null icon, so the drag runs
    // without a pixmap.
    const QModelIndex row = listModel()->index(listModel()->rowOfKey(key), 0);
    const QIcon icon = row.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
        drag->setPixmap(icon.pixmap(QSize(16, 16), devicePixelRatioF()));
    }
    // The drop (on the graph window's chart) happens before exec returns.
    drag->exec(Qt::CopyAction);
    // exec has returned, so the drag is over. dragkey() keeps the last dragged key.
    m_indrag = false;
}

// --- Places on the desktop --------------------------------------------------------------------

QString KestromC::storedPathOf(const QString& k) const
{
    // A key with a tree node gives that node's stored path.
    const QModelIndex node = m_treeModel->indexOfKey(k);
    if (node.isValid()) {
        return m_treeModel->storedPathOf(node);
    }
    // Otherwise the path is built from the list. The shown node's stored path is joined with the
    // row's Name column text, so both the row and the shown node must exist.
    const int row = m_listModel->rowOfKey(k);
    const QModelIndex shown = m_treeModel->indexOfKey(m_shownKey);
    if (row < 0 || !shown.isValid()) {
        return {};
    }
    return places::join(
        m_treeModel->storedPathOf(shown),
        m_listModel->index(row, models::CompareListModel::NameColumn).data().toString());
}

void KestromC::OpenKey(const QString& k)
{
    viewer::openOnDesktop(this, viewer::placeUrl(storedPathOf(k), viewer::thisNodeName()));
}

void KestromC::ExploreKey(const QString& k)
{
    // The desktop's file manager shows a folder it is asked to open.
    OpenKey(k);
}

void KestromC::ViewLogFile(const QString& k)
{
    // Nothing happens with no open database, or with a key shorter than three characters.
    if (m_database == nullptr || k.size() < 3) {
        return;
    }
    const QString stored = storedPathOf(k);
    // The first two characters are dropped, from the stored path when it is known and from the key
    // itself otherwise. For example, "r\srv1" gives "srv1".
    const QString node = stored.isEmpty() ? k.mid(2) : stored.mid(2);
    std::optional<QString> log;
    // The query runs through readScreen, off the window's thread. The log is opened only when the
    // read succeeds and the query returns a file; a failure already showed its message box.
    if (readScreen([&log, node](kestrom::db::Database& db) {
            log = queries::nodeLogFile(db, node);
        }) == ScreenRead::Read
        && log) {
        viewer::openOnDesktop(this, viewer::nodeFileUrl(node, *log, viewer::thisNodeName()));
    }
}
