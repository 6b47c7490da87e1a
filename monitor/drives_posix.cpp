// Drive survey and drive bytes on Linux: the mount table, sysfs and statvfs.

#include "drives.h"
#include "runlog.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

namespace {

constexpr auto kMountTable = "/proc/self/mounts";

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

qint64 diskBytes(const QString& path, bool total)
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return qint64(info.f_frsize) * qint64(total ? info.f_blocks : info.f_bavail);
}

} // namespace

QList<MountEntry> parseMountTable(const QByteArray& text)
{
    QList<MountEntry> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3) {
            continue;
        }
        mounts.append({unescapeMountField(fields[0]), unescapeMountField(fields[1]),
                       unescapeMountField(fields[2])});
    }
    return mounts;
}

bool isDiskMount(const MountEntry& mount)
{
    static const QSet<QByteArray> diskTypes = {"ext2",     "ext3",  "ext4",    "xfs",    "btrfs",
                                               "f2fs",     "vfat",  "exfat",   "ntfs",   "ntfs3",
                                               "jfs",      "hfs",   "hfsplus", "nilfs2", "reiserfs",
                                               "bcachefs", "msdos", "udf",     "ufs",    "minix"};
    return mount.device.startsWith("/dev/") && diskTypes.contains(mount.type);
}

bool isFixedDevice(const QString& kernel, bool removable)
{
    return !removable && !kernel.startsWith(u"loop"_s) && !kernel.startsWith(u"ram"_s)
           && !kernel.startsWith(u"zram"_s);
}

QString kernelName(const QByteArray& device)
{
    const QFileInfo info(QFile::decodeName(device));
    const QString resolved = info.canonicalFilePath();
    return QFileInfo(resolved.isEmpty() ? info.filePath() : resolved).fileName();
}

QList<Drive> parseDrivesSetting(const QString& value)
{
    QList<Drive> drives;
    for (const QString& rawEntry : value.split(u';', Qt::SkipEmptyParts)) {
        const QString entry = rawEntry.trimmed();
        if (entry.isEmpty()) {
            continue;
        }
        const qsizetype equals = entry.indexOf(u'=');
        QString name = equals < 0 ? entry : entry.left(equals).trimmed();
        const QString path = equals < 0 ? entry : entry.mid(equals + 1).trimmed();
        if (name.size() == 2 && name[1] == u':' && name[0].isLetter()) {
            name = name.toUpper();
        }
        drives.append({name, path});
    }
    return drives;
}

qsizetype GetFixedDiskDrives(QList<Drive>& drives, RunLog& log)
{
    drives.clear();
    const QString setting = readSettingText(u"Options", u"Drives", QString());
    QList<Drive> candidates;
    if (!setting.isNull()) {
        candidates = parseDrivesSetting(setting);
    } else {
        QFile table(QString::fromLatin1(kMountTable));
        if (!table.open(QIODevice::ReadOnly)) {
            const int error = errno;
            logSurveyFailure(log, error, table.errorString(), 0, table.fileName(), 0);
            return 0;
        }
        QSet<QString> devices;
        for (const MountEntry& mount : parseMountTable(table.readAll())) {
            // The cheap tests first: sysfs is asked only about disk mounts.
            if (!isDiskMount(mount)) {
                continue;
            }
            const QString kernel = kernelName(mount.device);
            if (devices.contains(kernel) || !isFixedDevice(kernel, isRemovable(kernel))) {
                continue;
            }
            devices.insert(kernel);
            const QString point = QFile::decodeName(mount.mountPoint);
            candidates.append({point, point});
        }
    }
    for (const Drive& drive : candidates) {
        // The drive's name is the first component of every recorded path.
        if (drive.name.contains(u'\\') || drive.name.isEmpty()) {
            logSurveyFailure(log, EINVAL, u"a drive name must be given and hold no backslash"_s,
                             qint64(drives.size() + 1), drive.name, drives.size());
            continue;
        }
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
