#pragma once

#include "dberror.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <memory>

namespace kestrom::db {

// Values bound into statements. A QDateTime is stored as its database text (below); QString as
// text; integers as 64-bit integers; an invalid QVariant as NULL.
using Params = QList<QVariant>;

// Stamps are stored as local-time text "YYYY-MM-DD HH:MM:SS", which sorts and compares like the
// date-times it stands for.
[[nodiscard]] QString dateTimeText(const QDateTime& stamp);
[[nodiscard]] QDateTime dateTimeFromText(QStringView text);

// A read-only, static result of one query: all rows are read when it is opened, so it holds no
// lock on the file afterwards. Fields are found by name without regard to case ("volmark"
// reads `Volmark`). A new snapshot stands on its first row; with no rows, bof() and eof() are
// both true.
class Snapshot
{
public:
    Snapshot(QStringList names, QList<QVariantList> rows);

    [[nodiscard]] bool bof() const noexcept { return m_rows.isEmpty() || m_current < 0; }
    [[nodiscard]] bool eof() const noexcept { return m_current >= m_rows.size(); }
    void moveFirst() noexcept { m_current = 0; }
    void moveNext() noexcept;
    void moveLast() noexcept { m_current = m_rows.isEmpty() ? 0 : m_rows.size() - 1; }
    [[nodiscard]] qsizetype recordCount() const noexcept { return m_rows.size(); }

    [[nodiscard]] qsizetype fieldIndex(QStringView name) const; // throws DbError if unknown
    [[nodiscard]] QVariant field(QStringView name) const;       // of the current row
    [[nodiscard]] QVariant value(qsizetype column) const;       // of the current row
    [[nodiscard]] const QStringList& fieldNames() const noexcept { return m_names; }

private:
    QStringList m_names;
    QList<QVariantList> m_rows;
    qsizetype m_current = 0;
};

// A table opened directly: rows are appended with addNew / setField / update, and found through
// a named index with seek, then changed with edit / setField / update. Text columns that have a
// folded key column beside them ("Dir" and "DirKey") get their key filled in by update(); a
// seek folds its values for such columns, so it matches without regard to case. A field left
// unset after addNew() is written as NULL. A table belongs to the Database that opened it and
// must not outlive it.
class Table
{
public:
    virtual ~Table() = default;

    [[nodiscard]] virtual qsizetype fieldIndex(QStringView name) const = 0; // throws if unknown
    virtual void addNew() = 0;
    virtual void edit() = 0; // the current row, as positioned by a successful seek
    virtual void setField(qsizetype column, const QVariant& value) = 0;
    void setField(QStringView name, const QVariant& value) { setField(fieldIndex(name), value); }
    [[nodiscard]] virtual QVariant field(qsizetype column) const = 0;
    [[nodiscard]] QVariant field(QStringView name) const { return field(fieldIndex(name)); }
    virtual void update() = 0;

    virtual void setIndex(QStringView indexName) = 0;
    // Seek with "=" on the current index. Returns false when no row matches (the row stays
    // unpositioned, and edit() then fails).
    [[nodiscard]] virtual bool seek(const Params& keyValues) = 0;
};

// One open database file. Every failure raises DbError with the engine's own description.
class Database
{
public:
    virtual ~Database() = default;

    [[nodiscard]] virtual std::unique_ptr<Snapshot> query(const QString& sql,
                                                          const Params& params = {}) = 0;
    [[nodiscard]] virtual std::unique_ptr<Table> openTable(const QString& name) = 0;
    // Runs one action statement; a statement that cannot complete raises DbError and changes
    // nothing. Returns the number of rows changed.
    virtual qint64 execute(const QString& sql, const Params& params = {}) = 0;

    // Transactions nest: the outermost begin takes the write lock at once (waiting for other
    // writers up to the busy timeout), inner ones are savepoints.
    virtual void beginTransaction() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    [[nodiscard]] virtual int transactionDepth() const noexcept = 0;

    [[nodiscard]] virtual QString path() const = 0;
};

// Begins a transaction and rolls it back on destruction unless committed: a failure anywhere
// inside a save leaves nothing of it behind.
class Transaction
{
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& m_db;
    bool m_open = true;
};

// Opens an existing database file for reading and writing, shared with other processes. A
// missing file, a file that is not a database, or a database made by a newer schema fails
// here, not at the first query.
[[nodiscard]] std::unique_ptr<Database> openDatabase(const QString& path);

// Writes a compacted copy of the closed database `source` to `target`, which must not exist.
void compactDatabase(const QString& source, const QString& target);

// Checks the closed database at `path`; where the check finds damage, rebuilds the file from
// every row that can still be read (the damaged file is kept as `path` + ".damaged"). Returns
// true when damage was found and repaired. A file that is not a database raises its error.
bool repairDatabase(const QString& path);

} // namespace kestrom::db
