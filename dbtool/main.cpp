// volmarkdb: makes a new central database, writes a sample history into one, purges, compacts
// and repairs one (by hand or from a scheduler), and answers reports from one.

#include "console.h"
#include "database.h"
#include "error.h"
#include "purgecommand.h"
#include "report.h"
#include "sample.h"
#include "schema.h"
#include "stamps.h"
#include "upkeep.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr auto kUsageHead = R"(Usage: volmarkdb COMMAND PATH [OPTIONS]
       volmarkdb COMMAND --help | help [COMMAND] | --version
)";

constexpr auto kExitText = R"(
Exit status: 0 done, 1 failed (the message names the file and says why), 2 wrong command line
or an output that could not be written.
)";

// Each command's part of the usage: the lines from its synopsis on.
struct CommandUsage
{
    const char* name;
    const char* text;
};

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
)"},
    {"repair", R"(
  repair PATH
      Checks PATH and, where it is damaged, rebuilds it in place from every row that can
      still be read, and tells how many rows of each table were kept and lost. The damaged
      file is kept as PATH.damaged (PATH.damaged2 and on when that is taken). Stamps that
      Dirs or Disks hold without a Periods row get it back.
)"},
};

// The whole usage: every command's part.
QString usageText()
{
    QString text = QString::fromUtf8(kUsageHead);
    for (const CommandUsage& command : kCommandUsages) {
        text += QString::fromUtf8(command.text);
    }
    return text + QString::fromUtf8(kExitText);
}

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

int usageError(const QString& message, const QString& command = {})
{
    err() << "volmarkdb: " << message << "\n\n" << usageText(command);
    return kUsage;
}

int failure(const QString& message)
{
    err() << "volmarkdb: " << message << "\n";
    return kFailed;
}

QString number(qint64 value)
{
    return QLocale(QLocale::English).toString(value);
}

// The command line of one command: its PATH and its options' values.
struct CommandLine
{
    QString command;
    QString path;
    QHash<QString, QString> values; // option (without "--") to its value
    QStringList flags;              // options without a value that were given
};

// Options each command takes: true for those that take a value.
const QHash<QString, QHash<QString, bool>>& commandOptions()
{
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
        {u"compact"_s, {}},
        {u"repair"_s, {}},
    };
    return options;
}

// Parses the arguments after the command; returns an error text, or nothing when they are good.
std::optional<QString> parse(QStringList args, CommandLine& line)
{
    const QHash<QString, bool> allowed = commandOptions().value(line.command);
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg.startsWith(u"--"_s)) {
            const QString name = arg.mid(2).section(u'=', 0, 0);
            if (!allowed.contains(name)) {
                return u"%1 takes no option \"%2\""_s.arg(line.command, arg);
            }
            if (!allowed.value(name)) {
                if (arg.contains(u'=')) {
                    return u"%1 takes no value"_s.arg(u"--"_s + name);
                }
                line.flags.append(name);
                continue;
            }
            if (arg.contains(u'=')) {
                line.values.insert(name, arg.section(u'=', 1));
            } else if (!args.isEmpty()) {
                line.values.insert(name, args.takeFirst());
            } else {
                return u"--%1 needs a value"_s.arg(name);
            }
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            return u"%1 takes no option \"%2\""_s.arg(line.command, arg);
        } else if (line.path.isEmpty()) {
            line.path = arg;
        } else {
            return u"one PATH only (\"%1\" is one too many)"_s.arg(arg);
        }
    }
    if (line.path.isEmpty()) {
        return u"%1 needs the PATH of the database"_s.arg(line.command);
    }
    return std::nullopt;
}

// A whole number option within [low, high]; an error text otherwise.
std::optional<QString> wholeNumber(const CommandLine& line, const QString& name, qint64 low,
                                   qint64 high, qint64& value)
{
    if (!line.values.contains(name)) {
        return std::nullopt;
    }
    const QString text = line.values.value(name);
    bool ok = false;
    const qint64 read = text.toLongLong(&ok);
    if (!ok || read < low || read > high) {
        return u"--%1 takes a whole number from %2 to %3, not \"%4\""_s.arg(name, number(low),
                                                                            number(high), text);
    }
    value = read;
    return std::nullopt;
}

int create(const CommandLine& line)
{
    qint64 levels = kestrom::db::kDefaultLevels;
    if (const auto error = wholeNumber(line, u"levels"_s, kestrom::db::kMinLevels,
                                       kestrom::db::kMaxLevels, levels)) {
        return usageError(*error, line.command);
    }
    try {
        kestrom::db::createDatabase(line.path, int(levels));
    } catch (const kestrom::Error& error) {
        return failure(u"cannot create the database: "_s + error.description());
    }
    out() << "Created " << line.path << " (default directory level " << levels << ")\n";
    return kDone;
}

int sample(const CommandLine& line)
{
    kestrom::dbtool::SampleOptions options;
    qint64 nodes = options.nodes;
    qint64 dirs = options.dirs;
    qint64 periods = options.periods;
    qint64 seed = qint64(options.seed);
    for (const auto& [name, low, high, value] :
         {std::tuple{u"nodes"_s, 1, 999, &nodes}, std::tuple{u"dirs"_s, 10, 1'000'000, &dirs},
          std::tuple{u"periods"_s, 1, 100'000, &periods},
          std::tuple{u"seed"_s, 0, std::numeric_limits<int>::max(), &seed}}) {
        if (const auto error = wholeNumber(line, name, low, high, *value)) {
            return usageError(*error, line.command);
        }
    }
    options.nodes = int(nodes);
    options.dirs = int(dirs);
    options.periods = int(periods);
    options.seed = quint64(seed);
    options.append = line.flags.contains(u"append"_s);

    if (line.values.contains(u"every"_s)) {
        const QString every = line.values.value(u"every"_s);
        bool ok = false;
        const int count = every.chopped(every.isEmpty() ? 0 : 1).toInt(&ok);
        const QChar unit = every.isEmpty() ? QChar() : every.back().toLower();
        if (!ok || count < 1 || count > 10'000 || (unit != u'h' && unit != u'd')) {
            return usageError(
                u"--every takes a number of hours or days such as 6h or 1d, not \"%1\""_s.arg(
                    every),
                line.command);
        }
        options.everyHours = unit == u'd' ? count * 24 : count;
    }
    options.last = kestrom::dbtool::latestWholeHour(QDateTime::currentDateTime());
    if (line.values.contains(u"last"_s)) {
        const QString text = line.values.value(u"last"_s).trimmed();
        QDateTime last;
        for (const QString& format : {u"yyyy-MM-dd HH:mm:ss"_s, u"yyyy-MM-dd HH:mm"_s,
                                      u"yyyy-MM-ddTHH:mm:ss"_s, u"yyyy-MM-ddTHH:mm"_s}) {
            last = last.isValid() ? last : QDateTime::fromString(text, format);
        }
        if (!last.isValid() || last.time().minute() != 0 || last.time().second() != 0) {
            return usageError(
                u"--last takes a whole hour such as \"2024-06-30 18:00\", not \"%1\""_s.arg(text),
                line.command);
        }
        options.last = last;
    }

    // On a terminal, one line that follows the periods as they are written.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QElapsedTimer timer;
    timer.start();
    kestrom::dbtool::SampleSummary summary;
    try {
        summary = kestrom::dbtool::writeSample(
            line.path, options, [&](const kestrom::dbtool::SampleProgress& progress) {
                if (terminal) {
                    err() << "\rperiod " << progress.period << " of " << progress.periods << " ("
                          << kestrom::dateTimeText(progress.stamp) << "), "
                          << number(progress.dirsRows) << " directory rows" << Qt::flush;
                }
            });
    } catch (const kestrom::Error& error) {
        if (terminal) {
            err() << "\n" << Qt::flush;
        }
        return failure(
            u"cannot write the sample into %1: %2"_s.arg(line.path, error.description()));
    }
    if (terminal) {
        err() << "\n" << Qt::flush;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const QString every = options.everyHours % 24 == 0
                              ? QString::number(options.everyHours / 24) + u"d"_s
                              : QString::number(options.everyHours) + u"h"_s;
    out() << "Sample written to " << line.path << (summary.created ? " (a new database)" : "")
          << "\n"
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
    return QString::number(double(bytes) / 1024 / 1024, 'f', 1) + u" MiB"_s;
}

int upkeep(const CommandLine& line)
{
    const bool compact = line.command == u"compact"_s;
    const qint64 before = QFileInfo(line.path).size();
    QElapsedTimer timer;
    timer.start();
    const kestrom::db::UpkeepResult result = compact ? kestrom::db::compactRepairDatabase(line.path)
                                                     : kestrom::db::repairDatabase(line.path);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    for (const QString& note : result.notes) {
        out() << line.path << ": " << note << "\n";
    }
    if (result.failed != kestrom::db::UpkeepStep::Repair) {
        for (const QString& text : result.repair.lines(line.path)) {
            out() << text << "\n";
        }
    }
    if (!result.ok()) {
        out().flush();
        return failure(line.path + u": "_s + result.message());
    }
    if (compact) {
        out() << "Compacted " << line.path << " from " << mebibytes(before) << " to "
              << mebibytes(QFileInfo(line.path).size()) << " in "
              << QString::number(seconds, 'f', 1)
              << " s; a copy of the database as it was is kept as " << result.backup << "\n";
    }
    return kDone;
}

// Runs the command that `args` name; returns its exit status.
int run(QStringList args)
{
    const QString first = args.isEmpty() ? QString() : args.constFirst();
    if (first == u"--version"_s) {
        out() << "volmarkdb " << KESTROM_VERSION << "\n";
        return kDone;
    }
    if (first == u"help"_s || first == u"--help"_s || first == u"-h"_s) {
        const QString command = args.value(1);
        if (command == u"purge"_s) {
            out() << kestrom::dbtool::kPurgeUsage;
            return kDone;
        }
        if (command == u"report"_s) {
            return run({command, u"--help"_s});
        }
        if (!command.isEmpty() && findUsage(command) == nullptr) {
            return usageError(u"no command \"%1\" to tell about"_s.arg(command));
        }
        out() << usageText(command);
        return kDone;
    }
    if (first == u"purge"_s) {
        return kestrom::dbtool::runPurge(args.mid(1));
    }
    if (first == u"report"_s) {
        return kestrom::report::runReport(args.mid(1), out(), err(), ::isatty(STDOUT_FILENO) == 1);
    }
    CommandLine line;
    line.command = args.isEmpty() ? QString() : args.takeFirst();
    if (!commandOptions().contains(line.command)) {
        return usageError(
            line.command.isEmpty()
                ? u"a command is needed: create, sample, purge, compact, repair or report"_s
                : u"unknown command \"%1\" (create, sample, purge, compact, "
                  "repair or report)"_s.arg(line.command));
    }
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
    return upkeep(line);
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    // Whatever the command did, an answer that did not reach its output is a failure.
    return kestrom::dbtool::finishOutput(run(QCoreApplication::arguments().mid(1)));
}
