#include "walkpool.h"

namespace kestrom::monitor {

WalkPool::WalkPool(int workers, const std::function<Runner(WalkPool& pool)>& makeRunner)
    : m_maxQueued(std::size_t(workers) + 2)
{
    for (int w = 0; w < workers; ++w) {
        m_threads.emplace_back([this, makeRunner] { work(makeRunner(*this)); });
    }
}

WalkPool::~WalkPool()
{
    {
        const std::lock_guard lock(m_mutex);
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
            m_work.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            m_idle.fetch_sub(1, std::memory_order_relaxed);
            if (m_queue.empty()) {
                return;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
            m_queued.store(m_queue.size(), std::memory_order_relaxed);
            wake = m_roomAwaited;
        }
        // The layout thread is woken only for what it waits for: on two cores every needless
        // wake-up takes the place of a worker.
        if (wake) {
            m_progress.notify_one();
        }
        run(*task);
        {
            const std::lock_guard lock(m_mutex);
            task->done.store(true, std::memory_order_release);
            wake = m_awaited == task.get();
        }
        if (wake) {
            m_progress.notify_one();
        }
    }
}

} // namespace kestrom::monitor
