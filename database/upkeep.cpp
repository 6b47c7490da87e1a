// Upkeep of database files: repair and compaction, in place under the file's locks.
//
// Nothing here renames or replaces the database file itself: a program that has the file open
// (a monitor waiting for the lock) keeps its open file, and on this platform a renamed file
// stays open under its new name, so its rows would land in whatever file took the old one's
// place. Instead the new contents are written into the database through the engine (its backup
// interface, journaled like any transaction) under the exclusive lock, which is held from the
// last read of what is written to the write itself. The longer reads (the integrity check, the
// compacted copy) take only the shared lock, so that a monitor waiting to save gets its turn
// between them.

#include "upkeep.h"

#include "database.h"
#include "schema.h"
#include "sqliteengine.h"
#include "sqlitestatement.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sqlite3.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

constexpr qint64 kMinRowid = std::numeric_limits<qint64>::min();
constexpr qint64 kMaxRowid = std::numeric_limits<qint64>::max();

// The integrity check stops after this many findings; the report keeps the first few.
constexpr int kFindingsChecked = 100;
constexpr int kFindingsReported = 5;

// After an unreadable page, the walk tries the rowids after it one by one this many times (a
// damaged page of a table holds fewer rows than that), then in doubling steps, so that a long
// damaged range is crossed in a few dozen seeks.
constexpr qint64 kSingleProbes = 4096;

// The damaged file is copied in pieces of this many bytes.
constexpr qint64 kCopyChunk = 1 << 20;

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A statement on a raw connection, for copying values exactly as stored (sqlite3_value to
// sqlite3_value: types, text encodings and blobs untouched).
class Prepared
{
public:
    Prepared(sqlite3* handle, const QString& sql)
        : m_handle(handle)
    {
        const QByteArray utf8 = sql.toUtf8();
        const int rc =
            sqlite3_prepare_v2(handle, utf8.constData(), int(utf8.size()), &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            throwSqlite(handle, rc);
        }
    }
    ~Prepared() { sqlite3_finalize(m_stmt); }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    [[nodiscard]] sqlite3_stmt* get() const noexcept { return m_stmt; }

    // True with a row ready, false when done; a failure resets the statement and raises.
    [[nodiscard]] bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        const int code = sqlite3_extended_errcode(m_handle);
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_handle));
        sqlite3_reset(m_stmt);
        throw DbError(code, message, kindOf(code));
    }
    void reset() noexcept { sqlite3_reset(m_stmt); }
    void bindInt64(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    [[nodiscard]] qint64 int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

    // Binds the values of `row`'s columns from `first` on to this statement's parameters 1, 2, ...
    void bindFrom(const Prepared& row, int first, int count)
    {
        for (int c = 0; c < count; ++c) {
            sqlite3_bind_value(m_stmt, c + 1, sqlite3_column_value(row.get(), first + c));
        }
    }

private:
    sqlite3* m_handle;
    sqlite3_stmt* m_stmt = nullptr;
};

// Copies the whole database `from` into the database `into` through the engine's backup
// interface: one write transaction on `into`, journaled, so that a failure (a full disk) leaves
// it as it was. `into` must have no transaction open.
void copyDatabase(sqlite3* from, sqlite3* into)
{
    sqlite3_backup* backup = sqlite3_backup_init(into, "main", from, "main");
    if (backup == nullptr) {
        throwSqlite(into, sqlite3_extended_errcode(into));
    }
    const int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        throwSqlite(into, finished != SQLITE_OK ? finished : rc);
    }
    if (finished != SQLITE_OK) {
        throwSqlite(into, finished);
    }
}

// Takes the database's exclusive lock and keeps it until the connection closes: other programs
// neither read nor write meanwhile (they wait, up to their busy timeout). The lock is taken in
// the normal mode, which lets go of the shared lock between tries, so that a writer holding the
// file can finish; once held, the exclusive mode keeps it. While it is held, no other
// descriptor of the file may be opened in this process: closing it would drop the lock.
void lockExclusively(SqliteDatabase& db)
{
    db.execute(u"BEGIN EXCLUSIVE"_s, {});
    db.execute(u"PRAGMA locking_mode = EXCLUSIVE"_s, {});
    db.execute(u"COMMIT"_s, {});
}

// Changes whenever another connection has written to the file since the last call.
qint64 dataVersion(SqliteDatabase& db)
{
    return db.query(u"PRAGMA data_version"_s, {})->value(0).toLongLong();
}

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

// The integrity check's findings; empty when the file is sound.
QStringList integrityFindings(SqliteDatabase& db, Check depth)
{
    QStringList findings;
    try {
        const auto check = db.query(
            u"PRAGMA %1(%2)"_s.arg(depth == Check::Full ? u"integrity_check"_s : u"quick_check"_s)
                .arg(kFindingsChecked),
            {});
        for (check->moveFirst(); !check->eof(); check->moveNext()) {
            findings.append(check->value(0).toString());
        }
    } catch (const DbError& error) {
        if (error.kind() != Error::Kind::NotADatabase) {
            throw; // a file held too long by another program, say: no finding
        }
        return {error.description()}; // the check itself could not read the file
    }
    if (findings == QStringList{u"ok"_s}) {
        return {};
    }
    return findings;
}

// Copies the file beneath the locked connection byte for byte to `target`, through the engine's
// own open file (see lockExclusively for why no other descriptor may be used).
void keepDamagedCopy(SqliteDatabase& db, const QString& target)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK
        || file == nullptr || file->pMethods == nullptr) {
        throw DbError(-1, u"cannot read the damaged file to keep a copy of it"_s);
    }
    sqlite3_int64 size = 0;
    if (const int rc = file->pMethods->xFileSize(file, &size); rc != SQLITE_OK) {
        throw DbError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    }
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly)) {
        throw DbError(-1, u"cannot keep a copy of the damaged file as %1: %2"_s.arg(
                              target, copy.errorString()));
    }
    QByteArray chunk;
    for (qint64 at = 0; at < size; at += kCopyChunk) {
        chunk.resize(qMin(kCopyChunk, size - at));
        if (const int rc = file->pMethods->xRead(file, chunk.data(), int(chunk.size()), at);
            rc != SQLITE_OK) {
            throw DbError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        }
        if (copy.write(chunk) != chunk.size()) {
            break; // commit() reports it
        }
    }
    if (!copy.commit()) {
        throw DbError(-1, u"cannot keep a copy of the damaged file as %1: %2"_s.arg(
                              target, copy.errorString()));
    }
}

// How a table's rows are read: by rowid (through the name `alias`, which no column shadows), or,
// for a table without rowids, in one plain pass.
struct TablePlan
{
    QString name;
    QStringList columns; // stored columns, in order (generated ones are computed anew)
    QString alias;       // empty: the table has no usable rowid
};

QString columnList(const QStringList& columns)
{
    QStringList quoted;
    for (const QString& column : columns) {
        quoted.append(quotedIdentifier(column));
    }
    return quoted.join(u", "_s);
}

TablePlan planTable(SqliteDatabase& db, const QString& table)
{
    TablePlan plan{table, {}, {}};
    QStringList allNames;
    const auto info = db.query(u"SELECT name, hidden FROM pragma_table_xinfo(?1)"_s, {table});
    for (info->moveFirst(); !info->eof(); info->moveNext()) {
        allNames.append(info->value(0).toString().toLower());
        if (info->value(1).toInt() == 0) {
            plan.columns.append(info->value(0).toString());
        }
    }
    const auto kind = db.query(
        u"SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1"_s, {table});
    const bool withoutRowid = !kind->eof() && kind->value(0).toInt() != 0;
    if (!withoutRowid) {
        for (const QString& alias : {u"rowid"_s, u"_rowid_"_s, u"oid"_s}) {
            if (!allNames.contains(alias)) {
                plan.alias = alias;
                break;
            }
        }
    }
    return plan;
}

// Salvages the rows of one table from the damaged connection into the new file.
//
// The walk reads rows in rowid order. Where a page cannot be read it seeks the first rowid
// after the damage that can be reached again (a seek goes down from the table's root, so it
// passes a damaged leaf by), and goes on from there; every rowid range it read whole is kept.
// When the walk met damage, an index of the table that can still be read lists every rowid the
// table held: a row outside the ranges read is fetched once more by its rowid, taken from the
// index where the index holds every column, or else counted as lost.
class TableSalvager
{
public:
    TableSalvager(sqlite3* source, sqlite3* target, const TablePlan& plan)
        : m_source(source)
        , m_plan(plan)
        , m_table(u"main."_s + quotedIdentifier(plan.name))
        , m_insert(target, insertSql())
    {
        m_salvage.table = plan.name;
    }

    TableSalvage run(SqliteDatabase& sourceDb)
    {
        if (m_plan.alias.isEmpty()) {
            plainCopy();
        } else if (walk()) {
            countFromIndexes(sourceDb);
        }
        return m_salvage;
    }

private:
    QString insertSql() const
    {
        QStringList columns = m_plan.columns;
        QString names = columnList(columns);
        if (!m_plan.alias.isEmpty()) {
            columns.prepend(m_plan.alias);
            names = m_plan.alias + u", "_s + names;
        }
        QStringList marks;
        marks.fill(u"?"_s, columns.size());
        return u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(m_table, names, marks.join(u", "_s));
    }

    QString selectSql(const QString& tail) const
    {
        return u"SELECT %1, %2 FROM %3 %4"_s.arg(m_plan.alias, columnList(m_plan.columns), m_table,
                                                 tail);
    }

    int width() const { return int(m_plan.columns.size()) + (m_plan.alias.isEmpty() ? 0 : 1); }

    // Inserts the current row of `row` (its first width() columns); a row refused by a unique
    // key is counted, any other failure of the new file ends the repair.
    void insert(const Prepared& row, int first = 0)
    {
        m_insert.bindFrom(row, first, width());
        try {
            (void)m_insert.step();
            m_insert.reset();
            ++m_salvage.kept;
        } catch (const DbError& error) {
            if (!error.isConstraintViolation()) {
                throw;
            }
            ++m_salvage.refused;
        }
    }

    void plainCopy()
    {
        Prepared select(m_source, u"SELECT %1 FROM %2"_s.arg(columnList(m_plan.columns), m_table));
        for (;;) {
            bool row = false;
            try {
                row = select.step();
            } catch (const DbError&) {
                m_salvage.counted = false; // rows after the damage cannot be reached or counted
                return;
            }
            if (!row) {
                return;
            }
            insert(select);
        }
    }

    // Walks the table in rowid order around damaged pages. Returns whether it met damage.
    bool walk()
    {
        Prepared select(m_source,
                        selectSql(u"NOT INDEXED WHERE %1 >= ?1 ORDER BY %1"_s.arg(m_plan.alias)));
        bool damaged = false;
        qint64 from = kMinRowid;
        for (;;) {
            select.bindInt64(1, from);
            bool readAny = false;
            bool unreadable = false;
            for (;;) {
                bool row = false;
                try {
                    row = select.step();
                } catch (const DbError&) {
                    unreadable = true;
                    break;
                }
                if (!row) {
                    break;
                }
                const qint64 rowid = select.int64(0);
                if (!readAny) {
                    m_read.push_back({rowid, rowid});
                    readAny = true;
                }
                m_read.back().second = rowid;
                insert(select);
            }
            select.reset();
            if (!unreadable) {
                return damaged;
            }
            damaged = true;
            const qint64 after = readAny ? m_read.back().second : from;
            if (after == kMaxRowid) {
                return damaged;
            }
            const std::optional<qint64> next = resumePoint(after + 1);
            if (!next) {
                return damaged;
            }
            from = *next;
        }
    }

    // Whether a seek to the first row at or after `rowid` reads (a row or the table's end).
    bool readableFrom(Prepared& probe, qint64 rowid)
    {
        probe.bindInt64(1, rowid);
        try {
            (void)probe.step();
            probe.reset();
            return true;
        } catch (const DbError&) {
            return false;
        }
    }

    // The smallest point at or after `start` from which the table reads again, as far as the
    // probes can tell; none when nothing after `start` can be read.
    std::optional<qint64> resumePoint(qint64 start)
    {
        Prepared probe(m_source,
                       u"SELECT %1 FROM %2 NOT INDEXED WHERE %1 >= ?1 ORDER BY %1 LIMIT 1"_s.arg(
                           m_plan.alias, m_table));
        qint64 failed = start - 1; // not read from, as far as the caller knows
        qint64 at = start;
        quint64 stride = 1;
        for (qint64 probes = 1; !readableFrom(probe, at); ++probes) {
            failed = at;
            if (at == kMaxRowid) {
                return std::nullopt;
            }
            if (probes >= kSingleProbes) {
                stride *= 2;
            }
            at = quint64(kMaxRowid - at) < stride ? kMaxRowid : qint64(quint64(at) + stride);
        }
        // Between the last unreadable point and the first readable one, the first readable.
        qint64 low = failed;
        qint64 high = at;
        while (quint64(high) - quint64(low) > 1) {
            const qint64 middle = qint64(quint64(low) + (quint64(high) - quint64(low)) / 2);
            (readableFrom(probe, middle) ? high : low) = middle;
        }
        return high;
    }

    bool wasRead(qint64 rowid) const
    {
        // m_read is in rowid order: the last range starting at or before rowid.
        auto after = std::upper_bound(m_read.begin(), m_read.end(), rowid,
                                      [](qint64 value, const std::pair<qint64, qint64>& range) {
                                          return value < range.first;
                                      });
        return after != m_read.begin() && rowid <= std::prev(after)->second;
    }

    // Counts (and where it can, saves) the rows the walk could not read, from the first index
    // of the table that reads from end to end.
    void countFromIndexes(SqliteDatabase& sourceDb)
    {
        Prepared fetch(m_source, selectSql(u"NOT INDEXED WHERE %1 = ?1"_s.arg(m_plan.alias)));
        const auto indexes = sourceDb.query(
            u"SELECT name FROM pragma_index_list(?1) WHERE partial = 0"_s, {m_plan.name});
        std::set<qint64> saved; // rowids saved by an earlier, broken-off index pass
        for (indexes->moveFirst(); !indexes->eof(); indexes->moveNext()) {
            const QString index = indexes->value(0).toString();
            QStringList indexColumns;
            const auto info = sourceDb.query(u"SELECT name FROM pragma_index_info(?1)"_s, {index});
            for (info->moveFirst(); !info->eof(); info->moveNext()) {
                indexColumns.append(info->value(0).toString().toLower());
            }
            bool covers = true;
            for (const QString& column : m_plan.columns) {
                covers = covers && indexColumns.contains(column.toLower());
            }
            // Without every column, only the rowids: the scan then reads the index alone.
            Prepared scan(m_source, covers ? selectSql(u"INDEXED BY "_s + quotedIdentifier(index))
                                           : u"SELECT %1 FROM %2 INDEXED BY %3"_s.arg(
                                               m_plan.alias, m_table, quotedIdentifier(index)));
            qint64 lost = 0;
            bool broken = false;
            for (;;) {
                bool row = false;
                try {
                    row = scan.step();
                } catch (const DbError&) {
                    broken = true; // this index is damaged too: the next one counts
                    break;
                }
                if (!row) {
                    break;
                }
                const qint64 rowid = scan.int64(0);
                if (wasRead(rowid) || saved.contains(rowid)) {
                    continue;
                }
                if (fetchRow(fetch, rowid)) {
                    insert(fetch);
                    fetch.reset();
                    saved.insert(rowid);
                } else if (covers) {
                    insert(scan);
                    saved.insert(rowid);
                } else {
                    ++lost;
                }
            }
            if (broken) {
                continue;
            }
            m_salvage.lost = lost;
            return;
        }
        m_salvage.counted = false;
    }

    // Whether the table's own row `rowid` reads (it is then ready in `fetch`).
    bool fetchRow(Prepared& fetch, qint64 rowid)
    {
        fetch.bindInt64(1, rowid);
        try {
            if (fetch.step()) {
                return true;
            }
            fetch.reset();
            return false; // the index knows a row the table does not hold
        } catch (const DbError&) {
            return false;
        }
    }

    sqlite3* m_source;
    const TablePlan& m_plan;
    QString m_table;
    Prepared m_insert;
    TableSalvage m_salvage;
    std::vector<std::pair<qint64, qint64>> m_read; // rowid ranges read whole, in order
};

// Builds the repaired file: the damaged file's own schema, every row that can be read, its
// layout version and application id.
void rebuild(SqliteDatabase& damaged, SqliteDatabase& repaired, RepairReport& report)
{
    const auto pragma = [&](const QString& name) {
        return damaged.query(u"PRAGMA "_s + name, {})->value(0).toLongLong();
    };
    // Before anything is written: the page layout of the damaged file.
    repaired.execute(u"PRAGMA page_size = %1"_s.arg(pragma(u"page_size"_s)), {});
    repaired.execute(u"PRAGMA auto_vacuum = %1"_s.arg(pragma(u"auto_vacuum"_s)), {});
    // A scratch file: if this fails half way it is thrown away.
    (void)repaired.query(u"PRAGMA journal_mode = OFF"_s, {});
    repaired.execute(u"PRAGMA synchronous = OFF"_s, {});

    struct SchemaEntry
    {
        QString type;
        QString name;
        QString sql;
    };
    QList<SchemaEntry> entries;
    const auto schema = damaged.query(
        u"SELECT type, name, sql FROM main.sqlite_schema WHERE sql IS NOT NULL ORDER BY rowid"_s,
        {});
    for (schema->moveFirst(); !schema->eof(); schema->moveNext()) {
        entries.append({schema->value(0).toString(), schema->value(1).toString(),
                        schema->value(2).toString()});
    }
    const auto kindOfTable = [&](const QString& table) {
        const auto kind = damaged.query(
            u"SELECT type FROM pragma_table_list WHERE schema = 'main' AND name = ?1"_s, {table});
        return kind->eof() ? QString() : kind->value(0).toString();
    };

    Transaction transaction(repaired);
    // Tables and their indexes first (unique keys refuse twins as rows arrive), rows next, then
    // views and triggers (which must not fire while rows are copied).
    QList<TablePlan> plans;
    for (const SchemaEntry& entry : entries) {
        if (entry.type != u"table"_s || entry.name.startsWith(u"sqlite_"_s, Qt::CaseInsensitive)) {
            continue;
        }
        const QString kind = kindOfTable(entry.name);
        if (kind == u"virtual"_s) {
            TableSalvage skipped;
            skipped.table = entry.name;
            skipped.skipped = true;
            report.tables.append(skipped);
            continue;
        }
        if (kind != u"table"_s) {
            continue; // the storage of a virtual table
        }
        repaired.execute(entry.sql, {});
        plans.append(planTable(damaged, entry.name));
    }
    for (const SchemaEntry& entry : entries) {
        if (entry.type == u"index"_s) {
            repaired.execute(entry.sql, {});
        }
    }
    for (const TablePlan& plan : std::as_const(plans)) {
        TableSalvager salvager(damaged.handle(), repaired.handle(), plan);
        report.tables.append(salvager.run(damaged));
    }
    for (const QString& type : {u"view"_s, u"trigger"_s}) {
        for (const SchemaEntry& entry : entries) {
            if (entry.type == type) {
                repaired.execute(entry.sql, {});
            }
        }
    }

    // Every program needs the default Todo row; if the damage took it, it comes back with the
    // level of a new database.
    const QString defaultName = QString::fromUtf16(kDefaultNodeName);
    const bool hasTodo = std::any_of(plans.cbegin(), plans.cend(), [](const TablePlan& plan) {
        return plan.name.compare(u"Todo"_s, Qt::CaseInsensitive) == 0;
    });
    if (hasTodo
        && repaired.query(u"SELECT 1 FROM Todo WHERE NodenameKey = ?1"_s, {defaultName})->eof()) {
        const auto todo = repaired.openTable(u"Todo"_s);
        todo->addNew();
        todo->setField(u"Nodename", defaultName);
        todo->setField(u"DirParent", defaultName);
        todo->setField(u"Levels", kDefaultLevels);
        todo->update();
        report.defaultRowAdded = true;
    }
    repaired.execute(u"PRAGMA user_version = %1"_s.arg(pragma(u"user_version"_s)), {});
    repaired.execute(u"PRAGMA application_id = %1"_s.arg(pragma(u"application_id"_s)), {});
    transaction.commit();
}

// Checks the database and, where it is damaged, rebuilds it in place under the exclusive lock.
// The check itself only reads; `db` is in the normal locking mode before and after (a new
// connection when a repair took the lock).
RepairReport repairIfDamaged(std::unique_ptr<SqliteDatabase>& db, const QString& path, Check depth)
{
    RepairReport report;
    report.findings = integrityFindings(*db, depth);
    if (report.findings.isEmpty()) {
        return report;
    }
    report.damaged = true;
    report.findings = report.findings.mid(0, kFindingsReported);

    lockExclusively(*db);
    // The new contents are built in a scratch file beside the database (the same file system,
    // which has room for the database already), then copied into it.
    QTemporaryFile scratch(path + u".repair-XXXXXX"_s);
    if (!scratch.open()) {
        throw DbError(
            -1, u"cannot make a scratch file beside %1: %2"_s.arg(path, scratch.errorString()));
    }
    scratch.close();
    {
        SqliteDatabase repaired(scratch.fileName(), OpenMode::ReadWrite);
        rebuild(*db, repaired, report);
        report.damagedCopy = path + u".damaged"_s;
        keepDamagedCopy(*db, report.damagedCopy);
        copyDatabase(repaired.handle(), db->handle());
    }
    db.reset(); // lets go of the lock
    db = std::make_unique<SqliteDatabase>(path, OpenMode::ReadWrite);
    return report;
}

// The first step of both routines: opens the database and repairs it where it is damaged.
// Fills the result's failure and returns nullptr when that fails.
std::unique_ptr<SqliteDatabase> repairStep(UpkeepResult& result, Check depth)
{
    try {
        auto db = std::make_unique<SqliteDatabase>(result.database, OpenMode::ReadWrite);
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
    result.compacted = derivedName(path, u'1');
    result.backup = derivedName(path, u'2');
    return result;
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

QString derivedName(const QString& path, QChar last)
{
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
    return {};
}

QStringList RepairReport::lines(const QString& database) const
{
    if (!damaged) {
        return {database + u": no damage found"_s};
    }
    const QLocale numbers(QLocale::English);
    QStringList lines{database + u": damaged, rebuilt from every row that could be read"_s};
    for (const QString& finding : findings) {
        lines.append(u"  found: "_s + finding);
    }
    for (const TableSalvage& table : tables) {
        if (table.skipped) {
            lines.append(u"  %1: a virtual table, not carried over"_s.arg(table.table));
            continue;
        }
        QString line = u"  %1: %2 rows kept"_s.arg(table.table, numbers.toString(table.kept));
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
    if (defaultRowAdded) {
        lines.append(u"  the default Todo row was lost and has been added again (level %1)"_s.arg(
            kDefaultLevels));
    }
    lines.append(u"  the damaged file is kept as "_s + damagedCopy);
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
    if (!db) {
        return result;
    }
    const auto fail = [&](UpkeepStep step, const QString& description) {
        result.failed = step;
        result.description = description;
        return result;
    };

    // The copy is written while others may still read and, between its reads, write: the lock is
    // held only while the database takes its new contents.
    const qint64 version = dataVersion(*db);
    try {
        writeCompactedCopy(*db, result.compacted);
    } catch (const DbError& error) {
        return fail(UpkeepStep::Compact, error.description());
    }
    if (const QString error = replaceBackup(result); !error.isEmpty()) {
        return fail(UpkeepStep::Rename, error);
    }
    try {
        lockExclusively(*db);
        if (dataVersion(*db) != version) {
            // A program saved since the copy was read: a new copy, made under the lock, holds
            // its rows too.
            writeCompactedCopy(*db, result.compacted);
            if (const QString error = replaceBackup(result); !error.isEmpty()) {
                return fail(UpkeepStep::Rename, error);
            }
        }
        SqliteDatabase compacted(result.backup, OpenMode::ReadOnly);
        copyDatabase(compacted.handle(), db->handle());
    } catch (const DbError& error) {
        return fail(UpkeepStep::Compact, error.description());
    }
    return result;
}

} // namespace kestrom::db
