#pragma once

#include <QString>

#include <stdexcept>

namespace kestrom::db {

// A failed database operation. `description()` carries the engine's own words (for SQLite the
// text of sqlite3_errmsg, or of the extended error code), so that callers can show it as the
// "error's description" in their messages.
class DbError : public std::runtime_error
{
public:
    DbError(int code, const QString& description)
        : std::runtime_error(description.toStdString())
        , m_code(code)
        , m_description(description)
    {}

    // The engine's result code (SQLite's extended result code), or -1 for a failure found by
    // this layer itself (unknown field, wrong index name).
    [[nodiscard]] int code() const noexcept { return m_code; }
    [[nodiscard]] const QString& description() const noexcept { return m_description; }
    // The engine refused a row for a constraint (a second row with a unique key).
    [[nodiscard]] bool isConstraintViolation() const noexcept
    {
        constexpr int kSqliteConstraint = 19; // SQLITE_CONSTRAINT, the primary code
        return m_code >= 0 && (m_code & 0xff) == kSqliteConstraint;
    }

private:
    int m_code;
    QString m_description;
};

} // namespace kestrom::db
