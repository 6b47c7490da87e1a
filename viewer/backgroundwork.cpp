#include "backgroundwork.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <mutex>
#include <thread>

namespace kestrom::viewer {

namespace {

// How often the waiting thread asks whether it should stop waiting and whether the work is
// slow, in milliseconds. The end of the work itself wakes it at once.
constexpr int kPollMs = 15;

// Shared by the waiting thread and the work's thread, which outlives the wait when the work is
// no longer waited for.
struct Waiting
{
    std::mutex lock;
    bool ended = false;
    QEventLoop* loop = nullptr; // the wait, while it runs; guarded by `lock`
};

} // namespace

bool runBeside(std::function<void()> work, const BackgroundWait& wait)
{
    const auto waiting = std::make_shared<Waiting>();
    std::thread([work = std::move(work), waiting] {
        work();
        const std::scoped_lock hold(waiting->lock);
        waiting->ended = true;
        if (waiting->loop != nullptr) {
            // Posted while the loop is known to be alive; an event still queued when the loop
            // goes is dropped with it.
            QMetaObject::invokeMethod(waiting->loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
    }).detach();

    QEventLoop loop;
    {
        const std::scoped_lock hold(waiting->lock);
        if (waiting->ended) {
            return true;
        }
        waiting->loop = &loop;
    }
    QTimer poll;
    QElapsedTimer since;
    since.start();
    bool toldSlow = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (wait.keepWaiting && !wait.keepWaiting()) {
            loop.quit();
            return;
        }
        if (!toldSlow && wait.whileSlow && since.hasExpired(wait.slowAfterMs)) {
            toldSlow = true;
            wait.whileSlow();
        }
    });
    poll.start(kPollMs);
    loop.exec();
    const std::scoped_lock hold(waiting->lock);
    waiting->loop = nullptr;
    return waiting->ended;
}

} // namespace kestrom::viewer
