// Drive survey and drive bytes on Linux: the kernel's mount table, sysfs and statvfs.

#include "drives.h"
#include "drivessetting.h"
#include "places.h"
#include "runlog.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

namespace {

constexpr auto kMountTable = "/proc/self/mountinfo";

QByteArray unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray octal = field.mid(i + 1, 3);
            bool ok = false;
            const int code = octal.toInt(&ok, 8);
            if (ok && octal.size() == 3) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

// The "subvolid=" value of a mount's file-system options ("rw,subvolid=257,subvol=/@home").
QByteArray subvolumeOf(const QByteArray& options)
{
    for (const QByteArray& option : options.split(',')) {
        if (option.startsWith("subvolid=")) {
            return option.mid(9);
        }
    }
    return {};
}

// Whether a mount is a local disk file system on a block device under /dev.
bool isDiskMount(const MountEntry& mount)
{
    static const QSet<QByteArray> diskTypes = {"ext2",     "ext3",  "ext4",    "xfs",    "btrfs",
                                               "f2fs",     "vfat",  "exfat",   "ntfs",   "ntfs3",
                                               "jfs",      "hfs",   "hfsplus", "nilfs2", "reiserfs",
                                               "bcachefs", "msdos", "udf",     "ufs",    "minix"};
    return mount.source.startsWith("/dev/") && diskTypes.contains(mount.type);
}

// Loop, RAM and compressed-RAM devices are never fixed drives, whatever sysfs says.
bool isVirtualDevice(const QString& kernel)
{
    return kernel.startsWith(u"loop"_s) || kernel.startsWith(u"ram"_s)
           || kernel.startsWith(u"zram"_s);
}

// The kernel's name of a block device ("sda1" for /dev/sda1 or a /dev/disk/by-* link to it).
QString kernelName(const QByteArray& device)
{
    const QFileInfo info(QFile::decodeName(device));
    const QString resolved = info.canonicalFilePath();
    return QFileInfo(resolved.isEmpty() ? info.filePath() : resolved).fileName();
}

// Whether the directory `root` of a file system lies strictly inside its directory `ancestor`
// (both as the mount table gives them: "/" or a path without trailing slash).
bool isInside(const QByteArray& root, const QByteArray& ancestor)
{
    if (ancestor == "/") {
        return root != "/";
    }
    return root.size() > ancestor.size() && root.startsWith(ancestor)
           && root[ancestor.size()] == '/';
}

// Reads the "removable" flag of a device, or of the disk a partition belongs to.
bool isRemovable(const QString& kernel)
{
    const QString sysPath = QFileInfo(u"/sys/class/block/"_s + kernel).canonicalFilePath();
    if (sysPath.isEmpty()) {
        return false;
    }
    QDir disk(sysPath);
    if (QFileInfo::exists(disk.filePath(u"partition"_s))) {
        disk.cdUp();
    }
    QFile flag(disk.filePath(u"removable"_s));
    return flag.open(QIODevice::ReadOnly) && flag.readAll().trimmed() == "1";
}

void logSurveyFailure(RunLog& log, int error, const QString& message, qint64 position,
                      const QString& rest, qsizetype count)
{
    log.write(PrintLine(RunLog::now())
                  .zone(u"ErrGetFixedDiskDrives: ")
                  .zone(qint64(error))
                  .zone(message)
                  .zone(position)
                  .zone(rest)
                  .zone(qint64(count)));
}

struct PathFault
{
    int error;
    QString message;
};

// Why a path given in the setting cannot be measured as a drive; nullopt when it can.
std::optional<PathFault> unusableDrivePath(const QString& path)
{
    if (!path.startsWith(u'/')) {
        return PathFault{EINVAL, u"the path of a drive must be absolute"_s};
    }
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        return PathFault{error, qt_error_string(error)};
    }
    if (!S_ISDIR(info.st_mode)) {
        return PathFault{ENOTDIR, qt_error_string(ENOTDIR)};
    }
    return std::nullopt;
}

qint64 diskBytes(const QString& path, bool total)
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return qint64(info.f_frsize) * qint64(total ? info.f_blocks : info.f_bavail);
}

} // namespace

QList<MountEntry> parseMountInfo(const QByteArray& text)
{
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL FIELDS...] - TYPE SOURCE OPTIONS
    QList<MountEntry> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (separator < 0 || separator + 2 >= fields.size()) {
            continue;
        }
        mounts.append({fields[2], unescapeMountField(fields[3]), unescapeMountField(fields[4]),
                       unescapeMountField(fields[separator + 1]),
                       unescapeMountField(fields[separator + 2]),
                       subvolumeOf(fields.value(separator + 3))});
    }
    return mounts;
}

QList<Drive> chooseMountedDrives(const QByteArray& mountInfo, const RemovableCheck& isRemovable)
{
    QList<MountEntry> disks;
    for (const MountEntry& mount : parseMountInfo(mountInfo)) {
        // The cheap tests first: sysfs is asked only about disk mounts.
        if (!isDiskMount(mount)) {
            continue;
        }
        const QString kernel = kernelName(mount.source);
        if (!isVirtualDevice(kernel) && !isRemovable(kernel)) {
            disks.append(mount);
        }
    }
    // A tree is identified by its file system (device and btrfs subvolume) and its root inside
    // that file system. The walk of a drive reaches every directory of its tree that is not a
    // subvolume of its own, so a mount is left out when another mount shows the same root
    // earlier in the table, or a root that holds its own.
    QList<Drive> drives;
    for (qsizetype i = 0; i < disks.size(); ++i) {
        const MountEntry& mount = disks[i];
        bool measuredElsewhere = false;
        for (qsizetype j = 0; j < disks.size() && !measuredElsewhere; ++j) {
            const MountEntry& other = disks[j];
            if (j == i || other.device != mount.device || other.subvolume != mount.subvolume) {
                continue;
            }
            measuredElsewhere = other.root == mount.root ? j < i : isInside(mount.root, other.root);
        }
        if (!measuredElsewhere) {
            const QString point = QFile::decodeName(mount.mountPoint);
            drives.append({point, point});
        }
    }
    return drives;
}

qsizetype GetFixedDiskDrives(QList<Drive>& drives, RunLog& log)
{
    drives.clear();
    // A blank setting ("", " ; ;") overrides nothing.
    const QList<DriveEntry> entries =
        parseDrivesSetting(readSettingText(u"Options", u"Drives", QString()));
    const bool fromSetting = !entries.isEmpty();
    QList<Drive> candidates;
    if (fromSetting) {
        for (const DriveEntry& entry : entries) {
            candidates.append({entry.name, entry.path});
        }
    } else {
        QFile table(QString::fromLatin1(kMountTable));
        if (!table.open(QIODevice::ReadOnly)) {
            const int error = errno;
            logSurveyFailure(log, error, table.errorString(), 0, table.fileName(), 0);
            return 0;
        }
        candidates = chooseMountedDrives(table.readAll(), isRemovable);
    }
    QSet<QString> keys;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Drive& drive = candidates[i];
        // A skipped drive is named as the administrator wrote it, or by its mount point.
        const auto skip = [&](int error, const QString& message) {
            logSurveyFailure(log, error, message, qint64(i + 1),
                             fromSetting ? entries[i].text : drive.name, drives.size());
        };
        // The drive's name is the first component of every recorded path.
        if (drive.name.contains(u'\\') || drive.name.isEmpty()) {
            skip(EINVAL, u"a drive name must be given and hold no backslash"_s);
            continue;
        }
        if (fromSetting) {
            if (const auto fault = unusableDrivePath(drive.path)) {
                skip(fault->error, fault->message);
                continue;
            }
        }
        // Names that fold alike share every key of the database: the second would be added to
        // the first.
        const QString key = places::foldKey(drive.name);
        if (keys.contains(key)) {
            skip(EEXIST, u"a drive whose name differs only in case is measured already"_s);
            continue;
        }
        keys.insert(key);
        drives.append(drive);
    }
    return drives.size();
}

qint64 GetDiskFree(const QString& path)
{
    return diskBytes(path, false);
}

qint64 GetDiskSize(const QString& path)
{
    return diskBytes(path, true);
}

} // namespace kestrom::monitor
