#pragma once

#include "database.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace kestrom::viewer {

// Runs a window's screen queries on a thread of its own, on a read-only connection of its own
// to the database file, so that the window answers (its menus, Exit) while another program
// holds the file's lock: the caller of read() waits in a local event loop. One read runs at a
// time; a read asked for while another waits (a click meanwhile) runs after it, and the caller
// tells by its own count which result the user has moved on from.
class ScreenReader final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Read,   // the queries ran
        Failed, // they raised an error (described in `failure`)
        Closed, // close() ended the read, or the program is ending
    };

    explicit ScreenReader(QObject* parent = nullptr);
    ~ScreenReader() override;

    // Runs `queries` inside one read transaction on the reader's connection to the file at
    // `path` (made by prepare() or on first use, and again for another path or after a failure)
    // and returns when they ended; the events of the calling (GUI) thread run meanwhile.
    // `queries` may refer to the caller's locals: it has ended when read() returns.
    Outcome read(const QString& path, const std::function<void(db::Database&)>& queries,
                 QString& failure);
    // Begins opening the reader's connection to `path` on its thread and returns at once, so
    // that it is made while the caller does other work (opens its own connection, say) and the
    // first read() finds it. A connection that cannot be made is left to that read(), which
    // tries again and reports the failure.
    void prepare(const QString& path);
    // Ends a read that waits for a lock, and the connection (the file is being closed,
    // compacted or replaced); waits for a read that runs.
    void close();
    // A read() is under way (possibly several, nested).
    [[nodiscard]] bool isReading() const noexcept { return m_reading > 0; }

Q_SIGNALS:
    // The running read found the file locked by another program and waits for it.
    void waitingForLock();

private:
    // Makes m_connection one to `path` unless it is already; on m_thread only.
    void connectTo(const QString& path);

    QThread m_thread;
    // Lives on m_thread: the reads are posted to it, in order.
    std::unique_ptr<QObject> m_worker;
    // Used only on m_thread.
    std::unique_ptr<db::Database> m_connection;
    QString m_connectionPath;
    // Set by close() (and when the program ends under a read): a lock wait ends, reads not yet
    // begun do nothing.
    std::atomic<bool> m_cancel = false;
    int m_reading = 0;
};

} // namespace kestrom::viewer
