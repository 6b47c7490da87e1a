// volmarkdb: makes a new central database, writes a sample history into one, copies a history
// from one into another, purges, compacts and repairs one (by hand or from a scheduler), and
// answers reports from one. A database is a file path or a server URI; every line that names one
// shows a URI's password masked.

#include "console.h"
#include "copyhistory.h"
#include "database.h"
#include "error.h"
#include "grant.h"
#include "location.h"
#include "purgecommand.h"
#include "report.h"
#include "sample.h"
#include "schema.h"
#include "stamps.h"
#include "upkeep.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStringList>
#include <QTextStream>

#include <limits>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Exit statuses that every command function and run() return; kExitText tells the user the same
// three values, so a change here must be matched there.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Printed at the top of the whole usage only; the usage of a single command starts with its own
// "Usage:" line instead.
constexpr auto kUsageHead = R"(Usage: volmarkdb COMMAND PATH [OPTIONS]
       volmarkdb COMMAND --help | help [COMMAND] | --version

PATH is a database file or a PostgreSQL server's URI, such as
postgresql://kestrom@db.example/kestrom?sslmode=verify-full (the password is
taken from ~/.pgpass or PGPASSFILE, as every PostgreSQL client takes it).
)";

// Ends both the whole usage and a single command's usage; its leading newline leaves a blank line
// after the last command's text.
constexpr auto kExitText = R"(
Exit status: 0 done, 1 failed (the message names the file and says why), 2 wrong command line
or an output that could not be written.
)";

// Each command's part of the usage: the lines from its synopsis on.
struct CommandUsage
{
    // Matched exactly against the command word by findUsage(); purge and report have entries here
    // although commandOptions() does not list them, so "help purge" and "help report" pass the
    // check in run().
    const char* name;
    // Starts with a newline and a two-space indent, which usageText(command) relies on when it
    // cuts the text.
    const char* text;
};

// The order here is the order of the whole usage.
constexpr CommandUsage kCommandUsages[] = {
    {"create", R"(
  create PATH [--levels N]
      Creates a new Kestrom database at PATH with its tables, indexes and the default
      directory level row. N is the default level (2 to 9, default 3). An existing file
      is never overwritten.
)"},
    {"sample", R"(
  sample PATH [--nodes N] [--dirs D] [--periods P] [--every INTERVAL] [--last STAMP]
              [--seed S] [--append]
      Writes a sample history into PATH as monitors would write it: N sample nodes
      (default 6, one first seen half way) of about D directory rows each (default 2000),
      P periods (default 60) INTERVAL apart (Nh or Nd, default 1d), the newest at STAMP
      ("YYYY-MM-DD HH:00", default the latest whole hour). S (default 1) picks the sample:
      the same options give the same rows. Makes PATH when it is missing; a database that
      holds periods already is refused unless --append is given.
)"},
    {"copy", R"(
  copy FROM TO [--append]
      Copies the whole history of the database FROM into the database TO (a file or a
      server, either way), in one transaction on TO, and tells how many rows of each table
      it copied. TO must hold the tables ("volmarkdb create"); a file TO that does not exist
      is made. A TO that records periods already is refused unless --append is given; a
      node recorded at the same stamp in both is refused always. Every row is counted
      again in TO: where the counts differ, TO is left as it was and the exit status is 1.
)"},
    {"grant", R"(
  grant URI
  grant URI --node NAME LOGIN
      Run by the database's owner on a server database. Makes the group roles
      kestrom_monitor (a node's monitor: reads the levels, adds its own node's rows and the
      period's, saves its newest period again), kestrom_viewer (reads everything) and
      kestrom_admin (purge, levels, the Options dialog) where missing, and sets their grants
      and row rules; running it again changes nothing. With --node: node NAME is written by
      LOGIN only (made when missing, without a password; put in kestrom_monitor).
)"},
    {"purge", R"(
  purge PATH [OPTIONS]
      Thins the history of PATH as the viewer's purge does: "volmarkdb purge --help".
)"},
    {"report", R"(
  report compare|growers|history|disks PATH [OPTIONS]
      Answers the weekly questions from PATH: "volmarkdb report --help".
)"},
    {"compact", R"(
  compact PATH
      Repairs PATH if it is damaged, then compacts it. A compacted copy of the database as
      it was is kept as its backup, PATH with its last character replaced by "2" (only an
      earlier backup is replaced there). A copy named with "1" in that place that an
      earlier, stopped compaction left is removed. Programs that save meanwhile wait.
      On a server: VACUUM (ANALYZE) of Kestrom's tables; no backup is kept.
)"},
    {"repair", R"(
  repair PATH
      Checks PATH and, where it is damaged, rebuilds it in place from every row that can
      still be read, and tells how many rows of each table were kept and lost. The damaged
      file is kept as PATH.damaged (PATH.damaged2 and on when that is taken). Stamps that
      Dirs or Disks hold without a Periods row get it back.
      On a server: checks Kestrom's indexes with amcheck where the extension can be had;
      a server database is otherwise repaired with the server's tools.
)"},
};

// The whole usage: every command's part.
QString usageText()
{
    // Head, then each command's part in array order, then the exit statuses.
    QString text = QString::fromUtf8(kUsageHead);
    for (const CommandUsage& command : kCommandUsages) {
        text += QString::fromUtf8(command.text);
    }
    return text + QString::fromUtf8(kExitText);
}

// Linear search of the static array, so the returned pointer stays valid for the whole run; an
// empty name matches no entry and gives nullptr.
const CommandUsage* findUsage(const QString& command)
{
    for (const CommandUsage& usage : kCommandUsages) {
        if (command == QLatin1StringView(usage.name)) {
            return &usage;
        }
    }
    return nullptr;
}

// One command's usage; the whole usage for a name that is no command.
QString usageText(const QString& command)
{
    // An empty command, which is usageError()'s default, also lands here and gives the whole
    // usage.
    const CommandUsage* usage = findUsage(command);
    if (usage == nullptr) {
        return usageText();
    }
    // The synopsis line less its indent, after "Usage: volmarkdb".
    return u"Usage: volmarkdb"_s + QString::fromUtf8(usage->text).mid(2)
           + QString::fromUtf8(kExitText);
}

using kestrom::dbtool::err;
using kestrom::dbtool::out;
using kestrom::dbtool::shown;

// Message, a blank line, then the usage of `command` (or all of it) on standard error; returns
// kUsage so callers can return it directly.
int usageError(const QString& message, const QString& command = {})
{
    err() << "volmarkdb: " << message << "\n\n" << usageText(command);
    return kUsage;
}

// Like usageError() but with no usage text, for a good command line whose work failed.
int failure(const QString& message)
{
    err() << "volmarkdb: " << message << "\n";
    return kFailed;
}

// English grouping of thousands: 1234567 gives "1,234,567", whatever the system locale.
QString number(qint64 value)
{
    return QLocale(QLocale::English).toString(value);
}

// The command line of one command: its PATH and its options' values.
struct CommandLine
{
    QString command;
    // The first argument that is not an option: a database path, or grant's URI.
    QString path;
    // Also holds grant's LOGIN; parse() fills it only for copy and grant, from the second argument
    // that is not an option.
    QString target;                 // copy's TO
    // QHash::insert replaces, so an option given twice keeps its last value.
    QHash<QString, QString> values; // option (without "--") to its value
    // A flag given twice appears twice; callers only test contains().
    QStringList flags;              // options without a value that were given
};

// Options each command takes: true for those that take a value.
const QHash<QString, QHash<QString, bool>>& commandOptions()
{
    // Built once on first use. Its keys double as the list of commands that run() hands to
    // parse(). purge and report are absent because run() dispatches them before it gets here.
    static const QHash<QString, QHash<QString, bool>> options = {
        {u"create"_s, {{u"levels"_s, true}}},
        {u"sample"_s,
         {{u"nodes"_s, true},
          {u"dirs"_s, true},
          {u"periods"_s, true},
          {u"every"_s, true},
          {u"last"_s, true},
          {u"seed"_s, true},
          {u"append"_s, false}}},
        {u"copy"_s, {{u"append"_s, false}}},
        {u"grant"_s, {{u"node"_s, true}}},
        {u"compact"_s, {}},
        {u"repair"_s, {}},
    };
    return options;
}

// Parses the arguments after the command; returns an error text, or nothing when they are good.
std::optional<QString> parse(QStringList args, CommandLine& line)
{
    // An unknown command gives an empty table, so every option would be refused; run() rejects
    // unknown commands before calling this.
    const QHash<QString, bool> allowed = commandOptions().value(line.command);
    while (!args.isEmpty()) {
        // Takes the arguments one at a time; an option that takes a value may take the next one
        // too.
        const QString arg = args.takeFirst();
        if (arg.startsWith(u"--"_s)) {
            // The name is the text between "--" and the first '=': "--levels=4" gives "levels". A
            // bare "--" gives an empty name, which no command allows.
            const QString name = arg.mid(2).section(u'=', 0, 0);
            if (!allowed.contains(name)) {
                return u"%1 takes no option \"%2\""_s.arg(line.command, arg);
            }
            // An option without a value is a flag and must not carry "=value".
            if (!allowed.value(name)) {
                if (arg.contains(u'=')) {
                    return u"%1 takes no value"_s.arg(u"--"_s + name);
                }
                line.flags.append(name);
                continue;
            }
            if (arg.contains(u'=')) {
                // Everything after the first '=' is the value, including any further '='
                // characters.
                line.values.insert(name, arg.section(u'=', 1));
            } else if (!args.isEmpty()) {
                // The next argument is taken as the value even if it starts with "--": "--nodes
                // --append" sets nodes to "--append", which wholeNumber() then refuses.
                line.values.insert(name, args.takeFirst());
            } else {
                return u"--%1 needs a value"_s.arg(name);
            }
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            // A lone "-" is not caught here, so it is taken as a path.
            return u"%1 takes no option \"%2\""_s.arg(line.command, arg);
        } else if (line.path.isEmpty()) {
            line.path = arg;
        } else if ((line.command == u"copy"_s || line.command == u"grant"_s)
                   && line.target.isEmpty()) {
            // Any third argument that is not an option falls to the error below.
            line.target = arg; // copy's TO, grant's LOGIN
        } else {
            return u"one PATH only (\"%1\" is one too many)"_s.arg(arg);
        }
    }
    // Every command that reaches parse() needs a PATH.
    if (line.path.isEmpty()) {
        return u"%1 needs the PATH of the database"_s.arg(line.command);
    }
    if (line.command == u"copy"_s && line.target.isEmpty()) {
        return u"copy needs the database to copy FROM and the one to copy TO"_s;
    }
    // The != of two booleans means exactly one of --node and LOGIN was given; the message names
    // whichever is missing.
    if (line.command == u"grant"_s && line.values.contains(u"node"_s) != !line.target.isEmpty()) {
        return line.target.isEmpty() ? u"--node NAME needs the LOGIN that writes the node"_s
                                     : u"LOGIN %1 goes with --node NAME"_s.arg(line.target);
    }
    return std::nullopt;
}

// A whole number option within [low, high]; an error text otherwise.
std::optional<QString> wholeNumber(const CommandLine& line, const QString& name, qint64 low,
                                   qint64 high, qint64& value)
{
    // An option that was not given leaves `value` at the caller's default and is not an error.
    if (!line.values.contains(name)) {
        return std::nullopt;
    }
    const QString text = line.values.value(name);
    bool ok = false;
    // ok is false for empty, non-numeric or out-of-range text, such as "3x".
    const qint64 read = text.toLongLong(&ok);
    // Both bounds are inclusive.
    if (!ok || read < low || read > high) {
        return u"--%1 takes a whole number from %2 to %3, not \"%4\""_s.arg(name, number(low),
                                                                            number(high), text);
    }
    // `value` is written only when the text is good.
    value = read;
    return std::nullopt;
}

int create(const CommandLine& line)
{
    // The default and the accepted range come from the database library's constants, so the help
    // text must follow them.
    qint64 levels = kestrom::db::kDefaultLevels;
    if (const auto error = wholeNumber(line, u"levels"_s, kestrom::db::kMinLevels,
                                       kestrom::db::kMaxLevels, levels)) {
        return usageError(*error, line.command);
    }
    try {
        // The range check above keeps the number within int.
        kestrom::db::createDatabase(line.path, int(levels));
    } catch (const kestrom::Error& error) {
        // The error text may quote the path; masked() hides a URI's password in it.
        return failure(u"cannot create the database: "_s
                       + kestrom::dbtool::masked(error.description(), line.path));
    }
    out() << "Created " << shown(line.path) << " (default directory level " << levels << ")\n";
    return kDone;
}

int sample(const CommandLine& line)
{
    // SampleOptions' defaults stand for each option that is not given.
    kestrom::dbtool::SampleOptions options;
    qint64 nodes = options.nodes;
    qint64 dirs = options.dirs;
    qint64 periods = options.periods;
    qint64 seed = qint64(options.seed);
    // Each tuple is an option name, its inclusive bounds and where to store it; the int bounds
    // widen to qint64. seed is capped at int's maximum.
    for (const auto& [name, low, high, value] :
         {std::tuple{u"nodes"_s, 1, 999, &nodes}, std::tuple{u"dirs"_s, 10, 1'000'000, &dirs},
          std::tuple{u"periods"_s, 1, 100'000, &periods},
          std::tuple{u"seed"_s, 0, std::numeric_limits<int>::max(), &seed}}) {
        if (const auto error = wholeNumber(line, name, low, high, *value)) {
            return usageError(*error, line.command);
        }
    }
    // The bounds above keep every value within int.
    options.nodes = int(nodes);
    options.dirs = int(dirs);
    options.periods = int(periods);
    options.seed = quint64(seed);
    options.append = line.flags.contains(u"append"_s);

    if (line.values.contains(u"every"_s)) {
        const QString every = line.values.value(u"every"_s);
        bool ok = false;
        // The guard keeps chopped() from being asked for more characters than the string holds.
        // "6h" gives count 6 with unit 'h'. "2D" gives 2 with 'd', because the unit is
        // lower-cased. A missing number fails toInt.
        const int count = every.chopped(every.isEmpty() ? 0 : 1).toInt(&ok);
        const QChar unit = every.isEmpty() ? QChar() : every.back().toLower();
        if (!ok || count < 1 || count > 10'000 || (unit != u'h' && unit != u'd')) {
            return usageError(
                u"--every takes a number of hours or days such as 6h or 1d, not \"%1\""_s.arg(
                    every),
                line.command);
        }
        // Days become hours: "2d" gives 48.
        options.everyHours = unit == u'd' ? count * 24 : count;
    }
    // The default newest stamp, replaced below when --last is given.
    options.last = kestrom::dbtool::latestWholeHour(QDateTime::currentDateTime());
    if (line.values.contains(u"last"_s)) {
        const QString text = line.values.value(u"last"_s).trimmed();
        QDateTime last;
        // The formats are tried in order, and the first valid parse is kept, because a valid
        // `last` stops later attempts. A space or a 'T' may separate date and time, and the
        // seconds may be left out.
        for (const QString& format : {u"yyyy-MM-dd HH:mm:ss"_s, u"yyyy-MM-dd HH:mm"_s,
                                      u"yyyy-MM-ddTHH:mm:ss"_s, u"yyyy-MM-ddTHH:mm"_s}) {
            last = last.isValid() ? last : QDateTime::fromString(text, format);
        }
        // Only whole hours are accepted: a time with 30 minutes, or any seconds, is refused.
        if (!last.isValid() || last.time().minute() != 0 || last.time().second() != 0) {
            return usageError(
                u"--last takes a whole hour such as \"2024-06-30 18:00\", not \"%1\""_s.arg(text),
                line.command);
        }
        options.last = last;
    }

    // On a terminal, one line that follows the periods as they are written.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // Times the whole write, including opening or creating the database.
    QElapsedTimer timer;
    timer.start();
    kestrom::dbtool::SampleSummary summary;
    try {
        // writeSample() calls back as periods are written. "\r" rewrites one line in place, and
        // nothing is printed when standard error is not a terminal, so logs get no carriage-return
        // lines.
        summary = kestrom::dbtool::writeSample(
            line.path, options, [&](const kestrom::dbtool::SampleProgress& progress) {
                if (terminal) {
                    err() << "\rperiod " << progress.period << " of " << progress.periods << " ("
                          << kestrom::dateTimeText(progress.stamp) << "), "
                          << number(progress.dirsRows) << " directory rows" << Qt::flush;
                }
            });
    } catch (const kestrom::Error& error) {
        // Ends the progress line so the error message starts on its own line.
        if (terminal) {
            err() << "\n" << Qt::flush;
        }
        return failure(u"cannot write the sample into %1: %2"_s.arg(
            shown(line.path), kestrom::dbtool::masked(error.description(), line.path)));
    }
    if (terminal) {
        err() << "\n" << Qt::flush;
    }
    // nsecsElapsed() gives nanoseconds; this is seconds as a double.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The interval is printed in days when it is whole days: 48 gives "2d", 36 gives "36h".
    const QString every = options.everyHours % 24 == 0
                              ? QString::number(options.everyHours / 24) + u"d"_s
                              : QString::number(options.everyHours) + u"h"_s;
    // The last node is shown only when there are several. The rate divides by at least a
    // millisecond, so a very fast run does not divide by zero.
    out() << "Sample written to " << shown(line.path)
          << (summary.created ? " (a new database)" : "") << "\n"
          << "  nodes    " << summary.nodes << " (" << summary.firstNode
          << (summary.nodes > 1 ? u" to "_s + summary.lastNode : QString()) << ")"
          << (summary.nodes > 1 ? ", one first seen half way" : "") << "\n"
          << "  periods  " << summary.periods << ", " << kestrom::dateTimeText(summary.first)
          << " to " << kestrom::dateTimeText(summary.last) << ", one every " << every << "\n"
          << "  rows     " << number(summary.dirsRows) << " Dirs, " << number(summary.parentsRows)
          << " Parents, " << number(summary.disksRows) << " Disks\n"
          << "  time     " << QString::number(seconds, 'f', 1) << " s ("
          << number(qint64(double(summary.dirsRows) / std::max(seconds, 1e-3)))
          << " Dirs rows a second)\n";
    return kDone;
}

QString mebibytes(qint64 bytes)
{
    // Binary mebibytes with one decimal: 1572864 bytes gives "1.5 MiB".
    return QString::number(double(bytes) / 1024 / 1024, 'f', 1) + u" MiB"_s;
}

// compact and repair of a database on a server, which keeps its own files.
int serverUpkeep(const CommandLine& line)
{
    // The location as shown to the user, used as the prefix of every line this command prints.
    const QString name = shown(line.path);
    kestrom::db::ServerUpkeep result;
    try {
        const auto db = kestrom::db::openDatabase(line.path);
        // Checks that the server holds Kestrom's tables before vacuuming or checking them.
        kestrom::db::verifyDatabase(*db);
        // Only compact and repair reach here; any other command would be taken as repair.
        result = line.command == u"compact"_s ? kestrom::db::vacuumServerDatabase(*db)
                                              : kestrom::db::checkServerDatabase(*db);
    } catch (const kestrom::Error& error) {
        return failure(name + u": "_s + kestrom::dbtool::masked(error.description(), line.path));
    }
    // The steps' lines are printed even when a step failed, so the user sees how far it got.
    for (const QString& text : result.lines) {
        out() << name << ": " << text << "\n";
    }
    if (!result.ok()) {
        // Flushes standard output so its lines come before the error on standard error when both
        // go to one terminal.
        out().flush();
        return failure(name + u": "_s + kestrom::dbtool::masked(result.failure, line.path));
    }
    return kDone;
}

int upkeep(const CommandLine& line)
{
    // A server keeps its own files, so the file sizes and backups below do not apply.
    if (kestrom::isServerLocation(line.path)) {
        return serverUpkeep(line);
    }
    const bool compact = line.command == u"compact"_s;
    // The size before compaction, for the summary line.
    const qint64 before = QFileInfo(line.path).size();
    QElapsedTimer timer;
    timer.start();
    // Failures are read from the result rather than caught here.
    const kestrom::db::UpkeepResult result = compact ? kestrom::db::compactRepairDatabase(line.path)
                                                     : kestrom::db::repairDatabase(line.path);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const QString name = shown(line.path);
    for (const QString& note : result.notes) {
        out() << name << ": " << note << "\n";
    }
    // The repair report is printed unless the repair step itself is the one that failed.
    if (result.failed != kestrom::db::UpkeepStep::Repair) {
        for (const QString& text : result.repair.lines(name)) {
            out() << text << "\n";
        }
    }
    // A failure after a successful repair still prints the repair's report above.
    if (!result.ok()) {
        out().flush();
        return failure(name + u": "_s + kestrom::dbtool::masked(result.message(), line.path));
    }
    // Only compact prints sizes and the backup's name; repair's report is its lines above.
    if (compact) {
        out() << "Compacted " << name << " from " << mebibytes(before) << " to "
              << mebibytes(QFileInfo(line.path).size()) << " in "
              << QString::number(seconds, 'f', 1)
              << " s; a copy of the database as it was is kept as " << result.backup << "\n";
    }
    return kDone;
}

// The same database named twice: a copy into itself would wait for its own lock.
bool sameDatabase(const QString& one, const QString& other)
{
    // Server locations are compared as their URIs less the password, so the same URI with and
    // without a password counts as one.
    if (kestrom::isServerLocation(one) || kestrom::isServerLocation(other)) {
        return kestrom::withoutPassword(one) == kestrom::withoutPassword(other);
    }
    const QFileInfo first(one);
    const QFileInfo second(other);
    // canonicalFilePath() resolves links but is empty for a missing file, which would make two
    // missing files equal; when either is missing, absolute paths are compared instead.
    return first.exists() && second.exists()
               ? first.canonicalFilePath() == second.canonicalFilePath()
               : first.absoluteFilePath() == second.absoluteFilePath();
}

int copy(const CommandLine& line)
{
    namespace db = kestrom::db;
    const QString from = shown(line.path);
    const QString to = shown(line.target);
    // Checked before anything is opened, so the copy never waits on its own lock.
    if (sameDatabase(line.path, line.target)) {
        return usageError(u"%1 is both FROM and TO"_s.arg(from), line.command);
    }
    // A file to copy into that does not exist is made; a server's database is made by its
    // administrator (createdb) and given its tables by "volmarkdb create".
    const bool made = !kestrom::isServerLocation(line.target) && !QFileInfo::exists(line.target);
    // Progress is shown only when standard error is a terminal.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QList<kestrom::dbtool::TableCopy> copies;
    QElapsedTimer timer;
    timer.start();
    try {
        std::unique_ptr<db::Database> source;
        try {
            // Opened read-only and first, in its own try, so the message names FROM, and a bad
            // FROM never leaves a new TO file behind.
            source = db::openDatabase(line.path, db::OpenMode::ReadOnly);
        } catch (const kestrom::Error& error) {
            return failure(u"cannot open %1 to copy from: %2"_s.arg(
                from, kestrom::dbtool::masked(error.description(), line.path)));
        }
        if (made) {
            // The new file gets its tables here, before it is opened as the target.
            db::createDatabase(line.target);
        }
        try {
            // target is destroyed on leaving this block, so the database is closed before the
            // handler below removes a file it made.
            const auto target = db::openDatabase(line.target);
            copies = kestrom::dbtool::copyHistory(
                *source, *target, line.flags.contains(u"append"_s),
                [&](const kestrom::dbtool::CopyProgress& progress) {
                    if (terminal) {
                        // The eight trailing spaces cover what is left of a longer previous line.
                        err() << "\r" << progress.table << ": " << number(progress.rows) << " of "
                              << number(progress.total) << " rows" << QString(8, u' ') << Qt::flush;
                    }
                });
        } catch (...) {
            // A TO file made by this run is removed when the copy fails, so no half-filled
            // database is left. Then the error goes on to the outer handler.
            if (made) {
                QFile::remove(line.target);
            }
            throw;
        }
    } catch (const kestrom::Error& error) {
        if (terminal) {
            err() << "\n" << Qt::flush;
        }
        // The error may quote either location, so it is masked once for each.
        return failure(u"cannot copy %1 into %2: %3"_s.arg(
            from, to,
            kestrom::dbtool::masked(kestrom::dbtool::masked(error.description(), line.path),
                                    line.target)));
    }
    if (terminal) {
        err() << "\n" << Qt::flush;
    }
    out() << "Copied " << from << " into " << to << (made ? " (a new database)" : "") << " in "
          << QString::number(double(timer.nsecsElapsed()) / 1e9, 'f', 1) << " s\n";
    for (const kestrom::dbtool::TableCopy& table : copies) {
        // Table names are padded to 8 characters so the counts line up.
        out() << "  " << table.table.leftJustified(8) << " " << number(table.copied) << " rows";
        if (table.merged > 0) {
            out() << " (" << number(table.merged)
                  << (table.table == u"Todo"_s ? " there already, given the source's levels)"
                                               : " there already)");
        }
        out() << "\n";
    }
    return kDone;
}

// Roles, grants and row rules of a server database, or a node's login.
int grant(const CommandLine& line)
{
    const QString name = shown(line.path);
    // A file is refused as a failure (exit 1), not as a usage error.
    if (!kestrom::isServerLocation(line.path)) {
        return failure(u"%1: roles and logins apply to a server database (a postgresql:// URI),"
                       u" not to a file: a file's readers and writers are set by its"
                       u" permissions"_s.arg(name));
    }
    try {
        const auto db = kestrom::db::openDatabase(line.path);
        // Grants are set only on a database holding Kestrom's tables.
        kestrom::db::verifyDatabase(*db);
        // With --node, NAME and LOGIN go to mapNode(); otherwise the roles are made and granted.
        const QStringList done =
            line.values.contains(u"node"_s)
                ? kestrom::dbtool::mapNode(*db, line.values.value(u"node"_s), line.target)
                : kestrom::dbtool::grantRoles(*db);
        for (const QString& text : done) {
            out() << name << ": " << text << "\n";
        }
    } catch (const kestrom::Error& error) {
        return failure(name + u": "_s + kestrom::dbtool::masked(error.description(), line.path));
    }
    return kDone;
}

// Runs the command that `args` name; returns its exit status.
int run(QStringList args)
{
    // --version and help are recognised only as the first argument.
    const QString first = args.isEmpty() ? QString() : args.constFirst();
    if (first == u"--version"_s) {
        out() << "volmarkdb " << KESTROM_VERSION << "\n";
        return kDone;
    }
    if (first == u"help"_s || first == u"--help"_s || first == u"-h"_s) {
        // value(1) is empty when no command follows, which gives the whole usage.
        const QString command = args.value(1);
        // purge and report keep their own usage: purge's is printed directly, and report's comes
        // from runReport() through "report --help".
        if (command == u"purge"_s) {
            out() << kestrom::dbtool::kPurgeUsage;
            return kDone;
        }
        if (command == u"report"_s) {
            return run({command, u"--help"_s});
        }
        // An unknown name is a usage error with the whole usage.
        if (!command.isEmpty() && findUsage(command) == nullptr) {
            return usageError(u"no command \"%1\" to tell about"_s.arg(command));
        }
        out() << usageText(command);
        return kDone;
    }
    // purge and report parse their own arguments, so they bypass commandOptions() and parse().
    if (first == u"purge"_s) {
        return kestrom::dbtool::runPurge(args.mid(1));
    }
    if (first == u"report"_s) {
        // runReport() is told whether standard output is a terminal.
        return kestrom::report::runReport(args.mid(1), out(), err(), ::isatty(STDOUT_FILENO) == 1);
    }
    CommandLine line;
    // Takes the command word off, leaving its arguments for parse().
    line.command = args.isEmpty() ? QString() : args.takeFirst();
    // commandOptions() doubles as the list of commands handled below.
    if (!commandOptions().contains(line.command)) {
        return usageError(
            line.command.isEmpty()
                ? u"a command is needed: create, sample, copy, grant, purge, compact, repair or"
                  " report"_s
                : u"unknown command \"%1\" (create, sample, copy, grant, purge, compact, "
                  "repair or report)"_s.arg(line.command));
    }
    // --help anywhere after the command wins over any parse error: "create --bogus --help" prints
    // the usage. This also holds when "--help" is an option's value.
    if (args.contains(u"--help"_s) || args.contains(u"-h"_s)) {
        out() << usageText(line.command);
        return kDone;
    }
    if (const auto error = parse(args, line)) {
        return usageError(*error, line.command);
    }
    if (line.command == u"create"_s) {
        return create(line);
    }
    if (line.command == u"sample"_s) {
        return sample(line);
    }
    if (line.command == u"copy"_s) {
        return copy(line);
    }
    if (line.command == u"grant"_s) {
        return grant(line);
    }
    // Only compact and repair are left by this point.
    return upkeep(line);
}

} // namespace

int main(int argc, char* argv[])
{
    // Needed for arguments(); mid(1) drops the program's own name.
    const QCoreApplication app(argc, argv);
    // Whatever the command did, an answer that did not reach its output is a failure.
    return kestrom::dbtool::finishOutput(run(QCoreApplication::arguments().mid(1)));
}
