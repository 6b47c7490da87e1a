/*
 * Gives the walk its POSIX directory steps: the text of an error, the bytes a file counts for, and
 * the checked opening of a subdirectory. It also reopens a branch of directories, first by
 * relative paths and then one checked name at a time. Results are errno values or 0 rather than
 * exceptions. Descriptors are held in Descriptor, so every early return closes what was opened.
 */
#include "dirs_posix.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kestrom::monitor {

QString systemMessage(int error)
{
    char text[256] = {};
    // The returned pointer is used because the GNU strerror_r may return a static string instead
    // of filling `text`.
    return QString::fromLocal8Bit(::strerror_r(error, text, sizeof text));
}

qint64 countedBytes(const struct stat& info, FileSizes sizes) noexcept
{
    const qint64 length = info.st_size;
    if (sizes == FileSizes::Length) {
        return length;
    }
    // st_blocks counts units of 512 bytes, whatever the file system's block size.
    const qint64 allocated =
        info.st_blocks > kMaxBytes / 512 ? kMaxBytes : qint64(info.st_blocks) * 512;
    // Length is counted unless the allocation exceeds it by kSlackBytes or more. A 1000-byte file
    // in one 4096-byte allocation counts 1000 while the difference stays below kSlackBytes.
    return length - allocated < kSlackBytes ? length : allocated;
}

int openSubdirectory(int parentFd, const char* name, dev_t driveDevice,
                     std::span<const FileIdentity> branch, const Identities* ancestors,
                     Descriptor& fd, FileIdentity& identity)
{
    struct stat info = {};
    // Stats without following a symlink or triggering an automount, so the device and loop checks
    // see the entry itself.
    if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
        return errno;
    }
    // Only directories are checked against the drive's device. For a non-directory, the
    // O_DIRECTORY open below fails instead.
    if (S_ISDIR(info.st_mode) && info.st_dev != driveDevice) {
        return kOtherFileSystem;
    }
    const FileIdentity found{info.st_dev, info.st_ino};
    if (std::find(branch.begin(), branch.end(), found) != branch.end()
        || (ancestors != nullptr
            && std::find(ancestors->begin(), ancestors->end(), found) != ancestors->end())) {
        return ELOOP;
    }
    // O_NOFOLLOW makes a symlink that took the name after the stat fail rather than be followed.
    fd.reset(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.isOpen()) {
        return errno;
    }
    identity = found;
    return 0;
}

int reopenBranch(int at, std::size_t from, std::size_t first, std::size_t last,
                 const std::function<const char*(std::size_t)>& nameOf,
                 std::span<const FileIdentity> identities,
                 const std::function<void(std::size_t, Descriptor)>& keep, std::string& scratch)
{
    Descriptor passing; // an open directory on the way, not kept
    int error = 0;
    for (std::size_t next = from; next < first && error == 0;) {
        scratch.clear();
        while (next < first) {
            const std::string_view name = nameOf(next);
            // A name is always added to an empty path, so each pass advances even when one name
            // alone reaches PATH_MAX.
            if (!scratch.empty() && scratch.size() + 1 + name.size() >= PATH_MAX) {
                break;
            }
            if (!scratch.empty()) {
                scratch.push_back('/');
            }
            scratch.append(name);
            ++next;
        }
        Descriptor fd(
            ::openat(at, scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        error = fd.isOpen() ? 0 : errno;
        // The move closes the previous passing directory only after the new path was opened below
        // it.
        passing = std::move(fd);
        at = passing.get();
    }
    for (std::size_t next = first; next <= last && error == 0; ++next) {
        // The remaining names are opened one at a time, each below the directory just kept.
        Descriptor fd(::openat(at, nameOf(next), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info = {};
        if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0) {
            error = errno;
        } else if (FileIdentity{info.st_dev, info.st_ino} != identities[next]) {
            error = ENOENT; // another directory has taken its name
        }
        if (error != 0) {
            break;
        }
        at = fd.get();
        keep(next, std::move(fd));
    }
    return error;
}

} // namespace kestrom::monitor
