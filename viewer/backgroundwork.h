#pragma once

#include <functional>

namespace kestrom::viewer {

// Runs `work` on a thread of its own while this thread goes on handling events (its windows
// paint and answer), and returns once `work` has ended, or earlier when `keepWaiting` (asked
// between events) says to stop waiting. Returns whether `work` ended. Work that is no longer
// waited for runs to its end on its own thread: it must own (or share) everything it touches
// and touch no window or object of this thread. `whileSlow` runs once when the work has taken
// longer than `slowAfterMs`.
struct BackgroundWait
{
    std::function<bool()> keepWaiting;
    std::function<void()> whileSlow;
    int slowAfterMs = 500;
};
bool runBeside(std::function<void()> work, const BackgroundWait& wait = {});

} // namespace kestrom::viewer
