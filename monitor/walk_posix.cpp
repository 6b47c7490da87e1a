// The walk on POSIX systems: it lists directories relative to open directory descriptors
// (openat, getdents64, fstatat with AT_SYMLINK_NOFOLLOW), takes each entry's type from the
// listing, reads lengths of non-directories only, and builds path texts only for directories
// it records and for log lines, never per file.
//
// The branch being walked is an explicit stack of frames, so that its depth is bounded by the
// file system alone. Only the deepest kOpenBranch directories of the branch stay open; one
// above them that still has subdirectories to walk is opened again from the nearest open
// ancestor when the walk comes back to it, and must still be the directory it was.

#include "drives.h"
#include "places.h"
#include "runlog.h"
#include "walk.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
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

namespace {

// Directories kept open at the deep end of the branch. A deeper branch closes the shallowest
// of them; a directory reopened on the way back brings up to this many below its nearest open
// ancestor with it, so that a long way back reopens once per kOpenBranch levels.
constexpr std::size_t kOpenBranch = 64;

// One listing buffer for the whole walk: a directory's listing is always finished before any
// of its subdirectories is listed.
constexpr std::size_t kListingBytes = 256 * 1024;

// Why a directory was not opened: it belongs to another file system (not walked, not a failure).
constexpr int kOtherFileSystem = -1;

using places::recordedName;

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The names of the subdirectories still to be walked, in one buffer for the whole walk used as
// a stack: a directory's subdirectory names go on top when it is listed and are dropped when it
// is done, and its subdirectories' own names go on top of them meanwhile.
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

} // namespace

struct Walker::Impl
{
    explicit Impl(RunLog& runLog)
        : log(runLog)
        , buffer(kListingBytes)
    {}

    ~Impl()
    {
        for (const Frame& frame : frames) {
            if (frame.fd >= 0) {
                ::close(frame.fd);
            }
        }
    }

    RunLog& log;
    std::vector<char> buffer;
    std::vector<Frame> frames; // the branch: the drive root first
    // The frames' directories, {0, 0} for one not opened; apart, so that looking for a loop
    // through a deep branch reads little memory.
    std::vector<FileIdentity> identities;
    NameStack names;
    std::string relativePath; // reused when reopening
    dev_t driveDevice = 0;
    std::size_t openCount = 0;  // open frames besides the drive root
    std::size_t lowestOpen = 1; // no frame below this index is open, besides the drive root
    bool twinsListed = false;   // two subdirectories of one recorded directory fold alike
    WalkLists* lists = nullptr;
    qsizetype* count = nullptr;
    int levels = 0;

    // The walk of one drive.
    qint64 sizeDrive(const QByteArray& root, const QString& driveName, WalkLists& driveLists,
                     qsizetype& driveCount, int depth, int driveLevels)
    {
        lists = &driveLists;
        count = &driveCount;
        levels = driveLevels;
        frames.clear();
        identities.clear();
        names.clear();
        openCount = 0;
        lowestOpen = 1;
        twinsListed = false;

        Frame& top = frames.emplace_back();
        FileIdentity& topIdentity = identities.emplace_back();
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
            driveDevice = info.st_dev;
        }
        startRecorded(0, error);
        const qsizetype firstEntry = frames[0].k;

        qint64 total = 0;
        while (!frames.empty()) {
            const Frame& frame = frames.back();
            if (frame.nextChild < frame.endChild) {
                descend();
            } else {
                total = finish();
            }
        }
        if (twinsListed) {
            mergeTwins(firstEntry, driveName.endsWith(u'\\') ? driveName.chopped(1) : driveName);
        }
        return total;
    }

    // Opens the next subdirectory of the deepest frame and lists it as a new deepest frame.
    void descend()
    {
        const std::size_t parent = frames.size() - 1;
        if (frames[parent].fd < 0 && !reopen(parent)) {
            // The failure is logged; the rest of its subdirectories count as empty.
            Frame& skipped = frames[parent];
            skipped.j += qsizetype(skipped.endChild - skipped.nextChild);
            skipped.nextChild = skipped.endChild;
            return;
        }
        Frame child;
        child.name = frames[parent].nextChild++;
        if (frames[parent].recorded) {
            child.slot = frames[parent].j - 1;
            child.recorded = frames[parent].depth <= levels;
            child.depth = frames[parent].depth;
        }
        FileIdentity identity;
        const int error = open(frames[parent].fd, names.at(child.name), child.fd, identity);
        frames.push_back(std::move(child));
        identities.push_back(identity);
        const std::size_t index = frames.size() - 1;
        if (frames[index].fd >= 0) {
            ++openCount;
            trimOpen();
        }
        if (frames[index].recorded) {
            startRecorded(index, error);
        } else {
            startSummed(index, error);
        }
    }

    // Opens `name` below `parentFd` as a directory of the drive: other file systems are not
    // entered, nor a directory that is its own ancestor (a bind mount looping back). Returns 0,
    // kOtherFileSystem or an errno value.
    int open(int parentFd, const char* name, int& fd, FileIdentity& identity) const
    {
        struct stat info = {};
        if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
            return errno;
        }
        if (S_ISDIR(info.st_mode) && info.st_dev != driveDevice) {
            return kOtherFileSystem;
        }
        const FileIdentity found{info.st_dev, info.st_ino};
        if (std::find(identities.begin(), identities.end(), found) != identities.end()) {
            return ELOOP;
        }
        fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return errno;
        }
        identity = found;
        return 0;
    }

    // Keeps at most kOpenBranch frames open besides the drive root, closing the shallowest.
    void trimOpen()
    {
        while (openCount > kOpenBranch) {
            while (frames[lowestOpen].fd < 0) {
                ++lowestOpen;
            }
            ::close(std::exchange(frames[lowestOpen].fd, -1));
            --openCount;
            ++lowestOpen;
        }
    }

    // Opens the closed frame `index` again, with up to kOpenBranch - 1 closed frames above it,
    // from its nearest open ancestor: by relative paths of at most PATH_MAX bytes down to the
    // first of them, then one name at a time, each checked to be the directory it was.
    bool reopen(std::size_t index)
    {
        std::size_t base = index - 1;
        while (frames[base].fd < 0) {
            --base;
        }
        const std::size_t first =
            std::max(base + 1, index + 1 > kOpenBranch ? index + 1 - kOpenBranch : 0);
        int at = frames[base].fd;
        int passing = -1; // an open directory on the way, not kept
        int error = 0;
        for (std::size_t next = base + 1; next < first && error == 0;) {
            relativePath.clear();
            while (next < first) {
                const std::string_view name = names.view(frames[next].name);
                if (!relativePath.empty() && relativePath.size() + 1 + name.size() >= PATH_MAX) {
                    break;
                }
                if (!relativePath.empty()) {
                    relativePath.push_back('/');
                }
                relativePath.append(name);
                ++next;
            }
            const int fd =
                ::openat(at, relativePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            error = fd < 0 ? errno : 0;
            if (passing >= 0) {
                ::close(passing);
            }
            passing = fd;
            at = fd;
        }
        for (std::size_t next = first; next <= index && error == 0; ++next) {
            const int fd = ::openat(at, names.at(frames[next].name),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            struct stat info = {};
            if (fd < 0 || ::fstat(fd, &info) != 0) {
                error = errno;
            } else if (FileIdentity{info.st_dev, info.st_ino} != identities[next]) {
                error = ENOENT; // another directory has taken its name
            }
            if (error != 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                break;
            }
            frames[next].fd = fd;
            ++openCount;
            at = fd;
        }
        if (passing >= 0) {
            ::close(passing);
        }
        lowestOpen = std::min(lowestOpen, first);
        trimOpen();
        if (error != 0) {
            if (frames[index].recorded) {
                failRecorded(frames[index], u"lastfor", error, {});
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
            const ssize_t bytes = ::getdents64(fd, buffer.data(), buffer.size());
            if (bytes == 0) {
                return;
            }
            if (bytes < 0) {
                onFailure(u"nextdir", errno, std::string_view());
                return;
            }
            for (ssize_t offset = 0; offset < bytes;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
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
                } else if (addBytes(total, info.st_size)) {
                    onCapped(std::string_view(name));
                }
            }
        }
    }

    // Lists a recorded directory: its subdirectory entries behind `count`, then its dot entry
    // in front of them.
    void startRecorded(std::size_t index, int openError)
    {
        WalkLists& l = *lists;
        Frame& frame = frames[index];
        if (index > 0) {
            frame.mypath = l.dirs[frame.slot] + u'\\';
        }
        const qsizetype c = *count;
        frame.i = c + 1;
        if (openError > 0) {
            failRecorded(frame, u"firstdirget", openError, {});
        }
        frame.firstChild = names.size();
        if (frame.fd >= 0) {
            list(
                frame.fd, frame.total,
                [&](std::string_view entry) {
                    ++frame.i;
                    if (frame.i >= l.capacity() - 1) {
                        l.grow(frame.i + WalkLists::kStep);
                    }
                    l.dirs[frame.i - 1] = frame.mypath + recordedName(entry);
                    names.push(entry);
                },
                [&](QStringView location, int error, std::string_view entry) {
                    failRecorded(frame, location, error, entry);
                },
                [&](std::string_view entry) {
                    if (!std::exchange(frame.capped, true)) {
                        log.write(cappedTotalLine(frame.mypath, recordedName(entry)));
                    }
                });
        }
        frame.nextChild = frame.firstChild;
        frame.endChild = names.size();
        if (c + 1 > l.capacity()) {
            l.grow(c + 1 + WalkLists::kStep);
        }
        l.dirs[c] = frame.mypath + u'.';
        l.ds[c] = frame.total;
        frame.k = c;
        *count = frame.i;
        ++frame.depth;
        frame.j = frame.k + 2;
        if (frame.i > c + 2) {
            noteTwins(c + 2, frame.i);
        }
    }

    // Whether entries first..last (slots numbered from 1) hold two names that fold alike.
    void noteTwins(qsizetype first, qsizetype last)
    {
        QStringList keys;
        keys.reserve(last - first + 1);
        for (qsizetype slot = first; slot <= last; ++slot) {
            keys.append(places::foldKey(places::LeafName(lists->dirs[slot - 1])));
        }
        keys.sort();
        twinsListed = twinsListed || std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

    // Lists a directory below the level: its total, and its subdirectories to walk.
    void startSummed(std::size_t index, int openError)
    {
        if (openError > 0) {
            failSummed(index, openError, {});
        }
        Frame& frame = frames[index];
        frame.firstChild = names.size();
        if (frame.fd >= 0) {
            list(
                frame.fd, frame.total, [&](std::string_view entry) { names.push(entry); },
                [&](QStringView, int error, std::string_view entry) {
                    failSummed(index, error, entry);
                },
                [&](std::string_view entry) {
                    if (!std::exchange(frames[index].capped, true)) {
                        log.write(cappedTotalLine(pathText(index), recordedName(entry)));
                    }
                });
        }
        frame.nextChild = frame.firstChild;
        frame.endChild = names.size();
    }

    // Ends the deepest frame and adds its total to its parent's; returns the total.
    qint64 finish()
    {
        const std::size_t index = frames.size() - 1;
        Frame& frame = frames[index];
        const qint64 total = frame.total;
        const bool capped = frame.capped;
        const std::size_t name = frame.name;
        if (frame.fd >= 0) {
            ::close(frame.fd);
            if (index > 0) {
                --openCount;
            }
        }
        names.truncate(frame.firstChild);
        frames.pop_back();
        identities.pop_back();
        lowestOpen = std::max<std::size_t>(1, std::min(lowestOpen, frames.size()));
        if (frames.empty()) {
            return total;
        }
        Frame& parent = frames.back();
        if (parent.recorded) {
            lists->ds[parent.j - 1] = total;
            ++parent.j;
        }
        const bool overflow = addBytes(parent.total, total);
        if (overflow && !capped && !parent.capped) {
            log.write(cappedTotalLine(pathText(frames.size() - 1), recordedName(names.view(name))));
        }
        parent.capped = parent.capped || overflow || capped;
        return total;
    }

    // The recorded path of a frame's directory with a trailing backslash, built only for a log
    // line: below the level, its first unbroken ancestor's entry and the names below that.
    QString pathText(std::size_t index) const
    {
        if (frames[index].recorded) {
            return frames[index].mypath;
        }
        std::size_t top = index;
        while (frames[top].slot < 0) {
            --top;
        }
        QString text = lists->dirs[frames[top].slot] + u'\\';
        for (std::size_t below = top + 1; below <= index; ++below) {
            text += recordedName(names.view(frames[below].name)) + u'\\';
        }
        return text;
    }

    void failRecorded(Frame& frame, QStringView location, int error, std::string_view entry)
    {
        if (!entry.empty()) {
            frame.myname = recordedName(entry);
        }
        log.write(PrintLine(RunLog::now())
                      .zone(u"ErrSizeDirs: ")
                      .zone(qint64(error))
                      .zone(systemMessage(error))
                      .zone(u"mypath:"_s + frame.mypath)
                      .zone(u"myname:"_s + frame.myname)
                      .zone(u"errloc:"_s + location)
                      .zone(qint64(frame.j))
                      .zone(qint64(frame.i))
                      .zone(qint64(frame.k))
                      .zone(qint64(lists->dirs.size()))
                      .zone(qint64(lists->ds.size())));
    }

    void failSummed(std::size_t index, int error, std::string_view entry)
    {
        log.write(PrintLine(RunLog::now())
                      .zone(u"ErrSizeDir: ")
                      .zone(qint64(error))
                      .zone(systemMessage(error))
                      .zone(pathText(index))
                      .zone(recordedName(entry)));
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

Walker::Walker(RunLog& log)
    : m_impl(std::make_unique<Impl>(log))
{}

Walker::~Walker() = default;

qint64 Walker::SizeDirs(const Drive& drive, WalkLists& lists, qsizetype& count, int depth,
                        int levels)
{
    return m_impl->sizeDrive(QFile::encodeName(drive.path), drive.name, lists, count, depth,
                             levels);
}

} // namespace kestrom::monitor
