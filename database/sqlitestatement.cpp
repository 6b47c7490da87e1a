/*
 * Wraps one SQLite prepared statement: the constructor compiles exactly one SQL statement and
 * refuses a text that holds a second, the bind methods turn QVariant values into SQLite bindings,
 * and step and the column readers return results. bind records each value in m_bound so that
 * bindIfChanged can skip an equal one, and text is kept as UTF-8 in m_texts because SQLite uses it
 * without copying. Failures go through throwSqlite, which raises DbError with the kind kindOf
 * picks. A statement is bound, stepped until step returns false, then reset before it runs again.
 */
#include "sqlitestatement.h"

#include "stamps.h"

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

void throwSqlite(sqlite3* handle, int rc)
{
    // The connection's message is the most specific; it matches rc unless another call has
    // run in between, so fall back to the generic text of the code then.
    QString message;
    if (handle != nullptr && sqlite3_extended_errcode(handle) == rc) {
        message = QString::fromUtf8(sqlite3_errmsg(handle));
    } else {
        message = QString::fromUtf8(sqlite3_errstr(rc));
    }
    throw DbError(rc, message, kindOf(rc));
}

Error::Kind kindOf(int rc)
{
    // Extended result codes carry the primary code in their low byte, so masking with 0xff maps
    // SQLITE_BUSY_SNAPSHOT to Busy just as it maps plain SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Error::Kind::Busy;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return Error::Kind::NotADatabase;
    case SQLITE_CANTOPEN:
        return Error::Kind::NotFound;
    case SQLITE_READONLY:
        return Error::Kind::ReadOnly;
    case SQLITE_CONSTRAINT:
        return Error::Kind::Constraint;
    default:
        return Error::Kind::Other;
    }
}

Statement::Statement(sqlite3* handle, const QString& sql)
    : m_handle(handle)
{
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused; tail receives
    // the point where the first statement's text ends.
    const int rc = sqlite3_prepare_v3(handle, utf8.constData(), int(utf8.size()),
                                      SQLITE_PREPARE_PERSISTENT, &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        throwSqlite(handle, rc);
    }
    // A text of only spaces or comments compiles with SQLITE_OK but yields no statement, which
    // would leave nothing to step.
    if (m_stmt == nullptr) {
        throw DbError(SQLITE_MISUSE, u"empty statement: "_s + sql);
    }
    // SQLite compiles the first statement of a text only; a second one would be dropped without
    // a word, its work or its failure lost. Only spaces and comments may follow.
    sqlite3_stmt* next = nullptr;
    // rest counts the bytes left after the first statement: for the 10 bytes of "SELECT 1; " the
    // tail sits at offset 9, so rest is 1.
    const qsizetype rest = utf8.size() - (tail - utf8.constData());
    const int nextRc = sqlite3_prepare_v2(handle, tail, int(rest), &next, nullptr);
    // sqlite3_finalize accepts null; the second statement only has to be detected, never run.
    sqlite3_finalize(next);
    if (nextRc != SQLITE_OK || next != nullptr) {
        // A constructor that throws never runs the destructor, so m_stmt must be finalized here.
        sqlite3_finalize(m_stmt);
        throw DbError(SQLITE_MISUSE, u"one statement at a time: "_s + sql);
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::bindText(int index, const QString& text)
{
    // The bytes stay in m_texts until this parameter is bound again or the statement goes, so
    // SQLite can use them where they are.
    if (m_texts.size() < index) {
        m_texts.resize(index);
    }
    QByteArray& utf8 = m_texts[index - 1];
    utf8 = text.toUtf8();
    // SQLITE_STATIC means SQLite does not copy, so the bytes must outlive the binding; utf8 refers
    // into m_texts, not to a temporary.
    const int rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                       SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        throwSqlite(m_handle, rc);
    }
}

void Statement::bindIfChanged(int index, const QVariant& value)
{
    if (index <= m_bound.size()) {
        const QVariant& bound = m_bound[index - 1];
        // The type is compared first, so int 1 and double 1.0, which QVariant may call equal, are
        // each bound with their own SQLite type; an invalid stored value, never bound or cleared
        // by bindColumns, never matches.
        if (bound.typeId() == value.typeId() && bound.isValid() && bound == value) {
            return;
        }
    }
    bind(index, value);
}

void Statement::bind(int index, const QVariant& value)
{
    if (m_bound.size() < index) {
        m_bound.resize(index);
    }
    m_bound[index - 1] = value;
    int rc = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        rc = sqlite3_bind_null(m_stmt, index);
        break;
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
        break;
    case QMetaType::QDateTime:
        bindText(index, dateTimeText(value.toDateTime()));
        return;
    default:
        // A null value of another type binds SQL NULL, while a null QString goes on to bind as
        // empty text.
        if (value.isNull() && value.typeId() != QMetaType::QString) {
            rc = sqlite3_bind_null(m_stmt, index);
            break;
        }
        bindText(index, value.toString());
        return;
    }
    if (rc != SQLITE_OK) {
        throwSqlite(m_handle, rc);
    }
}

void Statement::bindColumns(const Statement& row, int first, int count)
{
    if (m_bound.size() < count) {
        m_bound.resize(count);
    }
    for (int c = 0; c < count; ++c) {
        m_bound[c] = QVariant(); // no longer the value bindIfChanged would compare with
        const int rc =
            sqlite3_bind_value(m_stmt, c + 1, sqlite3_column_value(row.m_stmt, first + c));
        if (rc != SQLITE_OK) {
            throwSqlite(m_handle, rc);
        }
    }
}

void Statement::bindAll(const Params& params)
{
    // A count mismatch fails before anything is bound: two placeholders given three values raise
    // SQLITE_RANGE.
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (expected != params.size()) {
        throw DbError(SQLITE_RANGE,
                      u"statement takes %1 values, %2 given"_s.arg(expected).arg(params.size()));
    }
    for (int i = 0; i < expected; ++i) {
        bind(i + 1, params[i]);
    }
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Keep the statement reusable after a failure (a refused row in a save, a busy lock).
    sqlite3_reset(m_stmt);
    throwSqlite(m_handle, rc);
}

void Statement::reset()
{
    // The return code repeats the last step's, which was already raised.
    sqlite3_reset(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

QVariant Statement::column(int column) const
{
    // Text and blob columns both take the default path, so a blob is read as its bytes decoded as
    // UTF-8.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_NULL:
        return {};
    default:
        return QVariant(text(column));
    }
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // sqlite3_column_text is called before sqlite3_column_bytes so that the count is of the UTF-8
    // form; passing the length keeps embedded NUL characters.
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_stmt, column));
}

QByteArrayView Statement::utf8(int column) const
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QByteArrayView(bytes, sqlite3_column_bytes(m_stmt, column));
}

qint64 Statement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

} // namespace kestrom::db
