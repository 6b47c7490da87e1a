#pragma once

#include "error.h"

namespace kestrom::db {

// A failed database operation. `description()` carries the engine's own words (for SQLite the
// text of sqlite3_errmsg, or of the extended error code), so that callers can show it as the
// "error's description" in their messages; `code()` is the engine's own result code, for logs.
class DbError : public Error
{
public:
    DbError(int code, const QString& description, Kind kind = Kind::Other)
        : Error(description, kind)
        , m_code(code)
    {}

    // The engine's result code (SQLite's extended result code), or -1 for a failure found by
    // this layer itself (unknown field, wrong index name).
    [[nodiscard]] int code() const noexcept { return m_code; }
    // The engine refused a row for a constraint (a second row with a unique key).
    [[nodiscard]] bool isConstraintViolation() const noexcept { return kind() == Kind::Constraint; }

private:
    int m_code;
};

} // namespace kestrom::db
