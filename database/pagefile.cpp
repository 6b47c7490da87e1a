/*
 * Reads an SQLite database file page by page through the engine's own open handle, so that rows
 * below damaged tree pages can still be recovered. The constructor reads and checks the 100-byte
 * header once, keeping the page size, usable size, encoding, page count and free-list start. After
 * that, all reads go through readPage. walkTable descends a table tree with an explicit stack and
 * passes each leaf to decodeLeaf, which splits the leaf into cells with decodeCell; decodeCell
 * gathers any overflow pages, and decodeRecord splits the payload into values. freePages and
 * leafRows let a caller account for free pages and read leaves that a walk missed.
 */
#include "pagefile.h"

#include "dberror.h"

#include <bit>
#include <cstring>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// The file header's size, and where its fields are (SQLite's file format).
constexpr int kHeaderSize = 100;
constexpr int kPageSizeAt = 16;
constexpr int kReservedAt = 20;
constexpr int kFreeTrunkAt = 32;
constexpr int kFreeCountAt = 36;
constexpr int kEncodingAt = 56;
constexpr char kMagic[] = "SQLite format 3";

// Page types (the first byte of a tree page's header).
constexpr quint8 kTableInterior = 0x05;
constexpr quint8 kTableLeaf = 0x0D;

// A record's payload is at most this long (SQLite's own limit on a row).
constexpr qint64 kMaxPayload = 1'000'000'000;

// Reads two bytes at `at` as an unsigned big-endian number; no bounds check is made, so callers
// keep `at + 1` within the array.
quint32 be16(const QByteArray& bytes, int at)
{
    return quint32(quint8(bytes[at])) << 8 | quint8(bytes[at + 1]);
}

// The same for four bytes: 0x00 0x00 0x10 0x00 gives 4096.
quint32 be32(const QByteArray& bytes, int at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16
           | quint32(quint8(bytes[at + 2])) << 8 | quint8(bytes[at + 3]);
}

// A big-endian variable-length integer of 1 to 9 bytes, read from bytes[at] but not at or beyond
// `end`; advances `at`. False when it runs past `end`.
bool varint(const char* bytes, int& at, int end, quint64& value)
{
    value = 0;
    // Each of the first eight bytes adds its low seven bits and ends the number when its high bit
    // is clear: 0x81 0x00 reads as 1 << 7 | 0 = 128.
    for (int i = 0; i < 9; ++i) {
        if (at >= end) {
            return false;
        }
        const quint8 byte = quint8(bytes[at++]);
        // The ninth byte is reached only after eight bytes with the high bit set, and it adds all
        // eight of its bits, so 8 * 7 + 8 = 64 bits fit.
        if (i == 8) {
            value = value << 8 | byte;
            return true;
        }
        value = value << 7 | (byte & 0x7f);
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return true;
}

// The length of a value of serial type `type`; -1 for the two reserved types.
qint64 serialLength(quint64 type)
{
    static constexpr qint64 kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    if (type < 12) {
        return kFixed[type];
    }
    // From type 12 up, the length is half of what lies above 12, rounded down: types 24 and 25
    // both give 6 bytes, the even one a blob and the odd one text.
    return qint64((type - 12) / 2);
}

qint64 signedBigEndian(const char* bytes, qint64 length)
{
    // Starting from all ones when the first byte's top bit is set sign-extends the number: the
    // single byte 0xFF gives -1, while 0x7F gives 127.
    quint64 value = quint8(bytes[0]) & 0x80 ? ~quint64(0) : 0;
    for (qint64 i = 0; i < length; ++i) {
        value = value << 8 | quint8(bytes[i]);
    }
    return qint64(value);
}

// The values of a record (its header of serial types, then their contents), pointing into
// `payload`. False when the record's header and contents do not fit together exactly.
bool decodeRecord(const QByteArray& payload, QList<StoredValue>& values)
{
    const char* bytes = payload.constData();
    const int size = int(payload.size());
    int at = 0;
    quint64 headerSize = 0;
    // The header size counts its own varint, so it can be no smaller than the bytes that varint
    // took, nor larger than the payload.
    if (!varint(bytes, at, size, headerSize) || headerSize < quint64(at)
        || headerSize > quint64(size)) {
        return false;
    }
    // Contents start right after the header; `at` walks the serial types while `data` walks their
    // contents in step.
    qint64 data = qint64(headerSize);
    values.clear();
    while (at < int(headerSize)) {
        quint64 type = 0;
        // Serial types are read only up to the header's end, so none can spill into the contents.
        if (!varint(bytes, at, int(headerSize), type)) {
            return false;
        }
        const qint64 length = serialLength(type);
        // A reserved type, or a value running past the payload, ends the decoding.
        if (length < 0 || data + length > size) {
            return false;
        }
        StoredValue value;
        const char* content = bytes + data;
        switch (type) {
        case 0:
            break;
        case 7: {
            value.kind = StoredValue::Kind::Real;
            // The eight bytes are taken as a 64-bit pattern and reinterpreted bit for bit as a
            // double, without any numeric conversion.
            const quint64 raw = quint64(signedBigEndian(content, 8));
            value.real = std::bit_cast<double>(raw);
            break;
        }
        case 8:
        case 9:
            value.kind = StoredValue::Kind::Integer;
            // Types 8 and 9 carry the integers 0 and 1 in the type alone, with no content bytes.
            value.integer = qint64(type - 8);
            break;
        default:
            if (type < 7) {
                value.kind = StoredValue::Kind::Integer;
                value.integer = signedBigEndian(content, length);
            } else {
                // The view points into `payload`, so the row must outlive its values.
                value.kind = type % 2 == 0 ? StoredValue::Kind::Blob : StoredValue::Kind::Text;
                value.bytes = QByteArrayView(content, length);
            }
        }
        values.append(value);
        data += length;
    }
    // Both cursors must land exactly on their ends; leftover header or content bytes mark the
    // record as damaged.
    return at == int(headerSize) && data == size;
}

} // namespace

PageFile::PageFile(sqlite3_file* file)
    : m_file(file)
{
    QByteArray header(kHeaderSize, '\0');
    sqlite3_int64 size = 0;
    // A failure to read the size or the header, or first 16 bytes that differ from the magic
    // string with its terminating zero, is reported as not a database.
    if (m_file == nullptr || m_file->pMethods == nullptr
        || m_file->pMethods->xFileSize(m_file, &size) != SQLITE_OK
        || m_file->pMethods->xRead(m_file, header.data(), kHeaderSize, 0) != SQLITE_OK
        || std::memcmp(header.constData(), kMagic, sizeof kMagic) != 0) {
        throw DbError(SQLITE_NOTADB, u"the file's header cannot be read"_s,
                      Error::Kind::NotADatabase);
    }
    const quint32 pageSize = be16(header, kPageSizeAt);
    // The two-byte field cannot hold 65536, so the value 1 is read as 65536.
    m_pageSize = pageSize == 1 ? 65536 : int(pageSize);
    // With a page size of 4096 and 16 bytes reserved, 4080 bytes are usable.
    m_usable = m_pageSize - quint8(header[kReservedAt]);
    m_encoding = int(be32(header, kEncodingAt));
    // The test (n & (n - 1)) is zero only for powers of two: 4096 passes, 3000 fails.
    if (m_pageSize < 512 || (m_pageSize & (m_pageSize - 1)) != 0 || m_usable < 480
        || m_encoding > 3) {
        throw DbError(SQLITE_NOTADB, u"the file's header is damaged"_s, Error::Kind::NotADatabase);
    }
    // An encoding of 0 is read as UTF-8.
    m_encoding = m_encoding == 0 ? 1 : m_encoding;
    // The page count comes from the file size, rounded down, so a trailing partial page is never
    // read.
    m_pageCount = quint32(size / m_pageSize);
    m_freeTrunk = be32(header, kFreeTrunkAt);
    m_freeCount = be32(header, kFreeCountAt);
}

bool PageFile::readPage(quint32 number, QByteArray& page) const
{
    // Pages are numbered from 1, and page n starts at (n - 1) * page size: page 3 of a file with
    // 4096-byte pages starts at byte 8192.
    if (number < 1 || number > m_pageCount) {
        return false;
    }
    page.resize(m_pageSize);
    return m_file->pMethods->xRead(m_file, page.data(), m_pageSize,
                                   sqlite3_int64(number - 1) * m_pageSize)
           == SQLITE_OK;
}

bool PageFile::walkTable(quint32 root, std::vector<bool>& reached,
                         const std::function<void(const StoredRow&)>& onRow) const
{
    bool sound = true;
    // An explicit stack replaces recursion; `reached` must hold at least pageCount() entries.
    std::vector<quint32> pending{root};
    QByteArray page;
    QList<StoredRow> rows;
    while (!pending.empty()) {
        const quint32 number = pending.back();
        pending.pop_back();
        // A page reached twice is a loop or a page claimed by two parents: damage either way.
        if (number < 1 || number > m_pageCount || reached[number - 1] || !readPage(number, page)) {
            sound = false;
            continue;
        }
        // Page 1 starts with the 100-byte file header, so its tree header sits at offset 100.
        const int header = number == 1 ? kHeaderSize : 0;
        const quint8 type = quint8(page[header]);
        if (type == kTableLeaf) {
            bool whole = true;
            // A leaf whose pointer array overruns the page stays unmarked in `reached`.
            if (!decodeLeaf(number, page, rows, whole)) {
                sound = false;
                continue;
            }
            // A leaf with some undecodable cells still hands over the rest, but the walk then
            // reports unsound.
            sound = sound && whole;
            reached[number - 1] = true;
            for (const StoredRow& row : std::as_const(rows)) {
                onRow(row);
            }
            continue;
        }
        if (type != kTableInterior) {
            sound = false;
            continue;
        }
        // In an interior header, the cell count is at offset 3 and the rightmost child at offset
        // 8, and 12 header bytes precede the cell pointers.
        const int cells = int(be16(page, header + 3));
        const int pointers = header + 12;
        if (pointers + 2 * cells > m_usable) {
            sound = false;
            continue;
        }
        // The page is marked before its children are pushed, so a child that points back here is
        // found already reached and refused.
        reached[number - 1] = true;
        // Children are visited left to right: the rightmost child goes on the stack first.
        pending.push_back(be32(page, header + 8));
        for (int c = cells - 1; c >= 0; --c) {
            const int at = int(be16(page, pointers + 2 * c));
            // A cell must start past the pointer array and hold its four-byte left child; a bad
            // cell loses only its own subtree.
            if (at < pointers + 2 * cells || at + 4 > m_usable) {
                sound = false;
                continue;
            }
            pending.push_back(be32(page, at));
        }
    }
    return sound;
}

bool PageFile::freePages(std::vector<bool>& free) const
{
    // Each trunk holds the next trunk's number at offset 0, its leaf count at 4 and its leaf
    // numbers from 8.
    free.assign(m_pageCount, false);
    quint32 counted = 0;
    QByteArray page;
    // Room for leaf numbers after the two four-byte fields: 4096 usable bytes give 4096 / 4 - 2 =
    // 1022.
    const quint32 leavesPerTrunk = quint32(m_usable / 4 - 2);
    for (quint32 trunk = m_freeTrunk; trunk != 0;) {
        // A page met twice means a loop or a duplicate listing, and the result is false with
        // `free` only partly filled.
        if (trunk > m_pageCount || free[trunk - 1] || !readPage(trunk, page)) {
            return false;
        }
        free[trunk - 1] = true;
        ++counted;
        const quint32 leaves = be32(page, 4);
        if (leaves > leavesPerTrunk) {
            return false;
        }
        for (quint32 i = 0; i < leaves; ++i) {
            const quint32 leaf = be32(page, int(8 + 4 * i));
            // Page 1 holds the file header, so a leaf numbered below 2 is refused.
            if (leaf < 2 || leaf > m_pageCount || free[leaf - 1]) {
                return false;
            }
            free[leaf - 1] = true;
            ++counted;
        }
        trunk = be32(page, 0);
    }
    // Each page found counts once, and the total must equal the header's free-page count.
    return counted == m_freeCount;
}

bool PageFile::leafRows(quint32 number, QList<StoredRow>& rows) const
{
    QByteArray page;
    bool whole = true;
    // `whole` is dropped here, so undecodable cells shorten `rows` without making the result
    // false.
    return readPage(number, page) && quint8(page[number == 1 ? kHeaderSize : 0]) == kTableLeaf
           && decodeLeaf(number, page, rows, whole);
}

bool PageFile::decodeLeaf(quint32 number, const QByteArray& page, QList<StoredRow>& rows,
                          bool& whole) const
{
    rows.clear();
    whole = true;
    const int header = number == 1 ? kHeaderSize : 0;
    const int cells = int(be16(page, header + 3));
    const int pointers = header + 8;
    // A cell count whose pointer array would run past the usable area makes the page unsound.
    if (pointers + 2 * cells > m_usable) {
        return false;
    }
    for (int c = 0; c < cells; ++c) {
        const int at = int(be16(page, pointers + 2 * c));
        StoredRow row;
        // A cell must start beyond the pointer array and inside the usable area; any other cell
        // only clears `whole`.
        if (at >= pointers + 2 * cells && at < m_usable && decodeCell(page, at, row)) {
            rows.append(std::move(row));
        } else {
            whole = false;
        }
    }
    return true;
}

bool PageFile::decodeCell(const QByteArray& page, int at, StoredRow& row) const
{
    quint64 payloadSize = 0;
    quint64 rowid = 0;
    // A payload size larger than the file's usable bytes in total cannot be real.
    if (!varint(page.constData(), at, m_usable, payloadSize)
        || !varint(page.constData(), at, m_usable, rowid)
        || payloadSize > quint64(qMin<qint64>(kMaxPayload, qint64(m_pageCount) * m_usable))) {
        return false;
    }
    // How much of the payload the page itself holds (SQLite's file format, table leaf cells).
    const qint64 size = qint64(payloadSize);
    const qint64 most = m_usable - 35;
    qint64 local = size;
    if (size > most) {
        // With 4096 usable bytes, most is 4061 and least is 4084 * 32 / 255 - 23 = 489. A
        // 10,000-byte payload gives a spread of 489 + 9511 % 4092 = 1816, which fits, so 1816
        // bytes stay local and 8184 go to two overflow pages of 4092 bytes each.
        const qint64 least = (qint64(m_usable) - 12) * 32 / 255 - 23;
        const qint64 spread = least + (size - least) % (m_usable - 4);
        local = spread <= most ? spread : least;
    }
    const bool overflows = local < size;
    // The local part, plus the four-byte first overflow page number when the payload overflows,
    // must fit in the usable area.
    if (at + local + (overflows ? 4 : 0) > m_usable) {
        return false;
    }
    row.rowid = qint64(rowid);
    row.payload = QByteArray(page.constData() + at, local);
    if (overflows) {
        row.payload.reserve(size);
        quint32 next = be32(page, int(at + local));
        QByteArray overflow;
        // The chain holds exactly the rest; more pages than that would be a loop.
        while (row.payload.size() < size) {
            // Each overflow page holds the next page's number in its first four bytes, followed by
            // up to usable - 4 payload bytes. The loop stops once the payload is full, so a
            // looping chain is cut off there.
            if (next < 2 || !readPage(next, overflow)) {
                return false;
            }
            const qint64 take = qMin<qint64>(m_usable - 4, size - row.payload.size());
            row.payload.append(overflow.constData() + 4, take);
            next = be32(overflow, 0);
        }
        // A chain that continues after the payload is full is refused.
        if (next != 0) {
            return false;
        }
    }
    // The record must decode exactly, or the whole cell is refused.
    return decodeRecord(row.payload, row.values);
}

} // namespace kestrom::db
