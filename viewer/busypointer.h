#pragma once

#include <QPointer>
#include <QWidget>

namespace kestrom::viewer {

// The hourglass over a window for the life of the object, whichever way the work ends. A
// window that goes meanwhile (or none given) is left alone.
class BusyPointer
{
public:
    explicit BusyPointer(QWidget* window)
        : m_window(window)
    {
        if (m_window != nullptr) {
            m_window->setCursor(Qt::WaitCursor);
        }
    }
    ~BusyPointer()
    {
        if (m_window != nullptr) {
            m_window->unsetCursor();
        }
    }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    QPointer<QWidget> m_window;
};

} // namespace kestrom::viewer
