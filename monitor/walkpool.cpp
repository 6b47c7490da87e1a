/*
 * Runs a fixed set of worker threads that take walk tasks from two queues under one mutex: urgent
 * tasks before ordinary ones, with only the ordinary queue bounded. The layout thread waits on
 * m_progress for a given task to be done or for queue room, and workers signal it only when it
 * waits for that. The atomic counters mirror the queue sizes so that hungry and room can read them
 * without the lock.
 */
#include "walkpool.h"

#include <algorithm>
#include <iterator>

namespace kestrom::monitor {

WalkPool::WalkPool(int workers, const std::function<Runner(WalkPool& pool)>& makeRunner)
    : m_maxQueued(std::size_t(workers) + 2)
{
    for (int w = 0; w < workers; ++w) {
        // makeRunner runs on the worker's own thread, so each runner's buffers belong to that
        // thread alone.
        m_threads.emplace_back([this, makeRunner] { work(makeRunner(*this)); });
    }
}

WalkPool::~WalkPool()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock so that no worker misses it between its check and its wait; workers
        // still run every queued task before they return.
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void WalkPool::submit(std::shared_ptr<WalkTask> task)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
        m_queued.store(m_queue.size(), std::memory_order_relaxed);
    }
    m_work.notify_one();
}

void WalkPool::submitFirst(std::vector<std::shared_ptr<WalkTask>> tasks)
{
    if (tasks.empty()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        // Inserted as one block at the front: the new tasks keep their order and run before urgent
        // tasks queued earlier.
        m_urgent.insert(m_urgent.begin(), std::make_move_iterator(tasks.begin()),
                        std::make_move_iterator(tasks.end()));
        m_urgentQueued.store(m_urgent.size(), std::memory_order_relaxed);
    }
    if (tasks.size() == 1) {
        m_work.notify_one();
    } else {
        m_work.notify_all();
    }
}

bool WalkPool::withdraw(const WalkTask& task)
{
    const std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_urgent.begin(), m_urgent.end(),
                                    [&](const auto& queued) { return queued.get() == &task; });
    if (found == m_urgent.end()) {
        return false;
    }
    m_urgent.erase(found);
    m_urgentQueued.store(m_urgent.size(), std::memory_order_relaxed);
    return true;
}

bool WalkPool::roomForTask()
{
    const std::lock_guard lock(m_mutex);
    return m_queue.size() < m_maxQueued;
}

void WalkPool::wait(const WalkTask& task, bool orRoom)
{
    std::unique_lock lock(m_mutex);
    m_awaited = &task;
    m_roomAwaited = orRoom;
    // Both `done` and the queue size change under this mutex, so the wake-up cannot be lost.
    m_progress.wait(lock, [&] {
        return task.done.load(std::memory_order_relaxed)
               || (orRoom && m_queue.size() < m_maxQueued);
    });
    m_awaited = nullptr;
    m_roomAwaited = false;
}

void WalkPool::work(const Runner& run)
{
    for (;;) {
        std::shared_ptr<WalkTask> task;
        bool wake = false;
        {
            std::unique_lock lock(m_mutex);
            m_idle.fetch_add(1, std::memory_order_relaxed);
            m_work.wait(lock, [&] { return m_stopping || !m_urgent.empty() || !m_queue.empty(); });
            m_idle.fetch_sub(1, std::memory_order_relaxed);
            if (!m_urgent.empty()) {
                task = std::move(m_urgent.front());
                m_urgent.pop_front();
                m_urgentQueued.store(m_urgent.size(), std::memory_order_relaxed);
            } else if (!m_queue.empty()) {
                task = std::move(m_queue.front());
                m_queue.pop_front();
                m_queued.store(m_queue.size(), std::memory_order_relaxed);
                // Taking from the bounded queue frees room, which concerns the layout thread only
                // when it waits for room.
                wake = m_roomAwaited;
            } else {
                return;
            }
        }
        // The layout thread is woken only for what it waits for: on two cores every needless
        // wake-up takes the place of a worker.
        if (wake) {
            m_progress.notify_one();
        }
        run(*task);
        {
            const std::lock_guard lock(m_mutex);
            // Stored under the mutex so that wait's check sees it; the release pairs with the
            // layout's acquire load before it reads the task's events.
            task->done.store(true, std::memory_order_release);
            wake = m_awaited == task.get();
        }
        if (wake) {
            m_progress.notify_one();
        }
    }
}

} // namespace kestrom::monitor
