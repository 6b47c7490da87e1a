#pragma once

#include "compare.h"
#include "database.h"
#include "optionshost.h"
#include "windowparts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QComboBox;
class QKeyEvent;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;
class QTreeView;
class frmDiskUsage;
class frmGraph;
class frmGrowthMap;
class frmStartup;
class frmTopGrowers;

namespace kestrom::models {
class CompareListModel;
class PlaceTreeModel;
enum class Units;
} // namespace kestrom::models

namespace kestrom::viewer {
class LoadingPanel;
class ScreenReader;
class SingleInstance;
} // namespace kestrom::viewer

// The viewer's main window: a toolbar with the two period boxes, the tree of recorded places on
// the left, the list comparing the entries below the chosen place on the right, a splitter bar
// between them and a status bar. It also holds what the whole viewer shares: the database file
// name, the one open database of the run, the date separator and the recorded periods.
//
// Its source files are layers, each calling only the ones below it: the making of the window with
// the wiring of its signals and the start-up (kestromcstartup.cpp); the commands
// (kestromccommands.cpp); the database the window works on, chosen in the Options dialog when the
// stored one cannot be opened (kestromcdatabase.cpp); the user's handlers (kestromchandlers.cpp);
// what is shown for a pair of periods (kestromcscreen.cpp); the opening of the stored database
// file (kestromcopen.cpp); and the controls with their layout and the screen reads (kestromc.cpp).
//
// Form_Load() runs the whole start-up. Where the design says "end the program", the window
// records it (hasEnded), hides every window of the viewer without their close-down and emits
// programEnded(); the program's main connects that signal to the application's exit.
class KestromC : public QMainWindow,
                 public kestrom::viewer::MainWindowLink,
                 public kestrom::viewer::OptionsHost
{
    Q_OBJECT

public:
    struct Options
    {
        // The folder that may hold the location file "dbloc.txt".
        QString programFolder = QCoreApplication::applicationDirPath();
        // The local socket that makes the viewer single-instance; empty: the name of this
        // user's viewer (SingleInstance::instanceName()).
        QString instanceName;
    };

    explicit KestromC(Options options, QWidget* parent = nullptr);
    KestromC();
    ~KestromC() override;

    // The start-up. Returns false when the program ended on the way (a second instance, no
    // database, a database that cannot be opened).
    bool Form_Load();
    [[nodiscard]] bool hasEnded() const noexcept { return m_ended; }
    // Ends the program at once: no close-down, no saved settings.
    void endProgram() override;

    // The database: the stored file, or else one the user chooses in the Options dialog; false
    // when the program ended on the way.
    bool OpenCentralDatabase();
    bool reopenDatabase() override;
    // One try to open the database file: the open database, or the engine's words and kind.
    struct OpenAttempt
    {
        std::unique_ptr<kestrom::db::Database> database;
        QString failure;
        kestrom::Error::Kind kind = kestrom::Error::Kind::Other;
    };
    void CloseCentralDatabase() override;
    // The open database, or nullptr while none is open.
    [[nodiscard]] kestrom::db::Database* database() const noexcept override
    {
        return m_database.get();
    }
    [[nodiscard]] bool isDatabaseReadOnly() const noexcept;
    [[nodiscard]] const QString& DatabaseFileName() const noexcept override
    {
        return m_databaseFileName;
    }
    void setDatabaseFileName(const QString& name) override { m_databaseFileName = name; }

    // Periods. Other windows fill their own pair of boxes with LoadPeriods() and take the period
    // of an entry with periodOf(); their change handlers do nothing while isLoadingPeriods().
    void ReadPeriods();
    void ReadLastLooked();
    void LoadPeriods(QComboBox* first, QComboBox* second) override;
    void CheckPeriods();
    [[nodiscard]] const QList<QDateTime>& PeriodDates() const noexcept { return m_periodDates; }
    [[nodiscard]] qsizetype PeriodCount() const noexcept { return m_periodCount; }
    [[nodiscard]] bool isLoadingPeriods() const noexcept override { return m_loadingPeriods; }
    // The period of a box's selected entry; invalid when it has none.
    [[nodiscard]] QDateTime periodOf(const QComboBox* box) const;
    [[nodiscard]] const QDateTime& lastlooked() const noexcept { return m_lastlooked; }
    // What the Options dialog changed: the comparison rule, or the periods a purge removed.
    void comparisonChanged() override;
    void historyPurged() override;

    // Tree.
    void TreeAllParents();
    // The node-click handling for the node with key `k`.
    void t_NodeClick(const QString& k);
    // Shows the node with key `k`, runs the node-click handling for it and selects it; false
    // (and nothing changed) when no node has that key.
    bool FindT(const QString& k) override;

    // List.
    void MakeLColumns();
    void MakeL(const QString& d);
    // A click on the heading of column `i` (1 to 4).
    void l_ColumnClick(int i);
    // Sets the list's sort column (0 to 3) and order (0 ascending, 1 descending) and sorts, as
    // the Options dialog does; nothing while the list has no columns.
    void setListSort(int column, int order) override;

    // Keys and places.
    [[nodiscard]] const QString& ShownKey() const noexcept { return m_shownKey; }
    [[nodiscard]] const QString& SelectedKey() const noexcept { return m_selectedKey; }
    [[nodiscard]] QWidget* LastFocusedControl() const noexcept { return m_lastFocusedControl; }
    // The stored path of the place with item key `k` (its names as recorded): from the tree,
    // or from the list's row for an entry without a tree node; empty when neither knows it.
    [[nodiscard]] QString storedPathOf(const QString& k) const override;
    // Open and explore the place with key `k`, view the monitor log of the node with key `k`:
    // the desktop opens them; a place that cannot be reached is said in a message box.
    void OpenKey(const QString& k);
    void ExploreKey(const QString& k);
    void ViewLogFile(const QString& k);

    // Controls other windows and commands use.
    [[nodiscard]] QComboBox* p1() const noexcept override { return m_p1; }
    [[nodiscard]] QComboBox* p2() const noexcept override { return m_p2; }
    [[nodiscard]] QTreeView* t() const noexcept { return m_t; }
    [[nodiscard]] QTreeView* l() const noexcept override { return m_l; }
    [[nodiscard]] QStatusBar* sb() const noexcept { return m_sb; }
    [[nodiscard]] QWidget* picStartup() const noexcept;
    [[nodiscard]] frmStartup* splash() const noexcept { return m_splash.get(); }
    [[nodiscard]] kestrom::models::PlaceTreeModel* treeModel() const noexcept
    {
        return m_treeModel;
    }
    [[nodiscard]] kestrom::models::CompareListModel* listModel() const noexcept override
    {
        return m_listModel;
    }
    // A toolbar button by its key ("up1lvl", "Copy", "Graph", "piedisk", ...).
    [[nodiscard]] QAction* toolbarButton(const QString& key) const;
    // The hidden menu that holds the tree's and the list's pop-up menus.
    [[nodiscard]] QMenu* mnuPopups() const noexcept { return m_mnuPopups; }

    // The splitter bar's left edge and the layout pass, in twips.
    [[nodiscard]] double splitterLeft() const;
    void setSplitterLeft(double twips);
    [[nodiscard]] int SplitterMin() const noexcept { return m_splitterMin; }
    [[nodiscard]] int SplitterMax() const noexcept { return m_splitterMax; }
    void Form_Resize();

    // --- Commands: menus, toolbar, pop-up menus, drill-down and the list's drag ---------------

    // Shows the size history of key `k` in the graph window (made on first use); an empty key
    // does nothing.
    void GraphIt(const QString& k) override;
    // The graph, disk usage and top growers windows while they are open; nullptr otherwise.
    [[nodiscard]] frmGraph* graphWindow() const;
    [[nodiscard]] frmDiskUsage* diskUsageWindow() const;
    [[nodiscard]] frmTopGrowers* topGrowersWindow() const;
    [[nodiscard]] frmGrowthMap* growthMapWindow() const;

    // The menu bar's items.
    void mnuFilePrint_Click();
    void mnuFileExit_Click();
    void mnuEditCopy_Click();
    void mnuToolsGraph_Click();
    // Shows the disk usage window (or brings it forward) when there is a period to show.
    void mnuToolsChartFreeDiskSpace_Click();
    // Shows the top growers window (made on first use, listed again otherwise) for P1 and P2,
    // on the node of the place the tree shows, or the network when it shows the root.
    void mnuToolsTopGrowers_Click();
    // Shows the growth map window (made on first use) for the shown place and the boxes' periods;
    // it follows the window's screens from then on.
    void mnuToolsGrowthMap_Click();
    void mnuToolsOptions_Click();
    // View > Units: shows the list's sizes in `units` and keeps the choice in the settings.
    void setUnits(kestrom::models::Units units);
    void mnuHelpHttp_Click();
    void mnuHelpMailto_Click();
    void mnuHelpAbout_Click();
    // The Tools menu: a window of the viewer adds its item here.
    [[nodiscard]] QMenu* mnuTools() const noexcept { return m_mnuTools; }
    // The Help menu's two addresses: the project's page (the README installed beside the
    // programs, as a file URL) and a "mailto:" address.
    [[nodiscard]] QString webPageAddress() const;
    [[nodiscard]] static QString mailAddress();

    // The toolbar button with key `key` ("Graph", "up1lvl", "piedisk", "growthmap", "Copy"; others
    // do nothing).
    void tb_ButtonClick(const QString& key);
    // The list shows the parent of the place it shows (nothing at the root).
    void UpOneLevel();

    // A mouse button released over the tree or the list: "View log file" is offered only for a
    // computer; the right button opens the pop-up menu at `globalPos`.
    void t_MouseUp(Qt::MouseButton button, const QPoint& globalPos);
    void l_MouseUp(Qt::MouseButton button, const QPoint& globalPos);
    // The tree's pop-up items act on the tree's selected node, the list's on its selected row.
    void mnuPopupsTexpand_Click();
    void mnuPopupsTgraph_Click();
    void mnuPopupsTviewLogFile_Click();
    void mnuPopupsTopen_Click();
    void mnuPopupsTexplore_Click();
    // Drill down (also a double click on a row): the tree opens to the row's place and the list
    // shows its entries; a row without a tree node leaves everything as it was.
    void mnuPopupsLDrillDown_Click();
    void mnuPopupsLGraph_Click();
    void mnuPopupsLviewLogFile_Click();
    void mnuPopupsLCopy_Click();
    void mnuPopupsLopen_Click();
    void mnuPopupsLexplore_Click();

    // The list's drag of a row onto the graph window's chart: whether a drag runs, and the
    // dragged row's key (kept after the drag ends).
    [[nodiscard]] bool indrag() const noexcept { return m_indrag; }
    [[nodiscard]] const QString& dragkey() const noexcept override { return m_dragkey; }
    [[nodiscard]] QWidget* mainWidget() override { return this; }

Q_SIGNALS:
    void programEnded();
    // The start-up asks for the disk usage window ("ShowDiskAtStartup" is 1).
    void chartFreeDiskSpaceRequested();
    // The tree and the list show another screen: another place, or another pair of periods.
    void screenShown();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    // Connects the controls' signals to the user's handlers.
    void wireHandlers();
    bool ActivatePreviousInstanceIfThereIsOne();
    void activateFromLaterStart();
    void importLocationFile();
    // Opens the stored database file (read again from the settings), waiting for locks and
    // repairing a damaged file once; Failed: it is missing, or its failure was told.
    enum class Opening
    {
        Opened,
        Failed,
        Ended, // the program ended meanwhile
    };
    Opening openStoredDatabase();
    // The user chooses another database in the Options dialog until one opens; false when the
    // program ended on the way.
    bool chooseCentralDatabase();
    // Opens `file`, waiting as long as another program holds it locked and saying so; nullopt
    // when the program ended meanwhile.
    std::optional<OpenAttempt> openWaitingForLocks(const QString& file);
    void ShowStartupPic();
    void LoadImageLists();
    void LoadToolbar();
    void showReadOnlyNote();
    void l_Click();
    // Gives every column of the list `width` pixels, or what its heading needs if more.
    void setColumnWidths(int width);
    void setStatus(const QString& text);
    // Runs one screen's queries inside one read transaction, off the window's thread: the
    // window answers meanwhile, and says so while another program's lock keeps the read
    // waiting. A failure is shown in one message box.
    enum class ScreenRead
    {
        Read,
        Failed,
        Closed, // the database was closed meanwhile, or the program ends
    };
    ScreenRead readScreen(const std::function<void(kestrom::db::Database&)>& queries);
    // Reads the tree of the boxes' pair (`withTree`) and the list of the place with key `d` (none
    // when empty) in one read, and shows them. Failed: what was shown stays (the list's rows
    // and their node). Dropped: the user asked for another screen meanwhile, which shows
    // instead, or the window closes.
    enum class Screen
    {
        Shown,
        Failed,
        Dropped,
    };
    Screen showScreen(const QString& d, bool withTree);
    void loadTree(const QList<QString>& paths);
    // Fills the list with the rows of `d`; `same`: both boxes hold one period.
    void loadList(const QString& d, const QList<kestrom::queries::ChildSizes>& children, bool same);
    // Fills a pair of boxes with the periods and chooses the pair the comparison rule names.
    void fillPeriodBoxes(QComboBox* first, QComboBox* second);
    // Sets the main window's boxes to `pair` (no box handler runs).
    void showPairInBoxes(const std::pair<QDateTime, QDateTime>& pair);
    // Selects the tree's node with key `k`, if there is one, as the window's own selection.
    void selectNode(const QString& k);
    // The first screen after the start-up: the list's columns in the stored order, the tree of
    // the boxes' pair with its root shown.
    void ShowFirstScreen();
    void placeStatusBar();
    [[nodiscard]] int px(double twips) const;
    [[nodiscard]] double twips(int pixels) const;

    Options m_options;
    bool m_ended = false;
    bool m_loaded = false;

    // Shared by the whole viewer.
    QString m_databaseFileName;
    std::unique_ptr<kestrom::db::Database> m_database;
    QList<QDateTime> m_periodDates;
    qsizetype m_periodCount = 0;
    bool m_loadingPeriods = false;
    bool m_treeBuilt = false;
    kestrom::viewer::ScreenReader* m_screenReader = nullptr;
    int m_screen = 0; // counts the screens asked for: one read for an older one is dropped
    // What the list shows: the place, its rows and the pair of periods they were read for.
    QString m_listKey;
    QList<kestrom::queries::ChildSizes> m_listChildren;
    std::pair<QDateTime, QDateTime> m_listPeriods;

    // The window's own state.
    QDateTime m_lastlooked;
    int m_splitterMin = 0;
    int m_splitterMax = 0;
    QString m_shownKey;
    QString m_selectedKey;
    QPointer<QWidget> m_lastFocusedControl;
    bool m_selecting = false;      // the window itself is selecting a node or row
    QElapsedTimer m_statusPainted; // since the status bar was last painted at once
    // Keeps the last focused control; ended with the window, before its controls go.
    QMetaObject::Connection m_focusConnection;

    kestrom::viewer::SingleInstance* m_instance = nullptr;
    // The first instance's window handle being written to the settings on a thread of its own
    // (a settings file is written through to the disk, which costs more than the rest of the
    // start-up before the database); the window waits for it as it goes.
    std::future<void> m_instanceWrite;
    // The start-up splash, a top-level window of its own; owned here so that a start-up that
    // ends early (a refused database, a quit from a message box) still frees it.
    std::unique_ptr<frmStartup> m_splash;

    // Controls.
    QWidget* m_client = nullptr;
    QToolBar* m_tb = nullptr;
    QWidget* m_placeholder1 = nullptr;
    QWidget* m_placeholder2 = nullptr;
    QComboBox* m_p1 = nullptr;
    QComboBox* m_p2 = nullptr;
    QTreeView* m_t = nullptr;
    QWidget* m_picResizer = nullptr;
    QTreeView* m_l = nullptr;
    QStatusBar* m_sb = nullptr;
    QLabel* m_readOnlyNote = nullptr;
    kestrom::viewer::LoadingPanel* m_picStartup = nullptr;
    QMenu* m_mnuPopups = nullptr;
    kestrom::models::PlaceTreeModel* m_treeModel = nullptr;
    kestrom::models::CompareListModel* m_listModel = nullptr;

    // --- Commands --------------------------------------------------------------------------------
    void buildCommands();
    [[nodiscard]] QString treeSelectedKey() const;
    [[nodiscard]] QString listSelectedKey() const;
    // Drags the list's row with key `key` (as an item key) until the drag ends.
    void l_StartDrag(const QString& key);
    // Watches the mouse over the tree's and the list's viewports, and their keys.
    bool commandEvent(QObject* watched, QEvent* event);
    // Enter runs the default item of the tree's or the list's pop-up menu, Backspace goes up
    // one level, the Menu key and Shift+F10 open the pop-up menu; true when the key was used.
    bool commandKey(bool tree, const QKeyEvent& key);

    // Hands the tree's and the list's viewport events to commandEvent(); owned by the window,
    // deleted first when it goes.
    QObject* m_commandWatch = nullptr;
    QMenu* m_mnuTools = nullptr;
    QMenu* m_mnuPopupsT = nullptr;
    QMenu* m_mnuPopupsL = nullptr;
    QPointer<frmGraph> m_graph;
    QPointer<frmDiskUsage> m_diskUsage;
    QPointer<frmTopGrowers> m_topGrowers;
    QPointer<frmGrowthMap> m_growthMap;
    bool m_indrag = false;
    QString m_dragkey;
    QPoint m_dragStart;     // where the left button went down over the list
    QString m_dragStartKey; // the row under it
};
