#pragma once

#include "dberror.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <memory>

namespace kestrom::db {

// Values bound into statements. A QDateTime is stored as its database text (dateTimeText); QString
// as text; integers as 64-bit integers; an invalid QVariant as NULL.
using Params = QList<QVariant>;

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
    // Any row by its index (0 to recordCount() - 1), whatever the current row: what a model
    // reads.
    [[nodiscard]] QVariant value(qsizetype row, qsizetype column) const;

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

// Appends rows to one table through one prepared statement, for saves of many rows: a value set
// once stays bound for every later row until it is set again, so that a save binds its stamp
// once and its parent path once per run of rows that share it. Texts are converted into the
// inserter's own buffers, without a variant or a copy per field. Key columns are not filled in:
// the caller sets them (places::foldKey). Belongs to the Database that made it.
class RowInserter
{
public:
    virtual ~RowInserter() = default;
    // `column` counts from 0 in the order of the columns given when the inserter was made.
    virtual void setText(int column, QStringView text) = 0;
    virtual void setInt64(int column, qint64 value) = 0;
    // Writes a row of the values set so far; raises DbError when the row is refused.
    virtual void insert() = 0;
};

// One row of a result, handed to a row handler while the result is read; valid only inside
// the handler. Columns are counted from 0 in the order of the select list.
class Row
{
public:
    [[nodiscard]] virtual int columnCount() const = 0;
    [[nodiscard]] virtual bool isNull(int column) const = 0;
    [[nodiscard]] virtual QString text(int column) const = 0;
    // The same text as the UTF-8 bytes the engine holds, without a copy: valid until the
    // handler returns. For readers that compare the texts of many rows and keep few of them.
    [[nodiscard]] virtual QByteArrayView utf8(int column) const = 0;
    [[nodiscard]] virtual qint64 int64(int column) const = 0; // 0 for NULL
    [[nodiscard]] virtual QVariant value(int column) const = 0;

protected:
    ~Row() = default;
};

using RowHandler = std::function<void(const Row& row)>;

enum class OpenMode
{
    ReadWrite, // shared with other programs; writes take the file's write lock
    ReadOnly,  // never writes (a copy on a read-only share can be looked at)
};

// The types of the layout's columns, as each engine declares them (columnType()).
enum class ColumnType
{
    Text,    // compared and sorted byte for byte (UTF-8)
    Integer, // 64-bit
};

// One open database: a file (SQLite) or a database on a PostgreSQL server, chosen by the
// location (isServerLocation). Every failure raises DbError with the engine's own description.
//
// SQL texts take their values as "?" or "?N" parameters, bound in order, and use no function of
// one engine only; where the engines differ (types, the layout's version, write durability) a
// method of this interface says it.
class Database
{
public:
    virtual ~Database() = default;

    // Reads every row of `sql` and hands it to `onRow`, in the result's order, without making a
    // copy of the result first.
    virtual void forEach(const QString& sql, const Params& params, const RowHandler& onRow) = 0;

    [[nodiscard]] virtual std::unique_ptr<Snapshot> query(const QString& sql,
                                                          const Params& params = {}) = 0;
    [[nodiscard]] virtual std::unique_ptr<Table> openTable(const QString& name) = 0;
    [[nodiscard]] virtual std::unique_ptr<RowInserter> rowInserter(const QString& table,
                                                                   const QStringList& columns) = 0;
    // Runs one action statement; a statement that cannot complete raises DbError and changes
    // nothing. Returns the number of rows changed.
    virtual qint64 execute(const QString& sql, const Params& params = {}) = 0;

    // Transactions nest: the outermost begin takes the write lock at once (waiting for other
    // writers up to the busy timeout), inner ones are savepoints. A write transaction cannot
    // begin inside a read transaction.
    virtual void beginTransaction() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    [[nodiscard]] virtual int transactionDepth() const noexcept = 0;

    // A read transaction: every query until endRead() sees one state of the file, and no writer
    // can change it meanwhile (writers wait, up to their busy timeout), so keep it short: one
    // screen's queries. Nests, and inside a write transaction it adds nothing.
    virtual void beginRead() = 0;
    virtual void endRead() = 0;

    // True when this connection may not write: opened ReadOnly, or (on a server) a login
    // without the right to add rows to the tables.
    [[nodiscard]] virtual bool isReadOnly() const noexcept = 0;
    // The location as it was opened, password and all, so that another connection can be
    // opened with it: show it through displayLocation(), never as it is.
    [[nodiscard]] virtual QString path() const = 0;

    // The server login this connection works as; empty for a file, which has no logins.
    [[nodiscard]] virtual QString loginName() const { return {}; }

    // The type a CREATE TABLE of the layout gives a column of `type`.
    [[nodiscard]] virtual QString columnType(ColumnType type) const = 0;
    // Whether the database holds a table `name` (without regard to case).
    [[nodiscard]] virtual bool hasTable(const QString& name) = 0;
    // The layout's version (kSchemaVersion) as the database records it; 0 when it records none.
    [[nodiscard]] virtual qint64 schemaVersion() = 0;
    // Records the layout's version and marks the database as Kestrom's.
    virtual void setSchemaVersion(int version) = 0;
    // The writes of this connection need not survive a crash of the machine (a sample being
    // made): the engine may skip waiting for the disk. A failed or abandoned transaction
    // still leaves nothing.
    virtual void writeWithoutSync() = 0;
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

// Opens the read transaction of `db` for the life of the object.
class ReadTransaction
{
public:
    explicit ReadTransaction(Database& db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Database& m_db;
};

// Opens an existing database file, or a database on a server when `path` is a server location
// (isServerLocation), shared with other processes. A missing file, a file that is not a
// database, an unreachable server, a refused login, a missing database, or a database made by a
// newer schema fails here, not at the first query.
// Read-write refuses a file that may only be read. A file of an older layout is brought up to
// date when it is opened read-write (one transaction).
[[nodiscard]] std::unique_ptr<Database> openDatabase(const QString& path,
                                                     OpenMode mode = OpenMode::ReadWrite);

} // namespace kestrom::db
