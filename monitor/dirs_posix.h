#pragma once

#include "walk.h"

#include <QString>
#include <QStringView>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Directories as the walk reads them on POSIX systems: descriptors that close with their owner,
// the identity that tells a directory from the one that later takes its name, the checked open of
// a subdirectory, the reopen of a branch by relative paths, and the listing with its lengths, kept
// for another thread when asked.
// Callable on any thread; nothing here knows the walk's entries, order or log.
namespace kestrom::monitor {

// A directory descriptor, closed with its owner; moved, never copied.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept
        : m_fd(fd)
    {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept
        : m_fd(other.release())
    {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    [[nodiscard]] bool isOpen() const noexcept { return m_fd >= 0; }
    // -1 when closed; still owned by this.
    [[nodiscard]] int get() const noexcept { return m_fd; }
    // Hands the descriptor to a new owner, which closes it.
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) noexcept
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

using Identities = std::vector<FileIdentity>;

// Why a directory was not opened: it belongs to another file system (not walked, not a failure).
inline constexpr int kOtherFileSystem = -1;

// The text of an errno value.
[[nodiscard]] QString systemMessage(int error);

// The bytes a file counts for, as FileSizes says.
[[nodiscard]] qint64 countedBytes(const struct stat& info, FileSizes sizes) noexcept;

// Opens `name` below `parentFd` as a directory of the drive on `driveDevice`: other file systems
// are not entered, nor a directory found among `branch` or `ancestors` (a bind mount looping
// back). Returns 0 (with `fd` and `identity` set), kOtherFileSystem or an errno value.
[[nodiscard]] int openSubdirectory(int parentFd, const char* name, dev_t driveDevice,
                                   std::span<const FileIdentity> branch,
                                   const Identities* ancestors, Descriptor& fd,
                                   FileIdentity& identity);

// Opens again, below the open directory `at`, a branch of closed directories numbered from
// `from` to `last`, `nameOf(n)` naming each in its parent: those before `first` by relative paths
// of at most PATH_MAX bytes, not kept; then one name at a time, each checked to be the directory
// `identities[n]` it was and handed to `keep(n, descriptor)`. Returns 0, or the errno value of
// the first that failed (ENOENT when another directory has taken its name); those kept before it
// stay kept. `scratch` holds the relative paths (reused between calls).
[[nodiscard]] int reopenBranch(int at, std::size_t from, std::size_t first, std::size_t last,
                               const std::function<const char*(std::size_t)>& nameOf,
                               std::span<const FileIdentity> identities,
                               const std::function<void(std::size_t, Descriptor)>& keep,
                               std::string& scratch);

// One directory's listing kept for another thread: what DirectoryLister::list reports, in its
// order, so that the thread that lays out the entries takes it as if it had listed the directory
// itself. The directory's total starts from 0.
struct Listing
{
    enum class Kind : std::uint8_t
    {
        Directory,
        Failure,
        Capped,
    };
    struct Step
    {
        Kind kind = Kind::Directory;
        int error = 0;        // Failure: the errno value
        QStringView location; // Failure: the step label, a literal
        std::size_t name = 0; // into `names`
        std::size_t length = 0;
    };
    qint64 total = 0;
    std::string names;
    std::vector<Step> steps;

    void add(Kind kind, int error, QStringView location, std::string_view name)
    {
        steps.push_back({kind, error, location, names.size(), name.size()});
        names.append(name);
    }

    // Calls the handlers as DirectoryLister::list would have, and sets `total`.
    template <typename OnDirectory, typename OnFailure, typename OnCapped>
    void replay(qint64& intoTotal, OnDirectory&& onDirectory, OnFailure&& onFailure,
                OnCapped&& onCapped) const
    {
        intoTotal = total;
        for (const Step& step : steps) {
            const std::string_view name(names.data() + step.name, step.length);
            switch (step.kind) {
            case Kind::Directory:
                onDirectory(name);
                break;
            case Kind::Failure:
                onFailure(step.location, step.error, name);
                break;
            case Kind::Capped:
                onCapped(name);
                break;
            }
        }
    }
};

// A directory opened by one thread (`fd`, or `openError` says why not) and listed by another.
struct ListedAhead
{
    Descriptor fd;
    FileIdentity identity;
    int openError = 0;
    Listing listing;
};

// Lists one directory completely, into a buffer of its own: adds file lengths to `total`, calls
// onDirectory(name) for each subdirectory, onFailure(step label, error, name) for each entry or
// read that fails, and onCapped(name) when a length takes the total past kMaxBytes.
class DirectoryLister
{
public:
    DirectoryLister(FileSizes sizes, std::size_t bufferBytes)
        : m_sizes(sizes)
        , m_buffer(std::make_unique_for_overwrite<char[]>(bufferBytes))
        , m_bufferBytes(bufferBytes)
    {}

    template <typename OnDirectory, typename OnFailure, typename OnCapped>
    void list(int fd, qint64& total, OnDirectory&& onDirectory, OnFailure&& onFailure,
              OnCapped&& onCapped)
    {
        for (;;) {
            const ssize_t bytes = ::getdents64(fd, m_buffer.get(), m_bufferBytes);
            if (bytes == 0) {
                return;
            }
            if (bytes < 0) {
                onFailure(u"nextdir", errno, std::string_view());
                return;
            }
            for (ssize_t offset = 0; offset < bytes;) {
                const auto* entry = reinterpret_cast<const dirent64*>(m_buffer.get() + offset);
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

    // Lists one directory into `listing`, for another thread to replay.
    void record(int fd, Listing& listing)
    {
        listing = {};
        list(
            fd, listing.total,
            [&](std::string_view name) { listing.add(Listing::Kind::Directory, 0, {}, name); },
            [&](QStringView location, int error, std::string_view name) {
                listing.add(Listing::Kind::Failure, error, location, name);
            },
            [&](std::string_view name) { listing.add(Listing::Kind::Capped, 0, {}, name); });
    }

private:
    const FileSizes m_sizes;
    // Left uninitialised: the kernel fills what a listing needs, so the pages that only a very
    // large directory would reach are never touched (most of the buffer, in most trees).
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_bufferBytes;
};

} // namespace kestrom::monitor
