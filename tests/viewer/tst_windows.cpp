// The viewer's graph, disk usage and top growers windows and the main window's commands,
// offscreen, on a real
// database written as the monitor writes it. Message boxes and the colour dialog are answered
// through their seams.

#include "clientutilities.h"
#include "colourdialog.h"
#include "comparelistmodel.h"
#include "database.h"
#include "diskgraph.h"
#include "disklegend.h"
#include "diskusagemodel.h"
#include "frmdiskgraph.h"
#include "frmdiskusage.h"
#include "frmgraph.h"
#include "frmtopgrowers.h"
#include "historygraph.h"
#include "historymodel.h"
#include "kestromc.h"
#include "messagebox.h"
#include "noderun.h"
#include "places.h"
#include "placetreemodel.h"
#include "testsupport.h"
#include "topgrowersmodel.h"
#include "windowparts.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QBarSeries>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPrinterInfo>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QUuid>

#include <filesystem>

using namespace Qt::StringLiterals;
using kestrom::MessageAnswer;
using kestrom::MessageRequest;
namespace viewer = kestrom::viewer;

namespace {

const QDateTime kOld(QDate(2024, 3, 4), QTime(2, 0));
const QDateTime kMid(QDate(2024, 3, 7), QTime(2, 0));
const QDateTime kNew(QDate(2024, 3, 11), QTime(2, 0));
constexpr qint64 kMB = 1024 * 1024;

// A list's rows in display order as "cell|cell|..." (texts trimmed).
QStringList rowsOf(const QAbstractItemModel& model, int columns = -1)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < (columns < 0 ? model.columnCount() : columns); ++c) {
            cells.append(model.index(r, c).data().toString().trimmed());
        }
        rows.append(cells.join(u'|'));
    }
    return rows;
}

QAction* action(const QWidget& window, const QString& name)
{
    auto* found = window.findChild<QAction*>(name);
    if (found == nullptr) {
        qFatal("no action %s", qPrintable(name));
    }
    return found;
}

// What a rich text shows, as plain text.
QString shownOf(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace

// Takes the desktop's "open" requests of the URLs of one scheme, so that nothing is opened.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    explicit UrlCatcher(const QString& scheme)
        : m_scheme(scheme)
    {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }

private:
    QString m_scheme;
};

class TestWindows : public QObject
{
    Q_OBJECT

private:
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting
    std::unique_ptr<QTemporaryDir> m_folder;
    QList<MessageRequest> m_messages;

    // N1 at three periods (drive C: and its directory Docs), web at the newest only.
    QString makeHistory() const;
    // The main window on that history, comparing the two newest periods.
    std::unique_ptr<KestromC> openMain();
    // The main window on a history whose node and folder names look like markup, hold line
    // ends and a right-to-left override.
    std::unique_ptr<KestromC> openHostileNames();
    void setSetting(const QString& key, const QString& value) const
    {
        QSettings(u"Kestrom"_s, u"Kestrom"_s).setValue(key, value);
    }
    QString setting(const QString& key) const
    {
        return QSettings(u"Kestrom"_s, u"Kestrom"_s).value(key).toString();
    }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const MessageRequest& request : m_messages) {
            texts.append(request.text);
        }
        return texts;
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void graphOfDirectoryAndNetwork();
    void graphEmptyResults();
    void graphCommandsAndSettings();
    void graphDropFromMainList();
    void graphAskedWhileBuilding();
    void graphBoxesAfterPeriodsReread();
    void copyListAndChart();
    void diskUsageRows();
    void diskUsageCommands();
    void diskUsageAtStartup();
    void diskUsageFullIn();
    void topGrowersOfNetworkAndNode();
    void topGrowersCommands();
    void drillDownAndUpOneLevel();
    void popupRules();
    void menuShortcuts_data();
    void menuShortcuts();
    void printWithoutPrinter();

    void messageBoxesArePlainAndTitled();
    void windowsOpenWholeOnTheScreen_data();
    void windowsOpenWholeOnTheScreen();
    void fitOnScreen_data();
    void fitOnScreen();
    void periodsByStampNotText();
    void namesShownAsPlainVisibleText();
    void placeUrlsFromNames_data();
    void placeUrlsFromNames();
    void localPlacesOpenByTheirBytes();
};

QString TestWindows::makeHistory() const
{
    const QString file = kestrom::test::makeDatabase(m_folder->path());
    const QList<std::tuple<QDateTime, qint64, qint64, qint64>> n1 = {
        {kOld, 300, 10, 2}, {kMid, 250, 11, 3}, {kNew, 200, 12, 5}};
    for (const auto& [stamp, free, drive, docs] : n1) {
        kestrom::test::saveRun(file, {u"N1"_s,
                                      stamp,
                                      {u"C:"_s},
                                      {free * kMB},
                                      {1000 * kMB},
                                      {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\Docs\\."_s},
                                      {drive * kMB, kMB, docs * kMB, docs * kMB}});
    }
    kestrom::test::saveRun(file, {u"web"_s,
                                  kNew,
                                  {u"/"_s},
                                  {50 * kMB},
                                  {100 * kMB},
                                  {u"/"_s, u"/\\."_s, u"/\\srv"_s},
                                  {7 * kMB, kMB, 6 * kMB}});
    return file;
}

std::unique_ptr<KestromC> TestWindows::openMain()
{
    setSetting(u"Options/dbFilename"_s, makeHistory());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    KestromC::Options options;
    options.programFolder = m_folder->path();
    options.instanceName = u"kestrom-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto main = std::make_unique<KestromC>(options);
    if (!main->Form_Load()) {
        qFatal("the main window did not load");
    }
    return main;
}

void TestWindows::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_settings.writeIni({});
    m_messages.clear();
    kestrom::setMessageHandler([this](const MessageRequest& request) {
        m_messages.append(request);
        return MessageAnswer::Ok;
    });
}

void TestWindows::cleanup()
{
    kestrom::setMessageHandler({});
    kestrom::setColourHandler({});
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->hide();
    }
}

// --- Graph window -----------------------------------------------------------------------------

void TestWindows::graphOfDirectoryAndNetwork()
{
    const auto main = openMain();
    main->GraphIt(QString());
    QVERIFY(main->graphWindow() == nullptr);
    // The toolbar's Graph with nothing chosen yet graphs the root the start-up chose.
    QCOMPARE(main->SelectedKey(), u"r"_s);

    main->GraphIt(u"r\\n1\\c:\\docs"_s);
    frmGraph* graph = main->graphWindow();
    QVERIFY(graph != nullptr && graph->isVisible());
    QVERIFY(!graph->picStartup()->isVisible());
    QCOMPARE(graph->windowTitle(), u"Graph - \\\\n1\\c$\\docs"_s);
    // P1 the later of the main window's periods, P2 the oldest: every point.
    QCOMPARE(graph->p1()->currentText(), viewer::periodText(kNew));
    QCOMPARE(graph->p2()->currentText(), viewer::periodText(kOld));
    QCOMPARE(rowsOf(*graph->model(), 3), (QStringList{viewer::periodText(kOld) + u"|2|0"_s,
                                                      viewer::periodText(kMid) + u"|3|1"_s,
                                                      viewer::periodText(kNew) + u"|5|2"_s}));
    // The hidden sort key takes no room.
    const QHeaderView* header = graph->l()->header();
    QVERIFY(header->isSectionHidden(kestrom::models::HistoryModel::SortKeyColumn));
    QCOMPARE(header->length(),
             header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2));
    QCOMPARE(graph->g()->chart()->series().size(), 1);
    QCOMPARE(graph->g()->chart()->series().first()->type(), QAbstractSeries::SeriesTypeBar);
    QCOMPARE(graph->g()->points().size(), 3);
    QCOMPARE(graph->g()->points().last().value, 5.0);
    QCOMPARE(graph->g()->title(), u"\\\\n1\\c$\\docs"_s);

    // The whole network: per stamp the sum of the node totals; the same window serves it.
    main->GraphIt(u"r"_s);
    QCOMPARE(main->graphWindow(), graph);
    QCOMPARE(graph->windowTitle(), u"Graph - All Servers"_s);
    QCOMPARE(rowsOf(*graph->model(), 3), (QStringList{viewer::periodText(kOld) + u"|10|0"_s,
                                                      viewer::periodText(kMid) + u"|11|1"_s,
                                                      viewer::periodText(kNew) + u"|19|8"_s}));
    QCOMPARE(graph->g()->points().size(), 3);

    // The key shown already: brought forward, not rebuilt (the list keeps its sort).
    graph->l_ColumnClick(2);
    QCOMPARE(graph->model()->text(0, kestrom::models::HistoryModel::SizeColumn).trimmed(), u"19"_s);
    main->GraphIt(u"r"_s);
    QCOMPARE(graph->model()->text(0, kestrom::models::HistoryModel::SizeColumn).trimmed(), u"19"_s);

    // Weekly points of the configured first day (Thursday: 7 March only).
    setSetting(u"Archiving/FirstDay"_s, u"3"_s);
    graph->cmbSkip()->setCurrentText(u"Weekly"_s);
    QCOMPARE(rowsOf(*graph->model(), 2), QStringList{viewer::periodText(kMid) + u"|11"_s});
    QCOMPARE(graph->g()->points().size(), 2); // one row still draws two points
    QCOMPARE(messageTexts(), QStringList());
}

void TestWindows::graphEmptyResults()
{
    const auto main = openMain();
    // A key with no rows: an empty list and a chart of two empty points, titled.
    main->GraphIt(u"r\\gone\\c:\\x"_s);
    frmGraph* graph = main->graphWindow();
    QCOMPARE(graph->model()->rowCount(), 0);
    QCOMPARE(graph->g()->points().size(), 2);
    QCOMPARE(graph->g()->points().first().label, QString());
    QCOMPARE(graph->windowTitle(), u"Graph - \\\\gone\\c$\\x"_s);

    // P1 older than P2: an empty range.
    main->GraphIt(u"r"_s);
    graph->p1()->setCurrentIndex(graph->p1()->count() - 1);
    graph->p2()->setCurrentIndex(0);
    QCOMPARE(graph->model()->rowCount(), 0);
    // One period at both ends: one point.
    graph->p2()->setCurrentIndex(graph->p2()->count() - 1);
    QCOMPARE(rowsOf(*graph->model(), 3), QStringList{viewer::periodText(kOld) + u"|10|0"_s});
    QCOMPARE(messageTexts(), QStringList());
}

void TestWindows::graphCommandsAndSettings()
{
    setSetting(u"frmGraph/picResizerLeft"_s, u"3000"_s);
    const auto main = openMain();
    main->GraphIt(u"r"_s);
    frmGraph* graph = main->graphWindow();
    QCOMPARE(graph->splitterLeft(), 3000.0);
    QCOMPARE(graph->l()->width(), viewer::twipsToPixels(3000, graph->logicalDpiX()));
    QVERIFY(graph->toolbarButton(u"bargraph"_s)->isChecked());
    QVERIFY(graph->toolbarButton(u"sigma"_s)->isChecked());

    // Buttons draw and stay pressed; the Graph menu draws and leaves the buttons.
    graph->toolbarButton(u"lingraph"_s)->trigger();
    QVERIFY(graph->toolbarButton(u"lingraph"_s)->isChecked());
    QVERIFY(!graph->toolbarButton(u"bargraph"_s)->isChecked());
    QCOMPARE(graph->g()->chart()->series().first()->type(), QAbstractSeries::SeriesTypeLine);
    action(*graph, u"mnuGraphBar"_s)->trigger();
    QCOMPARE(graph->g()->chart()->series().first()->type(), QAbstractSeries::SeriesTypeBar);
    QVERIFY(graph->toolbarButton(u"lingraph"_s)->isChecked());
    action(*graph, u"mnuGraphChange"_s)->trigger();
    QCOMPARE(graph->valuecol(), 2);
    QCOMPARE(graph->g()->points().last().value, 8.0);
    QVERIFY(graph->toolbarButton(u"sigma"_s)->isChecked());
    graph->toolbarButton(u"delta"_s)->trigger();

    // Another key keeps the kind and the values; the title font is a fifth larger.
    main->GraphIt(u"r\\n1\\c:\\docs"_s);
    QCOMPARE(graph->valuecol(), 2);
    QCOMPARE(graph->g()->points().last().value, 2.0);
    QCOMPARE(graph->g()->chart()->series().first()->type(), QAbstractSeries::SeriesTypeBar);
    QCOMPARE(graph->g()->chart()->titleFont().pointSizeF(), graph->font().pointSizeF() * 1.2);

    // Unload: the buttons' states and the splitter; the window is gone and reopens with lines.
    graph->setSplitterLeft(2400);
    QVERIFY(graph->close());
    QTRY_VERIFY(main->graphWindow() == nullptr);
    QCOMPARE(setting(u"frmGraph/LinGraph"_s), u"1"_s);
    QCOMPARE(setting(u"frmGraph/BarGraph"_s), u"0"_s);
    QCOMPARE(setting(u"frmGraph/Sigma"_s), u"0"_s);
    QCOMPARE(setting(u"frmGraph/Delta"_s), u"1"_s);
    QCOMPARE(setting(u"frmGraph/picResizerLeft"_s), u"2400"_s);
    QCOMPARE(setting(u"frmGraph/WindowState"_s), u"0"_s);
    main->GraphIt(u"r"_s);
    QCOMPARE(main->graphWindow()->g()->chart()->series().first()->type(),
             QAbstractSeries::SeriesTypeLine);
    QCOMPARE(main->graphWindow()->valuecol(), 2);
}

void TestWindows::graphDropFromMainList()
{
    const auto main = openMain();
    main->GraphIt(u"r"_s);
    frmGraph* graph = main->graphWindow();
    // What the window system delivers over the chart while a drag runs: it enters, then drops.
    const QPoint onChart = graph->g()->mapTo(graph, graph->g()->rect().center());
    const auto dropOnChart = [&](const QMimeData& mime) {
        QDragEnterEvent enter(onChart, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph->windowHandle(), &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent drop(onChart, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph->windowHandle(), &drop);
        return drop.isAccepted();
    };
    // Nothing dragged yet: a drop of a key does nothing.
    QMimeData mime;
    mime.setData(QString::fromLatin1(viewer::kItemKeyMimeType), "r\\web");
    QVERIFY(dropOnChart(mime));
    QCOMPARE(graph->windowTitle(), u"Graph - All Servers"_s);

    // The row of web dragged from the main list onto the chart.
    const int row = main->listModel()->rowOfKey(u"r\\web"_s);
    QTreeView* list = main->l();
    const QPoint from = list->visualRect(main->listModel()->index(row, 0)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
    const QPoint away = from + QPoint(30, 0);
    QMouseEvent move(QEvent::MouseMove, away, list->viewport()->mapToGlobal(away), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    // Offscreen a drag ends at once; on a desktop the drop below comes while it runs.
    QVERIFY(!main->indrag());
    QCOMPARE(main->dragkey(), u"r\\web"_s);
    QVERIFY(dropOnChart(mime));
    QCOMPARE(graph->windowTitle(), u"Graph - \\\\web"_s);
    // Text of another program is not taken.
    QMimeData text;
    text.setText(u"r"_s);
    QVERIFY(!dropOnChart(text));
}

void TestWindows::graphAskedWhileBuilding()
{
    const auto main = openMain();
    // The graph window's load asks a question (a CompareWhen it does not know); meanwhile the
    // user asks for another key, which is built once the first build is done.
    setSetting(u"Options/CompareWhen"_s, u"7"_s);
    kestrom::setMessageHandler([&](const MessageRequest& request) {
        m_messages.append(request);
        main->GraphIt(u"r"_s);
        return MessageAnswer::Ok;
    });
    main->GraphIt(u"r\\n1\\c:\\docs"_s);
    QCOMPARE(messageTexts(), QStringList{u"Incorect value for CompareField in LoadPeriods"_s});
    QCOMPARE(main->graphWindow()->graphkey(), u"r"_s);
    QCOMPARE(main->graphWindow()->windowTitle(), u"Graph - All Servers"_s);
    QCOMPARE(main->graphWindow()->model()->rowCount(), 3);
}

void TestWindows::graphBoxesAfterPeriodsReread()
{
    const auto main = openMain();
    main->GraphIt(u"r\\n1\\c:\\docs"_s);
    frmGraph* graph = main->graphWindow();
    // The main window reads its periods again (as after a purge) and now knows a newer one;
    // the graph window's boxes keep their entries, and mean what they show.
    {
        const auto db = kestrom::db::openDatabase(main->DatabaseFileName());
        db->execute(u"INSERT INTO Periods (pdate) VALUES (?1)"_s,
                    {QDateTime(QDate(2024, 3, 18), QTime(2, 0))});
    }
    main->ReadPeriods();
    QCOMPARE(main->PeriodCount(), 4);
    graph->p2()->setCurrentIndex(1);
    QCOMPARE(graph->p2()->currentText(), viewer::periodText(kMid));
    QCOMPARE(rowsOf(*graph->model(), 2),
             (QStringList{viewer::periodText(kMid) + u"|3"_s, viewer::periodText(kNew) + u"|5"_s}));
}

void TestWindows::copyListAndChart()
{
    const auto main = openMain();
    main->GraphIt(u"r\\n1\\c:\\docs"_s);
    frmGraph* graph = main->graphWindow();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The chart is what Copy copies until another control has the focus: its picture.
    QCOMPARE(graph->LastFocusedControl(), graph->g());
    clipboard->setText(u"earlier"_s);
    graph->toolbarButton(u"Copy"_s)->trigger();
    QVERIFY(!clipboard->image().isNull());
    QVERIFY(clipboard->text().isEmpty());

    graph->activateWindow();
    graph->l()->setFocus();
    QTRY_COMPARE(graph->LastFocusedControl(), graph->l());
    action(*graph, u"mnuEditCopy"_s)->trigger();
    const QStringList lines = clipboard->text().split(u"\r\n"_s);
    QCOMPARE(lines.size(), 5); // heading, three points, the empty text after the last CR LF
    QCOMPARE(lines[0], u"Period\tSize MB\tChange MB\t"_s);
    QCOMPARE(lines[3],
             viewer::periodText(kNew) + u"\t5\t2\t"_s + kNew.toString(u"yyyy-MM-dd hh:mm"_s));
}

// --- Disk usage window ------------------------------------------------------------------------

void TestWindows::diskUsageRows()
{
    const auto main = openMain();
    action(*main, u"mnuToolsChartFreeDiskSpace"_s)->trigger();
    frmDiskUsage* disks = main->diskUsageWindow();
    QVERIFY(disks != nullptr && disks->isVisible());
    QVERIFY(!disks->picStartup()->isVisible());
    QCOMPARE(disks->windowTitle(), u"Disk Usage"_s);
    QCOMPARE(disks->p1()->currentText(), viewer::periodText(kNew));
    QCOMPARE(disks->p2()->currentText(), viewer::periodText(kMid));
    // Used space grew by the free space it took; web has no earlier row.
    QCOMPARE(rowsOf(*disks->model(), 5),
             (QStringList{u"N1\\C:|50|80%|200|1,000"_s, u"web\\/||50%|50|100"_s}));
    for (int row = 0; row < disks->model()->rowCount(); ++row) {
        const QModelIndex index = disks->model()->index(row, 0);
        QVERIFY(!index.data(Qt::DecorationRole).value<QIcon>().isNull());
    }
    QVERIFY(disks->pies().icons().contains(u"r\\n1\\c:"_s));
    QVERIFY(disks->pies().icons().contains(u"default"_s));

    // One period at both ends: no change; headings sort and the sort survives a rebuild.
    disks->l_ColumnClick(5);
    QCOMPARE(disks->model()->key(0), u"r\\n1\\c:"_s);
    disks->p2()->setCurrentIndex(disks->p1()->currentIndex());
    QCOMPARE(rowsOf(*disks->model(), 5),
             (QStringList{u"N1\\C:||80%|200|1,000"_s, u"web\\/||50%|50|100"_s}));
    disks->l_ColumnClick(5);
    QCOMPARE(disks->model()->key(0), u"r\\web\\/"_s);

    // A new colour is stored and redraws the pies at once.
    kestrom::setColourHandler(
        [](const kestrom::ColourRequest&) { return std::optional<QColor>(QColor(0, 128, 0)); });
    const QImage before = disks->pies().icon(u"r\\n1\\c:"_s).pixmap(32).toImage();
    disks->picLegend()->chooseColour(kestrom::charts::UsedColour);
    QCOMPARE(setting(u"frmDiskUsage/Colour0"_s), QString::number(128 << 8));
    QVERIFY(disks->pies().icon(u"r\\n1\\c:"_s).pixmap(32).toImage() != before);

    // Showing it again only brings it forward.
    main->toolbarButton(u"piedisk"_s)->trigger();
    QCOMPARE(main->diskUsageWindow(), disks);
    QVERIFY(disks->close());
    QTRY_VERIFY(main->diskUsageWindow() == nullptr);
    QCOMPARE(setting(u"frmDiskUsage/WindowState"_s), u"0"_s);
    QCOMPARE(messageTexts(), QStringList());
}

void TestWindows::diskUsageCommands()
{
    const auto main = openMain();
    main->mnuToolsChartFreeDiskSpace_Click();
    frmDiskUsage* disks = main->diskUsageWindow();
    // Nothing chosen: the row commands do nothing.
    disks->mnuToolsGraph_Click();
    disks->mnuPopupsLDrillDown_Click();
    QVERIFY(main->graphWindow() == nullptr);
    QCOMPARE(main->ShownKey(), u"r"_s);

    QVERIFY(disks->diskGraphWindow() == nullptr);

    // Graph: the disk's used space and size at every period up to the later one, and its
    // forecast on to the day it is full (the "Full in" column's 14 days and a bit).
    disks->l()->setCurrentIndex(disks->model()->index(disks->model()->rowOfKey(u"r\\n1\\c:"_s), 0));
    action(*disks, u"mnuToolsGraph"_s)->trigger();
    QVERIFY(main->graphWindow() == nullptr);
    frmDiskGraph* graph = disks->diskGraphWindow();
    QVERIFY(graph != nullptr && graph->isVisible());
    QCOMPARE(graph->windowTitle(), u"Disk Graph - N1\\C:"_s);
    const kestrom::charts::DiskGraph& chart = *graph->graph();
    // In the unit that holds the size: 1,000 MB is 0.98 GB.
    QCOMPARE(chart.chart()->axes(Qt::Vertical).first()->titleText(), u"GB"_s);
    QCOMPARE(chart.usedSeries()->points(),
             (QList<QPointF>{{double(kOld.toMSecsSinceEpoch()), 700 / 1024.0},
                             {double(kMid.toMSecsSinceEpoch()), 750 / 1024.0},
                             {double(kNew.toMSecsSinceEpoch()), 800 / 1024.0}}));
    QCOMPARE(chart.sizeSeries()->points().constLast().y(), 1000 / 1024.0);
    QCOMPARE(chart.forecastSeries()->points().size(), 2);
    QCOMPARE(chart.forecastSeries()->points().constLast().y(), 1000 / 1024.0);
    QCOMPARE(chart.crossingLabel(), u"Full on 25-Mar-2024"_s);
    QVERIFY2(chart.pointText(2).contains(u"Used: 800 MB"_s), qPrintable(chart.pointText(2)));
    QVERIFY(chart.pointText(2).startsWith(QLocale().toString(kNew, u"dd-MMM-yyyy hh:mm"_s)));

    // Drill down: the main window's tree opens to the disk and its list shows the disk's
    // entries.
    action(*disks, u"mnuPopupsLDrillDown"_s)->trigger();
    QCOMPARE(main->ShownKey(), u"r\\n1\\c:"_s);
    QCOMPARE(main->treeModel()->keyOf(main->t()->currentIndex()), u"r\\n1\\c:"_s);
    QCOMPARE(disks->mnuPopupsL()->defaultAction()->objectName(), u"mnuPopupsLDrillDown"_s);

    // A disk the main window's periods do not hold: said, nothing changed.
    main->p1()->setCurrentIndex(2);
    main->p2()->setCurrentIndex(2);
    disks->l()->setCurrentIndex(disks->model()->index(disks->model()->rowOfKey(u"r\\web\\/"_s), 0));
    disks->mnuPopupsLDrillDown_Click();
    QCOMPARE(messageTexts().size(), 1);
    QVERIFY(messageTexts().first().startsWith(u"web\\/ has no place in the main window's tree"_s));

    disks->activateWindow();
    disks->l()->setFocus();
    QTRY_COMPARE(disks->LastFocusedControl(), disks->l());
    QTRY_VERIFY(!disks->forecastsPending());
    disks->toolbarButton(u"Copy"_s)->trigger();
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(
        u"Name\tChange MB\t%Full\tFree MB\tSize MB\tFull in\r\n"
        u"N1\\C:\t50\t80%\t200\t1,000\t14\r\n"_s));
}

void TestWindows::diskUsageAtStartup()
{
    setSetting(u"Options/ShowDiskAtStartup"_s, u"1"_s);
    {
        const auto main = openMain();
        QVERIFY(main->diskUsageWindow() != nullptr);
        QCOMPARE(main->diskUsageWindow()->model()->rowCount(), 2);
    }
    // Nothing recorded yet: no window, at start-up or later.
    setSetting(u"Options/dbFilename"_s,
               kestrom::test::makeDatabase(m_folder->path(), 3, u"empty.mdb"_s));
    KestromC::Options options;
    options.programFolder = m_folder->path();
    options.instanceName = u"kestrom-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KestromC main(options);
    QVERIFY(main.Form_Load());
    main.mnuToolsChartFreeDiskSpace_Click();
    main.mnuToolsGraph_Click();
    QVERIFY(main.diskUsageWindow() == nullptr);
    QVERIFY(main.graphWindow() == nullptr);
}

// N1's used space 700, 750 and 800 MB on days 0, 3 and 7: a line rising 14.19 MB a day, with
// 200 MB free, fills the disk in 14.09 days. web has one reading.
void TestWindows::diskUsageFullIn()
{
    const auto main = openMain();
    main->mnuToolsChartFreeDiskSpace_Click();
    frmDiskUsage* disks = main->diskUsageWindow();
    QAbstractItemModelTester tester(disks->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Shown before the forecasts are read.
    QVERIFY(disks->forecastsPending());
    QCOMPARE(rowsOf(*disks->model()),
             (QStringList{u"N1\\C:|50|80%|200|1,000|..."_s, u"web\\/||50%|50|100|..."_s}));
    // The name column takes the room the numbers leave, with none to scroll.
    QVERIFY(disks->l()->header()->sectionSize(0) > 2 * disks->l()->header()->sectionSize(1));
    QVERIFY(disks->l()->header()->length() <= disks->l()->viewport()->width());
    QTRY_VERIFY(!disks->forecastsPending());
    QCOMPARE(rowsOf(*disks->model()),
             (QStringList{u"N1\\C:|50|80%|200|1,000|14"_s, u"web\\/||50%|50|100|unknown"_s}));
    const QModelIndex n1 = disks->model()->index(disks->model()->rowOfKey(u"r\\n1\\c:"_s),
                                                 kestrom::models::DiskUsageModel::FullInColumn);
    QVERIFY(n1.data(Qt::ToolTipRole)
                .toString()
                .endsWith(u"Grew most in those days:\n    N1\\C:\\Docs\\.   +3 MB"_s));
    // Soonest first, unknown last in both orders.
    disks->l_ColumnClick(6);
    QCOMPARE(disks->model()->key(0), u"r\\n1\\c:"_s);
    disks->l_ColumnClick(6);
    QCOMPARE(disks->model()->key(0), u"r\\n1\\c:"_s);
    QCOMPARE(disks->l()->header()->sortIndicatorSection(), 5);

    // The earlier period chosen as the later: the forecast from kMid has two readings.
    disks->p1()->setCurrentIndex(1);
    disks->p2()->setCurrentIndex(1);
    QTRY_VERIFY(!disks->forecastsPending());
    QCOMPARE(disks->model()->text(0, kestrom::models::DiskUsageModel::FullInColumn), u"unknown"_s);
    QCOMPARE(messageTexts(), QStringList());
}

// --- Top growers window -----------------------------------------------------------------------

// From kMid to kNew: web's places are new (0 at kMid), N1's Docs grew from 3 to 5 MB; the drive's
// own files did not grow and parents are never listed.
void TestWindows::topGrowersOfNetworkAndNode()
{
    const auto main = openMain();
    QCOMPARE(action(*main, u"mnuToolsTopGrowers"_s)->text(), u"&Top Growers..."_s);
    action(*main, u"mnuToolsTopGrowers"_s)->trigger();
    frmTopGrowers* growers = main->topGrowersWindow();
    QVERIFY(growers != nullptr && growers->isVisible());
    QVERIFY(!growers->picStartup()->isVisible());
    QAbstractItemModelTester tester(growers->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QString periods = viewer::periodText(kMid) + u" to "_s + viewer::periodText(kNew);
    QCOMPARE(growers->windowTitle(), u"Top Growers - All Servers, "_s + periods);
    QCOMPARE(
        rowsOf(*growers->model()),
        (QStringList{u"web\\/\\srv|6|0|6"_s, u"N1\\C:\\Docs\\.|5|3|2"_s, u"web\\/\\.|1|0|1"_s}));
    QCOMPARE(growers->l()->header()->sortIndicatorSection(), 3);
    growers->l_ColumnClick(1);
    QCOMPARE(growers->model()->key(0), u"r\\n1\\c:\\docs\\."_s);

    // A place of N1 shown in the tree: N1's growers, in the same window.
    QVERIFY(main->FindT(u"r\\n1\\c:"_s));
    main->mnuToolsTopGrowers_Click();
    QCOMPARE(main->topGrowersWindow(), growers);
    QCOMPARE(growers->windowTitle(), u"Top Growers - N1, "_s + periods);
    QCOMPARE(rowsOf(*growers->model()), QStringList{u"N1\\C:\\Docs\\.|5|3|2"_s});

    // The periods the other way round: the sizes follow their columns, the growth stays (the
    // list still sorted by place).
    main->p1()->setCurrentIndex(1);
    main->p2()->setCurrentIndex(0);
    QVERIFY(main->FindT(u"r"_s));
    main->mnuToolsTopGrowers_Click();
    QCOMPARE(growers->windowTitle(), u"Top Growers - All Servers, "_s + periods);
    QCOMPARE(
        rowsOf(*growers->model()),
        (QStringList{u"N1\\C:\\Docs\\.|3|5|2"_s, u"web\\/\\.|0|1|1"_s, u"web\\/\\srv|0|6|6"_s}));

    QVERIFY(growers->close());
    QTRY_VERIFY(main->topGrowersWindow() == nullptr);
    QCOMPARE(setting(u"frmTopGrowers/WindowState"_s), u"0"_s);
    QCOMPARE(messageTexts(), QStringList());
}

void TestWindows::topGrowersCommands()
{
    const auto main = openMain();
    main->mnuToolsTopGrowers_Click();
    frmTopGrowers* growers = main->topGrowersWindow();
    growers->l()->clearSelection();
    growers->mnuToolsGraph_Click();
    QVERIFY(main->graphWindow() == nullptr);

    // Enter drills down: the tree opens to the place's parent, the main list chooses its row.
    const QString docs = u"r\\n1\\c:\\docs\\."_s;
    growers->l()->setCurrentIndex(growers->model()->index(growers->model()->rowOfKey(docs), 0));
    QTest::keyClick(growers->l(), Qt::Key_Return);
    QCOMPARE(main->ShownKey(), u"r\\n1\\c:\\docs"_s);
    QCOMPARE(main->treeModel()->keyOf(main->t()->currentIndex()), u"r\\n1\\c:\\docs"_s);
    QCOMPARE(main->listModel()->rowKey(main->l()->currentIndex().row()), docs);
    QCOMPARE(main->SelectedKey(), docs);
    QCOMPARE(growers->mnuPopupsL()->defaultAction()->objectName(), u"mnuPopupsLDrillDown"_s);

    action(*growers, u"mnuToolsGraph"_s)->trigger();
    QVERIFY(main->graphWindow() != nullptr);
    QVERIFY(main->graphWindow()->windowTitle().startsWith(u"Graph - \\\\n1\\c$\\docs"_s));

    action(*growers, u"mnuEditCopy"_s)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             u"Place\tSize MB (P1)\tSize MB (P2)\tGrowth MB\r\n"
             u"web\\/\\srv\t6\t0\t6\r\nN1\\C:\\Docs\\.\t5\t3\t2\r\nweb\\/\\.\t1\t0\t1\r\n"_s);

    // A place the main window's tree lacks (it compares the oldest period with itself): said,
    // nothing changed.
    main->p1()->setCurrentIndex(2);
    main->p2()->setCurrentIndex(2);
    const QString srv = u"r\\web\\/\\srv"_s;
    growers->l()->setCurrentIndex(growers->model()->index(growers->model()->rowOfKey(srv), 0));
    action(*growers, u"mnuPopupsLDrillDown"_s)->trigger();
    QCOMPARE(messageTexts().size(), 1);
    QVERIFY(
        messageTexts().first().startsWith(u"web\\/\\srv has no place in the main window's tree"_s));
}

// --- Main window's commands -------------------------------------------------------------------

void TestWindows::drillDownAndUpOneLevel()
{
    const auto main = openMain();
    const auto choose = [&main](const QString& key) {
        main->l()->setCurrentIndex(main->listModel()->index(main->listModel()->rowOfKey(key), 0));
    };
    choose(u"r\\n1"_s);
    main->mnuPopupsLDrillDown_Click();
    QCOMPARE(main->ShownKey(), u"r\\n1"_s);
    choose(u"r\\n1\\c:"_s);
    main->mnuPopupsLDrillDown_Click();
    QCOMPARE(main->ShownKey(), u"r\\n1\\c:"_s);
    // The "." row and a directory with nothing recorded below it have no tree node.
    choose(u"r\\n1\\c:\\."_s);
    main->mnuPopupsLDrillDown_Click();
    QCOMPARE(main->ShownKey(), u"r\\n1\\c:"_s);
    // Graph graphs the entry chosen last, in the list or the tree.
    choose(u"r\\n1\\c:\\docs"_s);
    QCOMPARE(main->SelectedKey(), u"r\\n1\\c:\\docs"_s);
    action(*main, u"mnuToolsGraph"_s)->trigger();
    QCOMPARE(main->graphWindow()->graphkey(), u"r\\n1\\c:\\docs"_s);

    main->toolbarButton(u"up1lvl"_s)->trigger();
    QCOMPARE(main->ShownKey(), u"r\\n1"_s);
    main->UpOneLevel();
    QCOMPARE(main->ShownKey(), u"r"_s);
    QCOMPARE(main->listModel()->rowCount(), 2);
    main->UpOneLevel();
    QCOMPARE(main->ShownKey(), u"r"_s);
    main->toolbarButton(u"Graph"_s)->trigger();
    QCOMPARE(main->graphWindow()->graphkey(), u"r"_s);
}

void TestWindows::popupRules()
{
    const auto main = openMain();
    // Ctrl+C over the list copies the whole list, not the row's text.
    main->activateWindow();
    main->l()->setFocus();
    QTRY_COMPARE(main->LastFocusedControl(), main->l());
    QTest::keyClick(main->l(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(u"Name\tChange MB\t"_s));

    auto* treeLog = action(*main, u"mnuPopupsTviewLogFile"_s);
    auto* listLog = action(*main, u"mnuPopupsLviewLogFile"_s);
    QCOMPARE(main->mnuPopups()->findChild<QMenu*>(u"mnuPopupsT"_s)->defaultAction(),
             action(*main, u"mnuPopupsTexpand"_s));
    QCOMPARE(main->mnuPopups()->findChild<QMenu*>(u"mnuPopupsL"_s)->defaultAction(),
             action(*main, u"mnuPopupsLDrillDown"_s));

    // The tree: offered for a computer node only.
    main->t_MouseUp(Qt::LeftButton, {});
    QVERIFY(!treeLog->isVisible()); // the root
    QVERIFY(main->FindT(u"r\\n1"_s));
    main->t_MouseUp(Qt::LeftButton, {});
    QVERIFY(treeLog->isVisible());
    main->t()->expand(main->treeModel()->indexOfKey(u"r\\n1"_s));
    // A right click chooses the node clicked: the menu is that node's (a drive: no log).
    QTreeView* tree = main->t();
    const QRect drive = tree->visualRect(main->treeModel()->indexOfKey(u"r\\n1\\c:"_s));
    QVERIFY(drive.isValid());
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, drive.center());
    QCOMPARE(main->treeModel()->keyOf(tree->currentIndex()), u"r\\n1\\c:"_s);
    QVERIFY(!treeLog->isVisible());
    auto* treeMenu = main->mnuPopups()->findChild<QMenu*>(u"mnuPopupsT"_s);
    QTRY_VERIFY(treeMenu->isVisible());
    treeMenu->close();
    QVERIFY(main->FindT(u"r\\n1\\c:"_s));
    main->t_MouseUp(Qt::LeftButton, {});
    QVERIFY(!treeLog->isVisible());

    // The list: offered for a computer row (the root's list) only, and not without a row.
    main->l_MouseUp(Qt::LeftButton, {});
    QVERIFY(!listLog->isVisible());
    main->UpOneLevel();
    main->UpOneLevel();
    main->l()->setCurrentIndex(main->listModel()->index(0, 0));
    main->l_MouseUp(Qt::LeftButton, {});
    QVERIFY(listLog->isVisible());
    QVERIFY(main->FindT(u"r\\web"_s));
    main->l()->setCurrentIndex(main->listModel()->index(0, 0));
    main->l_MouseUp(Qt::LeftButton, {});
    QVERIFY(!listLog->isVisible());
}

void TestWindows::menuShortcuts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("print") << u"mnuFilePrint"_s << u"&Print form"_s << QKeySequence(u"Ctrl+P"_s);
    QTest::newRow("exit") << u"mnuFileExit"_s << u"E&xit"_s << QKeySequence();
    QTest::newRow("copy") << u"mnuEditCopy"_s << u"&Copy"_s << QKeySequence(u"Ctrl+C"_s);
    QTest::newRow("graph") << u"mnuToolsGraph"_s << u"&Graph"_s << QKeySequence(u"Ctrl+G"_s);
    QTest::newRow("disks") << u"mnuToolsChartFreeDiskSpace"_s << u"Chart &Free Disk Space"_s
                           << QKeySequence(u"Ctrl+F"_s);
    QTest::newRow("options") << u"mnuToolsOptions"_s << u"&Options..."_s
                             << QKeySequence(u"Ctrl+O"_s);
    QTest::newRow("mail") << u"mnuHelpMailto"_s << u"mailto:kestrom@example.org"_s
                          << QKeySequence();
    QTest::newRow("about") << u"mnuHelpAbout"_s << u"&About"_s << QKeySequence();
}

void TestWindows::menuShortcuts()
{
    QFETCH(QString, name);
    const auto main = openMain();
    QAction* item = action(*main, name);
    QTEST(item->text(), "caption");
    QTEST(item->shortcut(), "shortcut");
    QCOMPARE(action(*main, u"mnuHelpHttp"_s)->text(),
             QUrl::fromLocalFile(m_folder->path() + u"/README.md"_s).toString());
    QVERIFY(!main->mnuPopups()->menuAction()->isVisible()
            || !main->menuBar()->actions().contains(main->mnuPopups()->menuAction()));
}

void TestWindows::printWithoutPrinter()
{
    if (!QPrinterInfo::availablePrinters().isEmpty()) {
        QSKIP("a printer is installed here: printing would print");
    }
    const auto main = openMain();
    action(*main, u"mnuFilePrint"_s)->trigger();
    QCOMPARE(messageTexts(),
             QStringList{u"No printer is installed, so the window cannot be printed.  Install a "
                         u"printer (a PDF printer will do) and print again."_s});
}

// --- Texts and placement shared by the windows -------------------------------------------------

void TestWindows::messageBoxesArePlainAndTitled()
{
    kestrom::setMessageHandler({});
    QString title;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        title = box->windowTitle();
        format = box->textFormat();
        text = box->text();
        box->accept();
    });
    MessageRequest request;
    request.text = u"<b>T/<i>gone cannot be reached"_s;
    kestrom::showMessage(nullptr, request);
    QCOMPARE(title, u"Kestrom"_s);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(text, request.text);
}

void TestWindows::windowsOpenWholeOnTheScreen_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("stored"); // a placement from a larger screen, partly off this one
    for (const QString& window : {u"frmGraph"_s, u"frmDiskUsage"_s, u"frmTopGrowers"_s}) {
        QTest::addRow("%s never placed", qPrintable(window)) << window << false;
        QTest::addRow("%s stored elsewhere", qPrintable(window)) << window << true;
    }
}

void TestWindows::windowsOpenWholeOnTheScreen()
{
    QFETCH(QString, window);
    QFETCH(bool, stored);
    if (stored) {
        // 4000 x 3000 pixels at 96 dpi, from -300 pixels left of the screen.
        setSetting(window + u"/WindowLeft"_s, u"-4500"_s);
        setSetting(window + u"/WindowTop"_s, u"300"_s);
        setSetting(window + u"/WindowWidth"_s, u"60000"_s);
        setSetting(window + u"/WindowHeight"_s, u"45000"_s);
        setSetting(window + u"/WindowState"_s, u"0"_s);
    }
    const auto main = openMain();
    QWidget* shown = nullptr;
    if (window == u"frmGraph") {
        main->GraphIt(u"r"_s);
        shown = main->graphWindow();
    } else if (window == u"frmDiskUsage") {
        main->mnuToolsChartFreeDiskSpace_Click();
        shown = main->diskUsageWindow();
    } else {
        main->mnuToolsTopGrowers_Click();
        shown = main->topGrowersWindow();
    }
    QVERIFY(shown != nullptr && shown->isVisible());
    const QRect available = shown->screen()->availableGeometry();
    const QRect outer = shown->geometry().marginsAdded(viewer::frameAllowance(shown));
    qDebug() << shown->geometry() << available << shown->minimumSizeHint() << shown->minimumSize();
    QVERIFY2(
        available.contains(outer),
        qPrintable(
            u"%1,%2 %3x%4"_s.arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())));
    if (!stored) {
        // Over the middle of the main window, as far as the screen lets it.
        QVERIFY(shown->geometry().intersects(main->geometry()));
    }
    QCOMPARE(messageTexts(), QStringList());
}

void TestWindows::fitOnScreen_data()
{
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QRect>("fitted");
    const QRect screen(0, 0, 1000, 800); // frame: 8 around, 32 above
    QTest::newRow("inside stays") << QRect(100, 100, 400, 300) << QRect(100, 100, 400, 300);
    QTest::newRow("client at the corner: frame brought in")
        << QRect(0, 0, 400, 300) << QRect(8, 32, 400, 300);
    QTest::newRow("off the right and bottom")
        << QRect(900, 700, 400, 300) << QRect(592, 492, 400, 300);
    QTest::newRow("larger than the screen")
        << QRect(-300, 20, 4000, 3000) << QRect(8, 32, 984, 760);
    QTest::newRow("on a screen that is gone")
        << QRect(3000, 100, 400, 300) << QRect(592, 100, 400, 300);
    QTest::newRow("empty") << QRect(50, 50, 0, 0) << QRect(50, 50, 1, 1);
}

void TestWindows::fitOnScreen()
{
    QFETCH(QRect, bounds);
    QTEST(viewer::fitOnScreen(bounds, QMargins(8, 32, 8, 8), QRect(0, 0, 1000, 800)), "fitted");
}

void TestWindows::periodsByStampNotText()
{
    const auto main = openMain();
    main->GraphIt(u"r\\n1\\c:\\docs"_s);
    frmGraph* graph = main->graphWindow();
    main->mnuToolsChartFreeDiskSpace_Click();
    frmDiskUsage* disks = main->diskUsageWindow();
    // What a box shows is for the eye (the locale's month names); what it means is its stamp.
    for (QComboBox* box : {graph->p1(), graph->p2(), disks->p1(), disks->p2()}) {
        for (int i = 0; i < box->count(); ++i) {
            box->setItemText(i, u"period %1"_s.arg(i));
        }
    }
    graph->p2()->setCurrentIndex(1);
    QCOMPARE(rowsOf(*graph->model(), 2),
             (QStringList{viewer::periodText(kMid) + u"|3"_s, viewer::periodText(kNew) + u"|5"_s}));
    // The same stamp in both boxes is one period: no change column.
    disks->p2()->setCurrentIndex(disks->p1()->currentIndex());
    QCOMPARE(rowsOf(*disks->model(), 5),
             (QStringList{u"N1\\C:||80%|200|1,000"_s, u"web\\/||50%|50|100"_s}));
    QCOMPARE(messageTexts(), QStringList());
}

std::unique_ptr<KestromC> TestWindows::openHostileNames()
{
    const QString file = kestrom::test::makeDatabase(m_folder->path());
    for (const QDateTime& stamp : {kMid, kNew}) {
        const qint64 grown = stamp == kNew ? 2 : 1;
        kestrom::test::saveRun(
            file, {u"<b>N</b>"_s,
                   stamp,
                   {u"C:"_s},
                   {100 * kMB},
                   {1000 * kMB},
                   {u"C:"_s, u"C:\\<a href=http:evil.example>click"_s,
                    u"C:\\<a href=http:evil.example>click\\in"_s, u"C:\\nl\nx"_s,
                    u"C:\\abc\u202Etxt.exe"_s},
                   {30 * kMB, grown * 10 * kMB, grown * 10 * kMB, grown * kMB, 9 * kMB}});
    }
    setSetting(u"Options/dbFilename"_s, file);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    KestromC::Options options;
    options.programFolder = m_folder->path();
    options.instanceName = u"kestrom-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto main = std::make_unique<KestromC>(options);
    if (!main->Form_Load()) {
        qFatal("the main window did not load");
    }
    return main;
}

void TestWindows::namesShownAsPlainVisibleText()
{
    const auto main = openHostileNames();
    const QString drive = u"r\\<b>n</b>\\c:"_s;
    QVERIFY(main->FindT(drive));
    const auto listName = [&main, &drive](const QString& leaf) {
        const int row = main->listModel()->rowOfKey(drive + u'\\' + leaf);
        return main->listModel()->index(row, 0);
    };
    // Line ends and direction overrides are made visible, so that no two names look alike.
    QCOMPARE(listName(u"nl\nx"_s).data().toString(), u"nl\u240Ax"_s);
    QCOMPARE(listName(u"abc\u202etxt.exe"_s).data().toString(), u"abc<U+202E>txt.exe"_s);

    // Tool tips, in the tree and the list, show markup as the characters it is made of.
    const auto toolTipOf = [](QTreeView* view, const QModelIndex& index) {
        view->scrollTo(index);
        const QPoint at = view->visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        const QString text = QToolTip::text();
        QToolTip::hideText();
        return text;
    };
    const QString link = u"<a href=http:evil.example>click"_s;
    QCOMPARE(main->treeModel()->indexOfKey(drive + u'\\' + link).data().toString(), link);
    main->t()->expand(main->treeModel()->indexOfKey(drive));
    QCOMPARE(shownOf(toolTipOf(main->t(),
                               main->treeModel()->indexOfKey(drive + u'\\' + link.toLower()))),
             link);
    QCOMPARE(shownOf(toolTipOf(main->l(), listName(link.toLower()))), link);
    QCOMPARE(shownOf(toolTipOf(main->t(), main->treeModel()->indexOfKey(u"r\\<b>n</b>"_s))),
             u"<b>N</b>"_s);

    // Captions and the chart's title.
    main->GraphIt(drive + u"\\abc\u202etxt.exe"_s);
    frmGraph* graph = main->graphWindow();
    QCOMPARE(graph->windowTitle(), u"Graph - \\\\<b>n</b>\\c$\\abc<U+202E>txt.exe"_s);
    QCOMPARE(shownOf(graph->g()->chart()->title()), u"\\\\<b>n</b>\\c$\\abc<U+202E>txt.exe"_s);
    main->mnuToolsTopGrowers_Click();
    frmTopGrowers* growers = main->topGrowersWindow();
    QCOMPARE(growers->model()
                 ->index(growers->model()->rowOfKey(drive + u"\\nl\nx"_s), 0)
                 .data()
                 .toString(),
             u"<b>N</b>\\C:\\nl\u240Ax"_s);
    QVERIFY(main->FindT(drive));
    main->mnuToolsTopGrowers_Click();
    QVERIFY2(growers->windowTitle().startsWith(u"Top Growers - <b>N</b>, "_s),
             qPrintable(growers->windowTitle()));
    QCOMPARE(messageTexts(), QStringList());
}

void TestWindows::placeUrlsFromNames_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("url"); // fully encoded; empty: names no computer
    QTest::newRow("escape in a name")
        << u"R\\srv1\\C:\\pct%2fenc"_s << u"smb://srv1/c$/pct%252fenc"_s;
    QTest::newRow("emoji") << u"R\\srv1\\C:\\a \U0001F600"_s << u"smb://srv1/c$/a%20%F0%9F%98%80"_s;
    QTest::newRow("byte that is not UTF-8")
        << u"R\\web\\/srv\\caf\uF7E9"_s << u"sftp://web/srv/caf%E9"_s;
    QTest::newRow("name with a question mark and a hash")
        << u"R\\web\\/srv\\a?b#c"_s << u"sftp://web/srv/a%3Fb%23c"_s;
    QTest::newRow("name of a blank") << u"R\\web\\/srv\\\u2420"_s << u"sftp://web/srv/%20"_s;
    QTest::newRow("dot node") << u"R\\.\\C:\\x"_s << QString();
    QTest::newRow("node with a blank") << u"R\\sp ace\\/srv"_s << QString();
    QTest::newRow("node with a quote") << u"R\\evil\"node\\C:"_s << QString();
    QTest::newRow("node with a slash") << u"R\\a/b\\C:"_s << QString();
    QTest::newRow("NetBIOS-style node") << u"R\\FILE_SRV-2\\D:"_s << u"smb://file_srv-2/d$"_s;
}

void TestWindows::placeUrlsFromNames()
{
    QFETCH(QString, stored);
    QFETCH(QString, url);
    const QUrl made = viewer::placeUrl(stored, u"here"_s);
    QCOMPARE(made.toString(QUrl::FullyEncoded), url);
    if (url.isEmpty()) {
        viewer::openOnDesktop(nullptr, made);
        QCOMPARE(messageTexts(),
                 QStringList{u"This place cannot be opened: it names no computer."_s});
    }
}

// This computer's places open as local folders, found by the bytes their names have on disk.
void TestWindows::localPlacesOpenByTheirBytes()
{
    const QByteArray root = QFile::encodeName(m_folder->path());
    const QByteArray emoji = "a \xf0\x9f\x98\x80";
    const QByteArray latin1 = "caf\xe9";
    std::filesystem::create_directories(
        QByteArray(root + "/disk/" + emoji + "/" + latin1).toStdString());
    setSetting(u"Options/Drives"_s, u"C:="_s + m_folder->path() + u"/disk"_s);
    const QString here = viewer::thisNodeName();
    const QString stored = u"R\\"_s + here + u"\\C:\\"_s
                           + kestrom::places::recordedName(emoji.toStdString()) + u'\\'
                           + kestrom::places::recordedName(latin1.toStdString());
    UrlCatcher files(u"file"_s);
    UrlCatcher shares(u"smb"_s);
    const QUrl url = viewer::placeUrl(stored, here);
    QVERIFY(url.isLocalFile());
    viewer::openOnDesktop(nullptr, url);
    QCOMPARE(messageTexts(), QStringList());
    QCOMPARE(files.opened.size(), 1);
    QCOMPARE(
        QByteArray::fromPercentEncoding(files.opened.first().path(QUrl::FullyEncoded).toLatin1()),
        root + "/disk/" + emoji + "/" + latin1);
    QVERIFY(shares.opened.isEmpty());

    // A folder that is gone is said, its name as the windows show names.
    viewer::openOnDesktop(nullptr, viewer::placeUrl(stored + u"\\<b>T\n"_s, here));
    QCOMPARE(files.opened.size(), 1);
    QCOMPARE(messageTexts().size(), 1);
    QVERIFY2(messageTexts().first().endsWith(
                 u"/<b>T\u240A cannot be reached: it is not there (any more)."_s),
             qPrintable(messageTexts().first()));
}

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
