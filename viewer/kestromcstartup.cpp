// The main window's start-up: one instance per user, the location file, the splash, the
// database's opening (with its one repair) and the first-start boxes.
#include "backgroundwork.h"
#include "clientutilities.h"
#include "compactrepair.h"
#include "dberror.h"
#include "frmoptions.h"
#include "frmstartup.h"
#include "kestromc.h"
#include "kestromcinternal.h"
#include "location.h"
#include "messagebox.h"
#include "schema.h"
#include "settings.h"
#include "singleinstance.h"
#include "windowparts.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTreeView>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using kestrom::describe;
using kestrom::MessageRequest;
using kestrom::viewer::mainwindow::kWindowName;
using kestrom::viewer::mainwindow::settingNumber;
namespace db = kestrom::db;
namespace viewer = kestrom::viewer;

namespace {

// The setting that keeps the location file's line last imported.
constexpr QStringView kImportedLocationKey = u"LocationImported";

// How long an open may take before the window says that it waits for the database (ms): a
// file that is not locked opens far sooner.
constexpr int kSayBusyAfterMs = 700;

// Opens `file` read-write (read-only where it may only be read: a copy on a read-only share)
// and checks that it holds a Kestrom database; a failure is kept in `attempt`. Runs on a
// thread of its own.
void openDatabaseFile(const QString& file, KestromC::OpenAttempt& attempt)
{
    try {
        std::unique_ptr<db::Database> database;
        try {
            database = db::openDatabase(file, db::OpenMode::ReadWrite);
        } catch (const db::DbError& error) {
            if (error.kind() != kestrom::Error::Kind::ReadOnly) {
                throw;
            }
            database = db::openDatabase(file, db::OpenMode::ReadOnly);
        }
        // A file that opens but lacks a table, or whose Todo rows cannot be found, is as
        // unusable as one that does not open: it gets the same one repair.
        db::verifyDatabase(*database);
        attempt.database = std::move(database);
    } catch (const kestrom::Error& error) {
        attempt.failure = error.description();
        attempt.kind = error.kind();
    } catch (const std::exception& error) {
        attempt.failure = describe(error);
    }
}

const QString kNothingToView =
    u"There is nothing to view yet.  The Kestrom server components must be installed, "
    u"configured, scheduled and have been run before directory sizes can be analysed.  "_s;

// The splitter bar's width (twips).
constexpr int kSplitterWidth = 60;

} // namespace

bool KestromC::Form_Load()
{
    if (!ActivatePreviousInstanceIfThereIsOne()) {
        m_ended = true;
        return false;
    }
    importLocationFile();

    // The splitter bar: a fifth of the design's client width beyond its middle by default.
    // The client area before the window is first laid out is the whole designed window.
    const double clientWidth = twips(qMax(m_client->width(), width()));
    setSplitterLeft(viewer::singleFromText(
        kestrom::readSettingText(kWindowName, u"picResizerLeft", QString()), clientWidth / 2.5));
    m_picResizer->resize(px(kSplitterWidth), m_picResizer->height());

    m_lastFocusedControl = m_l;
    viewer::RestorePlacement(this, kWindowName);
    ShowStartupPic();

    m_splash = std::make_unique<frmStartup>();
    m_splash->Form_Load();

    LoadImageLists();
    m_shownKey.clear();
    m_selectedKey.clear();

    if (!OpenCentralDatabase()) {
        return false;
    }
    m_treeBuilt = false;
    LoadToolbar();

    ReadLastLooked();
    ReadPeriods();
    LoadPeriods(m_p1, m_p2);

    QApplication::processEvents();
    Form_Resize();
    m_p1->raise();
    m_p2->raise();
    m_picStartup->hide();
    QApplication::processEvents();
    if (m_ended) {
        return false;
    }

    if (m_periodCount > 0) {
        ShowFirstScreen();
    } else {
        MessageRequest request;
        request.text = kNothingToView;
        request.title = u"Kestrom"_s;
        request.icon = MessageRequest::Icon::Information;
        kestrom::showMessage(this, request);
    }

    m_splash.reset();
    m_loaded = true;
    if (settingNumber(u"Options", u"ShowDiskAtStartup", 0, 0, 1) == 1) {
        Q_EMIT chartFreeDiskSpaceRequested();
    }
    return !m_ended;
}

bool KestromC::ActivatePreviousInstanceIfThereIsOne()
{
    const QString name = m_options.instanceName.isEmpty() ? viewer::SingleInstance::instanceName()
                                                          : m_options.instanceName;
    m_instance = new viewer::SingleInstance(name, this);
    if (!m_instance->claim()) {
        return false;
    }
    connect(m_instance, &viewer::SingleInstance::activationRequested, this,
            &KestromC::activateFromLaterStart);
    viewer::writeSettingText(u"Options", u"FirstInstance", QString::number(quint64(winId())));
    return true;
}

void KestromC::activateFromLaterStart()
{
    // The active dialog of the viewer, or else its main window.
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr) {
        target = this;
    }
    if (target->isMinimized()) {
        target->setWindowState((target->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        target->show();
    }
    target->raise();
    target->activateWindow();
}

void KestromC::importLocationFile()
{
    std::optional<QString> line;
    try {
        line = kestrom::readLocationFile(m_options.programFolder);
    } catch (const kestrom::Error&) {
        // A location file without a line (or one that cannot be read) names no database: the
        // setting stays as it was, and so does the file.
        return;
    }
    if (!line) {
        return;
    }
    // Imported only when it names something new: a monitor beside the viewer keeps its file
    // (it reads it on every run), and a database chosen in Options since then stays chosen.
    if (kestrom::readSettingText(u"Options", kImportedLocationKey, QString()) != *line) {
        viewer::writeSettingText(u"Options", u"dbFilename", *line);
        viewer::writeSettingText(u"Options", kImportedLocationKey, *line);
    }
    // The monitor installed beside the viewer reads the same file on every run: it stays for
    // the monitor then. Otherwise it is consumed; a folder the user may not change keeps it.
    const QString folder = m_options.programFolder;
    if (!QFile::exists(folder + u"/volmarks"_s) && !QFile::exists(folder + u"/volmarks.exe"_s)) {
        QFile::remove(folder + u'/' + QString::fromUtf16(kestrom::kLocationFileName));
    }
}

QWidget* KestromC::picStartup() const noexcept
{
    return m_picStartup;
}

void KestromC::ShowStartupPic()
{
    m_picStartup->cover();
    show();
}

bool KestromC::OpenCentralDatabase()
{
    bool repaired = false;
    // The stored file could not be opened: the user chooses again, as for a missing one.
    bool chooseAgain = false;
    for (;;) {
        m_databaseFileName =
            kestrom::readSettingText(u"Options", u"dbFilename", m_databaseFileName);
        if (chooseAgain || !viewer::fileExists(m_databaseFileName)) {
            frmOptions options(*this, this);
            options.showModal();
            if (m_ended) {
                return false;
            }
            if (options.result() != QDialog::Accepted) {
                endProgram(); // left without a usable file
                return false;
            }
            chooseAgain = false;
            repaired = false; // another file gets its own one repair
        }
        if (!viewer::fileExists(m_databaseFileName)) {
            endProgram();
            return false;
        }
        std::optional<OpenAttempt> attempt = openWaitingForLocks(m_databaseFileName);
        if (!attempt) {
            return false; // the program ended while it waited
        }
        if (attempt->database != nullptr) {
            m_database = std::move(attempt->database);
            showReadOnlyNote();
            return true;
        }
        // Only damage is repaired: a file that is busy, missing, unreadable or of a newer
        // program is no case for a repair.
        const bool damaged = attempt->kind == kestrom::Error::Kind::NotADatabase
                             || attempt->kind == kestrom::Error::Kind::Other;
        if (damaged && !repaired) {
            (void)viewer::CompactRepairDatabase(this, m_databaseFileName);
            repaired = true;
            continue;
        }
        kestrom::showError(this, attempt->failure,
                           u"Unable to open database, please try a compact/repair"_s);
        chooseAgain = true;
    }
}

std::optional<KestromC::OpenAttempt> KestromC::openWaitingForLocks(const QString& file)
{
    const QString waiting =
        u"Waiting for the database %1: another program is using it.  Kestrom goes on when it "
        u"is free."_s.arg(file);
    const auto sayBusy = [this, &waiting] {
        // The splash would stand over what the window says.
        if (m_splash != nullptr) {
            m_splash->ByeForm();
        }
        m_picStartup->setText(waiting);
        setStatus(waiting);
    };
    viewer::BackgroundWait wait;
    wait.keepWaiting = [this] {
        return !m_ended;
    };
    wait.whileSlow = sayBusy;
    wait.slowAfterMs = kSayBusyAfterMs;
    for (;;) {
        // Opened on a thread of its own: the engine waits there for a lock another program
        // holds (a compaction, a long save), while the window answers (and may be closed).
        const auto attempt = std::make_shared<OpenAttempt>();
        if (!viewer::runBeside([attempt, file] { openDatabaseFile(file, *attempt); }, wait)) {
            return std::nullopt;
        }
        if (attempt->database != nullptr || attempt->kind != kestrom::Error::Kind::Busy) {
            if (m_picStartup->text() == waiting) {
                m_picStartup->setText(u"Loading..."_s);
                setStatus(QString());
            }
            return std::move(*attempt);
        }
        sayBusy(); // still locked after the engine's whole wait: wait again
    }
}
