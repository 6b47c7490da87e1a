#pragma once

#include "forecast.h"
#include "windowparts.h"

#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QComboBox;
class QThread;
class QMenu;
class QToolBar;
class QTreeView;
class frmDiskGraph;

namespace kestrom::charts {
class DiskLegend;
class PieImages;
} // namespace kestrom::charts
namespace kestrom::db {
class Database;
}
namespace kestrom::models {
class DiskUsageModel;
}

// The disk usage window ("Disk Usage"): every disk the monitors recorded at either of two
// periods, with its size, free space and fullness at the later one and the growth of its used
// space since the earlier one, each row with a small pie of the disk; a legend of the pies'
// colours at the bottom, whose colours the user may change. From a disk the user drills down to
// it in the main window, graphs its history, opens it on the desktop or copies the list. It
// reads through the main window's open database and fills its own period boxes from the main
// window's periods. Closing it destroys it; its placement and colours are kept in the settings
// (section "frmDiskUsage").
//
// The list's columns are DiskUsageModel's: a column added there is laid out here with the
// others (the name column twice as wide as each number column, and wider when the list has room
// to spare past them). The Full in column costs more than the rest of the list (a forecast and
// the places to blame per disk, a few hundred milliseconds on a large history): a thread of the
// window's reads it on a connection of its own while the list is on the screen, which shows
// "..." until then.
class frmDiskUsage : public kestrom::viewer::ChildWindow
{
    Q_OBJECT

public:
    explicit frmDiskUsage(kestrom::viewer::MainWindowLink& main);
    ~frmDiskUsage() override;

    // Loads the window (placement, periods, colours, list) and shows it.
    void Form_Load();

    // A period box or a legend colour changed: rebuilds the list and its pies, when both boxes
    // have a period chosen.
    void CheckPeriods();
    void MakeLColumns();
    void MakeL();
    // The Full in column still waits for its forecasts.
    [[nodiscard]] bool forecastsPending() const noexcept { return m_forecastsPending; }
    // A click on the heading of column `i` (from 1).
    void l_ColumnClick(int i);

    // Commands on the list's chosen row; none does anything without one.
    void mnuPopupsLDrillDown_Click();
    // Graph: the chosen disk's used space and size over time with its forecast, up to the later
    // of the two periods, in the disk graph window (made on first use).
    void mnuToolsGraph_Click();
    void mnuEditCopy_Click();
    void mnuPopupsLopen_Click();
    void mnuPopupsLexplore_Click();
    // The toolbar's button with key `key`.
    void tb_ButtonClick(const QString& key);

    // The item key of the list's chosen row; empty when none is chosen.
    [[nodiscard]] QString selectedKey() const;
    [[nodiscard]] QWidget* LastFocusedControl() const noexcept { return m_lastFocusedControl; }

    // Controls.
    [[nodiscard]] QComboBox* p1() const noexcept { return m_p1; }
    [[nodiscard]] QComboBox* p2() const noexcept { return m_p2; }
    [[nodiscard]] QTreeView* l() const noexcept { return m_l; }
    [[nodiscard]] kestrom::models::DiskUsageModel* model() const noexcept { return m_model; }
    [[nodiscard]] kestrom::charts::DiskLegend* picLegend() const noexcept { return m_picLegend; }
    [[nodiscard]] const kestrom::charts::PieImages& pies() const noexcept { return *m_pies; }
    [[nodiscard]] QWidget* picStartup() const;
    [[nodiscard]] QMenu* mnuPopupsL() const noexcept { return m_mnuPopupsL; }
    [[nodiscard]] QAction* toolbarButton(const QString& key) const;
    // The disk graph window while it is open; nullptr otherwise.
    [[nodiscard]] frmDiskGraph* diskGraphWindow() const;

    void Form_Resize();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void ShowStartupPic();
    void LoadToolbar();
    // The place on the desktop of the chosen disk.
    void openSelected();
    // Gives the name column the list's width that the number columns leave, when that is more
    // than it has: the layout's allowance for borders and the scroll bar is more than they take.
    void fitNameColumn();
    // Starts reading the forecasts at `at` for the list of `generation` on the forecast thread,
    // after any read still running has ended.
    void startForecasts(int generation, const QDateTime& at);
    // The forecast thread's result: fills the Full in column, unless the list was made again
    // since it started (`generation` is then old). `failure` describes a failed read.
    void forecastsRead(int generation, const QList<kestrom::queries::DiskForecast>& forecasts,
                       const QString& failure);
    // Waits for the forecast thread, if one runs.
    void waitForForecasts();

    bool m_loading = false;       // the load fills the boxes: their handlers do nothing
    int m_forecastGeneration = 0; // counts the lists made: a queued forecast load of an older
                                  // list does nothing
    bool m_forecastsPending = false;
    // Reads the forecasts; joined before another starts and when the window ends.
    std::unique_ptr<QThread> m_forecastThread;
    // The forecast thread's connection, read-only, kept for the next read (its page cache stays
    // warm); used by one thread at a time. Opened on the first read of the database at
    // `m_forecastPath`.
    std::unique_ptr<kestrom::db::Database> m_forecastDatabase;
    QString m_forecastPath;
    QPointer<QWidget> m_lastFocusedControl;
    // Follows the application's focus; ended before the controls go.
    QMetaObject::Connection m_focusWatch;

    QWidget* m_client = nullptr;
    QToolBar* m_tb = nullptr;
    QWidget* m_placeholder1 = nullptr;
    QWidget* m_placeholder2 = nullptr;
    QComboBox* m_p1 = nullptr;
    QComboBox* m_p2 = nullptr;
    QTreeView* m_l = nullptr;
    kestrom::charts::DiskLegend* m_picLegend = nullptr;
    kestrom::viewer::LoadingPanel* m_picStartup = nullptr;
    kestrom::models::DiskUsageModel* m_model = nullptr;
    std::unique_ptr<kestrom::charts::PieImages> m_pies; // ild: the rows' pies
    QMenu* m_mnuPopupsL = nullptr;
    QPointer<frmDiskGraph> m_diskGraph;
};
