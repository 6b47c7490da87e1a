/*
 * Runs the disk usage window. Two period boxes on a toolbar pick a pair of periods; the list shows
 * each disk across them with a pie per row, and a colour legend sits beneath. Form_Load fills the
 * boxes from the main window, sizes the columns, then calls MakeL; later changes to either box, or
 * to a legend colour, rebuild columns and rows through CheckPeriods. MakeL reads the disks on the
 * main window's connection, then starts a thread with its own connection to read the forecasts;
 * the thread posts its result back, and the result is dropped unless its generation is still
 * current. When the window is destroyed, its thread connection goes to a process-wide spare slot
 * for the next window.
 */
#include "frmdiskusage.h"

#include "clientutilities.h"
#include "database.h"
#include "disklegend.h"
#include "diskpie.h"
#include "disks.h"
#include "diskusagemodel.h"
#include "error.h"
#include "forecast.h"
#include "frmdiskgraph.h"
#include "icons.h"
#include "messagebox.h"
#include "places.h"
#include "windowparts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QTreeView>

#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;
namespace charts = kestrom::charts;
namespace models = kestrom::models;
namespace places = kestrom::places;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;

namespace {

// The settings section for the placement, and the name passed to the child-window base.
const QString kWindowName = u"frmDiskUsage"_s;

// Designed sizes, in twips.
constexpr int kDesignWidth = 9000;
constexpr int kDesignHeight = 5400;
// The tool buttons' height, also used for the height of the period-box placeholders.
constexpr int kButtonHeight = 330;
constexpr int kButtonWidth = 345;
// The smallest width of a period box; a box is wider when periodBoxWidth says its texts need more.
constexpr int kPlaceholderWidth = 1800;
constexpr int kBoxHeight = 315;
// Room the list's columns leave when they are made, and on later layouts.
constexpr int kFirstColumnAllowance = 2121;
// Smaller than kFirstColumnAllowance, so the columns laid out on resize come out slightly wider
// than when they were first made.
constexpr int kColumnAllowance = 1818;
// The pies are 32 x 32 pixels (480 twips at 15 twips a pixel).
constexpr int kPieSize = 32;

// The forecast connection of a closed window, kept for the next window's thread: its page cache
// and prepared statements stay warm (on a year of 100 nodes a new connection's forecasts took
// 1.4 times a warm one's). One thread holds it at a time; the mutex guards the hand-over.
struct SpareConnection
{
    std::mutex mutex;
    std::unique_ptr<kestrom::db::Database> database;
};

SpareConnection& spareConnection()
{
    // A function-local static: created on first use, shared by every window in the process, and
    // kept until exit.
    static SpareConnection spare;
    return spare;
}

// The kept connection when it reads `path`, else none.
std::unique_ptr<kestrom::db::Database> takeSpareConnection(const QString& path)
{
    SpareConnection& spare = spareConnection();
    const std::lock_guard lock(spare.mutex);
    // A kept connection to another file stays in the slot; only a connection with a matching path
    // is handed over, which empties the slot.
    if (spare.database && spare.database->path() == path) {
        return std::move(spare.database);
    }
    return nullptr;
}

void keepSpareConnection(std::unique_ptr<kestrom::db::Database> database)
{
    // A window that never read forecasts, or whose last read failed, has nothing to keep; the
    // connection already in the slot then stays.
    if (!database) {
        return;
    }
    SpareConnection& spare = spareConnection();
    const std::lock_guard lock(spare.mutex);
    // Replaces, and so destroys, any connection already kept, so the slot holds at most one.
    spare.database = std::move(database);
}

} // namespace

frmDiskUsage::frmDiskUsage(viewer::MainWindowLink& main)
    : ChildWindow(main, kWindowName, u"Disk Usage"_s)
{
    // Nothing is read here; Form_Load fills the window.
    buildControls();
    buildMenus();
}

frmDiskUsage::~frmDiskUsage()
{
    // The thread's result is posted to this window: it ends first (its posted result goes with
    // the window).
    waitForForecasts();
    // Kept only after the wait, so no thread is still using it.
    keepSpareConnection(std::move(m_forecastDatabase));
    // The controls go with the window's base, which moves the focus while it deletes them.
    disconnect(m_focusWatch);
}

void frmDiskUsage::buildControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(u"client"_s);
    setCentralWidget(m_client);
    // Resizes of the client area reach eventFilter, which runs Form_Resize.
    m_client->installEventFilter(this);
    resize(px(kDesignWidth), px(kDesignHeight));

    m_p1 = new QComboBox(m_client);
    m_p1->setObjectName(u"p1"_s);
    m_p2 = new QComboBox(m_client);
    m_p2->setObjectName(u"p2"_s);
    for (QComboBox* box : {m_p1, m_p2}) {
        box->setMaxVisibleItems(20);
        // Every change in either box goes through CheckPeriods, which ignores it while this window
        // loads or while the main window refills its periods.
        connect(box, &QComboBox::currentIndexChanged, this, [this] { CheckPeriods(); });
    }

    m_tb = new QToolBar(m_client);
    m_tb->setObjectName(u"tb"_s);
    m_tb->setMovable(false);
    m_tb->setFloatable(false);
    m_tb->setIconSize(QSize(16, 16));
    m_tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Both boxes get the same width: the larger of the designed placeholder width and the width
    // the box's texts need.
    const int periodWidth = qMax(px(kPlaceholderWidth), viewer::periodBoxWidth(m_p1));
    m_placeholder1 =
        viewer::addPlaceholder(m_tb, u"p1"_s, u"Period 1"_s, periodWidth, px(kButtonHeight));
    m_placeholder2 =
        viewer::addPlaceholder(m_tb, u"p2"_s, u"Period 2"_s, periodWidth, px(kButtonHeight));
    // Hidden; tb_ButtonClick does nothing for this key.
    QAction* load = viewer::addToolButton(m_tb, u"Load"_s, QString(), QString());
    load->setVisible(false);
    m_tb->addSeparator();
    viewer::addToolButton(m_tb, u"Copy"_s, u"Copy"_s, u"copy"_s);
    m_tb->addSeparator();
    viewer::addToolButton(m_tb, u"Graph"_s, u"Graph"_s, u"bargraph"_s);
    m_tb->addSeparator();
    QAction* last = viewer::addToolButton(m_tb, u"lastbutton"_s, QString(), QString());
    last->setVisible(false);
    last->setEnabled(false);
    // Only actions with an object name are connected, and the name is the key passed to
    // tb_ButtonClick.
    for (QAction* action : m_tb->actions()) {
        if (!action->objectName().isEmpty()) {
            connect(action, &QAction::triggered, this,
                    [this, key = action->objectName()] { tb_ButtonClick(key); });
        }
    }

    m_model = new models::DiskUsageModel(QLocale::system(), this);
    m_l = viewer::makeReportList(m_client, m_model);
    m_l->setTextElideMode(Qt::ElideMiddle);
    m_l->setIconSize(QSize(kPieSize, kPieSize));
    m_l->setItemDelegate(new viewer::PaddedNumberDelegate(m_l));
    m_l->header()->setSectionsClickable(true);
    m_l->header()->setSortIndicatorShown(true);
    m_l->header()->setStretchLastSection(false);
    m_l->header()->setSectionsMovable(false);
    m_l->viewport()->installEventFilter(this);
    // Header sections count from 0 and l_ColumnClick's columns from 1: a click on section 2
    // reaches columnClick as column 3.
    connect(m_l->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { l_ColumnClick(section + 1); });
    // A double-click on empty space gives an invalid index and is ignored.
    connect(m_l, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            mnuPopupsLDrillDown_Click();
        }
    });

    m_picLegend = new charts::DiskLegend(m_client);
    m_picLegend->setObjectName(u"picLegend"_s);
    // The pies are drawn on the list's base colour at this window's pixel ratio.
    m_pies = std::make_unique<charts::PieImages>(
        charts::defaultPieColours(), m_l->palette().color(QPalette::Base), devicePixelRatioF());
    // A colour picked in the legend recolours the pies and rebuilds the list through CheckPeriods,
    // which reads the disks again.
    connect(m_picLegend, &charts::DiskLegend::colourChanged, this, [this] {
        m_pies->setColours(m_picLegend->colours());
        CheckPeriods();
    });

    m_picStartup = new viewer::LoadingPanel(m_client);

    // Each of the list and the two boxes becomes the last focused control when it gains the
    // focus: what Copy copies.
    m_focusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
            for (QWidget* control : {static_cast<QWidget*>(m_l), static_cast<QWidget*>(m_p1),
                                     static_cast<QWidget*>(m_p2)}) {
                // Focus landing on a child of a control, such as a combo box's line edit, counts
                // for that control; focus moving anywhere else leaves the last control in place.
                if (now != nullptr && (now == control || control->isAncestorOf(now))) {
                    m_lastFocusedControl = control;
                }
            }
        });
}

void frmDiskUsage::buildMenus()
{
    // The place-list menus come from the shared builder; Open and Explore are appended after a
    // separator.
    m_mnuPopupsL = viewer::addPlaceListMenus(this);
    m_mnuPopupsL->addSeparator();
    viewer::addMenuItem(m_mnuPopupsL, this, u"mnuPopupsLopen"_s, u"&Open"_s,
                        &frmDiskUsage::mnuPopupsLopen_Click);
    viewer::addMenuItem(m_mnuPopupsL, this, u"mnuPopupsLexplore"_s, u"&Explore"_s,
                        &frmDiskUsage::mnuPopupsLexplore_Click);
}

QWidget* frmDiskUsage::picStartup() const
{
    return m_picStartup;
}

QAction* frmDiskUsage::toolbarButton(const QString& key) const
{
    return viewer::toolbarAction(m_tb, key);
}

// --- Load -------------------------------------------------------------------------------------

void frmDiskUsage::Form_Load()
{
    {
        // m_loading holds true only inside this block, so box changes made while the periods load
        // do not each rebuild the list; it returns to its former value before MakeLColumns.
        const QScopedValueRollback loading(m_loading, true);
        restorePlacement();
        ShowStartupPic();
        LoadToolbar();
        m_lastFocusedControl = m_l;
        m_l->setFocus();

        // P1 the later, P2 the earlier of the main window's two periods (by position: the
        // newer period stands first).
        m_main.LoadPeriods(m_p1, m_p2);
        // The boxes are filled by the main window, and its selected positions are reused here; the
        // lower index is the newer period and goes to P1. For example, main indices 3 and 1 give
        // P1 1 and P2 3.
        const int first = m_main.p1()->currentIndex();
        const int second = m_main.p2()->currentIndex();
        // If either index falls outside these boxes, they keep the selection LoadPeriods gave
        // them.
        if (first >= 0 && second >= 0 && first < m_p1->count() && second < m_p2->count()) {
            m_p1->setCurrentIndex(qMin(first, second));
            m_p2->setCurrentIndex(qMax(first, second));
        }
    }
    // The legend colours come from the stored settings and are copied into the pie images before
    // any pie is drawn.
    m_picLegend->setColours(charts::readPieColours());
    m_pies->setColours(m_picLegend->colours());

    MakeLColumns();
    m_tb->repaint();
    // Lets the toolbar and loading panel paint before the columns and rows are laid out.
    QApplication::processEvents();
    Form_Resize();
    m_picStartup->hide();
    m_p1->raise();
    m_p2->raise();

    // The rows are read last, after the loading panel is hidden.
    MakeL();
    unsetCursor();
}

void frmDiskUsage::ShowStartupPic()
{
    m_picStartup->cover();
    show();
    m_picStartup->repaint();
}

void frmDiskUsage::LoadToolbar()
{
    m_tb->repaint();
    viewer::setButtonSize(m_tb, px(kButtonWidth), px(kButtonHeight));
    m_tb->setGeometry(0, 0, qMax(m_client->width(), m_tb->sizeHint().width()),
                      m_tb->sizeHint().height());
    m_tb->layout()->activate();
    viewer::layOver(m_p1, m_placeholder1, px(kBoxHeight));
    viewer::layOver(m_p2, m_placeholder2, px(kBoxHeight));
    m_tb->repaint();
    m_l->repaint();
}

// --- The list ---------------------------------------------------------------------------------

void frmDiskUsage::CheckPeriods()
{
    // Nothing is rebuilt until both boxes hold a selected period; the load itself calls
    // MakeLColumns and MakeL once at its end.
    if (m_loading || m_main.isLoadingPeriods() || m_p1->count() == 0 || m_p2->count() == 0
        || m_p1->currentIndex() < 0 || m_p2->currentIndex() < 0) {
        return;
    }
    MakeLColumns();
    MakeL();
}

void frmDiskUsage::MakeLColumns()
{
    m_model->MakeLColumns();
    m_pies->clear();
    // After the cache is cleared, the "default" pie is made again before MakePies adds the rows'
    // pies.
    m_pies->MakePie(u"default"_s, 1, 0, 0);
    const int columns = m_model->columnCount();
    // The width left after kFirstColumnAllowance is split into columns + 1 parts: two for the name
    // column and one for each other column. A list 9000 twips wide with 6 columns gives u = (9000
    // - 2121) / 7 = 982 twips, and a name column of 1964.
    const int u = int((twips(m_l->width()) - kFirstColumnAllowance) / (columns + 1));
    // A list no wider than the allowance keeps its present widths.
    if (u > 0) {
        viewer::setColumnWidth(m_l->header(), 0, px(2 * u));
        for (int c = 1; c < columns; ++c) {
            viewer::setColumnWidth(m_l->header(), c, px(u));
        }
        // The name column then takes any room the number columns and the scroll bar leave.
        fitNameColumn();
    }
    m_l->header()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
}

void frmDiskUsage::MakeL()
{
    setCursor(Qt::WaitCursor);
    m_model->MakeLColumns();
    // The periods the boxes hold (their own: a purge refreshes the main window's periods, not
    // this window's boxes).
    const QDateTime first = viewer::periodStamp(m_p1);
    const QDateTime second = viewer::periodStamp(m_p2);
    // Each call starts a new generation; forecastsRead drops a result posted for an older one.
    const int generation = ++m_forecastGeneration;
    // Cleared before reading, so a failed read leaves no forecast pending.
    m_forecastsPending = false;
    try {
        if (m_main.database() != nullptr && first.isValid() && second.isValid()) {
            m_model->setDisks(queries::disksOfPair(*m_main.database(), first, second), first,
                              second);
            m_model->setForecastsPending();
            m_forecastsPending = true;
            // Forecasts are read at the later of the two periods on a separate thread, while the
            // list already shows the disks with their forecasts pending.
            startForecasts(generation, std::max(first, second));
        }
    } catch (const std::exception& error) {
        kestrom::showError(this, kestrom::describe(error), u"The disks could not be read."_s);
    }
    // Pies and sort run whether or not the read succeeded, on whatever rows the model holds.
    charts::MakePies(*m_pies, *m_model);
    viewer::showSort(m_l, *m_model);
    unsetCursor();
}

void frmDiskUsage::startForecasts(int generation, const QDateTime& at)
{
    // One thread at a time: the window waits here until an earlier read ends, and that read's
    // posted result carries an old generation.
    waitForForecasts();
    const QString path = m_main.database()->path();
    // Called only when the main window has a database. A new file drops the thread's connection;
    // the thread opens one for the new path.
    if (path != m_forecastPath) {
        m_forecastDatabase.reset();
        m_forecastPath = path;
    }
    // The thread reads and writes m_forecastDatabase; the window touches it only after
    // waitForForecasts, so one thread uses it at a time.
    m_forecastThread.reset(QThread::create([this, generation, at] {
        QList<queries::DiskForecast> forecasts;
        QString failure;
        try {
            // A connection of the thread's own: the main window's serves the window meanwhile.
            if (!m_forecastDatabase) {
                // A spare connection kept by a destroyed window is taken only when it reads the
                // same file.
                m_forecastDatabase = takeSpareConnection(m_forecastPath);
            }
            if (!m_forecastDatabase) {
                m_forecastDatabase =
                    kestrom::db::openDatabase(m_forecastPath, kestrom::db::OpenMode::ReadOnly);
            }
            const kestrom::db::ReadTransaction read(*m_forecastDatabase);
            forecasts = queries::forecastDisks(*m_forecastDatabase, at);
        } catch (const std::exception& error) {
            m_forecastDatabase.reset(); // opened afresh for the next read
            failure = kestrom::describe(error);
        }
        // The forecasts are moved into the posted call, so forecastsRead runs on the window's
        // thread with its own copy.
        QMetaObject::invokeMethod(
            this,
            [this, generation, forecasts = std::move(forecasts), failure] {
                forecastsRead(generation, forecasts, failure);
            },
            Qt::QueuedConnection);
    }));
    m_forecastThread->start();
}

void frmDiskUsage::waitForForecasts()
{
    if (m_forecastThread) {
        m_forecastThread->wait();
        m_forecastThread.reset();
    }
}

void frmDiskUsage::forecastsRead(int generation, const QList<queries::DiskForecast>& forecasts,
                                 const QString& failure)
{
    // A result from an older MakeL, or one arriving when nothing is pending, is dropped.
    if (generation != m_forecastGeneration || !m_forecastsPending) {
        return;
    }
    m_forecastsPending = false;
    if (failure.isEmpty()) {
        m_model->setForecasts(forecasts);
        return;
    }
    // On failure the pending forecasts are cleared before the message is shown, so no row stays
    // waiting.
    m_model->clearForecasts();
    kestrom::showError(this, failure, u"The forecasts of the disks could not be read."_s);
}

void frmDiskUsage::l_ColumnClick(int i)
{
    viewer::columnClick(m_l, m_model, i);
}

QString frmDiskUsage::selectedKey() const
{
    return viewer::selectedKey(m_l);
}

// --- Commands ---------------------------------------------------------------------------------

void frmDiskUsage::mnuPopupsLDrillDown_Click()
{
    // With nothing selected there is no drill-down; otherwise the row's name text goes along with
    // its key.
    if (const QString key = selectedKey(); !key.isEmpty()) {
        viewer::drillDown(
            m_main, this, key, {},
            m_model->text(m_model->rowOfKey(key), models::DiskUsageModel::NameColumn));
    }
}

void frmDiskUsage::mnuToolsGraph_Click()
{
    const QString key = selectedKey();
    // The graph runs to the later of the two periods, the same moment the forecasts use.
    const QDateTime at = std::max(viewer::periodStamp(m_p1), viewer::periodStamp(m_p2));
    if (key.isEmpty() || !at.isValid()) {
        return;
    }
    // A graph window is made when none is held; showDisk brings it forward on later clicks.
    if (m_diskGraph == nullptr) {
        m_diskGraph = new frmDiskGraph(m_main);
    }
    m_diskGraph->showDisk(key, at);
}

frmDiskGraph* frmDiskUsage::diskGraphWindow() const
{
    return m_diskGraph;
}

void frmDiskUsage::mnuEditCopy_Click()
{
    // Copies whichever of the list and the two period boxes last had the focus; Form_Load starts
    // it at the list.
    viewer::CopyControl(m_lastFocusedControl);
}

void frmDiskUsage::openSelected()
{
    const QString key = selectedKey();
    if (key.isEmpty()) {
        return;
    }
    // The row's text is the disk's stored path below the root ("SRV1\C:").
    const QString name = m_model->text(m_model->rowOfKey(key), models::DiskUsageModel::NameColumn);
    // placeUrl turns the root joined with that text into a local, sftp or smb URL, judged against
    // this computer's node name.
    viewer::openOnDesktop(
        this, viewer::placeUrl(places::join(places::kRoot, name), viewer::thisNodeName()));
}

void frmDiskUsage::mnuPopupsLopen_Click()
{
    openSelected();
}

void frmDiskUsage::mnuPopupsLexplore_Click()
{
    // The desktop's file manager shows a folder it is asked to open.
    openSelected();
}

void frmDiskUsage::tb_ButtonClick(const QString& key)
{
    // Keys are the actions' object names; any other key does nothing.
    if (key == u"Copy") {
        mnuEditCopy_Click();
    } else if (key == u"Graph") {
        mnuToolsGraph_Click();
    }
}

// --- Layout and unload ------------------------------------------------------------------------

void frmDiskUsage::Form_Resize()
{
    // A minimised window keeps its layout; the next resize lays it out again.
    if (isMinimized()) {
        return;
    }
    // Each step stands alone: one whose sizes come out negative is passed over.
    const double innerWidth = twips(m_client->width());
    const double innerHeight = twips(m_client->height());
    // The list's left offset serves as the margin m on every side.
    const double m = twips(m_l->x());
    const double legendHeight = twips(m_picLegend->sizeHint().height());
    // The toolbar is never narrower than its contents.
    m_tb->resize(qMax(m_client->width(), m_tb->sizeHint().width()), m_tb->height());

    // The legend is pinned to the bottom, one margin up, at its preferred height.
    m_picLegend->setGeometry(m_picLegend->x(), px(innerHeight - legendHeight - m),
                             m_picLegend->width(), px(legendHeight));
    // The list starts below the toolbar (as high as the legend in the design).
    const double top = m + std::max(legendHeight, twips(m_tb->height())) + 60;
    const double width = innerWidth - 2 * m;
    // For example, an inner height of 5400 twips with a 300-twip legend, m = 60 and a top of 420
    // gives 5400 - 300 - 420 - 180 = 4500 twips.
    const double height = innerHeight - legendHeight - top - 3 * m;
    // A window too small for the list leaves the list where it was; the legend still spans the
    // width when the width allows.
    if (width >= 0 && height >= 0) {
        m_l->setGeometry(px(m), px(top), px(width), px(height));
    }
    if (width >= 0) {
        m_picLegend->setGeometry(px(m), m_picLegend->y(), px(width), m_picLegend->height());
    }
    const int columns = m_model->columnCount();
    // The same split as MakeLColumns, but with the smaller allowance and with u = 0 accepted.
    const int u = int((twips(m_l->width()) - kColumnAllowance) / (columns + 1));
    if (u >= 0) {
        viewer::setColumnWidth(m_l->header(), 0, px(2 * u));
        for (int c = 1; c < columns; ++c) {
            viewer::setColumnWidth(m_l->header(), c, px(u));
        }
        fitNameColumn();
    }
}

void frmDiskUsage::fitNameColumn()
{
    QHeaderView* header = m_l->header();
    int numbers = 0;
    for (int c = 1; c < m_model->columnCount(); ++c) {
        numbers += header->sectionSize(c);
    }
    // The vertical scroll bar's room is kept whether it shows or not: a list that fills up later
    // gets no horizontal one.
    const int room = m_l->width() - 2 * m_l->frameWidth()
                     - m_l->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_l)
                     - numbers;
    // The name column only grows; it is never narrowed below its share.
    if (room > header->sectionSize(0)) {
        header->resizeSection(0, room);
    }
}

bool frmDiskUsage::eventFilter(QObject* watched, QEvent* event)
{
    // Resizes that arrive before the legend exists, during buildControls, are ignored.
    if (watched == m_client && event->type() == QEvent::Resize) {
        if (m_picLegend != nullptr) {
            Form_Resize();
        }
    } else if (m_l != nullptr && watched == m_l->viewport()
               && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Releasing the right button over the list shows the place menu at the pointer, whether or
        // not a row is selected.
        if (mouse->button() == Qt::RightButton) {
            m_mnuPopupsL->popup(mouse->globalPosition().toPoint());
        }
    }
    // Events are never consumed here; they go on to the base filter.
    return QMainWindow::eventFilter(watched, event);
}

void frmDiskUsage::closeEvent(QCloseEvent* event)
{
    // Saved under kWindowName; the forecast thread is waited for in the destructor, not here.
    viewer::SavePlacement(this, kWindowName);
    event->accept();
}
