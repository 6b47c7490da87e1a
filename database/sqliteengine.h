#pragma once

// The SQLite implementation of the engine layer, shared by its source files: the only place
// that knows SQLite's handles.

#include "database.h"
#include "sqlitestatement.h"

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

namespace kestrom::db {

// The name under which SQLite gets a file: always absolute, because SQLite takes ":memory:" and
// a relative "file:...?mode=memory" for databases in memory, which would swallow every save.
[[nodiscard]] QString engineFileName(const QString& path);

// An identifier (table or column name as the file declares it) quoted for SQL text.
[[nodiscard]] QString quotedIdentifier(const QString& identifier);

// Prepared statements of one connection, most recently used first; the oldest is finalized
// once more than `capacity` are kept, so that a program issuing many distinct texts holds a
// bounded number.
class StatementCache
{
public:
    static constexpr std::size_t kCapacity = 64;

    explicit StatementCache(sqlite3* handle)
        : m_handle(handle)
    {}

    // The statement for `sql`, prepared on first use; it stays valid until the next call.
    Statement& get(const QString& sql);
    // Takes the statement for `sql` out of the cache (prepared if needed), for a caller that
    // runs other statements while it steps this one; give it back with put().
    std::unique_ptr<Statement> take(const QString& sql);
    void put(const QString& sql, std::unique_ptr<Statement> statement);
    void clear();

private:
    using Entry = std::pair<QString, std::unique_ptr<Statement>>;
    void trim();

    sqlite3* m_handle;
    std::list<Entry> m_entries;
    std::unordered_map<QString, std::list<Entry>::iterator> m_index;
};

class SqliteDatabase final : public Database
{
public:
    SqliteDatabase(const QString& path, OpenMode mode);
    ~SqliteDatabase() override;

    [[nodiscard]] sqlite3* handle() const noexcept { return m_handle; }
    [[nodiscard]] Statement& statement(const QString& sql) { return m_cache.get(sql); }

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

    [[nodiscard]] bool isReadOnly() const noexcept override { return m_mode == OpenMode::ReadOnly; }
    [[nodiscard]] QString path() const override { return m_path; }
    [[nodiscard]] QString columnType(ColumnType type) const override;
    [[nodiscard]] bool hasTable(const QString& name) override;
    [[nodiscard]] qint64 schemaVersion() override;
    void setSchemaVersion(int version) override;
    void writeWithoutSync() override;
    // See db::setLockWait().
    void setLockWait(std::function<bool(bool first)> keepWaiting, std::chrono::milliseconds limit);

private:
    void open();
    void checkSchema();
    void upgradeSchema(qint64 version);
    void playBackJournal() noexcept;

    QString m_path;
    OpenMode m_mode;
    sqlite3* m_handle = nullptr;
    StatementCache m_cache{nullptr};
    int m_depth = 0;         // write transaction and its savepoints
    int m_readDepth = 0;     // nested read transactions
    bool m_ownsRead = false; // the outermost read transaction began a transaction of its own
    std::function<bool(bool first)> m_keepWaiting; // see setLockWait()
    QElapsedTimer m_waitStarted;                   // the lock wait under m_keepWaiting
    qint64 m_waitLimitMs = 0;                      // how long it may last
};

} // namespace kestrom::db
