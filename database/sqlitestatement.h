#pragma once

#include "database.h"

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrom::db {

// Raises DbError for a failed SQLite call on `handle`, with the engine's own message.
[[noreturn]] void throwSqlite(sqlite3* handle, int rc);

// One prepared statement, finalized with its owner. Bind, step until done, reset: the same
// statement serves every row of a save.
class Statement
{
public:
    Statement(sqlite3* handle, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const QVariant& value); // 1-based
    void bindAll(const Params& params);
    void bindText(int index, const QString& text);
    void bindInt64(int index, qint64 value);
    // Steps once: true when a row is ready, false when the statement is done.
    [[nodiscard]] bool step();
    void reset();
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QString columnName(int column) const;
    [[nodiscard]] QVariant column(int column) const;

private:
    sqlite3* m_handle;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace kestrom::db
