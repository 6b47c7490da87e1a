#include "location.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrom {

namespace {

QString locationPath(const QString& programFolder)
{
    return QDir(programFolder).filePath(QString::fromUtf16(kLocationFileName));
}

// The failure of `file` with its path named once: Qt's words sometimes name it already
// ("Existing file ... is not writable"), sometimes not ("Permission denied").
Error fileError(const QFileDevice& file, const QString& path)
{
    const QString reason = file.errorString();
    return Error(reason.contains(path) ? reason : reason + u": "_s + path);
}

} // namespace

std::optional<QString> readLocationFile(const QString& programFolder)
{
    const QString path = locationPath(programFolder);
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    // Opened without waiting (a FIFO would otherwise block the open until a writer comes) and
    // checked on the open descriptor itself, so that nothing can be swapped in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw Error(QString::fromLocal8Bit(std::strerror(errno)) + u": "_s + path);
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw Error(u"the location file is not a regular file: "_s + path);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw fileError(file, path);
    }
    if (file.atEnd()) {
        throw Error(u"the location file holds no database path: "_s + path);
    }
    // The line and its CR LF at most; a longer one is no path.
    QByteArray line = file.readLine(kMaxLocationLine + 2);
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.size() > kMaxLocationLine) {
        throw Error(u"the first line of the location file is longer than %1 KiB: %2"_s
                        .arg(kMaxLocationLine / 1024)
                        .arg(path));
    }
    return QString::fromUtf8(line);
}

void writeLocationFile(const QString& programFolder, const QString& databasePath)
{
    const QString path = locationPath(programFolder);
    // Written aside and renamed into place: a failed write leaves the earlier file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw fileError(file, path);
    }
    file.write(databasePath.toUtf8());
    file.write("\r\n");
    if (!file.commit()) {
        throw fileError(file, path);
    }
}

} // namespace kestrom
