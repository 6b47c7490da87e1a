#pragma once

#include "runlog.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The walk's workers, whatever the platform lists directories with: a pool of threads that
// size subtrees as tasks, and the events in which a walk leaves its totals and failure lines
// for the thread that writes them in the order of the one-thread walk.
namespace kestrom::monitor {

struct WalkTask;

// How far the walk may run ahead of the totals the layout thread has taken: tasks whose results
// are not yet taken (mostly a total, and the failure lines if any) and layout events kept for
// their turn.
inline constexpr std::size_t kMaxUnresolved = 4096;
inline constexpr std::size_t kMaxEvents = 8192;

// What a walk leaves for the totals, in the order of the one-thread walk. The layout thread
// takes them in turn; a done task's events take its place.
struct WalkEvent
{
    enum class Kind : std::uint8_t
    {
        Line,  // a failure line
        Open,  // a directory listed: the total of its files and of the subdirectories done so far
        Task,  // a subdirectory sized by a worker
        Child, // a subdirectory's total, for the directory of the last Open
        Close, // the directory of the last Open is done
    };
    Kind kind = Kind::Line;
    LaterLine line;
    qint64 total = 0;
    bool capped = false;
    qsizetype slot = -1; // Open, Child: the directory's entry, or -1
    QString place;       // Open: its recorded path with trailing backslash
    std::string name;    // Open below the level, Child: its name as listed
    std::shared_ptr<WalkTask> task;
};

// A subtree below the level, handed to a worker. The platform's walk derives what it needs to
// size the subtree; this part is what the worker found, in order: its failure lines, then its
// total (a Child event); or, when it handed subdirectories on in its turn, the events of the
// directories it opened for that. Written by the worker, then `done` is set (under the pool's
// mutex); read by the layout thread once it has seen `done`.
struct WalkTask
{
    WalkTask() = default;
    virtual ~WalkTask() = default;
    WalkTask(const WalkTask&) = delete;
    WalkTask& operator=(const WalkTask&) = delete;

    std::vector<WalkEvent> events;
    std::atomic<bool> done = false;
};

// The workers and the tasks waiting for them.
class WalkPool
{
public:
    // How a worker sizes a task; each worker has one of its own (its buffers, its open
    // directories), made on the worker's thread by the pool's `makeRunner`, which gets the pool
    // to hand work on to.
    using Runner = std::function<void(WalkTask& task)>;

    WalkPool(int workers, const std::function<Runner(WalkPool& pool)>& makeRunner);
    ~WalkPool();
    WalkPool(const WalkPool&) = delete;
    WalkPool& operator=(const WalkPool&) = delete;

    void submit(std::shared_ptr<WalkTask> task);
    // Queues tasks that the layout thread needs soon, in order, ahead of every other waiting
    // task and apart from the subtrees: they take none of their room (roomForTask, room).
    void submitFirst(std::vector<std::shared_ptr<WalkTask>> tasks);
    // Takes back a task queued with submitFirst that no worker has started: true when it is
    // taken back (it will never run).
    [[nodiscard]] bool withdraw(const WalkTask& task);

    // Whether the layout may queue another task now (the waiting tasks hold descriptors).
    [[nodiscard]] bool roomForTask();

    // A worker waits for work, none is queued, and the results not yet taken leave room for
    // more: read at every directory, without the lock.
    [[nodiscard]] bool hungry() const noexcept
    {
        return m_idle.load(std::memory_order_relaxed) > 0
               && m_queued.load(std::memory_order_relaxed) == 0
               && m_urgentQueued.load(std::memory_order_relaxed) == 0
               && unresolved() < kMaxUnresolved;
    }

    // Tasks made (queued or not), and those whose results the layout thread has taken: the
    // results between them wait in memory for their turn.
    void made(std::size_t tasks) noexcept
    {
        m_unresolved.fetch_add(tasks, std::memory_order_relaxed);
    }
    void taken() noexcept { m_unresolved.fetch_sub(1, std::memory_order_relaxed); }
    [[nodiscard]] std::size_t unresolved() const noexcept
    {
        return m_unresolved.load(std::memory_order_relaxed);
    }
    // How many more tasks may be queued now.
    [[nodiscard]] std::size_t room() const noexcept
    {
        return m_maxQueued - std::min(m_maxQueued, m_queued.load(std::memory_order_relaxed));
    }

    // Waits until `task` is done or, when `orRoom`, until the queue has room.
    void wait(const WalkTask& task, bool orRoom);

private:
    void work(const Runner& run);

    const std::size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_work;     // a task was queued, or the pool stops
    std::condition_variable m_progress; // a task was taken or done
    std::deque<std::shared_ptr<WalkTask>> m_queue;
    std::atomic<std::size_t> m_queued = 0;          // m_queue.size(), for reading without the lock
    std::deque<std::shared_ptr<WalkTask>> m_urgent; // taken before m_queue
    std::atomic<std::size_t> m_urgentQueued = 0;
    std::atomic<int> m_idle = 0; // workers waiting for a task
    std::atomic<std::size_t> m_unresolved = 0;
    bool m_stopping = false;
    // What the layout thread waits for: this task done, or room in the queue.
    const WalkTask* m_awaited = nullptr;
    bool m_roomAwaited = false;
    std::vector<std::thread> m_threads;
};

} // namespace kestrom::monitor
