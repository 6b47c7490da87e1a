#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace kestrom::db {

class Database;

// Version of the table layout, kept in PRAGMA user_version (on a server: Database::schemaVersion).
// A file whose version is higher was made by a newer Kestrom and is refused; version 0 is a file
// made by hand with the same tables. 2: key columns folded from the lower-case form of their text
// (1: simple case folding only). 3: the history index of Dirs holds the bytes too
// (dirsPeriodIndexSql). 4: the index of the large places (largePlacesIndexSql).
inline constexpr int kSchemaVersion = 4;

// The size (bytes) from which a Dirs row is in the index of the large places.
inline constexpr qint64 kLargeBytes = qint64(1) << 30;

// PRAGMA application_id of Kestrom databases ("KSTM"), so that file(1) and friends can tell them.
inline constexpr int kApplicationId = 0x4B53544D;

// Nodename and DirParent of the default row of Todo.
inline constexpr char16_t kDefaultNodeName[] = u"<defaultnodename>";

// The level a new database's default row gets unless told otherwise, and the range the level
// editors offer.
inline constexpr int kDefaultLevels = 3;
inline constexpr int kMinLevels = 2;
inline constexpr int kMaxLevels = 9;

// A named index of a table as the programs know it. SQLite keeps tables and indexes in one
// namespace, so the index "Todo" of table Todo is stored under `storedName`; the columns are
// the compared text columns, matched through their folded key columns.
struct IndexInfo
{
    QStringView table;
    QStringView name;
    QStringView storedName;
    QStringList columns;
};

// A compared text column and the column that holds its folded key.
struct KeyColumn
{
    QString table;
    QString text;
    QString key;
};

// The statement that makes the history index of Dirs, Dirs_Period: (pdate, DirParentKey, DirKey)
// and the bytes, so that the reads of sizes (histories, the network total, top growers) find all
// they need in it and never visit the table's rows. A file of an older layout has it without
// the bytes and is given it anew when upgraded.
[[nodiscard]] QString dirsPeriodIndexSql();

// The statement that makes the partial index of the large places, Dirs_Large: the rows of at least
// kLargeBytes by stamp and size, largest last (and those below 0, where the smallest size of a
// period is found at once). The top growers of a network read the few largest places instead of
// every place. Small: a monitor's run adds a few rows to it.
[[nodiscard]] QString largePlacesIndexSql();

// Every key column of the layout.
[[nodiscard]] const QList<KeyColumn>& schemaKeyColumns();

// The named index `name` of `table`, or nullptr when there is none (names without regard to case).
[[nodiscard]] const IndexInfo* findIndex(QStringView table, QStringView name);

// Checks that `db` holds the tables of a Kestrom database and the default Todo row; raises
// DbError naming what is missing ("no such table: Todo") otherwise.
void verifyDatabase(Database& db);

// Creates a new database file at `path` with the tables, the indexes and the default Todo row
// holding `levels`. Refuses a path where a file already exists; leaves no file behind on failure.
// At a server location it makes them in the existing database (one transaction), refusing one
// that already holds them or was made by a newer layout.
void createDatabase(const QString& path, int levels = kDefaultLevels);

} // namespace kestrom::db
