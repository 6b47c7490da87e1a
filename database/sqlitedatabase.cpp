// The SQLite implementation of the engine layer: the only file that knows SQLite's handles.

#include "database.h"
#include "keyfold.h"
#include "schema.h"
#include "sqlitestatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <optional>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// Monitors of many nodes write to one file at the same moment; each waits this long (ms) for
// the others' write transactions instead of failing at once.
constexpr int kBusyTimeoutMs = 60'000;

// Page cache per connection (KiB, SQLite's negative cache_size): large enough that a save's
// index pages stay in memory for the whole transaction.
constexpr int kCacheKiB = 32 * 1024;

constexpr auto kDateTimeFormat = "yyyy-MM-dd HH:mm:ss";

// The name under which SQLite gets a file: always absolute, because SQLite takes ":memory:" and
// a relative "file:...?mode=memory" for databases in memory, which would swallow every save.
// (Qt's own absolute-path helpers take a leading ":" for a resource and leave it alone.)
QString fileName(const QString& path)
{
    return path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
}

// An identifier (table or column name as the file declares it) quoted for SQL text.
QString quoted(const QString& identifier)
{
    QString text = identifier;
    text.replace(u'"', u"\"\""_s);
    return u'"' + text + u'"';
}

class Connection
{
public:
    explicit Connection(const QString& path)
    {
        // SQLite takes an empty name for a private temporary database, which would pass for an
        // empty file of ours and lose everything written to it.
        if (path.isEmpty()) {
            const QString engineWords = QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN));
            throw DbError(SQLITE_CANTOPEN, engineWords + u": no file name given"_s);
        }
        const QByteArray native = QFile::encodeName(fileName(path));
        // Read-write, without create: a missing file is an error, never a new empty database.
        const int rc = sqlite3_open_v2(native.constData(), &m_handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString message = m_handle != nullptr
                                        ? QString::fromUtf8(sqlite3_errmsg(m_handle))
                                        : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(m_handle);
            throw DbError(rc, message + u": "_s + path);
        }
        // SQLite falls back to read-only where it may not write the file; every program of ours
        // writes, so that would only fail later, at the first save.
        if (sqlite3_db_readonly(m_handle, "main") == 1) {
            sqlite3_close(m_handle);
            throw DbError(SQLITE_READONLY,
                          QString::fromUtf8(sqlite3_errstr(SQLITE_READONLY)) + u": "_s + path);
        }
        sqlite3_extended_result_codes(m_handle, 1);
        sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
    }
    ~Connection() { sqlite3_close_v2(m_handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] sqlite3* handle() const noexcept { return m_handle; }

private:
    sqlite3* m_handle = nullptr;
};

class SqliteTable;

class SqliteDatabase final : public Database
{
public:
    explicit SqliteDatabase(const QString& path)
        : m_path(path)
        , m_connection(path)
    {
        // SQLite opens lazily: read the schema now, so that a file that is not a database (or
        // is locked beyond the timeout) fails here with its own message and the file's name.
        try {
            std::optional<qint64> version;
            {
                Statement probe(handle(), u"PRAGMA user_version"_s);
                if (probe.step()) {
                    version = probe.column(0).toLongLong();
                }
            }
            Statement schema(handle(), u"SELECT count(*) FROM sqlite_schema"_s);
            (void)schema.step();
            if (version.value_or(0) > kSchemaVersion) {
                throw DbError(
                    -1, u"database layout %1 is newer than this program's (%2)"_s.arg(*version).arg(
                            kSchemaVersion));
            }
            execute(u"PRAGMA cache_size = -%1"_s.arg(kCacheKiB), {});
        } catch (const DbError& error) {
            throw DbError(error.code(), error.description() + u": "_s + path);
        }
    }

    ~SqliteDatabase() override
    {
        // A transaction still open here was abandoned by a failure: nothing of it stays.
        m_statements.clear();
        if (m_depth > 0) {
            sqlite3_exec(handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

    [[nodiscard]] sqlite3* handle() const noexcept { return m_connection.handle(); }

    // Statements are prepared once per connection and kept for its life.
    Statement& statement(const QString& sql)
    {
        auto it = m_statements.find(sql);
        if (it == m_statements.end()) {
            it = m_statements.emplace(sql, std::make_unique<Statement>(handle(), sql)).first;
        }
        return *it->second;
    }

    std::unique_ptr<Snapshot> query(const QString& sql, const Params& params) override
    {
        Statement& stmt = statement(sql);
        stmt.bindAll(params);
        QStringList names;
        const int columns = stmt.columnCount();
        for (int c = 0; c < columns; ++c) {
            names.append(stmt.columnName(c));
        }
        QList<QVariantList> rows;
        try {
            while (stmt.step()) {
                QVariantList row;
                row.reserve(columns);
                for (int c = 0; c < columns; ++c) {
                    row.append(stmt.column(c));
                }
                rows.append(std::move(row));
            }
        } catch (...) {
            stmt.reset();
            throw;
        }
        stmt.reset();
        return std::make_unique<Snapshot>(std::move(names), std::move(rows));
    }

    std::unique_ptr<Table> openTable(const QString& name) override;

    qint64 execute(const QString& sql, const Params& params) override
    {
        Statement& stmt = statement(sql);
        stmt.bindAll(params);
        try {
            while (stmt.step()) {
            }
        } catch (...) {
            stmt.reset();
            throw;
        }
        stmt.reset();
        return sqlite3_changes64(handle());
    }

    void beginTransaction() override
    {
        if (m_depth == 0) {
            execute(u"BEGIN IMMEDIATE"_s, {});
        } else {
            execute(u"SAVEPOINT nest%1"_s.arg(m_depth), {});
        }
        ++m_depth;
    }

    void commit() override
    {
        if (m_depth == 0) {
            throw DbError(SQLITE_MISUSE, u"commit without a transaction"_s);
        }
        if (m_depth == 1) {
            execute(u"COMMIT"_s, {});
        } else {
            execute(u"RELEASE nest%1"_s.arg(m_depth - 1), {});
        }
        --m_depth;
    }

    void rollback() override
    {
        if (m_depth == 0) {
            throw DbError(SQLITE_MISUSE, u"rollback without a transaction"_s);
        }
        --m_depth;
        if (m_depth == 0) {
            // After some errors SQLite has already rolled back by itself.
            if (sqlite3_get_autocommit(handle()) == 0) {
                execute(u"ROLLBACK"_s, {});
            }
        } else if (sqlite3_get_autocommit(handle()) != 0) {
            // SQLite has already rolled the whole transaction back (after some errors it does):
            // the savepoints are gone with it.
            m_depth = 0;
        } else {
            execute(u"ROLLBACK TO nest%1"_s.arg(m_depth), {});
            execute(u"RELEASE nest%1"_s.arg(m_depth), {});
        }
    }

    [[nodiscard]] int transactionDepth() const noexcept override { return m_depth; }
    [[nodiscard]] QString path() const override { return m_path; }

private:
    QString m_path;
    Connection m_connection;
    std::map<QString, std::unique_ptr<Statement>> m_statements;
    int m_depth = 0;
};

// A table with its columns as the file declares them. For a text column X with a column XKey
// beside it, XKey is the folded X: kept up to date by update() and used by seek().
class SqliteTable final : public Table
{
public:
    SqliteTable(SqliteDatabase& db, const QString& name)
        : m_db(db)
        , m_name(name)
    {
        const auto info = db.query(u"SELECT name FROM pragma_table_info(?1)"_s, {name});
        for (info->moveFirst(); !info->eof(); info->moveNext()) {
            m_columns.append(info->value(0).toString());
        }
        if (m_columns.isEmpty()) {
            throw DbError(SQLITE_ERROR, u"no such table: "_s + name);
        }
        m_keyOf.fill(-1, m_columns.size());
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            const qsizetype key = indexOfColumn(QString(m_columns[c] + u"Key"_s));
            if (key >= 0) {
                m_keyOf[key] = c;
            }
        }
        m_values.resize(m_columns.size());
        m_lastFolded.resize(m_columns.size());
        m_insertSql = insertSql();
        m_updateSql = updateSql();
    }

    qsizetype fieldIndex(QStringView name) const override
    {
        const qsizetype c = indexOfColumn(name);
        if (c < 0) {
            throw DbError(SQLITE_ERROR, u"no such field in table %1: %2"_s.arg(m_name, name));
        }
        return c;
    }

    void addNew() override
    {
        m_values.fill(QVariant());
        m_mode = Mode::Adding;
    }

    void edit() override
    {
        if (!m_rowid) {
            throw DbError(SQLITE_ERROR, u"no current row in table "_s + m_name);
        }
        m_mode = Mode::Editing;
    }

    void setField(qsizetype column, const QVariant& value) override
    {
        if (m_mode == Mode::None) {
            throw DbError(SQLITE_MISUSE, u"field set without AddNew or Edit in table "_s + m_name);
        }
        checkColumn(column);
        m_values[column] = value;
    }

    QVariant field(qsizetype column) const override
    {
        checkColumn(column);
        return m_values[column];
    }

    void update() override
    {
        if (m_mode == Mode::None) {
            throw DbError(SQLITE_MISUSE, u"update without AddNew or Edit in table "_s + m_name);
        }
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            if (m_keyOf[c] >= 0) {
                m_values[c] = foldedKey(c, m_values[m_keyOf[c]]);
            }
        }
        // Looked up once: the connection keeps its statements for its whole life.
        Statement*& cached = m_mode == Mode::Adding ? m_insert : m_update;
        if (cached == nullptr) {
            cached = &m_db.statement(m_mode == Mode::Adding ? m_insertSql : m_updateSql);
        }
        Statement& stmt = *cached;
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            stmt.bindIfChanged(int(c + 1), m_values[c]);
        }
        if (m_mode == Mode::Editing) {
            stmt.bindInt64(int(m_columns.size() + 1), *m_rowid);
        }
        try {
            (void)stmt.step();
        } catch (...) {
            stmt.reset();
            throw;
        }
        stmt.reset();
        m_mode = Mode::None;
    }

    void setIndex(QStringView indexName) override
    {
        const IndexInfo* index = findIndex(m_name, indexName);
        if (index == nullptr) {
            throw DbError(SQLITE_ERROR, u"%1 is not an index of table %2"_s.arg(indexName, m_name));
        }
        m_seekColumns.clear();
        m_seekFolded.clear();
        QStringList conditions;
        for (const QString& column : index->columns) {
            const qsizetype c = fieldIndex(column);
            const qsizetype key = indexOfColumn(QString(m_columns[c] + u"Key"_s));
            m_seekColumns.append(c);
            conditions.append(quoted(m_columns[key >= 0 ? key : c]) + u" = ?"_s);
            m_seekFolded.append(key >= 0);
        }
        m_seekSql = u"SELECT rowid, * FROM %1 WHERE %2 LIMIT 1"_s.arg(quoted(m_name),
                                                                      conditions.join(u" AND "_s));
    }

    bool seek(const Params& keyValues) override
    {
        if (m_seekSql.isEmpty()) {
            throw DbError(SQLITE_MISUSE, u"seek without an index in table "_s + m_name);
        }
        if (keyValues.size() != m_seekColumns.size()) {
            throw DbError(SQLITE_RANGE, u"seek takes %1 values"_s.arg(m_seekColumns.size()));
        }
        Params params;
        for (qsizetype i = 0; i < keyValues.size(); ++i) {
            params.append(m_seekFolded[i] ? QVariant(foldKey(keyValues[i].toString()))
                                          : keyValues[i]);
        }
        const auto found = m_db.query(m_seekSql, params);
        m_mode = Mode::None;
        if (found->eof()) {
            m_rowid.reset();
            return false;
        }
        m_rowid = found->value(0).toLongLong();
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            m_values[c] = found->value(c + 1);
        }
        return true;
    }

private:
    enum class Mode
    {
        None,
        Adding,
        Editing
    };

    qsizetype indexOfColumn(QStringView name) const
    {
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            if (m_columns[c].compare(name, Qt::CaseInsensitive) == 0) {
                return c;
            }
        }
        return -1;
    }

    // The key of `text` for key column `column`. Rows of one save share most of their texts
    // with the row before (the parent path), so the last folding per column is kept.
    QVariant foldedKey(qsizetype column, const QVariant& text)
    {
        if (text.isNull()) {
            return {};
        }
        auto& [source, folded] = m_lastFolded[column];
        const QString value = text.toString();
        if (folded.isNull() || source != value) {
            source = value;
            folded = foldKey(value);
        }
        return folded;
    }

    void checkColumn(qsizetype column) const
    {
        if (column < 0 || column >= m_columns.size()) {
            throw DbError(SQLITE_RANGE, u"no field %1 in table %2"_s.arg(column).arg(m_name));
        }
    }

    QString quotedColumns() const
    {
        QStringList names;
        for (const QString& column : m_columns) {
            names.append(quoted(column));
        }
        return names.join(u", "_s);
    }

    QString insertSql() const
    {
        QStringList marks;
        marks.fill(u"?"_s, m_columns.size());
        return u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(quoted(m_name), quotedColumns(),
                                                        marks.join(u", "_s));
    }

    QString updateSql() const
    {
        QStringList sets;
        for (const QString& column : m_columns) {
            sets.append(quoted(column) + u" = ?"_s);
        }
        return u"UPDATE %1 SET %2 WHERE rowid = ?"_s.arg(quoted(m_name), sets.join(u", "_s));
    }

    SqliteDatabase& m_db;
    QString m_name;
    QStringList m_columns;
    QList<qsizetype> m_keyOf; // for a key column: the column it folds; -1 otherwise
    QList<std::pair<QString, QString>> m_lastFolded; // per key column: last text and its key
    QString m_insertSql;
    QString m_updateSql;
    Statement* m_insert = nullptr; // owned by the connection's statement cache
    Statement* m_update = nullptr;
    QVariantList m_values;
    Mode m_mode = Mode::None;
    std::optional<qint64> m_rowid;
    QString m_seekSql;
    QList<qsizetype> m_seekColumns;
    QList<bool> m_seekFolded;
};

std::unique_ptr<Table> SqliteDatabase::openTable(const QString& name)
{
    return std::make_unique<SqliteTable>(*this, name);
}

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
        u"SELECT %1 FROM %2"_s.arg(table.columns.join(u", "_s), quoted(table.table));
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

QString dateTimeText(const QDateTime& stamp)
{
    return stamp.toString(QLatin1StringView(kDateTimeFormat));
}

QDateTime dateTimeFromText(QStringView text)
{
    return QDateTime::fromString(text.toString(), QLatin1StringView(kDateTimeFormat));
}

Snapshot::Snapshot(QStringList names, QList<QVariantList> rows)
    : m_names(std::move(names))
    , m_rows(std::move(rows))
{}

void Snapshot::moveNext() noexcept
{
    if (m_current < m_rows.size()) {
        ++m_current;
    }
}

qsizetype Snapshot::fieldIndex(QStringView name) const
{
    for (qsizetype c = 0; c < m_names.size(); ++c) {
        if (m_names[c].compare(name, Qt::CaseInsensitive) == 0) {
            return c;
        }
    }
    throw DbError(SQLITE_ERROR, u"no such field in query: "_s + name);
}

QVariant Snapshot::field(QStringView name) const
{
    return value(fieldIndex(name));
}

QVariant Snapshot::value(qsizetype column) const
{
    if (bof() || eof()) {
        throw DbError(SQLITE_ERROR, u"no current record"_s);
    }
    return m_rows[m_current].value(column);
}

Transaction::Transaction(Database& db)
    : m_db(db)
{
    m_db.beginTransaction();
}

Transaction::~Transaction()
{
    if (m_open) {
        try {
            m_db.rollback();
        } catch (const DbError&) {
            // The connection is closing with the failure that brought us here; SQLite rolls
            // back whatever is left when it closes.
        }
    }
}

void Transaction::commit()
{
    m_db.commit();
    m_open = false;
}

std::unique_ptr<Database> openDatabase(const QString& path)
{
    return std::make_unique<SqliteDatabase>(path);
}

void compactDatabase(const QString& source, const QString& target)
{
    // A target left by an earlier failed run, even an empty one, is never written over.
    if (QFileInfo::exists(target)) {
        throw DbError(SQLITE_ERROR, u"output file already exists: "_s + target);
    }
    SqliteDatabase db(source);
    try {
        db.execute(u"VACUUM INTO ?1"_s, {fileName(target)});
    } catch (const DbError&) {
        QFile::remove(target); // what the failed copy left is no database
        throw;
    }
}

bool repairDatabase(const QString& path)
{
    bool damaged = false;
    {
        SqliteDatabase db(path);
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
        SqliteDatabase source(path);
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
