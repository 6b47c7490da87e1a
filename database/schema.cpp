#include "schema.h"

#include "database.h"
#include "dberror.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// Every text column that queries or seeks compare has a folded twin "<name>Key" (binary
// collation) that the indexes use. The history indexes lead with pdate: a run appends its rows
// at the end of them, so a save into a large database stays as fast as into a new one, and the
// viewer's queries all name one or two periods (or enumerate periods from Periods).
const std::array kSchema = {
    uR"(CREATE TABLE Periods (
    pdate TEXT NOT NULL PRIMARY KEY
))"_s,
    uR"(CREATE TABLE Dirs (
    pdate TEXT NOT NULL,
    Dir TEXT NOT NULL,
    DirParent TEXT NOT NULL,
    Volmark INTEGER NOT NULL DEFAULT 0,
    DirKey TEXT NOT NULL,
    DirParentKey TEXT NOT NULL
))"_s,
    uR"(CREATE INDEX Dirs_Period ON Dirs (pdate, DirParentKey, DirKey))"_s,
    uR"(CREATE TABLE Parents (
    pdate TEXT NOT NULL,
    DirParent TEXT NOT NULL,
    DirParentKey TEXT NOT NULL
))"_s,
    uR"(CREATE INDEX Parents_Period ON Parents (pdate, DirParentKey))"_s,
    uR"(CREATE TABLE Disks (
    pdate TEXT NOT NULL,
    Disk TEXT NOT NULL,
    DiskParent TEXT NOT NULL,
    DiskFree INTEGER NOT NULL DEFAULT 0,
    DiskSize INTEGER NOT NULL DEFAULT 0,
    DiskKey TEXT NOT NULL,
    DiskParentKey TEXT NOT NULL
))"_s,
    uR"(CREATE INDEX Disks_Period ON Disks (pdate, DiskParentKey, DiskKey))"_s,
    uR"(CREATE TABLE Todo (
    Nodename TEXT NOT NULL,
    DirParent TEXT NOT NULL,
    Levels INTEGER,
    LogFile TEXT,
    NodenameKey TEXT NOT NULL,
    DirParentKey TEXT NOT NULL
))"_s,
    uR"(CREATE UNIQUE INDEX Todo_Todo ON Todo (NodenameKey, DirParentKey))"_s,
};

const std::array kIndexes = {
    IndexInfo{u"Todo", u"Todo", u"Todo_Todo", {u"Nodename"_s, u"DirParent"_s}},
};

} // namespace

const IndexInfo* findIndex(QStringView table, QStringView name)
{
    for (const IndexInfo& index : kIndexes) {
        if (index.table.compare(table, Qt::CaseInsensitive) == 0
            && index.name.compare(name, Qt::CaseInsensitive) == 0) {
            return &index;
        }
    }
    return nullptr;
}

void createDatabase(const QString& path, int levels)
{
    // Claim the name atomically: a file that appears between a check and the create must not
    // be taken over.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        throw DbError(-1, (err == EEXIST ? u"file already exists"_s
                                         : QString::fromLocal8Bit(std::strerror(err)))
                              + u": "_s + path);
    }
    ::close(fd);

    try {
        const auto db = openDatabase(path);
        Transaction transaction(*db);
        for (const QString& statement : kSchema) {
            db->execute(statement);
        }
        const auto todo = db->openTable(u"Todo"_s);
        todo->addNew();
        todo->setField(u"Nodename", QString::fromUtf16(kDefaultNodeName));
        todo->setField(u"DirParent", QString::fromUtf16(kDefaultNodeName));
        todo->setField(u"Levels", levels);
        todo->update();
        db->execute(u"PRAGMA user_version = %1"_s.arg(kSchemaVersion));
        db->execute(u"PRAGMA application_id = %1"_s.arg(kApplicationId));
        transaction.commit();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

} // namespace kestrom::db
