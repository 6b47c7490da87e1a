// The SQLite implementation of the engine layer: connections, statements, results, tables and
// transactions.

#include "database.h"
#include "location.h"
#include "lockwait.h"
#include "pgengine.h"
#include "places.h"
#include "schema.h"
#include "sqliteengine.h"
#include "sqlitestatement.h"

#include <QDir>
#include <QFile>

#include <array>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// Monitors of many nodes write to one file at the same moment; each waits this long (ms) for
// the others' write transactions instead of failing at once.
constexpr int kBusyTimeoutMs = 60'000;

// Page cache per connection (KiB, SQLite's negative cache_size): large enough that a save's
// index pages stay in memory for the whole transaction.
constexpr int kCacheKiB = 32 * 1024;

// A row of a statement that is being stepped.
class StatementRow final : public Row
{
public:
    explicit StatementRow(const Statement& statement)
        : m_statement(statement)
    {}
    int columnCount() const override { return m_statement.columnCount(); }
    bool isNull(int column) const override { return m_statement.isNull(column); }
    QString text(int column) const override { return m_statement.text(column); }
    QByteArrayView utf8(int column) const override { return m_statement.utf8(column); }
    qint64 int64(int column) const override { return m_statement.int64(column); }
    QVariant value(int column) const override { return m_statement.column(column); }

private:
    const Statement& m_statement;
};

// A prepared INSERT whose texts are converted into buffers of its own, one per column, and
// bound where they are (SQLITE_STATIC): a buffer changes only when its column is set again.
class SqliteRowInserter final : public RowInserter
{
public:
    SqliteRowInserter(sqlite3* handle, const QString& sql, int columns)
        : m_handle(handle)
        , m_statement(handle, sql)
        , m_texts(std::size_t(columns))
    {}

    void setText(int column, QStringView text) override
    {
        std::string& utf8 = m_texts.at(std::size_t(column));
        utf8.clear();
        utf8.reserve(std::size_t(text.size()));
        bool ascii = true;
        for (const QChar c : text) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
            utf8.push_back(char(c.unicode()));
        }
        if (!ascii) {
            const QByteArray converted = text.toUtf8();
            utf8.assign(converted.constData(), std::size_t(converted.size()));
        }
        check(sqlite3_bind_text64(m_statement.raw(), column + 1, utf8.data(), utf8.size(),
                                  SQLITE_STATIC, SQLITE_UTF8));
    }

    void setInt64(int column, qint64 value) override
    {
        check(sqlite3_bind_int64(m_statement.raw(), column + 1, value));
    }

    void insert() override
    {
        try {
            (void)m_statement.step();
        } catch (...) {
            m_statement.reset();
            throw;
        }
        m_statement.reset();
    }

private:
    void check(int rc) const
    {
        if (rc != SQLITE_OK) {
            throwSqlite(m_handle, rc);
        }
    }

    sqlite3* m_handle;
    Statement m_statement;
    std::vector<std::string> m_texts;
};

// SQLite's own folding function for the upgrade of older files' key columns: registered on the
// connection only while it upgrades, never named in the file's schema.
void foldFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const QByteArray folded =
        places::foldKey(QString::fromUtf8(text, sqlite3_value_bytes(values[0]))).toUtf8();
    sqlite3_result_text64(context, folded.constData(), sqlite3_uint64(folded.size()),
                          SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

QString engineFileName(const QString& path)
{
    // Qt's own absolute-path helpers take a leading ":" for a resource and leave it alone.
    return path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
}

QString quotedIdentifier(const QString& identifier)
{
    QString text = identifier;
    text.replace(u'"', u"\"\""_s);
    return u'"' + text + u'"';
}

Statement& StatementCache::get(const QString& sql)
{
    auto found = m_index.find(sql);
    if (found != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return *found->second->second;
    }
    put(sql, std::make_unique<Statement>(m_handle, sql));
    return *m_entries.front().second;
}

std::unique_ptr<Statement> StatementCache::take(const QString& sql)
{
    auto found = m_index.find(sql);
    if (found == m_index.end()) {
        return std::make_unique<Statement>(m_handle, sql);
    }
    std::unique_ptr<Statement> statement = std::move(found->second->second);
    m_entries.erase(found->second);
    m_index.erase(found);
    return statement;
}

void StatementCache::put(const QString& sql, std::unique_ptr<Statement> statement)
{
    auto found = m_index.find(sql);
    if (found != m_index.end()) {
        // Prepared again while the first was taken: keep one.
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return;
    }
    m_entries.emplace_front(sql, std::move(statement));
    m_index.emplace(sql, m_entries.begin());
    trim();
}

void StatementCache::trim()
{
    while (m_entries.size() > kCapacity) {
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
}

void StatementCache::clear()
{
    m_index.clear();
    m_entries.clear();
}

SqliteDatabase::SqliteDatabase(const QString& path, OpenMode mode)
    : m_path(path)
    , m_mode(mode)
{
    open();
    m_cache = StatementCache(m_handle);
    // SQLite opens lazily: read the schema now, so that a file that is not a database (or is
    // locked beyond the timeout) fails here with its own message and the file's name.
    try {
        checkSchema();
    } catch (const DbError& error) {
        m_cache.clear();
        sqlite3_close_v2(m_handle);
        throw DbError(error.code(), error.description() + u": "_s + path, error.kind());
    }
}

SqliteDatabase::~SqliteDatabase()
{
    // A transaction still open here was abandoned by a failure: nothing of it stays.
    m_cache.clear();
    if (m_depth > 0 || m_readDepth > 0) {
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        playBackJournal();
    }
    sqlite3_close_v2(m_handle);
}

void SqliteDatabase::playBackJournal() noexcept
{
    // A write that failed part way through (a full disk) can leave the engine with its journal
    // still on the disk and the file grown, for the next connection to play back; until one that
    // may write does, every reader that may not (a viewer) fails. The first read of this
    // connection plays it back now, so that the journal goes and the file is as it was.
    if (sqlite3_get_autocommit(m_handle) != 0) {
        sqlite3_exec(m_handle, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
}

void SqliteDatabase::open()
{
    // SQLite takes an empty name for a private temporary database, which would pass for an
    // empty file of ours and lose everything written to it.
    if (m_path.isEmpty()) {
        const QString engineWords = QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN));
        throw DbError(SQLITE_CANTOPEN, engineWords + u": no file name given"_s,
                      Error::Kind::NotFound);
    }
    const QByteArray native = QFile::encodeName(engineFileName(m_path));
    // Only a regular file: the engine would wait forever for a FIFO to give its first page, and
    // a device is no database either. A missing file is left to the engine's own words.
    struct stat status = {};
    if (::stat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        throw DbError(SQLITE_CANTOPEN,
                      QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN))
                          + u" (not a regular file): "_s + m_path,
                      Error::Kind::NotADatabase);
    }
    // Never with create: a missing file is an error, never a new empty database.
    const int flags = (m_mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE)
                      | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(native.constData(), &m_handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = m_handle != nullptr ? QString::fromUtf8(sqlite3_errmsg(m_handle))
                                                    : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(m_handle);
        throw DbError(rc, message + u": "_s + m_path, kindOf(rc));
    }
    // SQLite falls back to read-only where it may not write the file; a program that writes
    // would only fail later, at its first save.
    if (m_mode == OpenMode::ReadWrite && sqlite3_db_readonly(m_handle, "main") == 1) {
        sqlite3_close(m_handle);
        throw DbError(SQLITE_READONLY,
                      QString::fromUtf8(sqlite3_errstr(SQLITE_READONLY)) + u": "_s + m_path,
                      Error::Kind::ReadOnly);
    }
    sqlite3_extended_result_codes(m_handle, 1);
    sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
}

void SqliteDatabase::setLockWait(std::function<bool(bool first)> keepWaiting,
                                 std::chrono::milliseconds limit)
{
    m_keepWaiting = std::move(keepWaiting);
    m_waitLimitMs = limit.count();
    if (!m_keepWaiting) {
        sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
        return;
    }
    // The engine's own timed wait, with the caller asked before each try.
    sqlite3_busy_handler(
        m_handle,
        [](void* self, int tries) -> int {
            auto* database = static_cast<SqliteDatabase*>(self);
            if (tries == 0) {
                database->m_waitStarted.start();
            }
            if (!database->m_keepWaiting(tries == 0)
                || database->m_waitStarted.hasExpired(database->m_waitLimitMs)) {
                return 0;
            }
            // Short sleeps first, as the engine's timed wait does: most locks are short.
            constexpr std::array<int, 8> kSleepsMs{1, 2, 5, 10, 15, 20, 25, 50};
            sqlite3_sleep(tries < int(kSleepsMs.size()) ? kSleepsMs[std::size_t(tries)] : 100);
            return 1;
        },
        this);
}

void SqliteDatabase::checkSchema()
{
    qint64 version = 0;
    {
        Statement probe(m_handle, u"PRAGMA user_version"_s);
        if (probe.step()) {
            version = probe.int64(0);
        }
    }
    {
        // Finished before an upgrade: a statement still running keeps DROP from the schema.
        Statement schema(m_handle, u"SELECT count(*) FROM sqlite_schema"_s);
        (void)schema.step();
    }
    if (version > kSchemaVersion) {
        throw DbError(-1,
                      u"database layout %1 is newer than this program's (%2)"_s.arg(version).arg(
                          kSchemaVersion),
                      Error::Kind::VersionMismatch);
    }
    execute(u"PRAGMA cache_size = -%1"_s.arg(kCacheKiB), {});
    if (version < kSchemaVersion && m_mode == OpenMode::ReadWrite) {
        upgradeSchema(version);
    }
}

void SqliteDatabase::upgradeSchema(qint64 version)
{
    // A new file being made has no tables yet; it gets its version when it is made.
    {
        Statement tables(
            m_handle,
            u"SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'Dirs'"_s);
        if (!tables.step() || tables.int64(0) == 0) {
            return;
        }
    }
    // Layout 1 folded keys by simple case folding, which leaves some letters (U+0130) apart
    // from their lower-case forms: fold every key column again. Layout 3 put the bytes into the
    // history index of Dirs (made anew: one read of the table and a sort of its entries, a few
    // minutes for a year of a hundred nodes, under the write lock); layout 4 the index of the
    // large places (one more read of the table). Another program may be doing
    // the same: the version is read again under the write lock, and the steps of all versions
    // are one transaction.
    sqlite3_create_function_v2(m_handle, "kestrom_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                               nullptr, foldFunction, nullptr, nullptr, nullptr);
    try {
        Transaction transaction(*this);
        {
            Statement again(m_handle, u"PRAGMA user_version"_s);
            version = again.step() ? again.int64(0) : 0;
        }
        if (version < 2) {
            for (const auto& [table, text, key] : schemaKeyColumns()) {
                const QString column = quotedIdentifier(text);
                const QString keyColumn = quotedIdentifier(key);
                execute(
                    u"UPDATE %1 SET %2 = kestrom_fold(%3) WHERE %2 IS NOT kestrom_fold(%3)"_s.arg(
                        quotedIdentifier(table), keyColumn, column),
                    {});
            }
        }
        if (version < 3) {
            execute(u"DROP INDEX IF EXISTS Dirs_Period"_s, {});
            execute(dirsPeriodIndexSql(), {});
        }
        if (version < 4) {
            execute(u"DROP INDEX IF EXISTS Dirs_Large"_s, {});
            execute(largePlacesIndexSql(), {});
        }
        if (version < kSchemaVersion) {
            execute(u"PRAGMA user_version = %1"_s.arg(kSchemaVersion), {});
        }
        transaction.commit();
    } catch (...) {
        sqlite3_create_function_v2(m_handle, "kestrom_fold", 1, SQLITE_UTF8, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
        throw;
    }
    sqlite3_create_function_v2(m_handle, "kestrom_fold", 1, SQLITE_UTF8, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    m_cache.clear(); // statements naming the function go with it
}

void SqliteDatabase::forEach(const QString& sql, const Params& params, const RowHandler& onRow)
{
    // Taken out of the cache while it runs: the handler may run other statements.
    std::unique_ptr<Statement> stmt = m_cache.take(sql);
    try {
        stmt->bindAll(params);
        const StatementRow row(*stmt);
        while (stmt->step()) {
            onRow(row);
        }
    } catch (...) {
        stmt->reset();
        m_cache.put(sql, std::move(stmt));
        throw;
    }
    stmt->reset();
    m_cache.put(sql, std::move(stmt));
}

std::unique_ptr<Snapshot> SqliteDatabase::query(const QString& sql, const Params& params)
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

qint64 SqliteDatabase::execute(const QString& sql, const Params& params)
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
    return sqlite3_changes64(m_handle);
}

void SqliteDatabase::beginTransaction()
{
    if (m_readDepth > 0) {
        throw DbError(SQLITE_MISUSE,
                      u"a write transaction cannot begin inside a read transaction"_s);
    }
    if (m_depth == 0) {
        execute(u"BEGIN IMMEDIATE"_s, {});
    } else {
        execute(u"SAVEPOINT nest%1"_s.arg(m_depth), {});
    }
    ++m_depth;
}

void SqliteDatabase::commit()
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

void SqliteDatabase::rollback()
{
    if (m_depth == 0) {
        throw DbError(SQLITE_MISUSE, u"rollback without a transaction"_s);
    }
    --m_depth;
    if (m_depth == 0) {
        // After some errors SQLite has already rolled back by itself.
        if (sqlite3_get_autocommit(m_handle) == 0) {
            try {
                execute(u"ROLLBACK"_s, {});
            } catch (const DbError&) {
                playBackJournal();
                throw;
            }
        }
        playBackJournal();
    } else if (sqlite3_get_autocommit(m_handle) != 0) {
        // SQLite has already rolled the whole transaction back (after some errors it does): the
        // savepoints are gone with it.
        m_depth = 0;
    } else {
        execute(u"ROLLBACK TO nest%1"_s.arg(m_depth), {});
        execute(u"RELEASE nest%1"_s.arg(m_depth), {});
    }
}

void SqliteDatabase::beginRead()
{
    if (m_readDepth == 0) {
        m_ownsRead = m_depth == 0;
        if (m_ownsRead) {
            // Deferred: the shared lock comes with the first read and holds until the end.
            execute(u"BEGIN DEFERRED"_s, {});
        }
    }
    ++m_readDepth;
}

void SqliteDatabase::endRead()
{
    if (m_readDepth == 0) {
        throw DbError(SQLITE_MISUSE, u"end of a read transaction that was not begun"_s);
    }
    if (--m_readDepth == 0 && m_ownsRead) {
        m_ownsRead = false;
        if (sqlite3_get_autocommit(m_handle) == 0) {
            execute(u"COMMIT"_s, {});
        }
    }
}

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
        // Prepared once per table and kept by it: a save runs the same statement for every row.
        std::unique_ptr<Statement>& owned = m_mode == Mode::Adding ? m_insert : m_update;
        if (!owned) {
            owned = std::make_unique<Statement>(m_db.handle(),
                                                m_mode == Mode::Adding ? m_insertSql : m_updateSql);
        }
        Statement& stmt = *owned;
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
            conditions.append(quotedIdentifier(m_columns[key >= 0 ? key : c]) + u" = ?"_s);
            m_seekFolded.append(key >= 0);
        }
        m_seekSql = u"SELECT rowid, * FROM %1 WHERE %2 LIMIT 1"_s.arg(quotedIdentifier(m_name),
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
            params.append(m_seekFolded[i] ? QVariant(places::foldKey(keyValues[i].toString()))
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
            folded = places::foldKey(value);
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
            names.append(quotedIdentifier(column));
        }
        return names.join(u", "_s);
    }

    QString insertSql() const
    {
        QStringList marks;
        marks.fill(u"?"_s, m_columns.size());
        return u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(quotedIdentifier(m_name), quotedColumns(),
                                                        marks.join(u", "_s));
    }

    QString updateSql() const
    {
        QStringList sets;
        for (const QString& column : m_columns) {
            sets.append(quotedIdentifier(column) + u" = ?"_s);
        }
        return u"UPDATE %1 SET %2 WHERE rowid = ?"_s.arg(quotedIdentifier(m_name),
                                                         sets.join(u", "_s));
    }

    SqliteDatabase& m_db;
    QString m_name;
    QStringList m_columns;
    QList<qsizetype> m_keyOf; // for a key column: the column it folds; -1 otherwise
    QList<std::pair<QString, QString>> m_lastFolded; // per key column: last text and its key
    QString m_insertSql;
    QString m_updateSql;
    std::unique_ptr<Statement> m_insert;
    std::unique_ptr<Statement> m_update;
    QVariantList m_values;
    Mode m_mode = Mode::None;
    std::optional<qint64> m_rowid;
    QString m_seekSql;
    QList<qsizetype> m_seekColumns;
    QList<bool> m_seekFolded;
};

std::unique_ptr<Table> SqliteDatabase::openTable(const QString& name)
{
    if (m_mode == OpenMode::ReadOnly) {
        throw DbError(SQLITE_READONLY, u"the database is open for reading only: "_s + m_path,
                      Error::Kind::ReadOnly);
    }
    return std::make_unique<SqliteTable>(*this, name);
}

std::unique_ptr<RowInserter> SqliteDatabase::rowInserter(const QString& table,
                                                         const QStringList& columns)
{
    if (m_mode == OpenMode::ReadOnly) {
        throw DbError(SQLITE_READONLY, u"the database is open for reading only: "_s + m_path,
                      Error::Kind::ReadOnly);
    }
    QStringList names;
    QStringList marks;
    for (const QString& column : columns) {
        names.append(quotedIdentifier(column));
        marks.append(u"?"_s);
    }
    const QString sql = u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(
        quotedIdentifier(table), names.join(u", "_s), marks.join(u", "_s));
    return std::make_unique<SqliteRowInserter>(m_handle, sql, int(columns.size()));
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

QVariant Snapshot::value(qsizetype row, qsizetype column) const
{
    if (row < 0 || row >= m_rows.size()) {
        throw DbError(SQLITE_RANGE, u"no row %1 in a result of %2"_s.arg(row).arg(m_rows.size()));
    }
    return m_rows[row].value(column);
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

ReadTransaction::ReadTransaction(Database& db)
    : m_db(db)
{
    m_db.beginRead();
}

ReadTransaction::~ReadTransaction()
{
    try {
        m_db.endRead();
    } catch (const DbError&) {
        // Ending a read changes nothing in the file; the lock goes with the connection at the
        // latest.
    }
}

QString SqliteDatabase::columnType(ColumnType type) const
{
    // SQLite compares texts by their bytes unless told otherwise, and its integers are 64-bit.
    switch (type) {
    case ColumnType::Text:
        return u"TEXT"_s;
    case ColumnType::Integer:
        break;
    }
    return u"INTEGER"_s;
}

bool SqliteDatabase::hasTable(const QString& name)
{
    return !query(
                u"SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE"_s,
                {name})
                ->eof();
}

qint64 SqliteDatabase::schemaVersion()
{
    return query(u"PRAGMA user_version"_s, {})->value(0).toLongLong();
}

void SqliteDatabase::setSchemaVersion(int version)
{
    execute(u"PRAGMA user_version = %1"_s.arg(version), {});
    execute(u"PRAGMA application_id = %1"_s.arg(kApplicationId), {});
}

void SqliteDatabase::writeWithoutSync()
{
    // No waiting for the disk, and the rollback journal in memory: a crash of the machine may
    // damage the file, a failed transaction still leaves nothing.
    execute(u"PRAGMA synchronous = OFF"_s, {});
    execute(u"PRAGMA journal_mode = MEMORY"_s, {});
}

std::unique_ptr<Database> openDatabase(const QString& path, OpenMode mode)
{
    if (isServerLocation(path)) {
        return std::make_unique<PgDatabase>(path, mode);
    }
    return std::make_unique<SqliteDatabase>(path, mode);
}

void setLockWait(Database& db, std::function<bool(bool first)> keepWaiting,
                 std::chrono::milliseconds limit)
{
    if (auto* sqlite = dynamic_cast<SqliteDatabase*>(&db)) {
        sqlite->setLockWait(std::move(keepWaiting), limit);
    }
}

} // namespace kestrom::db
