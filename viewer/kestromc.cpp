// The main window's bottom layer: its controls and their layout with the splitter bar, the list's
// column widths, the status bar, the screen reads, the database's closing and the close-down.
// Nothing here calls another file of the main window.
#include "kestromc.h"

#include "clientutilities.h"
#include "comparelistmodel.h"
#include "icons.h"
#include "kestromcinternal.h"
#include "messagebox.h"
#include "placetreemodel.h"
#include "plaintooltips.h"
#include "screenreader.h"
#include "settings.h"
#include "windowparts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Designed sizes, in twips.
constexpr int kDesignWidth = 9090;
// Every designed size is turned into pixels by px, which uses the horizontal dpi for heights too.
constexpr int kDesignHeight = 5640;
constexpr int kToolbarWidth = 8490;
constexpr int kButtonHeight = 330;
constexpr int kButtonWidth = 345;
constexpr int kPlaceholderWidth = 1800;
constexpr int kPeriodBoxHeight = 315;
// The tree's first top; Form_Resize places it again from the splitter.
constexpr int kTreeDesignTop = 720;
// The splitter stays this far from either side of the window (twips).
constexpr int kSplitterMargin = 300;
// Room the list's columns leave per column and once more (twips).
constexpr int kColumnAllowance = 303;

// True when the value lies in the qint16 range: 32767 passes, 40000 fails. It guards the
// splitter's bounds.
bool fitsInt16(double value)
{
    return value >= std::numeric_limits<qint16>::min()
           && value <= std::numeric_limits<qint16>::max();
}

} // namespace

void KestromC::buildControls()
{
    // The same name is the settings section written in closeEvent.
    setObjectName(kWindowName);
    setWindowTitle(u"Kestrom"_s);
    setWindowIcon(kestrom::icons::windowIcon());
    // The designed sizes hold texts of an 8-point font.
    QFont windowFont = font();
    windowFont.setPointSizeF(8.25);
    setFont(windowFont);

    m_screenReader = new viewer::ScreenReader(this);
    // The reader's wait for a database lock shows in the status bar.
    connect(m_screenReader, &viewer::ScreenReader::waitingForLock, this,
            [this] { setStatus(u"Waiting for the database..."_s); });

    m_client = new QWidget(this);
    m_client->setObjectName(u"client"_s);
    setCentralWidget(m_client);
    // The client's resizes drive the whole layout through Form_Resize in eventFilter.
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
    // Each placeholder only reserves room on the toolbar; the period boxes are children of the
    // client and are laid over the placeholders in LoadToolbar.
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
    // Load and lastbutton stay as hidden, disabled actions, so toolbarButton can still find them
    // by key.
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
    button(u"growthmap"_s, u"Growth Map"_s, u"growthmap"_s);
    m_tb->addSeparator();
    QAction* last = button(u"lastbutton"_s, u"lastbutton"_s, QString());
    last->setVisible(false);
    last->setEnabled(false);

    for (QComboBox* box : {m_p1, m_p2}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
        box->setMaxVisibleItems(20);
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
    // A first geometry only; Form_Resize sets the real one.
    m_t->setGeometry(0, px(kTreeDesignTop), px(3000), px(3000));

    m_picResizer = new QWidget(m_client);
    m_picResizer->setObjectName(u"picResizer"_s);
    m_picResizer->setCursor(Qt::SplitHCursor);
    m_picResizer->setAutoFillBackground(true);
    QPalette face = m_picResizer->palette();
    // The splitter is filled with the button colour, so it shows between the tree and the list.
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    m_picResizer->setPalette(face);
    // Mouse moves drag the splitter and a release lays the window out again, see eventFilter.
    m_picResizer->installEventFilter(this);

    m_l = viewer::makeReportList(m_client, m_listModel);
    m_l->setTextElideMode(Qt::ElideMiddle);
    m_l->header()->setSectionsClickable(true);
    m_l->header()->setSortIndicatorShown(true);
    m_l->header()->setStretchLastSection(false);
    m_l->header()->setSectionsMovable(false);
    m_l->setGeometry(px(3100), px(kTreeDesignTop), px(3000), px(3000));

    m_sb = new QStatusBar(m_client);
    m_sb->setObjectName(u"sb"_s);
    m_sb->setSizeGripEnabled(false);
    // Permanent widgets sit at the right of the status bar, and showMessage does not cover them.
    m_readOnlyNote = new QLabel(u"Read only"_s);
    m_readOnlyNote->setObjectName(u"readOnlyNote"_s);
    m_readOnlyNote->setToolTip(
        u"The database file may only be read: the viewer shows it and changes nothing."_s);
    m_sb->addPermanentWidget(m_readOnlyNote);
    // Hidden until showReadOnlyNote finds a read-only database.
    m_readOnlyNote->hide();

    m_picStartup = new viewer::LoadingPanel(m_client);

    // The pop-up menus of the tree and the list live in a menu that the menu bar never shows.
    m_mnuPopups = new QMenu(u"&Popups"_s, this);
    m_mnuPopups->setObjectName(u"mnuPopups"_s);
    m_mnuPopups->addMenu(u"Tree"_s)->setObjectName(u"mnuPopupsT"_s);
    m_mnuPopups->addMenu(u"List"_s)->setObjectName(u"mnuPopupsL"_s);

    // Each of p1, p2, t and l becomes the last focused control when it gains the focus.
    m_focusConnection =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
            for (QWidget* control : {static_cast<QWidget*>(m_p1), static_cast<QWidget*>(m_p2),
                                     static_cast<QWidget*>(m_t), static_cast<QWidget*>(m_l)}) {
                // isAncestorOf also counts focus inside a control, such as a combo box's own child
                // widgets.
                if (now != nullptr && (now == control || control->isAncestorOf(now))) {
                    m_lastFocusedControl = control;
                }
            }
        });
}

int KestromC::px(double twipsValue) const
{
    // A twip is 1/1440 inch, so at 96 dpi 300 twips span 20 pixels.
    return viewer::twipsToPixels(twipsValue, logicalDpiX());
}

double KestromC::twips(int pixels) const
{
    return viewer::pixelsToTwips(pixels, logicalDpiX());
}

QWidget* KestromC::picStartup() const noexcept
{
    return m_picStartup;
}

// Searches by object name, which also finds the placeholders' actions (p1, p2). It returns nullptr
// when no action has the key.
QAction* KestromC::toolbarButton(const QString& key) const
{
    for (QAction* action : m_tb->actions()) {
        if (action->objectName() == key) {
            return action;
        }
    }
    return nullptr;
}

// --- Toolbar and images -----------------------------------------------------------------------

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
            // Only real tool buttons get the fixed size; the placeholders are plain widgets and
            // are skipped.
            toolButton->setFixedSize(px(kButtonWidth), px(kButtonHeight));
        }
    }
    m_tb->setGeometry(0, 0, px(kToolbarWidth), m_tb->sizeHint().height());
    // The layout is activated now, so the placeholders already have their positions when the boxes
    // are mapped onto them.
    m_tb->layout()->activate();
    const auto overlay = [this](QComboBox* box, QWidget* placeholder) {
        const QPoint at = placeholder->mapTo(m_client, QPoint(0, 0));
        const int height = qMax(px(kPeriodBoxHeight), box->sizeHint().height());
        // The box is centred on the placeholder and is never lower than the designed height; a box
        // taller than its placeholder reaches above it.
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

void KestromC::CloseCentralDatabase()
{
    // The screen reads' connection goes with it: the file may be compacted or replaced next.
    m_screenReader->close();
    // With the database gone, isDatabaseReadOnly is false, so the note hides.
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

// --- Screen reads -----------------------------------------------------------------------------

KestromC::ScreenRead KestromC::readScreen(const std::function<void(db::Database&)>& queries)
{
    // Without a database the reader is not called at all.
    if (m_database == nullptr) {
        return ScreenRead::Closed;
    }
    QString failure;
    // The reader fills `failure` only for the Failed outcome, which falls through to the message
    // below.
    switch (m_screenReader->read(m_database->path(), queries, failure)) {
    case viewer::ScreenReader::Outcome::Read:
        return ScreenRead::Read;
    case viewer::ScreenReader::Outcome::Closed:
        return ScreenRead::Closed;
    case viewer::ScreenReader::Outcome::Failed:
        break;
    }
    // The wait cursor goes before the message box, which would otherwise show under it.
    unsetCursor();
    kestrom::showError(this, failure, u"The database could not be read."_s);
    return ScreenRead::Failed;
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
    // The status bar is placed and shown even while the window is minimized; the rest waits.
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
        // When the bound does not fit in qint16, the previous maximum stays. For a client 9000
        // twips wide the maximum is 8700.
        m_splitterMax = int(std::lround(clientWidth - kSplitterMargin));
    }
    const double splitterHeight = clientHeight - twips(m_t->y()) - statusHeight;
    if (splitterHeight >= 0) {
        // A negative height is passed over and the old one stays.
        m_picResizer->resize(m_picResizer->width(), px(splitterHeight));
    }
    const double splitterTop = statusHeight + 100;
    // The splitter's top is the status bar's height plus 100 twips.
    m_picResizer->move(m_picResizer->x(), px(splitterTop));

    const int top = m_picResizer->y();
    const int height = m_picResizer->height();
    // The tree fills the room left of the splitter and the list starts right of it, both at the
    // splitter's top and height.
    m_t->setGeometry(0, top, m_picResizer->x(), height);
    m_l->setGeometry(m_picResizer->x() + m_picResizer->width(), top, m_l->width(), height);

    // The width left for the list, in twips, rounded.
    const double w = std::round(clientWidth - twips(m_l->x()));
    // Here the list only grows, so that the column widths can be set; the last step may shrink it.
    if (px(w) > m_l->width()) {
        m_l->resize(px(w), m_l->height());
    }
    const int n = m_listModel->columnCount();
    if (n > 0) {
        // Each column gets an equal share after one allowance per column and one more. With w 6000
        // and 4 columns: (6000 − 303 × 5) / 4 = 1121.25, floored to 1121 twips.
        const double columnWidth = std::floor((w - kColumnAllowance * (n + 1)) / n);
        if (columnWidth >= 0) {
            setColumnWidths(px(columnWidth));
        }
    }
    if (w >= 0) {
        m_l->resize(px(w), m_l->height());
    }
}

void KestromC::setColumnWidths(int width)
{
    // Never narrower than the heading with its sort mark: a cut heading reads as another word.
    const QStyle* style = m_l->header()->style();
    // Room for both header margins, the sort mark and both grip margins around the heading's text.
    const int extra = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, m_l->header())
                      + style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, m_l->header())
                      + 2 * style->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, m_l->header());
    for (int c = 0; c < m_listModel->columnCount(); ++c) {
        const QString heading = m_listModel->headerData(c, Qt::Horizontal).toString();
        const int needed = m_l->header()->fontMetrics().horizontalAdvance(heading) + extra;
        // A column gets the shared width unless its heading needs more.
        m_l->header()->resizeSection(c, qMax(width, needed));
    }
}

bool KestromC::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize) {
        Form_Resize();
    } else if (watched == m_picResizer) {
        switch (event->type()) {
        case QEvent::MouseMove:
            if (const auto* mouse = static_cast<QMouseEvent*>(event);
                mouse->buttons() & Qt::LeftButton) {
                // The mouse position is relative to the splitter, so adding the splitter's left
                // gives the new left in client twips.
                const double p = std::round(splitterLeft() + twips(int(mouse->position().x())));
                // The splitter moves only strictly inside the bounds; the tree and the list follow
                // on the release.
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
    // Runs only once: closeEvent calls it, and a close that comes after it returns early.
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
    hide();
    // Emitted once, when the program ends.
    Q_EMIT programEnded();
}

void KestromC::closeEvent(QCloseEvent* event)
{
    // After the end, a close is accepted without saving the settings again.
    if (m_ended) {
        event->accept();
        return;
    }
    // The database is closed before the settings are written.
    CloseCentralDatabase();
    viewer::SavePlacement(this, kWindowName);
    // The splitter's place is kept only from a window that is not minimized.
    if (!isMinimized()) {
        viewer::writeSettingText(kWindowName, u"picResizerLeft",
                                 viewer::singleText(splitterLeft()));
    }
    // LastLooked1 holds the time of closing and LastLooked2 holds m_lastlooked.
    viewer::writeSettingText(u"Usage", u"LastLooked1",
                             viewer::periodText(QDateTime::currentDateTime()));
    viewer::writeSettingText(u"Usage", u"LastLooked2", viewer::periodText(m_lastlooked));
    event->accept();
    // The close is accepted first; endProgram then hides every window and emits programEnded.
    endProgram();
}
