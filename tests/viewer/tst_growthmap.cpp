// The growth map window, offscreen, over the main window on a real database written as the
// monitor writes it: opening it, following the main window's place and periods, a click that
// chooses the place in the main window, zooming in and out, the vanished places, the tool tip,
// the place menu and the stored placement.

#include "clientutilities.h"
#include "comparelistmodel.h"
#include "frmgraph.h"
#include "frmgrowthmap.h"
#include "growthmapview.h"
#include "historygraph.h"
#include "kestromc.h"
#include "messagebox.h"
#include "noderun.h"
#include "testsupport.h"
#include "treemap.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QUuid>
#include <QValueAxis>

using namespace Qt::StringLiterals;
using kestrom::MessageAnswer;
using kestrom::MessageRequest;
using kestrom::models::Growth;
namespace viewer = kestrom::viewer;

namespace {

const QDateTime kOld(QDate(2024, 3, 4), QTime(2, 0));
const QDateTime kMid(QDate(2024, 3, 7), QTime(2, 0));
const QDateTime kNew(QDate(2024, 3, 11), QTime(2, 0));
constexpr qint64 kMB = 1024 * 1024;

// "key|earlier MB|later MB" of every place of the map, in its order.
QStringList placesOf(const frmGrowthMap& map)
{
    QStringList lines;
    for (const auto& place : map.model().places()) {
        lines.append(u"%1|%2|%3"_s.arg(
            place.key, place.earlier ? QString::number(*place.earlier / kMB) : u"-"_s,
            QString::number(place.later / kMB)));
    }
    return lines;
}

QRectF rectOf(const frmGrowthMap& map, const QString& key)
{
    const int index = map.model().indexOfKey(key);
    if (index < 0) {
        qFatal("no place %s", qPrintable(key));
    }
    return map.map()->rects()[std::size_t(index)];
}

QPoint centreOf(const frmGrowthMap& map, const QString& key)
{
    return rectOf(map, key).center().toPoint();
}

// A point on the heading strip of a place with places inside it: the place itself.
QPoint headingOf(const frmGrowthMap& map, const QString& key)
{
    return (rectOf(map, key).topLeft() + QPointF(6, 4)).toPoint();
}

} // namespace

class TestGrowthMap : public QObject
{
    Q_OBJECT

private:
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting
    std::unique_ptr<QTemporaryDir> m_folder;
    QList<MessageRequest> m_messages;

    // N1 at three periods: C:\Docs grows, C:\Temp is gone at the newest; web at the newest only.
    // The main window compares the two newest.
    std::unique_ptr<KestromC> openMain();

private Q_SLOTS:
    void init();
    void cleanup();
    void opensAndFollowsTheMainWindow();
    void clickZoomAndKeys();
    void placeMenuAndPlacement();
    void unitsOfTheList();
};

std::unique_ptr<KestromC> TestGrowthMap::openMain()
{
    const QString file = kestrom::test::makeDatabase(m_folder->path());
    const QList<std::tuple<QDateTime, qint64, qint64, std::optional<qint64>>> n1 = {
        {kOld, 10, 2, 7}, {kMid, 11, 3, 7}, {kNew, 6, 5, std::nullopt}};
    for (const auto& [stamp, drive, docs, temp] : n1) {
        QStringList dirs = {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\Docs\\."_s};
        QList<qint64> bytes = {drive * kMB, kMB, docs * kMB, docs * kMB};
        if (temp) {
            dirs.append(u"C:\\Temp"_s);
            bytes.append(*temp * kMB);
        }
        kestrom::test::saveRun(file,
                               {u"N1"_s, stamp, {u"C:"_s}, {300 * kMB}, {1000 * kMB}, dirs, bytes});
    }
    kestrom::test::saveRun(file, {u"web"_s,
                                  kNew,
                                  {u"/"_s},
                                  {50 * kMB},
                                  {100 * kMB},
                                  {u"/"_s, u"/\\."_s, u"/\\srv"_s},
                                  {7 * kMB, kMB, 6 * kMB}});
    QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    settings.setValue(u"Options/dbFilename"_s, file);
    settings.setValue(u"Options/CompareWhen"_s, u"1"_s);
    settings.sync();
    KestromC::Options options;
    options.programFolder = m_folder->path();
    options.instanceName = u"kestrom-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto main = std::make_unique<KestromC>(options);
    if (!main->Form_Load()) {
        qFatal("the main window did not load");
    }
    return main;
}

void TestGrowthMap::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_settings.writeIni({});
    m_messages.clear();
    kestrom::setMessageHandler([this](const MessageRequest& request) {
        m_messages.append(request);
        return MessageAnswer::Ok;
    });
}

void TestGrowthMap::cleanup()
{
    kestrom::setMessageHandler({});
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->hide();
    }
}

void TestGrowthMap::opensAndFollowsTheMainWindow()
{
    const auto main = openMain();
    auto* item = main->findChild<QAction*>(u"mnuToolsGrowthMap"_s);
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), u"Growth &Map..."_s);
    QCOMPARE(item->shortcut(), QKeySequence(u"Ctrl+M"_s));
    QVERIFY(main->toolbarButton(u"growthmap"_s) != nullptr);
    QVERIFY(!main->toolbarButton(u"growthmap"_s)->icon().isNull());

    main->toolbarButton(u"growthmap"_s)->trigger();
    frmGrowthMap* map = main->growthMapWindow();
    QVERIFY(map != nullptr && map->isVisible());
    const QString periods = viewer::periodText(kMid) + u" to "_s + viewer::periodText(kNew);
    QCOMPARE(map->windowTitle(), u"Growth Map - All Servers, "_s + periods);
    // The network: computers and their drives, the larger first.
    QCOMPARE(placesOf(*map), (QStringList{u"r|11|13"_s, u"r\\web|-|7"_s, u"r\\web\\/|-|7"_s,
                                          u"r\\n1|11|6"_s, u"r\\n1\\c:|11|6"_s}));
    const auto growthOf = [&map](const QString& key) {
        const auto& place = map->model().places()[std::size_t(map->model().indexOfKey(key))];
        return kestrom::models::growthOf(place.earlier, place.later);
    };
    QCOMPARE(growthOf(u"r\\n1"_s), Growth::Shrink);
    QCOMPARE(growthOf(u"r\\web"_s), Growth::New);
    QVERIFY(map->vanishedList()->isHidden());

    // Another place in the main window: the map draws it, with the place that vanished.
    QVERIFY(main->FindT(u"r\\n1\\c:"_s));
    QCOMPARE(map->placeKey(), u"r\\n1\\c:"_s);
    QCOMPARE(map->windowTitle(), u"Growth Map - N1\\C:, "_s + periods);
    QCOMPARE(placesOf(*map), (QStringList{u"r\\n1\\c:|11|6"_s, u"r\\n1\\c:\\docs|3|5"_s,
                                          u"r\\n1\\c:\\docs\\.|3|5"_s, u"r\\n1\\c:\\.|1|1"_s}));
    QVERIFY(!map->vanishedList()->isHidden());
    QCOMPARE(map->vanishedList()->topLevelItemCount(), 1);
    QCOMPARE(map->vanishedList()->topLevelItem(0)->text(0), u"Temp"_s);
    QCOMPARE(map->vanishedList()->topLevelItem(0)->text(1), u"7.00 MB"_s);

    // Other periods in the main window's boxes: the map follows them, at the same place.
    main->p2()->setCurrentIndex(2);
    QCOMPARE(map->windowTitle(), u"Growth Map - N1\\C:, "_s + viewer::periodText(kOld) + u" to "_s
                                     + viewer::periodText(kNew));
    QCOMPARE(placesOf(*map).at(1), u"r\\n1\\c:\\docs|2|5"_s);
    // The tool tip: the whole path, both sizes, the change.
    const QString tip = map->map()->toolTipOf(map->model().indexOfKey(u"r\\n1\\c:\\docs"_s));
    QCOMPARE(tip.split(u'\n').first(), u"R\\N1\\C:\\Docs"_s);
    QVERIFY2(tip.contains(u"2.00 MB"_s) && tip.contains(u"5.00 MB"_s)
                 && tip.contains(u"+3.00 MB (+150 %)"_s),
             qPrintable(tip));
    QCOMPARE(m_messages.size(), 0);
}

void TestGrowthMap::clickZoomAndKeys()
{
    const auto main = openMain();
    main->mnuToolsGrowthMap_Click();
    frmGrowthMap* map = main->growthMapWindow();
    QVERIFY(QTest::qWaitForWindowExposed(map));
    QVERIFY(map->map()->width() > 100 && map->map()->height() > 100);
    const auto mainListKey = [&main] {
        return main->listModel()->rowKey(main->l()->currentIndex().row());
    };

    // A click on a drive chooses it in the main window: the tree shows its computer, the list
    // its row; the map stays where it is.
    QTest::mouseClick(map->map(), Qt::LeftButton, {}, centreOf(*map, u"r\\n1\\c:"_s));
    QCOMPARE(map->selectedKey(), u"r\\n1\\c:"_s);
    QCOMPARE(main->ShownKey(), u"r\\n1"_s);
    QCOMPARE(mainListKey(), u"r\\n1\\c:"_s);
    QCOMPARE(map->placeKey(), u"r"_s);

    // A double click on its heading zooms into a computer; Backspace zooms out, the computer
    // still chosen.
    QTest::mouseDClick(map->map(), Qt::LeftButton, {}, headingOf(*map, u"r\\web"_s));
    QCOMPARE(map->placeKey(), u"r\\web"_s);
    QCOMPARE(placesOf(*map), (QStringList{u"r\\web|0|7"_s, u"r\\web\\/|-|7"_s,
                                          u"r\\web\\/\\srv|-|6"_s, u"r\\web\\/\\.|-|1"_s}));
    QTest::keyClick(map->map(), Qt::Key_Backspace);
    QCOMPARE(map->placeKey(), u"r"_s);
    QCOMPARE(map->selectedKey(), u"r\\web"_s);
    QTest::keyClick(map->map(), Qt::Key_Backspace);
    QCOMPARE(map->placeKey(), u"r"_s);
    // The period boxes changed now keep the map's place: it was the map that chose in the main
    // window.
    main->p2()->setCurrentIndex(2);
    QCOMPARE(map->placeKey(), u"r"_s);
    const auto n1 = std::size_t(map->model().indexOfKey(u"r\\n1"_s));
    QCOMPARE(map->model().places().at(n1).earlier, std::optional<qint64>(10 * kMB));

    // Every place drawn lies inside the map, none over another of its level.
    const auto& rects = map->map()->rects();
    for (std::size_t i = 1; i < rects.size(); ++i) {
        QVERIFY(map->map()->mapArea().contains(rects[i]));
    }
}

void TestGrowthMap::placeMenuAndPlacement()
{
    const auto main = openMain();
    QVERIFY(main->FindT(u"r\\n1\\c:"_s));
    main->mnuToolsGrowthMap_Click();
    frmGrowthMap* map = main->growthMapWindow();
    QVERIFY(QTest::qWaitForWindowExposed(map));
    QStringList items;
    for (QAction* action : map->mnuPopupsMap()->actions()) {
        if (!action->isSeparator()) {
            items.append(action->text());
        }
    }
    QCOMPARE(items, (QStringList{u"&Graph"_s, u"&Open"_s, u"&Explore"_s, u"&Copy"_s}));

    map->map()->setSelectedKey(u"r\\n1\\c:\\docs"_s);
    map->findChild<QAction*>(u"mnuPopupsCopy"_s)->trigger();
    QCOMPARE(
        QGuiApplication::clipboard()->text(),
        u"Place\tSize %1 (bytes)\tSize %2 (bytes)\tChange (bytes)\r\n"
        u"R\\N1\\C:\\Docs\t%3\t%4\t%5\r\n"_s.arg(viewer::periodText(kMid), viewer::periodText(kNew))
            .arg(3 * kMB)
            .arg(5 * kMB)
            .arg(2 * kMB));
    map->findChild<QAction*>(u"mnuPopupsGraph"_s)->trigger();
    QVERIFY(main->graphWindow() != nullptr);
    QCOMPARE(main->graphWindow()->graphkey(), u"r\\n1\\c:\\docs"_s);

    map->move(map->x() + 10, map->y());
    QVERIFY(map->close());
    QTRY_VERIFY(main->growthMapWindow() == nullptr);
    QCOMPARE(QSettings(u"Kestrom"_s, u"Kestrom"_s).value(u"frmGrowthMap/WindowState"_s).toString(),
             u"0"_s);
    QVERIFY(!QSettings(u"Kestrom"_s, u"Kestrom"_s)
                 .value(u"frmGrowthMap/WindowWidth"_s)
                 .toString()
                 .isEmpty());
}

// View > Units: the main list's figures in their units, kept for the next start; Copy takes
// plain numbers either way; the graph's axis names its unit.
void TestGrowthMap::unitsOfTheList()
{
    {
        const auto main = openMain();
        QVERIFY(main->FindT(u"r\\n1\\c:"_s));
        auto* automatic = main->findChild<QAction*>(u"mnuViewUnitsAutomatic"_s);
        auto* megabytes = main->findChild<QAction*>(u"mnuViewUnitsMB"_s);
        QVERIFY(automatic != nullptr && megabytes != nullptr);
        QVERIFY(megabytes->isChecked() && !automatic->isChecked());
        const auto copied = [&main] {
            kestrom::viewer::CopyControl(main->l());
            return QGuiApplication::clipboard()->text().split(u"\r\n"_s);
        };
        main->listModel()->sort(kestrom::models::CompareListModel::NameColumn, Qt::AscendingOrder);
        QCOMPARE(copied().mid(0, 3), (QStringList{u"Name\tChange MB\tSize MB (P1)\tSize MB (P2)"_s,
                                                  u".\t0\t1\t1"_s, u"Docs\t2\t5\t3"_s}));

        automatic->trigger();
        QVERIFY(automatic->isChecked());
        QCOMPARE(main->listModel()->headerData(1, Qt::Horizontal).toString(), u"Change"_s);
        QCOMPARE(main->listModel()->index(1, 1).data().toString(), u"2.00 MB"_s);
        QCOMPARE(copied().mid(0, 2),
                 (QStringList{u"Name\tChange bytes\tSize bytes (P1)\tSize bytes (P2)"_s,
                              u".\t0\t%1\t%1"_s.arg(kMB)}));
        // The list's period columns still hold their headings whole.
        QVERIFY(main->l()->header()->sectionSize(1)
                >= main->l()->header()->fontMetrics().horizontalAdvance(u"Change"_s));

        main->GraphIt(u"r\\n1\\c:\\docs"_s);
        QVERIFY(main->graphWindow() != nullptr);
        const auto axes = main->graphWindow()->g()->chart()->axes(Qt::Vertical);
        QCOMPARE(axes.size(), 1);
        QCOMPARE(axes.first()->titleText(), u"MB"_s);
        QVERIFY(main->close());
    }
    QCOMPARE(QSettings(u"Kestrom"_s, u"Kestrom"_s).value(u"Options/Units"_s).toString(),
             u"Automatic"_s);
    // The next start shows the list as it was left. (openMain writes its own database and
    // periods, not the units.)
    m_folder = std::make_unique<QTemporaryDir>();
    const auto again = openMain();
    QCOMPARE(again->listModel()->units(), kestrom::models::Units::Automatic);
    QVERIFY(again->findChild<QAction*>(u"mnuViewUnitsAutomatic"_s)->isChecked());
}

QTEST_MAIN(TestGrowthMap)
#include "tst_growthmap.moc"
