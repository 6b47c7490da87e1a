#pragma once

#include "growthmapmodel.h"
#include "windowparts.h"

#include <QDateTime>
#include <QString>

class QMenu;
class QTreeWidget;

namespace kestrom::charts {
class GrowthMapView;
}

// The growth map window ("Growth Map"): the places below the main window's shown place as a
// treemap at the later of its two periods, coloured by their change since the earlier one, with
// the places that vanished meanwhile listed beside it. It follows the main window: another pair
// of periods or another shown place draws it again. A click chooses the place in the main
// window's tree and list too; a double click zooms into a place, Backspace out again; a right
// click opens the place's menu (Graph, Open, Explore, Copy). It reads through the main window's
// open database. Closing it destroys it; its placement is kept in the settings (section
// "frmGrowthMap").
class frmGrowthMap : public kestrom::viewer::ChildWindow
{
    Q_OBJECT

public:
    explicit frmGrowthMap(kestrom::viewer::MainWindowLink& main);
    ~frmGrowthMap() override;

    // Shows the window (placement restored on the first call) for the main window's shown place
    // (an item key) and its periods `p1` and `p2` (either order). A place other than the one
    // last followed becomes the map's place; the same one keeps the map's zoom. Drawn again only
    // when the place or the periods changed.
    void follow(const QString& shownKey, const QDateTime& p1, const QDateTime& p2);
    // Draws the place with item key `key` (a place of the map; "r" for the network).
    void zoomTo(const QString& key);
    // Draws the parent of the map's place; nothing at the network.
    void zoomOut();

    // The place the map draws (an item key) and the place chosen in it.
    [[nodiscard]] const QString& placeKey() const noexcept { return m_placeKey; }
    [[nodiscard]] QString selectedKey() const;
    [[nodiscard]] kestrom::charts::GrowthMapView* map() const noexcept { return m_map; }
    [[nodiscard]] const kestrom::models::GrowthMapModel& model() const noexcept { return m_model; }
    [[nodiscard]] QTreeWidget* vanishedList() const noexcept { return m_vanished; }
    [[nodiscard]] QMenu* mnuPopupsMap() const noexcept { return m_mnuPopupsMap; }

    // The place menu's items and the menu bar's: each acts on the chosen place (the map's place
    // when none is chosen).
    void mnuToolsGraph_Click();
    void mnuPopupsOpen_Click();
    void mnuPopupsExplore_Click();
    // Copies the chosen place as a heading line and a line of its path and bytes (tab-separated,
    // plain numbers).
    void mnuEditCopy_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    // Reads the map's place again and draws it.
    void load();
    // Chooses the place with item key `key` in the main window's tree and list.
    void chooseInMain(const QString& key);
    [[nodiscard]] const kestrom::models::GrowthMapModel::Place* chosenPlace() const;

    bool m_placed = false;
    bool m_choosingInMain = false; // the main window shows a place the map chose
    QString m_followedKey;         // the main window's shown place, as last followed
    QString m_placeKey;            // the map's place
    QDateTime m_earlier;
    QDateTime m_later;
    bool m_loaded = false;

    kestrom::models::GrowthMapModel m_model;
    kestrom::charts::GrowthMapView* m_map = nullptr;
    QTreeWidget* m_vanished = nullptr;
    QMenu* m_mnuPopupsMap = nullptr;
};
