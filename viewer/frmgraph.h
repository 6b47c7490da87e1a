#pragma once

#include "history.h"
#include "windowparts.h"

#include <QPointer>
#include <QString>

class QAction;
class QComboBox;
class QMenu;
class QToolBar;
class QTreeView;

namespace kestrom::charts {
class HistoryGraph;
}
namespace kestrom::models {
class HistoryModel;
}

// The graph window: how the size of one place (or of the whole network, key "r") developed over
// the recorded periods, as a line or bar chart beside the list of its points. One window serves
// every key: GraphIt() shows the key asked for and builds it afresh unless that key is shown
// already. The window reads through the main window's open database and fills its own period
// boxes from the main window's periods. Closing it destroys it; its settings (section
// "frmGraph") carry the chart's kind, the values it plots, the splitter and the placement over to
// the next opening.
class frmGraph : public kestrom::viewer::ChildWindow
{
    Q_OBJECT

public:
    explicit frmGraph(kestrom::viewer::MainWindowLink& main);
    ~frmGraph() override;

    // Shows the history of key `k`: loads and shows the window, or brings it forward when it
    // shows `k` already. An empty key does nothing; a key asked for while a build runs is built
    // after it.
    void GraphIt(const QString& k);
    // Rebuilds the list, the caption and the chart for `k`. A database that cannot be read is
    // said in a message box; the window then shows `k` without points.
    void MakeGL(const QString& k);
    // Draws the chart from the list, in the list's order, titled `s`.
    void MakeG(const QString& s);
    // A new period chosen in p1 or p2: rebuilds the key shown (nothing before the first build).
    void CheckPeriods();

    // The history list: MakeLColumns() empties it, MakeL() fills it with the points of key `d`
    // between the periods of p2 and p1, oldest first (a failed read raises, the list stays
    // empty).
    void MakeLColumns();
    void MakeL(const QString& d);
    // A click on the heading of column `i` (1 to 3).
    void l_ColumnClick(int i);

    // Commands: the toolbar's button with key `key`; the Graph menu's items, which draw as
    // their buttons do but leave the buttons as they are.
    void tb_ButtonClick(const QString& key);
    void mnuGraphBar_Click();
    void mnuGraphLine_Click();
    void mnuGraphSize_Click();
    void mnuGraphChange_Click();
    void mnuEditCopy_Click();
    void mnuFilePrint_Click();
    // A choice in the Skip box.
    void cmbSkip_Click();
    // Something dropped on the chart: the main window's dragged key is graphed.
    void g_DragDrop();

    [[nodiscard]] const QString& graphkey() const noexcept { return m_graphkey; }
    // 1: the chart plots sizes ("Size MB"), 2: changes ("Change MB").
    [[nodiscard]] int valuecol() const noexcept { return m_valuecol; }
    [[nodiscard]] QWidget* LastFocusedControl() const noexcept { return m_lastFocusedControl; }

    // Controls.
    [[nodiscard]] QComboBox* p1() const noexcept { return m_p1; }
    [[nodiscard]] QComboBox* p2() const noexcept { return m_p2; }
    [[nodiscard]] QComboBox* cmbSkip() const noexcept { return m_cmbSkip; }
    [[nodiscard]] QTreeView* l() const noexcept { return m_l; }
    [[nodiscard]] kestrom::charts::HistoryGraph* g() const noexcept { return m_g; }
    [[nodiscard]] kestrom::models::HistoryModel* model() const noexcept { return m_model; }
    [[nodiscard]] QWidget* picStartup() const;
    // A toolbar button by its key ("Copy", "lingraph", "bargraph", "sigma", "delta").
    [[nodiscard]] QAction* toolbarButton(const QString& key) const;

    // The splitter's left edge and its limits, in twips, and the layout pass.
    [[nodiscard]] double splitterLeft() const;
    void setSplitterLeft(double twips);
    [[nodiscard]] int SplitterMin() const noexcept { return m_splitterMin; }
    [[nodiscard]] int SplitterMax() const noexcept { return m_splitterMax; }
    void Form_Resize();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void Form_Load();
    void ShowStartupPic();
    void LoadToolbar();
    void raiseBoxes();
    // The chart's title for key `k`: its network path, "All Servers" for the root.
    [[nodiscard]] static QString titleOf(const QString& k);

    bool m_loaded = false;
    bool m_loading = false;  // the load fills the boxes: their handlers do nothing
    bool m_building = false; // GraphIt is building a key
    QString m_pendingKey;    // asked for while a build ran
    QString m_graphkey;
    int m_valuecol = 1;
    kestrom::queries::Skip m_skip = kestrom::queries::Skip::All;
    int m_firstDay = 0; // of the week, for weekly points: read when Skip is chosen
    int m_splitterMin = 0;
    int m_splitterMax = 0;
    QPointer<QWidget> m_lastFocusedControl;
    // Follows the application's focus; ended before the controls go.
    QMetaObject::Connection m_focusWatch;

    QWidget* m_client = nullptr;
    QToolBar* m_tb = nullptr;
    QWidget* m_placeholder1 = nullptr;
    QWidget* m_placeholder2 = nullptr;
    QWidget* m_placeholderSkip = nullptr;
    QComboBox* m_p1 = nullptr;
    QComboBox* m_p2 = nullptr;
    QComboBox* m_cmbSkip = nullptr;
    QTreeView* m_l = nullptr;
    QWidget* m_picResizer = nullptr;
    kestrom::charts::HistoryGraph* m_g = nullptr;
    kestrom::viewer::LoadingPanel* m_picStartup = nullptr;
    kestrom::models::HistoryModel* m_model = nullptr;
    QMenu* m_mnuPopupsL = nullptr;
    QMenu* m_mnuPopupsG = nullptr;
};
