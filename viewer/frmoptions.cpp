#include "frmoptions.h"

#include "backgroundwork.h"
#include "busypointer.h"
#include "clientutilities.h"
#include "compactrepair.h"
#include "database.h"
#include "elidedtext.h"
#include "filedialog.h"
#include "levelexample.h"
#include "levels.h"
#include "location.h"
#include "messagebox.h"
#include "optionrules.h"
#include "schema.h"
#include "settings.h"
#include "spinbutton.h"
#include "upkeep.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using kestrom::describe;
using kestrom::MessageAnswer;
using kestrom::MessageRequest;
using kestrom::viewer::BusyPointer;
using kestrom::viewer::twipsToPixels;
namespace db = kestrom::db;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;

namespace {

// A settings value read as a list index in [0, count); `fallback` for a value that is absent,
// not a number or out of range, so that the dialog always opens.
int settingIndex(QStringView section, QStringView key, int fallback, int count)
{
    // Surrounding blanks are dropped first: " 2 " reads as 2, while "7" with a count of 6, "x" or
    // an empty text gives the fallback.
    bool ok = false;
    const int value = kestrom::readSettingText(section, key, QString()).trimmed().toInt(&ok);
    return ok && value >= 0 && value < count ? value : fallback;
}

// Whether a row of lvDl is the default row (its text alone cannot tell: a node may bear any
// name).
constexpr int kDefaultRowRole = Qt::UserRole;

// The list's room per column and once more, in twips, as the column widths are worked out.
constexpr int kColumnAllowance = 303;

// A moment in the system's general date format: its short date and its long time.
QString generalDate(const QDateTime& moment)
{
    // Uses the system locale, not the application's default one.
    const QLocale locale = QLocale::system();
    return locale.toString(moment.date(), QLocale::ShortFormat) + u' '
           + locale.toString(moment.time(), QLocale::LongFormat);
}

// Shows `text` in a message box with no icon unless one is given, parented to `parent`.
void say(QWidget* parent, const QString& text,
         MessageRequest::Icon icon = MessageRequest::Icon::None)
{
    MessageRequest request;
    request.text = text;
    request.icon = icon;
    kestrom::showMessage(parent, request);
}

} // namespace

frmOptions::frmOptions(viewer::OptionsHost& host, QWidget* parent)
    : QDialog(parent)
    , m_host(host)
{
    // The controls are built and placed once, here; Form_Load() gives them their values each time
    // the dialog is shown.
    buildControls();
}

frmOptions::~frmOptions() = default;

void frmOptions::buildControls()
{
    setObjectName(u"frmOptions"_s);
    setWindowTitle(u"Options"_s);
    // A fixed dialog border, no minimise or maximise button, not in the task bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    QFont dialogFont = font();
    // A fixed 8.25 point font, so that the twip positions in placeControls() fit the text they
    // hold.
    dialogFont.setPointSizeF(8.25);
    setFont(dialogFont);
    // The fixed size is the designed 5355 by 3360 twips at the screen's logical DPI on each axis.
    setFixedSize(twipsToPixels(5355, logicalDpiX()), twipsToPixels(3360, logicalDpiY()));

    stab = new QTabWidget(this);
    stab->setObjectName(u"stab"_s);
    const QString tabNames[] = {u"Defaults"_s, u"Purging"_s, u"Directory levels"_s, u"Database"_s};
    // The tab constants (DefaultsTab and the rest) index this array, so their values have to
    // follow the order of tabNames.
    QWidget* pages[std::size(tabNames)] = {};
    for (std::size_t i = 0; i < std::size(tabNames); ++i) {
        pages[i] = new QWidget;
        pages[i]->setObjectName(u"tab%1"_s.arg(i));
        stab->addTab(pages[i], tabNames[i]);
    }

    // OK belongs to the dialog rather than to a page, so it stays visible over every tab;
    // placeControls() raises it above the tab control.
    cmdOK = new QPushButton(u"OK"_s, this);
    cmdOK->setObjectName(u"cmdOK"_s);
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(true);

    // Defaults.
    chkDiskAtStartup = new QCheckBox(u"Show disk usage at startup"_s, pages[DefaultsTab]);
    chkDiskAtStartup->setObjectName(u"chkDiskAtStartup"_s);
    Frame5 = new QGroupBox(u"Compare most recent data with"_s, pages[DefaultsTab]);
    Frame5->setObjectName(u"Frame5"_s);
    cmbCompare = new QComboBox(Frame5);
    cmbCompare->setObjectName(u"cmbCompare"_s);
    cmbCompare->addItems({u"When last looked"_s, u"Second most recent"_s, u"Previous week"_s,
                          u"Previous month"_s, u"Previous year"_s, u"Oldest available"_s});
    Frame1 = new QGroupBox(u"List sort field"_s, pages[DefaultsTab]);
    Frame1->setObjectName(u"Frame1"_s);
    cmbSorting = new QComboBox(Frame1);
    cmbSorting->setObjectName(u"cmbSorting"_s);
    cmbSorting->addItems({u"Name"_s, u"Change"_s, u"Size (P1)"_s, u"Size (P2)"_s});
    optSortOrder[0] = new QRadioButton(u"Ascending"_s, Frame1);
    optSortOrder[0]->setObjectName(u"optSortOrder0"_s);
    optSortOrder[1] = new QRadioButton(u"Descending"_s, Frame1);
    optSortOrder[1]->setObjectName(u"optSortOrder1"_s);
    // Cancel sits on the Defaults page only; Escape and the close button reach the same place
    // through reject().
    cmdCancel = new QPushButton(u"Cancel"_s, pages[DefaultsTab]);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    cmdCancel->setAutoDefault(false);

    // Purging.
    Frame3 = new QGroupBox(u"Retain daily data for"_s, pages[PurgingTab]);
    Frame3->setObjectName(u"Frame3"_s);
    Frame4[0] = new QGroupBox(u"Retain weekly data for"_s, pages[PurgingTab]);
    Frame4[0]->setObjectName(u"Frame4_0"_s);
    Frame4[1] = new QGroupBox(u"Delete everything older than"_s, pages[PurgingTab]);
    Frame4[1]->setObjectName(u"Frame4_1"_s);
    QGroupBox* periodFrames[3] = {Frame3, Frame4[0], Frame4[1]};
    for (int i = 0; i < 3; ++i) {
        period[i] = new QLineEdit(periodFrames[i]);
        period[i]->setObjectName(u"period%1"_s.arg(i));
        // The period texts cannot be typed into; only their spin buttons change them, through
        // spinLimit.
        period[i]->setReadOnly(true);
        spnA[i] = new kestrom::SpinButton(periodFrames[i]);
        spnA[i]->setObjectName(u"spnA%1"_s.arg(i));
    }
    Label4 = new QLabel(u"Day of week to keep:"_s, Frame4[0]);
    Label4->setObjectName(u"Label4"_s);
    cmbFirstDay = new QComboBox(Frame4[0]);
    cmbFirstDay->setObjectName(u"cmbFirstDay"_s);
    cmbFirstDay->addItems({u"Monday"_s, u"Tuesday"_s, u"Wednesday"_s, u"Thursday"_s, u"Friday"_s,
                           u"Saturday"_s, u"Sunday"_s});
    cmdDoitnow = new QPushButton(u"&Do it now"_s, pages[PurgingTab]);
    cmdDoitnow->setObjectName(u"cmdDoitnow"_s);
    cmdDoitnow->setAutoDefault(false);
    pbarchive = new QProgressBar(pages[PurgingTab]);
    pbarchive->setObjectName(u"pbarchive"_s);
    // Shown in place of "Do it now" only while a purge runs.
    pbarchive->setRange(0, 100);
    pbarchive->hide();
    lblPurgeReadOnly =
        new QLabel(u"Read-only database: nothing can be purged."_s, pages[PurgingTab]);
    lblPurgeReadOnly->setObjectName(u"lblPurgeReadOnly"_s);
    lblPurgeReadOnly->setWordWrap(true);
    lblPurgeReadOnly->hide();

    // Directory levels.
    Label1 = new QLabel(u"Depth of directories recorded:"_s, pages[DirectoryLevelsTab]);
    Label1->setObjectName(u"Label1"_s);
    lvDl = new QTreeWidget(pages[DirectoryLevelsTab]);
    lvDl->setObjectName(u"lvDl"_s);
    lvDl->setRootIsDecorated(false);
    lvDl->setColumnCount(2);
    lvDl->setHeaderLabels({u"Computer"_s, u"# Levels"_s});
    lvDl->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    lvDl->header()->setStretchLastSection(false);
    // A long computer name keeps its start and its end; the whole name is its tool tip.
    lvDl->setTextElideMode(Qt::ElideMiddle);
    lvDl->header()->setSectionsMovable(false);
    spnDl = new kestrom::SpinButton(pages[DirectoryLevelsTab]);
    spnDl->setObjectName(u"spnDl"_s);
    Label5 = new QLabel(u"Level"_s, pages[DirectoryLevelsTab]);
    Label5->setObjectName(u"Label5"_s);
    Label6 = new QLabel(u"Example:"_s, pages[DirectoryLevelsTab]);
    Label6->setObjectName(u"Label6"_s);
    lblExample = new kestrom::ElidedText(pages[DirectoryLevelsTab]);
    lblExample->setObjectName(u"lblExample"_s);
    // Stands until the first level is chosen in the list.
    lblExample->setText(u"D:\\users\\vimbel etc"_s);
    lblLevelsReadOnly =
        new QLabel(u"Read-only database: levels cannot be changed."_s, pages[DirectoryLevelsTab]);
    lblLevelsReadOnly->setObjectName(u"lblLevelsReadOnly"_s);
    lblLevelsReadOnly->setWordWrap(true);
    lblLevelsReadOnly->hide();

    // Database.
    Label8 = new QLabel(u"Database file:"_s, pages[DatabaseTab]);
    Label8->setObjectName(u"Label8"_s);
    txtdatabase = new QLineEdit(pages[DatabaseTab]);
    txtdatabase->setObjectName(u"txtdatabase"_s);
    txtdatabase->setToolTip(
        u"The database file, or a PostgreSQL server's URI such as\n"
        u"postgresql://kestrom@db.example/kestrom?sslmode=verify-full\n"
        u"A password is never stored: it goes in the password file (~/.pgpass or PGPASSFILE)."_s);
    cmdCompact = new QPushButton(u"&Compact and Repair Database"_s, pages[DatabaseTab]);
    cmdCompact->setObjectName(u"cmdCompact"_s);
    cmdCompact->setAutoDefault(false);
    cmdBrowse = new QPushButton(u"&Browse..."_s, pages[DatabaseTab]);
    cmdBrowse->setObjectName(u"cmdBrowse"_s);
    cmdBrowse->setAutoDefault(false);
    lblDBsize = new QLabel(pages[DatabaseTab]);
    lblDBsize->setObjectName(u"lblDBsize"_s);

    placeControls();

    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOptions::cmdCancel_Click);
    connect(cmdBrowse, &QPushButton::clicked, this, &frmOptions::cmdBrowse_Click);
    connect(cmdCompact, &QPushButton::clicked, this, &frmOptions::cmdCompact_Click);
    connect(cmdDoitnow, &QPushButton::clicked, this, &frmOptions::cmdDoitnow_Click);
    for (int i = 0; i < 3; ++i) {
        // Each lambda captures its own index, so every spin button steps the period of its own
        // frame.
        connect(spnA[i], &kestrom::SpinButton::spinUp, this, [this, i] { spnA_SpinUp(i); });
        connect(spnA[i], &kestrom::SpinButton::spinDown, this, [this, i] { spnA_SpinDown(i); });
    }
    connect(stab, &QTabWidget::currentChanged, this,
            [this](int tab) { stab_Click(std::exchange(m_currentTab, tab)); });
    // A mouse click reports itself once released; a selection moved by the keyboard is a click
    // too, so that the example follows the keys.
    connect(lvDl, &QTreeWidget::itemClicked, this, &frmOptions::lvDl_Click);
    connect(lvDl, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // Skipped while stab_Click fills the list, and while a mouse button is down, since a mouse
        // click reports itself through itemClicked once released and would otherwise be handled
        // twice.
        if (current != nullptr && !m_fillingLevels
            && QGuiApplication::mouseButtons() == Qt::NoButton) {
            lvDl_Click();
        }
    });
    connect(spnDl, &kestrom::SpinButton::spinUp, this, &frmOptions::spnDl_SpinUp);
    connect(spnDl, &kestrom::SpinButton::spinDown, this, &frmOptions::spnDl_SpinDown);
}

// Controls stand at their designed places in twips: the tab control's own controls relative to
// the tab control (mapped into the page below its row of tabs), a frame's controls relative to
// the frame. Run again once the tab control has laid out its pages (on show).
void frmOptions::placeControls()
{
    // Converts twips to pixels with the horizontal DPI, or the vertical one for heights and tops.
    const auto px = [this](int value, bool vertical = false) {
        return twipsToPixels(value, vertical ? logicalDpiY() : logicalDpiX());
    };
    const auto rect = [&px](int left, int top, int width, int height) {
        return QRect(px(left), px(top, true), px(width), px(height, true));
    };
    stab->setGeometry(rect(60, 120, 5235, 3195));
    cmdOK->setGeometry(rect(4140, 660, 975, 315));
    // Raised so that the tab control never covers it.
    cmdOK->raise();

    struct Place
    {
        QWidget* control;
        int left, top, width, height; // twips; width 0: sized to its text
    };
    const Place onTabs[] = {
        {chkDiskAtStartup, 360, 600, 3195, 255},
        {Frame5, 180, 1020, 3195, 795},
        {Frame1, 180, 1980, 4875, 1035},
        {cmdCancel, 4080, 1020, 975, 315},
        {Frame3, 180, 540, 2895, 735},
        {Frame4[0], 180, 1380, 4875, 735},
        {Frame4[1], 180, 2280, 2895, 735},
        {cmdDoitnow, 3240, 2700, 1815, 315},
        {pbarchive, 3240, 2700, 1815, 315},
        {Label1, 120, 420, 3615, 195},
        {lvDl, 120, 600, 3555, 2055},
        {spnDl, 3780, 1380, 255, 315},
        {Label5, 4080, 1440, 0, 0},
        {Label6, 120, 2700, 5055, 195},
        {lblExample, 120, 2910, 5055, 225},
        {Label8, 180, 1260, 0, 0},
        {txtdatabase, 180, 1500, 4875, 285},
        {cmdCompact, 180, 1860, 3255, 315},
        {cmdBrowse, 4080, 1860, 975, 315},
        {lblDBsize, 180, 2520, 2535, 195},
    };
    // A width of 0 moves the control and sizes it to its own text, whatever height was given.
    const auto place = [](QWidget* control, const QRect& where) {
        if (where.width() == 0) {
            control->move(where.topLeft());
            control->adjustSize();
            return;
        }
        QRect bounds = where;
        // Labels, check boxes and radio buttons only ever grow to their size hint, never shrink
        // below the designed box.
        if (qobject_cast<QLabel*>(control) != nullptr
            || qobject_cast<QCheckBox*>(control) != nullptr
            || qobject_cast<QRadioButton*>(control) != nullptr) {
            // A label never cuts its text short, whatever the font.
            bounds.setHeight(qMax(bounds.height(), control->sizeHint().height()));
            bounds.setWidth(qMax(bounds.width(), control->sizeHint().width()));
        }
        control->setGeometry(bounds);
    };
    for (const Place& p : onTabs) {
        QWidget* page = p.control->parentWidget();
        // The designed point is relative to the tab control; mapFrom turns it into the coordinates
        // of the page that holds the control.
        const QPoint at = page->mapFrom(stab, QPoint(px(p.left), px(p.top, true)));
        place(p.control, QRect(at, QSize(p.width == 0 ? 0 : px(p.width), px(p.height, true))));
    }

    const Place inFrames[] = {
        {cmbCompare, 180, 300, 2835, 315},
        {cmbSorting, 180, 420, 2835, 315},
        {optSortOrder[0], 3300, 300, 1215, 255},
        {optSortOrder[1], 3300, 660, 1215, 255},
        {period[0], 120, 300, 1035, 285},
        {spnA[0], 1200, 300, 195, 277},
        {period[1], 120, 300, 1035, 285},
        {spnA[1], 1200, 300, 195, 277},
        {period[2], 120, 300, 1035, 285},
        {spnA[2], 1200, 300, 195, 277},
        {Label4, 1620, 360, 0, 0},
        {cmbFirstDay, 3180, 300, 1275, 315},
    };
    for (const Place& p : inFrames) {
        // Frame controls need no mapping: their designed places are already relative to the frame.
        place(p.control, QRect(px(p.left), px(p.top, true), p.width == 0 ? 0 : px(p.width),
                               px(p.height, true)));
    }
    // The weekday box stands clear of its label, however wide the label's font makes it.
    const int labelEnd = Label4->geometry().right() + px(90);
    if (cmbFirstDay->x() < labelEnd) {
        const int right =
            qMin(Frame4[0]->width() - px(90),
                 qMax(cmbFirstDay->geometry().right(), labelEnd + cmbFirstDay->sizeHint().width()));
        cmbFirstDay->setGeometry(labelEnd, cmbFirstDay->y(), right - labelEnd,
                                 cmbFirstDay->height());
    }

    // The read-only notes wrap in the room left free: just above "Do it now" (however many
    // lines the font makes of it), and right of the levels list below its spin button.
    const int purgeWidth = px(1815);
    // With word wrap on, heightForWidth gives the height of as many lines as the note needs at
    // that width.
    const int purgeHeight = lblPurgeReadOnly->heightForWidth(purgeWidth);
    // The note's bottom stands 60 twips above the button's top.
    lblPurgeReadOnly->setGeometry(cmdDoitnow->x(), cmdDoitnow->y() - px(60, true) - purgeHeight,
                                  purgeWidth, purgeHeight);
    const int levelsWidth = px(1335);
    const QPoint levelsAt =
        lblLevelsReadOnly->parentWidget()->mapFrom(stab, QPoint(px(3780), px(1800, true)));
    lblLevelsReadOnly->setGeometry(levelsAt.x(), levelsAt.y(), levelsWidth,
                                   lblLevelsReadOnly->heightForWidth(levelsWidth));
}

void frmOptions::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Placed again after the base class, once the pages have their real geometry.
    placeControls();
}

void frmOptions::centreOnScreen()
{
    // Without a primary screen the dialog stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

void frmOptions::showModal()
{
    // False when the user chose Cancel on the database question; exec() is then never reached.
    if (!Form_Load()) {
        return;
    }
    exec();
}

bool frmOptions::Form_Load()
{
    centreOnScreen();
    // Fallbacks: compare with "When last looked", sort by "Change", descending, no disk usage at
    // startup.
    cmbCompare->setCurrentIndex(settingIndex(u"Options", u"CompareWhen", 0, 6));
    cmbSorting->setCurrentIndex(settingIndex(u"Options", u"ListSortKey", 1, 4));
    // settingIndex() returns 0 or 1 here, so the index always lies within the two radio buttons.
    optSortOrder[settingIndex(u"Options", u"ListSortOrder", 1, 2)]->setChecked(true);
    chkDiskAtStartup->setChecked(settingIndex(u"Options", u"ShowDiskAtStartup", 0, 2) == 1);
    // Period texts are taken as stored; the spin buttons step them later.
    period[0]->setText(kestrom::readSettingText(u"Archiving", u"Period0", u"4 weeks"_s));
    period[1]->setText(kestrom::readSettingText(u"Archiving", u"Period1", u"3 months"_s));
    period[2]->setText(kestrom::readSettingText(u"Archiving", u"Period2", u"365 days"_s));
    cmbFirstDay->setCurrentIndex(settingIndex(u"Archiving", u"FirstDay", 0, 7));

    // The name to fall back to after a failed choice: it goes back into the box whenever a test
    // open or an OK fails.
    m_lastGoodName = m_host.DatabaseFileName();
    txtdatabase->setText(kestrom::displayLocation(m_lastGoodName));
    showWriteAccess();
    // Without an open database (at start-up, when the stored file is missing or cannot be
    // opened) only the database file can be chosen.
    if (m_host.database() != nullptr && viewer::locationExists(m_host.DatabaseFileName())) {
        stab->setCurrentIndex(DefaultsTab);
    } else if (!ShowDatabaseTabOnly()) {
        return false;
    }
    UpdateDBSize();
    return true;
}

bool frmOptions::ShowDatabaseTabOnly()
{
    stab->setCurrentIndex(DatabaseTab);
    // Disabled tabs are skipped by cmdOK_Click(), so nothing of theirs is written while only the
    // database can be chosen.
    for (int tab = DefaultsTab; tab <= DirectoryLevelsTab; ++tab) {
        stab->setTabEnabled(tab, false);
    }
    // With no database open there is nothing to compact.
    cmdCompact->hide();
    QApplication::processEvents();

    MessageRequest request;
    request.title = u"Kestrom"_s;
    request.icon = MessageRequest::Icon::Critical;
    request.buttons = MessageRequest::Buttons::OkCancel;
    request.text =
        m_host.DatabaseFileName().isEmpty()
            ? u"You must now specify the location of the central Kestrom database file."_s
            : u"Specified database file is not accessible.  OK to specify the database "
              u"filename, Cancel to quit Kestrom."_s;
    // The dialog itself is not shown yet: the box stands over the window that opens it.
    QWidget* over = parentWidget() != nullptr ? parentWidget() : this;
    // Cancel ends the program and stops the dialog from opening; OK leaves it open on the Database
    // tab.
    if (kestrom::showMessage(over, request) == MessageAnswer::Cancel) {
        m_host.endProgram();
        return false;
    }
    return true;
}

void frmOptions::UpdateDBSize()
{
    lblDBsize->clear();
    // For a server location the size comes from the server. Without an open database the label
    // stays empty.
    if (kestrom::isServerLocation(m_host.DatabaseFileName())) {
        // The server keeps its own files: the size is the one it gives for the database.
        if (db::Database* database = m_host.database(); database != nullptr) {
            try {
                lblDBsize->setText(u"Database size: "_s + u' '
                                   + QString::number(db::storedBytes(*database))
                                   + u" bytes (on the server)"_s);
            } catch (const db::DbError&) {
                // No size is shown when the server will not give it.
            }
        }
        return;
    }
    const QFileInfo file(m_host.DatabaseFileName());
    // An empty name, or one that is not a regular file, leaves the label empty.
    if (!m_host.DatabaseFileName().isEmpty() && file.isFile()) {
        lblDBsize->setText(u"Database size: "_s + u' ' + QString::number(file.size())
                           + u" bytes"_s);
    }
}

void frmOptions::cmdBrowse_Click()
{
    kestrom::OpenFileRequest request;
    request.title = u"Open Kestrom Database"_s;
    // The file dialog starts at the box's text, or at a default file name when the box is empty.
    request.fileName = txtdatabase->text().isEmpty() ? u"volmark.mdb"_s : txtdatabase->text();
    request.defaultSuffix = u"mdb"_s;
    request.nameFilters = {u"Access databases(*.mdb)"_s, u"All files (*)"_s};
    const std::optional<QString> chosen = kestrom::showOpenFileDialog(this, request);
    if (!chosen) {
        return;
    }
    // A missing file is reported before any open is tried; a file that exists must also pass
    // openProblem() before it enters the box.
    if (!viewer::fileExists(*chosen)) {
        say(this, u"Specified database file does not exist"_s);
    } else if (const QString problem = openProblem(*chosen); !problem.isEmpty()) {
        say(this, problem, MessageRequest::Icon::Critical);
    } else {
        txtdatabase->setText(*chosen);
        // Only a file that passed the test open becomes the name to fall back to.
        m_lastGoodName = *chosen;
    }
    // The size label still describes the host's database, not the file just chosen.
    UpdateDBSize();
}

QString frmOptions::openProblem(const QString& file)
{
    // Opened for reading only: the test changes nothing, not even an older layout. A file
    // another program holds locked is waited for as the engine waits, with the dialog painted
    // meanwhile and closed to input.
    QString description;
    {
        const BusyPointer busy(this);
        setEnabled(false);
        // Shared, so that the work run beside the dialog and this function both keep the string
        // alive; it is read once runBeside has returned.
        const auto failure = std::make_shared<QString>();
        viewer::runBeside([file, failure] {
            try {
                const auto database = db::openDatabase(file, db::OpenMode::ReadOnly);
                db::verifyDatabase(*database);
            } catch (const std::exception& error) {
                *failure = describe(error).replace(file, kestrom::displayLocation(file));
            }
        });
        // The dialog takes input again once the test is over; the busy pointer goes when the block
        // ends.
        setEnabled(true);
        description = *failure;
    }
    if (description.isEmpty()) {
        return {};
    }
    QString text = kestrom::errorText(
        description,
        u"%1 cannot be opened as the Kestrom database."_s.arg(kestrom::displayLocation(file)));
    // Notes which database stays in use when it is a different, known one.
    if (!m_lastGoodName.isEmpty() && m_lastGoodName != file) {
        text += u"  The database stays %1."_s.arg(kestrom::displayLocation(m_lastGoodName));
    }
    return text;
}

void frmOptions::cmdOK_Click()
{
    if (stab->isTabEnabled(DefaultsTab)) {
        bool ok = false;
        // A stored value that is not a number counts as 0; only a changed comparison is written
        // and reported to the host.
        int stored =
            kestrom::readSettingText(u"Options", u"CompareWhen", u"0"_s).trimmed().toInt(&ok);
        if (!ok) {
            stored = 0;
        }
        if (stored != cmbCompare->currentIndex()) {
            viewer::writeSettingText(u"Options", u"CompareWhen",
                                     QString::number(cmbCompare->currentIndex()));
            m_host.comparisonChanged();
        }
        const int sortKey = cmbSorting->currentIndex();
        const int sortOrder = optSortOrder[0]->isChecked() ? 0 : 1;
        viewer::writeSettingText(u"Options", u"ListSortKey", QString::number(sortKey));
        viewer::writeSettingText(u"Options", u"ListSortOrder", QString::number(sortOrder));
        // The sort is always written and passed to the host, changed or not.
        m_host.setListSort(sortKey, sortOrder);
        viewer::writeSettingText(u"Options", u"ShowDiskAtStartup",
                                 chkDiskAtStartup->isChecked() ? u"1"_s : u"0"_s);
    }
    if (stab->isTabEnabled(PurgingTab)) {
        viewer::writeSettingText(u"Archiving", u"Period0", period[0]->text());
        viewer::writeSettingText(u"Archiving", u"Period1", period[1]->text());
        viewer::writeSettingText(u"Archiving", u"Period2", period[2]->text());
        viewer::writeSettingText(u"Archiving", u"FirstDay",
                                 QString::number(cmbFirstDay->currentIndex()));
    }
    // A failed save keeps the dialog open; the settings of the tabs before it are written already.
    if (stab->isTabEnabled(DirectoryLevelsTab) && !SaveDirectoryLevels()) {
        return;
    }

    // The box shows the database in use with a server URI's password masked: that stands for it.
    QString name = txtdatabase->text();
    // When the box still shows the display form of the last good name, the real name (password
    // included) is used.
    if (name == kestrom::displayLocation(m_lastGoodName)) {
        name = m_lastGoodName;
    }
    // OK goes back to the Database tab with the last good name in the box; Cancel closes the
    // dialog and ends the program.
    if (!viewer::locationExists(name)) {
        MessageRequest request;
        request.title = u"No such file!"_s;
        request.icon = MessageRequest::Icon::Critical;
        request.buttons = MessageRequest::Buttons::OkCancel;
        request.text = u"Specified database filename is not accessible.  OK to try again, Cancel "
                       u"to quit Kestrom."_s;
        if (kestrom::showMessage(this, request) == MessageAnswer::Ok) {
            stab->setCurrentIndex(DatabaseTab);
            txtdatabase->setText(kestrom::displayLocation(m_lastGoodName));
            return;
        }
        done(QDialog::Rejected);
        m_host.endProgram();
        return;
    }
    // A file other than the open database is opened before it is stored, so that the next
    // start never meets a file it cannot open.
    if (name != m_host.DatabaseFileName() || m_host.database() == nullptr) {
        if (const QString problem = openProblem(name); !problem.isEmpty()) {
            say(this, problem, MessageRequest::Icon::Critical);
            stab->setCurrentIndex(DatabaseTab);
            txtdatabase->setText(kestrom::displayLocation(m_lastGoodName));
            return;
        }
    }
    // The viewer goes on with a password it was given, in memory; the setting never holds one
    // (the password file does: ~/.pgpass or PGPASSFILE).
    m_host.setDatabaseFileName(name);
    // The host gets the full name; the setting stores it without its password.
    viewer::writeSettingText(u"Options", u"dbFilename", kestrom::withoutPassword(name));

    done(QDialog::Accepted);
}

void frmOptions::cmdCancel_Click()
{
    // The base class is called by name, so this does not come back to reject() below.
    QDialog::reject();
}

void frmOptions::reject()
{
    // Escape and the window's close button arrive here and take the same path as the Cancel
    // button.
    cmdCancel_Click();
}

void frmOptions::cmdCompact_Click()
{
    const QString file = m_host.DatabaseFileName();
    if (file.isEmpty()) {
        return;
    }
    // A server database is checked and vacuumed in place; only a file goes through the close,
    // compact and reopen below.
    if (kestrom::isServerLocation(file)) {
        compactServerDatabase(file);
        return;
    }
    MessageRequest question;
    question.buttons = MessageRequest::Buttons::OkCancel;
    question.text =
        u"Compact and repair %1?\n\n"
        "The database is checked first; where it is damaged, it is rebuilt from every row that "
        "can still be read and the damaged file is kept beside it.  Then it is compacted, and the "
        "file as it is then is kept as %2 (replacing an earlier copy of that name).  Monitors "
        "that save meanwhile wait for it."_s.arg(file, viewer::backupName(file));
    if (kestrom::showMessage(this, question) != MessageAnswer::Ok) {
        return;
    }
    // The file's size is taken before compaction, for the summary.
    const qint64 before = QFileInfo(file).size();
    db::UpkeepResult result;
    {
        const BusyPointer busy(this);
        // The host closes its database so that the file can be rewritten, and opens it again
        // afterwards. If that fails the dialog closes rejected.
        m_host.CloseCentralDatabase();
        result = viewer::runCompactRepair(this, file);
        if (!m_host.reopenDatabase()) {
            // No database is open now: the window that opened the dialog has the user choose.
            done(QDialog::Rejected);
            return;
        }
        // The reopened database may differ in write access and size, so both are shown again.
        showWriteAccess();
        UpdateDBSize();
    }
    QString text = viewer::compactRepairFindings(result);
    // The summary comes only with a good result, placed before any findings; otherwise the
    // findings stand alone.
    if (result.ok()) {
        const QLocale numbers = QLocale::system();
        const QString summary =
            u"Compacted %1: %2 bytes before, %3 bytes now.  The file as it was is kept as %4."_s
                .arg(file, numbers.toString(before), numbers.toString(QFileInfo(file).size()),
                     result.backup);
        text = text.isEmpty() ? summary : summary + u"\n\n"_s + text;
    }
    say(this, text);
}

void frmOptions::compactServerDatabase(const QString& location)
{
    const QString shown = kestrom::displayLocation(location);
    MessageRequest question;
    question.buttons = MessageRequest::Buttons::OkCancel;
    question.text =
        u"Compact and repair %1?\n\n"
        "The server checks the indexes of Kestrom's tables (where its amcheck extension can be "
        "had), then vacuums and analyses the tables.  The server keeps its own files: no backup "
        "copy is made.  Monitors that save meanwhile go on."_s.arg(shown);
    if (kestrom::showMessage(this, question) != MessageAnswer::Ok) {
        return;
    }
    // On a connection of its own, beside the window: a vacuum of a large history takes a while.
    const auto lines = std::make_shared<QStringList>();
    const auto failure = std::make_shared<QString>();
    {
        const BusyPointer busy(this);
        setEnabled(false);
        viewer::runBeside([location, lines, failure] {
            try {
                const auto database = db::openDatabase(location);
                const db::ServerUpkeep check = db::checkServerDatabase(*database);
                lines->append(check.lines);
                if (!check.ok()) {
                    *failure = check.failure; // nothing is vacuumed over damage
                    return;
                }
                const db::ServerUpkeep vacuum = db::vacuumServerDatabase(*database);
                lines->append(vacuum.lines);
                *failure = vacuum.failure;
            } catch (const std::exception& error) {
                *failure = describe(error);
            }
        });
        setEnabled(true);
        UpdateDBSize();
    }
    QString text = lines->join(u"\n\n"_s);
    if (!failure->isEmpty()) {
        // The raw location in the error is replaced by its display form before it is shown.
        failure->replace(location, shown);
        say(this,
            kestrom::errorText(*failure, u"Compact and repair of %1 did not finish."_s.arg(shown))
                + (text.isEmpty() ? QString() : u"\n\n"_s + text),
            MessageRequest::Icon::Critical);
        return;
    }
    say(this, u"Compacted %1.\n\n"_s.arg(shown) + text);
}

void frmOptions::showWriteAccess()
{
    // With no database open nothing counts as read-only, so the controls stay enabled.
    const bool readOnly = m_host.database() != nullptr && m_host.database()->isReadOnly();
    cmdDoitnow->setEnabled(!readOnly);
    lblPurgeReadOnly->setVisible(readOnly);
    spnDl->setEnabled(!readOnly);
    // Compaction and repair rewrite the file or the tables: a login or a file that may only be
    // read cannot have them.
    cmdCompact->setEnabled(!readOnly);
    lblLevelsReadOnly->setVisible(readOnly);
}

// --- Purging ----------------------------------------------------------------------------------

void frmOptions::spnA_SpinUp(int Index)
{
    // spinLimit steps the period's text up one step; the next function steps it down.
    period[Index]->setText(queries::spinLimit(period[Index]->text(), +1));
}

void frmOptions::spnA_SpinDown(int Index)
{
    period[Index]->setText(queries::spinLimit(period[Index]->text(), -1));
}

// Shows `percent` on the purge bar.
void frmOptions::setPurgeProgress(int percent)
{
    // The bar repaints itself at once when the value it shows changes: the purge runs on this
    // thread and lets no paint event through until it ends.
    pbarchive->setValue(percent);
}

queries::PurgeCounts frmOptions::DeleteThem(const QList<queries::StampRange>& wh)
{
    // The last share of the bar is the main window's refresh, after the commit.
    return queries::purge(*m_host.database(), wh,
                          [this](int percent) { setPurgeProgress(std::min(percent, 95)); });
}

void frmOptions::cmdDoitnow_Click()
{
    db::Database* database = m_host.database();
    if (database == nullptr || database->isReadOnly()) {
        return;
    }
    // What goes is fixed once, at the question: the purge removes what the question counted
    // (and rows a monitor adds meanwhile are newer than every range).
    const QDateTime now = QDateTime::currentDateTime();
    queries::PurgeLimits limits;
    QList<queries::StampRange> ranges;
    queries::PurgeCounts counts;
    try {
        limits = queries::purgeLimitsFromTexts(period[0]->text(), period[1]->text(),
                                               period[2]->text(), cmbFirstDay->currentIndex());
        ranges = queries::purgeRanges(limits, now);
        const BusyPointer busy(this);
        // The count runs inside a read transaction; a bad limit text or a failed read ends here
        // with a message.
        const db::ReadTransaction read(*database);
        counts = queries::countPurge(*database, ranges);
    } catch (const std::exception& error) {
        say(this, u"Rolling back due to: "_s + describe(error));
        return;
    }
    // Counts all zero mean nothing to purge, and the user is not asked.
    if (counts == queries::PurgeCounts{}) {
        say(this, u"Nothing to purge: %1 holds no period that the limits remove."_s.arg(
                      m_host.DatabaseFileName()));
        return;
    }
    // A refusal leaves the database untouched.
    if (!askPurge(limits, now, counts)) {
        return;
    }

    QString failure;
    {
        // The pointer says the purge is running, also while it waits for a monitor that is
        // writing (the write lock is waited for up to the engine's busy timeout).
        const BusyPointer busy(this);
        // The bar takes the place of "Do it now" at the same position while the purge runs.
        pbarchive->show();
        cmdDoitnow->hide();
        setPurgeProgress(5);
        try {
            db::Transaction transaction(*database);
            // The counts are replaced by what the purge really removed, for the closing message.
            counts = DeleteThem(ranges);
            transaction.commit();
        } catch (const std::exception& error) {
            // Rolled back on the way here, before the message waits for the user: the
            // monitors are not kept waiting for the write lock meanwhile.
            failure = describe(error);
        }
        if (failure.isEmpty()) {
            // LastDone is written only after a committed purge, in the system's general date
            // format.
            viewer::writeSettingText(queries::kArchivingSection, u"LastDone",
                                     generalDate(QDateTime::currentDateTime()));
            setPurgeProgress(100);
            // The host is told after the commit, so that it can refresh its history.
            m_host.historyPurged();
        }
    }
    // Restored after the busy block, on success and on failure alike.
    cmdDoitnow->show();
    pbarchive->hide();
    if (!failure.isEmpty()) {
        say(this, u"Rolling back due to: "_s + failure);
        return;
    }
    say(this, u"Purged %1: removed %2."_s.arg(m_host.DatabaseFileName(), countsText(counts)));
}

QString frmOptions::countsText(const queries::PurgeCounts& counts)
{
    const QLocale numbers = QLocale::system();
    // The period count appears twice, once with its noun: a count of 1 gives "1 period (rows:
    // Periods 1, ...)". Numbers use the system locale's grouping.
    return u"%1 %2 (rows: Periods %3, Dirs %4, Parents %5, Disks %6)"_s.arg(
        numbers.toString(counts.periods), counts.periods == 1 ? u"period"_s : u"periods"_s,
        numbers.toString(counts.periods), numbers.toString(counts.dirs),
        numbers.toString(counts.parents), numbers.toString(counts.disks));
}

bool frmOptions::askPurge(const queries::PurgeLimits& limits, const QDateTime& now,
                          const queries::PurgeCounts& counts)
{
    const queries::PurgeCutoffs cutoffs = queries::purgeCutoffs(limits, now);
    const auto when = [](const QString& stamp) {
        // The cutoffs arrive as "yyyy-MM-dd HH:mm:ss" texts and are shown as period texts.
        return viewer::periodText(QDateTime::fromString(stamp, u"yyyy-MM-dd HH:mm:ss"_s));
    };
    MessageRequest request;
    request.buttons = MessageRequest::Buttons::OkCancel;
    request.text =
        u"Purge old history from %1?\n\n"
        "This removes %2.\n\n"
        "Before %3 every period goes; before %4 all but the 1st of each month; before %5 all "
        "but %6s and the 1st of each month.  What is removed cannot be brought back."_s.arg(
            m_host.DatabaseFileName(), countsText(counts), when(cutoffs.everything),
            when(cutoffs.weekly), when(cutoffs.daily), cmbFirstDay->currentText());
    return kestrom::showMessage(this, request) == MessageAnswer::Ok;
}

// --- Directory levels -------------------------------------------------------------------------

void frmOptions::stab_Click(int PreviousTab)
{
    // Runs only when the Directory levels tab is entered from another tab, so stepping levels
    // there is never undone by a reread.
    if (stab->currentIndex() != DirectoryLevelsTab || PreviousTab == DirectoryLevelsTab) {
        return;
    }
    // Entering the tab: the list is read afresh from Todo.
    const int dpi = logicalDpiX();
    // Column room: the list's width in twips, less one allowance per column and one more. The
    // designed 3555 twips with 2 columns leave 3555 - 3 x 303 = 2646, so each column gets 1323
    // twips.
    const double room =
        viewer::pixelsToTwips(lvDl->width(), dpi) - kColumnAllowance * (lvDl->columnCount() + 1);
    const int column = twipsToPixels(room / 2, dpi);
    lvDl->setColumnWidth(0, column);
    lvDl->setColumnWidth(1, column);

    // While the flag is set the list's currentItemChanged does not call lvDl_Click; the rollback
    // clears it on every return.
    const QScopedValueRollback filling(m_fillingLevels, true);
    lvDl->clear();
    // With no database the list stays empty, and SaveDirectoryLevels() then writes nothing.
    db::Database* database = m_host.database();
    if (database == nullptr) {
        return;
    }
    queries::LevelRows levels;
    try {
        const db::ReadTransaction read(*database);
        levels = queries::readLevels(*database);
    } catch (const std::exception& error) {
        kestrom::showError(this, describe(error), u"The directory levels could not be read."_s);
        return;
    }
    QStringList odd = levels.skipped;
    for (const queries::LevelRow& row : std::as_const(levels.rows)) {
        auto* item = new QTreeWidgetItem(lvDl);
        item->setText(0, row.isDefault ? queries::kDefaultLevelText.toString() : row.nodeName);
        item->setData(0, kDefaultRowRole, row.isDefault);
        item->setToolTip(0, item->text(0));
        if (row.levels) {
            item->setText(1, queries::DisplayLevel(*row.levels));
            if (row.isDefault) {
                // The default row's depth is kept for the rows that are read against it.
                m_defaultDepth = *row.levels;
            }
        } else {
            // Shown as stored; the spin button cannot step it and OK leaves it as it is.
            item->setText(1, row.storedLevels);
            odd.append(u"Todo row \"%1\" left as it is: its level \"%2\" is no level"_s.arg(
                row.nodeName, row.storedLevels));
        }
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    if (lvDl->topLevelItemCount() > 0) {
        // The first row is made current while the flag is still set, so no example is drawn until
        // the user picks a row.
        lvDl->setCurrentItem(lvDl->topLevelItem(0));
    }
    // Reported at most once per dialog, however often the tab is entered.
    if (!odd.isEmpty() && !std::exchange(m_toldLevelRows, true)) {
        say(this, u"Some rows of the Todo table are not as this list expects; they stay as they "
                  u"are:\n\n"_s
                      + odd.join(u'\n'));
    }
}

void frmOptions::lvDl_Click()
{
    // m_defaultDepth is first read again from the default row's text, so the chosen row is read
    // against the default as it stands in the list now.
    for (int i = 0; i < lvDl->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvDl->topLevelItem(i);
        if (item->data(0, kDefaultRowRole).toBool()) {
            if (const auto depth = queries::GetLevel(item->text(1), m_defaultDepth)) {
                m_defaultDepth = *depth;
            }
        }
    }
    const QTreeWidgetItem* selected = lvDl->currentItem();
    if (selected == nullptr) {
        return;
    }
    const std::optional<qint16> depth = queries::GetLevel(selected->text(1), m_defaultDepth);
    if (!depth) {
        lblExample->setText(QString()); // a stored value that is no level has no example
        return;
    }
    // The example never goes deeper than kMaxLevels.
    const qint16 shown = std::min(*depth, qint16(kestrom::db::kMaxLevels));
    if (shown > 1) {
        lblExample->setText(LevelExample(shown));
    } else {
        say(this, u"err in lvdl_click"_s);
    }
}

void frmOptions::spnDl_Spin(int step)
{
    QTreeWidgetItem* selected = lvDl->currentItem();
    if (selected == nullptr) {
        return;
    }
    // spinLevel is given whether this is the default row and the current default, then the example
    // is drawn again for the new value.
    selected->setText(1, queries::spinLevel(selected->text(1),
                                            selected->data(0, kDefaultRowRole).toBool(),
                                            m_defaultDepth, step));
    lvDl_Click();
}

void frmOptions::spnDl_SpinUp()
{
    spnDl_Spin(+1);
}

void frmOptions::spnDl_SpinDown()
{
    spnDl_Spin(-1);
}

bool frmOptions::SaveDirectoryLevels()
{
    db::Database* database = m_host.database();
    // Never entered, or nothing to write to: nothing is written.
    if (lvDl->topLevelItemCount() == 0 || database == nullptr || database->isReadOnly()) {
        return true;
    }
    QList<queries::LevelSetting> settings;
    for (int i = 0; i < lvDl->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvDl->topLevelItem(i);
        // A row showing a stored value that is no level was reported when the list was filled.
        if (const auto setting = queries::levelSetting(
                item->text(0), item->data(0, kDefaultRowRole).toBool(), item->text(1))) {
            settings.append(*setting);
        }
    }
    QStringList skipped;
    try {
        // The write lock may have to wait for a monitor's save.
        const BusyPointer busy(this);
        // saveLevels returns a text for each row it did not save; they are shown afterwards.
        skipped = queries::saveLevels(*database, settings);
    } catch (const std::exception& error) {
        kestrom::showError(this, describe(error),
                           u"The directory levels were not saved; the database is as it was."_s);
        // False keeps the dialog open: cmdOK_Click returns before the database is checked.
        return false;
    }
    if (!skipped.isEmpty()) {
        say(this, u"Some directory levels were not saved:\n\n"_s + skipped.join(u'\n'));
    }
    return true;
}
