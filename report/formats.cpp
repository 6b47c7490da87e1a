/*
 * Writes a report sheet as an aligned table, CSV or JSON, and supplies the escaping pieces a
 * Prometheus writer needs. writeSheet picks the writer by format; each writer asks shown() which
 * columns the format includes, then turns every cell into text through tableCell (human units,
 * visible controls) or dataCell (plain numbers, CSV or JSON quoting). The quoting helpers work one
 * UTF-16 unit at a time, so characters outside the basic plane pass through as their surrogate
 * pairs.
 */
#include "formats.h"

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::report {

namespace {

// The first control picture (U+2400 SYMBOL FOR NULL); U+2400 + c pictures the C0 control c.
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;
constexpr char16_t kReplacement = 0xFFFD;

// Everywhere passes; TableOnly passes only for Table; DataOnly passes for every format but Table,
// since false equals the comparison exactly when the format is not Table.
bool shown(const Column& column, Format format)
{
    return column.shown == Shown::Everywhere
           || (column.shown == Shown::TableOnly) == (format == Format::Table);
}

// Kind decides only how a number is written; a text cell is shown as it is whatever its column's
// kind.
QString tableCell(const Column& column, const Value& value)
{
    if (const auto* text = std::get_if<QString>(&value)) {
        return visibleText(*text);
    }
    if (const auto* number = std::get_if<qint64>(&value)) {
        switch (column.kind) {
        case Kind::Bytes:
            return humanBytes(*number);
        case Kind::Change:
            return humanBytes(*number, true);
        case Kind::Text:
        case Kind::Number:
            return QString::number(*number);
        }
    }
    // An empty cell, and a number whose kind matches no case, give an empty cell.
    return {};
}

// Numbers go out as plain decimal whatever the column's kind; an empty cell is JSON null or an
// empty CSV field.
QString dataCell(const Value& value, bool json)
{
    if (const auto* text = std::get_if<QString>(&value)) {
        return json ? jsonString(*text) : csvField(*text);
    }
    if (const auto* number = std::get_if<qint64>(&value)) {
        return QString::number(*number);
    }
    return json ? u"null"_s : QString();
}

void writeTable(QTextStream& out, const Sheet& sheet)
{
    // Indices into sheet.columns, kept so that each line's i-th cell and the i-th width map back
    // to the column's kind.
    QList<qsizetype> shownColumns;
    for (qsizetype c = 0; c < sheet.columns.size(); ++c) {
        if (shown(sheet.columns[c], Format::Table)) {
            shownColumns.append(c);
        }
    }
    QList<QStringList> lines;
    lines.reserve(sheet.rows.size() + 1);
    QStringList headings;
    for (const qsizetype c : std::as_const(shownColumns)) {
        headings.append(visibleText(sheet.columns[c].header));
    }
    lines.append(headings);
    for (const QList<Value>& row : sheet.rows) {
        QStringList cells;
        for (const qsizetype c : std::as_const(shownColumns)) {
            // QList::value gives a default Value, the empty one, for a row shorter than the
            // columns, so a short row writes empty cells.
            cells.append(tableCell(sheet.columns[c], row.value(c)));
        }
        lines.append(cells);
    }
    // Each width is the longest cell of its column, heading included, counted in UTF-16 units:
    // headings "Name", "Size" over a row "a", "1.5 KiB" give widths 4 and 7.
    QList<qsizetype> widths(shownColumns.size(), 0);
    for (const QStringList& cells : std::as_const(lines)) {
        for (qsizetype i = 0; i < cells.size(); ++i) {
            widths[i] = std::max(widths[i], cells[i].size());
        }
    }
    const auto writeLine = [&](const QStringList& cells) {
        QString line;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                line += u"  "_s;
            }
            const bool text = sheet.columns[shownColumns[i]].kind == Kind::Text;
            // Text columns align left, all others right, two blanks apart; the example above
            // writes "Name     Size" and "a     1.5 KiB".
            line += text ? cells[i].leftJustified(widths[i]) : cells[i].rightJustified(widths[i]);
        }
        // No blanks at the end of a line (a last text column is padded to its width).
        qsizetype end = line.size();
        while (end > 0 && line[end - 1] == u' ') {
            --end;
        }
        out << QStringView(line).left(end) << '\n';
    };
    if (!sheet.title.isEmpty()) {
        // A title is followed by an empty line before the heading.
        out << visibleText(sheet.title) << "\n\n";
    }
    writeLine(lines.constFirst());
    QStringList rules;
    for (const qsizetype width : std::as_const(widths)) {
        rules.append(QString(width, u'-'));
    }
    // A line of dashes as wide as each column sits between the heading and the rows.
    writeLine(rules);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        writeLine(lines[i]);
    }
}

void writeCsv(QTextStream& out, const Sheet& sheet)
{
    // Records end with CR LF, as RFC 4180 has them.
    QStringList names;
    for (const Column& column : sheet.columns) {
        if (shown(column, Format::Csv)) {
            names.append(csvField(column.name));
        }
    }
    // The header row uses each column's name, not its table heading; a sheet with no rows writes
    // only this line.
    out << names.join(u',') << "\r\n";
    for (const QList<Value>& row : sheet.rows) {
        QStringList fields;
        for (qsizetype c = 0; c < sheet.columns.size(); ++c) {
            if (shown(sheet.columns[c], Format::Csv)) {
                fields.append(dataCell(row.value(c), false));
            }
        }
        out << fields.join(u',') << "\r\n";
    }
}

void writeJson(QTextStream& out, const Sheet& sheet)
{
    // No rows gives an empty array on one line; otherwise one object per line, each but the last
    // followed by a comma.
    if (sheet.rows.isEmpty()) {
        out << "[]\n";
        return;
    }
    out << "[\n";
    for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
        QStringList members;
        for (qsizetype c = 0; c < sheet.columns.size(); ++c) {
            if (shown(sheet.columns[c], Format::Json)) {
                members.append(jsonString(sheet.columns[c].name) + u": "_s
                               + dataCell(sheet.rows[r].value(c), true));
            }
        }
        out << "  {" << members.join(u", "_s) << (r + 1 < sheet.rows.size() ? "},\n" : "}\n");
    }
    out << "]\n";
}

} // namespace

std::optional<Format> formatFromName(QStringView name)
{
    // Names match exactly, lower case only: "CSV" gives none.
    if (name == u"table") {
        return Format::Table;
    }
    if (name == u"csv") {
        return Format::Csv;
    }
    if (name == u"json") {
        return Format::Json;
    }
    if (name == u"prometheus") {
        return Format::Prometheus;
    }
    return std::nullopt;
}

void writeSheet(QTextStream& out, const Sheet& sheet, Format format)
{
    switch (format) {
    case Format::Table:
        writeTable(out, sheet);
        return;
    case Format::Csv:
        writeCsv(out, sheet);
        return;
    case Format::Json:
        writeJson(out, sheet);
        return;
    case Format::Prometheus:
        return; // metrics, not a sheet: the disks report writes them itself
    }
}

QString humanBytes(qint64 bytes, bool withSign)
{
    static constexpr std::array kUnits = {u"KiB", u"MiB", u"GiB", u"TiB", u"PiB", u"EiB"};
    const QString sign = bytes < 0 ? u"-"_s : (withSign && bytes > 0 ? u"+"_s : QString());
    // The magnitude as an unsigned number: the most negative count has no positive twin.
    const quint64 magnitude = bytes < 0 ? 0 - quint64(bytes) : quint64(bytes);
    // Below 1024 the count is written whole with no decimal, as in "512 B" or "-3 B"; withSign
    // puts "+" only on a count above zero.
    if (magnitude < 1024) {
        return sign + QString::number(magnitude) + u" B"_s;
    }
    // The loop stops at the last unit, so even the largest count stays in EiB: 1536 bytes give
    // 1.5, written "1.5 KiB".
    double value = double(magnitude) / 1024;
    std::size_t unit = 0;
    // Round first, so that 1023.96 KiB moves on to 1.0 MiB instead of showing "1024.0 KiB".
    while (std::round(value * 10) / 10 >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    return sign + QString::number(value, 'f', 1) + u' ' + QString::fromUtf16(kUnits[unit]);
}

QString visibleText(QStringView text)
{
    QString shownText;
    shownText.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // C0 controls map to U+2400 plus their code: a tab becomes U+2409, a line feed U+240A.
        if (code < 0x20) {
            shownText.append(QChar(char16_t(kControlPictures + code)));
        } else if (code == 0x7F) {
            shownText.append(QChar(kDeletePicture));
        } else if (code >= 0x80 && code < 0xA0) {
            shownText.append(QChar(kReplacement)); // C1 controls have no pictures
        } else {
            shownText.append(c);
        }
    }
    return shownText;
}

QString csvField(QStringView text)
{
    // A spreadsheet evaluates a cell that starts like a formula: such a text gets a leading
    // apostrophe, which spreadsheets take as "this is text" and do not show.
    static constexpr QStringView kFormulaStarts = u"=+-@\t\r";
    // An apostrophe goes in front before the quoting test, so "=1+2" becomes "'=1+2" and a text
    // starting with a carriage return is both prefixed and quoted.
    QString field = !text.isEmpty() && kFormulaStarts.contains(text.front())
                        ? u'\'' + text.toString()
                        : text.toString();
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n')
        && !field.contains(u'\r')) {
        return field;
    }
    // Doubling the quotes inside, then quoting the whole, turns a"b into "a""b".
    field.replace(u'"', u"\"\""_s);
    return u'"' + field + u'"';
}

QString jsonString(QStringView text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal.append(u'"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            literal.append(u"\\\""_s);
            break;
        case u'\\':
            literal.append(u"\\\\"_s);
            break;
        case u'\n':
            literal.append(u"\\n"_s);
            break;
        case u'\r':
            literal.append(u"\\r"_s);
            break;
        case u'\t':
            literal.append(u"\\t"_s);
            break;
        default:
            if (c.unicode() < 0x20) {
                literal.append(u"\\u%1"_s.arg(int(c.unicode()), 4, 16, QChar(u'0')));
            } else {
                literal.append(c);
            }
        }
    }
    literal.append(u'"');
    return literal;
}

QString prometheusLabelValue(QStringView text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal.append(u'"');
    for (const QChar c : text) {
        // Only these three characters are escaped; other controls are written as they are.
        if (c == u'\\') {
            literal.append(u"\\\\"_s);
        } else if (c == u'"') {
            literal.append(u"\\\""_s);
        } else if (c == u'\n') {
            literal.append(u"\\n"_s);
        } else {
            literal.append(c);
        }
    }
    literal.append(u'"');
    return literal;
}

QString prometheusValue(double value)
{
    if (std::isnan(value)) {
        return u"NaN"_s;
    }
    if (std::isinf(value)) {
        return value > 0 ? u"+Inf"_s : u"-Inf"_s;
    }
    // Fifteen significant digits in the shortest of plain or exponent form: 0.5 gives "0.5", 1e20
    // gives "1e+20".
    return QString::number(value, 'g', 15);
}

} // namespace kestrom::report
