#pragma once

#include "walk.h"
#include "walkpool.h"

#include <deque>
#include <string>
#include <vector>

namespace kestrom::monitor {

class RunLog;

// The layout thread's side of a walk with workers: it takes the events of the walk in the
// one-thread order (its own, and each task's once a worker is done with it), writes their lines
// to the log and sums the totals of the recorded directories into the lists, so that entries,
// totals and log lines are the same whatever the number of threads.
class WalkTurns
{
public:
    WalkTurns(RunLog& log, WalkPool& pool)
        : m_log(log)
        , m_pool(pool)
    {}

    // Before the walk of a drive whose entries go into `lists`.
    void start(WalkLists& lists);
    // Where the layout leaves its events, in order.
    [[nodiscard]] std::deque<WalkEvent>& events() noexcept { return m_events; }
    // Takes every event whose turn has come; then returns when the layout may go on (or, once it
    // is done, when nothing is left), waiting for the workers meanwhile.
    void takeTurns(bool layoutDone);
    // The drive's total, once every event is taken.
    [[nodiscard]] qint64 driveTotal() const noexcept { return m_driveTotal; }

private:
    // A recorded directory whose total is being summed.
    struct Summing
    {
        qint64 total = 0;
        bool capped = false;
        qsizetype slot = -1;
        QString place;
        std::string name; // below the level: as listed
    };

    void take(WalkEvent& event);
    template <typename Name> void addChild(qint64 total, bool capped, qsizetype slot, Name&& name);

    RunLog& m_log;
    WalkPool& m_pool;
    std::deque<WalkEvent> m_events;
    std::vector<Summing> m_summing; // the drive root first
    qint64 m_driveTotal = 0;
    WalkLists* m_lists = nullptr;
};

} // namespace kestrom::monitor
