// The monitor configuration window, offscreen, on real database files in scratch folders.
#include "database.h"
#include "dberror.h"
#include "elidedtext.h"
#include "filedialog.h"
#include "frmkeszmonconf.h"
#include "kesz.h"
#include "location.h"
#include "messagebox.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrom::MessageAnswer;
using kestrom::MessageRequest;
using kestrom::test::fileBytes;
using kestrom::test::writeBytes;

namespace {

const QString kCaption = u"Kestrom Monitor Configuration"_s;
const QString kNotAccessible =
    u"Specified database filename is not accessible.  OK to try again, Cancel to quit."_s;
// Damage that leaves a file that opens as a database yet lacks what the programs need.
const QString kDropTodo = u"DROP TABLE Todo"_s;
const QString kDeleteDefaultRow = u"DELETE FROM Todo WHERE DirParent = '<defaultnodename>'"_s;

template <typename T> T* control(const QWidget& window, const QString& name)
{
    T* found = window.findChild<T*>(name);
    if (found == nullptr) {
        qFatal("no control %s", qPrintable(name));
    }
    return found;
}

kestrom::ElidedText* statusText(const QWidget& window)
{
    return control<kestrom::ElidedText>(window, u"sbText"_s);
}

QString status(const QWidget& window)
{
    return statusText(window)->text();
}

QTabWidget* tabs(const QWidget& window)
{
    return control<QTabWidget>(window, u"stab"_s);
}

QLineEdit* txtdatabase(const QWidget& window)
{
    return control<QLineEdit>(window, u"txtdatabase"_s);
}

QLineEdit* txtLevels(const QWidget& window)
{
    return control<QLineEdit>(window, u"txtLevels"_s);
}

void click(const QWidget& window, const QString& button)
{
    control<QPushButton>(window, button)->click();
}

// This node's Levels in Todo, or an invalid value when the node has no row.
QVariant nodeLevels(const QString& databasePath)
{
    const auto db = kestrom::db::openDatabase(databasePath);
    const auto rows = db->query(
        u"SELECT Levels FROM Todo WHERE Nodename = ?1 AND DirParent = 'R'"_s, {GetNodeName()});
    return rows->eof() ? QVariant() : rows->field(u"Levels");
}

void addNodeRow(const QString& databasePath, int levels)
{
    const auto db = kestrom::db::openDatabase(databasePath);
    const auto todo = db->openTable(u"Todo"_s);
    todo->addNew();
    todo->setField(u"Nodename", GetNodeName());
    todo->setField(u"DirParent", u"R"_s);
    todo->setField(u"Levels", levels);
    todo->update();
}

// Takes write access to `folder` away for its lifetime, as a program folder that belongs to
// another user. Root may write anywhere, so a test run as root also acts as the user nobody
// meanwhile (real and effective ids, root kept as the saved one to come back): the files it must
// still reach are then readable (and the databases writable) by everyone.
class WriteBlock
{
public:
    explicit WriteBlock(const QString& folder)
        : m_folder(QFile::encodeName(folder))
    {
        ::chmod(m_folder.constData(), 0555);
        if (::geteuid() == 0) {
            m_asRoot =
                ::setresgid(kNobody, kNobody, 0) == 0 && ::setresuid(kNobody, kNobody, 0) == 0;
        }
    }
    ~WriteBlock()
    {
        if (m_asRoot) {
            (void)::setresuid(0, 0, 0);
            (void)::setresgid(0, 0, 0);
        }
        ::chmod(m_folder.constData(), 0700);
    }
    WriteBlock(const WriteBlock&) = delete;
    WriteBlock& operator=(const WriteBlock&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    QByteArray m_folder;
    bool m_asRoot = false;
};

// Opens a file and the folders above it up to `top` to everyone (see WriteBlock).
void shareWithEveryone(const QString& top, const QString& file)
{
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                            | QFile::WriteGroup | QFile::ReadOther
                                            | QFile::WriteOther));
    for (QString dir = QFileInfo(file).path(); dir.startsWith(top) && dir.size() >= top.size();
         dir = QFileInfo(dir).path()) {
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
    }
}

} // namespace

Q_DECLARE_METATYPE(kestrom::MessageAnswer)

class TestConfig : public QObject
{
    Q_OBJECT

private:
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting
    std::unique_ptr<QTemporaryDir> m_folder;   // the program's folder, with the databases
    QList<MessageRequest> m_messages;
    QList<MessageAnswer> m_answers; // answers to the next boxes; OK when none is left

    QString path(const QString& name) const { return m_folder->filePath(name); }
    QString locationFile() const { return path(u"dbloc.txt"_s); }
    QString makeDatabase(const QString& name, int levels = 3) const
    {
        return kestrom::test::makeDatabase(m_folder->path(), levels, name);
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void captionAndLayout();
    void firstRunWithoutLocationFile();
    void connectReplacesLocationFileAndGatewayFollows();
    void connectSavesAbsoluteName_data();
    void connectSavesAbsoluteName();
    void levelSavingRule_data();
    void levelSavingRule();
    void spinButtons_data();
    void spinButtons();

    void emptyLocationFileEndsTheProgram();
    void startWithUnusableLocation_data();
    void startWithUnusableLocation();
    void connectWithMissingName_data();
    void connectWithMissingName();
    void connectWithUnusableDatabase_data();
    void connectWithUnusableDatabase();
    void browseToMissingFile();
    void gatewayStepFails_data();
    void gatewayStepFails();
    void levelBoxWithoutNumber_data();
    void levelBoxWithoutNumber();
    void statusTextsWhole_data();
    void statusTextsWhole();
    void connectCannotSaveLocation_data();
    void connectCannotSaveLocation();
    void serverLocationWithPassword_data();
    void serverLocationWithPassword();
    void connectToServer();
};

void TestConfig::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_messages.clear();
    m_answers.clear();
    kestrom::setMessageHandler([this](const MessageRequest& request) {
        m_messages.append(request);
        return m_answers.isEmpty() ? MessageAnswer::Ok : m_answers.takeFirst();
    });
    kestrom::setOpenFileHandler([](const kestrom::OpenFileRequest&) -> std::optional<QString> {
        qWarning("unexpected file dialog");
        return std::nullopt;
    });
}

void TestConfig::cleanup()
{
    kestrom::setMessageHandler({});
    kestrom::setOpenFileHandler({});
    m_folder.reset();
}

void TestConfig::captionAndLayout()
{
    kestrom::writeLocationFile(m_folder->path(), makeDatabase(u"volmark.mdb"_s));
    frmKeszMonConf window(m_folder->path());

    // On a computer named NODE1 the caption reads "Kestrom Monitor Configuration NODE1".
    QVERIFY(!GetNodeName().isEmpty());
    QCOMPARE(window.windowTitle(), kCaption + u' ' + GetNodeName());
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    // Sizes in twips at 1440 per logical inch.
    const auto px = [&](int twips) {
        return qRound(twips * window.logicalDpiX() / 1440.0);
    };
    const auto py = [&](int twips) {
        return qRound(twips * window.logicalDpiY() / 1440.0);
    };
    QCOMPARE(window.size(), QSize(px(4665), py(2190)));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(tabs(window)->geometry(), QRect(px(60), py(120), px(4515), py(1755)));
    QCOMPARE(control<QStatusBar>(window, u"sb"_s)->geometry(),
             QRect(0, py(1890), px(4665), py(300)));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QWidget* txt = txtdatabase(window);
    QCOMPARE(txt->mapTo(tabs(window), QPoint(0, 0)), QPoint(px(120), py(780)));
    QCOMPARE(txt->size(), QSize(px(3375), py(285)));

    QCOMPARE(tabs(window)->currentIndex(), 0);
    QCOMPARE(tabs(window)->tabText(0), u"Database"_s);
    QCOMPARE(tabs(window)->tabText(1), u"Directory Levels"_s);
    QCOMPARE(control<QLabel>(window, u"Label8"_s)->text(), u"Database file:"_s);
    QCOMPARE(control<QPushButton>(window, u"cmdBrowse"_s)->text(), u"&Browse..."_s);
    QCOMPARE(control<QPushButton>(window, u"cmdConnect"_s)->text(), u"Connect "_s);
    QVERIFY(control<QPushButton>(window, u"cmdConnect"_s)->isDefault());
    QCOMPARE(control<QLabel>(window, u"Label1"_s)->text(), u"Directory levels to report:"_s);
    QCOMPARE(control<QLabel>(window, u"lblDefaultLevels"_s)->text(), u"(default)"_s);
    QCOMPARE(control<QPushButton>(window, u"cmdOK"_s)->text(), u"&OK"_s);
    QVERIFY(window.findChild<QWidget*>(u"spnDl"_s) != nullptr);
    QVERIFY(m_messages.isEmpty());
}

void TestConfig::firstRunWithoutLocationFile()
{
    const QString database = makeDatabase(u"volmark.mdb"_s);
    frmKeszMonConf window(m_folder->path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(txtdatabase(window)->text(), QString());
    QCOMPARE(status(window), u"Specified database not found"_s);
    QVERIFY(!tabs(window)->isTabEnabled(1));
    QTabBar* bar = tabs(window)->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(tabs(window)->currentIndex(), 0);

    // Browse offers "volmark.mdb" for an empty box; it neither opens nor writes anything.
    kestrom::OpenFileRequest asked;
    kestrom::setOpenFileHandler([&](const kestrom::OpenFileRequest& request) {
        asked = request;
        return std::optional<QString>(database);
    });
    click(window, u"cmdBrowse"_s);
    QCOMPARE(asked.title, u"Open Kestrom Database"_s);
    QCOMPARE(asked.fileName, u"volmark.mdb"_s);
    QCOMPARE(asked.defaultSuffix, u"mdb"_s);
    QCOMPARE(asked.nameFilters, (QStringList{u"Access databases(*.mdb)"_s, u"All files (*)"_s}));
    QCOMPARE(txtdatabase(window)->text(), database);
    QVERIFY(!QFile::exists(locationFile()));
    QVERIFY(!tabs(window)->isTabEnabled(1));

    // Connect writes the location file: one line, CR LF.
    click(window, u"cmdConnect"_s);
    QCOMPARE(fileBytes(locationFile()), database.toUtf8() + "\r\n");
    QCOMPARE(status(window), u"Database opened successfully"_s);
    QVERIFY(tabs(window)->isTabEnabled(1));

    // Entering Directory Levels creates this node's row, following the default.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(tabs(window)->currentIndex(), 1);
    QCOMPARE(status(window), u"Connection OK"_s);
    QCOMPARE(control<QLabel>(window, u"lblDefaultLevels"_s)->text(), u"(Default 3)"_s);
    QCOMPARE(txtLevels(window)->text(), u"3"_s);
    QCOMPARE(nodeLevels(database), QVariant(-1));
    QVERIFY(m_messages.isEmpty());
    QVERIFY(!window.hasEnded());
}

void TestConfig::connectReplacesLocationFileAndGatewayFollows()
{
    const QString first = makeDatabase(u"first.mdb"_s, 3);
    const QString second = makeDatabase(u"second.mdb"_s, 5);
    writeBytes(locationFile(), first.toUtf8() + "\r\nan old second line\r\n");
    frmKeszMonConf window(m_folder->path());
    QCOMPARE(txtdatabase(window)->text(), first);
    QCOMPARE(status(window), u"Database opened successfully"_s);
    QVERIFY(tabs(window)->isTabEnabled(1));

    // The gateway is made on the first database...
    tabs(window)->setCurrentIndex(1);
    QCOMPARE(control<QLabel>(window, u"lblDefaultLevels"_s)->text(), u"(Default 3)"_s);
    tabs(window)->setCurrentIndex(0);
    QCOMPARE(status(window), u"Level setting saved"_s);

    // ... a typed name is test-opened and replaces the whole location file ...
    txtdatabase(window)->setText(second);
    click(window, u"cmdConnect"_s);
    QCOMPARE(fileBytes(locationFile()), second.toUtf8() + "\r\n");
    QCOMPARE(status(window), u"Database opened successfully"_s);

    // ... and the levels are then read from and saved in the database the window shows.
    tabs(window)->setCurrentIndex(1);
    QCOMPARE(control<QLabel>(window, u"lblDefaultLevels"_s)->text(), u"(Default 5)"_s);
    QCOMPARE(txtLevels(window)->text(), u"5"_s);
    QCOMPARE(nodeLevels(second), QVariant(-1));
    txtLevels(window)->setText(u"7"_s);
    tabs(window)->setCurrentIndex(0);
    QCOMPARE(nodeLevels(second), QVariant(7));
    QCOMPARE(nodeLevels(first), QVariant(-1));
    QVERIFY(m_messages.isEmpty());
}

void TestConfig::connectSavesAbsoluteName_data()
{
    QTest::addColumn<bool>("relative"); // typed relative to the working folder

    QTest::newRow("absolute name") << false;
    QTest::newRow("relative name") << true;
}

void TestConfig::connectSavesAbsoluteName()
{
    QFETCH(bool, relative);

    // The database lies in the working folder, not in the program's folder.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString database = kestrom::test::makeDatabase(work.path(), 3, u"volmark.mdb"_s);
    const QString previousFolder = QDir::currentPath();
    auto restoreFolder = qScopeGuard([&] { QDir::setCurrent(previousFolder); });
    QVERIFY(QDir::setCurrent(work.path()));

    frmKeszMonConf window(m_folder->path());
    txtdatabase(window)->setText(relative ? u"volmark.mdb"_s : database);
    click(window, u"cmdConnect"_s);
    QCOMPARE(status(window), u"Database opened successfully"_s);
    const QString shown = txtdatabase(window)->text();
    QVERIFY2(QFileInfo(shown).isAbsolute(), qPrintable(shown));
    QCOMPARE(QFileInfo(shown).canonicalFilePath(), QFileInfo(database).canonicalFilePath());
    QCOMPARE(fileBytes(locationFile()), shown.toUtf8() + "\r\n");

    // The saved name still finds the database from another working folder, as the monitor's.
    restoreFolder.dismiss();
    QVERIFY(QDir::setCurrent(previousFolder));
    tabs(window)->setCurrentIndex(1);
    QCOMPARE(status(window), u"Connection OK"_s);
    QCOMPARE(nodeLevels(database), QVariant(-1));
    QCOMPARE(fileBytes(locationFile()), shown.toUtf8() + "\r\n");
    QVERIFY(m_messages.isEmpty());
}

void TestConfig::levelSavingRule_data()
{
    QTest::addColumn<QVariant>("nodeRow"); // this node's Levels before the window runs
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("viaOk"); // leave with OK instead of the Database tab
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("written");

    // The default row holds 3.
    QTest::newRow("new node keeps the default") << QVariant() << u"3"_s << false << -1 << false;
    QTest::newRow("new node to another level") << QVariant() << u"5"_s << false << 5 << true;
    QTest::newRow("other level back to the default")
        << QVariant(5) << u"3"_s << false << -1 << true;
    QTest::newRow("unchanged other level") << QVariant(4) << u"4"_s << false << 4 << false;
    QTest::newRow("unchanged, typed with blanks") << QVariant(4) << u" 4 "_s << false << 4 << false;
    QTest::newRow("other level to another") << QVariant(4) << u"7"_s << false << 7 << true;
    QTest::newRow("OK saves and ends") << QVariant() << u"6"_s << true << 6 << true;
    QTest::newRow("OK with the default") << QVariant(8) << u"3"_s << true << -1 << true;
    QTest::newRow("OK unchanged") << QVariant(8) << u"8"_s << true << 8 << false;
}

void TestConfig::levelSavingRule()
{
    QFETCH(QVariant, nodeRow);
    QFETCH(QString, typed);
    QFETCH(bool, viaOk);
    QFETCH(int, stored);
    QFETCH(bool, written);

    const QString database = makeDatabase(u"volmark.mdb"_s);
    if (nodeRow.isValid()) {
        addNodeRow(database, nodeRow.toInt());
    }
    kestrom::writeLocationFile(m_folder->path(), database);
    frmKeszMonConf window(m_folder->path());
    QSignalSpy ended(&window, &frmKeszMonConf::programEnded);
    tabs(window)->setCurrentIndex(1);
    QCOMPARE(status(window), u"Connection OK"_s);
    const QByteArray before = fileBytes(database);

    txtLevels(window)->setText(typed);
    if (viaOk) {
        click(window, u"cmdOK"_s);
    } else {
        tabs(window)->setCurrentIndex(0);
    }
    QCOMPARE(status(window), u"Level setting saved"_s);
    QCOMPARE(nodeLevels(database), QVariant(stored));
    QCOMPARE(fileBytes(database) != before, written);
    QCOMPARE(window.hasEnded(), viaOk);
    QCOMPARE(ended.count(), viaOk ? 1 : 0);
    QVERIFY(m_messages.isEmpty());
}

void TestConfig::spinButtons_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("statusText"); // null: the status bar keeps "Connection OK"

    const QString nine = uR"(D:\Users\Vimbel\Personal\Letters\Home\Mum and Dad\95      Sent)"_s;
    const QString two = uR"(D:\      Users)"_s;
    QTest::newRow("up at 9 stays") << u"9"_s << true << u"9"_s << nine;
    QTest::newRow("down at 2 stays") << u"2"_s << false << u"2"_s << two;
    QTest::newRow("up from 8") << u"8"_s << true << u"9"_s << nine;
    QTest::newRow("down from 3") << u"3"_s << false << u"2"_s << two;
    QTest::newRow("up from 3") << u"3"_s << true << u"4"_s << uR"(D:\Users\Vimbel      Personal)"_s;
    QTest::newRow("down from 12")
        << u"12"_s << false << u"11"_s
        << uR"(D:\Users\Vimbel\Personal\Letters\Home\Mum and Dad\95\Sent\t      t)"_s;
    QTest::newRow("up from 12 stays") << u"12"_s << true << u"12"_s << QString(u""_s);
    QTest::newRow("down from 0 stays") << u"0"_s << false << u"0"_s << QString(u""_s);
    QTest::newRow("letters up") << u"abc"_s << true << u"abc"_s << QString();
    QTest::newRow("letters down") << u"abc"_s << false << u"abc"_s << QString();
    QTest::newRow("empty up") << QString() << true << QString() << QString();
    QTest::newRow("70000 down") << u"70000"_s << false << u"70000"_s << QString();
}

void TestConfig::spinButtons()
{
    QFETCH(QString, typed);
    QFETCH(bool, up);
    QFETCH(QString, expected);
    QFETCH(QString, statusText);

    kestrom::writeLocationFile(m_folder->path(), makeDatabase(u"volmark.mdb"_s));
    frmKeszMonConf window(m_folder->path());
    tabs(window)->setCurrentIndex(1);
    QCOMPARE(status(window), u"Connection OK"_s);

    txtLevels(window)->setText(typed);
    auto* spin = window.findChild<QWidget*>(u"spnDl"_s);
    QVERIFY(spin != nullptr);
    spin->findChild<QToolButton*>(up ? u"up"_s : u"down"_s)->click();
    QCOMPARE(txtLevels(window)->text(), expected);
    QCOMPARE(status(window), statusText.isNull() ? u"Connection OK"_s : statusText);
    QVERIFY(!window.hasEnded());
    QVERIFY(m_messages.isEmpty());
}

void TestConfig::emptyLocationFileEndsTheProgram()
{
    writeBytes(locationFile(), QByteArray());
    QString description;
    try {
        (void)kestrom::readLocationFile(m_folder->path());
        QFAIL("an empty location file was read");
    } catch (const kestrom::Error& error) {
        description = error.description();
    }

    frmKeszMonConf window(m_folder->path());
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, u" - "_s + description);
    QCOMPARE(m_messages[0].icon, MessageRequest::Icon::Critical);
    QVERIFY(window.hasEnded());
    QCOMPARE(fileBytes(locationFile()), QByteArray());
}

void TestConfig::startWithUnusableLocation_data()
{
    QTest::addColumn<QByteArray>("location"); // the location file's content; "%1" the folder
    QTest::addColumn<QString>("statusText");  // "%1": the engine's description for the name

    QTest::newRow("names a missing file")
        << QByteArray("%1/missing.mdb\r\n") << u"Specified database not found"_s;
    QTest::newRow("names a folder") << QByteArray("%1\r\n") << u"Specified database not found"_s;
    QTest::newRow("names a file that is not a database")
        << QByteArray("%1/notes.mdb\r\n") << u"Can't open database: %1"_s;
    QTest::newRow("names a database without the Todo table")
        << QByteArray("%1/notodo.mdb\r\n") << u"Can't open database: no such table: Todo"_s;
    QTest::newRow("names a database without the default row")
        << QByteArray("%1/nodefault.mdb\r\n")
        << u"Can't open database: the Todo table has no default row (<defaultnodename>)"_s;
}

void TestConfig::startWithUnusableLocation()
{
    QFETCH(QByteArray, location);
    QFETCH(QString, statusText);

    const QString notes = path(u"notes.mdb"_s);
    writeBytes(notes, "These are notes, not a database.\n");
    kestrom::db::openDatabase(makeDatabase(u"notodo.mdb"_s))->execute(kDropTodo);
    kestrom::db::openDatabase(makeDatabase(u"nodefault.mdb"_s))->execute(kDeleteDefaultRow);
    const QByteArray content = QString::fromUtf8(location).arg(m_folder->path()).toUtf8();
    writeBytes(locationFile(), content);
    const QString name = QString::fromUtf8(content).section(u"\r\n"_s, 0, 0);
    if (statusText.contains(u"%1"_s)) {
        try {
            (void)kestrom::db::openDatabase(name);
            QFAIL("the file opened as a database");
        } catch (const kestrom::db::DbError& error) {
            statusText = statusText.arg(error.description());
        }
    }

    frmKeszMonConf window(m_folder->path());
    QCOMPARE(txtdatabase(window)->text(), name);
    QCOMPARE(status(window), statusText);
    QVERIFY(!tabs(window)->isTabEnabled(1));
    QVERIFY(!window.hasEnded());
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(fileBytes(locationFile()), content);
    QCOMPARE(fileBytes(notes), QByteArray("These are notes, not a database.\n"));
}

void TestConfig::connectWithMissingName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<MessageAnswer>("answer");

    QTest::newRow("missing file, OK") << u"missing.mdb"_s << MessageAnswer::Ok;
    QTest::newRow("missing file, Cancel") << u"missing.mdb"_s << MessageAnswer::Cancel;
    QTest::newRow("empty name, OK") << QString() << MessageAnswer::Ok;
    QTest::newRow("a folder, OK") << u"."_s << MessageAnswer::Ok;
}

void TestConfig::connectWithMissingName()
{
    QFETCH(QString, typed);
    QFETCH(MessageAnswer, answer);

    const QString database = makeDatabase(u"volmark.mdb"_s);
    kestrom::writeLocationFile(m_folder->path(), database);
    frmKeszMonConf window(m_folder->path());
    QSignalSpy ended(&window, &frmKeszMonConf::programEnded);
    const QByteArray location = fileBytes(locationFile());

    txtdatabase(window)->setText(typed.isEmpty() ? typed : path(typed));
    m_answers = {answer};
    click(window, u"cmdConnect"_s);

    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, kNotAccessible);
    QCOMPARE(m_messages[0].title, u"No such file!"_s);
    QCOMPARE(m_messages[0].icon, MessageRequest::Icon::Critical);
    QCOMPARE(m_messages[0].buttons, MessageRequest::Buttons::OkCancel);
    QCOMPARE(fileBytes(locationFile()), location);
    QVERIFY(tabs(window)->isTabEnabled(1));
    if (answer == MessageAnswer::Ok) {
        QCOMPARE(txtdatabase(window)->text(), database); // the accepted name is back
        QVERIFY(!window.hasEnded());
    } else {
        QVERIFY(window.hasEnded());
        QCOMPARE(ended.count(), 1);
    }
}

void TestConfig::connectWithUnusableDatabase_data()
{
    QTest::addColumn<QString>("damage");     // SQL run on a new database; null: a file of notes
    QTest::addColumn<QString>("statusText"); // "%1": the engine's description for the notes
    QTest::addColumn<bool>("configured");    // a location file names a good database at start

    QTest::newRow("not a database") << QString() << u"Can't open database: %1"_s << true;
    QTest::newRow("not a database, first run")
        << QString() << u"Can't open database: %1"_s << false;
    QTest::newRow("no Todo table")
        << kDropTodo << u"Can't open database: no such table: Todo"_s << true;
    QTest::newRow("no default row")
        << kDeleteDefaultRow
        << u"Can't open database: the Todo table has no default row (<defaultnodename>)"_s << true;
    QTest::newRow("no default row, first run")
        << kDeleteDefaultRow
        << u"Can't open database: the Todo table has no default row (<defaultnodename>)"_s << false;
}

void TestConfig::connectWithUnusableDatabase()
{
    QFETCH(QString, damage);
    QFETCH(QString, statusText);
    QFETCH(bool, configured);

    if (configured) {
        kestrom::writeLocationFile(m_folder->path(), makeDatabase(u"volmark.mdb"_s));
    }
    QString typed;
    if (damage.isNull()) {
        typed = path(u"notes.mdb"_s);
        writeBytes(typed, "These are notes, not a database.\n");
        const auto error = kestrom::test::errorOf([&] { (void)kestrom::db::openDatabase(typed); });
        QVERIFY(error.has_value());
        statusText = statusText.arg(error->description());
    } else {
        typed = makeDatabase(u"damaged.mdb"_s);
        kestrom::db::openDatabase(typed)->execute(damage);
    }
    const QByteArray typedBytes = fileBytes(typed);

    frmKeszMonConf window(m_folder->path());
    QCOMPARE(tabs(window)->isTabEnabled(1), configured);
    const QByteArray location = configured ? fileBytes(locationFile()) : QByteArray();
    txtdatabase(window)->setText(typed);
    click(window, u"cmdConnect"_s);

    QCOMPARE(status(window), statusText);
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(QFile::exists(locationFile()), configured);
    QCOMPARE(fileBytes(locationFile()), location); // byte for byte as it was
    QCOMPARE(fileBytes(typed), typedBytes);
    QCOMPARE(txtdatabase(window)->text(), typed);
    QCOMPARE(tabs(window)->isTabEnabled(1), configured); // tab state unchanged
    QVERIFY(!window.hasEnded());
}

void TestConfig::browseToMissingFile()
{
    const QString database = makeDatabase(u"volmark.mdb"_s);
    kestrom::writeLocationFile(m_folder->path(), database);
    frmKeszMonConf window(m_folder->path());

    kestrom::OpenFileRequest asked;
    kestrom::setOpenFileHandler([&](const kestrom::OpenFileRequest& request) {
        asked = request;
        return std::optional<QString>(path(u"nowhere.mdb"_s));
    });
    click(window, u"cmdBrowse"_s);
    QCOMPARE(asked.fileName, database); // the box's text is offered
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, u"Specified database file does not exist"_s);
    QCOMPARE(m_messages[0].buttons, MessageRequest::Buttons::Ok);
    QCOMPARE(txtdatabase(window)->text(), database);

    // Cancelling the dialog says nothing and changes nothing.
    kestrom::setOpenFileHandler(
        [](const kestrom::OpenFileRequest&) { return std::optional<QString>(); });
    click(window, u"cmdBrowse"_s);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(txtdatabase(window)->text(), database);
    QVERIFY(!window.hasEnded());
}

void TestConfig::gatewayStepFails_data()
{
    QTest::addColumn<QString>("damage");      // SQL run on the database after Connect accepted it
    QTest::addColumn<QString>("checkStatus"); // the test-open's status when tab 0 is left
    QTest::addColumn<QString>("context");

    QTest::newRow("Todo dropped after Connect")
        << kDropTodo << u"Can't open database: no such table: Todo"_s
        << u"Error getting default directory level"_s;
    QTest::newRow("default row deleted after Connect")
        << kDeleteDefaultRow
        << u"Can't open database: the Todo table has no default row (<defaultnodename>)"_s
        << u"Error getting default directory level"_s;
}

void TestConfig::gatewayStepFails()
{
    QFETCH(QString, damage);
    QFETCH(QString, checkStatus);
    QFETCH(QString, context);

    kestrom::writeLocationFile(m_folder->path(), makeDatabase(u"other.mdb"_s));
    const QString database = makeDatabase(u"volmark.mdb"_s);
    frmKeszMonConf window(m_folder->path());
    QSignalSpy ended(&window, &frmKeszMonConf::programEnded);
    txtdatabase(window)->setText(database);
    click(window, u"cmdConnect"_s);
    QCOMPARE(status(window), u"Database opened successfully"_s);
    const QByteArray location = fileBytes(locationFile());
    QCOMPARE(location, database.toUtf8() + "\r\n");

    // The database changes under the window before the user leaves the Database tab.
    kestrom::db::openDatabase(database)->execute(damage);
    const auto error = kestrom::test::errorOf([&] {
        Kesz gateway(m_folder->path(), {});
        (void)gateway.DefaultDefaultLevel();
    });
    QVERIFY(error.has_value()); // the engine's words for the gateway's failure
    const QByteArray before = fileBytes(database);

    // Leaving tab 0 test-opens the name again, which fails and keeps the location file; the
    // gateway steps run whatever its outcome, and the first one that reads the database ends
    // the program.
    QSignalSpy statuses(statusText(window), &kestrom::ElidedText::textChanged);
    tabs(window)->setCurrentIndex(1);

    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, context + u" - "_s + error->description());
    QCOMPARE(m_messages[0].icon, MessageRequest::Icon::Critical);
    QCOMPARE(m_messages[0].buttons, MessageRequest::Buttons::Ok);
    QStringList seen;
    for (const QList<QVariant>& emitted : std::as_const(statuses)) {
        seen.append(emitted.at(0).toString());
    }
    QCOMPARE(seen, (QStringList{checkStatus, u"Configuring database for this computer..."_s,
                                u"Getting default directory level"_s}));
    QVERIFY(window.hasEnded());
    QCOMPARE(ended.count(), 1);
    QCOMPARE(fileBytes(locationFile()), location);
    QCOMPARE(fileBytes(database), before);
}

void TestConfig::levelBoxWithoutNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("description");

    QTest::newRow("letters") << u"abc"_s << u"Type mismatch"_s;
    QTest::newRow("empty") << QString() << u"Type mismatch"_s;
    QTest::newRow("a fraction") << u"4.5"_s << u"Type mismatch"_s;
    QTest::newRow("70000") << u"70000"_s << u"Overflow"_s;
    QTest::newRow("-40000") << u"-40000"_s << u"Overflow"_s;
}

void TestConfig::levelBoxWithoutNumber()
{
    QFETCH(QString, typed);
    QFETCH(QString, description);

    const QString database = makeDatabase(u"volmark.mdb"_s);
    addNodeRow(database, 4);
    kestrom::writeLocationFile(m_folder->path(), database);
    frmKeszMonConf window(m_folder->path());
    QSignalSpy ended(&window, &frmKeszMonConf::programEnded);
    tabs(window)->setCurrentIndex(1);
    QCOMPARE(txtLevels(window)->text(), u"4"_s);
    const QByteArray before = fileBytes(database);

    txtLevels(window)->setText(typed);
    tabs(window)->setCurrentIndex(0);

    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, u"Error saving default level - "_s + description);
    QCOMPARE(m_messages[0].buttons, MessageRequest::Buttons::Ok);
    QVERIFY(window.hasEnded());
    QCOMPARE(ended.count(), 1);
    QCOMPARE(fileBytes(database), before);
    QCOMPARE(nodeLevels(database), QVariant(4));
}

void TestConfig::statusTextsWhole_data()
{
    QTest::addColumn<QString>("samplePath"); // null: no level example is asked for
    QTest::addColumn<QString>("expected");   // "%1": the engine's description for the notes

    QTest::newRow("level 9 example")
        << QString() << uR"(D:\Users\Vimbel\Personal\Letters\Home\Mum and Dad\95      Sent)"_s;
    QTest::newRow("level 9 of a long sample path")
        << uR"(E:\Departments\Accounting and Finance\Quarterly Reports\2024\Drafts\Reviewed\)"
           uR"(Final versions\Sent to the board\Archive\)"_s
        << uR"(E:\Departments\Accounting and Finance\Quarterly Reports\2024\Drafts\Reviewed\)"
           uR"(Final versions      Sent to the board)"_s;
    QTest::newRow("can't open database, long path") << QString() << u"Can't open database: %1"_s;
    QTest::newRow("a short text") << QString() << u"Connection OK"_s;
}

void TestConfig::statusTextsWhole()
{
    QFETCH(QString, samplePath);
    QFETCH(QString, expected);

    const bool levelExample = expected.contains(u"      "_s);
    if (expected.contains(u"%1"_s)) {
        // A file that is not a database, deep in folders of long names.
        const QString notes = path(u"Kestrom installation/Central database of the whole "
                                   u"network/This file holds notes, not a database.mdb"_s);
        QVERIFY(QDir().mkpath(QFileInfo(notes).path()));
        writeBytes(notes, "These are notes, not a database.\n");
        const auto error = kestrom::test::errorOf([&] { (void)kestrom::db::openDatabase(notes); });
        QVERIFY(error.has_value());
        expected = expected.arg(error->description());
        writeBytes(locationFile(), notes.toUtf8() + "\r\n");
    } else {
        kestrom::writeLocationFile(m_folder->path(), makeDatabase(u"volmark.mdb"_s));
    }
    if (!samplePath.isNull()) {
        QSettings(u"Kestrom"_s, u"Kestrom"_s).setValue(u"Options/DLevelsExample1"_s, samplePath);
    }
    frmKeszMonConf window(m_folder->path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (levelExample || expected == u"Connection OK"_s) {
        tabs(window)->setCurrentIndex(1);
    }
    if (levelExample) {
        txtLevels(window)->setText(u"8"_s);
        window.findChild<QWidget*>(u"spnDl"_s)->findChild<QToolButton*>(u"up"_s)->click();
    }

    const kestrom::ElidedText* text = statusText(window);
    QCOMPARE(text->text(), expected);
    QCOMPARE(text->accessibleName(), expected);
    // What is drawn fits inside the status bar, inside the window.
    const QString shown = text->displayedText();
    QVERIFY2(text->fontMetrics().horizontalAdvance(shown) <= text->contentsRect().width(),
             qPrintable(shown));
    QVERIFY(window.rect().contains(QRect(text->mapTo(&window, QPoint(0, 0)), text->size())));
    QVERIFY(text->height() >= text->fontMetrics().height());
    if (text->fontMetrics().horizontalAdvance(expected) <= text->contentsRect().width()) {
        QCOMPARE(shown, expected);
        QCOMPARE(text->toolTip(), QString());
    } else {
        // Elided in the middle: the start and the end stay, the tool tip holds the whole text.
        QVERIFY(text->isElided());
        QCOMPARE(text->toolTip(), expected);
        const qsizetype gap = shown.indexOf(QChar(0x2026));
        QVERIFY2(gap > 0 && gap < shown.size() - 1, qPrintable(shown));
        QVERIFY(expected.startsWith(shown.left(gap)));
        QVERIFY(expected.endsWith(shown.mid(gap + 1)));
    }
    QVERIFY(m_messages.isEmpty());
}

void TestConfig::connectCannotSaveLocation_data()
{
    QTest::addColumn<bool>("configured"); // a location file names database A at start
    QTest::addColumn<bool>("browse");     // B is chosen with Browse, not typed
    QTest::addColumn<bool>("same");       // Connect names A itself, which needs no writing

    QTest::newRow("typed name") << true << false << false;
    QTest::newRow("browsed name") << true << true << false;
    QTest::newRow("first run") << false << false << false;
    QTest::newRow("the name the file holds") << true << false << true;
}

void TestConfig::connectCannotSaveLocation()
{
    QFETCH(bool, configured);
    QFETCH(bool, browse);
    QFETCH(bool, same);

    // The databases lie in a folder that stays writable; the program's folder does not.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString a = kestrom::test::makeDatabase(data.path(), 3, u"a.mdb"_s);
    const QString b = kestrom::test::makeDatabase(data.path(), 5, u"b.mdb"_s);
    shareWithEveryone(data.path(), a);
    shareWithEveryone(data.path(), b);
    if (configured) {
        kestrom::writeLocationFile(m_folder->path(), a);
        // Read-only too: Qt's own words for it name the file ("Existing file ... is not
        // writable"), those for the folder do not.
        QVERIFY(QFile::setPermissions(locationFile(),
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    const QByteArray location = fileBytes(locationFile());

    WriteBlock block(m_folder->path());
    frmKeszMonConf window(m_folder->path());
    QCOMPARE(tabs(window)->isTabEnabled(1), configured);
    const QString other = same ? a : b;
    if (browse) {
        kestrom::setOpenFileHandler(
            [&](const kestrom::OpenFileRequest&) { return std::optional<QString>(other); });
        click(window, u"cmdBrowse"_s);
    } else {
        txtdatabase(window)->setText(other);
    }
    click(window, u"cmdConnect"_s);

    QCOMPARE(fileBytes(locationFile()), location);
    QCOMPARE(tabs(window)->isTabEnabled(1), configured);
    QVERIFY(!window.hasEnded());
    if (same) {
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(status(window), u"Database opened successfully"_s);
    } else {
        // The window stays on the database it had, and one message names the file once and
        // points at its folder.
        QCOMPARE(status(window), u"Database location not saved"_s);
        QCOMPARE(txtdatabase(window)->text(), configured ? a : QString());
        QCOMPARE(m_messages.size(), 1);
        const QString text = m_messages[0].text;
        QCOMPARE(m_messages[0].icon, MessageRequest::Icon::Critical);
        QVERIFY2(text.startsWith(u"Error saving database location - "_s), qPrintable(text));
        QVERIFY2(text.count(locationFile()) == 1, qPrintable(text));
        QVERIFY2(text.count(m_folder->path()) == 1, qPrintable(text));
        QVERIFY2(text.contains(u"needs write access to the folder of this file"_s),
                 qPrintable(text));
    }
    if (!configured) {
        return;
    }

    // Leaving the Database tab reads the levels of the database the window shows (A holds 3,
    // B 5), with no further message.
    m_messages.clear();
    tabs(window)->setCurrentIndex(1);
    QCOMPARE(status(window), u"Connection OK"_s);
    QCOMPARE(control<QLabel>(window, u"lblDefaultLevels"_s)->text(), u"(Default 3)"_s);
    QCOMPARE(txtLevels(window)->text(), u"3"_s);
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(fileBytes(locationFile()), location);
}

void TestConfig::serverLocationWithPassword_data()
{
    QTest::addColumn<bool>("fromLocationFile"); // else typed into the box

    QTest::newRow("typed") << false;
    QTest::newRow("in a hand-written location file") << true;
}

// A server URI is taken as a database location and test-opened; a server that does not answer
// gives one status line with the password masked, writes nothing and stores no password.
void TestConfig::serverLocationWithPassword()
{
    QFETCH(bool, fromLocationFile);
    const QByteArray password = "S3cretPw";
    const QString uri = u"postgresql://kestrom:S3cretPw@127.0.0.1:1/kestrom"_s;
    const QString masked = u"postgresql://kestrom:****@127.0.0.1:1/kestrom"_s;
    if (fromLocationFile) {
        writeBytes(locationFile(), uri.toUtf8() + "\r\n");
    }
    const QByteArray location = fileBytes(locationFile());

    frmKeszMonConf window(m_folder->path());
    QVERIFY(txtdatabase(window)->toolTip().contains(
        u"postgresql://kestrom@db.example/kestrom?sslmode=verify-full"_s));
    if (fromLocationFile) {
        QCOMPARE(txtdatabase(window)->text(), masked);
    } else {
        QCOMPARE(status(window), u"Specified database not found"_s);
        txtdatabase(window)->setText(uri);
    }
    click(window, u"cmdConnect"_s);

    // Test-opened, not refused as a missing file.
    QVERIFY2(status(window).startsWith(u"Can't open database: "_s), qPrintable(status(window)));
    QVERIFY2(!status(window).contains(QString::fromUtf8(password)), qPrintable(status(window)));
    QVERIFY(m_messages.isEmpty());
    QVERIFY(!tabs(window)->isTabEnabled(1));
    QVERIFY(!control<QLabel>(window, u"lblPassword"_s)->isVisibleTo(&window));
    QCOMPARE(fileBytes(locationFile()), location);
    QVERIFY(!fileBytes(m_settings.path() + u"/Kestrom/Kestrom.conf"_s).contains(password));
    QVERIFY(!window.hasEnded());
}

// A server URI with a password: the location file gets it without the password, the window says
// where the password goes and goes on with it (the levels are read and saved on the server).
void TestConfig::connectToServer()
{
    const kestrom::test::ScratchDatabase server(u"postgresql"_s, 4);
    const QString stored = server.location();
    const qsizetype at = stored.indexOf(u'@');
    const qsizetype user = stored.indexOf(u"://"_s) + 3;
    const QString typed = at > 0 ? stored.left(at) + u":S3cretPw"_s + stored.mid(at)
                                 : stored.left(user) + u"kestrom:S3cretPw@"_s + stored.mid(user);
    QCOMPARE(kestrom::withoutPassword(typed), kestrom::withoutPassword(stored));

    frmKeszMonConf window(m_folder->path());
    txtdatabase(window)->setText(typed);
    QVERIFY(!control<QLabel>(window, u"lblPassword"_s)->isVisibleTo(&window));
    click(window, u"cmdConnect"_s);
    QCOMPARE(status(window), u"Database opened successfully"_s);
    QCOMPARE(fileBytes(locationFile()), kestrom::withoutPassword(typed).toUtf8() + "\r\n");
    QCOMPARE(txtdatabase(window)->text(), kestrom::withoutPassword(typed));
    QVERIFY(control<QLabel>(window, u"lblPassword"_s)->isVisibleTo(&window));

    tabs(window)->setCurrentIndex(1);
    QCOMPARE(status(window), u"Connection OK"_s);
    QCOMPARE(control<QLabel>(window, u"lblDefaultLevels"_s)->text(), u"(Default 4)"_s);
    txtLevels(window)->setText(u"6"_s);
    tabs(window)->setCurrentIndex(0);
    QCOMPARE(status(window), u"Level setting saved"_s);
    QCOMPARE(nodeLevels(stored), QVariant(6));
    QVERIFY(m_messages.isEmpty());
    QVERIFY(!fileBytes(locationFile()).contains("S3cretPw"));
    QVERIFY(!fileBytes(m_settings.path() + u"/Kestrom/Kestrom.conf"_s).contains("S3cretPw"));
}

QTEST_MAIN(TestConfig)
#include "tst_config.moc"
