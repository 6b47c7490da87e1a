#include "frmkeszmonconf.h"

#include "database.h"
#include "dberror.h"
#include "elidedtext.h"
#include "filedialog.h"
#include "kesz.h"
#include "levelexample.h"
#include "location.h"
#include "messagebox.h"
#include "schema.h"
#include "spinbutton.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>

#include <stdexcept>

using namespace Qt::StringLiterals;
using kestrom::describe;
using kestrom::MessageAnswer;
using kestrom::MessageRequest;

namespace {

constexpr int kTwipsPerInch = 1440;

// "A file of that name exists": a file, not a folder.
bool fileExists(const QString& name)
{
    return !name.isEmpty() && QFileInfo(name).isFile();
}

// A location worth a test-open: a server URI (only the server can tell whether it is there), or
// a file that exists.
bool locationExists(const QString& name)
{
    return kestrom::isServerLocation(name) || fileExists(name);
}

// An engine's description of a failure, which may quote the location it was given, with a server
// URI's password masked.
QString shownError(const std::exception& error, const QString& location)
{
    QString text = describe(error);
    return location.isEmpty() ? text : text.replace(location, kestrom::displayLocation(location));
}

// The text of the level box taken as a 16-bit integer. Text that is not a whole number raises
// "Type mismatch", a number outside -32768..32767 "Overflow".
qint16 levelNumber(const QString& text)
{
    static const QRegularExpression wholeNumber(u"^[+-]?[0-9]+$"_s);
    const QString trimmed = text.trimmed();
    if (!wholeNumber.match(trimmed).hasMatch()) {
        throw std::invalid_argument("Type mismatch");
    }
    bool ok = false;
    const short number = trimmed.toShort(&ok);
    if (!ok) {
        throw std::out_of_range("Overflow");
    }
    return number;
}

void showBox(QWidget* parent, const QString& text,
             MessageRequest::Icon icon = MessageRequest::Icon::None)
{
    MessageRequest request;
    request.text = text;
    request.icon = icon;
    kestrom::showMessage(parent, request);
}

} // namespace

frmKeszMonConf::frmKeszMonConf(QString programFolder, QWidget* parent)
    : QDialog(parent)
    , m_programFolder(std::move(programFolder))
{
    buildControls();
    Form_Load();
}

frmKeszMonConf::~frmKeszMonConf() = default;

void frmKeszMonConf::buildControls()
{
    setObjectName(u"frmKeszMonConf"_s);
    // A fixed dialog border: a title, a system menu and a close button, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(u"Kestrom Monitor Configuration"_s);
    // The designed sizes hold texts of an 8-point dialog font.
    QFont dialogFont = font();
    dialogFont.setPointSizeF(8.25);
    setFont(dialogFont);
    setFixedSize(qRound(4665.0 * logicalDpiX() / kTwipsPerInch),
                 qRound(2190.0 * logicalDpiY() / kTwipsPerInch));

    stab = new QTabWidget(this);
    stab->setObjectName(u"stab"_s);
    auto* databaseTab = new QWidget;
    databaseTab->setObjectName(u"tabDatabase"_s);
    auto* levelsTab = new QWidget;
    levelsTab->setObjectName(u"tabDirectoryLevels"_s);
    stab->addTab(databaseTab, u"Database"_s);
    stab->addTab(levelsTab, u"Directory Levels"_s);

    Label8 = new QLabel(u"Database file:"_s, databaseTab);
    Label8->setObjectName(u"Label8"_s);
    txtdatabase = new QLineEdit(databaseTab);
    txtdatabase->setObjectName(u"txtdatabase"_s);
    txtdatabase->setToolTip(
        u"The database file, or a PostgreSQL server's URI such as\n"
        u"postgresql://kestrom@db.example/kestrom?sslmode=verify-full\n"
        u"A password is never stored: it goes in the password file (~/.pgpass or PGPASSFILE)."_s);
    lblPassword = new QLabel(
        u"The password is not stored: put it in the password file (~/.pgpass or PGPASSFILE)."_s,
        databaseTab);
    lblPassword->setObjectName(u"lblPassword"_s);
    lblPassword->setWordWrap(true);
    lblPassword->hide();
    cmdBrowse = new QPushButton(u"&Browse..."_s, databaseTab);
    cmdBrowse->setObjectName(u"cmdBrowse"_s);
    cmdConnect = new QPushButton(u"Connect "_s, databaseTab);
    cmdConnect->setObjectName(u"cmdConnect"_s);
    cmdConnect->setDefault(true);

    Label1 = new QLabel(u"Directory levels to report:"_s, levelsTab);
    Label1->setObjectName(u"Label1"_s);
    txtLevels = new QLineEdit(levelsTab);
    txtLevels->setObjectName(u"txtLevels"_s);
    spnDl = new kestrom::SpinButton(levelsTab);
    spnDl->setObjectName(u"spnDl"_s);
    lblDefaultLevels = new QLabel(u"(default)"_s, levelsTab);
    lblDefaultLevels->setObjectName(u"lblDefaultLevels"_s);
    cmdOK = new QPushButton(u"&OK"_s, levelsTab);
    cmdOK->setObjectName(u"cmdOK"_s);

    sb = new QStatusBar(this);
    sb->setObjectName(u"sb"_s);
    sb->setSizeGripEnabled(false);
    // The status texts (a database path, a level example) are often wider than the window: the
    // text is elided in the middle and shown whole as its tool tip.
    sbText = new kestrom::ElidedText(sb);
    sbText->setObjectName(u"sbText"_s);
    sb->addWidget(sbText, 1);

    const auto twips = [this](int left, int top, int width, int height) {
        return QRect(qRound(double(left) * logicalDpiX() / kTwipsPerInch),
                     qRound(double(top) * logicalDpiY() / kTwipsPerInch),
                     qRound(double(width) * logicalDpiX() / kTwipsPerInch),
                     qRound(double(height) * logicalDpiY() / kTwipsPerInch));
    };
    stab->setGeometry(twips(60, 120, 4515, 1755));
    sb->setGeometry(twips(0, 1890, 4665, 300));
    placeTabControls();

    connect(cmdBrowse, &QPushButton::clicked, this, &frmKeszMonConf::cmdBrowse_Click);
    connect(cmdConnect, &QPushButton::clicked, this, &frmKeszMonConf::cmdConnect_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmKeszMonConf::cmdOK_Click);
    connect(spnDl, &kestrom::SpinButton::spinDown, this, &frmKeszMonConf::spnDl_SpinDown);
    connect(spnDl, &kestrom::SpinButton::spinUp, this, &frmKeszMonConf::spnDl_SpinUp);
    connect(stab, &QTabWidget::currentChanged, this, [this](int index) {
        const int previous = m_currentTab;
        m_currentTab = index;
        stab_Click(previous);
    });
}

// The controls of the tabs are placed in the tab control's own twips, as designed; each page
// starts below the row of tabs, so the positions are mapped into the page. Run again once the
// tab control has laid out its pages (on show).
void frmKeszMonConf::placeTabControls()
{
    struct Place
    {
        QWidget* control;
        int left, top, width, height; // twips in the tab control; width 0: sized to its text
    };
    const Place places[] = {
        {Label8, 120, 540, 2535, 195},        {txtdatabase, 120, 780, 3375, 285},
        {lblPassword, 120, 1110, 3300, 390},  {cmdBrowse, 3480, 780, 855, 285},
        {cmdConnect, 3480, 1260, 855, 315},   {Label1, 480, 600, 2415, 195},
        {txtLevels, 960, 960, 375, 315},      {spnDl, 1440, 960, 255, 315},
        {lblDefaultLevels, 1920, 1020, 0, 0}, {cmdOK, 3420, 1260, 915, 315},
    };
    const auto px = [](int twips, int dpi) {
        return qRound(double(twips) * dpi / kTwipsPerInch);
    };
    for (const Place& place : places) {
        QWidget* page = place.control->parentWidget();
        const QPoint topLeft = page->mapFrom(
            stab, QPoint(px(place.left, logicalDpiX()), px(place.top, logicalDpiY())));
        if (place.width == 0) {
            place.control->move(topLeft);
            place.control->adjustSize();
            continue;
        }
        QSize size(px(place.width, logicalDpiX()), px(place.height, logicalDpiY()));
        if (qobject_cast<QLabel*>(place.control) != nullptr) {
            // A label never cuts its line of text in half, whatever the font.
            size.setHeight(qMax(size.height(), place.control->sizeHint().height()));
        }
        place.control->setGeometry(QRect(topLeft, size));
    }
}

void frmKeszMonConf::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    placeTabControls();
}

void frmKeszMonConf::keyPressEvent(QKeyEvent* event)
{
    // The window has no Cancel button: Escape does nothing (closing it is the title bar's).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmKeszMonConf::centreOnScreen()
{
    const QScreen* current = screen();
    if (current == nullptr) {
        return;
    }
    const QRect area = current->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void frmKeszMonConf::setStatus(const QString& text)
{
    sbText->setText(text);
    sbText->repaint();
}

Kesz& frmKeszMonConf::gateway()
{
    if (!m_gateway) {
        m_gateway = std::make_unique<Kesz>(m_programFolder,
                                           [this](const QString& text) { showBox(this, text); });
        if (!m_sessionLocation.isEmpty()) {
            m_gateway->useDatabase(m_sessionLocation);
        }
    }
    return *m_gateway;
}

void frmKeszMonConf::endProgram()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    Q_EMIT programEnded();
}

void frmKeszMonConf::Form_Load()
{
    try {
        // A location file that exists but cannot be read is an unexpected start-up error too.
        m_acceptedName = kestrom::readLocationFile(m_programFolder).value_or(QString());
        setWindowTitle(u"Kestrom Monitor Configuration"_s + u' ' + GetNodeName());
        centreOnScreen();
        txtdatabase->setText(kestrom::displayLocation(m_acceptedName));
        if (locationExists(m_acceptedName)) {
            if (!CheckDatabase2(m_acceptedName)) {
                stab->setTabEnabled(1, false);
            }
        } else {
            setStatus(u"Specified database not found"_s);
            stab->setTabEnabled(1, false);
        }
    } catch (const std::exception& error) {
        showBox(this, u" - "_s + describe(error), MessageRequest::Icon::Critical);
        endProgram();
    }
}

bool frmKeszMonConf::CheckDatabase2(const QString& name)
{
    try {
        // A file that opens yet lacks the tables or the default Todo row fails here too, before
        // the location file is written, rather than at the gateway's first call.
        const auto db = kestrom::db::openDatabase(name); // closed again at once
        kestrom::db::verifyDatabase(*db);
    } catch (const std::exception& error) {
        setStatus(u"Can't open database: "_s + shownError(error, name));
        return false;
    }
    setStatus(u"Database opened successfully"_s);
    return true;
}

void frmKeszMonConf::CheckDatabase()
{
    QString typed = txtdatabase->text();
    // The box shows the accepted location without the password this window was given, or with
    // the password of a hand-written location file masked: either stands for that location.
    if (!m_sessionLocation.isEmpty() && typed == m_acceptedName) {
        typed = m_sessionLocation;
    } else if (typed == kestrom::displayLocation(m_acceptedName)) {
        typed = m_acceptedName;
    }
    if (!locationExists(typed)) {
        MessageRequest request;
        request.text =
            u"Specified database filename is not accessible.  OK to try again, Cancel to quit."_s;
        request.title = u"No such file!"_s;
        request.icon = MessageRequest::Icon::Critical;
        request.buttons = MessageRequest::Buttons::OkCancel;
        if (kestrom::showMessage(this, request) == MessageAnswer::Ok) {
            txtdatabase->setText(kestrom::displayLocation(m_acceptedName));
        } else {
            endProgram();
        }
        return;
    }
    // The monitor resolves the location from its own working folder (often the root), so a
    // name relative to this program's working folder is made absolute before it is kept.
    const bool server = kestrom::isServerLocation(typed);
    const QString name = server ? typed : QFileInfo(typed).absoluteFilePath();
    if (!CheckDatabase2(name)) {
        return;
    }
    // The location file, read by every monitor run, gets the location without its password;
    // this window goes on with the password it was given, in memory only.
    const QString stored = kestrom::withoutPassword(name);
    try {
        SaveDBLoc(stored);
    } catch (const std::exception& error) {
        // A location file that already names the database needed no writing: an administrator
        // may have made the folder read-only once this node was configured.
        if (!locationFileNames(stored)) {
            locationNotSaved(error);
            return;
        }
    }
    m_acceptedName = stored;
    m_sessionLocation = stored == name ? QString() : name;
    txtdatabase->setText(stored);
    lblPassword->setVisible(!m_sessionLocation.isEmpty());
    // The gateway follows the new location: levels are read and saved where the window points.
    if (m_gateway) {
        try {
            m_gateway->GetDBFilename();
            if (!m_sessionLocation.isEmpty()) {
                m_gateway->useDatabase(m_sessionLocation);
            }
        } catch (const std::exception& error) {
            showBox(this, u"Error saving database location - "_s + describe(error),
                    MessageRequest::Icon::Critical);
            return;
        }
    }
    stab->setTabEnabled(1, true);
    setStatus(u"Database opened successfully"_s);
}

void frmKeszMonConf::SaveDBLoc(const QString& dbloc)
{
    kestrom::writeLocationFile(m_programFolder, dbloc);
}

bool frmKeszMonConf::locationFileNames(const QString& name) const
{
    try {
        return kestrom::readLocationFile(m_programFolder) == name;
    } catch (const std::exception&) {
        return false;
    }
}

void frmKeszMonConf::locationNotSaved(const std::exception& error)
{
    // The window stays on the database the location file names, the one the monitor and the
    // levels tab use: a name that could not be saved is not taken.
    try {
        m_acceptedName = kestrom::readLocationFile(m_programFolder).value_or(QString());
    } catch (const std::exception&) {
        // An unreadable location file leaves the accepted name as it was.
    }
    txtdatabase->setText(kestrom::displayLocation(m_acceptedName));
    setStatus(u"Database location not saved"_s);
    // The description names the file; the file is replaced through its folder, where the fault
    // usually lies.
    showBox(this,
            u"Error saving database location - "_s + describe(error)
                + u"\n\nThe user who runs this program needs write access to the folder of this "
                  u"file (and to the file itself, when it is there already)."_s,
            MessageRequest::Icon::Critical);
}

void frmKeszMonConf::OKlevel()
{
    try {
        setStatus(u"Saving new level..."_s);
        const qint16 level = levelNumber(txtLevels->text());
        if (level != m_loadedLevel) {
            // The default level is stored as -1: the node then follows later changes of it.
            gateway().SetDefaultLevel(level == m_defaultLevel ? qint16(-1) : level);
        }
        setStatus(u"Level setting saved"_s);
    } catch (const std::exception& error) {
        showBox(this, u"Error saving default level - "_s + describe(error));
        endProgram();
    }
}

void frmKeszMonConf::cmdBrowse_Click()
{
    if (m_ended) {
        return;
    }
    kestrom::OpenFileRequest request;
    request.title = u"Open Kestrom Database"_s;
    request.fileName = txtdatabase->text().isEmpty() ? u"volmark.mdb"_s : txtdatabase->text();
    request.defaultSuffix = u"mdb"_s;
    request.nameFilters = QStringList{u"Access databases(*.mdb)"_s, u"All files (*)"_s};
    const std::optional<QString> chosen = kestrom::showOpenFileDialog(this, request);
    if (!chosen) {
        return;
    }
    if (fileExists(*chosen)) {
        txtdatabase->setText(*chosen);
        m_acceptedName = *chosen;
        m_sessionLocation.clear();
        lblPassword->hide();
    } else {
        showBox(this, u"Specified database file does not exist"_s);
    }
}

void frmKeszMonConf::cmdConnect_Click()
{
    if (m_ended) {
        return;
    }
    CheckDatabase();
}

void frmKeszMonConf::cmdOK_Click()
{
    if (m_ended) {
        return;
    }
    OKlevel();
    endProgram();
}

void frmKeszMonConf::stab_Click(int previousTab)
{
    if (m_ended || m_busy) {
        return;
    }
    m_busy = true;
    if (previousTab == 1) {
        OKlevel();
    } else if (previousTab == 0) {
        CheckDatabase();
        if (m_ended) {
            return;
        }
        QString context;
        try {
            setStatus(u"Configuring database for this computer..."_s);
            context = u"Error configuring database for this computer..."_s;
            gateway().setNodename(GetNodeName());

            setStatus(u"Getting default directory level"_s);
            context = u"Error getting default directory level"_s;
            m_defaultLevel = gateway().DefaultDefaultLevel();
            lblDefaultLevels->setText(u"(Default "_s + QString::number(m_defaultLevel) + u')');
            lblDefaultLevels->adjustSize();

            setStatus(u"Getting directory level for this computer"_s);
            context = u"Error getting directory level for this computer"_s;
            m_loadedLevel = gateway().DefaultLevel();
            txtLevels->setText(QString::number(m_loadedLevel));

            setStatus(u"Connection OK"_s);
        } catch (const std::exception& error) {
            showBox(this, context + u" - "_s + describe(error), MessageRequest::Icon::Critical);
            endProgram();
            return;
        }
    }
    m_busy = false;
}

void frmKeszMonConf::spnDl_SpinDown()
{
    spinLevel(-1);
}

void frmKeszMonConf::spnDl_SpinUp()
{
    spinLevel(+1);
}

void frmKeszMonConf::spinLevel(int step)
{
    if (m_ended) {
        return;
    }
    qint16 level = 0;
    try {
        level = levelNumber(txtLevels->text());
    } catch (const std::exception&) {
        return; // a box that holds no number is left as it is
    }
    // Down stops at the lowest level, up at the highest (a typed number beyond them moves back
    // towards them); at a bound the number stays, but the sample text is shown all the same.
    const bool moves = step < 0 ? level > kestrom::db::kMinLevels : level < kestrom::db::kMaxLevels;
    if (moves) {
        level = qint16(level + step);
        txtLevels->setText(QString::number(level));
    }
    setStatus(LevelExample(level));
}
