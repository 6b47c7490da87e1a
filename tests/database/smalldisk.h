#pragma once

// A small file system of the test's own, to fill up: a tmpfs mounted on a folder, which needs
// root; a test without it skips its full-disk case.

#include <QFile>
#include <QString>

#include <sys/mount.h>
#include <unistd.h>

namespace kestrom::test {

// Mounted where it can be (root), unmounted with the object.
class SmallDisk
{
public:
    SmallDisk(const QString& folder, qint64 bytes)
        : m_folder(folder)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        m_mounted = ::geteuid() == 0
                    && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                               options.constData())
                           == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted) {
            (void)::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    [[nodiscard]] bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace kestrom::test
