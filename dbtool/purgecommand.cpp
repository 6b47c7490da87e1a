// volmarkdb purge: the viewer's purge of old history, for a scheduler.

#include "purgecommand.h"

#include "console.h"
#include "database.h"
#include "optionrules.h"
#include "schema.h"
#include "settings.h"

#include <QDateTime>
#include <QTextStream>

#include <array>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrom::dbtool {

// Printed to standard output on --help and, after the problem's own line, to standard error by
// usageError for every wrong-usage exit.
const char* const kPurgeUsage =
    R"(Usage: volmarkdb purge PATH [--daily WEEKS] [--weekly MONTHS] [--days DAYS]
                       [--first-day DAY] [--from-settings] [--dry-run]

Thins the history of the Kestrom database at PATH as the viewer's "Do it now"
does: every period of the last WEEKS weeks is kept (default 4); older ones only
on DAY and on the 1st of a month for MONTHS months of 31 days (default 3); older
ones only on the 1st of a month; nothing older than DAYS days (default 365).
DAY is monday to sunday or 0 (Monday) to 6 (Sunday); default monday.

  --from-settings  take the limits and the day from the viewer's settings
                   (section Archiving: Period0, Period1, Period2, FirstDay);
                   options given as well win over them
  --dry-run        count what would go and list its stamps; change nothing

Runs as one transaction: on failure nothing is deleted. Waits for monitors
writing to the file. Exit status: 0 done, 1 the purge failed, 2 wrong usage,
unreadable settings, a file that is not a Kestrom database or an output that
could not be written (the purge itself is done then).
)";

namespace {

// The largest limit the options take: the viewer keeps limits as 16-bit numbers.
constexpr int kMaxOption = 32767;

// Indexed by the first-day number, with Monday at 0 and Sunday at 6. weekdayIndex matches these
// names in any case, and printPlan prints one with an "s" added, as "Mondays".
const std::array<QString, 7> kDayNames = {u"Monday"_s, u"Tuesday"_s,  u"Wednesday"_s, u"Thursday"_s,
                                          u"Friday"_s, u"Saturday"_s, u"Sunday"_s};

using kestrom::dbtool::err;
using kestrom::dbtool::masked;
using kestrom::dbtool::out;
using kestrom::dbtool::shown;

// Sends the problem and then the full usage text to standard error, and flushes so both appear
// before the process exits. The 2 it returns is passed on by runPurge as the exit code.
int usageError(const QString& message)
{
    err() << "volmarkdb purge: " << message << "\n" << kPurgeUsage;
    err().flush();
    return 2;
}

// A weekday as a name (any case, "monday" to "sunday") or an index 0 to 6.
std::optional<int> weekdayIndex(const QString& text)
{
    bool ok = false;
    // A number is tried first: "3" gives 3, while "7" or "-1" is rejected outright without trying
    // the names; only text that is not a number reaches the name loop.
    const int index = text.toInt(&ok);
    if (ok) {
        return index >= 0 && index <= 6 ? std::optional<int>(index) : std::nullopt;
    }
    for (int day = 0; day < 7; ++day) {
        if (kDayNames[std::size_t(day)].compare(text, Qt::CaseInsensitive) == 0) {
            return day;
        }
    }
    return std::nullopt;
}

// The options given on the command line; those absent take the defaults or the settings.
struct Options
{
    QString path;
    std::optional<int> daily;
    std::optional<int> weekly;
    std::optional<int> days;
    std::optional<int> firstDay;
    bool fromSettings = false;
    bool dryRun = false;
};

// Reads the arguments into `options`; returns the usage error, or an empty text.
QString parse(QStringList args, Options& options)
{
    // The list is taken by value, so takeFirst consumes only this copy. Parsing stops at the first
    // problem, so later arguments are never checked.
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        // The name is the text before the first "=", so "--daily=6" and "--daily 6" both work.
        // "--daily=" leaves an empty value, which the number check then rejects.
        const QString name = arg.section(u'=', 0, 0);
        if (name == u"--from-settings"_s || name == u"--dry-run"_s) {
            if (arg.contains(u'=')) {
                return u"%1 takes no value"_s.arg(name);
            }
            (name == u"--dry-run"_s ? options.dryRun : options.fromSettings) = true;
            continue;
        }
        // Points at the optional that a numeric option fills. It is null for --first-day and for
        // every other argument, which the test below tells apart.
        std::optional<int>* limit = name == u"--daily"_s    ? &options.daily
                                    : name == u"--weekly"_s ? &options.weekly
                                    : name == u"--days"_s   ? &options.days
                                                            : nullptr;
        if (limit != nullptr || name == u"--first-day"_s) {
            QString value;
            if (arg.contains(u'=')) {
                value = arg.section(u'=', 1);
            } else if (!args.isEmpty()) {
                // The next argument is taken whatever it is: "--daily --dry-run" reads "--dry-run"
                // as the value and fails the number check.
                value = args.takeFirst();
            } else {
                return u"%1 needs a value"_s.arg(name);
            }
            if (limit == nullptr) {
                // A repeated option overwrites the earlier one, so the last given wins; the same
                // holds for the numeric limits below.
                options.firstDay = weekdayIndex(value);
                if (!options.firstDay) {
                    return u"--first-day takes monday to sunday or 0 to 6, not \"%1\""_s.arg(value);
                }
                continue;
            }
            bool ok = false;
            const int n = value.toInt(&ok);
            // Zero, negatives and anything above the 16-bit limit are refused, so "0" is an error
            // rather than "keep nothing".
            if (!ok || n < 1 || n > kMaxOption) {
                return u"%1 takes a whole number from 1 to %2, not \"%3\""_s.arg(name)
                    .arg(kMaxOption)
                    .arg(value);
            }
            *limit = n;
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            return u"unknown option \"%1\""_s.arg(arg);
        } else if (options.path.isEmpty()) {
            // A lone "-" also lands here, since the option test above needs more than one
            // character.
            options.path = arg;
        } else {
            return u"one PATH only (\"%1\" is one too many)"_s.arg(arg);
        }
    }
    // An empty result is the success signal the caller tests for.
    return options.path.isEmpty() ? u"purge needs the PATH of the database"_s : QString();
}

// The limits as the viewer's Purging tab holds them in the settings store. Raises Error naming
// the setting whose number cannot be read.
queries::PurgeLimits settingsLimits()
{
    // Each key is read with its default text, so a missing setting yields the default. The first
    // one whose leading number cannot be read throws, and runPurge turns that into exit 2.
    const QStringView section = queries::kArchivingSection;
    const std::array<std::pair<QStringView, QStringView>, 3> keys = {{
        {u"Period0", queries::kDefaultDailyLimit},
        {u"Period1", queries::kDefaultWeeklyLimit},
        {u"Period2", queries::kDefaultEverythingLimit},
    }};
    std::array<int, 3> numbers = {};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const QString text = readSettingText(section, keys[i].first, keys[i].second.toString());
        const std::optional<int> n = queries::limitNumber(text);
        if (!n) {
            throw Error(u"the setting %1 of section %2 (\"%3\") has no number before its first "
                        "blank (a whole number, a blank, then the unit, as in \"%4\")"_s.arg(
                            keys[i].first, section, text, keys[i].second));
        }
        numbers[i] = *n;
    }
    const QString dayText =
        readSettingText(section, u"FirstDay", QString::number(queries::kDefaultFirstDay));
    bool ok = false;
    // Unlike the three limits, a bad FirstDay (non-numeric, or outside 0 to 6 after trimming) is
    // only warned about on standard error and replaced by the default; it never fails the command.
    int firstDay = dayText.trimmed().toInt(&ok);
    if (!ok || firstDay < 0 || firstDay > 6) {
        // As the viewer's dialog: a stored index outside the list counts as its default.
        err() << "volmarkdb purge: the setting FirstDay of section " << section << " (\"" << dayText
              << "\") is not 0 to 6; Monday is kept\n";
        firstDay = queries::kDefaultFirstDay;
    }
    // The values follow the key order: Period0, Period1, Period2, then the day.
    return {numbers[0], numbers[1], numbers[2], firstDay};
}

QString minutes(const QString& stamp)
{
    // QString::left returns a shorter text whole, so a short stamp is printed unchanged.
    return stamp.left(16); // "YYYY-MM-DD HH:MM" of a stored stamp text
}

void printPlan(const QString& path, const queries::PurgeLimits& limits, const QDateTime& now,
               bool dryRun)
{
    // runPurge passes in the same `now` it gave purgeRanges, so the printed boundaries and the
    // ranges removed come from one moment.
    const queries::PurgeCutoffs cutoffs = queries::purgeCutoffs(limits, now);
    // firstDay indexes the array directly. parse and settingsLimits each keep the value they set
    // within 0 to 6.
    const QString day = kDayNames[std::size_t(limits.firstDay)];
    out() << (dryRun ? "Dry run of a purge of " : "Purge of ") << path << " at "
          << now.toString(u"yyyy-MM-dd HH:mm"_s) << ":\n"
          << "  before " << minutes(cutoffs.everything) << " (" << limits.everythingDays
          << " days): every period\n"
          << "  before " << minutes(cutoffs.weekly) << " (" << limits.weeklyMonths
          << " months of 31 days): all but the 1st of each month\n"
          << "  before " << minutes(cutoffs.daily) << " (" << limits.dailyWeeks
          << " weeks): all but " << day << "s and the 1st of each month\n";
}

void printCounts(const queries::PurgeCounts& counts, bool dryRun)
{
    // Only the first word follows the count: 1 gives "1 period", while the Periods row count is
    // repeated after it.
    out() << (dryRun ? "Would remove " : "Removed ") << counts.periods
          << (counts.periods == 1 ? " period" : " periods") << "; rows: Periods " << counts.periods
          << ", Dirs " << counts.dirs << ", Parents " << counts.parents << ", Disks "
          << counts.disks << "\n";
}

void printRanges(const QList<queries::StampRange>& ranges)
{
    out() << "Stamps that would go:\n";
    for (const queries::StampRange& range : ranges) {
        // A range with an empty start has no older bound, so it is printed as "before" its end.
        if (range.from.isEmpty()) {
            out() << "  before " << range.to << "\n";
        } else {
            out() << "  from " << range.from << " up to " << range.to << "\n";
        }
    }
}

// The percentage line of a purge on a terminal, written over itself; nothing elsewhere.
class ProgressLine
{
public:
    // The terminal test is made once. When standard output is a pipe or a file, show and clear
    // write nothing, so captured output carries no carriage returns.
    ProgressLine()
        : m_terminal(::isatty(STDOUT_FILENO) == 1)
    {}
    // Erasing in the destructor also clears the line when purge throws, as the object is destroyed
    // during unwinding.
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(int percent)
    {
        // Redraws only when the percentage changes, so repeated callbacks with the same value cost
        // no output.
        if (m_terminal && percent != m_shown) {
            m_shown = percent;
            out() << "\rPurging... " << percent << "%";
            out().flush();
        }
    }
    void clear()
    {
        if (m_terminal && m_shown >= 0) {
            // Twenty blanks cover "Purging... 100%", which is 15 characters, and the final
            // carriage return leaves the cursor at column 0 for the next output.
            out() << "\r" << QString(20, u' ') << "\r";
            out().flush();
            m_shown = -1;
        }
    }

private:
    bool m_terminal;
    // -1 means nothing is on the line, so clear does nothing until show has drawn once.
    int m_shown = -1;
};

} // namespace

int runPurge(QStringList args)
{
    // Checked before parsing, so a help flag anywhere wins even beside arguments that parse would
    // reject.
    if (args.contains(u"--help"_s) || args.contains(u"-h"_s)) {
        out() << kPurgeUsage;
        return 0;
    }
    Options options;
    if (const QString problem = parse(args, options); !problem.isEmpty()) {
        return usageError(problem);
    }

    queries::PurgeLimits limits;
    // Without --from-settings the limits stay as PurgeLimits is default-constructed, and only the
    // options change them.
    if (options.fromSettings) {
        try {
            limits = settingsLimits();
        } catch (const Error& error) {
            err() << "volmarkdb purge: " << error.description() << "\n";
            return 2;
        }
    }
    // Options given on the command line override the settings or defaults one by one; an absent
    // option keeps the value already held.
    limits.dailyWeeks = options.daily.value_or(limits.dailyWeeks);
    limits.weeklyMonths = options.weekly.value_or(limits.weeklyMonths);
    limits.everythingDays = options.days.value_or(limits.everythingDays);
    limits.firstDay = options.firstDay.value_or(limits.firstDay);

    std::unique_ptr<db::Database> database;
    try {
        // A dry run opens the file for reading only: not even an upgrade of an older layout.
        database = db::openDatabase(options.path, options.dryRun ? db::OpenMode::ReadOnly
                                                                 : db::OpenMode::ReadWrite);
        // Inside the same try block, so a DbError from the check, like one from opening, gives
        // exit 2 before anything is printed to standard output.
        db::verifyDatabase(*database);
    } catch (const db::DbError& error) {
        err() << "volmarkdb purge: cannot open " << shown(options.path)
              << " as a Kestrom database: " << masked(error.description(), options.path) << "\n";
        return 2;
    }

    // Read once, so the plan, the ranges and the counts all use the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QList<queries::StampRange> ranges = queries::purgeRanges(limits, now);
    printPlan(shown(options.path), limits, now, options.dryRun);
    // Flushed so that the plan appears before the progress line and before any error written to
    // standard error.
    out().flush();
    try {
        if (options.dryRun) {
            // The dry run counts over the same ranges the real purge would use, then lists them,
            // and returns inside the try block so a counting error still gives exit 1.
            printCounts(queries::countPurge(*database, ranges), true);
            printRanges(ranges);
            return 0;
        }
        queries::PurgeCounts counts;
        {
            ProgressLine progress;
            counts = queries::purge(*database, ranges,
                                    [&progress](int percent) { progress.show(percent); });
        }
        printCounts(counts, false);
    } catch (const Error& error) {
        // Pending standard output is written first, so the failure message follows the plan rather
        // than appearing in the middle of it.
        out().flush();
        err() << "volmarkdb purge: the purge of " << shown(options.path)
              << " failed and was rolled back, nothing is deleted: "
              << masked(error.description(), options.path) << "\n";
        return 1;
    }
    return 0;
}

} // namespace kestrom::dbtool
