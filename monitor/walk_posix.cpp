// The walk on POSIX systems: it lists directories relative to open directory descriptors
// (openat, getdents64, fstatat with AT_SYMLINK_NOFOLLOW), takes each entry's type from the
// listing, reads lengths of non-directories only, and builds path texts only for directories
// it records and for failure lines, never per file.

#include "drives.h"
#include "places.h"
#include "runlog.h"
#include "walk.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

void WalkLists::grow(qsizetype newCapacity)
{
    if (newCapacity > dirs.size()) {
        dirs.resize(newCapacity);
        ds.resize(newCapacity);
    }
}

namespace {

// Directories open at once along the current branch; a deeper directory is not entered (one
// failure line). The limit keeps the descriptor count and the recursion depth bounded.
constexpr std::size_t kMaxNesting = 1024;

// One listing buffer for the whole walk: a directory's listing is always finished before any
// of its subdirectories is listed.
constexpr std::size_t kListingBytes = 256 * 1024;

using places::recordedName;

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// An open directory, closed with its owner.
class DirFd
{
public:
    DirFd() = default;
    explicit DirFd(int fd)
        : m_fd(fd)
    {}
    ~DirFd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    DirFd(DirFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {}
    DirFd& operator=(DirFd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Names of a directory's subdirectories, in listing order, in one buffer per directory.
class NameList
{
public:
    void add(std::string_view name)
    {
        m_offsets.push_back(m_text.size());
        m_text.append(name);
        m_text.push_back('\0');
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_offsets.size(); }
    [[nodiscard]] const char* at(std::size_t i) const noexcept
    {
        return m_text.c_str() + m_offsets[i];
    }

private:
    std::string m_text;
    std::vector<std::size_t> m_offsets;
};

// The chain of names from a recorded directory down to the one being sized, so that a failure
// line below the level limit can name its directory without building a path per directory.
struct PathLink
{
    const PathLink* parent = nullptr;
    const QString* base = nullptr; // the recorded path at the top of the chain (with backslash)
    std::string_view name;

    [[nodiscard]] QString text() const
    {
        if (parent == nullptr) {
            return *base;
        }
        return parent->text() + recordedName(name) + u'\\';
    }
};

struct FileIdentity
{
    dev_t device;
    ino_t inode;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Why a directory was not listed: 0 when it is open, -1 when it belongs to another file system
// (not walked, not a failure), an errno value otherwise.
struct OpenResult
{
    DirFd fd;
    int error = 0;
};

} // namespace

struct Walker::Impl
{
    explicit Impl(RunLog& runLog)
        : log(runLog)
        , buffer(kListingBytes)
    {
        // Allow one descriptor per open directory of the deepest branch we enter.
        rlimit limit = {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kMaxNesting + 64) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kMaxNesting + 64);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

    RunLog& log;
    std::vector<char> buffer;
    std::vector<FileIdentity> ancestors; // the open directories of the current branch
    dev_t driveDevice = 0;

    // Opens `name` below `parentFd` (an absolute path when parentFd is AT_FDCWD) as a
    // directory of the drive: other file systems are not entered, nor a directory that is its
    // own ancestor (a bind mount looping back).
    OpenResult openDirectory(int parentFd, const char* name, bool isRoot)
    {
        OpenResult result;
        if (ancestors.size() >= kMaxNesting) {
            result.error = ENAMETOOLONG;
            return result;
        }
        struct stat info = {};
        if (!isRoot) {
            if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
                result.error = errno;
                return result;
            }
            if (S_ISDIR(info.st_mode) && info.st_dev != driveDevice) {
                result.error = -1;
                return result;
            }
            if (std::find(ancestors.begin(), ancestors.end(),
                          FileIdentity{info.st_dev, info.st_ino})
                != ancestors.end()) {
                result.error = ELOOP;
                return result;
            }
        }
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
        const int fd = ::openat(parentFd, name, flags);
        if (fd < 0) {
            result.error = errno;
            return result;
        }
        result.fd = DirFd(fd);
        if (isRoot) {
            if (::fstat(fd, &info) != 0) {
                result.error = errno;
                result.fd = DirFd();
                return result;
            }
            driveDevice = info.st_dev;
        }
        ancestors.push_back({info.st_dev, info.st_ino});
        return result;
    }

    void closeDirectory(OpenResult& dir)
    {
        if (dir.fd.valid()) {
            ancestors.pop_back();
        }
    }

    // Lists one directory completely: adds file lengths to `total`, calls onDirectory(name) for
    // each subdirectory, and onFailure(step label, error, name) for each entry or read that fails.
    template <typename OnDirectory, typename OnFailure>
    void list(int fd, qint64& total, OnDirectory&& onDirectory, OnFailure&& onFailure)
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
                } else {
                    total += info.st_size;
                }
            }
        }
    }

    qint64 sizeDirs(int parentFd, const char* name, bool isRoot, const QString& path,
                    WalkLists& lists, qsizetype& count, int depth, int levels)
    {
        // Slots are numbered from 1 as the log reports them: slot n is lists[n - 1].
        const QString mypath = path.endsWith(u'\\') ? path : path + u'\\';
        qint64 total = 0;
        qsizetype i = count + 1;
        qsizetype j = 0;
        qsizetype k = 0;
        QString myname;
        const auto fail = [&](QStringView location, int error, std::string_view entry) {
            if (!entry.empty()) {
                myname = recordedName(entry);
            }
            log.write(PrintLine(RunLog::now())
                          .zone(u"ErrSizeDirs: ")
                          .zone(qint64(error))
                          .zone(systemMessage(error))
                          .zone(u"mypath:"_s + mypath)
                          .zone(u"myname:"_s + myname)
                          .zone(u"errloc:"_s + location)
                          .zone(qint64(j))
                          .zone(qint64(i))
                          .zone(qint64(k))
                          .zone(qint64(lists.dirs.size()))
                          .zone(qint64(lists.ds.size())));
        };

        OpenResult dir = openDirectory(parentFd, name, isRoot);
        if (dir.error > 0) {
            fail(u"firstdirget", dir.error, std::string_view());
        }
        NameList subdirectories;
        if (dir.fd.valid()) {
            list(
                dir.fd.get(), total,
                [&](std::string_view entry) {
                    ++i;
                    if (i >= lists.capacity() - 1) {
                        lists.grow(i + WalkLists::kStep);
                    }
                    lists.dirs[i - 1] = mypath + recordedName(entry);
                    subdirectories.add(entry);
                },
                fail);
        }

        const qsizetype c = count;
        if (c + 1 > lists.capacity()) {
            lists.grow(c + 1 + WalkLists::kStep);
        }
        lists.dirs[c] = mypath + u'.';
        lists.ds[c] = total;

        k = c;
        count = i;
        ++depth;
        for (j = k + 2; j <= i; ++j) {
            const char* child = subdirectories.at(std::size_t(j - k - 2));
            if (depth <= levels) {
                lists.ds[j - 1] = sizeDirs(dir.fd.get(), child, false, lists.dirs[j - 1], lists,
                                           count, depth, levels);
            } else {
                const QString base = lists.dirs[j - 1] + u'\\';
                const PathLink link{nullptr, &base, {}};
                lists.ds[j - 1] = sizeDir(dir.fd.get(), child, link);
            }
            total += lists.ds[j - 1];
        }
        closeDirectory(dir);
        return total;
    }

    qint64 sizeDir(int parentFd, const char* name, const PathLink& link)
    {
        qint64 total = 0;
        const auto fail = [&](int error, std::string_view entry) {
            log.write(PrintLine(RunLog::now())
                          .zone(u"ErrSizeDir: ")
                          .zone(qint64(error))
                          .zone(systemMessage(error))
                          .zone(link.text())
                          .zone(recordedName(entry)));
        };
        OpenResult dir = openDirectory(parentFd, name, false);
        if (!dir.fd.valid()) {
            if (dir.error > 0) {
                fail(dir.error, std::string_view());
            }
            return 0;
        }
        NameList subdirectories;
        list(
            dir.fd.get(), total, [&](std::string_view entry) { subdirectories.add(entry); },
            [&](QStringView, int error, std::string_view entry) { fail(error, entry); });
        for (std::size_t n = 0; n < subdirectories.size(); ++n) {
            const char* child = subdirectories.at(n);
            const PathLink childLink{&link, link.base, child};
            total += sizeDir(dir.fd.get(), child, childLink);
        }
        closeDirectory(dir);
        return total;
    }
};

Walker::Walker(RunLog& log)
    : m_impl(std::make_unique<Impl>(log))
{}

Walker::~Walker() = default;

qint64 Walker::SizeDirs(const Drive& drive, WalkLists& lists, qsizetype& count, int depth,
                        int levels)
{
    const QByteArray root = QFile::encodeName(drive.path);
    return m_impl->sizeDirs(AT_FDCWD, root.constData(), true, drive.name, lists, count, depth,
                            levels);
}

} // namespace kestrom::monitor
