#pragma once

// The steps of an upkeep run, shared by the repair and the compaction (internal to the engine
// layer: they work on SQLite's own handles).
//
// Nothing here renames or replaces the database file itself: a program that has the file open
// (a monitor waiting for the lock) keeps its open file, and on this platform a renamed file
// stays open under its new name, so its rows would land in whatever file took the old one's
// place. Instead the new contents are written into the database through the engine (its backup
// interface, journaled like any transaction) under the exclusive lock, which is held from the
// last read of what is written to the write itself. The longer reads (the integrity check, the
// compacted copy) take only the shared lock, so that a monitor waiting to save gets its turn
// between them.

#include "sqliteengine.h"
#include "upkeep.h"

#include <QString>

#include <memory>

namespace kestrom::db {

// How thoroughly a file is checked.
enum class Check
{
    // Every page, record and constraint, and every index entry against its row.
    Full,
    // Every page and record, without comparing index entries with rows: it finds every damaged
    // page, which is what would make a compaction fail or lose rows, in about a third of the
    // time.
    Pages,
};

// The system's words for errno `err`.
[[nodiscard]] QString systemError(int err);

// Copies the whole database `from` into the database `into` through the engine's backup
// interface: one write transaction on `into`, journaled, so that a failure (a full disk) leaves
// it as it was. `into` must have no transaction open.
void copyDatabase(sqlite3* from, sqlite3* into);

// Takes the database's exclusive lock and keeps it until the connection closes: other programs
// neither read nor write meanwhile (they wait, up to their busy timeout). The lock is taken in
// the normal mode, which lets go of the shared lock between tries, so that a writer holding the
// file can finish; once held, the exclusive mode keeps it. While it is held, no other
// descriptor of the file may be opened in this process: closing it would drop the lock.
void lockExclusively(SqliteDatabase& db);

// Checks the database and, where it is damaged, rebuilds it in place under the exclusive lock.
// The check itself only reads; `db` is in the normal locking mode before and after (a new
// connection when a repair took the lock).
[[nodiscard]] RepairReport repairIfDamaged(std::unique_ptr<SqliteDatabase>& db, const QString& path,
                                           Check depth);

// Compacts the database `db` (at result.database) as compactRepairDatabase describes, after its
// repair; fills the result's failure when a step fails.
void compactStep(SqliteDatabase& db, UpkeepResult& result);

} // namespace kestrom::db
