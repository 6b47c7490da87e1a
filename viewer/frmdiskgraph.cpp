/*
 * Shows one disk's recorded history in a chart window. showDisk reads the periods and disk
 * histories through the main window's database, picks the history whose item key matches, and
 * hands its points to the chart with an optional forecast line. Placement is restored on the first
 * showDisk and saved on every close. Edit > Copy copies the chart to the clipboard.
 */
#include "frmdiskgraph.h"

#include "clientutilities.h"
#include "diskgraph.h"
#include "disks.h"
#include "error.h"
#include "forecast.h"
#include "messagebox.h"
#include "periods.h"
#include "places.h"

#include <QCloseEvent>
#include <QMenuBar>

using namespace Qt::StringLiterals;
namespace places = kestrom::places;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;

namespace {

// The settings section used when saving the placement, and the name passed to the child-window
// base.
const QString kWindowName = u"frmDiskGraph"_s;

// Designed size, in twips.
constexpr int kDesignWidth = 9000;
constexpr int kDesignHeight = 5400;

} // namespace

frmDiskGraph::frmDiskGraph(viewer::MainWindowLink& main)
    : ChildWindow(main, kWindowName, u"Disk Graph"_s)
{
    // Only a starting size: the stored placement restored on the first showDisk replaces it.
    resize(px(kDesignWidth), px(kDesignHeight));
    m_graph = new kestrom::charts::DiskGraph(this);
    m_graph->setObjectName(u"g"_s);
    m_graph->setFont(font());
    setCentralWidget(m_graph);
    QMenu* file = menuBar()->addMenu(u"&File"_s);
    file->setObjectName(u"mnuFile"_s);
    QAction* close = file->addAction(u"&Close"_s);
    close->setObjectName(u"mnuFileClose"_s);
    connect(close, &QAction::triggered, this, &QWidget::close);
    QMenu* edit = menuBar()->addMenu(u"&Edit"_s);
    edit->setObjectName(u"mnuEdit"_s);
    QAction* copy = edit->addAction(u"&Copy"_s);
    copy->setObjectName(u"mnuEditCopy"_s);
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(copy, &QAction::triggered, this, [this] { viewer::CopyControl(m_graph); });
}

frmDiskGraph::~frmDiskGraph() = default;

void frmDiskGraph::showDisk(const QString& diskKey, const QDateTime& at)
{
    // Restored once, on the first call, so that it comes before the first show() below.
    if (!m_placed) {
        restorePlacement();
        m_placed = true;
    }
    queries::DiskHistory disk;
    QList<queries::DiskPoint> window;
    std::optional<kestrom::charts::ForecastLine> line;
    // With no database or an invalid moment nothing is read: the chart gets an empty history and
    // no forecast line.
    if (m_main.database() != nullptr && at.isValid()) {
        setCursor(Qt::WaitCursor);
        try {
            kestrom::db::Database& db = *m_main.database();
            const QList<QDateTime> periods = queries::readPeriods(db); // newest first
            // Histories are read from the oldest recorded period (the last one in the newest-first
            // list); when no period is recorded, or `at` is older than all of them, they are read
            // from `at` itself.
            const QDateTime oldest = periods.isEmpty() ? at : std::min(periods.constLast(), at);
            for (const queries::DiskHistory& history : queries::diskHistories(db, oldest, at)) {
                // A history matches when the item key of its parent joined with its disk name
                // equals diskKey; the first match wins.
                if (places::itemKey(places::join(history.parent, history.disk)) == diskKey) {
                    disk = history;
                    break;
                }
            }
            // The readings of the "Full in" column: the forecast's days up to the moment.
            const QDateTime from = at.addDays(-queries::kForecastDays);
            for (const queries::DiskPoint& point : disk.points) {
                if (point.stamp >= from && point.stamp <= at) {
                    window.append(point);
                }
            }
            // The line is drawn only when the disk has a reading at exactly `at`; a disk last read
            // earlier gets its points but no forecast.
            if (!window.isEmpty() && window.constLast().stamp == at) {
                line = kestrom::charts::forecastLine(window, queries::forecastFull(window));
            }
        } catch (const std::exception& error) {
            // After an error the chart still gets whatever was gathered before it, possibly an
            // empty history.
            kestrom::showError(this, kestrom::describe(error),
                               u"The disk's history could not be read."_s);
        }
        unsetCursor();
    }
    // mid(2) drops the item key's leading "r\"; with no matching disk the name comes from diskKey
    // itself.
    const QString name =
        disk.disk.isEmpty() ? diskKey.mid(2) : places::join(disk.parent, disk.disk).mid(2);
    const QString shown = places::shownName(name);
    setWindowTitle(u"Disk Graph - %1"_s.arg(shown));
    m_graph->setDisk(u"%1 to %2"_s.arg(shown, viewer::periodText(at)), disk.points, line);
    // A minimised window is restored before it is raised, so a repeated showDisk brings it back
    // into view.
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void frmDiskGraph::closeEvent(QCloseEvent* event)
{
    // Saved under kWindowName on every close.
    viewer::SavePlacement(this, kWindowName);
    event->accept();
}
