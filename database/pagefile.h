#pragma once

// A database file read page by page by SQLite's documented file format, beneath the engine: what
// the repair needs to reach rows that the engine itself can no longer reach, because a page of
// the tree above them (an interior page, the table's root) is damaged. Reads only; internal to
// the engine layer.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <vector>

struct sqlite3_file;

namespace kestrom::db {

// One value of a stored record, as the file holds it.
struct StoredValue
{
    enum class Kind
    {
        Null,
        Integer,
        Real,
        Text, // in the file's text encoding
        Blob,
    };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArrayView bytes; // Text and Blob: valid while the row it came from is
};

// One row of a table's leaf page: its rowid and its record's values in column order.
struct StoredRow
{
    qint64 rowid = 0;
    QByteArray payload; // the whole record, overflow included; the values point into it
    QList<StoredValue> values;
};

class PageFile
{
public:
    // Reads through `file`, the engine's own open file of the database (another descriptor of a
    // locked file would drop its locks when closed). Raises DbError when the file's header cannot
    // be read or is not a database's.
    explicit PageFile(sqlite3_file* file);

    [[nodiscard]] quint32 pageCount() const noexcept { return m_pageCount; }
    // The file's text encoding: 1 UTF-8, 2 UTF-16le, 3 UTF-16be (SQLite's own numbers).
    [[nodiscard]] int textEncoding() const noexcept { return m_encoding; }

    // Walks the table tree from `root`, left to right (rowid order), and hands every row of every
    // leaf it reaches to `onRow`; marks each page it read in `reached`. Returns false when the
    // walk met a page that is not a sound page of a table tree (the rows below it were not
    // reached this way).
    bool walkTable(quint32 root, std::vector<bool>& reached,
                   const std::function<void(const StoredRow&)>& onRow) const;

    // The pages on the free list, or false when the list cannot be read whole.
    [[nodiscard]] bool freePages(std::vector<bool>& free) const;

    // The rows of page `number` when it is a sound leaf page of a table tree; false otherwise.
    // Cells that do not decode are left out.
    [[nodiscard]] bool leafRows(quint32 number, QList<StoredRow>& rows) const;

private:
    [[nodiscard]] bool readPage(quint32 number, QByteArray& page) const;
    // False when the page is not a sound leaf page; `whole` tells whether every cell decoded.
    [[nodiscard]] bool decodeLeaf(quint32 number, const QByteArray& page, QList<StoredRow>& rows,
                                  bool& whole) const;
    [[nodiscard]] bool decodeCell(const QByteArray& page, int at, StoredRow& row) const;

    sqlite3_file* m_file;
    int m_pageSize = 0;
    int m_usable = 0; // the page size less the bytes reserved at the end of each page
    int m_encoding = 1;
    quint32 m_pageCount = 0;
    quint32 m_freeTrunk = 0;
    quint32 m_freeCount = 0;
};

} // namespace kestrom::db
