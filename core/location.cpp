#include "location.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// The password's places in a server URI, as [begin, end) offsets into it: the part of the user
// information after its first ':' and the value of every "password" parameter. The URI is
// taken apart by hand rather than by QUrl: QUrl re-encodes what it does not change, while a
// location must keep every other character exactly as the user wrote it.
QList<std::pair<qsizetype, qsizetype>> passwordSpans(QStringView uri)
{
    QList<std::pair<qsizetype, qsizetype>> spans;
    const qsizetype authority = uri.indexOf(u"://") + 3;
    qsizetype authorityEnd = uri.size();
    for (const QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = uri.indexOf(end, authority);
        if (at >= 0 && at < authorityEnd) {
            authorityEnd = at;
        }
    }
    // The user information ends at the last '@' of the authority (a password may hold an
    // unencoded '@').
    const qsizetype at = uri.first(authorityEnd).lastIndexOf(u'@');
    if (at >= authority) {
        const qsizetype colon = uri.first(at).indexOf(u':', authority);
        if (colon >= 0) {
            spans.append({colon + 1, at});
        }
    }
    const qsizetype query = uri.indexOf(u'?', authorityEnd);
    if (query >= 0) {
        const qsizetype fragment = uri.indexOf(u'#', query);
        const qsizetype queryEnd = fragment < 0 ? uri.size() : fragment;
        qsizetype begin = query + 1;
        while (begin < queryEnd) {
            qsizetype end = uri.indexOf(u'&', begin);
            if (end < 0 || end > queryEnd) {
                end = queryEnd;
            }
            const QStringView parameter = uri.sliced(begin, end - begin);
            const qsizetype equals = parameter.indexOf(u'=');
            if (equals >= 0
                && parameter.first(equals).trimmed().compare(u"password", Qt::CaseInsensitive)
                       == 0) {
                spans.append({begin + equals + 1, end});
            }
            begin = end + 1;
        }
    }
    return spans;
}

} // namespace

bool isServerLocation(QStringView location)
{
    return location.startsWith(u"postgresql://", Qt::CaseInsensitive)
           || location.startsWith(u"postgres://", Qt::CaseInsensitive);
}

QString displayLocation(const QString& location)
{
    if (!isServerLocation(location)) {
        return location;
    }
    QString shown = location;
    const auto spans = passwordSpans(location);
    // From the last to the first, so that the earlier offsets stay true.
    for (auto span = spans.crbegin(); span != spans.crend(); ++span) {
        shown.replace(span->first, span->second - span->first, u"****"_s);
    }
    return shown;
}

QString withoutPassword(const QString& location)
{
    if (!isServerLocation(location)) {
        return location;
    }
    QString stored = location;
    const auto spans = passwordSpans(location);
    for (auto span = spans.crbegin(); span != spans.crend(); ++span) {
        if (stored.at(span->first - 1) == u':') {
            // "user:secret@": the ':' goes with the password.
            stored.remove(span->first - 1, span->second - span->first + 1);
            continue;
        }
        // "password=secret": the whole parameter goes, with the '&' or '?' that joined it.
        qsizetype begin = stored.lastIndexOf(u'=', span->first - 1);
        begin = std::max(stored.lastIndexOf(u'&', begin), stored.lastIndexOf(u'?', begin));
        qsizetype end = span->second;
        if (stored.at(begin) == u'?') {
            // The first parameter: keep the '?' and drop the '&' after it, if any.
            ++begin;
            if (end < stored.size() && stored.at(end) == u'&') {
                ++end;
            }
        }
        stored.remove(begin, end - begin);
    }
    if (stored.endsWith(u'?')) {
        stored.chop(1);
    }
    return stored;
}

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
    file.write(withoutPassword(databasePath).toUtf8());
    file.write("\r\n");
    if (!file.commit()) {
        throw fileError(file, path);
    }
}

} // namespace kestrom
