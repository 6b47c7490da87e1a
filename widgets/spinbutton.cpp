/*
 * Builds two arrow buttons and forwards their clicks as spinUp and spinDown. resizeEvent stacks
 * the buttons so that together they fill the widget.
 */
#include "spinbutton.h"

#include <QToolButton>

using namespace Qt::StringLiterals;

namespace kestrom {

namespace {

QToolButton* makeArrow(QWidget* parent, Qt::ArrowType arrow, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setArrowType(arrow);
    // While an arrow is held, clicked fires repeatedly, and each firing emits a spin signal.
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus); // the text box keeps the focus while spinning
    return button;
}

} // namespace

SpinButton::SpinButton(QWidget* parent)
    : QWidget(parent)
    , m_up(makeArrow(this, Qt::UpArrow, u"up"_s))
    , m_down(makeArrow(this, Qt::DownArrow, u"down"_s))
{
    connect(m_up, &QToolButton::clicked, this, &SpinButton::spinUp);
    connect(m_down, &QToolButton::clicked, this, &SpinButton::spinDown);
}

void SpinButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int upHeight = height() / 2;
    m_up->setGeometry(0, 0, width(), upHeight);
    // Example: at a height of 21, up gets 10 and down gets the remaining 11 from y 10, so odd
    // heights leave no gap.
    m_down->setGeometry(0, upHeight, width(), height() - upHeight);
}

} // namespace kestrom
