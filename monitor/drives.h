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

// Whether a mount is a fixed local disk: a block device under /dev that is neither a loop nor a
// RAM device, with a disk file system type. `removable` answers for a device's kernel name.
[[nodiscard]] bool isFixedDiskMount(const MountEntry& mount, bool removable);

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
