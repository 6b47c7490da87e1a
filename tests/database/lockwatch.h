#pragma once

// Tells a test when a connection is waiting for a lock, so that the test can wait for that
// instead of sleeping and hoping the other side got that far. A connection that finds the file
// locked sleeps between its tries (its busy timeout) through its file layer's sleep; the watch
// registers, as the default, a file layer that is SQLite's own in every respect but counts those
// sleeps per thread. Connections opened while the watch lives use it; close them before it goes.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace kestrom::test {

class LockWatch
{
public:
    LockWatch()
        : m_layer(*sqlite3_vfs_find(nullptr))
    {
        s_watch = this;
        m_real = sqlite3_vfs_find(nullptr);
        m_layer.zName = "kestrom-lockwatch";
        m_layer.xSleep = &sleep;
        sqlite3_vfs_register(&m_layer, 1);
    }
    ~LockWatch()
    {
        sqlite3_vfs_unregister(&m_layer);
        s_watch = nullptr;
    }
    LockWatch(const LockWatch&) = delete;
    LockWatch& operator=(const LockWatch&) = delete;

    // How many times `thread` has waited for a lock so far.
    [[nodiscard]] int waits(std::thread::id thread)
    {
        const std::lock_guard lock(m_mutex);
        return m_waits[thread];
    }

    // Waits until `thread` has waited for a lock more than `seen` times; false when that did not
    // happen within `limit` (the test then fails instead of hanging).
    [[nodiscard]] bool waitForWaiting(std::thread::id thread, int seen = 0,
                                      std::chrono::milliseconds limit = std::chrono::minutes(1))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_waits[thread] > seen; });
    }

private:
    static int sleep(sqlite3_vfs*, int microseconds)
    {
        {
            const std::lock_guard lock(s_watch->m_mutex);
            ++s_watch->m_waits[std::this_thread::get_id()];
        }
        s_watch->m_changed.notify_all();
        return s_watch->m_real->xSleep(s_watch->m_real, microseconds);
    }

    static inline LockWatch* s_watch = nullptr;
    sqlite3_vfs m_layer;
    sqlite3_vfs* m_real = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::thread::id, int> m_waits;
};

} // namespace kestrom::test
