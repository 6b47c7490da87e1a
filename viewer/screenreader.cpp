#include "screenreader.h"

#include "dberror.h"
#include "lockwait.h"

#include <QEventLoop>
#include <QPointer>
#include <QSemaphore>

namespace kestrom::viewer {

namespace {

// One read's state, shared by the caller and the thread.
struct Read
{
    ScreenReader::Outcome outcome = ScreenReader::Outcome::Closed;
    QString failure;
    QSemaphore ended;           // released by the thread when the read is over
    bool answered = false;      // the thread's answer reached the caller's thread
    QEventLoop* loop = nullptr; // the caller's wait, while it runs
};

} // namespace

ScreenReader::ScreenReader(QObject* parent)
    : QObject(parent)
    , m_worker(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("screen reads"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

ScreenReader::~ScreenReader()
{
    close();
    m_thread.quit();
    m_thread.wait();
}

ScreenReader::Outcome ScreenReader::read(const QString& path,
                                         const std::function<void(db::Database&)>& queries,
                                         QString& failure)
{
    ++m_reading;
    auto state = std::make_shared<Read>();
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this, state, path, &queries] {
            if (!m_cancel) {
                try {
                    connectTo(path);
                    const db::ReadTransaction screen(*m_connection);
                    queries(*m_connection);
                    state->outcome = Outcome::Read;
                } catch (const std::exception& error) {
                    // Opened afresh for the next read: the file may have been replaced.
                    m_connection.reset();
                    state->outcome = m_cancel ? Outcome::Closed : Outcome::Failed;
                    state->failure = describe(error);
                }
            }
            QMetaObject::invokeMethod(
                this,
                [state] {
                    state->answered = true;
                    if (state->loop != nullptr) {
                        state->loop->quit();
                    }
                },
                Qt::QueuedConnection);
            state->ended.release();
        },
        Qt::QueuedConnection);

    if (!state->answered) {
        QEventLoop loop;
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->answered) {
        // The program ends under the read: it is not waited for longer than a lock wait's try.
        m_cancel = true;
    }
    // `queries` refers to the caller's locals: the thread is done with it before they go.
    state->ended.acquire();
    if (!state->answered) {
        m_cancel = false;
        state->outcome = Outcome::Closed;
    }
    --m_reading;
    failure = state->failure;
    return state->outcome;
}

void ScreenReader::connectTo(const QString& path)
{
    if (m_connection && m_connectionPath == path) {
        return;
    }
    m_connection.reset();
    m_connection = db::openDatabase(path, db::OpenMode::ReadOnly);
    m_connectionPath = path;
    db::setLockWait(*m_connection, [this](bool first) {
        if (first && !m_cancel) {
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT waitingForLock(); }, Qt::QueuedConnection);
        }
        return !m_cancel;
    });
}

void ScreenReader::prepare(const QString& path)
{
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this, path] {
            if (m_cancel) {
                return;
            }
            try {
                connectTo(path);
            } catch (const std::exception&) {
                // The first read opens it again and says why it cannot.
                m_connection.reset();
            }
        },
        Qt::QueuedConnection);
}

void ScreenReader::close()
{
    m_cancel = true;
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this] {
            m_connection.reset();
            m_connectionPath.clear();
        },
        Qt::BlockingQueuedConnection);
    m_cancel = false;
}

} // namespace kestrom::viewer
