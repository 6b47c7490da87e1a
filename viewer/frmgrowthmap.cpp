/*
 * Draws a treemap of the places below one place, sized at the later of two periods and set against
 * the earlier one, with the places that vanished between them listed in a narrow column beside it.
 * The main window calls follow() with its shown place and periods. follow() restores the placement
 * once and calls load() only when the place or the period pair changed, or when nothing has been
 * drawn yet. zoomTo() and zoomOut() move m_placeKey and call load() too. load() reads the rows,
 * works out the place's display path, refills m_model, sets the title and texts and refills the
 * vanished list. A click goes to chooseInMain(), which raises m_choosingInMain so that a follow()
 * arriving while it runs leaves the map's place alone. The commands act on chosenPlace().
 */
#include "frmgrowthmap.h"

#include "clientutilities.h"
#include "comparelistmodel.h"
#include "error.h"
#include "growthmap.h"
#include "growthmapview.h"
#include "messagebox.h"
#include "numbertexts.h"
#include "places.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>

using namespace Qt::StringLiterals;
namespace models = kestrom::models;
namespace places = kestrom::places;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;

namespace {

// Serves both as the window's name for ChildWindow and as the settings section that closeEvent
// saves the placement under.
const QString kWindowName = u"frmGrowthMap"_s;

// Designed size, in twips.
constexpr int kDesignWidth = 10800;
constexpr int kDesignHeight = 7200;
// At the network the map reads the computers and their drives: every level below would be the
// whole database.
constexpr int kNetworkDepth = 2;

} // namespace

frmGrowthMap::frmGrowthMap(viewer::MainWindowLink& main)
    : ChildWindow(main, kWindowName, u"Growth Map"_s)
{
    buildControls();
    buildMenus();
}

frmGrowthMap::~frmGrowthMap() = default;

void frmGrowthMap::buildControls()
{
    resize(px(kDesignWidth), px(kDesignHeight));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(u"splitter"_s);
    splitter->setChildrenCollapsible(false);
    m_map = new kestrom::charts::GrowthMapView(splitter);
    m_map->setObjectName(u"map"_s);
    // The view reads m_model, a member of this window, so it lives as long as the view; load()
    // refills it and then calls modelChanged() on the view.
    m_map->setModel(&m_model);
    m_vanished = new QTreeWidget(splitter);
    m_vanished->setObjectName(u"vanished"_s);
    m_vanished->setRootIsDecorated(false);
    m_vanished->setColumnCount(2);
    m_vanished->setHeaderLabels({u"Vanished"_s, u"Former size"_s});
    // The name column takes whatever width is left and the size column fits its numbers, so a
    // narrow list cuts names short (in the middle) rather than sizes.
    m_vanished->header()->setStretchLastSection(false);
    m_vanished->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_vanished->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_vanished->setTextElideMode(Qt::ElideMiddle);
    m_vanished->setSelectionMode(QAbstractItemView::NoSelection);
    m_vanished->setFocusPolicy(Qt::NoFocus);
    splitter->addWidget(m_map);
    splitter->addWidget(m_vanished);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    // The first split is 3:1 of the designed width; after that the stretch factors 4:1 share out
    // any resize.
    splitter->setSizes({px(kDesignWidth) * 3 / 4, px(kDesignWidth) / 4});
    setCentralWidget(splitter);

    connect(m_map, &kestrom::charts::GrowthMapView::placeClicked, this,
            &frmGrowthMap::chooseInMain);
    connect(m_map, &kestrom::charts::GrowthMapView::zoomInRequested, this, &frmGrowthMap::zoomTo);
    connect(m_map, &kestrom::charts::GrowthMapView::zoomOutRequested, this, &frmGrowthMap::zoomOut);
    // The lambda reads m_mnuPopupsMap, which buildMenus() creates after this function; a right
    // click can only come once the constructor has run both.
    connect(m_map, &kestrom::charts::GrowthMapView::menuRequested, this,
            [this](const QString& /*key*/, const QPoint& at) { m_mnuPopupsMap->popup(at); });
}

void frmGrowthMap::buildMenus()
{
    QMenu* file = menuBar()->addMenu(u"&File"_s);
    file->setObjectName(u"mnuFile"_s);
    QAction* close = file->addAction(u"&Close"_s);
    close->setObjectName(u"mnuFileClose"_s);
    connect(close, &QAction::triggered, this, &QWidget::close);
    QMenu* edit = menuBar()->addMenu(u"&Edit"_s);
    edit->setObjectName(u"mnuEdit"_s);
    viewer::addMenuItem(edit, this, u"mnuEditCopy"_s, u"&Copy"_s, &frmGrowthMap::mnuEditCopy_Click,
                        QKeySequence(Qt::CTRL | Qt::Key_C));
    QMenu* view = menuBar()->addMenu(u"&View"_s);
    view->setObjectName(u"mnuView"_s);
    viewer::addMenuItem(view, this, u"mnuViewZoomOut"_s, u"Zoom &Out"_s, &frmGrowthMap::zoomOut,
                        QKeySequence(Qt::Key_Backspace))
        ->setShortcutContext(Qt::WidgetShortcut); // the map's own key does it
    QMenu* tools = menuBar()->addMenu(u"&Tools"_s);
    tools->setObjectName(u"mnuTools"_s);
    viewer::addMenuItem(tools, this, u"mnuToolsGraph"_s, u"&Graph"_s,
                        &frmGrowthMap::mnuToolsGraph_Click, QKeySequence(Qt::CTRL | Qt::Key_G));

    // The place menu, as the main window's: Graph, Open, Explore, Copy.
    auto* popups = new QMenu(u"&Popups"_s, this);
    popups->setObjectName(u"mnuPopups"_s);
    // The Popups menu is parented to the window but never added to the menu bar; only its Map
    // submenu is shown, at the point of the right click.
    m_mnuPopupsMap = popups->addMenu(u"Map"_s);
    m_mnuPopupsMap->setObjectName(u"mnuPopupsMap"_s);
    viewer::addMenuItem(m_mnuPopupsMap, this, u"mnuPopupsGraph"_s, u"&Graph"_s,
                        &frmGrowthMap::mnuToolsGraph_Click);
    m_mnuPopupsMap->addSeparator();
    viewer::addMenuItem(m_mnuPopupsMap, this, u"mnuPopupsOpen"_s, u"&Open"_s,
                        &frmGrowthMap::mnuPopupsOpen_Click);
    viewer::addMenuItem(m_mnuPopupsMap, this, u"mnuPopupsExplore"_s, u"&Explore"_s,
                        &frmGrowthMap::mnuPopupsExplore_Click);
    m_mnuPopupsMap->addSeparator();
    viewer::addMenuItem(m_mnuPopupsMap, this, u"mnuPopupsCopy"_s, u"&Copy"_s,
                        &frmGrowthMap::mnuEditCopy_Click);
}

// --- Following the main window ----------------------------------------------------------------

void frmGrowthMap::follow(const QString& shownKey, const QDateTime& p1, const QDateTime& p2)
{
    // The placement is restored on the first follow() rather than in the constructor, just before
    // the window is first drawn.
    if (!m_placed) {
        restorePlacement();
        m_placed = true;
    }
    // An empty shown key means the network: the map then draws the root.
    const QString key = shownKey.isEmpty() ? places::kRootKey.toString() : shownKey;
    bool changed = false;
    // Compared with the key last followed, not with the map's place, so the main window reporting
    // the same place again keeps the zoom, and a new place replaces it unless the map chose it
    // itself.
    if (key != m_followedKey) {
        m_followedKey = key;
        // A place the map itself chose in the main window keeps the map where it is.
        if (!m_choosingInMain && key != m_placeKey) {
            m_placeKey = key;
            changed = true;
        }
    }
    // Ordered so that either order gives the same pair: p1 later than p2 and p2 later than p1 both
    // store p2 as m_earlier.
    const QDateTime earlier = std::min(p1, p2);
    const QDateTime later = std::max(p1, p2);
    if (earlier != m_earlier || later != m_later) {
        m_earlier = earlier;
        m_later = later;
        changed = true;
    }
    // A first call draws even when nothing differs from the empty start values.
    if (changed || !m_loaded) {
        load();
    }
}

void frmGrowthMap::zoomTo(const QString& key)
{
    // A key that is not among the model's places zooms nowhere.
    const int index = m_model.indexOfKey(key);
    if (index < 0) {
        return;
    }
    // At the network the drives' places are not read yet; elsewhere a place with nothing below
    // it has nothing to zoom into.
    if (!m_model.places()[std::size_t(index)].hasChildren && m_placeKey != places::kRootKey) {
        return;
    }
    // The key is taken from the model's entry, so m_placeKey always holds the model's own spelling
    // of it.
    m_placeKey = m_model.places()[std::size_t(index)].key;
    load();
}

void frmGrowthMap::zoomOut()
{
    // An empty key means follow() has not run yet, so there is no parent to go to.
    if (m_placeKey == places::kRootKey || m_placeKey.isEmpty()) {
        return;
    }
    const QString from = m_placeKey;
    m_placeKey = places::ParentPath(m_placeKey).toString();
    load();
    // Set after load(), since load() replaces the model's places: the place zoomed out from stays
    // marked inside its parent's map.
    m_map->setSelectedKey(from);
}

void frmGrowthMap::load()
{
    // Set before the read, so a failed read still counts as a load; follow() reads again only once
    // the place or the periods change.
    m_loaded = true;
    QList<queries::MapPlace> rows;
    const bool network = m_placeKey == places::kRootKey;
    // Without a database or with an invalid period the rows stay empty, and the map shows its
    // empty text for the place.
    if (m_main.database() != nullptr && m_earlier.isValid() && m_later.isValid()) {
        setCursor(Qt::WaitCursor);
        try {
            rows = queries::placesBelow(*m_main.database(), m_placeKey, m_earlier, m_later,
                                        network ? kNetworkDepth : 0);
        } catch (const std::exception& error) {
            kestrom::showError(this, kestrom::describe(error),
                               u"The growth map could not be read."_s);
        }
        unsetCursor();
    }
    QString path = network ? places::kRoot.toString() : m_main.storedPathOf(m_placeKey);
    // The fallback path is the first row's parent, walked up until its item key is no longer than
    // the map's place key.
    if (path.isEmpty() && !rows.isEmpty()) {
        // Not in the main window's tree (it compares other periods now): the rows spell it.
        path = rows.first().parent;
        while (places::itemKey(path).size() > m_placeKey.size()) {
            path = places::ParentPath(path).toString();
        }
    }
    // When there is neither a stored path nor a row, the key itself is shown as the path.
    if (path.isEmpty()) {
        path = m_placeKey;
    }
    m_model.setPlaces(path, rows);

    const QString earlierText = viewer::periodText(m_earlier);
    const QString laterText = viewer::periodText(m_later);
    const QString where = network ? u"All Servers"_s : places::shownName(path.mid(2));
    setWindowTitle(u"Growth Map - %1, %2 to %3"_s.arg(where, earlierText, laterText));
    m_map->setPeriodTexts(earlierText, laterText);
    m_map->setEmptyText(u"Nothing is recorded below %1 at %2."_s.arg(where, laterText));
    m_map->modelChanged();

    m_vanished->clear();
    // The heading stays short beside a narrow list; the period is in its tool tip.
    m_vanished->headerItem()->setToolTip(
        0, u"Places recorded at %1 and gone at %2"_s.arg(earlierText, laterText));
    const QLocale locale;
    // Each vanished path loses the map place's path and one more character, so the list shows
    // names below the place. For a path of 10 characters the names start at character 11; the tool
    // tip keeps the full path.
    const qsizetype skip = path.size() + 1;
    for (const models::GrowthMapModel::Place& place : m_model.vanished()) {
        auto* item = new QTreeWidgetItem(m_vanished);
        const QString shown = places::shownName(place.path.mid(skip));
        item->setText(0, shown);
        item->setToolTip(0, places::shownName(place.path));
        // A vanished place without an earlier size shows a size of 0.
        item->setText(1, models::readableSize(place.earlier.value_or(0), locale));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The list is hidden when nothing vanished, so the splitter gives the map its whole width.
    m_vanished->setVisible(!m_model.vanished().isEmpty());
}

QString frmGrowthMap::selectedKey() const
{
    return m_map->selectedKey();
}

void frmGrowthMap::chooseInMain(const QString& key)
{
    // The list shows a place's entries: the tree opens to the parent, the list's row is chosen.
    const QScopedValueRollback choosing(m_choosingInMain, true);
    const QString parent = places::ParentPath(key).toString();
    // When the main window's tree cannot find the parent, nothing is chosen in its list either.
    if (!m_main.FindT(parent)) {
        return;
    }
    // A key that is not in the list's rows chooses nothing in the list; the tree stays at the
    // parent.
    if (const int row = m_main.listModel()->rowOfKey(key); row >= 0) {
        const QModelIndex index = m_main.listModel()->index(row, 0);
        m_main.l()->setCurrentIndex(index);
        m_main.l()->scrollTo(index);
    }
}

// --- Commands ---------------------------------------------------------------------------------

const models::GrowthMapModel::Place* frmGrowthMap::chosenPlace() const
{
    // Null only when the model holds no place, so every command does nothing then.
    if (m_model.places().empty()) {
        return nullptr;
    }
    const int index = m_model.indexOfKey(selectedKey());
    // With nothing selected, or with a key the model does not hold, the index is -1 and the
    // model's first place is used.
    return &m_model.places()[std::size_t(std::max(index, 0))];
}

void frmGrowthMap::mnuToolsGraph_Click()
{
    if (const auto* place = chosenPlace()) {
        m_main.GraphIt(place->key);
    }
}

void frmGrowthMap::mnuPopupsOpen_Click()
{
    // The network has no path to open on the desktop.
    if (const auto* place = chosenPlace(); place != nullptr && place->key != places::kRootKey) {
        viewer::openOnDesktop(this, viewer::placeUrl(place->path, viewer::thisNodeName()));
    }
}

void frmGrowthMap::mnuPopupsExplore_Click()
{
    // The desktop's file manager shows a folder it is asked to open.
    mnuPopupsOpen_Click();
}

void frmGrowthMap::mnuEditCopy_Click()
{
    const auto* place = chosenPlace();
    if (place == nullptr) {
        return;
    }
    const QString earlier = viewer::periodText(m_earlier);
    const QString later = viewer::periodText(m_later);
    // Lines end in CR LF. The two period texts go into the column headings.
    QString text =
        u"Place\tSize %1 (bytes)\tSize %2 (bytes)\tChange (bytes)\r\n"_s.arg(earlier, later);
    text += places::shownName(place->path) + u'\t'
            + (place->earlier ? QString::number(*place->earlier) : QString()) + u'\t'
            + QString::number(place->later) + u'\t'
            + QString::number(place->later - place->earlier.value_or(0)) + u"\r\n"_s;
    QGuiApplication::clipboard()->setText(text);
}

void frmGrowthMap::closeEvent(QCloseEvent* event)
{
    // The placement is stored before the close is accepted.
    viewer::SavePlacement(this, kWindowName);
    event->accept();
}
