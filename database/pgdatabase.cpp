// The PostgreSQL implementation of the engine layer over libpq: the connection, statements,
// transactions, tables and the bulk inserter (COPY).

#include "libpq.h"
#include "location.h"
#include "pgengine.h"
#include "places.h"
#include "schema.h"

#include <QVariant>

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// Prepared statements kept per connection: the distinct texts of a program's screens and saves,
// with room to spare.
constexpr std::size_t kStatementCapacity = 64;

// Rows fetched at a time from a cursor of forEach(): a screen's largest read (the tree's
// parents, some 20,000 on a large network) in one round trip, a few MB at most.
constexpr int kCursorBatch = 20000;

// COPY data is sent in pieces of about this many bytes.
constexpr std::size_t kCopyChunk = 256 * 1024;

// Seconds to wait for a server to answer a connection, unless the location says otherwise.
constexpr char kConnectTimeoutSeconds[] = "15";

// Identifiers of the layout are written without quotes in its statements, which the server
// folds to lower case: a name quoted by this layer must be folded the same way.
QString serverIdentifier(const QString& identifier)
{
    QString text = identifier.toLower();
    text.replace(u'"', u"\"\""_s);
    return u'"' + text + u'"';
}

// libpq's messages span lines: one line for a log or a message box.
QString trimmed(const char* message)
{
    return QString::fromUtf8(message).simplified();
}

// COPY's text form of one value: backslash, tab, newline and carriage return escaped.
void appendCopyText(std::string& out, QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            const QByteArray utf8 = text.toUtf8();
            out.clear();
            for (const char b : utf8) {
                switch (b) {
                case '\\':
                    out.append("\\\\");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                default:
                    out.push_back(b);
                }
            }
            return;
        }
        switch (u) {
        case u'\\':
            out.append("\\\\");
            break;
        case u'\t':
            out.append("\\t");
            break;
        case u'\n':
            out.append("\\n");
            break;
        case u'\r':
            out.append("\\r");
            break;
        default:
            out.push_back(char(u));
        }
    }
}

// Appends one table's rows through COPY ... FROM STDIN in the connection's current
// transaction. Each column's value is kept in COPY's text form until it is set again.
class PgRowInserter final : public RowInserter
{
public:
    PgRowInserter(PgDatabase& db, std::string copySql, int columns)
        : m_db(db)
        , m_copySql(std::move(copySql))
        , m_values(std::size_t(columns), std::string("\\N"))
        , m_exceptions(std::uncaught_exceptions())
    {}

    ~PgRowInserter() override
    {
        // Left by a failure: nothing of this COPY may be kept. Otherwise the rows stay on
        // their way, and the next statement or the commit ends the COPY.
        if (std::uncaught_exceptions() > m_exceptions && m_db.isCopying(this)) {
            m_db.abandonCopy();
        } else {
            m_db.releaseCopy(this);
        }
    }

    void setText(int column, QStringView text) override
    {
        std::string& value = m_values.at(std::size_t(column));
        value.clear();
        appendCopyText(value, text);
    }

    void setInt64(int column, qint64 value) override
    {
        m_values.at(std::size_t(column)) = std::to_string(value);
    }

    // The server checks the rows as they arrive; a refused one is raised when the COPY ends.
    void insert() override
    {
        if (!m_db.isCopying(this)) {
            m_db.beginCopy(this, m_copySql);
        }
        std::string& buffer = m_db.copyBuffer();
        for (std::size_t c = 0; c < m_values.size(); ++c) {
            if (c > 0) {
                buffer.push_back('\t');
            }
            buffer.append(m_values[c]);
        }
        buffer.push_back('\n');
        m_db.flushCopy(false);
    }

private:
    PgDatabase& m_db;
    std::string m_copySql;
    std::vector<std::string> m_values;
    int m_exceptions;
};

// A table with its columns as the server declares them. For a text column X with a column XKey
// beside it, XKey is the folded X: kept up to date by update() and used by seek(). A row found
// by seek() is changed through its physical address (ctid), valid until the row changes.
class PgTable final : public Table
{
public:
    PgTable(PgDatabase& db, const QString& name)
        : m_db(db)
        , m_name(name)
    {
        // The catalog itself: its information_schema views take a good part of a second.
        db.forEach(u"SELECT attname FROM pg_attribute WHERE attrelid = to_regclass(quote_ident(?))"
                   u" AND attnum > 0 AND NOT attisdropped ORDER BY attnum"_s,
                   {name.toLower()}, [this](const Row& row) { m_columns.append(row.text(0)); });
        if (m_columns.isEmpty()) {
            throw DbError(-1, u"no such table: "_s + name);
        }
        m_keyOf.fill(-1, m_columns.size());
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            const qsizetype key = indexOfColumn(QString(m_columns[c] + u"Key"_s));
            if (key >= 0) {
                m_keyOf[key] = c;
            }
        }
        m_values.resize(m_columns.size());
        QStringList names;
        QStringList marks;
        QStringList sets;
        for (const QString& column : std::as_const(m_columns)) {
            names.append(serverIdentifier(column));
            marks.append(u"?"_s);
            sets.append(serverIdentifier(column) + u" = ?"_s);
        }
        m_insertSql = u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(
            serverIdentifier(m_name), names.join(u", "_s), marks.join(u", "_s));
        m_updateSql = u"UPDATE %1 SET %2 WHERE ctid = ?::tid"_s.arg(serverIdentifier(m_name),
                                                                    sets.join(u", "_s));
    }

    qsizetype fieldIndex(QStringView name) const override
    {
        const qsizetype c = indexOfColumn(name);
        if (c < 0) {
            throw DbError(-1, u"no such field in table %1: %2"_s.arg(m_name, name));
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
        if (!m_rowAddress) {
            throw DbError(-1, u"no current row in table "_s + m_name);
        }
        m_mode = Mode::Editing;
    }

    void setField(qsizetype column, const QVariant& value) override
    {
        if (m_mode == Mode::None) {
            throw DbError(-1, u"field set without AddNew or Edit in table "_s + m_name);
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
            throw DbError(-1, u"update without AddNew or Edit in table "_s + m_name);
        }
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            if (m_keyOf[c] >= 0) {
                const QVariant& text = m_values[m_keyOf[c]];
                m_values[c] =
                    text.isNull() ? QVariant() : QVariant(places::foldKey(text.toString()));
            }
        }
        Params params(m_values.cbegin(), m_values.cend());
        if (m_mode == Mode::Editing) {
            params.append(*m_rowAddress);
        }
        const QString& sql = m_mode == Mode::Adding ? m_insertSql : m_updateSql;
        // Inside a transaction a refused row would end the whole transaction on the server,
        // while the caller may go on (a period that another node added already): the row gets
        // a savepoint of its own.
        if (m_db.transactionDepth() > 0) {
            Transaction own(m_db);
            m_db.execute(sql, params);
            own.commit();
        } else {
            m_db.execute(sql, params);
        }
        m_mode = Mode::None;
        m_rowAddress.reset();
    }

    void setIndex(QStringView indexName) override
    {
        const IndexInfo* index = findIndex(m_name, indexName);
        if (index == nullptr) {
            throw DbError(-1, u"%1 is not an index of table %2"_s.arg(indexName, m_name));
        }
        m_seekFolded.clear();
        QStringList conditions;
        for (const QString& column : index->columns) {
            const qsizetype c = fieldIndex(column);
            const qsizetype key = indexOfColumn(QString(m_columns[c] + u"Key"_s));
            conditions.append(serverIdentifier(m_columns[key >= 0 ? key : c]) + u" = ?"_s);
            m_seekFolded.append(key >= 0);
        }
        m_seekSql = u"SELECT ctid::text, * FROM %1 WHERE %2 LIMIT 1"_s.arg(
            serverIdentifier(m_name), conditions.join(u" AND "_s));
    }

    bool seek(const Params& keyValues) override
    {
        if (m_seekSql.isEmpty()) {
            throw DbError(-1, u"seek without an index in table "_s + m_name);
        }
        if (keyValues.size() != m_seekFolded.size()) {
            throw DbError(-1, u"seek takes %1 values"_s.arg(m_seekFolded.size()));
        }
        Params params;
        for (qsizetype i = 0; i < keyValues.size(); ++i) {
            params.append(m_seekFolded[i] ? QVariant(places::foldKey(keyValues[i].toString()))
                                          : keyValues[i]);
        }
        const auto found = m_db.query(m_seekSql, params);
        m_mode = Mode::None;
        if (found->eof()) {
            m_rowAddress.reset();
            return false;
        }
        m_rowAddress = found->value(0).toString();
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

    void checkColumn(qsizetype column) const
    {
        if (column < 0 || column >= m_columns.size()) {
            throw DbError(-1, u"no field %1 in table %2"_s.arg(column).arg(m_name));
        }
    }

    PgDatabase& m_db;
    QString m_name;
    QStringList m_columns;
    QList<qsizetype> m_keyOf; // for a key column: the column it folds; -1 otherwise
    QString m_insertSql;
    QString m_updateSql;
    QVariantList m_values;
    Mode m_mode = Mode::None;
    std::optional<QString> m_rowAddress; // ctid of the row found by seek()
    QString m_seekSql;
    QList<bool> m_seekFolded;
};

} // namespace

PgDatabase::PgDatabase(const QString& location, OpenMode mode)
    : m_location(location)
    , m_mode(mode)
{
    connect();
}

PgDatabase::~PgDatabase()
{
    // A transaction still open here was abandoned by a failure: the server rolls it back when
    // the connection closes.
    PQfinish(m_conn);
}

QString PgDatabase::shownLocation() const
{
    return displayLocation(m_location);
}

QString PgDatabase::loginName() const
{
    return QString::fromUtf8(PQuser(m_conn));
}

void PgDatabase::connect()
{
    loadLibpq();
    // The location is libpq's own connection URI; keywords before it are defaults it may
    // override (its own connect_timeout, say).
    const QByteArray uri = m_location.toUtf8();
    const char* const keywords[] = {"connect_timeout", "client_encoding",
                                    "fallback_application_name", "dbname", nullptr};
    const char* const values[] = {kConnectTimeoutSeconds, "UTF8", "kestrom", uri.constData(),
                                  nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (m_conn == nullptr) {
        throw DbError(-1, u"cannot connect to %1: out of memory"_s.arg(shownLocation()));
    }
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString words = trimmed(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        m_conn = nullptr;
        // Whatever kept the connection from being made (no server there, a refused login, no
        // such database), the database cannot be found at this location: a caller offers to
        // choose another, as for a missing file, and never a repair.
        throw DbError(-1, u"cannot connect to %1: %2"_s.arg(shownLocation(), words),
                      Error::Kind::NotFound);
    }
    // Notices (an object that already exists, say) are not errors and are not shown.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    try {
        // The session's setting, whether the layout's table is there and whether this login
        // may add rows, in one round trip; the version then in another.
        const bool readOnly = m_mode == OpenMode::ReadOnly;
        const std::vector<PgResult> checks = pipelined(readOnly ? 2 : 1, [readOnly](pg_conn* conn) {
            if (readOnly
                && PQsendQueryParams(conn, "SET default_transaction_read_only = on", 0, nullptr,
                                     nullptr, nullptr, nullptr, 0)
                       != 1) {
                return false;
            }
            // A login that may read but not add rows sees the database as read-only.
            return PQsendQueryParams(
                       conn,
                       "SELECT EXISTS (SELECT 1 FROM pg_class WHERE oid = "
                       "to_regclass('kestrom_layout') AND relkind IN ('r', 'p')),"
                       " coalesce(has_table_privilege(to_regclass('dirs'), 'INSERT'), true)",
                       0, nullptr, nullptr, nullptr, nullptr, 0)
                   == 1;
        });
        for (const PgResult& check : checks) {
            const ExecStatusType status = PQresultStatus(check.get());
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                throwError(check.get());
            }
        }
        const PgRow found(checks.back().get());
        m_mayWrite = found.int64(1) != 0;
        if (found.int64(0) != 0) {
            const auto version = query(u"SELECT max(version) FROM Kestrom_Layout"_s, {});
            if (version->value(0).toLongLong() > kSchemaVersion) {
                throw DbError(-1,
                              u"database layout %1 is newer than this program's (%2)"_s
                                  .arg(version->value(0).toLongLong())
                                  .arg(kSchemaVersion),
                              Error::Kind::VersionMismatch);
            }
        }
    } catch (const DbError& error) {
        PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError(error.code(), error.description() + u": "_s + shownLocation(), error.kind());
    }
}

void PgDatabase::throwError(const pg_result* result, const QString& context) const
{
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    QString words;
    if (result != nullptr && PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) != nullptr) {
        words = trimmed(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
            words += u" ("_s + trimmed(detail) + u')';
        }
    } else {
        words = trimmed(PQerrorMessage(m_conn));
    }
    // No SQLSTATE: the server did not answer at all (it stopped, the network went).
    if (state == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
        words = u"lost the connection to %1: %2"_s.arg(shownLocation(), words);
    }
    if (!context.isEmpty()) {
        words += u": "_s + context;
    }
    int code = -1;
    if (state != nullptr && std::strlen(state) == 5) {
        // The SQLSTATE's five characters, six bits each (the server's own packing).
        code = 0;
        for (int i = 4; i >= 0; --i) {
            code = (code << 6) | ((state[i] - '0') & 0x3F);
        }
    }
    throw DbError(code, words, kindOfSqlState(state));
}

bool PgDatabase::transactionFailed() const noexcept
{
    return PQtransactionStatus(m_conn) == PQTRANS_INERROR;
}

void PgDatabase::command(const char* sql)
{
    endCopy();
    if (!m_deferred.empty()) {
        const std::vector<PgResult> results = pipelined(1, [sql](pg_conn* conn) {
            return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        });
        if (PQresultStatus(results[0].get()) != PGRES_COMMAND_OK) {
            throwError(results[0].get());
        }
        return;
    }
    const PgResult result(PQexec(m_conn, sql));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        throwError(result.get());
    }
}

void PgDatabase::dropDeferredCloses() noexcept
{
    m_deferred.resize(m_readBeginDeferred ? 1 : 0);
}

void PgDatabase::deallocatePending() noexcept
{
    if (transactionFailed()) {
        return; // the server would refuse them until the transaction ends
    }
    for (const std::string& name : m_toDeallocate) {
        PQclear(PQexec(m_conn, ("DEALLOCATE " + name).c_str()));
    }
    m_toDeallocate.clear();
}

std::vector<PgResult> PgDatabase::pipelined(int count, const std::function<bool(pg_conn*)>& send)
{
    endCopy();
    if (transactionFailed()) {
        dropDeferredCloses(); // the server would refuse them
    }
    const std::vector<std::string> deferred = std::exchange(m_deferred, {});
    m_readBeginDeferred = false;
    const int total = int(deferred.size()) + count;
    if (PQenterPipelineMode(m_conn) != 1) {
        throwError(nullptr);
    }
    const auto sendDeferred = [&] {
        for (const std::string& sql : deferred) {
            if (PQsendQueryParams(m_conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)
                != 1) {
                return false;
            }
        }
        return true;
    };
    std::vector<PgResult> results;
    if (sendDeferred() && send(m_conn) && PQpipelineSync(m_conn) == 1) {
        while (int(results.size()) < total) {
            PgResult result(PQgetResult(m_conn));
            if (result.get() == nullptr) {
                break; // the connection went
            }
            // The null that ends this statement's results.
            while (pg_result* rest = PQgetResult(m_conn)) {
                PQclear(rest);
            }
            results.push_back(std::move(result));
        }
        if (int(results.size()) == total) {
            PQclear(PQgetResult(m_conn)); // the sync
        }
    }
    if (PQexitPipelineMode(m_conn) != 1 || int(results.size()) != total) {
        throwError(nullptr);
    }
    for (std::size_t i = 0; i < deferred.size(); ++i) {
        if (PQresultStatus(results[i].get()) != PGRES_COMMAND_OK) {
            throwError(results[i].get());
        }
    }
    results.erase(results.begin(), results.begin() + std::ptrdiff_t(deferred.size()));
    return results;
}

const std::string* PgDatabase::cachedStatement(const std::string& key)
{
    const auto found = m_statementIndex.find(key);
    if (found == m_statementIndex.end()) {
        return nullptr;
    }
    m_statements.splice(m_statements.begin(), m_statements, found->second);
    return &found->second->name;
}

void PgDatabase::rememberStatement(std::string key, std::string name)
{
    m_statements.push_front({key, std::move(name)});
    m_statementIndex.emplace(std::move(key), m_statements.begin());
    while (m_statements.size() > kStatementCapacity) {
        m_toDeallocate.push_back(m_statements.back().name);
        m_statementIndex.erase(m_statements.back().key);
        m_statements.pop_back();
    }
}

PgResult PgDatabase::run(const QString& sql, const Params& params)
{
    endCopy();
    const PgParams values(params);
    std::string key = values.typeKey();
    key.push_back('|');
    key.append(sql.toStdString());
    PgResult result;
    if (const std::string* name = cachedStatement(key); name != nullptr && m_deferred.empty()) {
        result = PgResult(PQexecPrepared(m_conn, name->c_str(), values.count(), values.values(),
                                         nullptr, nullptr, 0));
    } else if (name != nullptr) {
        result = std::move(pipelined(1, [&](pg_conn* conn) {
            return PQsendQueryPrepared(conn, name->c_str(), values.count(), values.values(),
                                       nullptr, nullptr, 0)
                   == 1;
        })[0]);
    } else {
        const ServerSql server = serverSql(sql);
        if (server.parameterCount != values.count()) {
            throw DbError(-1, u"statement takes %1 values, %2 given"_s.arg(server.parameterCount)
                                  .arg(values.count()));
        }
        // Its first use prepares it and runs it in one round trip.
        std::string newName = "k" + std::to_string(++m_nextStatement);
        std::vector<PgResult> results = pipelined(2, [&](pg_conn* conn) {
            return PQsendPrepare(conn, newName.c_str(), server.text.c_str(), values.count(),
                                 values.types())
                       == 1
                   && PQsendQueryPrepared(conn, newName.c_str(), values.count(), values.values(),
                                          nullptr, nullptr, 0)
                          == 1;
        });
        if (PQresultStatus(results[0].get()) != PGRES_COMMAND_OK) {
            throwError(results[0].get());
        }
        rememberStatement(std::move(key), std::move(newName));
        result = std::move(results[1]);
        deallocatePending();
    }
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throwError(result.get());
    }
    return result;
}

void PgDatabase::forEach(const QString& sql, const Params& params, const RowHandler& onRow)
{
    // The handler may run other statements on this connection, so the rows cannot stream on
    // it. Inside a transaction they come through a cursor, a batch at a time (a copy of a whole
    // history reads millions); outside one a cursor would not outlive its statement, and the
    // whole result is read first.
    if (m_depth == 0 && m_readDepth == 0) {
        const PgResult result = run(sql, params);
        PgRow row(result.get());
        const int rows = PQntuples(result.get());
        for (int r = 0; r < rows; ++r) {
            row.setRow(r);
            onRow(row);
        }
        return;
    }
    endCopy();
    const ServerSql server = serverSql(sql);
    const PgParams values(params);
    if (server.parameterCount != values.count()) {
        throw DbError(-1, u"statement takes %1 values, %2 given"_s.arg(server.parameterCount)
                              .arg(values.count()));
    }
    const std::string cursor = "kc" + std::to_string(++m_nextCursor);
    const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + server.text;
    const std::string fetch = "FETCH " + std::to_string(kCursorBatch) + " FROM " + cursor;
    // The cursor and its first batch in one round trip: most results fit in one.
    std::vector<PgResult> first = pipelined(2, [&](pg_conn* conn) {
        return PQsendQueryParams(conn, declare.c_str(), values.count(), values.types(),
                                 values.values(), nullptr, nullptr, 0)
                   == 1
               && PQsendQueryParams(conn, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)
                      == 1;
    });
    if (PQresultStatus(first[0].get()) != PGRES_COMMAND_OK) {
        throwError(first[0].get());
    }
    try {
        for (PgResult batch = std::move(first[1]);;) {
            if (PQresultStatus(batch.get()) != PGRES_TUPLES_OK) {
                throwError(batch.get());
            }
            PgRow row(batch.get());
            const int rows = PQntuples(batch.get());
            for (int r = 0; r < rows; ++r) {
                row.setRow(r);
                onRow(row);
            }
            if (rows < kCursorBatch) {
                break;
            }
            endCopy(); // the handler may have begun one
            batch = PgResult(PQexec(m_conn, fetch.c_str()));
        }
    } catch (...) {
        if (!transactionFailed()) {
            abandonCopy();
            PQclear(PQexec(m_conn, ("CLOSE " + cursor).c_str()));
        }
        throw;
    }
    // Read to its end: closed on the way of the next statement.
    m_deferred.push_back("CLOSE " + cursor);
}

std::unique_ptr<Snapshot> PgDatabase::query(const QString& sql, const Params& params)
{
    const PgResult result = run(sql, params);
    const int columns = PQnfields(result.get());
    QStringList names;
    for (int c = 0; c < columns; ++c) {
        names.append(QString::fromUtf8(PQfname(result.get(), c)));
    }
    const int count = PQntuples(result.get());
    QList<QVariantList> rows;
    rows.reserve(count);
    PgRow row(result.get());
    for (int r = 0; r < count; ++r) {
        row.setRow(r);
        QVariantList values;
        values.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            values.append(row.value(c));
        }
        rows.append(std::move(values));
    }
    return std::make_unique<Snapshot>(std::move(names), std::move(rows));
}

qint64 PgDatabase::execute(const QString& sql, const Params& params)
{
    const PgResult result = run(sql, params);
    const char* changed = PQcmdTuples(result.get());
    return changed != nullptr && *changed != '\0' ? std::atoll(changed) : 0;
}

void PgDatabase::beginTransaction()
{
    if (m_readDepth > 0) {
        throw DbError(-1, u"a write transaction cannot begin inside a read transaction"_s);
    }
    if (m_depth == 0) {
        command("BEGIN");
    } else {
        command(("SAVEPOINT nest" + std::to_string(m_depth)).c_str());
    }
    ++m_depth;
}

void PgDatabase::commit()
{
    if (m_depth == 0) {
        throw DbError(-1, u"commit without a transaction"_s);
    }
    if (m_depth == 1) {
        // COMMIT of a failed transaction rolls back and says so only in its tag: the caller
        // must hear that nothing was kept.
        const bool failed = transactionFailed();
        command("COMMIT");
        --m_depth;
        if (failed) {
            throw DbError(-1, u"the transaction failed earlier and was rolled back: "_s
                                  + shownLocation());
        }
        return;
    }
    command(("RELEASE nest" + std::to_string(m_depth - 1)).c_str());
    --m_depth;
}

void PgDatabase::rollback()
{
    if (m_depth == 0) {
        throw DbError(-1, u"rollback without a transaction"_s);
    }
    abandonCopy();
    --m_depth;
    if (transactionFailed()) {
        dropDeferredCloses();
    }
    if (m_depth == 0) {
        command("ROLLBACK");
    } else {
        command(("ROLLBACK TO nest" + std::to_string(m_depth)).c_str());
        command(("RELEASE nest" + std::to_string(m_depth)).c_str());
    }
}

void PgDatabase::beginRead()
{
    if (m_readDepth == 0) {
        m_ownsRead = m_depth == 0;
        if (m_ownsRead) {
            // Sent with the first statement: the snapshot is taken there anyway.
            m_deferred.insert(m_deferred.begin(),
                              "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
            m_readBeginDeferred = true;
        }
    }
    ++m_readDepth;
}

void PgDatabase::endRead()
{
    if (m_readDepth == 0) {
        throw DbError(-1, u"end of a read transaction that was not begun"_s);
    }
    if (--m_readDepth == 0 && m_ownsRead) {
        m_ownsRead = false;
        if (m_readBeginDeferred) {
            // Nothing was read: the transaction never began on the server.
            m_deferred.clear();
            m_readBeginDeferred = false;
            return;
        }
        if (transactionFailed()) {
            dropDeferredCloses();
            command("ROLLBACK");
        } else {
            command("COMMIT");
        }
    }
}

std::unique_ptr<Table> PgDatabase::openTable(const QString& name)
{
    if (m_mode == OpenMode::ReadOnly) {
        throw DbError(-1, u"the database is open for reading only: "_s + shownLocation(),
                      Error::Kind::ReadOnly);
    }
    return std::make_unique<PgTable>(*this, name);
}

std::unique_ptr<RowInserter> PgDatabase::rowInserter(const QString& table,
                                                     const QStringList& columns)
{
    if (m_mode == OpenMode::ReadOnly) {
        throw DbError(-1, u"the database is open for reading only: "_s + shownLocation(),
                      Error::Kind::ReadOnly);
    }
    QStringList names;
    for (const QString& column : columns) {
        names.append(serverIdentifier(column));
    }
    const QString sql =
        u"COPY %1 (%2) FROM STDIN"_s.arg(serverIdentifier(table), names.join(u", "_s));
    return std::make_unique<PgRowInserter>(*this, sql.toStdString(), int(columns.size()));
}

void PgDatabase::beginCopy(const void* owner, const std::string& sql)
{
    endCopy();
    if (!m_deferred.empty()) {
        // A deferred BEGIN must come first (a read transaction refuses the rows), and a COPY
        // cannot join a pipeline: they go on their own.
        (void)pipelined(0, [](pg_conn*) { return true; });
    }
    const PgResult result(PQexec(m_conn, sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COPY_IN) {
        throwError(result.get());
    }
    m_copyOpen = true;
    m_copyOwner = owner;
    m_copyBuffer.clear();
}

void PgDatabase::flushCopy(bool force)
{
    if (m_copyBuffer.empty() || (!force && m_copyBuffer.size() < kCopyChunk)) {
        return;
    }
    if (PQputCopyData(m_conn, m_copyBuffer.data(), int(m_copyBuffer.size())) != 1) {
        // The connection is gone (a server that stopped): the COPY cannot be ended either.
        m_copyOpen = false;
        m_copyOwner = nullptr;
        m_copyBuffer.clear();
        throwError(nullptr);
    }
    m_copyBuffer.clear();
}

void PgDatabase::releaseCopy(const void* owner) noexcept
{
    if (m_copyOwner == owner) {
        m_copyOwner = nullptr;
    }
}

void PgDatabase::endCopy()
{
    if (!m_copyOpen) {
        return;
    }
    flushCopy(true);
    m_copyOpen = false;
    m_copyOwner = nullptr;
    if (PQputCopyEnd(m_conn, nullptr) != 1) {
        throwError(nullptr);
    }
    // The COPY's own result, then the end of the results.
    std::optional<PgResult> failure;
    while (pg_result* raw = PQgetResult(m_conn)) {
        PgResult result(raw);
        if (!failure && PQresultStatus(raw) != PGRES_COMMAND_OK) {
            failure = std::move(result);
        }
    }
    if (failure) {
        throwError(failure->get());
    }
}

void PgDatabase::abandonCopy() noexcept
{
    if (!m_copyOpen) {
        return;
    }
    m_copyOpen = false;
    m_copyOwner = nullptr;
    m_copyBuffer.clear();
    if (PQputCopyEnd(m_conn, "abandoned by the client") == 1) {
        while (pg_result* raw = PQgetResult(m_conn)) {
            PQclear(raw);
        }
    }
}

QString PgDatabase::columnType(ColumnType type) const
{
    switch (type) {
    case ColumnType::Text:
        return u"TEXT COLLATE \"C\""_s;
    case ColumnType::Integer:
        break;
    }
    return u"BIGINT"_s;
}

bool PgDatabase::hasTable(const QString& name)
{
    return !query(u"SELECT 1 FROM pg_class WHERE oid = to_regclass(quote_ident(?))"
                  u" AND relkind IN ('r', 'p')"_s,
                  {name.toLower()})
                ->eof();
}

qint64 PgDatabase::schemaVersion()
{
    if (!hasTable(u"Kestrom_Layout"_s)) {
        return 0;
    }
    const auto version = query(u"SELECT max(version) FROM Kestrom_Layout"_s, {});
    return version->value(0).toLongLong();
}

void PgDatabase::setSchemaVersion(int version)
{
    // The server has no header field for it: a table of one row holds the layout's version
    // and the application id that marks the database as Kestrom's.
    if (!hasTable(u"Kestrom_Layout"_s)) {
        execute(u"CREATE TABLE Kestrom_Layout (version BIGINT NOT NULL,"
                u" application_id BIGINT NOT NULL)"_s,
                {});
    }
    execute(u"DELETE FROM Kestrom_Layout"_s, {});
    execute(u"INSERT INTO Kestrom_Layout (version, application_id) VALUES (?, ?)"_s,
            {version, kApplicationId});
}

void PgDatabase::writeWithoutSync()
{
    // The commit returns before the server's log reaches the disk; a crash of the server may
    // lose the last transactions whole, never part of one.
    command("SET synchronous_commit = off");
}

} // namespace kestrom::db
