#include "kestromc.h"

#include "clientutilities.h"
#include "compactrepair.h"
#include "compare.h"
#include "comparelistmodel.h"
#include "dberror.h"
#include "frmoptions.h"
#include "frmstartup.h"
#include "icons.h"
#include "location.h"
#include "messagebox.h"
#include "periods.h"
#include "places.h"
#include "placetreemodel.h"
#include "plaintooltips.h"
#include "schema.h"
#include "settings.h"
#include "singleinstance.h"
#include "windowparts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;
using kestrom::describe;
using kestrom::MessageRequest;
namespace db = kestrom::db;
namespace models = kestrom::models;
namespace places = kestrom::places;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;

namespace {

const QString kWindowName = u"KestromC"_s;
const QString kNothingToView =
    u"There is nothing to view yet.  The Kestrom server components must be installed, "
    u"configured, scheduled and have been run before directory sizes can be analysed.  "_s;

// Designed sizes, in twips.
constexpr int kDesignWidth = 9090;
constexpr int kDesignHeight = 5640;
constexpr int kToolbarWidth = 8490;
constexpr int kButtonHeight = 330;
constexpr int kButtonWidth = 345;
constexpr int kPlaceholderWidth = 1800;
constexpr int kPeriodBoxHeight = 315;
constexpr int kSplitterWidth = 60;
constexpr int kTreeDesignTop = 720;
// The splitter stays this far from either side of the window (twips).
constexpr int kSplitterMargin = 300;
// Room the list's columns leave per column and once more (twips).
constexpr int kColumnAllowance = 303;
// The least time between two immediate paints of the status bar, or of the tree while it
// loads (ms): a screen refresh or two.
constexpr qint64 kRepaintMs = 30;

bool fitsInt16(double value)
{
    return value >= std::numeric_limits<qint16>::min()
           && value <= std::numeric_limits<qint16>::max();
}

// A settings value read as a whole number in [low, high]; `fallback` for anything else.
int settingNumber(QStringView section, QStringView key, int fallback, int low, int high)
{
    bool ok = false;
    const int value = kestrom::readSettingText(section, key, QString()).trimmed().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

// The width in pixels of the widest of `texts` in `font`, or at least `enough` when one is that
// wide. Shaping a text costs microseconds, too long for thousands of names: the sum of its
// characters' advances (each measured once) tells closely how wide a text can be, since
// kerning narrows far more than it widens, so texts are shaped widest first until none left
// can be wider (an allowance covers rounding and a widening pair). Texts beyond Latin-1 are
// always shaped.
int widestText(const QStringList& texts, const QFont& font, int enough)
{
    const QFontMetrics metrics(font);
    const QFontMetricsF advances(font);
    std::array<qreal, 256> advance;
    advance.fill(-1);
    std::vector<std::pair<qreal, qsizetype>> bounds; // upper bound, index in texts
    bounds.reserve(std::size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        qreal bound = 1 + 0.25 * qreal(texts[i].size());
        for (const QChar c : texts[i]) {
            if (c.unicode() > 0xff) {
                bound = std::numeric_limits<qreal>::infinity();
                break;
            }
            qreal& known = advance[c.unicode()];
            if (known < 0) {
                known = advances.horizontalAdvance(c);
            }
            bound += known;
        }
        bounds.emplace_back(bound, i);
    }
    std::sort(bounds.begin(), bounds.end(), std::greater<>());
    int widest = 0;
    for (const auto& [bound, i] : bounds) {
        if (bound <= widest || widest >= enough) {
            break;
        }
        widest = qMax(widest, metrics.horizontalAdvance(texts[i]));
    }
    return widest;
}

} // namespace

KestromC::KestromC()
    : KestromC(Options{})
{}

KestromC::KestromC(Options options, QWidget* parent)
    : QMainWindow(parent)
    , m_options(std::move(options))
{
    buildControls();
    buildCommands();
}

KestromC::~KestromC() = default;

void KestromC::buildControls()
{
    setObjectName(kWindowName);
    setWindowTitle(u"Kestrom"_s);
    setWindowIcon(kestrom::icons::windowIcon());
    // The designed sizes hold texts of an 8-point font.
    QFont windowFont = font();
    windowFont.setPointSizeF(8.25);
    setFont(windowFont);

    m_client = new QWidget(this);
    m_client->setObjectName(u"client"_s);
    setCentralWidget(m_client);
    m_client->installEventFilter(this);
    resize(px(kDesignWidth), px(kDesignHeight));

    // Images of the tree and the list, cached by key pair.
    auto icons = [cache = std::make_shared<QHash<QString, QIcon>>()](const QString& image,
                                                                     const QString& selected) {
        const QString key = image + u'|' + selected;
        auto found = cache->constFind(key);
        if (found == cache->cend()) {
            found = cache->insert(key, kestrom::icons::treeIcon(image, selected));
        }
        return *found;
    };
    m_treeModel = new models::PlaceTreeModel(icons, this);
    m_listModel = new models::CompareListModel(icons, QLocale::system(), this);

    m_p1 = new QComboBox(m_client);
    m_p1->setObjectName(u"p1"_s);
    m_p2 = new QComboBox(m_client);
    m_p2->setObjectName(u"p2"_s);
    m_tb = new QToolBar(m_client);
    m_tb->setObjectName(u"tb"_s);
    m_tb->setMovable(false);
    m_tb->setFloatable(false);
    m_tb->setIconSize(QSize(16, 16));
    m_tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const auto placeholder = [this](const QString& key, const QString& tip) {
        auto* widget = new QWidget;
        widget->setObjectName(key);
        widget->setToolTip(tip);
        // Wide enough for a whole period text in this font and style (at least as designed).
        widget->setFixedSize(qMax(px(kPlaceholderWidth), viewer::periodBoxWidth(m_p1)),
                             px(kButtonHeight));
        QAction* action = m_tb->addWidget(widget);
        action->setObjectName(key);
        return widget;
    };
    m_placeholder1 = placeholder(u"p1"_s, u"Period 1"_s);
    m_placeholder1->setEnabled(false);
    m_placeholder2 = placeholder(u"p2"_s, u"Period 2"_s);
    const auto button = [this](const QString& key, const QString& tip, const QString& image) {
        QAction* action = m_tb->addAction(kestrom::icons::toolImage(image), tip);
        action->setObjectName(key);
        action->setToolTip(tip);
        return action;
    };
    QAction* load = button(u"Load"_s, u"Load"_s, QString());
    load->setToolTip(QString());
    load->setVisible(false);
    load->setEnabled(false);
    m_tb->addSeparator();
    button(u"up1lvl"_s, u"Up One Level"_s, u"up1lvl"_s);
    m_tb->addSeparator();
    button(u"Copy"_s, u"Copy"_s, u"copy"_s);
    m_tb->addSeparator();
    button(u"Graph"_s, u"Graph"_s, u"bargraph"_s);
    button(u"piedisk"_s, u"Chart Disk Space"_s, u"piedisk"_s);
    m_tb->addSeparator();
    QAction* last = button(u"lastbutton"_s, u"lastbutton"_s, QString());
    last->setVisible(false);
    last->setEnabled(false);

    for (QComboBox* box : {m_p1, m_p2}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
        box->setMaxVisibleItems(20);
        connect(box, &QComboBox::currentIndexChanged, this, [this] { CheckPeriods(); });
    }

    m_t = new QTreeView(m_client);
    m_t->setObjectName(u"t"_s);
    m_t->setHeaderHidden(true);
    m_t->setUniformRowHeights(true);
    m_t->setSelectionMode(QAbstractItemView::SingleSelection);
    m_t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_t->setModel(m_treeModel);
    m_t->setTextElideMode(Qt::ElideMiddle);
    kestrom::showToolTipsAsPlainText(m_t);
    m_t->setGeometry(0, px(kTreeDesignTop), px(3000), px(3000));

    m_picResizer = new QWidget(m_client);
    m_picResizer->setObjectName(u"picResizer"_s);
    m_picResizer->setCursor(Qt::SplitHCursor);
    m_picResizer->setAutoFillBackground(true);
    QPalette face = m_picResizer->palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    m_picResizer->setPalette(face);
    m_picResizer->installEventFilter(this);

    m_l = viewer::makeReportList(m_client, m_listModel);
    m_l->setTextElideMode(Qt::ElideMiddle);
    m_l->header()->setSectionsClickable(true);
    m_l->header()->setSortIndicatorShown(true);
    m_l->header()->setStretchLastSection(false);
    m_l->header()->setSectionsMovable(false);
    m_l->setGeometry(px(3100), px(kTreeDesignTop), px(3000), px(3000));
    connect(m_l->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { l_ColumnClick(section + 1); });

    m_sb = new QStatusBar(m_client);
    m_sb->setObjectName(u"sb"_s);
    m_sb->setSizeGripEnabled(false);
    m_readOnlyNote = new QLabel(u"Read only"_s);
    m_readOnlyNote->setObjectName(u"readOnlyNote"_s);
    m_readOnlyNote->setToolTip(
        u"The database file may only be read: the viewer shows it and changes nothing."_s);
    m_sb->addPermanentWidget(m_readOnlyNote);
    m_readOnlyNote->hide();

    m_picStartup = new viewer::LoadingPanel(m_client);

    // The pop-up menus of the tree and the list live in a menu that the menu bar never shows.
    m_mnuPopups = new QMenu(u"&Popups"_s, this);
    m_mnuPopups->setObjectName(u"mnuPopups"_s);
    m_mnuPopups->addMenu(u"Tree"_s)->setObjectName(u"mnuPopupsT"_s);
    m_mnuPopups->addMenu(u"List"_s)->setObjectName(u"mnuPopupsL"_s);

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

    // Each of p1, p2, t and l becomes the last focused control when it gains the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
        for (QWidget* control : {static_cast<QWidget*>(m_p1), static_cast<QWidget*>(m_p2),
                                 static_cast<QWidget*>(m_t), static_cast<QWidget*>(m_l)}) {
            if (now != nullptr && (now == control || control->isAncestorOf(now))) {
                m_lastFocusedControl = control;
            }
        }
    });
}

int KestromC::px(double twipsValue) const
{
    return viewer::twipsToPixels(twipsValue, logicalDpiX());
}

double KestromC::twips(int pixels) const
{
    return viewer::pixelsToTwips(pixels, logicalDpiX());
}

QAction* KestromC::toolbarButton(const QString& key) const
{
    for (QAction* action : m_tb->actions()) {
        if (action->objectName() == key) {
            return action;
        }
    }
    return nullptr;
}

// --- Start-up ---------------------------------------------------------------------------------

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
        MakeLColumns();
        setListSort(settingNumber(u"Options", u"ListSortKey", 1, 0, 3),
                    settingNumber(u"Options", u"ListSortOrder", 1, 0, 1));
        readScreen([this] {
            TreeAllParents();
            const QModelIndex root = m_treeModel->indexOfKey(places::kRootKey.toString());
            m_t->expand(root);
            {
                const QScopedValueRollback selecting(m_selecting, true);
                m_t->setCurrentIndex(root);
            }
            t_NodeClick(places::kRootKey.toString());
        });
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

void KestromC::LoadImageLists()
{
    m_t->setIconSize(QSize(16, 16));
    m_l->setIconSize(QSize(16, 16));
}

void KestromC::LoadToolbar()
{
    m_tb->repaint();
    for (QAction* action : m_tb->actions()) {
        if (auto* toolButton = qobject_cast<QToolButton*>(m_tb->widgetForAction(action))) {
            toolButton->setFixedSize(px(kButtonWidth), px(kButtonHeight));
        }
    }
    m_tb->setGeometry(0, 0, px(kToolbarWidth), m_tb->sizeHint().height());
    m_tb->layout()->activate();
    const auto overlay = [this](QComboBox* box, QWidget* placeholder) {
        const QPoint at = placeholder->mapTo(m_client, QPoint(0, 0));
        const int height = qMax(px(kPeriodBoxHeight), box->sizeHint().height());
        box->setGeometry(at.x(), at.y() + (placeholder->height() - height) / 2,
                         placeholder->width(), height);
    };
    overlay(m_p1, m_placeholder1);
    overlay(m_p2, m_placeholder2);
    m_tb->repaint();
    m_l->repaint();
    m_t->repaint();
}

// --- The database -----------------------------------------------------------------------------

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

void KestromC::CloseCentralDatabase()
{
    m_database.reset();
    showReadOnlyNote();
}

bool KestromC::isDatabaseReadOnly() const noexcept
{
    return m_database != nullptr && m_database->isReadOnly();
}

void KestromC::showReadOnlyNote()
{
    m_readOnlyNote->setVisible(isDatabaseReadOnly());
}

bool KestromC::readScreen(const std::function<void()>& queries)
{
    if (m_database == nullptr) {
        return false;
    }
    try {
        const db::ReadTransaction screen(*m_database);
        queries();
        return true;
    } catch (const std::exception& error) {
        unsetCursor();
        MessageRequest request;
        request.text = u"Error: "_s + describe(error) + u".  The database could not be read."_s;
        request.icon = MessageRequest::Icon::Critical;
        kestrom::showMessage(this, request);
        return false;
    }
}

// --- Periods ----------------------------------------------------------------------------------

void KestromC::ReadPeriods()
{
    QList<QDateTime> periods;
    readScreen([this, &periods] { periods = queries::readPeriods(*m_database); });
    m_periodCount = periods.size();
    if (m_periodCount > 0) {
        m_periodDates = periods;
    }
}

void KestromC::ReadLastLooked()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime today(now.date(), QTime(0, 0));
    const auto stored = [&now](QStringView key) {
        const QString text = kestrom::readSettingText(u"Usage", key, QString());
        const QDateTime when = viewer::periodFromText(text);
        return when.isValid() ? when : now;
    };
    m_lastlooked = stored(u"LastLooked1");
    if (today <= m_lastlooked) {
        m_lastlooked = stored(u"LastLooked2");
    }
}

void KestromC::LoadPeriods(QComboBox* first, QComboBox* second)
{
    if (m_periodCount == 0) {
        return;
    }
    const QScopedValueRollback loading(m_loadingPeriods, true);
    first->clear();
    second->clear();
    for (qsizetype i = 0; i < m_periodCount; ++i) {
        const QString text = viewer::periodText(m_periodDates[i]);
        first->addItem(text, m_periodDates[i]);
        second->addItem(text, m_periodDates[i]);
    }
    first->setCurrentIndex(0);

    const QString compareWhen = kestrom::readSettingText(u"Options", u"CompareWhen", u"0"_s);
    bool ok = false;
    const int rule = compareWhen.trimmed().toInt(&ok);
    const QDateTime newest = m_periodDates.first();
    qsizetype entry = -1;
    switch (ok ? rule : -1) {
    case 0:
        entry = queries::periodAtOrBefore(m_periodDates, m_lastlooked);
        break;
    case 1:
        entry = m_periodCount > 1 ? 1 : 0;
        break;
    case 2:
        entry = queries::periodAtOrBefore(m_periodDates, queries::weekTarget(newest));
        break;
    case 3:
        entry = queries::periodAtOrBefore(m_periodDates, queries::monthTarget(newest));
        break;
    case 4:
        entry = queries::periodAtOrBefore(m_periodDates, queries::yearTarget(newest));
        break;
    case 5:
        entry = m_periodCount - 1;
        break;
    default: {
        second->setCurrentIndex(-1);
        MessageRequest request;
        request.text = u"Incorect value for CompareField in LoadPeriods"_s;
        kestrom::showMessage(this, request);
        return;
    }
    }
    second->setCurrentIndex(int(entry));
}

QDateTime KestromC::periodOf(const QComboBox* box) const
{
    const int index = box->currentIndex();
    return index >= 0 && index < m_periodCount ? m_periodDates[index] : QDateTime();
}

void KestromC::CheckPeriods()
{
    if (m_loadingPeriods || !m_loaded || m_database == nullptr) {
        return;
    }
    const QString treeKey = m_treeModel->keyOf(m_t->currentIndex());
    QString listKey;
    const QModelIndexList rows = m_l->selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        listKey = m_listModel->rowKey(rows.first().row());
    }
    const bool listWasChosen = !listKey.isEmpty() && listKey == m_selectedKey;

    setCursor(Qt::WaitCursor);
    readScreen([&] {
        TreeAllParents();
        MakeLColumns();
        MakeL(m_shownKey);
        const QModelIndex node = m_treeModel->indexOfKey(treeKey);
        if (node.isValid()) {
            {
                const QScopedValueRollback selecting(m_selecting, true);
                m_t->setCurrentIndex(node);
            }
            t_NodeClick(treeKey);
        }
        const int row = m_listModel->rowOfKey(listKey);
        if (row >= 0) {
            const QScopedValueRollback selecting(m_selecting, true);
            m_l->setCurrentIndex(m_listModel->index(row, 0));
        }
    });
    if (listWasChosen) {
        m_l->setFocus();
    } else {
        m_t->setFocus();
    }
    unsetCursor();
}

// --- Tree -------------------------------------------------------------------------------------

void KestromC::TreeAllParents()
{
    m_treeBuilt = true;
    {
        const QScopedValueRollback selecting(m_selecting, true);
        m_treeModel->clear();
        const QModelIndex root = m_treeModel->addRoot(u"All"_s);
        m_t->expand(root);
    }
    setStatus(u"Issuing Tree SQL query..."_s);
    QList<QString> paths;
    readScreen(
        [&] { paths = queries::parentsOfPair(*m_database, periodOf(m_p1), periodOf(m_p2)); });
    setStatus(u"Loading tree..."_s);
    const QScopedValueRollback selecting(m_selecting, true);
    // Each computer shows as soon as it is in, while the rest loads; computers that come in
    // sooner than a screen refresh or two after the last paint wait for the next one.
    QElapsedTimer painted;
    m_treeModel->appendPaths(paths, [this, &painted] {
        if (!painted.isValid() || painted.hasExpired(kRepaintMs)) {
            m_t->viewport()->repaint();
            painted.start();
        }
    });
}

void KestromC::t_NodeClick(const QString& k)
{
    if (!m_treeBuilt || k.isEmpty()) {
        return;
    }
    m_selectedKey = k;
    if (k == m_shownKey) {
        return;
    }
    m_shownKey = k;
    MakeL(k);
    const QModelIndex node = m_treeModel->indexOfKey(k);
    if (node.isValid()) {
        const QScopedValueRollback selecting(m_selecting, true);
        m_t->setCurrentIndex(node);
    }
    setStatus(k.mid(2));
}

bool KestromC::FindT(const QString& k)
{
    const QModelIndex node = m_treeModel->indexOfKey(k);
    if (!node.isValid()) {
        return false;
    }
    for (QModelIndex above = node.parent(); above.isValid(); above = above.parent()) {
        m_t->expand(above);
    }
    m_t->scrollTo(node);
    t_NodeClick(m_treeModel->keyOf(node));
    const QScopedValueRollback selecting(m_selecting, true);
    m_t->setCurrentIndex(node);
    return true;
}

// --- List -------------------------------------------------------------------------------------

void KestromC::MakeLColumns()
{
    m_listModel->setColumns(m_p1->currentText(), m_p2->currentText(),
                            m_p1->currentText() == m_p2->currentText());
    m_l->repaint();
    const int w = int(std::floor((twips(m_l->width()) - 1515) / 4));
    if (w > 0) {
        setColumnWidths(px(w));
    }
    m_l->header()->setSortIndicator(m_listModel->sortColumn(), m_listModel->sortOrder());
}

void KestromC::MakeL(const QString& d)
{
    m_listModel->clearRows();
    setCursor(Qt::WaitCursor);
    setStatus(u"Issuing List SQL query ..."_s);
    QList<queries::ChildSizes> children;
    if (!readScreen([&] {
            children = queries::childrenOfPair(*m_database, d, periodOf(m_p1), periodOf(m_p2));
        })) {
        unsetCursor();
        return;
    }
    if (!children.isEmpty()) {
        setStatus(u"Loading list..."_s);
        const bool same = m_p1->currentText() == m_p2->currentText();
        const qint64 c = m_listModel->addRows(
            d, children, same, [this](qint64 readSoFar) { setStatus(QString::number(readSoFar)); });
        setStatus(QString::number(c));
        setStatus(u"Calculating change..."_s);
        m_listModel->calculateChange();
        setStatus(u"Sorting..."_s);
        m_listModel->sort(m_listModel->sortColumn(), m_listModel->sortOrder());
        m_l->header()->setSortIndicator(m_listModel->sortColumn(), m_listModel->sortOrder());
        // The names read whole where the list has room: up to half its width. Besides the text
        // a name needs room for the icon and the item's margins.
        const int room = m_l->viewport()->width() / 2;
        const int besides = m_l->iconSize().width() + m_l->fontMetrics().height() * 2;
        QStringList texts;
        texts.reserve(m_listModel->rowCount());
        for (int r = 0; r < m_listModel->rowCount(); ++r) {
            texts.append(m_listModel->index(r, 0).data().toString());
        }
        const int names = qMin(widestText(texts, m_l->font(), room - besides) + besides, room);
        if (names > m_l->header()->sectionSize(models::CompareListModel::NameColumn)) {
            m_l->header()->resizeSection(models::CompareListModel::NameColumn, names);
        }
    }
    unsetCursor();
}

void KestromC::setColumnWidths(int width)
{
    // Never narrower than the heading with its sort mark: a cut heading reads as another word.
    const QStyle* style = m_l->header()->style();
    const int extra = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, m_l->header())
                      + style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, m_l->header())
                      + 2 * style->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, m_l->header());
    for (int c = 0; c < m_listModel->columnCount(); ++c) {
        const QString heading = m_listModel->headerData(c, Qt::Horizontal).toString();
        const int needed = m_l->header()->fontMetrics().horizontalAdvance(heading) + extra;
        m_l->header()->resizeSection(c, qMax(width, needed));
    }
}

void KestromC::l_ColumnClick(int i)
{
    if (!m_listModel->hasColumns() || i < 1 || i > m_listModel->columnCount()) {
        return;
    }
    const int column = i - 1;
    Qt::SortOrder order = m_listModel->sortOrder();
    if (column == m_listModel->sortColumn()) {
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        const QString heading = m_listModel->headerData(column, Qt::Horizontal).toString();
        order = heading.startsWith(u"Size"_s) || heading.startsWith(u"Change"_s)
                    ? Qt::DescendingOrder
                    : Qt::AscendingOrder;
    }
    m_listModel->sort(column, order);
    m_l->header()->setSortIndicator(column, order);
}

void KestromC::setListSort(int column, int order)
{
    if (!m_listModel->hasColumns()) {
        return;
    }
    const Qt::SortOrder sortOrder = order == 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_listModel->sort(column, sortOrder);
    m_l->header()->setSortIndicator(m_listModel->sortColumn(), sortOrder);
}

void KestromC::l_Click()
{
    const QModelIndexList rows = m_l->selectionModel()->selectedRows();
    if (m_listModel->rowCount() == 0 || rows.isEmpty()) {
        return;
    }
    m_selectedKey = m_listModel->rowKey(rows.first().row());
    setStatus(m_selectedKey.mid(2));
}

// --- Places on the desktop --------------------------------------------------------------------

QString KestromC::storedPathOf(const QString& k) const
{
    const QModelIndex node = m_treeModel->indexOfKey(k);
    if (node.isValid()) {
        return m_treeModel->storedPathOf(node);
    }
    const int row = m_listModel->rowOfKey(k);
    const QModelIndex shown = m_treeModel->indexOfKey(m_shownKey);
    if (row < 0 || !shown.isValid()) {
        return {};
    }
    return places::join(
        m_treeModel->storedPathOf(shown),
        m_listModel->index(row, models::CompareListModel::NameColumn).data().toString());
}

void KestromC::OpenKey(const QString& k)
{
    viewer::openOnDesktop(this, viewer::placeUrl(storedPathOf(k), viewer::thisNodeName()));
}

void KestromC::ExploreKey(const QString& k)
{
    // The desktop's file manager shows a folder it is asked to open.
    OpenKey(k);
}

void KestromC::ViewLogFile(const QString& k)
{
    if (m_database == nullptr || k.size() < 3) {
        return;
    }
    const QString stored = storedPathOf(k);
    const QString node = stored.isEmpty() ? k.mid(2) : stored.mid(2);
    std::optional<QString> log;
    try {
        log = queries::nodeLogFile(*m_database, node);
    } catch (const std::exception&) {
        return;
    }
    if (log) {
        viewer::openOnDesktop(this, viewer::nodeFileUrl(node, *log, viewer::thisNodeName()));
    }
}

// --- Layout -----------------------------------------------------------------------------------

double KestromC::splitterLeft() const
{
    return twips(m_picResizer->x());
}

void KestromC::setSplitterLeft(double twipsValue)
{
    m_picResizer->move(px(twipsValue), m_picResizer->y());
}

void KestromC::placeStatusBar()
{
    const int height = m_sb->sizeHint().height();
    m_sb->setGeometry(0, m_client->height() - height, m_client->width(), height);
}

void KestromC::Form_Resize()
{
    placeStatusBar();
    m_sb->setVisible(true);
    if (isMinimized()) {
        return;
    }
    // Each step stands alone: one whose sizes come out negative is passed over.
    const double clientWidth = twips(m_client->width());
    const double clientHeight = twips(m_client->height());
    const double statusHeight = twips(m_sb->height());

    m_splitterMin = kSplitterMargin;
    if (fitsInt16(clientWidth - kSplitterMargin)) {
        m_splitterMax = int(std::lround(clientWidth - kSplitterMargin));
    }
    const double splitterHeight = clientHeight - twips(m_t->y()) - statusHeight;
    if (splitterHeight >= 0) {
        m_picResizer->resize(m_picResizer->width(), px(splitterHeight));
    }
    const double splitterTop = statusHeight + 100;
    m_picResizer->move(m_picResizer->x(), px(splitterTop));

    const int top = m_picResizer->y();
    const int height = m_picResizer->height();
    m_t->setGeometry(0, top, m_picResizer->x(), height);
    m_l->setGeometry(m_picResizer->x() + m_picResizer->width(), top, m_l->width(), height);

    const double w = std::round(clientWidth - twips(m_l->x()));
    if (px(w) > m_l->width()) {
        m_l->resize(px(w), m_l->height());
    }
    const int n = m_listModel->columnCount();
    if (n > 0) {
        const double columnWidth = std::floor((w - kColumnAllowance * (n + 1)) / n);
        if (columnWidth >= 0) {
            setColumnWidths(px(columnWidth));
        }
    }
    if (w >= 0) {
        m_l->resize(px(w), m_l->height());
    }
}

bool KestromC::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize) {
        Form_Resize();
    } else if (watched == m_picResizer) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
        case QEvent::MouseMove:
            if (mouse->buttons() & Qt::LeftButton) {
                const double p = std::round(splitterLeft() + twips(int(mouse->position().x())));
                if (fitsInt16(p) && m_splitterMin < p && p < m_splitterMax) {
                    setSplitterLeft(p);
                }
            }
            break;
        case QEvent::MouseButtonRelease:
            Form_Resize();
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void KestromC::setStatus(const QString& text)
{
    m_sb->showMessage(text);
    // Painted at once, so that the phase of long work shows while it runs; a text that comes
    // sooner than a screen refresh or two after the last one painted waits for the next paint
    // (the list's progress comes every hundred rows, thousands of rows in a few milliseconds).
    if (!m_statusPainted.isValid() || m_statusPainted.hasExpired(kRepaintMs)) {
        m_sb->repaint();
        m_statusPainted.start();
    }
}

// --- Close-down -------------------------------------------------------------------------------

void KestromC::endProgram()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    // Every other window of the viewer goes without its own close-down.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible()) {
            window->hide();
        }
    }
    m_splash = nullptr;
    hide();
    Q_EMIT programEnded();
}

void KestromC::closeEvent(QCloseEvent* event)
{
    if (m_ended) {
        event->accept();
        return;
    }
    CloseCentralDatabase();
    viewer::SavePlacement(this, kWindowName);
    if (!isMinimized()) {
        viewer::writeSettingText(kWindowName, u"picResizerLeft",
                                 viewer::singleText(splitterLeft()));
    }
    viewer::writeSettingText(u"Usage", u"LastLooked1",
                             viewer::periodText(QDateTime::currentDateTime()));
    viewer::writeSettingText(u"Usage", u"LastLooked2", viewer::periodText(m_lastlooked));
    event->accept();
    endProgram();
}
