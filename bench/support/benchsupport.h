#pragma once

#include "database.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <utility>
#include <vector>

struct pg_conn;

// Pieces the benchmarks share. None of them is a test: they print figures and assert nothing.
namespace kestrom::bench {

// A database that keeps every statement it is asked to read with, with its values, and passes
// everything on to `inner` (which must outlive it): the benchmarks step the very statements of
// the read side again through the SQLite C API, beside the read side's own figures.
class RecordingDatabase final : public db::Database
{
public:
    explicit RecordingDatabase(db::Database& inner);

    // The reading statements so far, oldest first.
    QList<std::pair<QString, db::Params>> statements;

    void forEach(const QString& sql, const db::Params& params,
                 const db::RowHandler& onRow) override;
    std::unique_ptr<db::Snapshot> query(const QString& sql, const db::Params& params) override;
    std::unique_ptr<db::Table> openTable(const QString& name) override;
    std::unique_ptr<db::RowInserter> rowInserter(const QString& table,
                                                 const QStringList& columns) override;
    qint64 execute(const QString& sql, const db::Params& params) override;
    void beginTransaction() override;
    void commit() override;
    void rollback() override;
    [[nodiscard]] int transactionDepth() const noexcept override;
    void beginRead() override;
    void endRead() override;
    [[nodiscard]] bool isReadOnly() const noexcept override;
    [[nodiscard]] QString path() const override;
    [[nodiscard]] QString columnType(db::ColumnType type) const override;
    [[nodiscard]] bool hasTable(const QString& name) override;
    [[nodiscard]] qint64 schemaVersion() override;
    void setSchemaVersion(int version) override;
    void writeWithoutSync() override;

private:
    db::Database& m_inner;
};

// A connection of the benchmark's own to a server, outside the engine layer (libpq): the
// benchmark's own commands, scratch databases and bare COPYs. Raises db::DbError with the
// server's description.
class BareServer
{
public:
    explicit BareServer(const QString& uri);
    ~BareServer();
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;

    // A statement of the benchmark's own, without values.
    void command(const QByteArray& sql);
    // Appends rows to `table` with COPY ... FROM STDIN in the current transaction; `data` holds
    // them in COPY's text form (copyText), a line a row.
    void copy(const QByteArray& table, const QByteArray& columns, const QByteArray& data);
    // Makes or drops the database `name` on the server (this connection must be to another).
    void createDatabase(const QString& name);
    void dropDatabase(const QString& name);

    [[nodiscard]] pg_conn* handle() const noexcept { return m_conn; }

private:
    [[noreturn]] void fail();
    [[nodiscard]] QByteArray quotedName(const QString& name);

    pg_conn* m_conn = nullptr;
};

// One value in COPY's text form: backslash, tab, newline and carriage return escaped.
void appendCopyText(QByteArray& data, QByteArrayView value);

// `uri` with its database (the path) replaced by `name`.
[[nodiscard]] QString withDatabase(const QString& uri, const QString& name);

// Captured statements run again outside the engine layer, with nothing done with their rows but
// reading every column: on a connection of their own to the same location, through the SQLite C
// API on a file (prepared once, the engine's page cache) and through libpq on a server
// (PQexecParams with the "$N" placeholders and typed values the engine sends). The location is
// opened read-only.
class BareStatements
{
public:
    using Statements = QList<std::pair<QString, db::Params>>;

    BareStatements(const QString& location, const Statements& statements);
    ~BareStatements();
    BareStatements(const BareStatements&) = delete;
    BareStatements& operator=(const BareStatements&) = delete;

    // Runs every statement to its end, in order, in one read transaction; returns the rows of
    // all of them. Raises db::DbError with the engine's description.
    qint64 run();
    // The engine's plan of the first statement, one line a step.
    [[nodiscard]] QStringList plan();

    class Engine;

private:
    std::unique_ptr<Engine> m_engine;
};

// The benchmarks' standard output, written as they go.
[[nodiscard]] QTextStream& out();

// Says `what` on the standard output and ends the benchmark with status 1.
[[noreturn]] void fail(const QString& what);

// The middle value (the upper one of an even count); `values` must not be empty.
[[nodiscard]] double median(std::vector<double> values);

// The machine's load average over the last minute, as /proc/loadavg gives it ("?" without it).
[[nodiscard]] QString loadAverage();

// Before the QApplication of a benchmark that runs the viewer's windows: the offscreen platform
// unless another is named, a scratch settings store in `settingsFolder` (never the user's), and
// nothing said of what the offscreen platform cannot do for a window (raise it, size it as a
// desktop would): not news while measuring. Everything else is logged as before.
void prepareWindows(const QTemporaryDir& settingsFolder);

} // namespace kestrom::bench
