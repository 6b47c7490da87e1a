/*
 * Takes the walk's events on the layout thread in the one-thread order. Events go to take until
 * the front one is a Task whose worker is not done; a done Task is replaced in place by the events
 * it recorded. Open pushes a Summing frame, and Child and Close add totals into the innermost one.
 * The last Close leaves the drive total.
 */
#include "walkturns.h"

#include "places.h"
#include "runlog.h"

#include <iterator>

namespace kestrom::monitor {

void WalkTurns::start(WalkLists& lists)
{
    m_lists = &lists;
    m_events.clear();
    m_summing.clear();
    m_driveTotal = 0;
}

void WalkTurns::takeTurns(bool layoutDone)
{
    for (;;) {
        while (!m_events.empty()) {
            WalkEvent& front = m_events.front();
            if (front.kind != WalkEvent::Kind::Task) {
                take(front);
                m_events.pop_front();
                continue;
            }
            // An unfinished task holds back every later event, so log lines and totals keep their
            // order.
            if (!front.task->done.load(std::memory_order_acquire)) {
                break;
            }
            // The task's events take its place.
            const std::shared_ptr<WalkTask> task = std::move(front.task);
            m_events.pop_front();
            m_pool.taken();
            m_events.insert(m_events.begin(), std::make_move_iterator(task->events.begin()),
                            std::make_move_iterator(task->events.end()));
        }
        const bool roomAhead = m_pool.unresolved() < kMaxUnresolved && m_events.size() < kMaxEvents;
        // While the layout runs, it goes on only when there is room for unresolved results, kept
        // events and queued tasks; once it is done, only an empty queue ends the loop.
        if (layoutDone ? m_events.empty() : roomAhead && m_pool.roomForTask()) {
            return;
        }
        // Waits for the front task, or also for queue room while the layout may still go on.
        m_pool.wait(*m_events.front().task, !layoutDone && roomAhead);
    }
}

void WalkTurns::take(WalkEvent& event)
{
    switch (event.kind) {
    case WalkEvent::Kind::Line:
        m_log.write(event.line);
        break;
    case WalkEvent::Kind::Open:
        m_summing.push_back(
            {event.total, event.capped, event.slot, std::move(event.place), std::move(event.name)});
        break;
    case WalkEvent::Kind::Child:
        addChild(event.total, event.capped, event.slot,
                 [&] { return places::recordedName(std::string_view(event.name)); });
        break;
    case WalkEvent::Kind::Close: {
        const Summing done = std::move(m_summing.back());
        m_summing.pop_back();
        if (m_summing.empty()) {
            // Closing the last frame, the drive root, gives the drive total.
            m_driveTotal = done.total;
        } else {
            addChild(done.total, done.capped, done.slot, [&] {
                // An empty name marks a recorded directory, whose name is the leaf of its path in
                // the lists.
                return done.name.empty() ? places::LeafName(m_lists->dirs[done.slot]).toString()
                                         : places::recordedName(std::string_view(done.name));
            });
        }
        break;
    }
    case WalkEvent::Kind::Task:
        break;
    }
}

// A subdirectory's total into its parent's, as the one-thread walk adds it.
template <typename Name>
void WalkTurns::addChild(qint64 total, bool capped, qsizetype slot, Name&& name)
{
    Summing& parent = m_summing.back();
    if (slot >= 0) {
        // A recorded subdirectory's total goes into its entry; slot -1 is only summed.
        m_lists->ds[slot] = total;
    }
    const bool overflow = addBytes(parent.total, total);
    // An overflow is logged once, where it first happens: not again when the child or the parent
    // was already capped.
    if (overflow && !capped && !parent.capped) {
        m_log.write(cappedTotalLine(parent.place, name()));
    }
    parent.capped = parent.capped || overflow || capped;
}

} // namespace kestrom::monitor
