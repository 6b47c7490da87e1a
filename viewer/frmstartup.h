#pragma once

#include <QPixmap>
#include <QWidget>

// The splash picture that stands in the middle of the screen while the main window loads.
// A click hides it early, and so does any dialog or message box that the start-up shows: the
// splash stays above every window, and would hide what the box asks.
class frmStartup : public QWidget
{
    Q_OBJECT

public:
    explicit frmStartup(QWidget* parent = nullptr);

    // Shows the splash in the middle of the screen, not modal, and pauses 10 ms so that the window
    // system puts it on the screen before the main window's loading keeps the thread busy.
    void Form_Load();
    // Hides the splash; never fails, whatever state it is in.
    void ByeForm();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The picture drawn for the splash's size and pixel ratio: drawn once, painted often.
    QPixmap m_picture;
};
