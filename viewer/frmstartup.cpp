#include "frmstartup.h"

#include "clientutilities.h"
#include "icons.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>

using namespace Qt::StringLiterals;
using kestrom::viewer::twipsToPixels;

namespace {

// The window's size in twips.
constexpr int kWidthTwips = 5685;
constexpr int kHeightTwips = 3645;

} // namespace

frmStartup::frmStartup(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(u"frmStartup"_s);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(twipsToPixels(kWidthTwips, logicalDpiX()),
                 twipsToPixels(kHeightTwips, logicalDpiY()));
    // Every window of the program that is about to show passes here first.
    qApp->installEventFilter(this);
}

bool frmStartup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched != this && isVisible()) {
        const auto* window = qobject_cast<const QWidget*>(watched);
        if (window != nullptr && window->isWindow()
            && (window->windowType() == Qt::Dialog || window->windowType() == Qt::Sheet
                || window->isModal())) {
            ByeForm();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmStartup::Form_Load()
{
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    show();
    repaint();
    // A short pause after the first paint gives the window system its turn to put the splash
    // on the screen before the main window's loading keeps this thread busy.
    QThread::msleep(10);
}

void frmStartup::ByeForm()
{
    hide();
}

void frmStartup::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    if (m_picture.isNull() || m_picture.devicePixelRatio() != ratio
        || m_picture.deviceIndependentSize() != QSizeF(size())) {
        m_picture = kestrom::icons::splashPicture(size(), ratio);
    }
    painter.drawPixmap(0, 0, m_picture);
    // A thin frame stands for the fixed dialog border.
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void frmStartup::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    ByeForm();
}

void frmStartup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    repaint();
}
