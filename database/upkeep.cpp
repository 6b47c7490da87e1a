// Upkeep of closed database files: compaction and repair.

#include "database.h"
#include "schema.h"
#include "sqliteengine.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// The tables a repair copies, with the columns that hold data (key columns are folded anew).
struct TableColumns
{
    QString table;
    QStringList columns;
};

const QList<TableColumns>& dataColumns()
{
    static const QList<TableColumns> tables = {
        {u"Periods"_s, {u"pdate"_s}},
        {u"Dirs"_s, {u"pdate"_s, u"Dir"_s, u"DirParent"_s, u"Volmark"_s}},
        {u"Parents"_s, {u"pdate"_s, u"DirParent"_s}},
        {u"Disks"_s, {u"pdate"_s, u"Disk"_s, u"DiskParent"_s, u"DiskFree"_s, u"DiskSize"_s}},
        {u"Todo"_s, {u"Nodename"_s, u"DirParent"_s, u"Levels"_s, u"LogFile"_s}},
    };
    return tables;
}

// Copies every row of `table` that can be read from `source` into `target`; stops at the first
// unreadable page of that table, keeping what came before it.
void salvageTable(SqliteDatabase& source, Database& target, const TableColumns& table)
{
    const QString select =
        u"SELECT %1 FROM %2"_s.arg(table.columns.join(u", "_s), quotedIdentifier(table.table));
    const auto out = target.openTable(table.table);
    try {
        Statement& stmt = source.statement(select);
        try {
            while (stmt.step()) {
                out->addNew();
                for (int c = 0; c < table.columns.size(); ++c) {
                    out->setField(table.columns[c], stmt.column(c));
                }
                try {
                    out->update();
                } catch (const DbError&) {
                    // A row the new file refuses (a second Periods stamp, a second Todo row of
                    // one node) was a duplicate left by the damage.
                }
            }
        } catch (const DbError&) {
        }
        stmt.reset();
    } catch (const DbError&) {
        // The table itself cannot be read: it stays empty in the rebuilt file.
    }
}

} // namespace

void compactDatabase(const QString& source, const QString& target)
{
    // A target left by an earlier failed run, even an empty one, is never written over.
    if (QFileInfo::exists(target)) {
        throw DbError(SQLITE_ERROR, u"output file already exists: "_s + target);
    }
    SqliteDatabase db(source, OpenMode::ReadWrite);
    try {
        db.execute(u"VACUUM INTO ?1"_s, {engineFileName(target)});
    } catch (const DbError&) {
        QFile::remove(target); // what the failed copy left is no database
        throw;
    }
}

bool repairDatabase(const QString& path)
{
    bool damaged = false;
    {
        SqliteDatabase db(path, OpenMode::ReadWrite);
        try {
            const auto check = db.query(u"PRAGMA integrity_check"_s, {});
            damaged = check->recordCount() != 1 || check->value(0).toString() != u"ok"_s;
        } catch (const DbError&) {
            damaged = true; // the check itself could not read the file
        }
    }
    if (!damaged) {
        return false;
    }

    const QString rebuilt = path + u".rebuild"_s;
    const QString kept = path + u".damaged"_s;
    QFile::remove(rebuilt);
    try {
        createDatabase(rebuilt);
        SqliteDatabase source(path, OpenMode::ReadWrite);
        const auto target = openDatabase(rebuilt);
        Transaction transaction(*target);
        // The old file's Todo rows, its default row among them, replace the new default row;
        // if the damage took the default row, the new one goes back in.
        const auto defaultRow = target->query(u"SELECT Levels FROM Todo"_s);
        const QVariant defaultLevels = defaultRow->value(0);
        target->execute(u"DELETE FROM Todo"_s);
        for (const TableColumns& table : dataColumns()) {
            salvageTable(source, *target, table);
        }
        const auto todo = target->openTable(u"Todo"_s);
        todo->setIndex(u"Todo");
        const QString defaultName = QString::fromUtf16(kDefaultNodeName);
        if (!todo->seek({defaultName, defaultName})) {
            todo->addNew();
            todo->setField(u"Nodename", defaultName);
            todo->setField(u"DirParent", defaultName);
            todo->setField(u"Levels", defaultLevels);
            todo->update();
        }
        transaction.commit();
    } catch (...) {
        QFile::remove(rebuilt);
        throw;
    }
    QFile::remove(kept);
    if (!QFile::rename(path, kept)) {
        QFile::remove(rebuilt);
        throw DbError(-1, u"cannot set aside the damaged file: "_s + path);
    }
    if (!QFile::rename(rebuilt, path)) {
        throw DbError(
            -1, u"cannot put the repaired file in place of %1 (it is %2)"_s.arg(path, rebuilt));
    }
    return true;
}

} // namespace kestrom::db
