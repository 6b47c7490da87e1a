#pragma once

// Upkeep of a database file: repair (check, and salvage every readable row where the check finds
// damage) and compaction (a compacted copy kept as the backup, then the database compacted in
// place). The database file is never renamed or replaced: its new contents are written into it
// under its exclusive lock, so that a monitor saving meanwhile waits and then writes into the
// database, never into a file that is being replaced.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrom::db {

class Database;

// What a repair did with one table.
struct TableSalvage
{
    QString table;
    qint64 kept = 0;      // rows in the repaired file
    qint64 lost = 0;      // rows an undamaged index knows of that could not be read
    bool counted = true;  // false: no undamaged index could count the rows, more may be lost
    qint64 refused = 0;   // rows refused by the table's own unique keys (twins left by damage)
    bool skipped = false; // a virtual table, which a repair does not carry over
};

struct RepairReport
{
    bool damaged = false;
    QStringList findings;         // the integrity check's first findings, when damaged
    QList<TableSalvage> tables;   // when damaged, in the order of the file's schema
    qint64 unplaced = 0;          // rows on pages cut off from their table that fit no one table
    bool freeListDamaged = false; // pages cut off from their table could not be told from free
                                  // ones, so their rows were not searched for
    bool defaultRowAdded = false; // the default Todo row was lost and added again
    QString damagedCopy;          // the damaged file as it was, kept beside the database under a
                                  // name no earlier repair used ("PATH.damaged", "PATH.damaged2")
    qint64 periodsRestored = 0;   // Periods rows added for stamps that Dirs or Disks hold

    // The report in plain lines, for a terminal or a log.
    [[nodiscard]] QStringList lines(const QString& database) const;
};

// The step of an upkeep run that failed.
enum class UpkeepStep
{
    Repair,  // checking or rebuilding the database (nothing else done)
    Compact, // writing the compacted copy, or compacting the database from it
    Rename,  // renaming the compacted copy to the backup name (the copy stays)
};

struct UpkeepResult
{
    QString database;  // as given
    QString compacted; // derivedName(database, '1')
    QString backup;    // derivedName(database, '2')
    std::optional<UpkeepStep> failed;
    QString description; // the engine's or the system's words for the failure
    RepairReport repair;
    QStringList notes; // what the run did beside its steps (a leftover copy removed), for a log

    [[nodiscard]] bool ok() const noexcept { return !failed.has_value(); }
    // The message for the failure, empty when the run succeeded:
    //   Error: "..." repairing database
    //   Warning only: "..." compacting database
    //   Warning only: "..." renaming <compacted> to <backup>
    [[nodiscard]] QString message() const;
};

// The database `path` with its last character replaced by `last` ("volmark.md1"); where that
// would give the database's own name (a name already ending in `last`), `last` is appended
// instead ("volmark.md11"), so that a copy or backup never names the database itself.
[[nodiscard]] QString derivedName(const QString& path, QChar last);

// Checks the database at `path` (every page and every index entry against its row) and, where
// the check finds damage, rebuilds it in place from every row that can still be read, on every
// undamaged leaf page of each table; the damaged file is kept beside it. A Periods row is added
// for every stamp that Dirs or Disks hold without one. A file that is not a database, or that
// cannot be opened, fails at this step and is left as it was.
[[nodiscard]] UpkeepResult repairDatabase(const QString& path);

// Repairs the database at `path` as above, with a check that reads every page but does not
// compare index entries with rows (damaged pages are what would make a compaction fail or lose
// rows; the full check takes three times as long), then compacts it: a compacted copy is
// written to the name ending in "1", an earlier backup (the name ending in "2") is deleted, the
// copy is renamed to the backup name, and the database is compacted in place from it. A file
// ending in "1" that an earlier, stopped compaction left is removed (noted in the result); one
// that another compaction is writing, or that is no such copy, stops the run. The name ending
// in "2" is taken only from an earlier backup (a Kestrom database): anything else there stops
// the run. An empty file is not a database: the run refuses it. Whatever fails, the database
// keeps every row it had; after a successful run there is the database, its backup ending in
// "2", and no file ending in "1".
[[nodiscard]] UpkeepResult compactRepairDatabase(const QString& path);

// The upkeep of a database on a server, which keeps its own files: there is no backup and no
// file to rebuild. `lines` tell what was done, for a terminal, a log or a message box; a failure
// leaves `failure` set with the server's words.
struct ServerUpkeep
{
    QStringList lines;
    QString failure;

    [[nodiscard]] bool ok() const noexcept { return failure.isEmpty(); }
};

// Vacuums and analyses Kestrom's tables (VACUUM (ANALYZE)): the server's own compaction, which
// gives the room of deleted rows back for new ones and refreshes the planner's statistics.
// Runs outside a transaction; monitors save meanwhile.
[[nodiscard]] ServerUpkeep vacuumServerDatabase(Database& db);

// Checks every index of Kestrom's tables with the server's page check (amcheck's
// bt_index_check), making the extension where it is missing and the login may; where it cannot,
// says that a server database is checked and repaired with the server's tools. Damage found is
// a failure naming the index.
[[nodiscard]] ServerUpkeep checkServerDatabase(Database& db);

// The bytes the database takes: the file's size, or the size the server gives for the database.
[[nodiscard]] qint64 storedBytes(Database& db);

} // namespace kestrom::db
