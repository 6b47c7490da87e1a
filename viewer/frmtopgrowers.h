#pragma once

#include "windowparts.h"

#include <QDateTime>
#include <QString>

class QMenu;
class QToolBar;
class QTreeView;

namespace kestrom::models {
class TopGrowersModel;
}

// The top growers window ("Top Growers"): the places that grew most between the main window's
// two periods, across the network or on one node, each byte counted once (only the deepest
// recorded places). From a row the user drills down to the place in the main window, graphs its
// history or copies the list. It reads through the main window's open database. Closing it
// destroys it; its placement is kept in the settings (section "frmTopGrowers").
class frmTopGrowers : public kestrom::viewer::ChildWindow
{
    Q_OBJECT

public:
    // The places listed.
    static constexpr int kTopCount = 100;

    explicit frmTopGrowers(kestrom::viewer::MainWindowLink& main);
    ~frmTopGrowers() override;

    // Shows the window (placement restored on the first call) and lists the growers from the
    // earlier of `p1` and `p2` to the later, below `nodeKey` (an item key, r\node) or across the
    // network ("r" or empty). The caption names the node or "All Servers" and both periods.
    void Form_Load(const QDateTime& p1, const QDateTime& p2, const QString& nodeKey);

    // A click on the heading of column `i` (from 1).
    void l_ColumnClick(int i);

    // Commands on the list's chosen row; none does anything without one.
    void mnuPopupsLDrillDown_Click();
    void mnuToolsGraph_Click();
    // Copies the whole list.
    void mnuEditCopy_Click();

    // The item key of the list's chosen row; empty when none is chosen.
    [[nodiscard]] QString selectedKey() const;

    [[nodiscard]] QTreeView* l() const noexcept { return m_l; }
    [[nodiscard]] kestrom::models::TopGrowersModel* model() const noexcept { return m_model; }
    [[nodiscard]] QMenu* mnuPopupsL() const noexcept { return m_mnuPopupsL; }
    [[nodiscard]] QWidget* picStartup() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void MakeL();

    bool m_placed = false; // the placement was restored
    QDateTime m_p1;
    QDateTime m_p2;
    QString m_nodeKey; // "r" for the network

    QToolBar* m_tb = nullptr;
    QTreeView* m_l = nullptr;
    kestrom::viewer::LoadingPanel* m_picStartup = nullptr;
    kestrom::models::TopGrowersModel* m_model = nullptr;
    QMenu* m_mnuPopupsL = nullptr;
};
