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
// subdirectory below the level, opened and checked, to the pool as a task. What the one-thread
// walk would do at once with totals and failure lines becomes an event in a queue; the calling
// thread takes the events in their order, each task's once a worker has sized it, so that the
// log and the totals come out as the one-thread walk writes them. The layout runs ahead of the
// totals by a bounded number of tasks and events, and waits for the workers when it is that far.

#include "drives.h"
#include "places.h"
#include "runlog.h"
#include "settings.h"
#include "walk.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

bool addBytes(qint64& total, qint64 bytes) noexcept
{
    if (__builtin_add_overflow(total, bytes, &total)) {
        total = kMaxBytes;
        return true;
    }
    return false;
}

PrintLine cappedTotalLine(QStringView place, QStringView entry)
{
    return PrintLine(RunLog::now()).zone(u"ErrSizeTotal: ").zone(kMaxBytes).zone(place).zone(entry);
}

void WalkLists::grow(qsizetype newCapacity)
{
    if (newCapacity > dirs.size()) {
        dirs.resize(newCapacity);
        ds.resize(newCapacity);
    }
}

int walkThreads(QString* problem)
{
    const unsigned cores = std::thread::hardware_concurrency();
    const int byCores = std::clamp(int(cores), 2, Walker::kMaxThreads);
    const QString text = readSettingText(u"Options", u"WalkThreads", QString()).trimmed();
    if (text.isEmpty()) {
        return byCores;
    }
    bool isNumber = false;
    const int threads = text.toInt(&isNumber);
    if (isNumber && threads >= 1 && threads <= Walker::kMaxThreads) {
        return threads;
    }
    if (problem != nullptr) {
        *problem = u"The setting WalkThreads (%1) is not a whole number from 1 to %2; %3 threads "
                   u"walk"_s.arg(text)
                       .arg(Walker::kMaxThreads)
                       .arg(byCores);
    }
    return byCores;
}

FileSizes fileSizes(QString* problem)
{
    const QString text = readSettingText(u"Options", u"FileSizes", QString()).trimmed();
    if (text.isEmpty() || text.compare(u"allocated"_s, Qt::CaseInsensitive) == 0) {
        return FileSizes::Allocated;
    }
    if (text.compare(u"length"_s, Qt::CaseInsensitive) == 0) {
        return FileSizes::Length;
    }
    if (problem != nullptr) {
        *problem = u"The setting FileSizes (%1) is neither allocated nor length; files count "
                   u"their allocated space"_s.arg(text);
    }
    return FileSizes::Allocated;
}

namespace {

// The bytes a file counts for, as FileSizes says.
qint64 countedBytes(const struct stat& info, FileSizes sizes) noexcept
{
    const qint64 length = info.st_size;
    if (sizes == FileSizes::Length) {
        return length;
    }
    // st_blocks counts units of 512 bytes, whatever the file system's block size.
    const qint64 allocated =
        info.st_blocks > kMaxBytes / 512 ? kMaxBytes : qint64(info.st_blocks) * 512;
    return length - allocated < kSlackBytes ? length : allocated;
}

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

// One listing buffer per branch: a directory's listing is always finished before any of its
// subdirectories is listed. Workers list smaller subtrees, with a smaller buffer each.
constexpr std::size_t kListingBytes = 256 * 1024;
constexpr std::size_t kWorkerListingBytes = 64 * 1024;

// How far the walk may run ahead of the totals the layout thread has taken: tasks whose results
// are not yet taken (mostly a total, and the failure lines if any) and layout events kept for
// their turn.
constexpr std::size_t kMaxUnresolved = 4096;
constexpr std::size_t kMaxEvents = 8192;

// Why a directory was not opened: it belongs to another file system (not walked, not a failure).
constexpr int kOtherFileSystem = -1;

using places::recordedName;

// Callable on any thread.
QString systemMessage(int error)
{
    char text[256] = {};
    return QString::fromLocal8Bit(::strerror_r(error, text, sizeof text));
}

// The names of the subdirectories still to be walked, in one buffer for a branch used as a
// stack: a directory's subdirectory names go on top when it is listed and are dropped when it is
// done, and its subdirectories' own names go on top of them meanwhile.
class NameStack
{
public:
    void push(std::string_view name)
    {
        m_offsets.push_back(m_text.size());
        m_text.append(name);
        m_text.push_back('\0');
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_offsets.size(); }
    // Valid until the next push.
    [[nodiscard]] const char* at(std::size_t i) const noexcept
    {
        return m_text.c_str() + m_offsets[i];
    }
    [[nodiscard]] std::string_view view(std::size_t i) const noexcept
    {
        const std::size_t end = i + 1 < m_offsets.size() ? m_offsets[i + 1] : m_text.size();
        return {m_text.data() + m_offsets[i], end - m_offsets[i] - 1};
    }
    void truncate(std::size_t count)
    {
        if (count < m_offsets.size()) {
            m_text.resize(m_offsets[count]);
            m_offsets.resize(count);
        }
    }
    void clear()
    {
        m_text.clear();
        m_offsets.clear();
    }

private:
    std::string m_text;
    std::vector<std::size_t> m_offsets;
};

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

using Identities = std::vector<FileIdentity>;

struct Event;

// A subtree below the level, handed to a worker: its directory, opened and checked by the
// thread that handed it over, and what the worker found.
struct Task
{
    // Set before the task is queued; read-only afterwards.
    int fd = -1; // owned by the task: the worker closes it
    FileIdentity identity;
    dev_t device = 0; // the drive's
    std::string name;
    QString parentPath; // the recorded path of its parent, with trailing backslash
    // The directories from the drive root down to its parent, for the loop check.
    std::shared_ptr<const Identities> ancestors;
    qsizetype slot = -1; // its entry in the lists, an index; -1 below the first unbroken level

    // What the worker found, in order: its failure lines, then its total (a Child event); or,
    // when it handed subdirectories on in its turn, the events of the directories it opened
    // for that. Written by the worker, then `done` is set (under the pool's mutex); read by the
    // layout thread once it has seen `done`.
    std::vector<Event> events;
    std::atomic<bool> done = false;
};

// What a walk leaves for the totals, in the order of the one-thread walk. The layout thread
// takes them in turn; a done task's events take its place.
struct Event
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
    std::shared_ptr<Task> task;
};

constexpr std::size_t kNoName = std::size_t(-1);

// One directory of the branch being walked.
struct Frame
{
    int fd = -1; // open, or -1: closed above the open part of the branch, or not opened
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
};

// The recorded places of one drive as a tree, for merging case twins.
struct Place
{
    QString leaf;
    qint64 size = 0;
    bool brokenDown = false; // it has a dot entry and its subdirectories have entries
    qint64 dot = 0;
    std::vector<std::size_t> children; // indexes into the tree's places
};

class Pool;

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

    Branch(Mode mode, FileSizes sizes, std::size_t listingBytes, std::size_t openLimit)
        : m_mode(mode)
        , m_sizes(sizes)
        , m_openLimit(openLimit)
        , m_buffer(listingBytes)
    {}
    ~Branch() { closeAll(); }
    Branch(const Branch&) = delete;
    Branch& operator=(const Branch&) = delete;

    // Where lines go (Alone, Layout: the log or the events) and tasks (Layout, Worker: the
    // pool).
    RunLog* log = nullptr;
    std::deque<Event>* events = nullptr;
    Pool* pool = nullptr;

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
        top.mypath = driveName.endsWith(u'\\') ? driveName : driveName + u'\\';
        int error = 0;
        const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info = {};
        if (fd < 0) {
            error = errno;
        } else if (::fstat(fd, &info) != 0) {
            error = errno;
            ::close(fd);
        } else {
            top.fd = fd;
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

    // Worker: sizes the task's subtree into it.
    void run(Task& task)
    {
        reset();
        m_task = &task;
        m_ancestors = task.ancestors;
        m_driveDevice = task.device;
        m_basePath = task.parentPath;
        Frame& top = m_frames.emplace_back();
        top.fd = task.fd;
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
        closeAll();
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

    void closeAll()
    {
        for (const Frame& frame : m_frames) {
            if (frame.fd >= 0) {
                ::close(frame.fd);
            }
        }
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

    static QStringList cappedItems(const QString& place, const QString& entry)
    {
        return {u"ErrSizeTotal: "_s, formatNumber(kMaxBytes), place, entry};
    }

    // Opens the next subdirectory of the deepest frame and lists it as a new deepest frame.
    void descend()
    {
        const std::size_t parent = m_frames.size() - 1;
        if (m_frames[parent].fd < 0 && !reopen(parent)) {
            // The failure is logged; the rest of its subdirectories count as empty.
            Frame& skipped = m_frames[parent];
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
        Frame child;
        child.name = m_frames[parent].nextChild++;
        if (m_frames[parent].recorded) {
            child.slot = m_frames[parent].j - 1;
            child.recorded = m_frames[parent].depth <= m_levels;
            child.depth = m_frames[parent].depth;
        }
        FileIdentity identity;
        const int error = open(m_frames[parent].fd, m_names.at(child.name), child.fd, identity);
        m_frames.push_back(std::move(child));
        m_identities.push_back(identity);
        const std::size_t index = m_frames.size() - 1;
        if (m_frames[index].fd >= 0) {
            ++m_openCount;
            trimOpen();
        }
        if (m_frames[index].recorded) {
            startRecorded(index, error);
        } else {
            startSummed(index, error);
        }
    }

    // Layout: the next subdirectory of the deepest frame, below the level, goes to a worker.
    void handOver(std::size_t parent);

    // Worker, while other workers wait for work: hands the subdirectories not yet started of the
    // shallowest open directory to them. That directory and those above it then leave their
    // totals to the layout thread as events: from here on, each subdirectory's total becomes a
    // Child event, and each such directory ends with a Close.
    void handOn();

    // Opens `name` below `parentFd` as a directory of the drive: other file systems are not
    // entered, nor a directory that is its own ancestor (a bind mount looping back). Returns 0,
    // kOtherFileSystem or an errno value.
    int open(int parentFd, const char* name, int& fd, FileIdentity& identity) const
    {
        return open(parentFd, name, fd, identity, m_identities.size());
    }
    // The same, for a subdirectory of the frame `ancestorsEnd` - 1.
    int open(int parentFd, const char* name, int& fd, FileIdentity& identity,
             std::size_t ancestorsEnd) const
    {
        struct stat info = {};
        if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
            return errno;
        }
        if (S_ISDIR(info.st_mode) && info.st_dev != m_driveDevice) {
            return kOtherFileSystem;
        }
        const FileIdentity found{info.st_dev, info.st_ino};
        const auto branchEnd = m_identities.begin() + std::ptrdiff_t(ancestorsEnd);
        if (std::find(m_identities.begin(), branchEnd, found) != branchEnd
            || (m_ancestors
                && std::find(m_ancestors->begin(), m_ancestors->end(), found)
                       != m_ancestors->end())) {
            return ELOOP;
        }
        fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return errno;
        }
        identity = found;
        return 0;
    }

    // Keeps at most m_openLimit frames open besides the branch's top, closing the shallowest.
    void trimOpen()
    {
        while (m_openCount > m_openLimit) {
            while (m_frames[m_lowestOpen].fd < 0) {
                ++m_lowestOpen;
            }
            ::close(std::exchange(m_frames[m_lowestOpen].fd, -1));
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
        while (m_frames[base].fd < 0) {
            --base;
        }
        const std::size_t first =
            std::max(base + 1, index + 1 > m_openLimit ? index + 1 - m_openLimit : 0);
        int at = m_frames[base].fd;
        int passing = -1; // an open directory on the way, not kept
        int error = 0;
        for (std::size_t next = base + 1; next < first && error == 0;) {
            m_relativePath.clear();
            while (next < first) {
                const std::string_view name = m_names.view(m_frames[next].name);
                if (!m_relativePath.empty()
                    && m_relativePath.size() + 1 + name.size() >= PATH_MAX) {
                    break;
                }
                if (!m_relativePath.empty()) {
                    m_relativePath.push_back('/');
                }
                m_relativePath.append(name);
                ++next;
            }
            const int fd = ::openat(at, m_relativePath.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            error = fd < 0 ? errno : 0;
            if (passing >= 0) {
                ::close(passing);
            }
            passing = fd;
            at = fd;
        }
        for (std::size_t next = first; next <= index && error == 0; ++next) {
            const int fd = ::openat(at, m_names.at(m_frames[next].name),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            struct stat info = {};
            if (fd < 0 || ::fstat(fd, &info) != 0) {
                error = errno;
            } else if (FileIdentity{info.st_dev, info.st_ino} != m_identities[next]) {
                error = ENOENT; // another directory has taken its name
            }
            if (error != 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                break;
            }
            m_frames[next].fd = fd;
            ++m_openCount;
            at = fd;
        }
        if (passing >= 0) {
            ::close(passing);
        }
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

    // Lists one directory completely: adds file lengths to `total`, calls onDirectory(name) for
    // each subdirectory, onFailure(step label, error, name) for each entry or read that fails,
    // and onCapped(name) when a length takes the total past kMaxBytes.
    template <typename OnDirectory, typename OnFailure, typename OnCapped>
    void list(int fd, qint64& total, OnDirectory&& onDirectory, OnFailure&& onFailure,
              OnCapped&& onCapped)
    {
        for (;;) {
            const ssize_t bytes = ::getdents64(fd, m_buffer.data(), m_buffer.size());
            if (bytes == 0) {
                return;
            }
            if (bytes < 0) {
                onFailure(u"nextdir", errno, std::string_view());
                return;
            }
            for (ssize_t offset = 0; offset < bytes;) {
                const auto* entry = reinterpret_cast<const dirent64*>(m_buffer.data() + offset);
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                    continue;
                }
                if (entry->d_type == DT_DIR) {
                    onDirectory(std::string_view(name));
                    continue;
                }
                struct stat info = {};
                if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    // Type unknown and unreadable: handled as a subdirectory, whose listing
                    // then fails in its turn; a file that vanished is left out of the totals.
                    const int error = errno;
                    if (entry->d_type == DT_UNKNOWN) {
                        onFailure(u"dircheck", error, std::string_view(name));
                        onDirectory(std::string_view(name));
                    } else {
                        onFailure(u"totaladd", error, std::string_view(name));
                    }
                    continue;
                }
                if (S_ISDIR(info.st_mode)) {
                    onDirectory(std::string_view(name));
                } else if (addBytes(total, countedBytes(info, m_sizes))) {
                    onCapped(std::string_view(name));
                }
            }
        }
    }

    // Lists a recorded directory: its subdirectory entries behind `count`, then its dot entry
    // in front of them.
    void startRecorded(std::size_t index, int openError)
    {
        WalkLists& l = *m_lists;
        Frame& frame = m_frames[index];
        if (index > 0) {
            frame.mypath = l.dirs[frame.slot] + u'\\';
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
        if (frame.fd >= 0) {
            list(
                frame.fd, frame.total,
                [&](std::string_view entry) {
                    ++frame.i;
                    if (frame.i >= l.capacity() - 1) {
                        l.grow(frame.i + WalkLists::kStep);
                    }
                    l.dirs[frame.i - 1] = frame.mypath + recordedName(entry);
                    m_names.push(entry);
                },
                [&](QStringView location, int error, std::string_view entry) {
                    failRecorded(frame, location, error, entry);
                },
                [&](std::string_view entry) {
                    if (!std::exchange(frame.capped, true)) {
                        writeLine(cappedItems(frame.mypath, recordedName(entry)));
                    }
                });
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
        if (frame.i > c + 2) {
            noteTwins(c + 2, frame.i);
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

    // Whether entries first..last (slots numbered from 1) hold two names that fold alike.
    void noteTwins(qsizetype first, qsizetype last)
    {
        QStringList keys;
        keys.reserve(last - first + 1);
        for (qsizetype slot = first; slot <= last; ++slot) {
            keys.append(places::foldKey(places::LeafName(m_lists->dirs[slot - 1])));
        }
        keys.sort();
        m_twinsListed = m_twinsListed || std::adjacent_find(keys.begin(), keys.end()) != keys.end();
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
        if (frame.fd >= 0) {
            list(
                frame.fd, frame.total, [&](std::string_view entry) { m_names.push(entry); },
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
        if (frame.fd >= 0) {
            ::close(frame.fd);
            if (index > 0) {
                --m_openCount;
            }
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
            text = m_lists->dirs[m_frames[top].slot] + u'\\';
            ++below;
        } else {
            text = m_basePath;
        }
        for (; below <= index; ++below) {
            text += recordedName(m_names.view(m_frames[below].name)) + u'\\';
        }
        return text;
    }

    void failRecorded(Frame& frame, QStringView location, int error, std::string_view entry)
    {
        if (!entry.empty()) {
            frame.myname = recordedName(entry);
        }
        writeLine({u"ErrSizeDirs: "_s, formatNumber(error), systemMessage(error),
                   u"mypath:"_s + frame.mypath, u"myname:"_s + frame.myname,
                   u"errloc:"_s + location, formatNumber(frame.j), formatNumber(frame.i),
                   formatNumber(frame.k), formatNumber(m_lists->dirs.size()),
                   formatNumber(m_lists->ds.size())});
    }

    void failSummed(std::size_t index, int error, std::string_view entry)
    {
        writeLine(summedFailure(pathText(index), error, entry));
    }

    static QStringList summedFailure(const QString& path, int error, std::string_view entry)
    {
        return {u"ErrSizeDir: "_s, formatNumber(error), systemMessage(error), path,
                recordedName(entry)};
    }

    // Follows the failure line of a directory that could not be opened for listing, in words a
    // reader of the log takes in at once. `path` is its recorded path with trailing backslash.
    // A directory not entered because it is its own ancestor was not left unread.
    static bool unreadable(int error) noexcept { return error > 0 && error != ELOOP; }
    static QStringList unreadLine(const QString& path, int error)
    {
        QString message = systemMessage(error);
        if (!message.isEmpty()) {
            message[0] = message[0].toLower();
        }
        return {u"could not read "_s + path.chopped(1) + u": "_s + message
                + u"; counted as empty"_s};
    }

    const Mode m_mode;
    const FileSizes m_sizes;
    const std::size_t m_openLimit;
    std::vector<char> m_buffer;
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

// The workers and the tasks waiting for them.
class Pool
{
public:
    Pool(int workers, FileSizes sizes)
        : m_maxQueued(std::size_t(workers) + 2)
    {
        const std::size_t openLimit =
            std::max(kOpenWorkerLeast, kOpenWorkers / std::size_t(workers));
        for (int w = 0; w < workers; ++w) {
            m_threads.emplace_back([this, sizes, openLimit] { work(sizes, openLimit); });
        }
    }
    ~Pool()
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
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(std::shared_ptr<Task> task)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(task));
            m_queued.store(m_queue.size(), std::memory_order_relaxed);
        }
        m_work.notify_one();
    }

    // Whether the layout may queue another task now (the waiting tasks hold descriptors).
    [[nodiscard]] bool roomForTask()
    {
        const std::lock_guard lock(m_mutex);
        return m_queue.size() < m_maxQueued;
    }

    // A worker waits for work, none is queued, and the results not yet taken leave room for
    // more: read at every directory, without the lock.
    [[nodiscard]] bool hungry() const noexcept
    {
        return m_idle.load(std::memory_order_relaxed) > 0
               && m_queued.load(std::memory_order_relaxed) == 0 && unresolved() < kMaxUnresolved;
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
    void wait(const Task& task, bool orRoom)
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

private:
    void work(FileSizes sizes, std::size_t openLimit)
    {
        Branch branch(Branch::Mode::Worker, sizes, kWorkerListingBytes, openLimit);
        branch.pool = this;
        for (;;) {
            std::shared_ptr<Task> task;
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
            // The layout thread is woken only for what it waits for: on two cores every
            // needless wake-up takes the place of a worker.
            if (wake) {
                m_progress.notify_one();
            }
            branch.run(*task);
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

    const std::size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_work;     // a task was queued, or the pool stops
    std::condition_variable m_progress; // a task was taken or done
    std::deque<std::shared_ptr<Task>> m_queue;
    std::atomic<std::size_t> m_queued = 0; // m_queue.size(), for reading without the lock
    std::atomic<int> m_idle = 0;           // workers waiting for a task
    std::atomic<std::size_t> m_unresolved = 0;
    bool m_stopping = false;
    // What the layout thread waits for: this task done, or room in the queue.
    const Task* m_awaited = nullptr;
    bool m_roomAwaited = false;
    std::vector<std::thread> m_threads;
};

void Branch::handOver(std::size_t parent)
{
    Frame& frame = m_frames[parent];
    const std::size_t name = frame.nextChild++;
    const qsizetype slot = frame.j - 1;
    ++frame.j;
    auto task = std::make_shared<Task>();
    const int error = open(frame.fd, m_names.at(name), task->fd, task->identity);
    if (task->fd < 0) {
        m_lists->ds[slot] = 0;
        if (error > 0) {
            writeLine(summedFailure(m_lists->dirs[slot] + u'\\', error, {}));
        }
        if (unreadable(error)) {
            writeLine(unreadLine(m_lists->dirs[slot] + u'\\', error));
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
           && (m_frames[from].fd < 0 || !m_frames[from].handed.empty()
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
        const int error = open(frame.fd, m_names.at(child), task->fd, task->identity, from + 1);
        task->name = m_names.view(child);
        if (task->fd < 0) {
            // Nothing to size; its failure line, if any, goes out in its turn.
            const QString path = parentPath + recordedName(m_names.view(child)) + u'\\';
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
                 threads > 1 ? kOpenLayout : kOpenBranch)
    {
        branch.log = &log;
        if (threads > 1) {
            pool = std::make_unique<Pool>(threads, sizes);
            branch.pool = pool.get();
            branch.events = &events;
        }
    }

    RunLog& log;
    Branch branch;
    std::unique_ptr<Pool> pool;
    // Layout: what waits for its turn, and the recorded directories whose totals are being
    // summed, the drive root first.
    std::deque<Event> events;
    struct Summing
    {
        qint64 total = 0;
        bool capped = false;
        qsizetype slot = -1;
        QString place;
        std::string name; // below the level: as listed
    };
    std::vector<Summing> summing;
    qint64 driveTotal = 0;
    WalkLists* lists = nullptr;
    qsizetype* count = nullptr;

    // The walk of one drive.
    qint64 sizeDrive(const QByteArray& root, const QString& driveName, WalkLists& driveLists,
                     qsizetype& driveCount, int depth, int levels)
    {
        lists = &driveLists;
        count = &driveCount;
        branch.startDrive(root, driveName, driveLists, driveCount, depth, levels);
        if (pool) {
            summing.clear();
            driveTotal = 0;
            while (!branch.done()) {
                takeTurns(false);
                branch.step();
            }
            takeTurns(true);
        } else {
            while (!branch.done()) {
                branch.step();
            }
            driveTotal = branch.total();
        }
        if (branch.twinsListed()) {
            mergeTwins(branch.firstEntry(),
                       driveName.endsWith(u'\\') ? driveName.chopped(1) : driveName);
        }
        return driveTotal;
    }

    // Layout: takes every event whose turn has come; then returns when the layout may go on
    // (or, once it is done, when nothing is left), waiting for the workers meanwhile.
    void takeTurns(bool layoutDone)
    {
        for (;;) {
            while (!events.empty()) {
                Event& front = events.front();
                if (front.kind != Event::Kind::Task) {
                    take(front);
                    events.pop_front();
                    continue;
                }
                if (!front.task->done.load(std::memory_order_acquire)) {
                    break;
                }
                // The task's events take its place.
                const std::shared_ptr<Task> task = std::move(front.task);
                events.pop_front();
                pool->taken();
                events.insert(events.begin(), std::make_move_iterator(task->events.begin()),
                              std::make_move_iterator(task->events.end()));
            }
            if (layoutDone ? events.empty()
                           : pool->unresolved() < kMaxUnresolved && events.size() < kMaxEvents
                                 && pool->roomForTask()) {
                return;
            }
            pool->wait(*events.front().task, !layoutDone && pool->unresolved() < kMaxUnresolved
                                                 && events.size() < kMaxEvents);
        }
    }

    // Takes one event other than a task in its turn.
    void take(Event& event)
    {
        switch (event.kind) {
        case Event::Kind::Line:
            log.write(event.line);
            break;
        case Event::Kind::Open:
            summing.push_back({event.total, event.capped, event.slot, std::move(event.place),
                               std::move(event.name)});
            break;
        case Event::Kind::Child:
            addChild(event.total, event.capped, event.slot,
                     [&] { return recordedName(std::string_view(event.name)); });
            break;
        case Event::Kind::Close: {
            const Summing done = std::move(summing.back());
            summing.pop_back();
            if (summing.empty()) {
                driveTotal = done.total;
            } else {
                addChild(done.total, done.capped, done.slot, [&] {
                    return done.name.empty() ? places::LeafName(lists->dirs[done.slot]).toString()
                                             : recordedName(std::string_view(done.name));
                });
            }
            break;
        }
        case Event::Kind::Task:
            break;
        }
    }

    // A subdirectory's total into its parent's, as the one-thread walk adds it.
    template <typename Name> void addChild(qint64 total, bool capped, qsizetype slot, Name&& name)
    {
        Summing& parent = summing.back();
        if (slot >= 0) {
            lists->ds[slot] = total;
        }
        const bool overflow = addBytes(parent.total, total);
        if (overflow && !capped && !parent.capped) {
            log.write(cappedTotalLine(parent.place, name()));
        }
        parent.capped = parent.capped || overflow || capped;
    }

    // Case twins: rebuilds the drive's entries from `first` (the root's dot entry, an index into
    // the lists) with the places that fold alike under one parent merged.
    void mergeTwins(qsizetype first, const QString& rootPath)
    {
        WalkLists& l = *lists;
        std::vector<Place> tree(1);
        read(tree, 0, rootPath, first, *count);
        merge(tree, 0, rootPath);
        QStringList dirs;
        QList<qint64> ds;
        write(tree, 0, rootPath, dirs, ds);
        for (qsizetype n = 0; n < dirs.size(); ++n) {
            l.dirs[first + n] = dirs[n];
            l.ds[first + n] = ds[n];
        }
        // Slots past the count hold an empty path and 0.
        for (qsizetype n = first + dirs.size(); n < *count; ++n) {
            l.dirs[n].clear();
            l.ds[n] = 0;
        }
        *count = first + dirs.size();
    }

    // Reads the breakdown of `place` whose dot entry is at `at`; returns the index behind it.
    qsizetype read(std::vector<Place>& tree, std::size_t place, const QString& path, qsizetype at,
                   qsizetype end) const
    {
        const WalkLists& l = *lists;
        tree[place].brokenDown = true;
        tree[place].dot = l.ds[at];
        qsizetype next = at + 1;
        for (; next < end && places::ParentPath(l.dirs[next]) == path
               && places::LeafName(l.dirs[next]) != places::kDotLeaf;
             ++next) {
            tree[place].children.push_back(tree.size());
            tree.push_back({places::LeafName(l.dirs[next]).toString(), l.ds[next], false, 0, {}});
        }
        for (std::size_t n = 0; n < tree[place].children.size(); ++n) {
            const std::size_t child = tree[place].children[n];
            const QString childPath = places::join(path, tree[child].leaf);
            if (next < end && l.dirs[next].size() == childPath.size() + 2
                && l.dirs[next].startsWith(childPath) && l.dirs[next].endsWith(u"\\."_s)) {
                next = read(tree, child, childPath, next, end);
            }
        }
        return next;
    }

    void merge(std::vector<Place>& tree, std::size_t place, const QString& path)
    {
        std::vector<std::size_t> kept;
        QHash<QString, std::size_t> byKey;
        for (const std::size_t child : tree[place].children) {
            const QString key = places::foldKey(tree[child].leaf);
            const auto found = byKey.constFind(key);
            if (found == byKey.constEnd()) {
                byKey.insert(key, kept.size());
                kept.push_back(child);
                continue;
            }
            Place& into = tree[kept[*found]];
            const Place& twin = tree[child];
            const QString intoPath = places::join(path, into.leaf);
            log.write(PrintLine(RunLog::now()).zone(u"CaseTwin: ").zone(intoPath).zone(twin.leaf));
            // Totals already at the limit were logged by the walk.
            const auto add = [&](qint64& total, qint64 bytes, QStringView entry) {
                const bool below = total < kMaxBytes && bytes < kMaxBytes;
                if (addBytes(total, bytes) && below) {
                    log.write(cappedTotalLine(QString(intoPath + u'\\'), entry));
                }
            };
            add(into.size, twin.size, twin.leaf);
            if (twin.brokenDown) {
                into.brokenDown = true;
                add(into.dot, twin.dot, places::kDotLeaf);
            }
            into.children.insert(into.children.end(), twin.children.begin(), twin.children.end());
        }
        tree[place].children = std::move(kept);
        for (const std::size_t child : tree[place].children) {
            merge(tree, child, places::join(path, tree[child].leaf));
        }
    }

    // Lays out a broken-down place by the walk's rule: dot entry, subdirectories, then their
    // breakdowns in the same order.
    void write(const std::vector<Place>& tree, std::size_t place, const QString& path,
               QStringList& dirs, QList<qint64>& ds) const
    {
        dirs.append(places::join(path, places::kDotLeaf));
        ds.append(tree[place].dot);
        for (const std::size_t child : tree[place].children) {
            dirs.append(places::join(path, tree[child].leaf));
            ds.append(tree[child].size);
        }
        for (const std::size_t child : tree[place].children) {
            if (tree[child].brokenDown) {
                write(tree, child, places::join(path, tree[child].leaf), dirs, ds);
            }
        }
    }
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
