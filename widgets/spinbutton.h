#pragma once

#include <QWidget>

class QToolButton;

namespace kestrom {

// A spin button: an up arrow above a down arrow, with no value of its own. It only reports
// which arrow was pressed (repeating while an arrow is held down); the window keeps the number.
class SpinButton : public QWidget
{
    Q_OBJECT

public:
    explicit SpinButton(QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* upButton() const noexcept { return m_up; }
    [[nodiscard]] QToolButton* downButton() const noexcept { return m_down; }

Q_SIGNALS:
    void spinUp();
    void spinDown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* m_up;
    QToolButton* m_down;
};

} // namespace kestrom
