#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

// One line of the mount table, its octal escapes ("\040" for a blank) decoded.
struct MountEntry
{
    QByteArray device;
    QByteArray mountPoint;
    QByteArray type;
};

[[nodiscard]] QList<MountEntry> parseMountTable(const QByteArray& text);

// Whether a mount is a local disk file system (ext4, xfs, vfat, ...) on a block device under /dev.
[[nodiscard]] bool isDiskMount(const MountEntry& mount);
// Whether a block device (its kernel name, "sda1") is fixed: not removable, not a loop or RAM
// device.
[[nodiscard]] bool isFixedDevice(const QString& kernel, bool removable);
// The kernel's name of a block device ("sda1" for /dev/sda1 or a /dev/disk/by-* link to it).
[[nodiscard]] QString kernelName(const QByteArray& device);

// Parses the "Drives" setting: entries separated by ";", each NAME=PATH or a bare PATH (name =
// path). Drive letters are upper-cased ("c:" becomes "C:").
[[nodiscard]] QList<Drive> parseDrivesSetting(const QString& value);

// The node's fixed drives in mount-table order, each device once at its first mount point, or
// the "Drives" setting's drives when that setting exists. Names that hold a backslash are
// skipped with a log line, as is any failure to read the mount table. Returns the count.
qsizetype GetFixedDiskDrives(QList<Drive>& drives, RunLog& log);

// Free bytes users can still write, and the total bytes, of the file system holding `path`;
// 0 when the system cannot tell.
[[nodiscard]] qint64 GetDiskFree(const QString& path);
[[nodiscard]] qint64 GetDiskSize(const QString& path);

} // namespace kestrom::monitor
