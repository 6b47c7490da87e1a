#include "location.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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
    QFile file(path);
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw fileError(file, path);
    }
    if (file.atEnd()) {
        throw Error(u"the location file holds no database path: "_s + path);
    }
    QByteArray line = file.readLine();
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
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
