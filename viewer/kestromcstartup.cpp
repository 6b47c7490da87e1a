// The main window's top layer: its making, with the wiring of the controls' signals to the
// user's handlers, and the start-up: one instance per user, the location file, the splash, the
// database and the first screen.
#include "clientutilities.h"
#include "frmstartup.h"
#include "kestromc.h"
#include "kestromcinternal.h"
#include "location.h"
#include "placetreemodel.h"
#include "singleinstance.h"
#include "windowparts.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

#include <future>
#include <memory>
#include <optional>

namespace {

// The setting that keeps the location file's line last imported.
constexpr QStringView kImportedLocationKey = u"LocationImported";

const QString kNothingToView =
    u"There is nothing to view yet.  The Kestrom server components must be installed, "
    u"configured, scheduled and have been run before directory sizes can be analysed.  "_s;

// The splitter bar's width (twips).
constexpr int kSplitterWidth = 60;

} // namespace

KestromC::KestromC()
    : KestromC(Options{})
{}

KestromC::KestromC(Options options, QWidget* parent)
    : QMainWindow(parent)
    , m_options(std::move(options))
{
    buildControls();
    wireHandlers();
    buildCommands();
}

KestromC::~KestromC()
{
    // ~QWidget deletes the controls after this object has stopped being a KestromC: nothing
    // they send while they go (focus changes, viewport events) may reach its handlers.
    disconnect(m_focusConnection);
    delete m_commandWatch;
    m_client->removeEventFilter(this);
    m_picResizer->removeEventFilter(this);
}

void KestromC::wireHandlers()
{
    for (QComboBox* box : {m_p1, m_p2}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { CheckPeriods(); });
    }
    connect(m_l->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { l_ColumnClick(section + 1); });
    // The tree's and the list's selections by the user; the window's own selections pass.
    connect(m_t, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            t_NodeClick(m_treeModel->keyOf(index));
        }
    });
    connect(m_t->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = m_t->selectionModel()->selectedIndexes();
        if (!m_selecting && !selected.isEmpty()) {
            t_NodeClick(m_treeModel->keyOf(selected.first()));
        }
    });
    connect(m_l, &QTreeView::clicked, this, [this] { l_Click(); });
    connect(m_l->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_selecting && !m_l->selectionModel()->selectedRows().isEmpty()) {
            l_Click();
        }
    });
}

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
    m_instanceWrite = std::async(std::launch::async, [handle = QString::number(quint64(winId()))] {
        viewer::writeSettingText(u"Options", u"FirstInstance", handle);
    });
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
    // A server URI is stored without a password a hand-written file gave it; this run keeps
    // the password in memory.
    const QString stored = kestrom::withoutPassword(*line);
    if (kestrom::readSettingText(u"Options", kImportedLocationKey, QString()) != stored) {
        viewer::writeSettingText(u"Options", u"dbFilename", stored);
        viewer::writeSettingText(u"Options", kImportedLocationKey, stored);
    }
    if (stored != *line) {
        m_databaseFileName = *line;
    }
    // The monitor installed beside the viewer reads the same file on every run: it stays for
    // the monitor then. Otherwise it is consumed; a folder the user may not change keeps it.
    const QString folder = m_options.programFolder;
    if (!QFile::exists(folder + u"/volmarks"_s) && !QFile::exists(folder + u"/volmarks.exe"_s)) {
        QFile::remove(folder + u'/' + QString::fromUtf16(kestrom::kLocationFileName));
    }
}

void KestromC::ShowStartupPic()
{
    m_picStartup->cover();
    show();
}
