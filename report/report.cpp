/*
 * Runs the report subcommands. runReport picks a subcommand from the first argument and builds a
 * QCommandLineParser with that subcommand's options. It checks --format, --warn-days and the place
 * before opening the database, then opens it read-only inside one read transaction and reads its
 * periods once. A Request bundles the parser, database and periods, so each sheet builder resolves
 * its moments against the same period list. Each builder returns a Sheet of typed columns and rows
 * for writeSheet to render, and disks may instead write Prometheus text and warn on err. A
 * UsageError raised anywhere becomes exit status 2 with a pointer to --help.
 */
#include "report.h"

#include "compare.h"
#include "database.h"
#include "forecast.h"
#include "formats.h"
#include "growers.h"
#include "history.h"
#include "location.h"
#include "moments.h"
#include "periods.h"
#include "places.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kestrom::report {

namespace {

// Places listed by `report growers` unless --top says otherwise.
constexpr int kDefaultTop = 20;
// Days are written as whole numbers; a forecast beyond this is as good as never, but kept.
constexpr double kMaxDays = 1e15;

// Printed for a leading --help, and after the message when the subcommand is missing or unknown.
constexpr auto kReportUsage = R"(Usage: volmarkdb report SUBCOMMAND DB [options]

Answers from the central database DB, which is only read (a read-only copy will do):
  compare   the places directly under a place at two moments, with the change
  growers   the places that grew most between two moments, each byte counted once
  history   a place's size at every period, or the network total
  disks     every disk: size, free space, change over a week, days until full,
            and the places that fill it

Run "volmarkdb report SUBCOMMAND --help" for the options of each.
)";

// Each subcommand's usage is printed with kCommonHelp after it when --help follows the subcommand.
constexpr auto kCompareUsage =
    R"(Usage: volmarkdb report compare DB --from MOMENT --to MOMENT [--under PLACE]
                                [--format table|csv|json]

The places directly under PLACE with their size at both moments and the change, largest
growth first. PLACE is a stored path such as R\node\/home, matched without regard to case;
the default R (the root) gives one row per node. A place recorded at one moment only has 0
at the other.
)";

constexpr auto kGrowersUsage =
    R"(Usage: volmarkdb report growers DB --from MOMENT --to MOMENT [--top N] [--node NAME]
                                [--format table|csv|json]

The N places (default 20) that grew most from one moment to the other, across all nodes or
on the node NAME only, largest growth first, equal growth by path. Each byte is counted
once: only the deepest recorded places count (those holding no recorded entries at either
moment, such as the "." rows of a directory's own files), so a place and a place below it
are never both listed. A place recorded at one moment only has 0 at the other.
)";

constexpr auto kHistoryUsage =
    R"(Usage: volmarkdb report history DB PLACE [--from MOMENT] [--to MOMENT]
                                [--format table|csv|json]

PLACE's size at every period from --from (default the oldest) to --to (default the latest),
oldest first, with the change from the period before. PLACE is a stored path such as
R\node\/home, matched without regard to case; R gives the network total: per period the sum
of the nodes recorded then. A total beyond the largest 64-bit count (8 EiB) is written as that
count and marked: saturated 1 in CSV and JSON (0 otherwise), a note in the table.
)";

// The prometheus format is accepted only here; runReport refuses it for the other subcommands.
constexpr auto kDisksUsage = R"(Usage: volmarkdb report disks DB [--at MOMENT] [--warn-days N]
                                [--format table|csv|json|prometheus]

Every disk recorded at MOMENT (default latest): node, disk, size, free space, how full it is,
the change of its used space since the period a week before, and the forecast: the days
until it is full at the rate of a least-squares line through its used space over the
periods of the 30 days up to MOMENT ("unknown" with fewer than 3 of them, "never" when the
line does not rise, 0 for a disk already full), with the 3 deepest places on it that grew
most over those days (the blame).

--warn-days N   exit status 1 when any disk is forecast full in N days or less
--format prometheus
                the text format of node_exporter's textfile collector: per disk
                kestrom_disk_size_bytes, kestrom_disk_free_bytes and
                kestrom_disk_days_until_full (+Inf for never, NaN for unknown)
)";

// Shared by every subcommand's --help, since moments, --format and the exit statuses are common to
// all four.
constexpr auto kCommonHelp = R"(
MOMENT is a recorded stamp ("2026-12-01 14:00"), latest, previous (the period before the
latest), or an age before the latest period: Nd, Nw, Nm or Ny days, weeks, months or years
("7d", "1m", "1y"), which picks the newest period at or before that time (else the oldest),
with the viewer's rules for its comparison periods: 7d is "Previous week" (a week less 0.1
day), 1m "Previous month", 1y "Previous year".

--format   table: aligned, sizes in binary units (the default on a terminal); csv: RFC 4180
           with a header row (the default elsewhere); json: an array of objects. csv and json
           give bytes as whole numbers and the moments of each row.

Exit status: 0 answered (also with no rows), 1 the place or node asked about is recorded at
no period (nothing is written; for disks: a disk forecast full within --warn-days), 2 a usage
error, a database that cannot be read or an output that could not be written.
)";

// Decides which options runReport's parser accepts and which sheet it builds.
enum class Subcommand
{
    Compare,
    Growers,
    History,
    Disks,
};

// One row of the subcommand table: the name matched exactly against the first argument, and the
// usage text printed for that subcommand's --help.
struct Known
{
    QStringView name;
    Subcommand subcommand;
    const char* usage;
};

// runReport looks the first argument up here; a name not listed is a usage error.
constexpr Known kSubcommands[] = {
    {u"compare", Subcommand::Compare, kCompareUsage},
    {u"growers", Subcommand::Growers, kGrowersUsage},
    {u"history", Subcommand::History, kHistoryUsage},
    {u"disks", Subcommand::Disks, kDisksUsage},
};

// A stored path, from the root on: "R" or "R\...".
QString checkedPlace(const QString& place)
{
    // The root alone, in either case, so "r" passes as well as "R".
    const bool root = place.compare(places::kRoot, Qt::CaseInsensitive) == 0;
    // Below the root: a root letter of either case, the separator, at least one more character,
    // and no trailing separator, so a path ending in the separator is refused.
    const bool below = place.size() > 2 && place.front().toUpper() == places::kRoot.front()
                       && place[1] == places::kSeparator && !place.endsWith(places::kSeparator);
    if (!root && !below) {
        throw UsageError(u"\"%1\" is not a stored path: places start at the root, such as R,"
                         " R\\node or R\\node\\/home"_s.arg(place));
    }
    // Returned as typed; its case is not changed here.
    return place;
}

// Parses an option's value as an int, refusing non-numbers, values that do not fit an int, and
// anything below smallest; for example, --top 0 with smallest 1 raises a UsageError naming --top
// and "0".
int wholeNumber(const QString& option, const QString& value, int smallest)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < smallest) {
        throw UsageError(
            u"--%1 takes a whole number from %2, not \"%3\""_s.arg(option).arg(smallest).arg(
                value));
    }
    return number;
}

// These two wrappers make each row read as text or byte cells; both build a Value from the
// argument.
Value text(const QString& value)
{
    return Value(value);
}

Value bytes(qint64 value)
{
    return Value(value);
}

// The options a subcommand was given, its database opened.
struct Request
{
    // References only: the parser, database and periods belong to runReport and outlive every
    // sheet built from a Request.
    QCommandLineParser& parser;
    db::Database& db;
    // Newest first, as resolveMoment expects; latest() and oldest() rely on that order.
    const QList<QDateTime>& periods;

    [[nodiscard]] QString value(const QString& name) const { return parser.value(name); }
    [[nodiscard]] bool isSet(const QString& name) const { return parser.isSet(name); }

    // The period named by --option; a required option raises UsageError when it is missing.
    [[nodiscard]] QDateTime moment(const QString& option) const
    {
        // Only the option's presence is checked here; resolveMoment raises the UsageError for a
        // value that names no recorded period.
        if (!isSet(option)) {
            throw UsageError(u"--%1 MOMENT is needed"_s.arg(option));
        }
        return resolveMoment(value(option), periods);
    }
    // The period named by --option, else `fallback`.
    [[nodiscard]] QDateTime moment(const QString& option, const QDateTime& fallback) const
    {
        // Unlike the required form, an absent option gives the fallback unchecked, even when it is
        // invalid.
        return isSet(option) ? resolveMoment(value(option), periods) : fallback;
    }
    // The newest and the oldest period; invalid when none is recorded.
    [[nodiscard]] QDateTime latest() const
    {
        // Because periods is newest first, the first entry is the latest and the last is the
        // oldest.
        return periods.isEmpty() ? QDateTime() : periods.constFirst();
    }
    [[nodiscard]] QDateTime oldest() const
    {
        return periods.isEmpty() ? QDateTime() : periods.constLast();
    }
};

Sheet compareSheet(const Request& request, const QString& under)
{
    // Both moments are required; `under` was already checked by checkedPlace before the database
    // was opened.
    const QDateTime from = request.moment(u"from"_s);
    const QDateTime to = request.moment(u"to"_s);
    // p1 and p2 are the child's sizes at from and at to; either is empty when the child was not
    // recorded then, and the sort and the rows read an empty size as 0.
    QList<queries::ChildSizes> children = queries::childrenOfPair(request.db, under, from, to);
    // Largest growth comes first, so a child going from 100 to 400 (change 300) precedes one going
    // from 500 to 600 (change 100), and shrinking children come last; stable_sort keeps the
    // query's order among equal changes.
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.p2.value_or(0) - a.p1.value_or(0) > b.p2.value_or(0) - b.p1.value_or(0);
    });
    // The parent as the database spells it when the query finds it, else as typed; the title and
    // the joined child paths both use this spelling.
    const QString parent = queries::storedPath(request.db, under, to, from).value_or(under);
    const QString fromText = momentText(from);
    const QString toText = momentText(to);

    Sheet sheet;
    sheet.title = u"Places under %1 from %2 to %3"_s.arg(parent, fromText, toText);
    // The DataOnly moment columns give each csv and json row its two moments, which the table
    // shows once in the title.
    sheet.columns = {
        {u"place"_s, u"Place"_s, Kind::Text},       {u"from"_s, {}, Kind::Text, Shown::DataOnly},
        {u"to"_s, {}, Kind::Text, Shown::DataOnly}, {u"from_bytes"_s, u"From"_s, Kind::Bytes},
        {u"to_bytes"_s, u"To"_s, Kind::Bytes},      {u"change_bytes"_s, u"Change"_s, Kind::Change},
    };
    for (const queries::ChildSizes& child : std::as_const(children)) {
        const qint64 before = child.p1.value_or(0);
        const qint64 after = child.p2.value_or(0);
        // The change is taken from the zero-filled sizes, so a place recorded only at `to` shows
        // its whole size as growth.
        sheet.rows.append({text(places::join(parent, child.dir)), text(fromText), text(toText),
                           bytes(before), bytes(after), bytes(after - before)});
    }
    return sheet;
}

Sheet growersSheet(const Request& request)
{
    const QDateTime from = request.moment(u"from"_s);
    const QDateTime to = request.moment(u"to"_s);
    // --top must be at least 1; without it, kDefaultTop places are asked for.
    const int top =
        request.isSet(u"top"_s) ? wholeNumber(u"top"_s, request.value(u"top"_s), 1) : kDefaultTop;
    // The search covers the subtree under `under`: the root across all nodes, or the node's path
    // with --node, which runReport has already found recorded.
    QString under = places::kRoot.toString();
    QString where = u"across all nodes"_s;
    if (request.isSet(u"node"_s)) {
        under = places::nodePath(request.value(u"node"_s));
        where = u"on node "_s + request.value(u"node"_s);
    }
    const QList<queries::Growth> growers = queries::topGrowers(request.db, from, to, top, under);
    const QString fromText = momentText(from);
    const QString toText = momentText(to);

    Sheet sheet;
    sheet.title = u"The places that grew most %1 from %2 to %3"_s.arg(where, fromText, toText);
    sheet.columns = {
        {u"rank"_s, u"#"_s, Kind::Number},
        {u"place"_s, u"Place"_s, Kind::Text},
        {u"from"_s, {}, Kind::Text, Shown::DataOnly},
        {u"to"_s, {}, Kind::Text, Shown::DataOnly},
        {u"from_bytes"_s, u"From"_s, Kind::Bytes},
        {u"to_bytes"_s, u"To"_s, Kind::Bytes},
        {u"change_bytes"_s, u"Change"_s, Kind::Change},
    };
    // Ranks count from 1 in the order topGrowers returns, so equal growth still gets distinct
    // ranks.
    qint64 rank = 0;
    for (const queries::Growth& growth : growers) {
        sheet.rows.append({Value(++rank), text(growth.path), text(fromText), text(toText),
                           bytes(growth.from), bytes(growth.to), bytes(growth.change())});
    }
    return sheet;
}

Sheet historySheet(const Request& request, const QString& place)
{
    // Both moments are optional and default to the oldest and the latest period; with no period
    // recorded, both are invalid.
    const QDateTime from = request.moment(u"from"_s, request.oldest());
    const QDateTime to = request.moment(u"to"_s, request.latest());
    Sheet sheet;
    sheet.title = from.isValid() ? u"History of %1 from %2 to %3"_s.arg(place, momentText(from),
                                                                        momentText(to))
                                 : u"History of %1 (no period is recorded)"_s.arg(place);
    sheet.columns = {
        {u"stamp"_s, u"Period"_s, Kind::Text},
        {u"bytes"_s, u"Size"_s, Kind::Bytes},
        {u"change_bytes"_s, u"Change"_s, Kind::Change},
        {u"saturated"_s, {}, Kind::Number, Shown::DataOnly},
    };
    // With no period recorded there is no range to query, so the sheet keeps its title and columns
    // and has no rows.
    if (!from.isValid()) {
        return sheet;
    }
    const QList<queries::HistoryPoint> points = queries::placeHistory(request.db, place, from, to);
    // A network total beyond the 64-bit count is written as that count and marked: 1 in the
    // data formats, a note beside it in the table (which has the column only when needed).
    const bool anySaturated = std::any_of(points.cbegin(), points.cend(),
                                          [](const auto& point) { return point.saturated; });
    // The note column is added only when some point saturated, so ordinary output keeps its usual
    // columns.
    if (anySaturated) {
        sheet.columns.append({u"note"_s, u"Note"_s, Kind::Text, Shown::TableOnly});
    }
    // The first point's change is 0: there is nothing before it to compare with.
    std::optional<qint64> previous;
    for (const queries::HistoryPoint& point : points) {
        // previous.value_or(point.bytes) makes the first change 0; later rows subtract the point
        // before, so sizes 100 then 130 give changes 0 and 30.
        QList<Value> row = {text(momentText(point.stamp)), bytes(point.bytes),
                            bytes(point.bytes - previous.value_or(point.bytes)),
                            Value(qint64(point.saturated ? 1 : 0))};
        if (anySaturated) {
            // Points that did not saturate get an empty cell, keeping one cell per column in every
            // row.
            row.append(point.saturated ? text(u"at least: beyond a 64-bit count"_s) : Value());
        }
        sheet.rows.append(row);
        previous = point.bytes;
    }
    return sheet;
}

// The forecast as a cell: whole days, or a word.
Value fullIn(const queries::FullForecast& full)
{
    // Days are capped at kMaxDays before flooring so that the qint64 conversion stays in range:
    // 2.9 days is written as 2, and 1e20 days as 1e15.
    switch (full.outlook) {
    case queries::FullForecast::Outlook::Days:
        return Value(qint64(std::floor(std::min(full.days, kMaxDays))));
    case queries::FullForecast::Outlook::Never:
        return text(u"never"_s);
    case queries::FullForecast::Outlook::Unknown:
        // Unknown leaves the switch to share the final return, so every path returns a cell.
        break;
    }
    return text(u"unknown"_s);
}

QString nodeOf(const queries::DiskForecast& disk)
{
    // The node column is the leaf name of the disk's parent place.
    return places::LeafName(disk.parent).toString();
}

Sheet disksSheet(const QDateTime& at, const QList<queries::DiskForecast>& disks)
{
    Sheet sheet;
    // `at` is invalid when no period is recorded; runReport then passes no disks, and only the
    // title and columns are written.
    sheet.title = at.isValid() ? u"Disks at %1, forecast from the periods of the %2 days before"_s
                                     .arg(momentText(at))
                                     .arg(queries::kForecastDays)
                               : u"Disks (no period is recorded)"_s;
    sheet.columns = {
        {u"at"_s, {}, Kind::Text, Shown::DataOnly},
        {u"node"_s, u"Node"_s, Kind::Text},
        {u"disk"_s, u"Disk"_s, Kind::Text},
        {u"size_bytes"_s, u"Size"_s, Kind::Bytes},
        {u"free_bytes"_s, u"Free"_s, Kind::Bytes},
        {u"percent_full"_s, u"%Full"_s, Kind::Number},
        {u"used_change_7d_bytes"_s, u"Week's change"_s, Kind::Change},
        {u"days_until_full"_s, u"Full in (days)"_s, Kind::Number},
        {u"blame"_s, u"Blame"_s, Kind::Text, Shown::TableOnly},
    };
    // Each blame slot adds a path column and a change column, numbered from 1 (blame_1,
    // blame_1_change_bytes and so on up to kBlameCount), after the table-only joined blame column.
    for (qsizetype b = 1; b <= queries::kBlameCount; ++b) {
        sheet.columns.append({u"blame_%1"_s.arg(b), {}, Kind::Text, Shown::DataOnly});
        sheet.columns.append(
            {u"blame_%1_change_bytes"_s.arg(b), {}, Kind::Change, Shown::DataOnly});
    }
    const QString atText = momentText(at);
    for (const queries::DiskForecast& disk : disks) {
        QList<Value> row = {text(atText), text(nodeOf(disk)), text(disk.disk),
                            bytes(disk.bytes.size), bytes(disk.bytes.free)};
        // Percent full is used space over size, rounded: size 1000 with 250 free gives 75. A size
        // of 0 leaves the cell empty instead of dividing by zero.
        row.append(disk.bytes.size > 0 ? Value(qRound64(
                       100.0 * double(disk.bytes.size - disk.bytes.free) / double(disk.bytes.size)))
                                       : Value());
        // When there is no week-earlier change, the cell is left empty rather than 0.
        row.append(disk.weekChange ? bytes(*disk.weekChange) : Value());
        row.append(fullIn(disk.full));
        // The table names the blamed places below the disk, which has columns of its own.
        const QString below = places::join(places::join(disk.parent, disk.disk), QString());
        QStringList blame;
        for (const queries::Growth& growth : disk.blame) {
            const QString shown = growth.path.startsWith(below, Qt::CaseInsensitive)
                                      ? growth.path.mid(below.size())
                                      : growth.path;
            // Each entry is the shortened path followed by its change in human units, and the
            // entries are joined with "; ".
            blame.append(u"%1 (%2)"_s.arg(shown, humanBytes(growth.change(), true)));
        }
        row.append(text(blame.join(u"; "_s)));
        // When fewer than kBlameCount places are blamed, empty pairs fill the rest, so every row
        // matches the fixed column count.
        for (qsizetype b = 0; b < queries::kBlameCount; ++b) {
            if (b < disk.blame.size()) {
                row.append(text(disk.blame[b].path));
                row.append(bytes(disk.blame[b].change()));
            } else {
                row.append(Value());
                row.append(Value());
            }
        }
        sheet.rows.append(row);
    }
    return sheet;
}

// The three gauges of node_exporter's textfile collector, one sample per disk.
void writePrometheus(QTextStream& out, const QList<queries::DiskForecast>& disks)
{
    // Each gauge pairs a name and help text with a function that reads its sample from one disk.
    struct Metric
    {
        const char* name;
        const char* help;
        double (*value)(const queries::DiskForecast&);
    };
    static constexpr Metric kMetrics[] = {
        {"kestrom_disk_size_bytes", "Size of the disk at the report's moment, in bytes.",
         [](const queries::DiskForecast& disk) {
             return double(disk.bytes.size);
         }},
        {"kestrom_disk_free_bytes", "Free space of the disk at the report's moment, in bytes.",
         [](const queries::DiskForecast& disk) {
             return double(disk.bytes.free);
         }},
        {"kestrom_disk_days_until_full",
         "Days until the disk is full at the rate of its used space over the last 30 days;"
         " +Inf when it does not rise, NaN when too few periods are recorded.",
         [](const queries::DiskForecast& disk) {
             switch (disk.full.outlook) {
             case queries::FullForecast::Outlook::Days:
                 // Days are written unrounded here, unlike the whole days of the sheet.
                 return disk.full.days;
             case queries::FullForecast::Outlook::Never:
                 return std::numeric_limits<double>::infinity();
             case queries::FullForecast::Outlook::Unknown:
                 break;
             }
             return std::numeric_limits<double>::quiet_NaN();
         }},
    };
    // Output is grouped by metric: the HELP and TYPE lines once, then one sample per disk labelled
    // with its node and disk.
    for (const Metric& metric : kMetrics) {
        out << "# HELP " << metric.name << ' ' << metric.help << '\n';
        out << "# TYPE " << metric.name << " gauge\n";
        for (const queries::DiskForecast& disk : disks) {
            // Label values are formatted by prometheusLabelValue and each sample by
            // prometheusValue, which receives the +Inf and NaN from the lambdas unchanged.
            out << metric.name << "{node=" << prometheusLabelValue(nodeOf(disk))
                << ",disk=" << prometheusLabelValue(disk.disk) << "} "
                << prometheusValue(metric.value(disk)) << '\n';
        }
    }
}

// The disks forecast full within `warnDays` whole days, told on `err`.
bool warnFull(QTextStream& err, const QList<queries::DiskForecast>& disks, int warnDays)
{
    // Every disk that qualifies is told, not only the first; disks whose outlook is never or
    // unknown are never told.
    bool warned = false;
    for (const queries::DiskForecast& disk : disks) {
        // The floored days are compared, as the sheet shows them: 7.9 days with --warn-days 7
        // warns, but 8.0 does not.
        if (disk.full.outlook == queries::FullForecast::Outlook::Days
            && std::floor(disk.full.days) <= warnDays) {
            err << "volmarkdb report: " << visibleText(places::join(disk.parent, disk.disk))
                << " is forecast full in " << qint64(std::floor(disk.full.days)) << " days\n";
            warned = true;
        }
    }
    return warned;
}

// The database's own words, without the path they may end with (the message names it first).
QString withoutPath(const QString& description, const QString& path)
{
    // Strips a trailing ": path" so the message, which names the database first, does not repeat
    // it; "no such file: /x/db" with path "/x/db" becomes "no such file".
    const QString tail = u": "_s + path;
    return description.endsWith(tail) ? description.chopped(tail.size()) : description;
}

} // namespace

int runReport(const QStringList& args, QTextStream& out, QTextStream& err, bool terminal)
{
    if (args.isEmpty()) {
        err << "volmarkdb report: a subcommand is needed (compare, growers, history or disks)\n"
            << kReportUsage;
        return kUsageError;
    }
    // Only a leading --help or -h prints report's own usage; after a subcommand, the parser
    // handles it as that subcommand's help.
    if (args.constFirst() == u"--help"_s || args.constFirst() == u"-h"_s) {
        out << kReportUsage;
        return kDone;
    }
    const Known* known = nullptr;
    for (const Known& candidate : kSubcommands) {
        // Names are compared exactly, so "Compare" is an unknown subcommand.
        if (candidate.name == args.constFirst()) {
            known = &candidate;
        }
    }
    if (known == nullptr) {
        err << "volmarkdb report: unknown subcommand \"" << args.constFirst()
            << "\" (compare, growers, history or disks)\n"
            << kReportUsage;
        return kUsageError;
    }
    const QString name = known->name.toString();
    // Every later usage problem goes through this lambda, which names the subcommand, points to
    // its --help and returns status 2.
    const auto usageError = [&](const QString& message) {
        err << "volmarkdb report " << name << ": " << message << "\nRun \"volmarkdb report " << name
            << " --help\" for its usage.\n";
        return kUsageError;
    };

    QCommandLineParser parser;
    // help is added by hand with no description, so the parser's generated help is never used; the
    // usage strings are printed instead.
    parser.addOption({{u"h"_s, u"help"_s}, QString()});
    parser.addOption({u"format"_s, QString(), u"format"_s});
    // Compare falls through to History to share --from and --to, adding only --under; growers and
    // disks declare their own options.
    switch (known->subcommand) {
    case Subcommand::Compare:
        parser.addOption({u"under"_s, QString(), u"place"_s});
        [[fallthrough]];
    case Subcommand::History:
        parser.addOption({u"from"_s, QString(), u"moment"_s});
        parser.addOption({u"to"_s, QString(), u"moment"_s});
        break;
    case Subcommand::Growers:
        parser.addOption({u"from"_s, QString(), u"moment"_s});
        parser.addOption({u"to"_s, QString(), u"moment"_s});
        parser.addOption({u"top"_s, QString(), u"n"_s});
        parser.addOption({u"node"_s, QString(), u"name"_s});
        break;
    case Subcommand::Disks:
        parser.addOption({u"at"_s, QString(), u"moment"_s});
        parser.addOption({u"warn-days"_s, QString(), u"n"_s});
        break;
    }
    // The parser treats the first element as the program name, so the subcommand's full name goes
    // there, followed by the arguments after the subcommand; an unknown option fails here.
    if (!parser.parse(QStringList{u"volmarkdb report "_s + name} + args.mid(1))) {
        return usageError(parser.errorText());
    }
    if (parser.isSet(u"help"_s)) {
        out << known->usage << kCommonHelp;
        return kDone;
    }

    const QStringList positional = parser.positionalArguments();
    // history needs DB and PLACE and the others only DB; so in "report disks a.db b.db", "b.db" is
    // named as one too many.
    const qsizetype wanted = known->subcommand == Subcommand::History ? 2 : 1;
    if (positional.size() != wanted) {
        return usageError(positional.size() < wanted
                              ? (wanted == 2 ? u"the database DB and the PLACE are needed"_s
                                             : u"the database DB is needed"_s)
                              : u"\"%1\" is one argument too many"_s.arg(positional[wanted]));
    }
    const QString path = positional[0];
    // How the messages name the database: a server URI's password masked.
    const QString shownPath = displayLocation(path);

    // Without --format, the table is used on a terminal and CSV elsewhere.
    Format format = terminal ? Format::Table : Format::Csv;
    // -1 means --warn-days was not given, so warnFull is never called.
    int warnDays = -1;
    QString place;
    try {
        if (parser.isSet(u"format"_s)) {
            const auto chosen = formatFromName(parser.value(u"format"_s));
            if (!chosen) {
                throw UsageError(u"--format is table, csv, json or prometheus, not \"%1\""_s.arg(
                    parser.value(u"format"_s)));
            }
            if (*chosen == Format::Prometheus && known->subcommand != Subcommand::Disks) {
                throw UsageError(u"--format prometheus is for report disks only"_s);
            }
            format = *chosen;
        }
        // --warn-days accepts 0 and up; with 0, only disks whose floored forecast is 0 days warn.
        if (known->subcommand == Subcommand::Disks && parser.isSet(u"warn-days"_s)) {
            warnDays = wholeNumber(u"warn-days"_s, parser.value(u"warn-days"_s), 0);
        }
        // compare without --under, growers and disks all use the root, so the isRecorded check
        // below always has a place to test.
        if (known->subcommand == Subcommand::History) {
            place = checkedPlace(positional[1]);
        } else if (known->subcommand == Subcommand::Compare && parser.isSet(u"under"_s)) {
            place = checkedPlace(parser.value(u"under"_s));
        } else {
            place = places::kRoot.toString();
        }
    } catch (const UsageError& error) {
        return usageError(error.description());
    }

    std::unique_ptr<db::Database> db;
    try {
        // db is declared outside the try, so the read transaction inside it ends before the
        // database is released.
        db = db::openDatabase(path, db::OpenMode::ReadOnly);
        // One state of the file for the whole report, whatever monitors write meanwhile.
        db::ReadTransaction read(*db);
        // The periods are read once inside the transaction and shared by every moment resolved
        // through the request.
        const QList<QDateTime> periods = queries::readPeriods(*db);
        const Request request{parser, *db, periods};
        // An answer about a place that no period records would be an empty table that looks
        // like "nothing changed": say so instead.
        if (!queries::isRecorded(*db, place)) {
            err << "volmarkdb report " << name << ": the place " << visibleText(place)
                << " is recorded at no period of " << shownPath << '\n';
            return kNotFound;
        }
        // growers with --node also checks the node's path; either miss returns kNotFound with
        // nothing written to out.
        if (known->subcommand == Subcommand::Growers && parser.isSet(u"node"_s)
            && !queries::isRecorded(*db, places::nodePath(parser.value(u"node"_s)))) {
            err << "volmarkdb report " << name << ": the node "
                << visibleText(parser.value(u"node"_s)) << " is recorded at no period of "
                << shownPath << '\n';
            return kNotFound;
        }
        // Three subcommands write their sheet and return here; disks breaks out to the code below.
        switch (known->subcommand) {
        case Subcommand::Compare:
            writeSheet(out, compareSheet(request, place), format);
            return kDone;
        case Subcommand::Growers:
            writeSheet(out, growersSheet(request), format);
            return kDone;
        case Subcommand::History:
            writeSheet(out, historySheet(request, place), format);
            return kDone;
        case Subcommand::Disks:
            break;
        }
        // --at defaults to the latest period; when none is recorded, `at` is invalid and no
        // forecast is queried.
        const QDateTime at = request.moment(u"at"_s, request.latest());
        const QList<queries::DiskForecast> disks =
            at.isValid() ? queries::forecastDisks(*db, at) : QList<queries::DiskForecast>();
        if (format == Format::Prometheus) {
            writePrometheus(out, disks);
        } else {
            writeSheet(out, disksSheet(at, disks), format);
        }
        // Returns kWarning only when --warn-days was given and some disk warned; the output has
        // already been written in either case.
        return warnDays >= 0 && warnFull(err, disks, warnDays) ? kWarning : kDone;
    } catch (const UsageError& error) {
        return usageError(error.description());
    } catch (const Error& error) {
        err << "volmarkdb report " << name << ": cannot read the database " << shownPath << ": "
            << withoutPath(error.description(), path).replace(path, shownPath) << '\n';
        return kUsageError;
    }
}

} // namespace kestrom::report
