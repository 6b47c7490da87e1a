// Statement texts, parameters and result rows of the PostgreSQL engine.

#include "libpq.h"
#include "pgengine.h"
#include "stamps.h"

#include <QVariant>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrom::db {

namespace {

// Type OIDs of the server's built-in types (pg_type.oid; fixed for every server).
constexpr Oid kBoolOid = 16;
// These OIDs do two jobs: PgParams sends them as parameter types, and PgRow's text and value
// switch on them for result columns. A type of 0 in a parameter leaves the choice to the server.
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An integer from the server's text of a number ("12", "-3", "12.000", "1e3"): a sum() of
// 64-bit integers comes as numeric.
qint64 integerOf(const char* text, int length)
{
    qint64 value = 0;
    // Only a text that parses whole as an integer returns here. "12.000" stops at the '.', and
    // "1e3" stops at the 'e', so both fall through to the later steps.
    const auto [end, error] = std::from_chars(text, text + length, value);
    if (error == std::errc() && end == text + length) {
        return value;
    }
    // A bool column arrives as a lone 't' or 'f', which from_chars rejects.
    if (length == 1 && (*text == 't' || *text == 'f')) {
        return *text == 't' ? 1 : 0;
    }
    // strtod reads "12.000" as 12.0 and "1e3" as 1000.0. "NaN" and "Infinity" are not finite and
    // give 0, and a text that is no number at all also yields 0.
    const double real = std::strtod(text, nullptr);
    if (!std::isfinite(real)) {
        return 0;
    }
    // 9.2e18 lies just below the qint64 limit (about 9.223e18), so the cast never overflows and
    // anything beyond it saturates. For example, "1e19" gives the maximum.
    return real >= 9.2e18    ? std::numeric_limits<qint64>::max()
           : real <= -9.2e18 ? std::numeric_limits<qint64>::min()
                             : qint64(real);
}

} // namespace

PgResult::~PgResult()
{
    PQclear(m_result);
}

PgResult& PgResult::operator=(PgResult&& other) noexcept
{
    // The self-move check matters because clearing first on a self-move would free the result and
    // then keep its dangling pointer.
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

ServerSql serverSql(const QString& sql)
{
    // The scan works on UTF-8 bytes. Every byte of a multi-byte character is above 0x7F, so none
    // of them can match the ASCII quotes, dashes, slashes or '?' looked for below.
    const QByteArray utf8 = sql.toUtf8();
    ServerSql result;
    std::string& out = result.text;
    // The extra 16 bytes leave room for "$N" being longer than the "?" it replaces.
    out.reserve(std::size_t(utf8.size()) + 16);
    int next = 0; // the number a bare "?" gets: one more than the highest so far
    const qsizetype n = utf8.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = utf8[i];
        if (c == '\'' || c == '"') {
            // A quoted literal or name; a doubled quote stays inside it.
            const qsizetype start = i;
            for (++i; i < n; ++i) {
                if (utf8[i] == c) {
                    if (i + 1 < n && utf8[i + 1] == c) {
                        ++i;
                    } else {
                        break;
                    }
                }
            }
            // The index i stops on the closing quote, or at n for an unclosed quote. The min then
            // copies up to the end without passing it, and any '?' inside the quotes is copied
            // unchanged.
            out.append(utf8.constData() + start, std::size_t(std::min(i + 1, n) - start));
            continue;
        }
        // A line comment is copied up to, but not including, its newline. The newline then goes
        // through the ordinary path, and i is set to stop - 1 because the loop's ++i follows.
        if (c == '-' && i + 1 < n && utf8[i + 1] == '-') {
            const qsizetype end = utf8.indexOf('\n', i);
            const qsizetype stop = end < 0 ? n : end;
            out.append(utf8.constData() + i, std::size_t(stop - i));
            i = stop - 1;
            continue;
        }
        // An unclosed block comment runs to the end of the text.
        if (c == '/' && i + 1 < n && utf8[i + 1] == '*') {
            const qsizetype end = utf8.indexOf("*/", i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out.append(utf8.constData() + i, std::size_t(stop - i));
            i = stop - 1;
            continue;
        }
        if (c != '?') {
            out.push_back(c);
            continue;
        }
        // Numbering example: "a=? and b=?3 and c=?" becomes "$1", "$3" and "$4", and
        // parameterCount is 4. The digit loop stops adding digits once the number reaches 100000,
        // so the int cannot overflow.
        int number = 0;
        qsizetype j = i + 1;
        while (j < n && isDigit(utf8[j]) && number < 100000) {
            number = number * 10 + (utf8[j] - '0');
            ++j;
        }
        if (j == i + 1) {
            number = next + 1;
        }
        next = std::max(next, number);
        out.push_back('$');
        out.append(std::to_string(number));
        i = j - 1;
    }
    // This is the highest number, not the count of marks: a lone "?2" gives 2.
    result.parameterCount = next;
    return result;
}

PgParams::PgParams(const Params& params)
{
    // The three vectors are sized once here and never again, because m_pointers holds c_str() of
    // the strings in m_texts. A resize would move those strings and leave the pointers dangling.
    const std::size_t n = std::size_t(params.size());
    m_types.resize(n);
    m_texts.resize(n);
    m_pointers.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const QVariant& value = params[qsizetype(i)];
        switch (value.typeId()) {
        case QMetaType::UnknownType:
            // The continue skips setting the pointer, so it stays nullptr from the resize, which
            // libpq sends as NULL.
            m_types[i] = 0;
            continue;
        case QMetaType::Bool:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            // A bool goes as int8 through toLongLong, so true is sent as "1".
            m_types[i] = kInt8Oid;
            m_texts[i] = std::to_string(value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            m_types[i] = kFloat8Oid;
            // Seventeen significant digits give back the exact same double when the text is read
            // again.
            m_texts[i] = QByteArray::number(value.toDouble(), 'g', 17).toStdString();
            break;
        case QMetaType::QDateTime:
            m_types[i] = kTextOid;
            m_texts[i] = dateTimeText(value.toDateTime()).toStdString();
            break;
        default:
            // Null variants of other types go as NULL. A null QString is kept as text instead, so
            // it is sent as an empty text rather than NULL.
            if (value.isNull() && value.typeId() != QMetaType::QString) {
                m_types[i] = 0;
                continue;
            }
            m_types[i] = kTextOid;
            m_texts[i] = value.toString().toStdString();
            // The server's texts cannot hold a NUL character, and libpq would cut the value
            // there without a word.
            if (m_texts[i].find('\0') != std::string::npos) {
                throw DbError(-1, u"a value holds a NUL character, which a server text cannot "
                                  u"hold: "_s
                                      + value.toString().replace(QChar(0), u"\\0"_s));
            }
            break;
        }
        m_pointers[i] = m_texts[i].c_str();
    }
}

std::string PgParams::typeKey() const
{
    // Example: the params (42, "x", a null variant) give the key "20,25,0,". Every type ends with
    // its comma, so sets of different lengths never share a key.
    std::string key;
    for (const unsigned type : m_types) {
        key.append(std::to_string(type));
        key.push_back(',');
    }
    return key;
}

int PgRow::columnCount() const
{
    return PQnfields(m_result);
}

bool PgRow::isNull(int column) const
{
    return PQgetisnull(m_result, m_row, column) != 0;
}

QString PgRow::text(int column) const
{
    // A bool's 't' or 'f' is turned into "1" or "0" through int64.
    if (PQftype(m_result, column) == kBoolOid && !isNull(column)) {
        return int64(column) != 0 ? u"1"_s : u"0"_s;
    }
    return QString::fromUtf8(utf8(column));
}

QByteArrayView PgRow::utf8(int column) const
{
    // The view points into the PGresult's memory, which PgRow does not own. It is valid only while
    // that result lives.
    return QByteArrayView(PQgetvalue(m_result, m_row, column),
                          PQgetlength(m_result, m_row, column));
}

qint64 PgRow::int64(int column) const
{
    // A NULL reads as 0.
    if (isNull(column)) {
        return 0;
    }
    return integerOf(PQgetvalue(m_result, m_row, column), PQgetlength(m_result, m_row, column));
}

QVariant PgRow::value(int column) const
{
    if (isNull(column)) {
        return {};
    }
    const char* text = PQgetvalue(m_result, m_row, column);
    const int length = PQgetlength(m_result, m_row, column);
    switch (PQftype(m_result, column)) {
    case kBoolOid:
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
        return QVariant(integerOf(text, length));
    case kNumericOid:
        // Integral (a sum of sizes) as an integer, as SQLite gives it.
        if (std::memchr(text, '.', std::size_t(length)) == nullptr) {
            return QVariant(integerOf(text, length));
        }
        return QVariant(std::strtod(text, nullptr));
    case kFloat4Oid:
    case kFloat8Oid:
        return QVariant(std::strtod(text, nullptr));
    // Every other type, dates and texts among them, comes back as the server's text.
    default:
        return QVariant(QString::fromUtf8(text, length));
    }
}

Error::Kind kindOfSqlState(const char* sqlState)
{
    // A null pointer, when the result carries no SQLSTATE, counts as Other.
    if (sqlState == nullptr) {
        return Error::Kind::Other;
    }
    const std::string_view state(sqlState);
    // Every state of class 23, the integrity constraint violations, maps to Constraint.
    if (state.starts_with("23")) {
        return Error::Kind::Constraint;
    }
    if (state == "42501" || state == "25006") { // insufficient privilege, read-only transaction
        return Error::Kind::ReadOnly;
    }
    if (state == "55P03" || state == "40001" || state == "40P01") { // lock, serialization
        return Error::Kind::Busy;
    }
    if (state == "3D000") { // no such database
        return Error::Kind::NotFound;
    }
    return Error::Kind::Other;
}

} // namespace kestrom::db
