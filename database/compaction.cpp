// Compaction of a database file: a compacted copy, kept as the backup, from which the database
// takes its new contents in place.

#include "upkeepsteps.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// Changes whenever another connection has written to the file since the last call.
qint64 dataVersion(SqliteDatabase& db)
{
    return db.query(u"PRAGMA data_version"_s, {})->value(0).toLongLong();
}

// Creates `path` empty, refusing a file that is already there (whatever it is, it is not ours).
void claimName(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        throw DbError(-1, systemError(err) + u": "_s + path);
    }
    ::close(fd);
}

// Makes sure the compacted copy is on the disk before the old backup goes.
void syncFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw DbError(-1, systemError(err) + u": "_s + path);
    }
    ::close(fd);
}

// Writes the compacted copy of the locked database. The name must be free; a copy that fails
// half way is removed.
void writeCompactedCopy(SqliteDatabase& db, const QString& target)
{
    claimName(target);
    try {
        db.execute(u"VACUUM INTO ?1"_s, {engineFileName(target)});
        syncFile(target);
    } catch (...) {
        QFile::remove(target);
        throw;
    }
}

// Deletes the old backup and renames the compacted copy to its name. Returns the system's words
// for a failure, empty on success; the copy then stays.
QString replaceBackup(const UpkeepResult& result)
{
    QFile::remove(result.backup); // a failure shows in the rename
    QFile copy(result.compacted);
    return copy.rename(result.backup) ? QString() : copy.errorString();
}

} // namespace

void compactStep(SqliteDatabase& db, UpkeepResult& result)
{
    const auto fail = [&](UpkeepStep step, const QString& description) {
        result.failed = step;
        result.description = description;
    };

    // The copy is written while others may still read and, between its reads, write: the lock is
    // held only while the database takes its new contents.
    const qint64 version = dataVersion(db);
    try {
        writeCompactedCopy(db, result.compacted);
    } catch (const DbError& error) {
        return fail(UpkeepStep::Compact, error.description());
    }
    if (const QString error = replaceBackup(result); !error.isEmpty()) {
        return fail(UpkeepStep::Rename, error);
    }
    try {
        lockExclusively(db);
        if (dataVersion(db) != version) {
            // A program saved since the copy was read: a new copy, made under the lock, holds
            // its rows too.
            writeCompactedCopy(db, result.compacted);
            if (const QString error = replaceBackup(result); !error.isEmpty()) {
                return fail(UpkeepStep::Rename, error);
            }
        }
        SqliteDatabase compacted(result.backup, OpenMode::ReadOnly);
        copyDatabase(compacted.handle(), db.handle());
    } catch (const DbError& error) {
        return fail(UpkeepStep::Compact, error.description());
    }
}

} // namespace kestrom::db
