/*
 * Provides helpers the benchmarks share: a console stream and exit helper, a database wrapper that
 * records each read statement before forwarding it, a raw libpq connection for setup commands and
 * COPY loads, and a replay of recorded statements outside the engine layer. RecordingDatabase's
 * captured list has the Statements type that BareStatements takes, so statements are recorded
 * first and replayed afterwards. BareStatements picks a PostgreSQL or SQLite engine from the
 * location once, at construction, and forwards run and plan to it. Each engine prepares or
 * converts the statements once in its constructor, so repeated runs time only execution.
 */
#include "benchsupport.h"

#include "dberror.h"
#include "libpq.h"
#include "location.h"
#include "pgengine.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace kestrom::bench {

QTextStream& out()
{
    // A function-local static, built on the first call and shared by every caller. It buffers, so
    // text appears only after a flush or Qt::endl.
    static QTextStream stream(stdout);
    return stream;
}

void fail(const QString& what)
{
    // Qt::endl flushes the stream, so the message is written before the process ends.
    out() << what << Qt::endl;
    std::exit(1);
}

RecordingDatabase::RecordingDatabase(db::Database& inner)
    : m_inner(inner)
{}

void RecordingDatabase::forEach(const QString& sql, const db::Params& params,
                                const db::RowHandler& onRow)
{
    // Only forEach and query are recorded; execute, openTable and rowInserter pass through
    // unrecorded. The statement is appended before it is forwarded, so one that throws is still in
    // the list.
    statements.append({sql, params});
    m_inner.forEach(sql, params, onRow);
}

std::unique_ptr<db::Snapshot> RecordingDatabase::query(const QString& sql, const db::Params& params)
{
    statements.append({sql, params});
    return m_inner.query(sql, params);
}

std::unique_ptr<db::Table> RecordingDatabase::openTable(const QString& name)
{
    return m_inner.openTable(name);
}

std::unique_ptr<db::RowInserter> RecordingDatabase::rowInserter(const QString& table,
                                                                const QStringList& columns)
{
    return m_inner.rowInserter(table, columns);
}

qint64 RecordingDatabase::execute(const QString& sql, const db::Params& params)
{
    return m_inner.execute(sql, params);
}

void RecordingDatabase::beginTransaction()
{
    m_inner.beginTransaction();
}

void RecordingDatabase::commit()
{
    m_inner.commit();
}

void RecordingDatabase::rollback()
{
    m_inner.rollback();
}

int RecordingDatabase::transactionDepth() const noexcept
{
    return m_inner.transactionDepth();
}

void RecordingDatabase::beginRead()
{
    m_inner.beginRead();
}

void RecordingDatabase::endRead()
{
    m_inner.endRead();
}

bool RecordingDatabase::isReadOnly() const noexcept
{
    return m_inner.isReadOnly();
}

QString RecordingDatabase::path() const
{
    return m_inner.path();
}

QString RecordingDatabase::columnType(db::ColumnType type) const
{
    return m_inner.columnType(type);
}

bool RecordingDatabase::hasTable(const QString& name)
{
    return m_inner.hasTable(name);
}

qint64 RecordingDatabase::schemaVersion()
{
    return m_inner.schemaVersion();
}

void RecordingDatabase::setSchemaVersion(int version)
{
    m_inner.setSchemaVersion(version);
}

void RecordingDatabase::writeWithoutSync()
{
    m_inner.writeWithoutSync();
}

BareServer::BareServer(const QString& uri)
{
    // The library is loaded before the first PQ call below.
    db::loadLibpq();
    const QByteArray text = uri.toUtf8();
    const char* const keywords[] = {"client_encoding", "dbname", nullptr};
    const char* const values[] = {"UTF8", text.constData(), nullptr};
    // With expand_dbname set to 1, a connection URI given as dbname is expanded into its own
    // settings instead of being taken as a database name.
    m_conn = db::PQconnectdbParams(keywords, values, 1);
    if (db::PQstatus(m_conn) != CONNECTION_OK) {
        const QString words = QString::fromUtf8(db::PQerrorMessage(m_conn)).trimmed();
        // A constructor that throws never reaches the destructor, so the connection is released
        // here before throwing.
        db::PQfinish(m_conn);
        throw db::DbError(-1, u"cannot connect to %1: %2"_s.arg(displayLocation(uri), words));
    }
    // Replaces libpq's default notice printing to stderr with a handler that drops every notice.
    db::PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
}

BareServer::~BareServer()
{
    db::PQfinish(m_conn);
}

void BareServer::fail()
{
    // Reports the connection's most recent error, so it must be called straight after the failing
    // libpq call.
    throw db::DbError(-1, u"the server failed: "_s
                              + QString::fromUtf8(db::PQerrorMessage(m_conn)).trimmed());
}

void BareServer::command(const QByteArray& sql)
{
    const db::PgResult result(db::PQexec(m_conn, sql.constData()));
    // Only PGRES_COMMAND_OK counts as success, so a statement that returns rows also fails here.
    if (db::PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        fail();
    }
}

void BareServer::copy(const QByteArray& table, const QByteArray& columns, const QByteArray& data)
{
    const QByteArray sql = "COPY " + table + " (" + columns + ") FROM STDIN";
    // The temporary PgResult clears the result at once; success means the connection is now in
    // COPY IN mode.
    if (db::PQresultStatus(db::PgResult(db::PQexec(m_conn, sql.constData())).get())
        != PGRES_COPY_IN) {
        fail();
    }
    // In pieces, as a client streams rows it makes.
    constexpr qsizetype kPiece = 256 * 1024;
    for (qsizetype at = 0; at < data.size(); at += kPiece) {
        // Example: 600 KiB of data is sent as 256, 256 and 88 KiB; since no piece exceeds kPiece,
        // the int cast cannot overflow.
        const qsizetype length = std::min(kPiece, data.size() - at);
        if (db::PQputCopyData(m_conn, data.constData() + at, int(length)) != 1) {
            fail();
        }
    }
    if (db::PQputCopyEnd(m_conn, nullptr) != 1) {
        fail();
    }
    bool failed = false;
    // Every pending result is drained, even after a failure, because the connection accepts no new
    // command until PQgetResult returns null. failed stays true once set.
    while (pg_result* result = db::PQgetResult(m_conn)) {
        failed = failed || db::PQresultStatus(result) != PGRES_COMMAND_OK;
        db::PQclear(result);
    }
    if (failed) {
        fail();
    }
}

QByteArray BareServer::quotedName(const QString& name)
{
    const QByteArray text = name.toUtf8();
    // Returns the name in double quotes with any inner quotes doubled, in memory that libpq owns;
    // it is copied and freed with PQfreemem before returning.
    char* quoted = db::PQescapeIdentifier(m_conn, text.constData(), std::size_t(text.size()));
    if (quoted == nullptr) {
        fail();
    }
    QByteArray result(quoted);
    db::PQfreemem(quoted);
    return result;
}

void BareServer::createDatabase(const QString& name)
{
    command("CREATE DATABASE " + quotedName(name));
}

void BareServer::dropDatabase(const QString& name)
{
    // A connection left behind by a benchmark that failed would keep it.
    command("DROP DATABASE IF EXISTS " + quotedName(name) + " WITH (FORCE)");
}

void appendCopyText(QByteArray& data, QByteArrayView value)
{
    // Only the four characters below are escaped, and no separators are added, so the caller
    // writes the tabs between columns and the newline after each row. Example: a\tb becomes a,
    // backslash, t, b. The bytes of UTF-8 multibyte characters never match these ASCII values, so
    // they are copied unchanged.
    for (const char c : value) {
        switch (c) {
        case '\\':
            data.append("\\\\");
            break;
        case '\t':
            data.append("\\t");
            break;
        case '\n':
            data.append("\\n");
            break;
        case '\r':
            data.append("\\r");
            break;
        default:
            data.append(c);
        }
    }
}

QString withDatabase(const QString& uri, const QString& name)
{
    QUrl url(uri);
    url.setPath(u"/"_s + name);
    return url.toString();
}

// The per-backend interface that BareStatements forwards to.
class BareStatements::Engine
{
public:
    virtual ~Engine() = default;
    virtual qint64 run() = 0;
    virtual QStringList plan() = 0;
};

namespace {

class SqliteBare final : public BareStatements::Engine
{
public:
    SqliteBare(const QString& path, const BareStatements::Statements& statements)
    {
        check(sqlite3_open_v2(QFile::encodeName(path).constData(), &m_handle, SQLITE_OPEN_READONLY,
                              nullptr),
              "open");
        // The page cache of the engine's own connections (KiB).
        check(sqlite3_exec(m_handle, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr),
              "cache size");
        // QList::value gives a default pair when the list is empty; plan needs this copy because
        // the prepared statements keep no link to their source text.
        m_first = statements.value(0);
        for (const auto& [sql, params] : statements) {
            // Each statement is prepared and bound once here and reused by every run.
            m_statements.push_back(prepare(sql.toUtf8(), params));
        }
    }
    ~SqliteBare() override
    {
        for (sqlite3_stmt* statement : m_statements) {
            sqlite3_finalize(statement);
        }
        sqlite3_close(m_handle);
    }
    SqliteBare(const SqliteBare&) = delete;
    SqliteBare& operator=(const SqliteBare&) = delete;

    qint64 run() override
    {
        qint64 rows = 0;
        // One explicit transaction lets all statements read the same snapshot.
        check(sqlite3_exec(m_handle, "BEGIN", nullptr, nullptr, nullptr), "begin");
        for (sqlite3_stmt* statement : m_statements) {
            int rc;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                // Each column is fetched in its stored type, so the values are produced without
                // being converted to text.
                for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                    if (sqlite3_column_type(statement, c) == SQLITE_TEXT) {
                        (void)sqlite3_column_text(statement, c);
                    } else {
                        (void)sqlite3_column_int64(statement, c);
                    }
                }
                ++rows;
            }
            // The reset comes before check, so the statement can run again on the next run even
            // when this step failed. rc then holds the last step's code, which is normally
            // SQLITE_DONE and passes.
            sqlite3_reset(statement);
            check(rc, "step");
        }
        check(sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr), "commit");
        return rows;
    }

    QStringList plan() override
    {
        // A separate statement is prepared from the first statement's text, with its values, and
        // finalized below. Column 3 of EXPLAIN QUERY PLAN is the detail text of each step.
        sqlite3_stmt* statement =
            prepare("EXPLAIN QUERY PLAN " + m_first.first.toUtf8(), m_first.second);
        QStringList steps;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            steps.append(QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 3))));
        }
        sqlite3_finalize(statement);
        return steps;
    }

private:
    void check(int rc, const char* what)
    {
        // SQLITE_DONE and SQLITE_ROW are accepted alongside SQLITE_OK because step results pass
        // through here too.
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
            throw db::DbError(
                rc, u"SQLite failed (%1): %2"_s.arg(QString::fromUtf8(what),
                                                    QString::fromUtf8(sqlite3_errmsg(m_handle))));
        }
    }

    sqlite3_stmt* prepare(const QByteArray& sql, const db::Params& params)
    {
        sqlite3_stmt* statement = nullptr;
        check(sqlite3_prepare_v2(m_handle, sql.constData(), int(sql.size()), &statement, nullptr),
              "prepare");
        for (int i = 0; i < params.size(); ++i) {
            // Every value is bound as text, in its string form, at 1-based positions.
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because value is destroyed at the end
            // of each iteration.
            const QByteArray value = params[i].toString().toUtf8();
            sqlite3_bind_text(statement, i + 1, value.constData(), int(value.size()),
                              SQLITE_TRANSIENT);
        }
        return statement;
    }

    sqlite3* m_handle = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
    std::pair<QString, db::Params> m_first;
};

// One statement as the server is sent it.
struct ServerStatement
{
    db::ServerSql sql;
    db::PgParams params;
};

class PgBare final : public BareStatements::Engine
{
public:
    PgBare(const QString& location, const BareStatements::Statements& statements)
        : m_server(location)
    {
        // Every transaction of this session is read-only, including the BEGIN in run.
        command("SET default_transaction_read_only = on");
        for (const auto& [sql, params] : statements) {
            // Each statement is converted once to the server's SQL text and typed values.
            m_statements.push_back({db::serverSql(sql), db::PgParams(params)});
        }
    }

    qint64 run() override
    {
        qint64 rows = 0;
        command("BEGIN");
        for (const ServerStatement& statement : m_statements) {
            const db::PgResult result = execute(statement, {});
            const int count = db::PQntuples(result.get());
            const int columns = db::PQnfields(result.get());
            for (int r = 0; r < count; ++r) {
                for (int c = 0; c < columns; ++c) {
                    (void)db::PQgetvalue(result.get(), r, c);
                }
            }
            rows += count;
        }
        command("COMMIT");
        return rows;
    }

    QStringList plan() override
    {
        QStringList steps;
        if (m_statements.empty()) {
            return steps;
        }
        // The first statement's text is prefixed with EXPLAIN and run with its own values; each
        // result row is one plan line, with its indentation trimmed.
        const db::PgResult result = execute(m_statements.front(), "EXPLAIN ");
        for (int r = 0; r < db::PQntuples(result.get()); ++r) {
            steps.append(QString::fromUtf8(db::PQgetvalue(result.get(), r, 0)).trimmed());
        }
        return steps;
    }

private:
    db::PgResult execute(const ServerStatement& statement, const std::string& prefix)
    {
        const std::string text = prefix + statement.sql.text;
        // The final 0 asks for results in text format.
        db::PgResult result(db::PQexecParams(m_server.handle(), text.c_str(),
                                             statement.params.count(), statement.params.types(),
                                             statement.params.values(), nullptr, nullptr, 0));
        // Only PGRES_TUPLES_OK is accepted, so statements that return no rows go through command
        // instead.
        if (db::PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            throw db::DbError(
                -1, u"the server failed: "_s
                        + QString::fromUtf8(db::PQerrorMessage(m_server.handle())).trimmed());
        }
        return result;
    }

    void command(const char* sql) { m_server.command(sql); }

    BareServer m_server;
    std::vector<ServerStatement> m_statements;
};

} // namespace

BareStatements::BareStatements(const QString& location, const Statements& statements)
{
    // The location's form alone selects the backend; every later call goes to the chosen engine.
    if (isServerLocation(location)) {
        m_engine = std::make_unique<PgBare>(location, statements);
    } else {
        m_engine = std::make_unique<SqliteBare>(location, statements);
    }
}

BareStatements::~BareStatements() = default;

qint64 BareStatements::run()
{
    return m_engine->run();
}

QStringList BareStatements::plan()
{
    return m_engine->plan();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value. Example: {3, 1, 4, 2} sorts to 1, 2, 3,
    // 4, and index 4 / 2 = 2 gives 3.
    return values[values.size() / 2];
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return u"?"_s;
    }
    // Keeps the first space-separated field, the one-minute figure. Example: "0.52 0.58 0.59 1/467
    // 123" gives "0.52".
    return QString::fromLatin1(file.readLine()).section(u' ', 0, 0);
}

namespace {

// Holds the handler that was installed before quietHandler, so every message not dropped is passed
// on to it.
QtMessageHandler defaultHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Drops only messages that begin with this text and forwards everything else unchanged.
    if (!message.startsWith(u"This plugin does not support"_s)) {
        defaultHandler(type, context, message);
    }
}

} // namespace

void prepareWindows(const QTemporaryDir& settingsFolder)
{
    // Must run before the QApplication is created, because the platform is chosen from
    // QT_QPA_PLATFORM at that point. An unset variable also counts as empty.
    defaultHandler = qInstallMessageHandler(quietHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Points the settings store at the scratch folder, so it lasts only as long as settingsFolder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsFolder.path()));
}

} // namespace kestrom::bench
