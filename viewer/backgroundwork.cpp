#include "backgroundwork.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace kestrom::viewer {

namespace {

// How often the waiting thread looks whether the work has ended, in milliseconds: short
// enough not to be noticed after work that ends at once.
constexpr int kPollMs = 15;

} // namespace

bool runBeside(std::function<void()> work, const BackgroundWait& wait)
{
    // Shared with the thread: it outlives this call when the work is no longer waited for.
    const auto ended = std::make_shared<std::atomic_bool>(false);
    std::thread([work = std::move(work), ended] {
        work();
        ended->store(true);
    }).detach();

    QEventLoop loop;
    QTimer poll;
    QElapsedTimer since;
    since.start();
    bool toldSlow = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ended->load() || (wait.keepWaiting && !wait.keepWaiting())) {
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
    return ended->load();
}

} // namespace kestrom::viewer
