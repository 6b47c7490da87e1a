// Upkeep of database files: the two routines, their derived file names and their reports; the
// steps themselves are in repair.cpp and compaction.cpp.

#include "upkeep.h"

#include "database.h"
#include "location.h"
#include "schema.h"
#include "upkeepsteps.h"

#include <QFileInfo>
#include <QLocale>

#include <cstring>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// The first step of both routines: opens the database and repairs it where it is damaged.
// Fills the result's failure and returns nullptr when that fails.
std::unique_ptr<SqliteDatabase> repairStep(UpkeepResult& result, Check depth)
{
    try {
        // The engine takes an empty file for an empty database and would make one of it.
        if (const QFileInfo info(result.database); info.isFile() && info.size() == 0) {
            // Raised as DbError so that the catch below reports an empty file as a Repair failure,
            // as it does any engine error.
            throw DbError(SQLITE_NOTADB,
                          u"not a Kestrom database (the file is empty): "_s + result.database,
                          Error::Kind::NotADatabase);
        }
        auto db = std::make_unique<SqliteDatabase>(result.database, OpenMode::ReadWrite);
        // The check depth is Full from repairDatabase and Pages from compactRepairDatabase.
        result.repair = repairIfDamaged(db, result.database, depth);
        return db;
    } catch (const DbError& error) {
        result.failed = UpkeepStep::Repair;
        result.description = error.description();
        return nullptr;
    }
}

UpkeepResult newResult(const QString& path)
{
    UpkeepResult result;
    result.database = path;
    // The compacted copy and the backup are named after the database, with its last character
    // replaced by '1' and by '2'.
    result.compacted = derivedName(path, u'1');
    result.backup = derivedName(path, u'2');
    return result;
}

} // namespace

QString systemError(int err)
{
    // std::strerror's text is in the local 8-bit encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(std::strerror(err));
}

void copyDatabase(sqlite3* from, sqlite3* into)
{
    // Uses SQLite's online backup API from one main schema to the other; when init fails, the
    // reason is left on into's connection.
    sqlite3_backup* backup = sqlite3_backup_init(into, "main", from, "main");
    if (backup == nullptr) {
        throwSqlite(into, sqlite3_extended_errcode(into));
    }
    // -1 copies every remaining page in one step; finish must run either way to release the backup
    // object, and its code is raised in preference when it is not SQLITE_OK.
    const int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        throwSqlite(into, finished != SQLITE_OK ? finished : rc);
    }
    if (finished != SQLITE_OK) {
        throwSqlite(into, finished);
    }
}

void lockExclusively(SqliteDatabase& db)
{
    db.execute(u"BEGIN EXCLUSIVE"_s, {});
    db.execute(u"PRAGMA locking_mode = EXCLUSIVE"_s, {});
    db.execute(u"COMMIT"_s, {});
}

QString derivedName(const QString& path, QChar last)
{
    // An empty path derives no name at all.
    if (path.isEmpty()) {
        return {};
    }
    const QString name = path.chopped(1) + last;
    return name == path ? path + last : name;
}

QString UpkeepResult::message() const
{
    if (!failed) {
        return {};
    }
    const QString quoted = u'"' + description + u'"';
    switch (*failed) {
    case UpkeepStep::Repair:
        return u"Error: "_s + quoted + u" repairing database"_s;
    case UpkeepStep::Compact:
        return u"Warning only: "_s + quoted + u" compacting database"_s;
    case UpkeepStep::Rename:
        return u"Warning only: "_s + quoted + u" renaming "_s + compacted + u" to "_s + backup;
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

QStringList RepairReport::lines(const QString& database) const
{
    // The English locale groups digits the same way on every system, so 12345 kept rows print as
    // "12,345".
    const QLocale numbers(QLocale::English);
    QStringList lines;
    if (!damaged) {
        lines.append(database + u": no damage found"_s);
    } else {
        lines.append(database + u": damaged, rebuilt from every row that could be read"_s);
        for (const QString& finding : findings) {
            lines.append(u"  found: "_s + finding);
        }
        for (const TableSalvage& table : tables) {
            if (table.skipped) {
                lines.append(u"  %1: a virtual table, not carried over"_s.arg(table.table));
                continue;
            }
            QString line = u"  %1: %2 rows kept"_s.arg(table.table, numbers.toString(table.kept));
            // Without a count from an index there is no total to compare with, so no loss figure
            // is shown; a counted table with 0 lost reads "none lost".
            if (!table.counted) {
                line += u", rows lost beyond them cannot be counted (no index could be read)"_s;
            } else {
                line += table.lost == 0 ? u", none lost"_s
                                        : u", %1 lost"_s.arg(numbers.toString(table.lost));
            }
            if (table.refused > 0) {
                line += u", %1 twins refused by the table's unique keys"_s.arg(
                    numbers.toString(table.refused));
            }
            lines.append(line);
        }
        if (unplaced > 0) {
            lines.append(u"  %1 rows on pages cut off from their table fit no one table and were "
                         "left out"_s.arg(numbers.toString(unplaced)));
        }
        if (freeListDamaged) {
            lines.append(u"  the list of free pages is damaged: pages cut off from their table "
                         "were not searched, so that deleted rows do not come back"_s);
        }
        if (defaultRowAdded) {
            lines.append(
                u"  the default Todo row was lost and has been added again (level %1)"_s.arg(
                    kDefaultLevels));
        }
        lines.append(u"  the damaged file is kept as "_s + damagedCopy);
    }
    // Restored periods are reported whether or not damage was found.
    if (periodsRestored > 0) {
        lines.append(u"  %1 periods restored to Periods from the stamps that Dirs and Disks "
                     "hold"_s.arg(numbers.toString(periodsRestored)));
    }
    return lines;
}

UpkeepResult repairDatabase(const QString& path)
{
    UpkeepResult result = newResult(path);
    (void)repairStep(result, Check::Full);
    return result;
}

UpkeepResult compactRepairDatabase(const QString& path)
{
    UpkeepResult result = newResult(path);
    const std::unique_ptr<SqliteDatabase> db = repairStep(result, Check::Pages);
    // A failed repair has already filled the result, and compaction then never runs.
    if (!db) {
        return result;
    }

    compactStep(*db, result);
    return result;
}

namespace {

// Kestrom's tables, as the server folds their names.
const QStringList& serverTables()
{
    // Lower case, because the server folds unquoted names such as Periods to periods; they are
    // matched against lower(t.relname) below.
    static const QStringList tables = {u"periods"_s, u"dirs"_s, u"parents"_s, u"disks"_s,
                                       u"todo"_s};
    return tables;
}

} // namespace

ServerUpkeep vacuumServerDatabase(Database& db)
{
    ServerUpkeep result;
    try {
        // The server passes over a table its login does not own with a warning, not an error:
        // such a compaction would do nothing and say it was done.
        QStringList notOwned;
        // to_regclass yields NULL for a missing table, so absent tables are not listed;
        // pg_has_role with USAGE is true when the login has the owner role's privileges.
        db.forEach(u"SELECT c.relname FROM pg_class c WHERE c.oid IN (to_regclass('periods'),"
                   u" to_regclass('dirs'), to_regclass('parents'), to_regclass('disks'),"
                   u" to_regclass('todo')) AND NOT pg_has_role(c.relowner, 'USAGE')"
                   u" ORDER BY c.relname"_s,
                   {}, [&notOwned](const Row& row) { notOwned.append(row.text(0)); });
        if (!notOwned.isEmpty()) {
            result.failure =
                u"only the owner of Kestrom's tables may compact them (VACUUM);"
                u" login %1 does not own %2"_s.arg(db.loginName(), notOwned.join(u", "_s));
            return result;
        }
        db.execute(u"VACUUM (ANALYZE) Periods, Dirs, Parents, Disks, Todo"_s);
        result.lines.append(u"Vacuumed and analysed the tables Periods, Dirs, Parents, Disks and "
                            u"Todo (VACUUM (ANALYZE)): the server keeps its own files, so there "
                            u"is no backup copy."_s);
    } catch (const DbError& error) {
        // Any engine error ends up as the failure text, and lines then stays empty.
        result.failure = u"VACUUM (ANALYZE) failed: "_s + error.description();
    }
    return result;
}

ServerUpkeep checkServerDatabase(Database& db)
{
    ServerUpkeep result;
    const QString byTools =
        u"A server database is checked and repaired with the server's tools (amcheck, "
        u"REINDEX, pg_dump and a restore)."_s;
    try {
        bool present = false;
        // amcheck is created only when missing; a failure to create it is caught below and
        // reported as unavailable, not as damage.
        db.forEach(u"SELECT extname FROM pg_extension WHERE extname = ?"_s, {u"amcheck"_s},
                   [&present](const Row&) { present = true; });
        if (!present) {
            db.execute(u"CREATE EXTENSION IF NOT EXISTS amcheck"_s);
        }
    } catch (const DbError& error) {
        result.lines.append(u"The index check (amcheck) is not available here: "_s
                            + error.description());
        result.lines.append(byTools);
        return result;
    }
    QStringList indexes;
    try {
        // Lists the btree indexes of Kestrom's tables in the current schema, quoted and
        // schema-qualified so that the regclass cast below resolves each one exactly;
        // bt_index_check handles btree indexes only.
        db.forEach(u"SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname) "
                   u"FROM pg_index i "
                   u"JOIN pg_class c ON c.oid = i.indexrelid "
                   u"JOIN pg_class t ON t.oid = i.indrelid "
                   u"JOIN pg_namespace n ON n.oid = t.relnamespace "
                   u"JOIN pg_am a ON a.oid = c.relam "
                   u"WHERE n.nspname = current_schema() AND a.amname = 'btree' "
                   u"AND lower(t.relname) IN (?, ?, ?, ?, ?) ORDER BY 1"_s,
                   {serverTables()[0], serverTables()[1], serverTables()[2], serverTables()[3],
                    serverTables()[4]},
                   [&indexes](const Row& row) { indexes.append(row.text(0)); });
        for (const QString& index : indexes) {
            // bt_index_check raises an error on damage, which arrives here as DbError and stops
            // the loop at the first failing index; its result row is ignored.
            db.forEach(u"SELECT bt_index_check(CAST(? AS regclass))"_s, {index}, [](const Row&) {});
        }
    } catch (const DbError& error) {
        result.failure = u"the index check found damage or could not run: "_s + error.description();
        result.lines.append(byTools);
        return result;
    }
    // The count may be 0, for instance when none of the tables exist, and the line still reports
    // no damage.
    result.lines.append(
        u"Checked %1 indexes of Kestrom's tables with amcheck: no damage found."_s.arg(
            indexes.size()));
    return result;
}

qint64 storedBytes(Database& db)
{
    // For a file this is its size on disk; for a server it is pg_database_size of the whole
    // current database, including anything besides Kestrom's tables.
    if (!isServerLocation(db.path())) {
        return QFileInfo(db.path()).size();
    }
    // Stays 0 if the query returns no row.
    qint64 bytes = 0;
    db.forEach(u"SELECT pg_database_size(current_database())"_s, {},
               [&bytes](const Row& row) { bytes = row.int64(0); });
    return bytes;
}

} // namespace kestrom::db
