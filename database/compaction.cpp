// Compaction of a database file: a compacted copy, kept as the backup, from which the database
// takes its new contents in place.

#include "schema.h"
#include "upkeepsteps.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// The start of every SQLite file, and where its header keeps the application id.
constexpr char kMagic[] = "SQLite format 3";
constexpr int kApplicationIdAt = 68;

// Changes whenever another connection has written to the file since the last call.
qint64 dataVersion(SqliteDatabase& db)
{
    return db.query(u"PRAGMA data_version"_s, {})->value(0).toLongLong();
}

DbError fileError(int err, const QString& path, const QString& why = {})
{
    return DbError(-1,
                   systemError(err) + u": "_s + path + (why.isEmpty() ? QString() : u"; "_s + why));
}

// Whether the file at `path` is a Kestrom database, as an earlier backup of this one is: an
// SQLite file with Kestrom's application id or, made by hand before the id was set, with
// Kestrom's tables.
bool isKestromDatabase(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArrayView(kMagic, sizeof kMagic))) {
        return false;
    }
    const auto id = qFromBigEndian<quint32>(header.constData() + kApplicationIdAt);
    if (id != 0) {
        return id == quint32(kApplicationId);
    }
    try {
        SqliteDatabase db(path, OpenMode::ReadOnly);
        verifyDatabase(db);
        return true;
    } catch (const DbError&) {
        return false;
    }
}

// The backup takes the place of an earlier backup only: whatever else holds its name stays.
void checkBackupName(const QString& backup)
{
    const QFileInfo info(backup);
    if (!info.exists() && !info.isSymLink()) {
        return;
    }
    if (!info.isFile()) {
        throw fileError(EEXIST, backup, u"not a regular file, it is left as it is"_s);
    }
    if (!isKestromDatabase(backup)) {
        throw fileError(EEXIST, backup,
                        u"not a Kestrom database or an earlier backup of this one, it is left as "
                        "it is"_s);
    }
}

// Removes a compacted copy that an earlier compaction left when it was stopped (killed, or the
// machine went down): what no running compaction holds, and what a compaction writes (an empty
// file, or an SQLite file as far as it got). Anything else is not ours and stays.
void removeLeftoverCopy(const QString& path, QStringList& notes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        throw fileError(errno, path);
    }
    const auto refuse = [&](const QString& why) {
        ::close(fd);
        throw fileError(EEXIST, path, why);
    };
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        refuse(u"not a regular file, it is left as it is"_s);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        refuse(u"another compaction is writing it"_s);
    }
    char start[sizeof kMagic] = {};
    const ssize_t got = ::read(fd, start, sizeof start);
    if (got != 0
        && (got != ssize_t(sizeof start)
            || QByteArrayView(start, got) != QByteArrayView(kMagic, sizeof kMagic))) {
        refuse(u"not a compacted copy left by an earlier run, it is left as it is"_s);
    }
    // Removed while the lock is held, so that no other compaction takes it for its own meanwhile.
    if (::unlink(native.constData()) != 0) {
        const int err = errno;
        ::close(fd);
        throw fileError(err, path);
    }
    QFile::remove(path + u"-journal"_s);
    ::close(fd);
    notes.append(
        u"removed %1, a compacted copy left by an earlier compaction that was stopped"_s.arg(path));
}

// The compacted copy's name, created empty and locked (flock) by this run until the copy has
// been renamed, so that another compaction can tell a copy being written from a leftover.
class CopyClaim
{
public:
    CopyClaim(const QString& path, QStringList& notes)
    {
        const QByteArray native = QFile::encodeName(path);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                struct stat mine = {};
                struct stat named = {};
                // Another compaction may have taken the new file for a leftover between its
                // creation and its lock.
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0
                    && ::stat(native.constData(), &named) == 0 && mine.st_ino == named.st_ino
                    && mine.st_dev == named.st_dev) {
                    m_fd = fd;
                    return;
                }
                ::close(fd);
                throw fileError(EEXIST, path, u"another compaction is writing it"_s);
            }
            if (errno != EEXIST) {
                throw fileError(errno, path);
            }
            removeLeftoverCopy(path, notes);
        }
        throw fileError(EEXIST, path);
    }
    ~CopyClaim() { ::close(m_fd); }
    CopyClaim(const CopyClaim&) = delete;
    CopyClaim& operator=(const CopyClaim&) = delete;

private:
    int m_fd = -1;
};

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
        throw fileError(err, path);
    }
    ::close(fd);
}

// Writes the compacted copy of the database to `target`, claimed empty. A copy that fails half
// way (a full disk) is removed, with the journal the engine may have left beside it.
void writeCompactedCopy(SqliteDatabase& db, const QString& target)
{
    try {
        db.execute(u"VACUUM INTO ?1"_s, {engineFileName(target)});
        syncFile(target);
    } catch (...) {
        QFile::remove(target);
        QFile::remove(target + u"-journal"_s);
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
        checkBackupName(result.backup);
        const CopyClaim claim(result.compacted, result.notes);
        writeCompactedCopy(db, result.compacted);
        if (const QString error = replaceBackup(result); !error.isEmpty()) {
            return fail(UpkeepStep::Rename, error);
        }
    } catch (const DbError& error) {
        return fail(UpkeepStep::Compact, error.description());
    }
    try {
        lockExclusively(db);
        if (dataVersion(db) != version) {
            // A program saved since the copy was read: a new copy, made under the lock, holds
            // its rows too.
            const CopyClaim claim(result.compacted, result.notes);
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
