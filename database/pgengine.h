#pragma once

// The PostgreSQL implementation of the engine layer, shared by its source files: the only place
// that knows libpq's handles.

#include "database.h"

#include <QString>

#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace kestrom::db {

// Owns one PGresult; cleared with its owner.
class PgResult
{
public:
    PgResult() = default;
    explicit PgResult(pg_result* result)
        : m_result(result)
    {}
    ~PgResult();
    PgResult(PgResult&& other) noexcept
        : m_result(std::exchange(other.m_result, nullptr))
    {}
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    [[nodiscard]] pg_result* get() const noexcept { return m_result; }

private:
    pg_result* m_result = nullptr;
};

// A statement text with its "?" and "?N" parameters numbered as the server takes them ("$N"),
// and how many values it takes (the highest number). Marks inside quoted literals, quoted
// names and comments are left alone.
struct ServerSql
{
    std::string text;
    int parameterCount = 0;
};
[[nodiscard]] ServerSql serverSql(const QString& sql);

// Parameter values in the server's text form, with the type each is sent as: int8 for integers,
// float8 for other numbers, text for texts and times (a QDateTime as dateTimeText), the server's
// own choice for NULL.
class PgParams
{
public:
    explicit PgParams(const Params& params);

    [[nodiscard]] int count() const noexcept { return int(m_types.size()); }
    [[nodiscard]] const unsigned* types() const noexcept { return m_types.data(); }
    [[nodiscard]] const char* const* values() const noexcept { return m_pointers.data(); }
    // The types as a key for the statement cache: a statement is prepared per set of types.
    [[nodiscard]] std::string typeKey() const;

private:
    std::vector<unsigned> m_types;
    std::vector<std::string> m_texts;
    std::vector<const char*> m_pointers;
};

// A row of a result in the server's text form.
class PgRow final : public Row
{
public:
    explicit PgRow(const pg_result* result)
        : m_result(result)
    {}
    void setRow(int row) noexcept { m_row = row; }

    int columnCount() const override;
    bool isNull(int column) const override;
    QString text(int column) const override;
    QByteArrayView utf8(int column) const override;
    qint64 int64(int column) const override;
    QVariant value(int column) const override;

private:
    const pg_result* m_result;
    int m_row = 0;
};

// The engine-neutral kind of a five-character SQLSTATE.
[[nodiscard]] Error::Kind kindOfSqlState(const char* sqlState);

class PgDatabase final : public Database
{
public:
    PgDatabase(const QString& location, OpenMode mode);
    ~PgDatabase() override;

    void forEach(const QString& sql, const Params& params, const RowHandler& onRow) override;
    std::unique_ptr<Snapshot> query(const QString& sql, const Params& params) override;
    std::unique_ptr<Table> openTable(const QString& name) override;
    std::unique_ptr<RowInserter> rowInserter(const QString& table,
                                             const QStringList& columns) override;
    qint64 execute(const QString& sql, const Params& params) override;

    void beginTransaction() override;
    void commit() override;
    void rollback() override;
    [[nodiscard]] int transactionDepth() const noexcept override { return m_depth; }

    void beginRead() override;
    void endRead() override;

    [[nodiscard]] bool isReadOnly() const noexcept override
    {
        return m_mode == OpenMode::ReadOnly || !m_mayWrite;
    }
    [[nodiscard]] QString path() const override { return m_location; }

    [[nodiscard]] QString columnType(ColumnType type) const override;
    [[nodiscard]] bool hasTable(const QString& name) override;
    [[nodiscard]] qint64 schemaVersion() override;
    void setSchemaVersion(int version) override;
    void writeWithoutSync() override;

    // Runs a prepared statement (prepared on first use, kept in the cache) and returns its
    // result, checked: a failure raises DbError with the server's message.
    PgResult run(const QString& sql, const Params& params);
    // The location as messages show it (password masked).
    [[nodiscard]] QString shownLocation() const;

    // COPY of one inserter's rows. Only one statement runs on a connection at a time: a COPY
    // is ended by the next statement of any kind, which raises a row the server refused.
    // `owner` identifies the inserter whose rows flow.
    [[nodiscard]] bool isCopying(const void* owner) const noexcept
    {
        return m_copyOpen && m_copyOwner == owner;
    }
    void beginCopy(const void* owner, const std::string& sql);
    // Appends one row, ended by its newline, to the data of the open COPY.
    std::string& copyBuffer() noexcept { return m_copyBuffer; }
    void flushCopy(bool force);
    // The inserter goes: its COPY stays open until the next statement ends it.
    void releaseCopy(const void* owner) noexcept;
    // Ends an open COPY, raising a refused row or a lost connection.
    void endCopy();
    // Ends an open COPY so that nothing of it is kept (on the way out of a failure).
    void abandonCopy() noexcept;

    [[noreturn]] void throwError(const pg_result* result, const QString& context = {}) const;

private:
    struct CachedStatement
    {
        std::string key;
        std::string name;
    };

    void connect();
    // Runs a statement without values (a transaction's start or end, a cursor's fetch); the
    // deferred statements go in the same round trip, ahead of it.
    void command(const char* sql);
    // Sends what `send` queues in the server's pipeline mode, then one sync, and reads the
    // results of its `count` statements in order: one round trip for them all. A statement
    // after a failed one is not run (its result is PGRES_PIPELINE_ABORTED). A lost connection
    // raises DbError. The deferred statements go first, in the same round trip; a failure of
    // one of them is raised.
    std::vector<PgResult> pipelined(int count, const std::function<bool(pg_conn*)>& send);
    // Forgets the deferred closes of cursors: a failed transaction's end closes them.
    void dropDeferredCloses() noexcept;
    // The name of the prepared statement for `key` (made by statementKey), or nullptr when
    // there is none yet; a statement found becomes the most recently used.
    const std::string* cachedStatement(const std::string& key);
    void rememberStatement(std::string key, std::string name);
    void deallocatePending() noexcept;
    [[nodiscard]] bool transactionFailed() const noexcept;

    QString m_location;
    OpenMode m_mode;
    pg_conn* m_conn = nullptr;
    bool m_mayWrite = true;
    int m_depth = 0;
    int m_readDepth = 0;
    bool m_ownsRead = false;
    // Prepared statements, most recently used first; beyond the capacity the oldest is
    // deallocated on the server (later, if the transaction has failed meanwhile).
    std::list<CachedStatement> m_statements;
    std::unordered_map<std::string, std::list<CachedStatement>::iterator> m_statementIndex;
    std::vector<std::string> m_toDeallocate;
    // Statements without values that wait to go ahead of the next exchange, costing no round
    // trip of their own: the start of a read transaction (until its first statement) and the
    // close of a cursor read to its end.
    std::vector<std::string> m_deferred;
    bool m_readBeginDeferred = false; // m_deferred starts with the read transaction's BEGIN
    quint64 m_nextStatement = 0;
    quint64 m_nextCursor = 0;
    bool m_copyOpen = false;
    const void* m_copyOwner = nullptr;
    std::string m_copyBuffer; // rows not yet sent, in COPY's text form
};

} // namespace kestrom::db
