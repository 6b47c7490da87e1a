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

QString dirsPeriodIndexSql()
{
    return uR"(CREATE INDEX Dirs_Period ON Dirs (pdate, DirParentKey, DirKey, Volmark))"_s;
}

QString largePlacesIndexSql()
{
    return uR"(CREATE INDEX Dirs_Large ON Dirs (pdate, Volmark, DirParentKey, DirKey)
    WHERE Volmark >= %1 OR Volmark < 0)"_s.arg(kLargeBytes);
}

namespace {

// Every text column that queries or seeks compare has a folded twin "<name>Key" (binary
// collation) that the indexes use. The history indexes lead with pdate: a run appends its rows
// at the end of them, so a save into a large database stays as fast as into a new one. Queries
// that name one or two periods seek them directly; a history over a range of periods (one place,
// or the node rows of the network total) joins Periods to Dirs on pdate, which seeks
// (pdate, DirParentKey, DirKey) once per period. A second index led by the place would serve it
// too, but costs every save a random insert per row: ten times slower into a long history. The
// history index of Dirs also holds the bytes: a read of sizes that went to the table would visit
// one table page per row (the network total: one per node and period; the top growers: every
// row of two periods, more than the page cache holds), while the index holds them side by side.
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
    dirsPeriodIndexSql(),
    largePlacesIndexSql(),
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

const QList<KeyColumn>& schemaKeyColumns()
{
    static const QList<KeyColumn> columns = {
        {u"Dirs"_s, u"Dir"_s, u"DirKey"_s},
        {u"Dirs"_s, u"DirParent"_s, u"DirParentKey"_s},
        {u"Parents"_s, u"DirParent"_s, u"DirParentKey"_s},
        {u"Disks"_s, u"Disk"_s, u"DiskKey"_s},
        {u"Disks"_s, u"DiskParent"_s, u"DiskParentKey"_s},
        {u"Todo"_s, u"Nodename"_s, u"NodenameKey"_s},
        {u"Todo"_s, u"DirParent"_s, u"DirParentKey"_s},
    };
    return columns;
}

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

void verifyDatabase(Database& db)
{
    for (const QString& table : {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s, u"Todo"_s}) {
        const auto found = db.query(
            u"SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE"_s,
            {table});
        if (found->eof()) {
            throw DbError(-1, u"no such table: "_s + table, Error::Kind::NotADatabase);
        }
    }
    const auto defaults = db.query(u"SELECT 1 FROM Todo WHERE NodenameKey = ?1"_s,
                                   {QString::fromUtf16(kDefaultNodeName)});
    if (defaults->eof()) {
        throw DbError(-1, u"the Todo table has no default row (%1)"_s.arg(
                              QString::fromUtf16(kDefaultNodeName)));
    }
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
