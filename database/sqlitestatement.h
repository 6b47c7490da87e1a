#pragma once

#include "database.h"

#include <QString>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace kestrom::db {

// Raises DbError for a failed SQLite call on `handle`, with the engine's own message.
[[noreturn]] void throwSqlite(sqlite3* handle, int rc);

// The engine-neutral kind of an SQLite result code.
[[nodiscard]] Error::Kind kindOf(int rc);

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
    // Binds `value` unless the same value is bound there already: rows of one save repeat
    // their stamp and parent path, and converting and copying them again is most of a row's cost.
    void bindIfChanged(int index, const QVariant& value);
    void bindAll(const Params& params);
    void bindInt64(int index, qint64 value) { bind(index, QVariant(value)); }
    // Binds `count` columns of `row`'s current row, from column `first` on, to parameters 1, 2,
    // ... exactly as stored (types, text encodings and blobs untouched): what a copy of rows
    // between files needs.
    void bindColumns(const Statement& row, int first, int count);
    // Steps once: true when a row is ready, false when the statement is done.
    [[nodiscard]] bool step();
    // Makes the statement ready to run again; its bindings stay.
    void reset();
    [[nodiscard]] sqlite3_stmt* raw() const noexcept { return m_stmt; }
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QString columnName(int column) const;
    [[nodiscard]] QVariant column(int column) const;
    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] QString text(int column) const;
    // The text's UTF-8 bytes as SQLite holds them, valid until the next step or reset.
    [[nodiscard]] QByteArrayView utf8(int column) const;
    [[nodiscard]] qint64 int64(int column) const;

private:
    void bindText(int index, const QString& text);

    sqlite3* m_handle;
    sqlite3_stmt* m_stmt = nullptr;
    QVariantList m_bound;      // the value bound at each parameter, from index 1
    QList<QByteArray> m_texts; // the UTF-8 bytes bound at each text parameter, kept alive
                               // for SQLite (bound without a copy)
};

} // namespace kestrom::db
