// The walk on POSIX systems: it lists directories relative to open directory descriptors
// (openat, getdents64, fstatat with AT_SYMLINK_NOFOLLOW), takes each entry's type from the
// listing, reads lengths of non-directories only, and builds path texts only for directories
// it records and for log lines, never per file.
//
// The branch being walked is an explicit stack of frames, so that its depth is bounded by the
// file system alone. Only the deepest few directories of the branch stay open; one above them
// that still has subdirectories to walk is opened again from the nearest open ancestor when the
// walk comes back to it, and must still be the directory it was.
//
// With workers, the calling thread walks the recorded directories (the layout) and hands each
// subdirectory below the level, opened and checked, to the pool as a task. The recorded
// directories it is about to enter it opens a few at a time and has workers list them ahead, so
// that at every level the listing (the bulk of the system calls) is shared out. What the
// one-thread walk would do at once with totals and failure lines becomes an event in a queue; the
// calling thread takes the events in their order, each task's once a worker has sized it, so that
// the log and the totals come out as the one-thread walk writes them. The layout runs ahead of the
// totals by a bounded number of tasks and events, and waits for the workers when it is that far.
// The pool, the events and the order in which they are taken (walkpool.h, walkturns.h) and the
// merge of case twins (casetwins.h) know nothing of the platform; the directories' descriptors,
// checked opens, reopens and listings are in dirs_posix.h; this file holds the branches.

#include "casetwins.h"
#include "dirs_posix.h"
#include "drives.h"
#include "namestack.h"
#include "places.h"
#include "runlog.h"
#include "walk.h"
#include "walklines.h"
#include "walkpool.h"
#include "walkturns.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

namespace {

// Directories kept open at the deep end of a branch walked on one thread alone. A deeper branch
// closes the shallowest of them; a directory reopened on the way back brings up to this many
// below its nearest open ancestor with it, so that a long way back reopens once per
// kOpenBranch levels.
constexpr std::size_t kOpenBranch = 64;
// With workers, the branches share about as many: the layout's branch keeps kOpenLayout, each
// worker's a share of kOpenWorkers, and each task waiting for a worker holds its own directory.
constexpr std::size_t kOpenLayout = 16;
constexpr std::size_t kOpenWorkers = 48;
constexpr std::size_t kOpenWorkerLeast = 4;
// And the layout's branch lists at most this many recorded directories ahead through workers,
// each open until the walk comes to it.
constexpr std::size_t kListedAhead = 16;

// One listing buffer per branch: a directory's listing is always finished before any of its
// subdirectories is listed. Workers list smaller subtrees, with a smaller buffer each.
constexpr std::size_t kListingBytes = 256 * 1024;
constexpr std::size_t kWorkerListingBytes = 64 * 1024;

using places::recordedName;

// A subtree below the level, handed to a worker: its directory, opened and checked by the
// thread that handed it over. Set before the task is queued; read-only afterwards, but for the
// descriptor, which the worker takes over.
struct Task final : WalkTask
{
    Descriptor fd;
    FileIdentity identity;
    dev_t device = 0; // the drive's
    std::string name;
    QString parentPath; // the recorded path of its parent, with trailing backslash
    // The directories from the drive root down to its parent, for the loop check.
    std::shared_ptr<const Identities> ancestors;
    qsizetype slot = -1; // its entry in the lists, an index; -1 below the first unbroken level
    // A recorded directory listed ahead of the layout: the layout opens it (`fd`, or `openError`
    // says why not) and a worker lists it into `listing`; the layout takes the listing in its turn.
    bool listOnly = false;
    int openError = 0;
    Listing listing;
};

using Event = WalkEvent;

constexpr std::size_t kNoName = std::size_t(-1);

// One directory of the branch being walked.
struct Frame
{
    Descriptor fd;              // closed above the open part of the branch, or when not opened
    std::size_t name = kNoName; // its own name in the name stack; the drive root has none
    std::size_t firstChild = 0; // its subdirectories' names in the name stack
    std::size_t nextChild = 0;
    std::size_t endChild = 0;
    qint64 total = 0;
    bool capped = false; // `total` stopped at kMaxBytes: logged here or below
    // A recorded directory is broken down into a dot entry and subdirectory entries; one below
    // the level only has a total.
    bool recorded = false;
    // The entry that records this directory (its parent's subdirectory entry), as an index
    // into the lists; -1 for the drive root and below the first level that is not broken down.
    qsizetype slot = -1;
    // Recorded directories: the walk variables that their failure lines name. `depth` is that
    // of their subdirectories once listed; slots i, j, k are numbered from 1.
    int depth = 0;
    qsizetype i = 0;
    qsizetype j = 0;
    qsizetype k = 0;
    QString mypath; // recorded path with trailing backslash
    QString myname;
    // The branch's identities down to this directory, shared by the tasks of its subdirectories.
    std::shared_ptr<const Identities> ancestry;
    // Worker: subdirectories handed on to other workers, from the child `handedFrom` on, in
    // order; their Task events go out when the walk comes to them.
    std::vector<std::shared_ptr<Task>> handed;
    std::size_t handedFrom = 0;
    // Layout: its next subdirectories, opened and handed to workers to list ahead of the walk,
    // in order from `nextChild`; those up to `aheadEnd` are handed.
    std::vector<std::shared_ptr<Task>> ahead; // a few at a time
    std::size_t aheadEnd = 0;
};

// A branch walked by one thread, in one of three ways:
// - Alone: the whole drive on the calling thread, lines written to the log as they happen;
// - Layout: the recorded directories on the calling thread, each subdirectory below the level
//   handed to the pool as a task, totals and lines left as events for their turn;
// - Worker: one task's subtree, its lines and total kept in the task.
class Branch
{
public:
    enum class Mode
    {
        Alone,
        Layout,
        Worker
    };

    // `aheadWindow`, `aheadLimit` (Layout): the recorded subdirectories of a directory listed
    // ahead of the walk by workers, and of the branch; 0 lists none ahead.
    Branch(Mode mode, FileSizes sizes, std::size_t listingBytes, std::size_t openLimit,
           std::size_t aheadWindow = 0, std::size_t aheadLimit = 0)
        : m_mode(mode)
        , m_aheadWindow(aheadWindow)
        , m_aheadLimit(aheadLimit)
        , m_openLimit(openLimit)
        , m_lister(sizes, listingBytes)
    {}
    ~Branch() = default;
    Branch(const Branch&) = delete;
    Branch& operator=(const Branch&) = delete;

    // Where lines go (Alone, Layout: the log or the events) and tasks (Layout, Worker: the
    // pool).
    RunLog* log = nullptr;
    std::deque<Event>* events = nullptr;
    WalkPool* pool = nullptr;

    // Alone and Layout: lists the drive root; then step() until done().
    void startDrive(const QByteArray& root, const QString& driveName, WalkLists& driveLists,
                    qsizetype& driveCount, int depth, int driveLevels)
    {
        m_lists = &driveLists;
        m_count = &driveCount;
        m_levels = driveLevels;
        reset();
        Frame& top = m_frames.emplace_back();
        FileIdentity& topIdentity = m_identities.emplace_back();
        top.recorded = true;
        top.depth = depth;
        top.mypath =
            driveName.endsWith(places::kSeparator) ? driveName : driveName + places::kSeparator;
        int error = 0;
        Descriptor fd(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info = {};
        if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0) {
            error = errno;
        } else {
            top.fd = std::move(fd);
            topIdentity = {info.st_dev, info.st_ino};
            m_driveDevice = info.st_dev;
        }
        startRecorded(0, error);
        m_firstEntry = m_frames[0].k;
    }

    [[nodiscard]] bool done() const noexcept { return m_frames.empty(); }
    // One step of the walk: into the next subdirectory, or out of a directory that is done.
    void step();

    // Alone: the drive's total once done.
    [[nodiscard]] qint64 total() const noexcept { return m_lastTotal; }
    // The index of the drive root's dot entry in the lists.
    [[nodiscard]] qsizetype firstEntry() const noexcept { return m_firstEntry; }
    // Two subdirectories of one recorded directory of the drive fold alike.
    [[nodiscard]] bool twinsListed() const noexcept { return m_twinsListed; }

    // Worker: sizes the task's subtree into it, or lists its directory.
    void run(Task& task)
    {
        if (task.listOnly) {
            m_lister.record(task.fd.get(), task.listing);
            return;
        }
        reset();
        m_task = &task;
        m_ancestors = task.ancestors;
        m_driveDevice = task.device;
        m_basePath = task.parentPath;
        Frame& top = m_frames.emplace_back();
        top.fd = std::move(task.fd);
        top.name = 0;
        m_names.push(task.name);
        m_identities.push_back(task.identity);
        startSummed(0, 0);
        while (!done()) {
            step();
        }
        if (!m_handedOn) {
            Event total;
            total.kind = Event::Kind::Child;
            total.total = m_lastTotal;
            total.capped = m_lastCapped;
            total.slot = task.slot;
            total.name = task.name;
            task.events.push_back(std::move(total));
        }
        m_task = nullptr;
        m_ancestors.reset();
    }

private:
    void reset()
    {
        for (Frame& frame : m_frames) {
            dropAhead(frame);
        }
        m_frames.clear();
        m_identities.clear();
        m_names.clear();
        m_openCount = 0;
        m_lowestOpen = 1;
        m_twinsListed = false;
        m_lastTotal = 0;
        m_lastCapped = false;
        m_structured = 0;
        m_handedOn = false;
    }

    // Writes a failure line where this branch's lines go.
    void writeLine(QStringList items)
    {
        LaterLine line{QDateTime::currentMSecsSinceEpoch(), std::move(items)};
        if (m_mode == Mode::Worker) {
            Event event;
            event.line = std::move(line);
            m_task->events.push_back(std::move(event));
        } else if (m_mode == Mode::Alone || events->empty()) {
            // Nothing before it is still waiting for its turn.
            log->write(line);
        } else {
            Event event;
            event.line = std::move(line);
            events->push_back(std::move(event));
        }
    }

    // Opens the next subdirectory of the deepest frame and lists it as a new deepest frame.
    void descend()
    {
        const std::size_t parent = m_frames.size() - 1;
        if (!m_frames[parent].fd.isOpen() && !reopen(parent)) {
            // The failure is logged; the rest of its subdirectories count as empty.
            Frame& skipped = m_frames[parent];
            dropAhead(skipped);
            skipped.j += qsizetype(skipped.endChild - skipped.nextChild);
            skipped.nextChild = skipped.endChild;
            return;
        }
        if (m_mode == Mode::Layout && m_frames[parent].depth > m_levels) {
            handOver(parent);
            return;
        }
        Frame& frame = m_frames[parent];
        if (!frame.handed.empty() && frame.nextChild == frame.handedFrom) {
            // Sized by other workers: their results go here, in order.
            for (std::shared_ptr<Task>& task : frame.handed) {
                Event event;
                event.kind = Event::Kind::Task;
                event.task = std::move(task);
                m_task->events.push_back(std::move(event));
            }
            frame.nextChild += frame.handed.size();
            frame.handed.clear();
            return;
        }
        std::shared_ptr<Task> ahead;
        if (m_mode == Mode::Layout) {
            listAhead(parent);
            ahead = takeAhead(frame);
        }
        Frame child;
        child.name = m_frames[parent].nextChild++;
        if (m_frames[parent].recorded) {
            child.slot = m_frames[parent].j - 1;
            child.recorded = m_frames[parent].depth <= m_levels;
            child.depth = m_frames[parent].depth;
        }
        FileIdentity identity;
        int error = 0;
        if (ahead) {
            error = ahead->openError;
            child.fd = std::move(ahead->fd);
            identity = ahead->identity;
        } else {
            error = open(m_frames[parent].fd.get(), m_names.at(child.name), child.fd, identity);
        }
        m_frames.push_back(std::move(child));
        m_identities.push_back(identity);
        const std::size_t index = m_frames.size() - 1;
        if (m_frames[index].fd.isOpen()) {
            ++m_openCount;
            trimOpen();
        }
        if (m_frames[index].recorded) {
            const bool listed = ahead && ahead->listOnly && m_frames[index].fd.isOpen();
            startRecorded(index, error, listed ? &ahead->listing : nullptr);
        } else {
            startSummed(index, error);
        }
    }

    // Layout: the next subdirectory of the deepest frame, below the level, goes to a worker.
    void handOver(std::size_t parent);

    // Layout: opens the next few recorded subdirectories of the deepest frame, `index`, and hands
    // them to workers to list ahead of the walk, before every task already waiting: the walk
    // needs them first. Each holds a descriptor: when the branch's budget is spent, tasks of the
    // shallowest frames that no worker has started are taken back. Opened here, so that the
    // checks see the branch as the walk will.
    void listAhead(std::size_t index)
    {
        Frame& frame = m_frames[index];
        std::size_t next = std::max(frame.aheadEnd, frame.nextChild);
        const std::size_t end = std::min(frame.endChild, frame.nextChild + m_aheadWindow);
        if (next >= end) {
            return;
        }
        for (std::size_t shallow = 0; shallow < index && m_aheadCount + (end - next) > m_aheadLimit;
             ++shallow) {
            Frame& above = m_frames[shallow];
            while (!above.ahead.empty() && m_aheadCount + (end - next) > m_aheadLimit
                   && (!above.ahead.back()->fd.isOpen() || pool->withdraw(*above.ahead.back()))) {
                above.ahead.pop_back();
                --above.aheadEnd;
                --m_aheadCount;
            }
        }
        std::vector<std::shared_ptr<WalkTask>> batch;
        for (; next < end && m_aheadCount < m_aheadLimit; ++next) {
            auto task = std::make_shared<Task>();
            task->listOnly = true;
            task->openError = open(frame.fd.get(), m_names.at(next), task->fd, task->identity);
            ++m_aheadCount;
            if (task->fd.isOpen()) {
                batch.push_back(task);
            }
            frame.ahead.push_back(std::move(task));
        }
        frame.aheadEnd = next;
        pool->submitFirst(std::move(batch));
    }

    // Layout: the next subdirectory's task if it was handed ahead, once listed: a task no worker
    // has started is taken back and listed here, rather than waited for.
    std::shared_ptr<Task> takeAhead(Frame& frame)
    {
        if (frame.ahead.empty()) {
            return {};
        }
        std::shared_ptr<Task> task = std::move(frame.ahead.front());
        frame.ahead.erase(frame.ahead.begin());
        --m_aheadCount;
        if (task->fd.isOpen() && !task->done.load(std::memory_order_acquire)) {
            if (pool->withdraw(*task)) {
                task->listOnly = false; // the caller lists it
            } else {
                pool->wait(*task, false);
            }
        }
        return task;
    }

    // Layout: the frame's subdirectories handed ahead are not walked after all.
    void dropAhead(Frame& frame)
    {
        for (const std::shared_ptr<Task>& task : frame.ahead) {
            (void)pool->withdraw(*task);
        }
        m_aheadCount -= frame.ahead.size();
        frame.ahead.clear();
    }

    // Worker, while other workers wait for work: hands the subdirectories not yet started of the
    // shallowest open directory to them. That directory and those above it then leave their
    // totals to the layout thread as events: from here on, each subdirectory's total becomes a
    // Child event, and each such directory ends with a Close.
    void handOn();

    // Opens `name` below `parentFd` as a subdirectory of the deepest frame (openSubdirectory).
    int open(int parentFd, const char* name, Descriptor& fd, FileIdentity& identity) const
    {
        return open(parentFd, name, fd, identity, m_identities.size());
    }
    // The same, for a subdirectory of the frame `ancestorsEnd` - 1.
    int open(int parentFd, const char* name, Descriptor& fd, FileIdentity& identity,
             std::size_t ancestorsEnd) const
    {
        return openSubdirectory(parentFd, name, m_driveDevice,
                                std::span(m_identities).first(ancestorsEnd), m_ancestors.get(), fd,
                                identity);
    }

    // Keeps at most m_openLimit frames open besides the branch's top, closing the shallowest.
    void trimOpen()
    {
        while (m_openCount > m_openLimit) {
            while (!m_frames[m_lowestOpen].fd.isOpen()) {
                ++m_lowestOpen;
            }
            m_frames[m_lowestOpen].fd.reset();
            --m_openCount;
            ++m_lowestOpen;
        }
    }

    // Opens the closed frame `index` again, with up to m_openLimit - 1 closed frames above it,
    // from its nearest open ancestor: by relative paths of at most PATH_MAX bytes down to the
    // first of them, then one name at a time, each checked to be the directory it was.
    bool reopen(std::size_t index)
    {
        std::size_t base = index - 1;
        while (!m_frames[base].fd.isOpen()) {
            --base;
        }
        const std::size_t first =
            std::max(base + 1, index + 1 > m_openLimit ? index + 1 - m_openLimit : 0);
        const int error = reopenBranch(
            m_frames[base].fd.get(), base + 1, first, index,
            [this](std::size_t n) { return m_names.at(m_frames[n].name); }, m_identities,
            [this](std::size_t n, Descriptor fd) {
                m_frames[n].fd = std::move(fd);
                ++m_openCount;
            },
            m_relativePath);
        m_lowestOpen = std::min(m_lowestOpen, first);
        trimOpen();
        if (error != 0) {
            if (m_frames[index].recorded) {
                failRecorded(m_frames[index], u"lastfor", error, {});
            } else {
                failSummed(index, error, {});
            }
        }
        return error == 0;
    }

    // Lists a recorded directory: its subdirectory entries behind `count`, then its dot entry
    // in front of them.
    // `listing`: the directory as a worker listed it, taken instead of listing it here.
    void startRecorded(std::size_t index, int openError, const Listing* listing = nullptr)
    {
        WalkLists& l = *m_lists;
        Frame& frame = m_frames[index];
        if (index > 0) {
            frame.mypath = l.dirs[frame.slot] + places::kSeparator;
        }
        const qsizetype c = *m_count;
        frame.i = c + 1;
        if (openError > 0) {
            failRecorded(frame, u"firstdirget", openError, {});
            if (unreadable(openError)) {
                writeLine(unreadLine(frame.mypath, openError));
            }
        }
        frame.firstChild = m_names.size();
        const auto onDirectory = [&](std::string_view entry) {
            ++frame.i;
            if (frame.i >= l.capacity() - 1) {
                l.grow(frame.i + WalkLists::kStep);
            }
            l.dirs[frame.i - 1] = frame.mypath + recordedName(entry);
            m_names.push(entry);
        };
        const auto onFailure = [&](QStringView location, int error, std::string_view entry) {
            failRecorded(frame, location, error, entry);
        };
        const auto onCapped = [&](std::string_view entry) {
            if (!std::exchange(frame.capped, true)) {
                writeLine(cappedItems(frame.mypath, recordedName(entry)));
            }
        };
        if (listing != nullptr) {
            listing->replay(frame.total, onDirectory, onFailure, onCapped);
        } else if (frame.fd.isOpen()) {
            m_lister.list(frame.fd.get(), frame.total, onDirectory, onFailure, onCapped);
        }
        frame.nextChild = frame.firstChild;
        frame.endChild = m_names.size();
        if (c + 1 > l.capacity()) {
            l.grow(c + 1 + WalkLists::kStep);
        }
        l.dirs[c] = frame.mypath + u'.';
        l.ds[c] = frame.total;
        frame.k = c;
        *m_count = frame.i;
        ++frame.depth;
        frame.j = frame.k + 2;
        if (frame.i > c + 2 && !m_twinsListed) {
            m_twinsListed = holdsCaseTwins(*m_lists, c + 2, frame.i);
        }
        if (m_mode == Mode::Layout) {
            Event event;
            event.kind = Event::Kind::Open;
            event.total = frame.total;
            event.capped = frame.capped;
            event.slot = frame.slot;
            event.place = frame.mypath;
            events->push_back(std::move(event));
        }
    }

    // Lists a directory below the level: its total, and its subdirectories to walk.
    void startSummed(std::size_t index, int openError)
    {
        if (openError > 0) {
            failSummed(index, openError, {});
            if (unreadable(openError)) {
                writeLine(unreadLine(pathText(index), openError));
            }
        }
        Frame& frame = m_frames[index];
        frame.firstChild = m_names.size();
        if (frame.fd.isOpen()) {
            m_lister.list(
                frame.fd.get(), frame.total, [&](std::string_view entry) { m_names.push(entry); },
                [&](QStringView, int error, std::string_view entry) {
                    failSummed(index, error, entry);
                },
                [&](std::string_view entry) {
                    if (!std::exchange(m_frames[index].capped, true)) {
                        writeLine(cappedItems(pathText(index), recordedName(entry)));
                    }
                });
        }
        frame.nextChild = frame.firstChild;
        frame.endChild = m_names.size();
    }

    // Ends the deepest frame and adds its total to its parent's (Layout: leaves that to the
    // Close event).
    void finish()
    {
        const std::size_t index = m_frames.size() - 1;
        Frame& frame = m_frames[index];
        const qint64 total = frame.total;
        const bool capped = frame.capped;
        const std::size_t name = frame.name;
        if (frame.fd.isOpen() && index > 0) {
            --m_openCount;
        }
        m_names.truncate(frame.firstChild);
        m_frames.pop_back();
        m_identities.pop_back();
        m_lowestOpen = std::max<std::size_t>(1, std::min(m_lowestOpen, m_frames.size()));
        if (m_mode == Mode::Layout) {
            if (!m_frames.empty()) {
                ++m_frames.back().j;
            }
            Event event;
            event.kind = Event::Kind::Close;
            events->push_back(std::move(event));
            return;
        }
        if (index < m_structured) {
            // Its Open is out: the layout thread sums it up.
            --m_structured;
            Event event;
            event.kind = Event::Kind::Close;
            m_task->events.push_back(std::move(event));
            return;
        }
        if (m_frames.empty()) {
            m_lastTotal = total;
            m_lastCapped = capped;
            return;
        }
        if (index == m_structured) {
            Event event;
            event.kind = Event::Kind::Child;
            event.total = total;
            event.capped = capped;
            event.name = m_names.view(name);
            m_task->events.push_back(std::move(event));
            return;
        }
        Frame& parent = m_frames.back();
        if (parent.recorded) {
            m_lists->ds[parent.j - 1] = total;
            ++parent.j;
        }
        const bool overflow = addBytes(parent.total, total);
        if (overflow && !capped && !parent.capped) {
            writeLine(cappedItems(pathText(m_frames.size() - 1), recordedName(m_names.view(name))));
        }
        parent.capped = parent.capped || overflow || capped;
    }

    // The recorded path of a frame's directory with a trailing backslash, built only for a log
    // line: below the level, its first unbroken ancestor's entry and the names below that (in
    // a worker, the task's parent and the names from the task's directory down).
    QString pathText(std::size_t index) const
    {
        if (m_frames[index].recorded) {
            return m_frames[index].mypath;
        }
        std::size_t top = index;
        while (top > 0 && m_frames[top].slot < 0) {
            --top;
        }
        QString text;
        std::size_t below = top;
        if (m_frames[top].slot >= 0) {
            text = m_lists->dirs[m_frames[top].slot] + places::kSeparator;
            ++below;
        } else {
            text = m_basePath;
        }
        for (; below <= index; ++below) {
            text += recordedName(m_names.view(m_frames[below].name)) + places::kSeparator;
        }
        return text;
    }

    void failRecorded(Frame& frame, QStringView location, int error, std::string_view entry)
    {
        if (!entry.empty()) {
            frame.myname = recordedName(entry);
        }
        writeLine(recordedFailure(error, frame.mypath, frame.myname, location, frame.j, frame.i,
                                  frame.k, *m_lists));
    }

    void failSummed(std::size_t index, int error, std::string_view entry)
    {
        writeLine(summedFailure(pathText(index), error, entry));
    }

    const Mode m_mode;
    const std::size_t m_aheadWindow;
    const std::size_t m_aheadLimit;
    std::size_t m_aheadCount = 0; // subdirectories handed ahead, not yet walked
    const std::size_t m_openLimit;
    DirectoryLister m_lister; // with the branch's listing buffer

    std::vector<Frame> m_frames; // the branch: its top first
    // The frames' directories, {0, 0} for one not opened; apart, so that looking for a loop
    // through a deep branch reads little memory.
    Identities m_identities;
    // Worker: the directories above the task's, from the drive root.
    std::shared_ptr<const Identities> m_ancestors;
    NameStack m_names;
    std::string m_relativePath; // reused when reopening
    dev_t m_driveDevice = 0;
    std::size_t m_openCount = 0;  // open frames besides the top
    std::size_t m_lowestOpen = 1; // no frame below this index is open, besides the top
    bool m_twinsListed = false;
    WalkLists* m_lists = nullptr;
    qsizetype* m_count = nullptr;
    int m_levels = 0;
    qsizetype m_firstEntry = 0;
    Task* m_task = nullptr;
    QString m_basePath; // Worker: the recorded path above the task's directory
    // Worker: the frames from the top that have handed subdirectories on, or lie above one that
    // has; their totals are left to the layout thread.
    std::size_t m_structured = 0;
    bool m_handedOn = false; // the task's total is left to the layout thread
    qint64 m_lastTotal = 0;
    bool m_lastCapped = false;
};

void Branch::handOver(std::size_t parent)
{
    Frame& frame = m_frames[parent];
    const std::size_t name = frame.nextChild++;
    const qsizetype slot = frame.j - 1;
    ++frame.j;
    auto task = std::make_shared<Task>();
    const int error = open(frame.fd.get(), m_names.at(name), task->fd, task->identity);
    if (!task->fd.isOpen()) {
        m_lists->ds[slot] = 0;
        if (error > 0) {
            writeLine(summedFailure(m_lists->dirs[slot] + places::kSeparator, error, {}));
        }
        if (unreadable(error)) {
            writeLine(unreadLine(m_lists->dirs[slot] + places::kSeparator, error));
        }
        return;
    }
    if (!frame.ancestry) {
        frame.ancestry = std::make_shared<const Identities>(m_identities);
    }
    task->device = m_driveDevice;
    task->name = m_names.view(name);
    task->parentPath = frame.mypath;
    task->ancestors = frame.ancestry;
    task->slot = slot;
    Event event;
    event.kind = Event::Kind::Task;
    event.task = task;
    events->push_back(std::move(event));
    pool->made(1);
    pool->submit(std::move(task));
}

void Branch::step()
{
    if (m_frames.back().nextChild < m_frames.back().endChild) {
        if (m_mode == Mode::Worker && pool->hungry()) {
            handOn();
        }
        descend();
    } else {
        finish();
    }
}

void Branch::handOn()
{
    std::size_t from = 0;
    while (from < m_frames.size()
           && (!m_frames[from].fd.isOpen() || !m_frames[from].handed.empty()
               || m_frames[from].nextChild >= m_frames[from].endChild)) {
        ++from;
    }
    const std::size_t count =
        from < m_frames.size()
            ? std::min(m_frames[from].endChild - m_frames[from].nextChild, pool->room())
            : 0;
    if (count == 0) {
        return;
    }
    // What the frames down to `from` hold so far; the rest follows as events.
    for (std::size_t g = m_structured; g <= from; ++g) {
        Event open;
        open.kind = Event::Kind::Open;
        open.total = m_frames[g].total;
        open.capped = m_frames[g].capped;
        open.slot = g == 0 ? m_task->slot : -1;
        open.place = pathText(g);
        open.name = m_names.view(m_frames[g].name);
        m_task->events.push_back(std::move(open));
    }
    m_structured = std::max(m_structured, from + 1);
    m_handedOn = true;

    auto ancestors = std::make_shared<Identities>();
    if (m_ancestors) {
        *ancestors = *m_ancestors;
    }
    ancestors->insert(ancestors->end(), m_identities.begin(),
                      m_identities.begin() + std::ptrdiff_t(from + 1));
    const QString parentPath = pathText(from);
    Frame& frame = m_frames[from];
    frame.handedFrom = frame.nextChild;
    pool->made(count);
    for (std::size_t child = frame.nextChild; child < frame.nextChild + count; ++child) {
        auto task = std::make_shared<Task>();
        const int error =
            open(frame.fd.get(), m_names.at(child), task->fd, task->identity, from + 1);
        task->name = m_names.view(child);
        if (!task->fd.isOpen()) {
            // Nothing to size; its failure line, if any, goes out in its turn.
            const QString path =
                parentPath + recordedName(m_names.view(child)) + places::kSeparator;
            const auto addLine = [&task](QStringList items) {
                Event line;
                line.line = {QDateTime::currentMSecsSinceEpoch(), std::move(items)};
                task->events.push_back(std::move(line));
            };
            if (error > 0) {
                addLine(summedFailure(path, error, {}));
            }
            if (unreadable(error)) {
                addLine(unreadLine(path, error));
            }
            task->done.store(true, std::memory_order_release);
        } else {
            task->device = m_driveDevice;
            task->parentPath = parentPath;
            task->ancestors = ancestors;
            pool->submit(task);
        }
        frame.handed.push_back(std::move(task));
    }
}

} // namespace

struct Walker::Impl
{
    Impl(RunLog& runLog, int threads, FileSizes sizes)
        : log(runLog)
        , branch(threads > 1 ? Branch::Mode::Layout : Branch::Mode::Alone, sizes, kListingBytes,
                 threads > 1 ? kOpenLayout : kOpenBranch, std::size_t(threads) + 1, kListedAhead)
    {
        branch.log = &log;
        if (threads > 1) {
            const std::size_t openLimit =
                std::max(kOpenWorkerLeast, kOpenWorkers / std::size_t(threads));
            pool = std::make_unique<WalkPool>(threads, [sizes, openLimit](WalkPool& workers) {
                auto worker = std::make_shared<Branch>(Branch::Mode::Worker, sizes,
                                                       kWorkerListingBytes, openLimit);
                worker->pool = &workers;
                return [worker](WalkTask& task) {
                    worker->run(static_cast<Task&>(task));
                };
            });
            turns = std::make_unique<WalkTurns>(log, *pool);
            branch.pool = pool.get();
            branch.events = &turns->events();
        }
    }

    // The walk of one drive.
    qint64 sizeDrive(const QByteArray& root, const QString& driveName, WalkLists& lists,
                     qsizetype& count, int depth, int levels)
    {
        if (turns) {
            turns->start(lists);
        }
        branch.startDrive(root, driveName, lists, count, depth, levels);
        qint64 driveTotal = 0;
        if (turns) {
            while (!branch.done()) {
                turns->takeTurns(false);
                branch.step();
            }
            turns->takeTurns(true);
            driveTotal = turns->driveTotal();
        } else {
            while (!branch.done()) {
                branch.step();
            }
            driveTotal = branch.total();
        }
        if (branch.twinsListed()) {
            mergeCaseTwins(
                lists, count, branch.firstEntry(),
                driveName.endsWith(places::kSeparator) ? driveName.chopped(1) : driveName, log);
        }
        return driveTotal;
    }

    RunLog& log;
    Branch branch;
    std::unique_ptr<WalkPool> pool;
    std::unique_ptr<WalkTurns> turns;
};

Walker::Walker(RunLog& log, int threads, FileSizes sizes)
    : m_impl(std::make_unique<Impl>(log, std::min(threads, kMaxThreads), sizes))
{}

Walker::~Walker() = default;

qint64 Walker::SizeDirs(const Drive& drive, WalkLists& lists, qsizetype& count, int depth,
                        int levels)
{
    return m_impl->sizeDrive(QFile::encodeName(drive.path), drive.name, lists, count, depth,
                             levels);
}

} // namespace kestrom::monitor
