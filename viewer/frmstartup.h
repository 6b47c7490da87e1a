#pragma once

#include <QWidget>

// The splash picture that stands in the middle of the screen while the main window loads.
// A click hides it early.
class frmStartup : public QWidget
{
    Q_OBJECT

public:
    explicit frmStartup(QWidget* parent = nullptr);

    // Shows the splash in the middle of the screen without waiting for anything.
    void Form_Load();
    // Hides the splash; never fails, whatever state it is in.
    void ByeForm();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
