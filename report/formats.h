#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QTextStream>

#include <optional>
#include <variant>

// The written forms of a report: an aligned table for people, CSV and JSON for programs, and the
// pieces of the Prometheus text format. A report is a sheet of typed columns; each format
// decides how a type is shown.
namespace kestrom::report {

enum class Format
{
    Table,      // aligned columns, sizes in human units
    Csv,        // RFC 4180, a header row, bytes as whole numbers
    Json,       // an array of objects, bytes as whole numbers
    Prometheus, // the text exposition format (disks only)
};

// "table", "csv", "json", "prometheus"; none for any other name.
[[nodiscard]] std::optional<Format> formatFromName(QStringView name);

// What a column holds, which decides how it is written.
enum class Kind
{
    Text,   // written as it is (in a table with its control characters made visible)
    Bytes,  // a byte count: human units in a table, the whole number elsewhere
    Change, // a signed byte count: as Bytes, with its sign in a table
    Number, // a whole number, or a word such as "never" where there is none
};

// Which formats show a column: a table shows what people read, the data formats what programs
// need (the moments of every row, the blame one place a column).
enum class Shown
{
    Everywhere,
    TableOnly,
    DataOnly,
};

struct Column
{
    QString name;   // CSV header and JSON key
    QString header; // table heading
    Kind kind = Kind::Text;
    Shown shown = Shown::Everywhere;
};

// A cell: empty (null in JSON), a text, or a whole number.
using Value = std::variant<std::monostate, QString, qint64>;

struct Sheet
{
    QString title; // a line above a table, saying what it answers; data formats leave it out
    QList<Column> columns;
    QList<QList<Value>> rows; // one value per column
};

// Writes `sheet` as a table, CSV or JSON. Prometheus metrics are no sheet: their writer uses the
// pieces below, and this writes nothing for them.
void writeSheet(QTextStream& out, const Sheet& sheet, Format format);

// A byte count in binary units with one decimal ("512 B", "1.5 KiB", "20.0 GiB"); with
// `withSign` a positive count starts with "+".
[[nodiscard]] QString humanBytes(qint64 bytes, bool withSign = false);

// A text as a table shows it on one line: control characters as their pictures (a line feed as
// U+240A), so that no name can break a row or send a terminal control sequence.
[[nodiscard]] QString visibleText(QStringView text);

// One CSV field: quoted, with quotes doubled, when it holds a comma, a quote or a line break; a
// text that starts with =, +, -, @, a tab or a carriage return first gets a leading apostrophe,
// so that no spreadsheet runs it as a formula.
[[nodiscard]] QString csvField(QStringView text);

// A JSON string literal, quotes included.
[[nodiscard]] QString jsonString(QStringView text);

// A Prometheus label value, quotes included: backslash, double quote and line feed escaped.
[[nodiscard]] QString prometheusLabelValue(QStringView text);

// A Prometheus sample value: a number, "+Inf" or "NaN".
[[nodiscard]] QString prometheusValue(double value);

} // namespace kestrom::report
