#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kestrom::monitor {

class RunLog;

// A fixed drive as the monitor measures it: `name` is the first component of every recorded
// path below it (a mount point such as "/" or "/home", or a name given in the "Drives" setting
// such as "C:"), `path` is where its tree is in the file system.
struct Drive
{
    QString name;
    QString path;
    friend bool operator==(const Drive&, const Drive&) = default;
};

// One line of the kernel's mount table (/proc/self/mountinfo), its octal escapes ("\040" for a
// blank) decoded.
struct MountEntry
{
    QByteArray device; // the file system's device number, "major:minor"
    QByteArray root;   // the directory of that file system seen at the mount point: "/", "/@home"
    QByteArray mountPoint; // "/home"
    QByteArray type;       // "ext4"
    QByteArray source;     // "/dev/sda2"
    QByteArray subvolume;  // a btrfs subvolume's id ("subvolid=" of the options); empty elsewhere
};

[[nodiscard]] QList<MountEntry> parseMountInfo(const QByteArray& text);

// Whether a block device, by its kernel name ("sda1"), is removable.
using RemovableCheck = std::function<bool(const QString& kernel)>;

// The fixed drives of a mount table (the text of /proc/self/mountinfo), in table order, each
// named by its mount point: local disk file systems (ext4, xfs, btrfs, vfat, ...) on block
// devices under /dev that are neither removable nor loop or RAM devices. One drive per mounted
// tree, so that each place is measured once: a tree mounted twice (a bind mount, a subvolume
// mounted again) counts at its first mount point, and a directory mounted from inside a tree
// that is already a drive counts as part of that drive. Subvolumes of one btrfs partition
// ("/" and "/home") are trees of their own.
[[nodiscard]] QList<Drive> chooseMountedDrives(const QByteArray& mountInfo,
                                               const RemovableCheck& isRemovable);

// The node's fixed drives: the "Drives" setting's entries (parseDrivesSetting) when it holds any,
// else the mounted drives (chooseMountedDrives). A drive is skipped with a log line when its name
// is empty or holds a backslash, when its name folds to the key of a drive already taken ("D:"
// after "d:"), and, for a setting entry, when its path is not absolute or is not an existing
// directory. A mount table that cannot be read is logged too. Returns the count.
qsizetype GetFixedDiskDrives(QList<Drive>& drives, RunLog& log);

// Free bytes users can still write, and the total bytes, of the file system holding `path`;
// 0 when the system cannot tell.
[[nodiscard]] qint64 GetDiskFree(const QString& path);
[[nodiscard]] qint64 GetDiskSize(const QString& path);

} // namespace kestrom::monitor
