#include "schema.h"

#include "database.h"
#include "dberror.h"
#include "location.h"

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
// The layout's statements for `db`: %1 in them stands for the engine's text type, %2 for its
// 64-bit integer type.
QStringList schemaStatements(const Database& db)
{
    const QString text = db.columnType(ColumnType::Text);
    const QString integer = db.columnType(ColumnType::Integer);
    const auto typed = [&](const QString& statement) {
        return QString(statement).replace(u"%1"_s, text).replace(u"%2"_s, integer);
    };
    return {
        typed(uR"(CREATE TABLE Periods (
    pdate %1 NOT NULL PRIMARY KEY
))"_s),
        typed(uR"(CREATE TABLE Dirs (
    pdate %1 NOT NULL,
    Dir %1 NOT NULL,
    DirParent %1 NOT NULL,
    Volmark %2 NOT NULL DEFAULT 0,
    DirKey %1 NOT NULL,
    DirParentKey %1 NOT NULL
))"_s),
        dirsPeriodIndexSql(),
        largePlacesIndexSql(),
        typed(uR"(CREATE TABLE Parents (
    pdate %1 NOT NULL,
    DirParent %1 NOT NULL,
    DirParentKey %1 NOT NULL
))"_s),
        uR"(CREATE INDEX Parents_Period ON Parents (pdate, DirParentKey))"_s,
        typed(uR"(CREATE TABLE Disks (
    pdate %1 NOT NULL,
    Disk %1 NOT NULL,
    DiskParent %1 NOT NULL,
    DiskFree %2 NOT NULL DEFAULT 0,
    DiskSize %2 NOT NULL DEFAULT 0,
    DiskKey %1 NOT NULL,
    DiskParentKey %1 NOT NULL
))"_s),
        uR"(CREATE INDEX Disks_Period ON Disks (pdate, DiskParentKey, DiskKey))"_s,
        typed(uR"(CREATE TABLE Todo (
    Nodename %1 NOT NULL,
    DirParent %1 NOT NULL,
    Levels %2,
    LogFile %1,
    NodenameKey %1 NOT NULL,
    DirParentKey %1 NOT NULL
))"_s),
        uR"(CREATE UNIQUE INDEX Todo_Todo ON Todo (NodenameKey, DirParentKey))"_s,
    };
}

constexpr std::array kTables = {u"Periods", u"Dirs", u"Parents", u"Disks", u"Todo"};

// Makes the tables, indexes and default row in `db`, which holds none of them: one transaction.
void makeLayout(Database& db, int levels)
{
    Transaction transaction(db);
    for (const QString& statement : schemaStatements(db)) {
        db.execute(statement);
    }
    const auto todo = db.openTable(u"Todo"_s);
    todo->addNew();
    todo->setField(u"Nodename", QString::fromUtf16(kDefaultNodeName));
    todo->setField(u"DirParent", QString::fromUtf16(kDefaultNodeName));
    todo->setField(u"Levels", levels);
    todo->update();
    db.setSchemaVersion(kSchemaVersion);
    transaction.commit();
}

// On a server the database itself is made by its administrator (createdb): the layout goes
// into it when it is empty.
void createOnServer(const QString& location, int levels)
{
    const auto db = openDatabase(location);
    if (db->schemaVersion() > kSchemaVersion) {
        throw DbError(
            -1,
            u"database layout %1 is newer than this program's (%2): %3"_s.arg(db->schemaVersion())
                .arg(kSchemaVersion)
                .arg(displayLocation(location)),
            Error::Kind::VersionMismatch);
    }
    for (const char16_t* table : kTables) {
        if (db->hasTable(QString::fromUtf16(table))) {
            throw DbError(-1, u"the database already holds Kestrom's tables (%1): %2"_s.arg(
                                  QString::fromUtf16(table), displayLocation(location)));
        }
    }
    makeLayout(*db, levels);
}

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
    for (const char16_t* table : kTables) {
        if (!db.hasTable(QString::fromUtf16(table))) {
            throw DbError(-1, u"no such table: "_s + QString::fromUtf16(table),
                          Error::Kind::NotADatabase);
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
    if (isServerLocation(path)) {
        createOnServer(path, levels);
        return;
    }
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
        makeLayout(*db, levels);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

} // namespace kestrom::db
