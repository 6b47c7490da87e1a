/*
 * Builds the About box at fixed positions given in twips and converted to pixels at the dialog's
 * logical DPI. On each show it draws its two pictures at the screen's pixel ratio and centres the
 * box on the primary screen. The constructor lays out only the labels, the separator line and the
 * OK button; the pictures are filled in showEvent, where the labels' sizes are already set.
 */
#include "frmabout.h"

#include "clientutilities.h"
#include "icons.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

using namespace Qt::StringLiterals;
using kestrom::viewer::twipsToPixels;

frmAbout::frmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"frmAbout"_s);
    setWindowTitle(u"About Kestrom"_s);
    QFont dialogFont = font();
    dialogFont.setPointSizeF(8.25);
    setFont(dialogFont);
    // Converts a rectangle in twips to pixels, using the X DPI for horizontal values and the Y DPI
    // for vertical ones; at 96 DPI, 4725 x 1860 twips give about 315 x 124 pixels.
    const auto twips = [this](int left, int top, int width, int height) {
        return QRect(twipsToPixels(left, logicalDpiX()), twipsToPixels(top, logicalDpiY()),
                     twipsToPixels(width, logicalDpiX()), twipsToPixels(height, logicalDpiY()));
    };
    // Only the size of this rectangle is used, and it is fixed, so the box cannot be resized.
    setFixedSize(twips(0, 0, 4725, 1860).size());

    Picture1 = new QLabel(this);
    Picture1->setObjectName(u"Picture1"_s);
    Picture1->setGeometry(twips(60, 120, 810, 1650));

    Image1 = new QLabel(this);
    Image1->setObjectName(u"Image1"_s);
    Image1->setGeometry(twips(960, 120, 480, 480));

    Label1 = new QLabel(u"Kestrom\nVersion 1.1a"_s, this);
    Label1->setObjectName(u"Label1"_s);
    // Only the top-left corner is placed; adjustSize then fits the label to its two lines of text.
    Label1->move(twips(1500, 300, 0, 0).topLeft());
    Label1->adjustSize();

    auto* line = new QFrame(this);
    line->setObjectName(u"Line1"_s);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // A zero-height rectangle from 960 to 4680 twips across; the line is drawn as a 2-pixel sunken
    // rule centred on its y.
    const QRect lineRect = twips(960, 1200, 4680 - 960, 0);
    line->setGeometry(lineRect.x(), lineRect.y() - 1, lineRect.width(), 2);
    Line1 = line;

    OK = new QPushButton(u"&OK"_s, this);
    OK->setObjectName(u"OK"_s);
    OK->setGeometry(twips(3600, 1440, 1095, 315));
    OK->setDefault(true);
    connect(OK, &QPushButton::clicked, this, &QDialog::accept);
}

void frmAbout::showEvent(QShowEvent* event)
{
    // The pictures are drawn for the screen's pixel ratio, so they stay sharp at any scale.
    const qreal dpr = devicePixelRatioF();
    Picture1->setPixmap(kestrom::icons::aboutPicture(Picture1->size(), dpr));
    Image1->setPixmap(kestrom::icons::windowIcon().pixmap(Image1->size(), dpr));
    // Centres on the primary screen's full geometry, not on the parent; with no screen the box
    // stays where it was placed.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    QDialog::showEvent(event);
}
