/*
 * Builds one lazily made stream each over standard output and standard error. finishOutput turns
 * any failed write of standard output into status 2, with the reason given on standard error.
 * shown and masked both pass locations through displayLocation.
 */
#include "console.h"

#include "location.h"

#include <QFileDevice>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrom::dbtool {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

int finishOutput(int status)
{
    QTextStream& stream = out();
    stream.flush();
    // The stream flushes its file, which flushes the C stream; flushing that again catches a
    // failure the stream's own state may not show.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    // Output counts as written only when the stream's status, the C flush and the C stream's error
    // flag all show no failure.
    if (stream.status() == QTextStream::Ok && flushed && std::ferror(stdout) == 0) {
        return status;
    }
    QString reason;
    if (const auto* file = qobject_cast<QFileDevice*>(stream.device());
        file != nullptr && file->error() != QFileDevice::NoError) {
        reason = file->errorString();
    } else if (flushError != 0) {
        reason = QString::fromLocal8Bit(std::strerror(flushError));
    } else {
        reason = u"write error"_s;
    }
    err() << "volmarkdb: the output could not be written: " << reason << "\n";
    err().flush();
    return 2;
}

QString shown(const QString& location)
{
    return displayLocation(location);
}

QString masked(const QString& text, const QString& location)
{
    // An empty location would match at every position, so the text is returned as it is.
    if (location.isEmpty()) {
        return text;
    }
    QString result = text;
    return result.replace(location, displayLocation(location));
}

} // namespace kestrom::dbtool
