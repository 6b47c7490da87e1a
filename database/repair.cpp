// Repair of a database file: the integrity check, and where it finds damage, a rebuild in place
// from every row that can still be read.

#include "schema.h"
#include "sqlitestatement.h"
#include "upkeepsteps.h"

#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <limits>
#include <set>
#include <sqlite3.h>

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
    void insert(const Statement& row, int first = 0)
    {
        m_insert.bindColumns(row, first, width());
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
        Statement select(m_source, u"SELECT %1 FROM %2"_s.arg(columnList(m_plan.columns), m_table));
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
        Statement select(m_source,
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
    bool readableFrom(Statement& probe, qint64 rowid)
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
        Statement probe(m_source,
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
            at = quint64(kMaxRowid) - quint64(at) < stride ? kMaxRowid
                                                           : qint64(quint64(at) + stride);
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
        Statement fetch(m_source, selectSql(u"NOT INDEXED WHERE %1 = ?1"_s.arg(m_plan.alias)));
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
            Statement scan(m_source, covers ? selectSql(u"INDEXED BY "_s + quotedIdentifier(index))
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
    bool fetchRow(Statement& fetch, qint64 rowid)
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
    Statement m_insert;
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

} // namespace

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

} // namespace kestrom::db
