// The viewer offscreen, on real database files in scratch folders: start-up paths, periods,
// tree and list, the Options dialog, compact and repair, placement; and its shared routines
// as tables. Message boxes and file dialogs are answered through their seams.

#include "clientutilities.h"
#include "compactrepair.h"
#include "comparelistmodel.h"
#include "database.h"
#include "filedialog.h"
#include "frmabout.h"
#include "frmoptions.h"
#include "frmstartup.h"
#include "kestromc.h"
#include "location.h"
#include "messagebox.h"
#include "noderun.h"
#include "periods.h"
#include "placetreemodel.h"
#include "schema.h"
#include "screenreader.h"
#include "singleinstance.h"
#include "testsupport.h"
#include "windowparts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStringListModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrom::MessageAnswer;
using kestrom::MessageRequest;
using kestrom::models::CompareListModel;
namespace viewer = kestrom::viewer;

namespace {

const QDateTime kOld(QDate(2024, 3, 4), QTime(2, 0));
const QDateTime kNew(QDate(2024, 3, 11), QTime(2, 0));
constexpr qint64 kMB = 1024 * 1024;

const QString kNothingToView =
    u"There is nothing to view yet.  The Kestrom server components must be installed, "
    u"configured, scheduled and have been run before directory sizes can be analysed.  "_s;
const QString kMustSpecify =
    u"You must now specify the location of the central Kestrom database file."_s;
const QString kNotAccessible = u"Specified database file is not accessible.  OK to specify the "
                               u"database filename, Cancel to quit Kestrom."_s;

template <typename T> T* control(const QWidget& window, const QString& name)
{
    T* found = window.findChild<T*>(name);
    if (found == nullptr) {
        qFatal("no control %s", qPrintable(name));
    }
    return found;
}

// The keys of every tree node, depth first.
void treeKeys(const QAbstractItemModel& model, const QModelIndex& parent, QStringList& keys)
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        keys.append(index.data(kestrom::models::PlaceTreeModel::KeyRole).toString());
        treeKeys(model, index, keys);
    }
}

// The list's rows in display order as "name|change|p1|p2" (texts as shown).
QStringList listRows(const KestromC& window)
{
    const QAbstractItemModel* model = window.l()->model();
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) {
            cells.append(model->index(r, c).data().toString().trimmed());
        }
        rows.append(cells.join(u'|'));
    }
    return rows;
}

// Overwrites the page that holds the root of `index` with garbage: the file still opens as a
// database, but nothing can be found through that index.
void damageIndex(const QString& path, const QString& index)
{
    qint64 page = 0;
    qint64 pageSize = 0;
    {
        const auto db = kestrom::db::openDatabase(path);
        pageSize = db->query(u"PRAGMA page_size"_s)->value(0).toLongLong();
        page = db->query(u"SELECT rootpage FROM sqlite_schema WHERE name = ?1"_s, {index})
                   ->value(0)
                   .toLongLong();
    }
    QVERIFY(page > 1 && pageSize > 0);
    QByteArray bytes = kestrom::test::fileBytes(path);
    for (qint64 i = (page - 1) * pageSize; i < page * pageSize; ++i) {
        bytes[i] = char(0xA5 ^ (i * 31));
    }
    kestrom::test::writeBytes(path, bytes);
}

} // namespace

class TestViewer : public QObject
{
    Q_OBJECT

private:
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting
    std::unique_ptr<QTemporaryDir> m_folder;   // the program folder and the databases
    QList<MessageRequest> m_messages;
    QList<MessageAnswer> m_answers; // answers to the next boxes; OK when none is left

    QString path(const QString& name) const { return m_folder->filePath(name); }
    // Node N1 in both periods ("Old" only in the older, "New" only in the newer); node "web"
    // only in the newer.
    QString makeHistory(const QString& name = u"volmark.mdb"_s) const;
    // The same history saved into the database at `location` (a file or a server database).
    static void saveHistory(const QString& location);
    std::unique_ptr<KestromC> makeWindow() const;
    QStringList messageTexts() const;
    // Runs `act` on the Options dialog once it is shown modally.
    void whenOptionsShown(const std::function<void(frmOptions*)>& act)
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, act] {
            auto* dialog = qobject_cast<frmOptions*>(QApplication::activeModalWidget());
            if (dialog != nullptr && dialog->isVisible()) {
                poll->deleteLater();
                poll->stop();
                act(dialog);
            }
        });
        poll->start(10);
    }
    void setSetting(const QString& key, const QString& value) const
    {
        QSettings(u"Kestrom"_s, u"Kestrom"_s).setValue(key, value);
    }
    QString setting(const QString& key) const
    {
        return QSettings(u"Kestrom"_s, u"Kestrom"_s).value(key).toString();
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void networkPath_data();
    void networkPath();
    void sqlDate_data();
    void sqlDate();
    void placeUrls_data();
    void placeUrls();
    void dateSeparator();
    void copyControl();
    void placementRoundTrip();
    void singleInstance();

    void startWithoutDatabaseAsksForIt();
    void startWithFolderAsDatabaseCanQuit();
    void splashNeverHidesAStartUpBox();
    void startRepairsDamagedDatabaseOnce();
    void startOnNonDatabaseOffersOptions();
    void startOnUnreachableServerOffersOptions();
    void startWaitsWhileDatabaseIsLocked();
    void startWithNoPeriods();
    void startWithPeriodsWithoutRows();
    void startOnReadOnlyFile();
    void startWithReadingLogin();
    void locationFileImport();
    void treeAndListOfTwoPeriods_data();
    void treeAndListOfTwoPeriods();
    void headingClicks();
    void periodChangeRebuilds();
    void compareWhenRules_data();
    void compareWhenRules();
    void monitorSavingWhileViewing();
    void preparedScreenReads_data();
    void preparedScreenReads();
    void lockedDatabaseKeepsWindowAnswering_data();
    void lockedDatabaseKeepsWindowAnswering();
    void failedScreenReadKeepsWhatWasShown();
    void compareRuleChangeRebuildsList();
    void designedSizeShowsWholeList();
    void keyboardCommands_data();
    void keyboardCommands();
    void rightClickOnOtherNode();
    void closeDownSavesSettings();

    void optionsNormalMode();
    void optionsBadSettingsOpenWithDefaults();
    void optionsOkRules();
    void optionsDatabaseOnlyStoresName();
    void optionsBrowse();
    void optionsOnServer();
    void optionsRefusesWhatIsNoDatabase_data();
    void optionsRefusesWhatIsNoDatabase();
    void compactAndRepair();
    void compactKeepsDatabaseNamedLikeItsCopies();
    void compactButtonAsksAndReports();
    void compactThatCannotReopenLeadsOn_data();
    void compactThatCannotReopenLeadsOn();

    void aboutAndSplash();
    void secondStartEnds();
};

QString TestViewer::makeHistory(const QString& name) const
{
    const QString file = kestrom::test::makeDatabase(m_folder->path(), 3, name);
    saveHistory(file);
    return file;
}

void TestViewer::saveHistory(const QString& file)
{
    kestrom::test::saveRun(file, {u"N1"_s,
                                  kOld,
                                  {u"C:"_s},
                                  {300},
                                  {1000},
                                  {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\Old"_s,
                                   u"C:\\Docs\\."_s, u"C:\\Docs\\it's \"q\""_s},
                                  {10 * kMB, kMB, 3 * kMB / 2, 4 * kMB, kMB / 2, kMB}});
    kestrom::test::saveRun(file, {u"N1"_s,
                                  kNew,
                                  {u"C:"_s},
                                  {200},
                                  {1000},
                                  {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\New"_s,
                                   u"C:\\Docs\\."_s, u"C:\\Docs\\it's \"q\""_s},
                                  {12 * kMB, kMB, 3 * kMB, 5 * kMB, kMB, 2 * kMB}});
    kestrom::test::saveRun(file, {u"web"_s,
                                  kNew,
                                  {u"/"_s},
                                  {50},
                                  {100},
                                  {u"/"_s, u"/\\."_s, u"/\\srv"_s, u"/\\srv\\."_s},
                                  {7 * kMB, kMB, 6 * kMB, 6 * kMB}});
}

std::unique_ptr<KestromC> TestViewer::makeWindow() const
{
    KestromC::Options options;
    options.programFolder = m_folder->path();
    options.instanceName = u"kestrom-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return std::make_unique<KestromC>(options);
}

QStringList TestViewer::messageTexts() const
{
    QStringList texts;
    for (const MessageRequest& request : m_messages) {
        texts.append(request.text);
    }
    return texts;
}

void TestViewer::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_settings.writeIni({});
    m_messages.clear();
    m_answers.clear();
    kestrom::setMessageHandler([this](const MessageRequest& request) {
        m_messages.append(request);
        return m_answers.isEmpty() ? MessageAnswer::Ok : m_answers.takeFirst();
    });
}

void TestViewer::cleanup()
{
    kestrom::setMessageHandler({});
    kestrom::setOpenFileHandler({});
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->hide();
    }
}

// --- Routines ----------------------------------------------------------------------------------

void TestViewer::networkPath_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("path");
    QTest::newRow("root") << u"r"_s << u"\\"_s;
    QTest::newRow("node") << u"r\\srv1"_s << u"\\\\srv1"_s;
    QTest::newRow("drive") << u"r\\srv1\\c:"_s << u"\\\\srv1\\c$"_s;
    QTest::newRow("directory") << u"r\\srv1\\d:\\users\\ann"_s << u"\\\\srv1\\d$\\users\\ann"_s;
    QTest::newRow("first colon only") << u"r\\srv1\\c:\\a:b"_s << u"\\\\srv1\\c$\\a:b"_s;
}

void TestViewer::networkPath()
{
    QFETCH(QString, key);
    QTEST(viewer::NetworkPath(key), "path");
}

void TestViewer::sqlDate_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("sql");
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("dot separator")
        << de << u"13.12.96 10:00"_s << u"m/d/yy h:m:s"_s << u"12/13/96 10:0:0"_s;
    QTest::newRow("period box text")
        << us << u"05-Mar-1996 14:00"_s << u"m/d/yy h:m:s"_s << u"3/5/96 14:0:0"_s;
    QTest::newRow("archiving pattern")
        << us << u"05-Mar-1996 14:07"_s << u"m/d/yy hh:mm"_s << u"3/5/96 14:07"_s;
    QTest::newRow("unreadable") << us << u"soon"_s << u"m/d/yy h:m:s"_s << QString();
}

void TestViewer::sqlDate()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QTEST(viewer::SqlDate(text, pattern, viewer::FindDateSeparator(locale), locale), "sql");
}

void TestViewer::placeUrls_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("url");
    QTest::newRow("root") << u"R"_s << QString();
    QTest::newRow("other node") << u"R\\srv1"_s << u"smb://srv1/"_s;
    QTest::newRow("drive letter") << u"R\\srv1\\D:\\Users\\Ann"_s << u"smb://srv1/d$/Users/Ann"_s;
    QTest::newRow("POSIX drive elsewhere")
        << u"R\\web\\/home\\Ann Lee"_s << u"sftp://web/home/Ann%20Lee"_s;
    QTest::newRow("root drive elsewhere") << u"R\\web\\/"_s << u"sftp://web/"_s;
    QTest::newRow("here") << u"R\\HERE\\/srv\\data"_s << u"file:///srv/data"_s;
    QTest::newRow("recorded backslash") << u"R\\HERE\\/srv\\a/b"_s << u"file:///srv/a%5Cb"_s;
}

void TestViewer::placeUrls()
{
    QFETCH(QString, stored);
    QTEST(viewer::placeUrl(stored, u"here"_s).toString(QUrl::FullyEncoded), "url");
    QCOMPARE(
        viewer::nodeFileUrl(u"srv1"_s, u"C:\\Program Files\\Kestrom\\volmarks.log"_s, u"here"_s)
            .toString(),
        u"smb://srv1/c$/Program Files/Kestrom/volmarks.log"_s);
    QCOMPARE(viewer::nodeFileUrl(u"web"_s, u"/opt/kestrom/volmarks.log"_s, u"here"_s).toString(),
             u"sftp://web/opt/kestrom/volmarks.log"_s);
    QCOMPARE(viewer::nodeFileUrl(u"HERE"_s, u"/opt/kestrom/volmarks.log"_s, u"here"_s),
             QUrl::fromLocalFile(u"/opt/kestrom/volmarks.log"_s));
}

void TestViewer::dateSeparator()
{
    QCOMPARE(viewer::FindDateSeparator(QLocale(QLocale::English, QLocale::UnitedStates)), u'/');
    QCOMPARE(viewer::FindDateSeparator(QLocale(QLocale::German, QLocale::Germany)), u'.');
}

void TestViewer::copyControl()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    CompareListModel model({}, QLocale(QLocale::English, QLocale::UnitedStates));
    model.setColumns(u"a"_s, u"b"_s, false);
    QTreeView list;
    list.setModel(&model);

    clipboard->setText(u"earlier"_s);
    viewer::CopyControl(&list);
    QCOMPARE(clipboard->text(), QString()); // an empty list leaves the clipboard empty

    model.addRows(u"r\\n\\c:"_s,
                  {{u"docs"_s, 3 * kMB, 1234 * kMB}, {u"new"_s, 5 * kMB, std::nullopt}}, false);
    model.calculateChange();
    viewer::CopyControl(&list);
    // Plain numbers a spreadsheet reads: a leading minus, no digit grouping.
    QCOMPARE(clipboard->text(), u"Name\tChange MB\tSize MB (P1)\tSize MB (P2)\r\n"
                                u"docs\t-1231\t3\t1234\r\n"
                                u"new\t5\t5\t\r\n"_s);

    QStringListModel tree({u"a"_s});
    list.setModel(&tree);
    viewer::CopyControl(new QWidget(&list));
    QCOMPARE(clipboard->text(), QString());

    QComboBox box;
    box.addItem(u"11-Mar-2024 02:00"_s);
    viewer::CopyControl(&box);
    QCOMPARE(clipboard->text(), u"11-Mar-2024 02:00"_s);
}

void TestViewer::placementRoundTrip()
{
    QWidget first;
    first.setGeometry(100, 120, 600, 400);
    viewer::SavePlacement(&first, u"frmGraph"_s);
    QCOMPARE(setting(u"frmGraph/WindowLeft"_s), u"1500"_s); // twips, at 96 dpi
    QCOMPARE(setting(u"frmGraph/WindowState"_s), u"0"_s);

    QWidget second;
    second.setGeometry(10, 10, 50, 50);
    viewer::RestorePlacement(&second, u"frmGraph"_s);
    QCOMPARE(second.geometry(), QRect(100, 120, 600, 400));

    // Maximised: only the state is written; the normal bounds stay those stored before.
    second.setGeometry(0, 0, 300, 200);
    second.setWindowState(Qt::WindowMaximized);
    viewer::SavePlacement(&second, u"frmGraph"_s);
    QCOMPARE(setting(u"frmGraph/WindowState"_s), u"2"_s);
    QCOMPARE(setting(u"frmGraph/WindowWidth"_s), u"9000"_s);
    // Minimised: nothing is written.
    second.setWindowState(Qt::WindowMinimized);
    setSetting(u"frmGraph/WindowState"_s, u"0"_s);
    viewer::SavePlacement(&second, u"frmGraph"_s);
    QCOMPARE(setting(u"frmGraph/WindowState"_s), u"0"_s);

    // A stored value that is not a number keeps the window's own.
    setSetting(u"frmGraph/WindowWidth"_s, u"wide"_s);
    setSetting(u"frmGraph/WindowState"_s, u"2"_s);
    QWidget third;
    third.setGeometry(10, 10, 50, 50);
    viewer::RestorePlacement(&third, u"frmGraph"_s);
    QCOMPARE(third.geometry(), QRect(100, 120, 50, 400));
    QVERIFY(third.isMaximized());
    QCOMPARE(viewer::singleText(1234.5), u"1234.5"_s);
}

void TestViewer::singleInstance()
{
    const QString name = u"kestrom-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    viewer::SingleInstance first(name);
    QVERIFY(first.claim());
    QSignalSpy asked(&first, &viewer::SingleInstance::activationRequested);
    viewer::SingleInstance second(name);
    QVERIFY(!second.claim());
    QVERIFY(asked.wait(5000));
}

// --- Start-up ----------------------------------------------------------------------------------

void TestViewer::startWithoutDatabaseAsksForIt()
{
    const QString database = makeHistory();
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    // First time: the user quits at the question.
    {
        m_answers = {MessageAnswer::Cancel};
        const auto window = makeWindow();
        QSignalSpy ended(window.get(), &KestromC::programEnded);
        QVERIFY(!window->Form_Load());
        QCOMPARE(messageTexts(), QStringList{kMustSpecify});
        QCOMPARE(ended.count(), 1);
        QVERIFY(window->hasEnded());
        QCOMPARE(setting(u"Usage/LastLooked1"_s), QString()); // no close-down
    }
    // Second time: the user names the file in the dialog, which offers the database alone.
    m_messages.clear();
    const auto window = makeWindow();
    bool sawDatabaseOnly = false;
    whenOptionsShown([&](frmOptions* dialog) {
        sawDatabaseOnly = !dialog->tabs()->isTabEnabled(frmOptions::DefaultsTab)
                          && dialog->tabs()->currentIndex() == frmOptions::DatabaseTab
                          && !control<QPushButton>(*dialog, u"cmdCompact"_s)->isVisibleTo(dialog);
        control<QLineEdit>(*dialog, u"txtdatabase"_s)->setText(database);
        control<QPushButton>(*dialog, u"cmdOK"_s)->click();
    });
    QVERIFY(window->Form_Load());
    QVERIFY(sawDatabaseOnly);
    QCOMPARE(messageTexts(), QStringList{kMustSpecify});
    QCOMPARE(setting(u"Options/dbFilename"_s), database);
    QCOMPARE(window->DatabaseFileName(), database);
    QCOMPARE(window->listModel()->rowCount(), 2);
}

// Every box and dialog of the start-up shows with the splash gone (the splash stays above all
// windows): the first start's question and Options dialog, and the box of an empty database.
void TestViewer::splashNeverHidesAStartUpBox()
{
    const auto splashShows = [] {
        const QList<QWidget*> windows = QApplication::topLevelWidgets();
        return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
            return window->objectName() == u"frmStartup"_s && window->isVisible();
        });
    };
    QStringList underSplash;
    kestrom::setMessageHandler([&](const MessageRequest& request) {
        QDialog box; // where the real box stands
        box.setModal(true);
        box.show();
        if (splashShows()) {
            underSplash.append(request.text);
        }
        m_messages.append(request);
        return MessageAnswer::Ok;
    });

    const QString database = kestrom::test::makeDatabase(m_folder->path());
    {
        const auto window = makeWindow();
        bool dialogUnderSplash = true;
        whenOptionsShown([&](frmOptions* dialog) {
            dialogUnderSplash = splashShows();
            control<QLineEdit>(*dialog, u"txtdatabase"_s)->setText(database);
            control<QPushButton>(*dialog, u"cmdOK"_s)->click();
        });
        QVERIFY(window->Form_Load());
        QVERIFY(!dialogUnderSplash);
    }
    QCOMPARE(messageTexts(), (QStringList{kMustSpecify, kNothingToView}));
    QCOMPARE(underSplash, QStringList());
}

void TestViewer::startWithFolderAsDatabaseCanQuit()
{
    setSetting(u"Options/dbFilename"_s, m_folder->path());
    m_answers = {MessageAnswer::Cancel};
    const auto window = makeWindow();
    QVERIFY(!window->Form_Load());
    QCOMPARE(messageTexts(), QStringList{kNotAccessible});
    QVERIFY(QFileInfo(m_folder->path()).isDir());
}

void TestViewer::startRepairsDamagedDatabaseOnce()
{
    const QString database = makeHistory();
    damageIndex(database, u"Todo_Todo"_s);
    QVERIFY(kestrom::test::errorOf(
        [&] { kestrom::db::verifyDatabase(*kestrom::db::openDatabase(database)); }));
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);

    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    // The user is told what the repair kept and lost, and where the damaged file is.
    QCOMPARE(m_messages.size(), 1);
    const QString report = m_messages[0].text;
    const QString keptAs = u"the damaged file is kept as "_s;
    QVERIFY2(report.startsWith(database + u": damaged, rebuilt from every row that could be read"_s)
                 && report.contains(u"  Todo: "_s) && report.contains(keptAs),
             qPrintable(report));
    const QString damagedCopy =
        report.mid(report.indexOf(keptAs) + keptAs.size()).section(u'\n', 0, 0);
    QVERIFY2(damagedCopy.startsWith(database) && QFile::exists(damagedCopy),
             qPrintable(damagedCopy));
    QVERIFY(window->database() != nullptr);
    QCOMPARE(window->PeriodCount(), 2);
    QCOMPARE(window->listModel()->rowCount(), 2);
    // The repaired file is compacted with its backup beside it.
    QVERIFY(QFile::exists(path(u"volmark.md2"_s)));
    QVERIFY(!QFile::exists(path(u"volmark.md1"_s)));
}

// A stored file that is no database: one repair is tried, its failure and the open's are told,
// and then the Options dialog offers to choose another file, never a dead end. Cancel there
// ends the program; a good file chosen there is opened and stored. The bad file stays as it
// was.
void TestViewer::startOnNonDatabaseOffersOptions()
{
    const QString database = path(u"volmark.mdb"_s);
    const QByteArray garbage(8192, 'x');
    kestrom::test::writeBytes(database, garbage);
    const QString good = makeHistory(u"good.mdb"_s);
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto toldFailures = [this] {
        const QStringList texts = messageTexts();
        QCOMPARE(texts.size(), 3);
        QVERIFY2(texts[0].startsWith(u"Error: \""_s)
                     && texts[0].endsWith(u"\" repairing database"_s),
                 qPrintable(texts[0]));
        QVERIFY2(
            texts[1].startsWith(u"Error: "_s)
                && texts[1].endsWith(u".  Unable to open database, please try a compact/repair"_s),
            qPrintable(texts[1]));
        QCOMPARE(texts[2], kNotAccessible);
    };
    {
        m_answers = {MessageAnswer::Ok, MessageAnswer::Ok, MessageAnswer::Cancel};
        const auto window = makeWindow();
        QVERIFY(!window->Form_Load());
        QVERIFY(window->hasEnded());
        toldFailures();
    }
    m_messages.clear();
    const auto window = makeWindow();
    bool sawDatabaseOnly = false;
    whenOptionsShown([&](frmOptions* dialog) {
        sawDatabaseOnly = !dialog->tabs()->isTabEnabled(frmOptions::DefaultsTab)
                          && dialog->tabs()->currentIndex() == frmOptions::DatabaseTab;
        control<QLineEdit>(*dialog, u"txtdatabase"_s)->setText(good);
        control<QPushButton>(*dialog, u"cmdOK"_s)->click();
    });
    QVERIFY(window->Form_Load());
    toldFailures();
    QVERIFY(sawDatabaseOnly);
    QCOMPARE(setting(u"Options/dbFilename"_s), good);
    QCOMPARE(window->listModel()->rowCount(), 2);
    QCOMPARE(kestrom::test::fileBytes(database), garbage);
}

// A server that does not answer is told once, with the server and database named and the
// password masked, and is no case for a repair; the Options dialog is offered as for a missing
// file, and the dialog shows the location masked too.
void TestViewer::startOnUnreachableServerOffersOptions()
{
    const QString uri = u"postgresql://kestrom:S3cretPw@127.0.0.1:1/kestrom"_s;
    const QString masked = u"postgresql://kestrom:****@127.0.0.1:1/kestrom"_s;
    setSetting(u"Options/dbFilename"_s, uri);
    const auto window = makeWindow();
    QString shownInOptions;
    whenOptionsShown([&](frmOptions* dialog) {
        shownInOptions = control<QLineEdit>(*dialog, u"txtdatabase"_s)->text();
        dialog->reject();
    });
    QVERIFY(!window->Form_Load());
    const QStringList texts = messageTexts();
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[0].startsWith(u"Error: "_s)
                 && texts[0].contains(u"Unable to open the database"_s)
                 && texts[0].count(masked) == 1 && !texts[0].contains(u"?."_s)
                 && !texts[0].contains(u".."_s),
             qPrintable(texts[0]));
    QCOMPARE(texts[1], kNotAccessible);
    QVERIFY2(!texts.join(u'\n').contains(u"S3cretPw"_s), qPrintable(texts.join(u'\n')));
    QCOMPARE(shownInOptions, masked);
    QVERIFY(QDir(m_folder->path()).isEmpty()); // no repair copy, nothing written
}

// Another program holds the database locked at start-up (as a compaction does): the window
// says that it waits and answers meanwhile, and goes on once the lock ends. A busy file is no
// damaged one: nothing is repaired or compacted, nothing is asked.
void TestViewer::startWaitsWhileDatabaseIsLocked()
{
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    std::promise<void> locked;
    std::promise<void> release;
    std::thread other([&database, &locked, &release] {
        const auto db = kestrom::db::openDatabase(database);
        db->execute(u"BEGIN EXCLUSIVE"_s);
        locked.set_value();
        release.get_future().wait();
        db->execute(u"ROLLBACK"_s);
    });
    locked.get_future().wait();

    const auto window = makeWindow();
    auto* cover = qobject_cast<viewer::LoadingPanel*>(window->picStartup());
    QVERIFY(cover != nullptr);
    QString said;
    QTimer watch; // runs only while the window answers
    connect(&watch, &QTimer::timeout, this, [&] {
        if (said.isEmpty() && cover->isVisible() && cover->text().startsWith(u"Waiting"_s)) {
            said = cover->text();
            release.set_value();
        }
    });
    watch.start(10);
    const bool started = window->Form_Load();
    watch.stop();
    if (said.isEmpty()) {
        release.set_value();
    }
    other.join();

    QCOMPARE(said, u"Waiting for the database "_s + database
                       + u": another program is using it.  Kestrom goes on when it is free."_s);
    QVERIFY(started);
    QCOMPARE(messageTexts(), QStringList());
    QVERIFY(!QFile::exists(path(u"volmark.md2"_s)));
    QCOMPARE(QDir(m_folder->path()).entryList({u"*damaged*"_s}), QStringList());
    QCOMPARE(window->listModel()->rowCount(), 2);
    QCOMPARE(window->sb()->currentMessage(), QString());
}

void TestViewer::startWithNoPeriods()
{
    setSetting(u"Options/dbFilename"_s, kestrom::test::makeDatabase(m_folder->path()));
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, kNothingToView);
    QCOMPARE(m_messages[0].title, u"Kestrom"_s);
    QCOMPARE(m_messages[0].icon, MessageRequest::Icon::Information);
    QCOMPARE(window->treeModel()->rowCount(), 0);
    QCOMPARE(window->listModel()->columnCount(), 0);
    QCOMPARE(window->p1()->count(), 0);
    QVERIFY(!window->picStartup()->isVisible());
    QVERIFY(window->isVisible());
}

void TestViewer::startWithPeriodsWithoutRows()
{
    const QString database = kestrom::test::makeDatabase(m_folder->path());
    {
        const auto db = kestrom::db::openDatabase(database);
        db->execute(u"INSERT INTO Periods (pdate) VALUES (?1)"_s, {kNew});
    }
    setSetting(u"Options/dbFilename"_s, database);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QCOMPARE(messageTexts(), QStringList());
    QStringList keys;
    treeKeys(*window->treeModel(), {}, keys);
    QCOMPARE(keys, QStringList{u"r"_s});
    QCOMPARE(window->listModel()->rowCount(), 0);
    QCOMPARE(window->listModel()->columnCount(), 4);
}

// A database the user may only read (a copy on a read-only share): shown as it is, said in the
// status bar, and left unchanged.
void TestViewer::startOnReadOnlyFile()
{
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const QByteArray before = kestrom::test::fileBytes(database);
    // Nobody may write the file; everybody may reach it and the settings.
    const auto mode = [](const QString& file, mode_t bits) {
        return ::chmod(QFile::encodeName(file).constData(), bits) == 0;
    };
    QVERIFY(mode(database, 0444));
    for (const QString& folder :
         QStringList{m_folder->path(), m_settings.path(), m_settings.path() + u"/Kestrom"_s}) {
        QVERIFY(mode(folder, 0755));
    }
    QVERIFY(mode(m_settings.path() + u"/Kestrom/Kestrom.conf"_s, 0644));

    // What is wrong with the window on that file; empty when nothing is.
    const auto fault = [this]() -> QString {
        const auto window = makeWindow();
        if (!window->Form_Load()) {
            return u"the start-up ended"_s;
        }
        if (!m_messages.isEmpty()) {
            return u"messages: "_s + messageTexts().join(u" / "_s);
        }
        const auto* note = window->findChild<QLabel*>(u"readOnlyNote"_s);
        if (!window->isDatabaseReadOnly() || note == nullptr || !note->isVisible()
            || note->text() != u"Read only"_s) {
            return u"no read-only note"_s;
        }
        QStringList keys;
        treeKeys(*window->treeModel(), {}, keys);
        const QStringList rows = listRows(*window);
        if (keys.size() != 7 || rows != QStringList{u"web|7|7|"_s, u"N1|2|12|10"_s}) {
            return u"tree "_s + keys.join(u' ') + u", list "_s + rows.join(u' ');
        }
        return {};
    };
    // Root may write any file: look as an unprivileged user. Only the effective user changes,
    // so that the test is root again afterwards (a forked child would inherit locks that other
    // threads of this process hold).
    const bool root = ::geteuid() == 0;
    if (root) {
        QVERIFY(::setegid(65534) == 0 && ::seteuid(65534) == 0);
    }
    const QString wrong = fault();
    if (root) {
        QVERIFY(::seteuid(0) == 0 && ::setegid(0) == 0);
    }
    QCOMPARE(wrong, QString());
    QCOMPARE(kestrom::test::fileBytes(database), before);
    QVERIFY(!QFile::exists(database + u"-journal"_s));
}

// A server login that may only read opens the viewer read-only, as a file nobody may write does:
// the tree and list are there, purging and level changes are not offered.
void TestViewer::startWithReadingLogin()
{
    const QString role = u"kestrom_reader_%1"_s.arg(QCoreApplication::applicationPid());
    kestrom::test::ServerDatabase::administer(u"CREATE ROLE %1 LOGIN"_s.arg(role));
    const auto dropRole = qScopeGuard([&role] {
        kestrom::test::ServerDatabase::administer(u"DROP ROLE IF EXISTS %1"_s.arg(role));
    });
    const kestrom::test::ScratchDatabase server(u"postgresql"_s);
    saveHistory(server.location());
    kestrom::db::openDatabase(server.location())
        ->execute(u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(role));
    const auto revoke = qScopeGuard([&] {
        kestrom::db::openDatabase(server.location())
            ->execute(u"REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %1"_s.arg(role));
    });
    QUrl asReader(server.location());
    asReader.setUserName(role);
    setSetting(u"Options/dbFilename"_s, asReader.toString());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);

    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QCOMPARE(messageTexts(), QStringList());
    QVERIFY(window->isDatabaseReadOnly());
    const auto* note = window->findChild<QLabel*>(u"readOnlyNote"_s);
    QVERIFY(note != nullptr && note->isVisible());
    QCOMPARE(listRows(*window), (QStringList{u"web|7|7|"_s, u"N1|2|12|10"_s}));
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    QVERIFY(!control<QPushButton>(dialog, u"cmdDoitnow"_s)->isEnabled());
    QVERIFY(!control<QPushButton>(dialog, u"cmdCompact"_s)->isEnabled());
}

// The location file's line is imported when it names something new: consumed when the viewer
// stands alone, left for a monitor beside it. A database chosen in Options since the last import
// survives restarts beside the monitor's unchanged file, until that file names another one.
void TestViewer::locationFileImport()
{
    const QString database = makeHistory();
    const QString chosen = makeHistory(u"chosen.mdb"_s);
    const QString moved = makeHistory(u"moved.mdb"_s);
    setSetting(u"Options/dbFilename"_s, u"/elsewhere/old.mdb"_s);
    const QString location = path(u"dbloc.txt"_s);
    const auto start = [this] {
        const auto window = makeWindow();
        return window->Form_Load();
    };
    kestrom::test::writeBytes(location, database.toUtf8() + "\r\nignored\r\n");
    QVERIFY(start());
    QCOMPARE(setting(u"Options/dbFilename"_s), database);
    QVERIFY(!QFile::exists(location));

    // With the monitor beside the viewer the file is the monitor's too, and stays.
    kestrom::test::writeBytes(path(u"volmarks"_s), "#!");
    kestrom::test::writeBytes(location, moved.toUtf8() + "\r\n");
    QVERIFY(start());
    QCOMPARE(setting(u"Options/dbFilename"_s), moved);
    QVERIFY(QFile::exists(location));
    setSetting(u"Options/dbFilename"_s, chosen); // chosen in Options
    QVERIFY(start());
    QVERIFY(start());
    QCOMPARE(setting(u"Options/dbFilename"_s), chosen);
    kestrom::test::writeBytes(location, database.toUtf8() + "\r\n");
    QVERIFY(start());
    QCOMPARE(setting(u"Options/dbFilename"_s), database);
    QCOMPARE(messageTexts(), QStringList());
}

void TestViewer::treeAndListOfTwoPeriods_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : kestrom::test::engines()) {
        QTest::newRow(qPrintable(engine)) << engine;
    }
}

// The tree and the list of a history, from a file or from a server database alike.
void TestViewer::treeAndListOfTwoPeriods()
{
    QFETCH(QString, engine);
    const kestrom::test::ScratchDatabase database(engine);
    saveHistory(database.location());
    setSetting(u"Options/dbFilename"_s, database.location());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QCOMPARE(messageTexts(), QStringList());
    QCOMPARE(window->p1()->currentText(), viewer::periodText(kNew));
    QCOMPARE(window->p2()->currentText(), viewer::periodText(kOld));

    QStringList keys;
    treeKeys(*window->treeModel(), {}, keys);
    QCOMPARE(keys, (QStringList{u"r"_s, u"r\\n1"_s, u"r\\n1\\c:"_s, u"r\\n1\\c:\\docs"_s,
                                u"r\\web"_s, u"r\\web\\/"_s, u"r\\web\\/\\srv"_s}));
    // The root's list: one row per computer, sorted by change, descending.
    QCOMPARE(window->ShownKey(), u"r"_s);
    QCOMPARE(window->sb()->currentMessage(), QString());
    QCOMPARE(listRows(*window), (QStringList{u"web|7|7|"_s, u"N1|2|12|10"_s}));

    QVERIFY(window->FindT(u"R\\N1\\C:"_s));
    QCOMPARE(window->ShownKey(), u"r\\n1\\c:"_s);
    QCOMPARE(window->SelectedKey(), u"r\\n1\\c:"_s);
    QCOMPARE(window->sb()->currentMessage(), u"n1\\c:"_s);
    QCOMPARE(window->treeModel()->keyOf(window->t()->currentIndex()), u"r\\n1\\c:"_s);
    // New only in P1: its size as growth; Old only in P2: its size as shrinkage.
    QCOMPARE(listRows(*window),
             (QStringList{u"New|5|5|"_s, u"Old|4-||4"_s, u"Docs|1|3|2"_s, u".|0|1|1"_s}));
    QVERIFY(!window->FindT(u"r\\n1\\c:\\old"_s));
    QCOMPARE(window->ShownKey(), u"r\\n1\\c:"_s);

    // A click on the node already shown changes only the chosen key.
    window->l()->setCurrentIndex(window->listModel()->index(0, 0));
    QCOMPARE(window->SelectedKey(), u"r\\n1\\c:\\new"_s);
    QCOMPARE(window->sb()->currentMessage(), u"n1\\c:\\new"_s);
    window->t_NodeClick(u"r\\n1\\c:"_s);
    QCOMPARE(window->SelectedKey(), u"r\\n1\\c:"_s);
    QCOMPARE(window->listModel()->rowKey(0), u"r\\n1\\c:\\new"_s);

    // The place's stored spelling, for the desktop.
    QCOMPARE(window->storedPathOf(u"r\\n1\\c:\\new"_s), u"R\\N1\\C:\\New"_s);
    QCOMPARE(window->storedPathOf(u"r\\web\\/\\srv"_s), u"R\\web\\/\\srv"_s);
}

void TestViewer::headingClicks()
{
    setSetting(u"Options/dbFilename"_s, makeHistory());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    setSetting(u"Options/ListSortKey"_s, u"0"_s);
    setSetting(u"Options/ListSortOrder"_s, u"0"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QVERIFY(window->FindT(u"r\\n1\\c:"_s));
    const auto names = [&window] {
        QStringList result;
        for (const QString& row : listRows(*window)) {
            result.append(row.section(u'|', 0, 0));
        }
        return result;
    };
    QCOMPARE(names(), (QStringList{u"."_s, u"Docs"_s, u"New"_s, u"Old"_s}));
    window->l_ColumnClick(2); // Change: descending first
    QCOMPARE(names(), (QStringList{u"New"_s, u"Old"_s, u"Docs"_s, u"."_s}));
    QCOMPARE(window->l()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    window->l_ColumnClick(2); // again: ascending
    QCOMPARE(names(), (QStringList{u"."_s, u"Docs"_s, u"Old"_s, u"New"_s}));
    window->l_ColumnClick(4); // Size (P2): descending
    QCOMPARE(names(), (QStringList{u"Old"_s, u"Docs"_s, u"."_s, u"New"_s}));
    window->l_ColumnClick(1); // Name: ascending
    QCOMPARE(names(), (QStringList{u"."_s, u"Docs"_s, u"New"_s, u"Old"_s}));
    // The heading's sort is the open list's only.
    QCOMPARE(setting(u"Options/ListSortKey"_s), u"0"_s);
}

void TestViewer::periodChangeRebuilds()
{
    setSetting(u"Options/dbFilename"_s, makeHistory());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QVERIFY(window->FindT(u"r\\n1\\c:"_s));
    window->l()->setCurrentIndex(
        window->listModel()->index(window->listModel()->rowOfKey(u"r\\n1\\c:\\docs"_s), 0));
    QCOMPARE(window->SelectedKey(), u"r\\n1\\c:\\docs"_s);
    // A place both pairs hold keeps its node.
    const QPersistentModelIndex computer = window->treeModel()->indexOfKey(u"r\\n1"_s);

    // P1 becomes the older period too: the same entry twice, every change 0.
    window->p1()->setCurrentIndex(1);
    QVERIFY(computer.isValid());
    QVERIFY(window->t()->isExpanded(window->treeModel()->index(0, 0)));
    QCOMPARE(window->listModel()->columnKey(3), u"p"_s + viewer::periodText(kOld) + u"2"_s);
    QCOMPARE(listRows(*window), (QStringList{u".|0|1|1"_s, u"Docs|0|2|2"_s, u"Old|0|4|4"_s}));
    QStringList keys;
    treeKeys(*window->treeModel(), {}, keys);
    QCOMPARE(keys, (QStringList{u"r"_s, u"r\\n1"_s, u"r\\n1\\c:"_s, u"r\\n1\\c:\\docs"_s}));
    // The tree node and the list row chosen before are chosen again; the focus is on the list.
    QCOMPARE(window->treeModel()->keyOf(window->t()->currentIndex()), u"r\\n1\\c:"_s);
    QCOMPARE(window->listModel()->rowKey(window->l()->currentIndex().row()), u"r\\n1\\c:\\docs"_s);
    QCOMPARE(window->ShownKey(), u"r\\n1\\c:"_s);
}

void TestViewer::compareWhenRules_data()
{
    QTest::addColumn<QString>("compareWhen");
    QTest::addColumn<int>("entry");
    QTest::newRow("when last looked") << u"0"_s << 2;
    QTest::newRow("second most recent") << u"1"_s << 1;
    QTest::newRow("previous week") << u"2"_s << 2;
    QTest::newRow("previous month") << u"3"_s << 3;
    QTest::newRow("previous year") << u"4"_s << 4;
    QTest::newRow("oldest") << u"5"_s << 5;
    QTest::newRow("out of range") << u"7"_s << -1;
    QTest::newRow("not a number") << u"soon"_s << -1;
}

void TestViewer::compareWhenRules()
{
    QFETCH(QString, compareWhen);
    QFETCH(int, entry);
    // Periods only (their rows are missing): the boxes are filled, the tree holds the root.
    const QString database = kestrom::test::makeDatabase(m_folder->path());
    {
        const auto db = kestrom::db::openDatabase(database);
        for (const QDateTime& stamp : {QDateTime(QDate(2024, 3, 11), QTime(10, 0)),
                                       QDateTime(QDate(2024, 3, 10), QTime(2, 0)),
                                       QDateTime(QDate(2024, 3, 4), QTime(10, 0)),
                                       QDateTime(QDate(2024, 2, 11), QTime(10, 0)),
                                       QDateTime(QDate(2023, 3, 11), QTime(12, 0)),
                                       QDateTime(QDate(2022, 1, 1), QTime(0, 0))}) {
            db->execute(u"INSERT INTO Periods (pdate) VALUES (?1)"_s, {stamp});
        }
    }
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, compareWhen);
    // Last closed on an earlier day: that moment is when the user last looked.
    setSetting(u"Usage/LastLooked1"_s, u"05-Mar-2024 10:00"_s);
    setSetting(u"Usage/LastLooked2"_s, u"01-Jan-2000 10:00"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QCOMPARE(window->p1()->currentIndex(), 0);
    QCOMPARE(window->p2()->currentIndex(), entry);
    QCOMPARE(messageTexts(), entry < 0
                                 ? QStringList{u"Incorect value for CompareField in LoadPeriods"_s}
                                 : QStringList());
    QCOMPARE(window->lastlooked(), QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
}

void TestViewer::monitorSavingWhileViewing()
{
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    // A monitor's save is under way (write lock taken, nothing committed).
    Kesz monitor(QString(), {});
    monitor.useDatabase(database);
    monitor.setNodename(u"N2"_s);
    monitor.setPdate(QDateTime(QDate(2024, 3, 18), QTime(2, 0)));
    monitor.beginSave();
    monitor.SaveFree({u"C:"_s}, {1}, {2}, 1);
    monitor.SaveDirs({u"C:"_s, u"C:\\."_s}, {kMB, kMB}, 2, kMB);
    monitor.AddPeriod(monitor.pdate());

    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QCOMPARE(messageTexts(), QStringList());
    QCOMPARE(window->PeriodCount(), 2); // the run being saved is not seen
    QCOMPARE(window->listModel()->rowCount(), 2);
    // The viewer holds no lock between screens: the monitor's save goes through.
    monitor.commitSave();
    QCOMPARE(kestrom::test::rowTexts(database, u"SELECT count(*) FROM Periods"_s),
             QStringList{u"3"_s});
}

void TestViewer::lockedDatabaseKeepsWindowAnswering_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("rows");
    const QStringList drive{u"New|5|5|"_s, u"Old|4-||4"_s, u"Docs|1|3|2"_s, u".|0|1|1"_s};
    QTest::newRow("the lock ends") << QString() << u"r\\n1\\c:"_s << drive;
    // The read of the first click comes back after the second one was asked for: dropped.
    QTest::newRow("another node meanwhile")
        << u"click"_s << u"r\\web"_s << QStringList{u"/|7|7|"_s};
    QTest::newRow("exit meanwhile") << u"exit"_s << u"r\\n1\\c:"_s << QStringList();
}

// A connection made ahead of the first read: the read uses it where it is to the file read,
// and otherwise opens the file itself and says why it cannot.
void TestViewer::preparedScreenReads_data()
{
    QTest::addColumn<QString>("prepared"); // the file given to prepare()
    QTest::addColumn<QString>("made");     // the files made before
    QTest::addColumn<bool>("read");        // the read of volmark.mdb succeeds

    QTest::newRow("the file read") << u"volmark.mdb"_s << u"volmark.mdb"_s << true;
    QTest::newRow("another file") << u"other.mdb"_s << u"volmark.mdb other.mdb"_s << true;
    QTest::newRow("the file read, missing") << u"volmark.mdb"_s << u"other.mdb"_s << false;
}

void TestViewer::preparedScreenReads()
{
    QFETCH(QString, prepared);
    QFETCH(QString, made);
    QFETCH(bool, read);
    for (const QString& name : made.split(u' ')) {
        (void)makeHistory(name);
    }
    const QString database = path(u"volmark.mdb"_s);
    viewer::ScreenReader reader;
    reader.prepare(path(prepared));
    QString readFrom;
    qsizetype periods = 0;
    QString failure;
    const auto outcome = reader.read(
        database,
        [&](kestrom::db::Database& db) {
            readFrom = db.path();
            periods = kestrom::queries::readPeriods(db).size();
        },
        failure);
    if (read) {
        QCOMPARE(outcome, viewer::ScreenReader::Outcome::Read);
        QCOMPARE(readFrom, database);
        QCOMPARE(periods, 2);
    } else {
        QCOMPARE(outcome, viewer::ScreenReader::Outcome::Failed);
        QVERIFY2(failure.contains(database), qPrintable(failure));
    }
}

void TestViewer::lockedDatabaseKeepsWindowAnswering()
{
    QFETCH(QString, meanwhile);
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QCOMPARE(listRows(*window).size(), 2);

    // Another program holds the file's exclusive lock (a compaction, a purge): readers wait.
    const auto other = kestrom::db::openDatabase(database);
    other->execute(u"BEGIN EXCLUSIVE"_s);
    bool locked = true;
    const auto unlock = [&] {
        if (locked) {
            other->execute(u"COMMIT"_s);
            locked = false;
        }
    };
    // Looked at from inside the click's wait, once the window says that it waits.
    QStringList rowsWhileWaiting{u"not seen"_s};
    QString nodeWhileWaiting;
    bool menuOpened = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (window->sb()->currentMessage() != u"Waiting for the database..."_s) {
            return;
        }
        watch.stop();
        rowsWhileWaiting = listRows(*window);
        nodeWhileWaiting = window->treeModel()->keyOf(window->t()->currentIndex());
        auto* file = window->findChild<QMenu*>(u"mnuFile"_s);
        file->popup(window->mapToGlobal(QPoint(10, 10)));
        menuOpened = file->isVisible();
        file->hide();
        if (meanwhile == u"exit"_s) {
            window->mnuFileExit_Click(); // ends the wait without the lock ending
        } else if (meanwhile == u"click"_s) {
            // The lock ends while the second click's read waits behind the first.
            QTimer::singleShot(0, this, unlock);
            window->t_NodeClick(u"r\\web"_s);
        } else {
            unlock();
        }
    });
    watch.start(5);
    window->t_NodeClick(u"r\\n1\\c:"_s);
    const bool stillLocked = locked;
    unlock();

    QCOMPARE(rowsWhileWaiting, QStringList()); // never the root's rows under the drive
    QCOMPARE(nodeWhileWaiting, u"r\\n1\\c:"_s);
    QVERIFY(menuOpened);
    QCOMPARE(stillLocked, meanwhile == u"exit"_s);
    QCOMPARE(window->hasEnded(), meanwhile == u"exit"_s);
    QTEST(window->ShownKey(), "shown");
    QTEST(listRows(*window), "rows");
    QCOMPARE(messageTexts(), QStringList());
    if (!window->hasEnded()) {
        QCOMPARE(window->treeModel()->keyOf(window->t()->currentIndex()), window->ShownKey());
        QCOMPARE(window->sb()->currentMessage(), window->ShownKey().mid(2));
    }
}

void TestViewer::failedScreenReadKeepsWhatWasShown()
{
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    const QStringList rootRows = listRows(*window);
    QStringList keys;
    treeKeys(*window->treeModel(), {}, keys);
    // The lists' indexes are damaged under the viewer; the tree's still reads.
    damageIndex(database, u"Dirs_Period"_s);
    damageIndex(database, u"Disks_Period"_s);
    // The file's change counter moves, as a writer's would: the viewer's cached pages go.
    QByteArray bytes = kestrom::test::fileBytes(database);
    bytes[27] = char(bytes[27] + 1);
    kestrom::test::writeBytes(database, bytes);

    // A click: one message; the root's rows stay, under the root.
    window->t_NodeClick(u"r\\n1"_s);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages.first().text.contains(u"The database could not be read."_s));
    QCOMPARE(window->ShownKey(), u"r"_s);
    QCOMPARE(window->treeModel()->keyOf(window->t()->currentIndex()), u"r"_s);
    QCOMPARE(listRows(*window), rootRows);
    QCOMPARE(window->sb()->currentMessage(), QString());

    // Other periods: one message; the boxes, the tree and the list stay as they were.
    m_messages.clear();
    const QString p1 = window->p1()->currentText();
    window->p1()->setCurrentIndex(1);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(window->p1()->currentText(), p1);
    QCOMPARE(window->listModel()->columnKey(2), u"p"_s + p1);
    QStringList keysAfter;
    treeKeys(*window->treeModel(), {}, keysAfter);
    QCOMPARE(keysAfter, keys);
    QCOMPARE(listRows(*window), rootRows);
    QCOMPARE(window->sb()->currentMessage(), QString());
}

void TestViewer::compareRuleChangeRebuildsList()
{
    setSetting(u"Options/dbFilename"_s, makeHistory());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QVERIFY(window->FindT(u"r\\n1\\c:"_s));
    window->p2()->setCurrentIndex(0); // the user's own choice: P2 = P1
    QCOMPARE(window->listModel()->columnKey(3), u"p"_s + viewer::periodText(kNew) + u"2"_s);
    // The boxes are filled again by the comparison rule, as the Options dialog does on OK.
    window->LoadPeriods(window->p1(), window->p2());
    QCOMPARE(window->p2()->currentText(), viewer::periodText(kOld));
    QCOMPARE(window->listModel()->columnKey(3), u"p"_s + viewer::periodText(kOld));
    QCOMPARE(listRows(*window),
             (QStringList{u"New|5|5|"_s, u"Old|4-||4"_s, u"Docs|1|3|2"_s, u".|0|1|1"_s}));
    QCOMPARE(window->ShownKey(), u"r\\n1\\c:"_s);
}

void TestViewer::designedSizeShowsWholeList()
{
    setSetting(u"Options/dbFilename"_s, makeHistory());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    // The focus starts in the list, not in a period box.
    QCOMPARE(window->focusWidget(), window->l());
    // At the designed size every column of the list shows whole, for the root's rows and for a
    // directory's.
    for (const QString& key : {u"r"_s, u"r\\n1\\c:\\docs"_s}) {
        QVERIFY(window->FindT(key));
        QVERIFY2(window->l()->header()->length() <= window->l()->viewport()->width(),
                 qPrintable(key));
    }
}

void TestViewer::keyboardCommands_data()
{
    QTest::addColumn<bool>("inTree");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("shown");    // the place the list shows afterwards
    QTest::addColumn<QString>("expanded"); // a tree node open afterwards
    QTest::addColumn<QString>("popup");    // the pop-up menu open afterwards
    const QString drive = u"r\\n1\\c:"_s;
    QTest::newRow("Enter in the list drills down")
        << false << int(Qt::Key_Return) << 0 << u"r\\n1\\c:\\docs"_s << drive << QString();
    QTest::newRow("keypad Enter in the list")
        << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << u"r\\n1\\c:\\docs"_s << drive
        << QString();
    QTest::newRow("Enter in the tree opens the node")
        << true << int(Qt::Key_Return) << 0 << drive << drive << QString();
    QTest::newRow("Backspace in the list")
        << false << int(Qt::Key_Backspace) << 0 << u"r\\n1"_s << QString() << QString();
    QTest::newRow("Backspace in the tree")
        << true << int(Qt::Key_Backspace) << 0 << u"r\\n1"_s << QString() << QString();
    QTest::newRow("Menu key in the list")
        << false << int(Qt::Key_Menu) << 0 << drive << QString() << u"mnuPopupsL"_s;
    QTest::newRow("Shift+F10 in the tree") << true << int(Qt::Key_F10) << int(Qt::ShiftModifier)
                                           << drive << QString() << u"mnuPopupsT"_s;
}

void TestViewer::keyboardCommands()
{
    QFETCH(bool, inTree);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, expanded);
    QFETCH(QString, popup);
    setSetting(u"Options/dbFilename"_s, makeHistory());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QVERIFY(window->FindT(u"r\\n1\\c:"_s));
    window->t()->collapse(window->t()->currentIndex());
    window->l()->setCurrentIndex(
        window->listModel()->index(window->listModel()->rowOfKey(u"r\\n1\\c:\\docs"_s), 0));
    QTreeView* view = inTree ? window->t() : window->l();
    view->setFocus();
    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTEST(window->ShownKey(), "shown");
    if (!expanded.isEmpty()) {
        QVERIFY(window->t()->isExpanded(window->treeModel()->indexOfKey(expanded)));
    }
    for (const QString& name : {u"mnuPopupsT"_s, u"mnuPopupsL"_s}) {
        auto* menu = window->findChild<QMenu*>(name);
        QCOMPARE(menu->isVisible(), name == popup);
        menu->hide();
    }
}

void TestViewer::rightClickOnOtherNode()
{
    setSetting(u"Options/dbFilename"_s, makeHistory());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    window->resize(900, 600);
    window->t()->expandAll();
    QCOMPARE(window->ShownKey(), u"r"_s);
    // A right click on a node that is not selected: the pop-up menu is that node's.
    const QRect web = window->t()->visualRect(window->treeModel()->indexOfKey(u"r\\web"_s));
    QVERIFY(web.isValid());
    QTest::mouseClick(window->t()->viewport(), Qt::RightButton, {}, web.center());
    QCOMPARE(window->treeModel()->keyOf(window->t()->currentIndex()), u"r\\web"_s);
    QCOMPARE(window->SelectedKey(), u"r\\web"_s);
    QCOMPARE(window->ShownKey(), u"r\\web"_s);
    auto* menu = window->findChild<QMenu*>(u"mnuPopupsT"_s);
    QVERIFY(menu->isVisible());
    // "View log file" is offered for the computer clicked, not the root selected before.
    QVERIFY(menu->findChild<QAction*>(u"mnuPopupsTviewLogFile"_s)->isVisible());
    menu->hide();
}

void TestViewer::closeDownSavesSettings()
{
    setSetting(u"Options/dbFilename"_s, makeHistory());
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    QSignalSpy ended(window.get(), &KestromC::programEnded);
    window->setSplitterLeft(2400);
    const QString lastlooked = viewer::periodText(window->lastlooked());
    QVERIFY(window->close());
    QCOMPARE(ended.count(), 1);
    QVERIFY(window->database() == nullptr);
    QCOMPARE(setting(u"KestromC/picResizerLeft"_s), u"2400"_s);
    QCOMPARE(setting(u"KestromC/WindowState"_s), u"0"_s);
    QVERIFY(!setting(u"KestromC/WindowWidth"_s).isEmpty());
    QCOMPARE(setting(u"Usage/LastLooked2"_s), lastlooked);
    QVERIFY(viewer::periodFromText(setting(u"Usage/LastLooked1"_s)).isValid());
}

// --- Options dialog ---------------------------------------------------------------------------

void TestViewer::optionsNormalMode()
{
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    QCOMPARE(dialog.tabs()->currentIndex(), int(frmOptions::DefaultsTab));
    QStringList tabs;
    for (int tab = 0; tab < dialog.tabs()->count(); ++tab) {
        QVERIFY(dialog.tabs()->isTabEnabled(tab) && dialog.tabs()->isTabVisible(tab));
        tabs.append(dialog.tabs()->tabText(tab));
    }
    QCOMPARE(tabs,
             (QStringList{u"Defaults"_s, u"Purging"_s, u"Directory levels"_s, u"Database"_s}));
    QCOMPARE(control<QLabel>(dialog, u"lblDBsize"_s)->text(),
             u"Database size:  %1 bytes"_s.arg(QFileInfo(database).size()));
    QCOMPARE(control<QComboBox>(dialog, u"cmbCompare"_s)->currentIndex(), 0);
    QCOMPARE(control<QComboBox>(dialog, u"cmbSorting"_s)->currentText(), u"Change"_s);
    QCOMPARE(control<QLineEdit>(dialog, u"period0"_s)->text(), u"4 weeks"_s);
    QCOMPARE(control<QLineEdit>(dialog, u"period2"_s)->text(), u"365 days"_s);
    QCOMPARE(messageTexts(), QStringList());
}

void TestViewer::optionsBadSettingsOpenWithDefaults()
{
    setSetting(u"Options/dbFilename"_s, makeHistory());
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    setSetting(u"Options/CompareWhen"_s, u"9"_s);
    setSetting(u"Options/ListSortKey"_s, u"key"_s);
    setSetting(u"Options/ListSortOrder"_s, u"5"_s);
    setSetting(u"Options/ShowDiskAtStartup"_s, u"-3"_s);
    setSetting(u"Archiving/FirstDay"_s, u"12"_s);
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    QCOMPARE(control<QComboBox>(dialog, u"cmbCompare"_s)->currentIndex(), 0);
    QCOMPARE(control<QComboBox>(dialog, u"cmbSorting"_s)->currentIndex(), 1);
    QVERIFY(control<QAbstractButton>(dialog, u"optSortOrder1"_s)->isChecked());
    QVERIFY(!control<QAbstractButton>(dialog, u"chkDiskAtStartup"_s)->isChecked());
    QCOMPARE(control<QComboBox>(dialog, u"cmbFirstDay"_s)->currentIndex(), 0);
    // OK puts valid values back.
    dialog.cmdOK_Click();
    QCOMPARE(setting(u"Options/CompareWhen"_s), u"0"_s);
    QCOMPARE(setting(u"Options/ListSortOrder"_s), u"1"_s);
}

void TestViewer::optionsOkRules()
{
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    setSetting(u"Options/CompareWhen"_s, u"1"_s);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());

    // Only the sort field changes: the list follows at once, the period boxes are not refilled.
    window->p2()->setCurrentIndex(0);
    {
        frmOptions dialog(*window);
        QVERIFY(dialog.Form_Load());
        control<QComboBox>(dialog, u"cmbSorting"_s)->setCurrentIndex(0);
        control<QAbstractButton>(dialog, u"optSortOrder0"_s)->setChecked(true);
        dialog.cmdOK_Click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(setting(u"Options/ListSortKey"_s), u"0"_s);
    QCOMPARE(setting(u"Options/ListSortOrder"_s), u"0"_s);
    QCOMPARE(window->listModel()->sortColumn(), 0);
    QCOMPARE(window->listModel()->sortOrder(), Qt::AscendingOrder);
    QCOMPARE(window->p2()->currentIndex(), 0);

    // The comparison changes: the boxes are refilled by the new rule.
    {
        frmOptions dialog(*window);
        QVERIFY(dialog.Form_Load());
        control<QComboBox>(dialog, u"cmbCompare"_s)->setCurrentIndex(5);
        dialog.cmdOK_Click();
    }
    QCOMPARE(setting(u"Options/CompareWhen"_s), u"5"_s);
    QCOMPARE(window->p2()->currentIndex(), 1);

    // A database name that names nothing: the dialog stays with the last good name; what the
    // other tabs stored stays stored.
    {
        frmOptions dialog(*window);
        QVERIFY(dialog.Form_Load());
        control<QAbstractButton>(dialog, u"optSortOrder1"_s)->setChecked(true);
        control<QLineEdit>(dialog, u"txtdatabase"_s)->setText(path(u"gone.mdb"_s));
        m_answers = {MessageAnswer::Ok};
        dialog.cmdOK_Click();
        QCOMPARE(m_messages.last().title, u"No such file!"_s);
        QCOMPARE(m_messages.last().text, u"Specified database filename is not accessible.  OK to "
                                         u"try again, Cancel to quit Kestrom."_s);
        QCOMPARE(control<QLineEdit>(dialog, u"txtdatabase"_s)->text(), database);
        QCOMPARE(dialog.tabs()->currentIndex(), int(frmOptions::DatabaseTab));
        QCOMPARE(setting(u"Options/ListSortOrder"_s), u"1"_s);
        QCOMPARE(setting(u"Options/dbFilename"_s), database);
        // Cancel at that question ends the program.
        control<QLineEdit>(dialog, u"txtdatabase"_s)->clear();
        m_answers = {MessageAnswer::Cancel};
        dialog.cmdOK_Click();
        QVERIFY(window->hasEnded());
    }
}

void TestViewer::optionsDatabaseOnlyStoresName()
{
    const QString database = makeHistory();
    const auto window = makeWindow();
    window->setDatabaseFileName(path(u"missing.mdb"_s));
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    QCOMPARE(messageTexts(), QStringList{kNotAccessible});
    QVERIFY(!dialog.tabs()->isTabEnabled(frmOptions::DefaultsTab));
    QCOMPARE(control<QLabel>(dialog, u"lblDBsize"_s)->text(), QString());
    control<QComboBox>(dialog, u"cmbSorting"_s)->setCurrentIndex(3);
    control<QLineEdit>(dialog, u"txtdatabase"_s)->setText(database);
    dialog.cmdOK_Click();
    QCOMPARE(setting(u"Options/dbFilename"_s), database);
    QCOMPARE(setting(u"Options/ListSortKey"_s), QString());
    QCOMPARE(setting(u"Archiving/Period0"_s), QString());
}

// A server database is chosen with a password that is used but never stored; its Options show the
// size the server gives, and its compact and repair name no backup.
void TestViewer::optionsOnServer()
{
    const kestrom::test::ScratchDatabase server(u"postgresql"_s);
    saveHistory(server.location());
    QString withPassword = server.location();
    const qsizetype user = withPassword.indexOf(u"://"_s) + 3;
    const qsizetype at = withPassword.indexOf(u'@');
    withPassword = at > 0
                       ? withPassword.left(at) + u":S3cretPw"_s + withPassword.mid(at)
                       : withPassword.left(user) + u"kestrom:S3cretPw@"_s + withPassword.mid(user);
    const auto window = makeWindow();
    window->setDatabaseFileName(path(u"missing.mdb"_s));
    {
        frmOptions dialog(*window);
        QVERIFY(dialog.Form_Load());
        control<QLineEdit>(dialog, u"txtdatabase"_s)->setText(withPassword);
        dialog.cmdOK_Click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(setting(u"Options/dbFilename"_s), kestrom::withoutPassword(withPassword));
    QCOMPARE(window->DatabaseFileName(), withPassword);
    QVERIFY(!kestrom::test::fileBytes(m_settings.path() + u"/Kestrom/Kestrom.conf"_s)
                 .contains("S3cretPw"));
    m_messages.clear();

    // The next start finds the password in the password file, or (here) needs none.
    const auto viewer = makeWindow();
    QVERIFY(viewer->Form_Load());
    QCOMPARE(viewer->listModel()->rowCount(), 2);
    viewer->setDatabaseFileName(withPassword);
    frmOptions dialog(*viewer);
    QVERIFY(dialog.Form_Load());
    QCOMPARE(control<QLineEdit>(dialog, u"txtdatabase"_s)->text(),
             kestrom::displayLocation(withPassword));
    QVERIFY2(control<QLabel>(dialog, u"lblDBsize"_s)->text().endsWith(u" bytes (on the server)"_s),
             qPrintable(control<QLabel>(dialog, u"lblDBsize"_s)->text()));
    m_answers = {MessageAnswer::Ok};
    control<QPushButton>(dialog, u"cmdCompact"_s)->click();
    const QStringList texts = messageTexts();
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[1].contains(u"with amcheck: no damage found"_s)
                 && texts[1].contains(u"VACUUM (ANALYZE)"_s)
                 && !texts.join(u' ').contains(u"S3cretPw"_s),
             qPrintable(texts.join(u'\n')));
    QVERIFY(QDir(m_folder->path()).entryList(QDir::Files).isEmpty());
}

void TestViewer::optionsBrowse()
{
    const QString database = makeHistory();
    const QString other = kestrom::test::makeDatabase(m_folder->path(), 3, u"other.mdb"_s);
    setSetting(u"Options/dbFilename"_s, database);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    QList<kestrom::OpenFileRequest> asked;
    QString answer = path(u"nothing.mdb"_s);
    kestrom::setOpenFileHandler([&](const kestrom::OpenFileRequest& request) {
        asked.append(request);
        return std::optional<QString>(answer);
    });
    dialog.cmdBrowse_Click();
    QCOMPARE(messageTexts(), QStringList{u"Specified database file does not exist"_s});
    QCOMPARE(asked[0].title, u"Open Kestrom Database"_s);
    QCOMPARE(asked[0].fileName, database);
    QCOMPARE(asked[0].nameFilters, (QStringList{u"Access databases(*.mdb)"_s, u"All files (*)"_s}));
    QCOMPARE(control<QLineEdit>(dialog, u"txtdatabase"_s)->text(), database);
    answer = other;
    dialog.cmdBrowse_Click();
    QCOMPARE(control<QLineEdit>(dialog, u"txtdatabase"_s)->text(), other);
    // The size shown is the file in use until OK.
    QCOMPARE(control<QLabel>(dialog, u"lblDBsize"_s)->text(),
             u"Database size:  %1 bytes"_s.arg(QFileInfo(database).size()));
    dialog.cmdOK_Click();
    QCOMPARE(window->DatabaseFileName(), other);
}

void TestViewer::optionsRefusesWhatIsNoDatabase_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a Kestrom database without its Todo table
    QTest::addColumn<QString>("engineWords");
    QTest::newRow("garbage") << QByteArray(8192, 'x') << u"file is not a database"_s;
    QTest::newRow("empty file") << QByteArray() << u"no such table"_s;
    QTest::newRow("database without Todo") << QByteArray("-") << u"no such table: Todo"_s;
}

// Browse and OK open the chosen file before taking it: a file that is no Kestrom database is
// refused with the engine's words naming it, the database in use stays (in the box, the
// setting and the window), and the file is left as it was.
void TestViewer::optionsRefusesWhatIsNoDatabase()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, engineWords);
    const QString database = makeHistory();
    QString chosen = path(u"chosen.mdb"_s);
    if (content == "-") {
        chosen = kestrom::test::makeDatabase(m_folder->path(), 3, u"chosen.mdb"_s);
        kestrom::db::openDatabase(chosen)->execute(u"DROP TABLE Todo"_s);
    } else {
        kestrom::test::writeBytes(chosen, content);
    }
    const QByteArray before = kestrom::test::fileBytes(chosen);
    setSetting(u"Options/dbFilename"_s, database);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    QSignalSpy finished(&dialog, &QDialog::finished);
    kestrom::setOpenFileHandler(
        [&](const kestrom::OpenFileRequest&) { return std::optional<QString>(chosen); });
    auto* box = control<QLineEdit>(dialog, u"txtdatabase"_s);

    const auto refused = [&](const QString& how) {
        QCOMPARE(m_messages.size(), 1);
        const QString text = m_messages[0].text;
        QVERIFY2(text.startsWith(u"Error: "_s) && text.contains(engineWords)
                     && text.contains(chosen + u" cannot be opened as the Kestrom database."_s)
                     && text.endsWith(u"The database stays "_s + database + u"."_s),
                 qPrintable(how + u": "_s + text));
        QCOMPARE(box->text(), database);
        m_messages.clear();
    };
    dialog.cmdBrowse_Click();
    refused(u"Browse"_s);
    box->setText(chosen);
    dialog.cmdOK_Click();
    refused(u"OK"_s);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(dialog.tabs()->currentIndex(), int(frmOptions::DatabaseTab));
    QCOMPARE(setting(u"Options/dbFilename"_s), database);
    QCOMPARE(window->DatabaseFileName(), database);
    QCOMPARE(kestrom::test::fileBytes(chosen), before);
}

// --- Compact and repair -----------------------------------------------------------------------

void TestViewer::compactAndRepair()
{
    const QString database = makeHistory();
    const QStringList before =
        kestrom::test::rowTexts(database, u"SELECT pdate, Dir, DirParent, Volmark FROM Dirs"_s);
    viewer::CompactRepairDatabase(nullptr, database);
    QCOMPARE(messageTexts(), QStringList());
    QVERIFY(QFile::exists(path(u"volmark.md2"_s)));
    QVERIFY(!QFile::exists(path(u"volmark.md1"_s)));
    QCOMPARE(
        kestrom::test::rowTexts(database, u"SELECT pdate, Dir, DirParent, Volmark FROM Dirs"_s),
        before);
    // A second run replaces the backup.
    {
        const auto db = kestrom::db::openDatabase(database);
        db->execute(u"DELETE FROM Dirs WHERE Dir = 'Old'"_s);
    }
    viewer::CompactRepairDatabase(nullptr, database);
    QCOMPARE(kestrom::test::rowTexts(path(u"volmark.md2"_s), u"SELECT count(*) FROM Dirs"_s),
             QStringList{QString::number(before.size() - 1)});
    // A copy left by a failed run stops the compaction; the database stays as it was.
    kestrom::test::writeBytes(path(u"volmark.md1"_s), "left");
    const QByteArray unchanged = kestrom::test::fileBytes(database);
    viewer::CompactRepairDatabase(nullptr, database);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].text.startsWith(u"Warning only: \""_s)
                 && m_messages[0].text.endsWith(u"\" compacting database"_s),
             qPrintable(m_messages[0].text));
    QCOMPARE(kestrom::test::fileBytes(database), unchanged);
}

void TestViewer::compactKeepsDatabaseNamedLikeItsCopies()
{
    QCOMPARE(viewer::compactedCopyName(u"/d/volmark.mdb"_s), u"/d/volmark.md1"_s);
    QCOMPARE(viewer::backupName(u"/d/volmark.mdb"_s), u"/d/volmark.md2"_s);
    for (const QString& name : {u"volmark.md1"_s, u"volmark.md2"_s}) {
        QDir(m_folder->path()).mkdir(name + u".d"_s);
        const QString database = makeHistory(name + u".d/"_s + name);
        const QStringList before = kestrom::test::rowTexts(database, u"SELECT * FROM Dirs"_s);
        viewer::CompactRepairDatabase(nullptr, database);
        QCOMPARE(messageTexts(), QStringList());
        QCOMPARE(kestrom::test::rowTexts(database, u"SELECT * FROM Dirs"_s), before);
        QVERIFY(QFile::exists(viewer::backupName(database)));
        QVERIFY(viewer::backupName(database) != database);
        QVERIFY(viewer::compactedCopyName(database) != database);
        QVERIFY(!QFile::exists(viewer::compactedCopyName(database)));
    }
}

// The button asks first (Cancel changes nothing), works with a progress window, reopens the
// database and ends with what it did: the sizes and the backup, and for a damaged file each
// table's rows kept and lost and where the damaged file is kept.
void TestViewer::compactButtonAsksAndReports()
{
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    const QByteArray unchanged = kestrom::test::fileBytes(database);

    m_answers = {MessageAnswer::Cancel};
    control<QPushButton>(dialog, u"cmdCompact"_s)->click();
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].buttons, MessageRequest::Buttons::OkCancel);
    QVERIFY2(m_messages[0].text.startsWith(u"Compact and repair "_s + database + u"?"_s)
                 && m_messages[0].text.contains(path(u"volmark.md2"_s)),
             qPrintable(m_messages[0].text));
    QCOMPARE(kestrom::test::fileBytes(database), unchanged);
    QVERIFY(!QFile::exists(path(u"volmark.md2"_s)));

    m_messages.clear();
    bool progressShown = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&progressShown] {
        const QWidget* modal = QApplication::activeModalWidget();
        progressShown = progressShown || (modal != nullptr && modal->inherits("QProgressDialog"));
    });
    watch.start(0);
    control<QPushButton>(dialog, u"cmdCompact"_s)->click();
    watch.stop();
    QVERIFY(progressShown);
    QCOMPARE(m_messages.size(), 2);
    QVERIFY2(m_messages[1].text.startsWith(u"Compacted "_s + database + u": "_s)
                 && m_messages[1].text.endsWith(u"The file as it was is kept as "_s
                                                + path(u"volmark.md2"_s) + u"."_s),
             qPrintable(m_messages[1].text));
    QVERIFY(window->database() != nullptr);
    QCOMPARE(control<QLabel>(dialog, u"lblDBsize"_s)->text(),
             u"Database size:  %1 bytes"_s.arg(QFileInfo(database).size()));
    QVERIFY(window->FindT(u"r\\web"_s)); // the reopened database serves the list
    QCOMPARE(window->listModel()->rowCount(), 1);

    // A damaged file: what the repair kept and lost, and where the damaged file is.
    window->CloseCentralDatabase();
    damageIndex(database, u"Dirs_Period"_s);
    m_messages.clear();
    control<QPushButton>(dialog, u"cmdCompact"_s)->click();
    QCOMPARE(m_messages.size(), 2);
    const QString report = m_messages[1].text;
    QVERIFY2(report.contains(database + u": damaged, rebuilt from every row that could be read"_s)
                 && report.contains(u"  Dirs: "_s) && report.contains(u"  Todo: "_s)
                 && report.contains(u"the damaged file is kept as "_s),
             qPrintable(report));
}

// A compaction after which the database will not open again (the file was spoiled beyond repair
// meanwhile) is never a dead end: the failures are told, the Options dialog closes, and the user
// chooses another database in it (which is opened and stored) or quits.
void TestViewer::compactThatCannotReopenLeadsOn_data()
{
    QTest::addColumn<bool>("chooseAnother");
    QTest::newRow("another database") << true;
    QTest::newRow("quit") << false;
}

void TestViewer::compactThatCannotReopenLeadsOn()
{
    QFETCH(bool, chooseAnother);
    const QString database = makeHistory();
    const QString good = makeHistory(u"good.mdb"_s);
    setSetting(u"Options/dbFilename"_s, database);
    const auto window = makeWindow();
    QVERIFY(window->Form_Load());
    m_messages.clear();
    kestrom::setMessageHandler([&](const MessageRequest& request) {
        m_messages.append(request);
        if (request.text.startsWith(u"Compact and repair "_s)) {
            kestrom::test::writeBytes(database, QByteArray(8192, 'x'));
        }
        return request.text == kNotAccessible && !chooseAnother ? MessageAnswer::Cancel
                                                                : MessageAnswer::Ok;
    });

    // The dialog the user opened compacts; any other one that shows is where another database
    // is chosen.
    QPointer<frmOptions> compacting;
    bool compacted = false;
    bool choseIn = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<frmOptions*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || dialog == compacting || choseIn) {
            return;
        }
        if (!compacted) {
            compacted = true;
            compacting = dialog;
            control<QPushButton>(*dialog, u"cmdCompact"_s)->click();
        } else {
            choseIn = true;
            control<QLineEdit>(*dialog, u"txtdatabase"_s)->setText(good);
            control<QPushButton>(*dialog, u"cmdOK"_s)->click();
        }
    });
    poll.start(10);
    window->mnuToolsOptions_Click();
    poll.stop();

    const QStringList texts = messageTexts();
    QCOMPARE(texts.size(), 4);
    QVERIFY2(texts[1].startsWith(u"Error: \""_s) && texts[1].endsWith(u"\" repairing database"_s),
             qPrintable(texts[1]));
    QVERIFY2(texts[2].endsWith(u".  Unable to open database, please try a compact/repair"_s),
             qPrintable(texts[2]));
    QCOMPARE(texts[3], kNotAccessible);
    QCOMPARE(choseIn, chooseAnother);
    QCOMPARE(window->hasEnded(), !chooseAnother);
    if (chooseAnother) {
        QVERIFY(window->database() != nullptr);
        QCOMPARE(window->database()->path(), good);
        QCOMPARE(setting(u"Options/dbFilename"_s), good);
    } else {
        QCOMPARE(window->database(), nullptr);
    }
}

// --- Small windows and the program -------------------------------------------------------------

void TestViewer::aboutAndSplash()
{
    frmAbout about;
    QCOMPARE(about.windowTitle(), u"About Kestrom"_s);
    QVERIFY(control<QLabel>(about, u"Label1"_s)->text().contains(u"1.1a"_s));
    auto* ok = control<QPushButton>(about, u"OK"_s);
    QVERIFY(ok->isDefault());
    about.show();
    ok->click();
    QVERIFY(!about.isVisible());

    frmStartup splash;
    splash.Form_Load();
    QVERIFY(splash.isVisible());
    QTest::mouseClick(&splash, Qt::LeftButton);
    QVERIFY(!splash.isVisible());
    splash.ByeForm(); // hiding it again never fails
}

void TestViewer::secondStartEnds()
{
    const QString database = makeHistory();
    setSetting(u"Options/dbFilename"_s, database);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const QString program = kestrom::test::builtProgram(u"viewer/app/volmarkc"_s);

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    // The first instance listens once it has written its window's id.
    QDeadlineTimer deadline(30'000);
    bool listening = false;
    while (!listening && !deadline.hasExpired()) {
        QTest::qWait(100);
        listening = !setting(u"Options/FirstInstance"_s).isEmpty();
    }
    QVERIFY(listening);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, {});
    QVERIFY(second.waitForFinished(30'000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    QVERIFY(first.waitForFinished(10'000));
    // A killed instance leaves its socket file behind (a later start would clear it).
    QLocalServer::removeServer(viewer::SingleInstance::instanceName());
}

QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
