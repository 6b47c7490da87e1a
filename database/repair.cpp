// Repair of a database file: the integrity check, and where it finds damage, a rebuild in place
// from every row that can still be read.
//
// The rows are read from the file's pages directly (pagefile.h), not through the engine's trees:
// one damaged interior page or root page would otherwise cut off every intact leaf page below
// it. Each table's tree is walked as far as its pages are sound; leaf pages that no walk reached
// and that are not on the free list are then given to the damaged table whose columns their rows
// fit. An index of a damaged table that can still be read counts the rows that were lost (and
// gives back those it holds whole).

#include "pagefile.h"
#include "schema.h"
#include "sqlitestatement.h"
#include "upkeepsteps.h"

#include <QFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sqlite3.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// The integrity check stops after this many findings; the report keeps the first few.
constexpr int kFindingsChecked = 100;
constexpr int kFindingsReported = 5;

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

// The engine's own open file of the database (see lockExclusively for why no other descriptor
// may be used while the lock is held).
sqlite3_file* openFile(SqliteDatabase& db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK
        || file == nullptr || file->pMethods == nullptr) {
        throw DbError(-1, u"cannot read the pages of the damaged file"_s);
    }
    return file;
}

// A name for the damaged copy that no earlier repair has used ("volmark.mdb.damaged", then
// "volmark.mdb.damaged2", ...), created empty so that nothing else takes it meanwhile.
QString claimDamagedName(const QString& path)
{
    for (int n = 1;; ++n) {
        const QString name = path + u".damaged"_s + (n == 1 ? QString() : QString::number(n));
        const int fd = ::open(QFile::encodeName(name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            const int err = errno;
            throw DbError(-1, u"cannot keep a copy of the damaged file as %1: %2"_s.arg(
                                  name, systemError(err)));
        }
    }
}

// Copies the file beneath the locked connection byte for byte to `target` (claimed empty).
void keepDamagedCopy(SqliteDatabase& db, const QString& target)
{
    sqlite3_file* file = openFile(db);
    sqlite3_int64 size = 0;
    if (const int rc = file->pMethods->xFileSize(file, &size); rc != SQLITE_OK) {
        throw DbError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    }
    QFile copy(target);
    const auto fail = [&](const QString& why) {
        copy.close();
        QFile::remove(target);
        throw DbError(-1, u"cannot keep a copy of the damaged file as %1: %2"_s.arg(target, why));
    };
    if (!copy.open(QIODevice::WriteOnly)) {
        fail(copy.errorString());
    }
    QByteArray chunk;
    for (qint64 at = 0; at < size; at += kCopyChunk) {
        chunk.resize(qMin(kCopyChunk, size - at));
        if (const int rc = file->pMethods->xRead(file, chunk.data(), int(chunk.size()), at);
            rc != SQLITE_OK) {
            fail(QString::fromUtf8(sqlite3_errstr(rc)));
        }
        if (copy.write(chunk) != chunk.size()) {
            fail(copy.errorString());
        }
    }
    if (!copy.flush() || ::fsync(copy.handle()) != 0) {
        fail(copy.errorString());
    }
}

QString columnList(const QStringList& columns)
{
    QStringList quoted;
    for (const QString& column : columns) {
        quoted.append(quotedIdentifier(column));
    }
    return quoted.join(u", "_s);
}

// What a stored value may be in a column of a declared type, by SQLite's affinity rules: a text
// column holds texts, a numeric one numbers, a column without a type anything.
enum class Affinity
{
    Text,
    Numeric,
    Any,
};

Affinity affinityOf(const QString& declared)
{
    const QString type = declared.toUpper();
    if (type.contains(u"INT"_s)) {
        return Affinity::Numeric;
    }
    if (type.contains(u"CHAR"_s) || type.contains(u"CLOB"_s) || type.contains(u"TEXT"_s)) {
        return Affinity::Text;
    }
    if (type.isEmpty() || type.contains(u"BLOB"_s)) {
        return Affinity::Any;
    }
    return Affinity::Numeric;
}

struct ColumnFit
{
    Affinity affinity = Affinity::Any;
    bool notNull = false;
};

// How a table's rows are read and written.
struct TablePlan
{
    QString name;
    QStringList columns; // stored columns, in order (generated ones are computed anew)
    QList<ColumnFit> columnFits;
    QString alias;     // a name of the rowid that no column shadows; empty: no rowid
    quint32 root = 0;  // the table tree's root page
    bool pages = true; // its rows can be read from its pages: a rowid table of plain columns,
                       // without an INTEGER PRIMARY KEY (which the record holds as NULL)

    // Whether `values` are one value for each column, each of a kind its column may hold.
    [[nodiscard]] bool fits(const QList<StoredValue>& values) const
    {
        if (values.size() != columnFits.size()) {
            return false;
        }
        for (qsizetype c = 0; c < values.size(); ++c) {
            switch (values[c].kind) {
            case StoredValue::Kind::Null:
                if (columnFits[c].notNull) {
                    return false;
                }
                break;
            case StoredValue::Kind::Integer:
            case StoredValue::Kind::Real:
                if (columnFits[c].affinity == Affinity::Text) {
                    return false;
                }
                break;
            case StoredValue::Kind::Text:
            case StoredValue::Kind::Blob:
                if (columnFits[c].affinity == Affinity::Numeric
                    || (columnFits[c].affinity == Affinity::Text
                        && values[c].kind == StoredValue::Kind::Blob)) {
                    return false;
                }
                break;
            }
        }
        return true;
    }
};

TablePlan planTable(SqliteDatabase& db, const QString& table, quint32 root)
{
    TablePlan plan;
    plan.name = table;
    plan.root = root;
    QStringList allNames;
    int primaryKeys = 0;
    bool integerKey = false;
    const auto info = db.query(
        u"SELECT name, type, \"notnull\", pk, hidden FROM pragma_table_xinfo(?1)"_s, {table});
    for (info->moveFirst(); !info->eof(); info->moveNext()) {
        allNames.append(info->value(0).toString().toLower());
        if (info->value(4).toInt() != 0) {
            plan.pages = false; // generated columns: the record does not hold them in order
            continue;
        }
        plan.columns.append(info->value(0).toString());
        plan.columnFits.append(
            {affinityOf(info->value(1).toString()), info->value(2).toInt() != 0});
        if (info->value(3).toInt() > 0) {
            ++primaryKeys;
            integerKey = info->value(1).toString().compare(u"INTEGER"_s, Qt::CaseInsensitive) == 0;
        }
    }
    if (primaryKeys == 1 && integerKey) {
        plan.pages = false;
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
    if (plan.alias.isEmpty()) {
        plan.pages = false;
    }
    return plan;
}

// Writes the salvaged rows of one table into the repaired file and counts them.
// Runs a bound insert into the repaired file and counts the row as kept, or as refused by a
// unique key (a twin left by the damage; false); any other failure of the new file ends the
// repair.
bool insertCounted(Statement& insert, TableSalvage& salvage)
{
    try {
        (void)insert.step();
        insert.reset();
        ++salvage.kept;
        return true;
    } catch (const DbError& error) {
        if (!error.isConstraintViolation()) {
            throw;
        }
        ++salvage.refused;
        return false;
    }
}

class TableWriter
{
public:
    TableWriter(sqlite3* target, const TablePlan& plan, int textEncoding)
        : m_target(target)
        , m_plan(plan)
        , m_table(u"main."_s + quotedIdentifier(plan.name))
        , m_encoding(textEncoding == 2   ? SQLITE_UTF16LE
                     : textEncoding == 3 ? SQLITE_UTF16BE
                                         : SQLITE_UTF8)
    {
        m_salvage.table = plan.name;
    }

    [[nodiscard]] const TablePlan& plan() const noexcept { return m_plan; }
    [[nodiscard]] TableSalvage& salvage() noexcept { return m_salvage; }
    // The walk of the table's tree met damage, or a row of it could not be written whole.
    bool damaged = false;

    // A row read from the table's pages. A record with more values than the table has columns
    // is not this table's; one with fewer was written before the table grew (its other columns
    // take their defaults).
    void write(const StoredRow& row)
    {
        if (row.values.isEmpty() || row.values.size() > m_plan.columns.size()) {
            damaged = true; // the index pass counts it as lost
            return;
        }
        Statement& insert = insertOf(int(row.values.size()));
        sqlite3_stmt* raw = insert.raw();
        check(sqlite3_bind_int64(raw, 1, row.rowid));
        for (int c = 0; c < row.values.size(); ++c) {
            const StoredValue& value = row.values[c];
            switch (value.kind) {
            case StoredValue::Kind::Null:
                check(sqlite3_bind_null(raw, c + 2));
                break;
            case StoredValue::Kind::Integer:
                check(sqlite3_bind_int64(raw, c + 2, value.integer));
                break;
            case StoredValue::Kind::Real:
                check(sqlite3_bind_double(raw, c + 2, value.real));
                break;
            case StoredValue::Kind::Text:
                check(sqlite3_bind_text64(raw, c + 2, value.bytes.data(),
                                          sqlite3_uint64(value.bytes.size()), SQLITE_TRANSIENT,
                                          m_encoding));
                break;
            case StoredValue::Kind::Blob:
                check(sqlite3_bind_blob64(raw, c + 2, value.bytes.data(),
                                          sqlite3_uint64(value.bytes.size()), SQLITE_TRANSIENT));
                break;
            }
        }
        run(insert, row.rowid);
    }

    // Whole rows of a statement on the damaged file: its rowid, then every stored column.
    void writeColumns(const Statement& row)
    {
        Statement& insert = insertOf(int(m_plan.columns.size()));
        insert.bindColumns(row, 0, int(m_plan.columns.size()) + 1);
        run(insert, row.int64(0));
    }

    // Whether the repaired file holds the row `rowid`, or refused it as a twin.
    [[nodiscard]] bool accounted(qint64 rowid)
    {
        if (m_refused.contains(rowid)) {
            return true;
        }
        if (!m_present) {
            m_present = std::make_unique<Statement>(
                m_target, u"SELECT 1 FROM %1 WHERE %2 = ?1"_s.arg(m_table, m_plan.alias));
        }
        m_present->bindInt64(1, rowid);
        const bool found = m_present->step();
        m_present->reset();
        return found;
    }

private:
    void check(int rc) const
    {
        if (rc != SQLITE_OK) {
            throwSqlite(m_target, rc);
        }
    }

    Statement& insertOf(int values)
    {
        std::unique_ptr<Statement>& insert = m_inserts[values];
        if (!insert) {
            const QStringList columns = m_plan.columns.mid(0, values);
            QStringList marks;
            marks.fill(u"?"_s, values + 1);
            insert = std::make_unique<Statement>(
                m_target, u"INSERT INTO %1 (%2, %3) VALUES (%4)"_s.arg(
                              m_table, m_plan.alias, columnList(columns), marks.join(u", "_s)));
        }
        return *insert;
    }

    // A row refused by a unique key (a twin left by the damage) is counted; any other failure of
    // the new file ends the repair.
    void run(Statement& insert, qint64 rowid)
    {
        if (!insertCounted(insert, m_salvage)) {
            m_refused.insert(rowid);
        }
    }

    sqlite3* m_target;
    const TablePlan& m_plan;
    QString m_table;
    int m_encoding;
    TableSalvage m_salvage;
    std::map<int, std::unique_ptr<Statement>> m_inserts; // by the number of values
    std::unique_ptr<Statement> m_present;
    std::set<qint64> m_refused;
};

// A table whose rows cannot be read from its pages (no rowid, generated columns, an INTEGER
// PRIMARY KEY): copied through the engine, as far as it reads.
TableSalvage plainCopy(sqlite3* source, sqlite3* target, const TablePlan& plan)
{
    TableSalvage salvage;
    salvage.table = plan.name;
    const QString columns = columnList(plan.columns);
    const QString table = u"main."_s + quotedIdentifier(plan.name);
    Statement select(source, u"SELECT %1 FROM %2"_s.arg(columns, table));
    QStringList marks;
    marks.fill(u"?"_s, plan.columns.size());
    Statement insert(target,
                     u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(table, columns, marks.join(u", "_s)));
    for (;;) {
        try {
            if (!select.step()) {
                return salvage;
            }
        } catch (const DbError&) {
            salvage.counted = false; // rows after the damage cannot be reached or counted
            return salvage;
        }
        insert.bindColumns(select, 0, int(plan.columns.size()));
        (void)insertCounted(insert, salvage);
    }
}

// Counts the rows of a damaged table that were not salvaged, from the first index of the table
// that reads from end to end; an index that holds every column gives such rows back whole.
void countFromIndexes(SqliteDatabase& damaged, TableWriter& writer)
{
    const TablePlan& plan = writer.plan();
    const QString table = u"main."_s + quotedIdentifier(plan.name);
    const auto indexes =
        damaged.query(u"SELECT name FROM pragma_index_list(?1) WHERE partial = 0"_s, {plan.name});
    for (indexes->moveFirst(); !indexes->eof(); indexes->moveNext()) {
        const QString index = indexes->value(0).toString();
        QStringList indexColumns;
        const auto info = damaged.query(u"SELECT name FROM pragma_index_info(?1)"_s, {index});
        for (info->moveFirst(); !info->eof(); info->moveNext()) {
            indexColumns.append(info->value(0).toString().toLower());
        }
        const bool covers =
            std::all_of(plan.columns.cbegin(), plan.columns.cend(), [&](const QString& column) {
                return indexColumns.contains(column.toLower());
            });
        // Without every column, only the rowids: the scan then reads the index alone.
        Statement scan(damaged.handle(),
                       u"SELECT %1%2 FROM %3 INDEXED BY %4"_s.arg(
                           plan.alias, covers ? u", "_s + columnList(plan.columns) : QString(),
                           table, quotedIdentifier(index)));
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
            if (writer.accounted(scan.int64(0))) {
                continue;
            }
            if (covers) {
                writer.writeColumns(scan);
            } else {
                ++lost;
            }
        }
        if (!broken) {
            writer.salvage().lost = lost;
            return;
        }
    }
    writer.salvage().counted = false;
}

// Salvages the rows of every table of `plans` from the damaged file into the repaired one.
void salvageRows(SqliteDatabase& damaged, SqliteDatabase& repaired, const QList<TablePlan>& plans,
                 RepairReport& report)
{
    const PageFile pages(openFile(damaged));
    std::vector<bool> reached(pages.pageCount(), false);
    // The schema's own tree first, so that none of its pages is taken for a table's.
    (void)pages.walkTable(1, reached, [](const StoredRow&) {});

    std::vector<std::unique_ptr<TableWriter>> writers;
    QList<TableSalvage> salvaged;
    for (const TablePlan& plan : plans) {
        if (!plan.pages) {
            salvaged.append(plainCopy(damaged.handle(), repaired.handle(), plan));
            continue;
        }
        auto writer = std::make_unique<TableWriter>(repaired.handle(), plan, pages.textEncoding());
        const bool sound =
            pages.walkTable(plan.root, reached, [&](const StoredRow& row) { writer->write(row); });
        writer->damaged = writer->damaged || !sound;
        writers.push_back(std::move(writer));
    }

    // Leaf pages cut off from their tree: neither reached nor free. A page's rows go to the one
    // damaged table whose columns they all fit; rows that fit none or several are left out.
    std::vector<TableWriter*> damagedWriters;
    for (const auto& writer : writers) {
        if (writer->damaged) {
            damagedWriters.push_back(writer.get());
        }
    }
    std::vector<bool> free;
    if (!damagedWriters.empty() && !pages.freePages(free)) {
        // Free pages keep the rows deleted from them: without the list they cannot be told from
        // pages cut off from a table, and deleted history must not come back.
        report.freeListDamaged = true;
    } else if (!damagedWriters.empty()) {
        QList<StoredRow> rows;
        for (quint32 number = 2; number <= pages.pageCount(); ++number) {
            if (reached[number - 1] || free[number - 1] || !pages.leafRows(number, rows)
                || rows.isEmpty()) {
                continue;
            }
            TableWriter* owner = nullptr;
            int owners = 0;
            for (TableWriter* writer : damagedWriters) {
                const bool fits =
                    std::all_of(rows.cbegin(), rows.cend(), [&](const StoredRow& row) {
                        return writer->plan().fits(row.values);
                    });
                if (fits) {
                    owner = writer;
                    ++owners;
                }
            }
            if (owners != 1) {
                report.unplaced += rows.size();
                continue;
            }
            for (const StoredRow& row : std::as_const(rows)) {
                owner->write(row);
            }
        }
    }
    for (TableWriter* writer : damagedWriters) {
        countFromIndexes(damaged, *writer);
    }

    // The report keeps the order of the file's schema.
    for (const TablePlan& plan : plans) {
        const auto written =
            std::find_if(writers.cbegin(), writers.cend(),
                         [&](const auto& writer) { return &writer->plan() == &plan; });
        if (written != writers.cend()) {
            report.tables.append((*written)->salvage());
        } else {
            report.tables.append(salvaged.takeFirst());
        }
    }
}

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
        quint32 root = 0;
    };
    QList<SchemaEntry> entries;
    const auto schema = damaged.query(u"SELECT type, name, sql, rootpage FROM main.sqlite_schema "
                                      "WHERE sql IS NOT NULL ORDER BY rowid"_s,
                                      {});
    for (schema->moveFirst(); !schema->eof(); schema->moveNext()) {
        entries.append({schema->value(0).toString(), schema->value(1).toString(),
                        schema->value(2).toString(), quint32(schema->value(3).toLongLong())});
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
        plans.append(planTable(damaged, entry.name, entry.root));
    }
    for (const SchemaEntry& entry : entries) {
        if (entry.type == u"index"_s) {
            repaired.execute(entry.sql, {});
        }
    }
    salvageRows(damaged, repaired, plans, report);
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

// Whether `db` has a table of that name (names without regard to case).
bool hasTable(SqliteDatabase& db, const QString& table)
{
    return !db.query(u"SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 "
                     "COLLATE NOCASE"_s,
                     {table})
                ->eof();
}

// Adds a Periods row for every stamp that Dirs or Disks hold and Periods lacks (a repair that
// lost Periods rows, a hand edit): the history queries go by Periods, so those rows would not be
// seen. Returns how many it added.
qint64 restorePeriods(SqliteDatabase& db)
{
    for (const QString& table : {u"Periods"_s, u"Dirs"_s, u"Disks"_s}) {
        if (!hasTable(db, table)) {
            return 0;
        }
    }
    // Stamp by stamp through the history indexes, which lead with the stamp: a seek per period
    // instead of a pass over every row.
    const auto missingStamps = [&] {
        QStringList missing;
        for (const QString& table : {u"Dirs"_s, u"Disks"_s}) {
            const QString next = u"SELECT min(pdate) FROM %1 WHERE pdate > ?1"_s.arg(table);
            for (QVariant stamp = db.query(u"SELECT min(pdate) FROM %1"_s.arg(table), {})->value(0);
                 !stamp.isNull(); stamp = db.query(next, {stamp})->value(0)) {
                if (db.query(u"SELECT 1 FROM Periods WHERE pdate = ?1"_s, {stamp})->eof()
                    && !missing.contains(stamp.toString())) {
                    missing.append(stamp.toString());
                }
            }
        }
        return missing;
    };
    if (missingStamps().isEmpty()) {
        return 0; // a sound file is not written to
    }
    Transaction transaction(db);
    qint64 added = 0;
    for (const QString& stamp : missingStamps()) {
        added += db.execute(u"INSERT INTO Periods (pdate) VALUES (?1)"_s, {stamp});
    }
    transaction.commit();
    return added;
}

} // namespace

RepairReport repairIfDamaged(std::unique_ptr<SqliteDatabase>& db, const QString& path, Check depth)
{
    RepairReport report;
    report.findings = integrityFindings(*db, depth);
    if (!report.findings.isEmpty()) {
        report.damaged = true;
        report.findings = report.findings.mid(0, kFindingsReported);

        lockExclusively(*db);
        // The new contents are built in a scratch file beside the database (the same file
        // system, which has room for the database already), then copied into it.
        QTemporaryFile scratch(path + u".repair-XXXXXX"_s);
        if (!scratch.open()) {
            throw DbError(
                -1, u"cannot make a scratch file beside %1: %2"_s.arg(path, scratch.errorString()));
        }
        scratch.close();
        {
            SqliteDatabase repaired(scratch.fileName(), OpenMode::ReadWrite);
            rebuild(*db, repaired, report);
            report.damagedCopy = claimDamagedName(path);
            keepDamagedCopy(*db, report.damagedCopy);
            copyDatabase(repaired.handle(), db->handle());
        }
        db.reset(); // lets go of the lock
        db = std::make_unique<SqliteDatabase>(path, OpenMode::ReadWrite);
    }
    report.periodsRestored = restorePeriods(*db);
    return report;
}

} // namespace kestrom::db
