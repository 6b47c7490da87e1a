// The main window's start-up: one instance per user, the location file, the splash, the
// database's opening (with its one repair) and the first-start boxes.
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

using namespace Qt::StringLiterals;
using kestrom::describe;
using kestrom::MessageRequest;
using kestrom::viewer::mainwindow::kWindowName;
using kestrom::viewer::mainwindow::settingNumber;
namespace db = kestrom::db;
namespace viewer = kestrom::viewer;

namespace {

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
    m_dateSep = viewer::FindDateSeparator();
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

    m_splash = new frmStartup;
    m_splash->setAttribute(Qt::WA_DeleteOnClose);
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

    if (m_splash != nullptr) {
        m_splash->ByeForm();
        m_splash->close();
        m_splash = nullptr;
    }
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
    viewer::writeSettingText(u"Options", u"dbFilename", *line);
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
    for (;;) {
        m_databaseFileName =
            kestrom::readSettingText(u"Options", u"dbFilename", m_databaseFileName);
        if (!viewer::fileExists(m_databaseFileName)) {
            frmOptions options(*this);
            options.showModal();
            if (m_ended) {
                return false;
            }
        }
        if (!viewer::fileExists(m_databaseFileName)) {
            endProgram();
            return false;
        }
        try {
            try {
                m_database = db::openDatabase(m_databaseFileName, db::OpenMode::ReadWrite);
            } catch (const db::DbError& error) {
                // A file that may only be read (a copy on a read-only share) is looked at as it is.
                if (error.kind() != kestrom::Error::Kind::ReadOnly) {
                    throw;
                }
                m_database = db::openDatabase(m_databaseFileName, db::OpenMode::ReadOnly);
            }
            // A file that opens but lacks a table, or whose Todo rows cannot be found, is as
            // unusable as one that does not open: it gets the same one repair.
            db::verifyDatabase(*m_database);
            showReadOnlyNote();
            return true;
        } catch (const std::exception& error) {
            m_database.reset();
            if (!repaired) {
                viewer::CompactRepairDatabase(this, m_databaseFileName);
                repaired = true;
                continue;
            }
            MessageRequest request;
            request.text = u"Error: "_s + describe(error)
                           + u".  Unable to open database, please try a compact/repair"_s;
            kestrom::showMessage(this, request);
            endProgram();
            return false;
        }
    }
}
