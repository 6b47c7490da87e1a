#include "sample.h"

#include "database.h"
#include "error.h"
#include "kesz.h"
#include "location.h"
#include "places.h"
#include "schema.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrom::dbtool {

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * kKiB;
constexpr double kGiB = 1024.0 * kMiB;

// Bytes a drive uses for what its files hold: file lengths plus the file system's own share.
constexpr double kOverhead = 1.05;

// Draws from the 64-bit Mersenne twister, whose output the standard fixes, so that a seed gives
// the same sample with any library.
class Draw
{
public:
    explicit Draw(quint64 seed)
        : m_engine(seed)
    {}
    double unit() { return double(m_engine() >> 11) * 0x1.0p-53; } // [0, 1)
    double between(double low, double high) { return low + (high - low) * unit(); }
    int below(int count) { return count <= 1 ? 0 : int(unit() * count); }
    bool chance(double p) { return unit() < p; }
    double logBetween(double low, double high)
    {
        return std::exp(between(std::log(low), std::log(high)));
    }

private:
    std::mt19937_64 m_engine;
};

// A fixed hash of (seed, a, b) to [-1, 1): the day-to-day jitter of one directory's size.
double jitter(quint64 seed, quint64 a, quint64 b)
{
    quint64 x = seed ^ (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return double(x >> 11) * 0x1.0p-52 - 1.0;
}

// Names of directories by where they are (a drive, or a parent's name in lower case); places not
// listed take generic names.
QStringList namesUnder(const QString& where)
{
    static const QHash<QString, QStringList> names = {
        {u"/"_s,
         {u"bin"_s, u"boot"_s, u"etc"_s, u"lib"_s, u"opt"_s, u"root"_s, u"sbin"_s, u"snap"_s,
          u"srv"_s, u"tmp"_s, u"usr"_s, u"var"_s, u"home"_s}},
        {u"/home"_s,
         {u"alice"_s, u"bob"_s, u"carol"_s, u"dave"_s, u"erin"_s, u"frank"_s, u"grace"_s,
          u"heidi"_s, u"ivan"_s, u"judy"_s, u"mallory"_s, u"oscar"_s, u"peggy"_s, u"trent"_s,
          u"victor"_s, u"walter"_s}},
        {u"/var"_s,
         {u"backups"_s, u"cache"_s, u"lib"_s, u"log"_s, u"mail"_s, u"spool"_s, u"tmp"_s, u"www"_s}},
        {u"/srv"_s,
         {u"data"_s, u"www"_s, u"git"_s, u"backup"_s, u"projects"_s, u"ftp"_s, u"shares"_s}},
        {u"C:"_s,
         {u"Windows"_s, u"Program Files"_s, u"Program Files (x86)"_s, u"ProgramData"_s, u"Users"_s,
          u"Temp"_s, u"inetpub"_s, u"PerfLogs"_s}},
        {u"D:"_s, {u"Data"_s, u"Projects"_s, u"Backup"_s, u"Media"_s, u"Shares"_s, u"Archive"_s}},
        {u"usr"_s,
         {u"bin"_s, u"include"_s, u"lib"_s, u"libexec"_s, u"local"_s, u"sbin"_s, u"share"_s,
          u"src"_s}},
        {u"var"_s, {u"backups"_s, u"cache"_s, u"lib"_s, u"log"_s, u"mail"_s, u"spool"_s, u"tmp"_s}},
        {u"lib"_s,
         {u"postgresql"_s, u"mysql"_s, u"docker"_s, u"apt"_s, u"dpkg"_s, u"systemd"_s, u"python3"_s,
          u"firmware"_s, u"modules"_s}},
        {u"users"_s,
         {u"Administrator"_s, u"Public"_s, u"alice"_s, u"bob"_s, u"carol"_s, u"dave"_s, u"erin"_s}},
        {u"program files"_s,
         {u"Common Files"_s, u"Mozilla Firefox"_s, u"LibreOffice"_s, u"7-Zip"_s, u"Git"_s,
          u"Notepad++"_s, u"VideoLAN"_s, u"Python311"_s, u"Microsoft Office"_s}},
        {u"etc"_s,
         {u"apt"_s, u"ssh"_s, u"systemd"_s, u"nginx"_s, u"postgresql"_s, u"cron.d"_s, u"default"_s,
          u"ssl"_s}},
        {u"opt"_s, {u"kestrom"_s, u"containerd"_s, u"google"_s, u"backup-tools"_s, u"java"_s}},
        {u"share"_s,
         {u"doc"_s, u"man"_s, u"locale"_s, u"icons"_s, u"fonts"_s, u"zoneinfo"_s, u"perl"_s}},
        {u"log"_s, {u"nginx"_s, u"postgresql"_s, u"journal"_s, u"apt"_s, u"installer"_s}},
        {u"www"_s, {u"html"_s, u"shop"_s, u"wiki"_s, u"intranet"_s, u"static"_s}},
        {u"windows"_s,
         {u"System32"_s, u"SysWOW64"_s, u"WinSxS"_s, u"Temp"_s, u"Logs"_s, u"Fonts"_s,
          u"Installer"_s, u"servicing"_s}},
    };
    static const QStringList home = {u"Documents"_s, u"Downloads"_s, u"Pictures"_s, u"Music"_s,
                                     u"Videos"_s,    u"Desktop"_s,   u"projects"_s, u".cache"_s,
                                     u".local"_s,    u"mail"_s,      u"backup"_s};
    static const QStringList generic = {
        u"src"_s,    u"build"_s,   u"docs"_s,     u"data"_s,       u"logs"_s,     u"cache"_s,
        u"config"_s, u"archive"_s, u"reports"_s,  u"images"_s,     u"releases"_s, u"old"_s,
        u"tmp"_s,    u"shared"_s,  u"assets"_s,   u"clients"_s,    u"invoices"_s, u"drafts"_s,
        u"2021"_s,   u"2022"_s,    u"2023"_s,     u"2024"_s,       u"2025"_s,     u"vendor"_s,
        u"dist"_s,   u"test"_s,    u"fixtures"_s, u"private"_s,    u"public"_s,   u"team-a"_s,
        u"team-b"_s, u"exports"_s, u"uploads"_s,  u"thumbnails"_s, u"db"_s,       u"indexes"_s};
    const auto found = names.constFind(where);
    if (found != names.cend()) {
        return *found;
    }
    static const QStringList users = names.value(u"/home"_s) + names.value(u"users"_s);
    return users.contains(where, Qt::CaseInsensitive) ? home + generic : generic;
}

// Names for a child of a directory with the given name: its own list first, then numbered.
QString childName(const QString& where, const QSet<QString>& taken, Draw& draw)
{
    const QStringList candidates = namesUnder(where);
    for (int tries = 0; tries < 4; ++tries) {
        const QString name = candidates[draw.below(int(candidates.size()))];
        if (!taken.contains(name.toLower())) {
            return name;
        }
    }
    for (const QString& name : candidates) {
        if (!taken.contains(name.toLower())) {
            return name;
        }
    }
    static const QStringList stems = {u"project"_s, u"build"_s, u"job"_s,
                                      u"release"_s, u"batch"_s, u"case"_s};
    const QString stem = stems[draw.below(int(stems.size()))];
    for (int n = int(taken.size());; ++n) {
        const QString name = u"%1-%2"_s.arg(stem).arg(n, 3, 10, QChar(u'0'));
        if (!taken.contains(name)) {
            return name;
        }
    }
}

struct Dir
{
    QString entry;           // the walk's entry path below the node ("/home\alice")
    QString name;            // last component (the drive's name for its root)
    int parent = -1;         // -1: a drive's root
    bool brokenDown = false; // its files and subdirectories have rows of their own
    double base = 0;         // bytes of its own files when it appears (of its whole tree at the
                             // level limit)
    double rate = 0;         // growth per period
    int born = 0;
    int dies = INT_MAX;
    int jumpAt = INT_MAX;
    double jump = 1;
    int shrinkAt = INT_MAX;
    double shrink = 1;
    QSet<QString> childNames; // lower case
};

struct Drive
{
    QString name;
    int root = 0;
    bool filling = false; // its free space falls to near 0 over the history
    int hot = -1;         // the directory that fills it
    double hotBytes = 0;  // what that directory gains over the history
    double size = 0;      // bytes
};

// One entry of the walk's layout: a drive, a directory's "." entry, or a subdirectory.
struct Entry
{
    enum class Kind
    {
        Drive,
        Dot,
        Sub
    };
    Kind kind;
    int dir;
    QString path;
    int parentRun; // entries with the same value share a parent path
};

class SampleNode
{
public:
    SampleNode(int index, const SampleOptions& options, int born)
        : m_draw(options.seed * 1000003 + quint64(index) * 7919 + 17)
        , m_seed(options.seed + quint64(index))
        , m_periods(options.periods)
        , m_born(born)
    {
        static const QStringList roles = {u"web"_s, u"db"_s,    u"files"_s,
                                          u"ws"_s,  u"build"_s, u"mail"_s};
        const QString role = roles[index % roles.size()];
        m_name = u"sample-%1%2"_s.arg(role).arg(index / roles.size() + 1, 2, 10, QChar(u'0'));
        m_windows = role == u"ws"_s || role == u"files"_s;
        m_levels = 3 + m_draw.below(3);
        QStringList driveNames = m_windows ? QStringList{u"C:"_s} : QStringList{u"/"_s};
        const QStringList extra =
            m_windows ? QStringList{u"D:"_s} : QStringList{u"/home"_s, u"/var"_s, u"/srv"_s};
        for (const QString& name : extra) {
            if (driveNames.size() < 3 && m_draw.chance(0.6)) {
                driveNames.append(name);
            }
        }
        for (const QString& name : std::as_const(driveNames)) {
            Drive drive;
            drive.name = name;
            drive.root = addDir(-1, name, name);
            m_drives.push_back(drive);
        }
        // A mount point is a drive of its own: "/" does not list it again.
        for (const QString& name : std::as_const(driveNames)) {
            if (name.size() > 1 && name.startsWith(u'/')) {
                m_dirs[0].childNames.insert(name.mid(1));
            }
        }
        grow(options.dirs);
        layOut();
    }

    [[nodiscard]] const QString& name() const noexcept { return m_name; }
    [[nodiscard]] int levels() const noexcept { return m_levels; }
    [[nodiscard]] int born() const noexcept { return m_born; }
    [[nodiscard]] bool windows() const noexcept { return m_windows; }
    [[nodiscard]] const std::vector<Drive>& drives() const noexcept { return m_drives; }

    // Makes the drive `k` fill up over the history: one of its directories gains so much that
    // its free space ends near 0.
    void fillDrive(std::size_t k) { m_drives[k].filling = true; }

    // Sizes the drives from the whole history: each is large enough for its fullest period.
    void sizeDrives()
    {
        for (Drive& drive : m_drives) {
            if (drive.filling) {
                // Its first top directory, there for the whole history, takes the growth.
                const std::vector<int>& top = m_children[std::size_t(drive.root)];
                drive.hot = top.empty() ? drive.root : top.front();
                Dir& hot = m_dirs[std::size_t(drive.hot)];
                hot.born = m_born;
                hot.dies = INT_MAX;
                hot.base = std::max(hot.base, 2 * kGiB); // a database's files, say
                hot.shrinkAt = INT_MAX;
            }
        }
        std::vector<double> peak(m_drives.size(), 0);
        for (int t = m_born; t < m_periods; ++t) {
            computeSizes(t);
            for (std::size_t k = 0; k < m_drives.size(); ++k) {
                peak[k] = std::max(peak[k], m_total[std::size_t(m_drives[k].root)]);
            }
        }
        for (std::size_t k = 0; k < m_drives.size(); ++k) {
            Drive& drive = m_drives[k];
            if (drive.filling) {
                // From about 40 % free at the start to 1.5 % at the end.
                drive.hotBytes = 0.7 * peak[k];
                drive.size =
                    std::ceil((peak[k] + drive.hotBytes) * kOverhead / 0.985 / kMiB) * kMiB;
            } else {
                const double fullest = m_draw.between(0.3, 0.85);
                drive.size = std::max(1.0, std::ceil(peak[k] * kOverhead / fullest / kGiB)) * kGiB;
            }
        }
    }

    // The sizes of period t.
    void computeSizes(int t)
    {
        m_total.assign(m_dirs.size(), 0);
        m_alive.assign(m_dirs.size(), 0);
        for (std::size_t d = 0; d < m_dirs.size(); ++d) {
            const Dir& dir = m_dirs[d];
            const bool alive = t >= dir.born && t < dir.dies
                               && (dir.parent < 0 || m_alive[std::size_t(dir.parent)] != 0);
            m_alive[d] = alive ? 1 : 0;
        }
        // Children come after their parents: totals add up from the end.
        for (std::size_t d = m_dirs.size(); d-- > 0;) {
            if (m_alive[d] == 0) {
                continue;
            }
            const Dir& dir = m_dirs[d];
            double own = dir.base * std::pow(1 + dir.rate, t - dir.born);
            own *= t >= dir.jumpAt ? dir.jump : 1;
            own *= t >= dir.shrinkAt ? dir.shrink : 1;
            if (dir.rate != 0) {
                own *= 1 + 0.015 * jitter(m_seed, d, quint64(t));
            }
            m_own[d] = std::floor(own);
            m_total[d] += m_own[d];
            if (dir.parent >= 0) {
                m_total[std::size_t(dir.parent)] += m_total[d];
            }
        }
        for (const Drive& drive : m_drives) {
            if (drive.hot >= 0 && m_alive[std::size_t(drive.hot)] != 0) {
                const double span = std::max(1, m_periods - 1 - m_born);
                const double gain = std::floor(drive.hotBytes * (t - m_born) / span);
                for (int d = drive.hot; d >= 0; d = m_dirs[std::size_t(d)].parent) {
                    m_total[std::size_t(d)] += gain;
                }
                m_own[std::size_t(drive.hot)] += gain;
            }
        }
    }

    // Fills the monitor's lists for period t (computeSizes(t) first). Returns the number of
    // Parents rows the save writes.
    qsizetype entries(QStringList& paths, QList<qint64>& sizes, qint64& nodeTotal) const
    {
        paths.clear();
        sizes.clear();
        nodeTotal = 0;
        qsizetype parentRuns = 0;
        int lastRun = -2;
        for (const Entry& entry : m_layout) {
            const std::size_t d = std::size_t(entry.dir);
            if (m_alive[d] == 0) {
                continue;
            }
            paths.append(entry.path);
            const double bytes = entry.kind == Entry::Kind::Dot ? m_own[d] : m_total[d];
            sizes.append(qint64(bytes));
            if (entry.kind == Entry::Kind::Drive) {
                nodeTotal += qint64(bytes);
            }
            if (entry.parentRun != lastRun) {
                lastRun = entry.parentRun;
                ++parentRuns;
            }
        }
        return parentRuns;
    }

    // The monitor's drive lists for the current period.
    void disks(QStringList& names, QList<qint64>& free, QList<qint64>& size) const
    {
        names.clear();
        free.clear();
        size.clear();
        for (const Drive& drive : m_drives) {
            names.append(drive.name);
            const double used = m_total[std::size_t(drive.root)] * kOverhead;
            free.append(qint64(std::max(0.0, drive.size - used)));
            size.append(qint64(drive.size));
        }
    }

private:
    int addDir(int parent, const QString& name, const QString& entry)
    {
        Dir dir;
        dir.entry = entry;
        dir.name = name;
        dir.parent = parent;
        const int components = parent < 0 ? 1 : int(entry.count(u'\\')) + 1;
        dir.brokenDown = components < m_levels;
        dir.born = parent < 0 ? m_born : m_dirs[std::size_t(parent)].born;
        dir.dies = parent < 0 ? INT_MAX : m_dirs[std::size_t(parent)].dies;
        if (parent >= 0) {
            m_dirs[std::size_t(parent)].childNames.insert(name.toLower());
            if (m_draw.chance(0.08)) { // appears later
                dir.born = std::max(dir.born, 1 + m_draw.below(m_periods - 1));
            }
            if (m_draw.chance(0.04)) { // vanishes
                dir.dies = std::min(dir.dies, dir.born + 1 + m_draw.below(m_periods));
            }
        }
        const double kind = m_draw.unit();
        if (kind < 0.06) {
            dir.jumpAt = dir.born + 1 + m_draw.below(std::max(1, m_periods - dir.born - 1));
            dir.jump = m_draw.between(2, 8);
        } else if (kind < 0.12) {
            dir.shrinkAt = dir.born + 1 + m_draw.below(std::max(1, m_periods - dir.born - 1));
            dir.shrink = m_draw.between(0.1, 0.6);
        }
        const double pace = m_draw.unit();
        dir.rate = pace < 0.25  ? 0
                   : pace < 0.3 ? m_draw.between(-0.003, 0)
                                : m_draw.between(0, 0.004);
        if (dir.brokenDown) {
            dir.base = m_draw.chance(0.2) ? 0 : m_draw.logBetween(512, 64 * kMiB);
        } else {
            dir.base = m_draw.chance(0.02) ? m_draw.logBetween(kGiB, 40 * kGiB)
                                           : m_draw.logBetween(16 * kKiB, kGiB);
        }
        m_dirs.push_back(std::move(dir));
        m_children.emplace_back();
        if (parent >= 0) {
            m_children[std::size_t(parent)].push_back(int(m_dirs.size()) - 1);
        }
        return int(m_dirs.size()) - 1;
    }

    // Adds directories until the node has about `target` entries per period.
    void grow(int target)
    {
        std::vector<std::vector<int>> open(m_drives.size()); // may take children, per drive
        for (std::size_t k = 0; k < m_drives.size(); ++k) {
            open[k].push_back(m_drives[k].root);
        }
        std::vector<double> weight;
        for (std::size_t k = 0; k < m_drives.size(); ++k) {
            weight.push_back(k == 0 ? 1.0 : m_draw.between(1.0, 3.0));
        }
        const double allWeight = std::accumulate(weight.cbegin(), weight.cend(), 0.0);
        double count = 2.0 * double(m_drives.size()); // drive and "." entries of the roots
        while (count < target) {
            double pick = m_draw.unit() * allWeight;
            std::size_t k = 0;
            while (k + 1 < weight.size() && pick >= weight[k]) {
                pick -= weight[k++];
            }
            int parent = open[k][std::size_t(m_draw.below(int(open[k].size())))];
            // A drive root holds a handful of top directories, as real ones do.
            if (parent == m_drives[k].root && open[k].size() > 1
                && m_children[std::size_t(parent)].size() >= 6) {
                parent = open[k][1 + std::size_t(m_draw.below(int(open[k].size()) - 1))];
            }
            const Dir& above = m_dirs[std::size_t(parent)];
            const QString name =
                childName(parent == m_drives[k].root ? above.entry : above.name.toLower(),
                          above.childNames, m_draw);
            const int child = addDir(parent, name, above.entry + u'\\' + name);
            const Dir& made = m_dirs[std::size_t(child)];
            if (made.brokenDown) {
                open[k].push_back(child);
            }
            // The target holds on average over the periods: a directory counts for the share of
            // them it is there.
            const int there = std::min(made.dies, m_periods) - made.born;
            count += (made.brokenDown ? 2.0 : 1.0) * std::max(0, there) / (m_periods - m_born);
        }
        m_own.assign(m_dirs.size(), 0);
    }

    // The walk's layout: per drive, its entry, then depth first each broken-down directory's
    // "." entry and subdirectories, then their breakdowns in the same order.
    void layOut()
    {
        int runs = 0;
        for (const Drive& drive : m_drives) {
            m_layout.push_back({Entry::Kind::Drive, drive.root, drive.name, runs++});
            breakDown(drive.root, runs);
        }
    }

    void breakDown(int d, int& runs)
    {
        const int run = runs++;
        const QString& entry = m_dirs[std::size_t(d)].entry;
        m_layout.push_back({Entry::Kind::Dot, d, entry + u"\\."_s, run});
        for (const int child : m_children[std::size_t(d)]) {
            m_layout.push_back({Entry::Kind::Sub, child, m_dirs[std::size_t(child)].entry, run});
        }
        for (const int child : m_children[std::size_t(d)]) {
            if (m_dirs[std::size_t(child)].brokenDown) {
                breakDown(child, runs);
            }
        }
    }

    Draw m_draw;
    quint64 m_seed;
    int m_periods;
    int m_born;
    QString m_name;
    bool m_windows = false;
    int m_levels = 3;
    std::vector<Drive> m_drives;
    std::vector<Dir> m_dirs;
    std::vector<std::vector<int>> m_children;
    std::vector<Entry> m_layout;
    std::vector<double> m_own;
    std::vector<double> m_total;
    std::vector<char> m_alive;
};

QDateTime stampOf(const SampleOptions& options, int t)
{
    const int back = options.periods - 1 - t;
    return options.everyHours % 24 == 0
               ? options.last.addDays(-qint64(back) * (options.everyHours / 24))
               : options.last.addSecs(-qint64(back) * options.everyHours * 3600);
}

// Opens the database for the sample, making a file when missing (a server's database is made by
// its administrator); refuses one that holds periods.
bool prepareDatabase(const QString& path, bool append)
{
    if (!isServerLocation(path) && !QFileInfo::exists(path)) {
        db::createDatabase(path);
        return true;
    }
    const auto database = db::openDatabase(path);
    db::verifyDatabase(*database);
    const bool periods = !database->query(u"SELECT pdate FROM Periods LIMIT 1"_s)->eof();
    const bool rows = !database->query(u"SELECT pdate FROM Dirs LIMIT 1"_s)->eof();
    if ((periods || rows) && !append) {
        throw Error(u"%1 holds recorded periods already; add --append to write the sample "
                    "beside them"_s.arg(displayLocation(path)));
    }
    return false;
}

} // namespace

QDateTime latestWholeHour(const QDateTime& now)
{
    return QDateTime(now.date(), QTime(now.time().hour(), 0));
}

SampleSummary writeSample(const QString& path, const SampleOptions& options,
                          const std::function<void(const SampleProgress&)>& progress)
{
    SampleSummary summary;
    summary.created = prepareDatabase(path, options.append);
    summary.periods = options.periods;
    summary.nodes = options.nodes;
    summary.first = stampOf(options, 0);
    summary.last = stampOf(options, options.periods - 1);

    // The node in the middle of the list is first seen half way; the first node's last drive
    // fills up.
    std::vector<std::unique_ptr<SampleNode>> nodes;
    const int late = options.nodes >= 2 ? options.nodes / 2 : -1;
    for (int n = 0; n < options.nodes; ++n) {
        nodes.push_back(
            std::make_unique<SampleNode>(n, options, n == late ? options.periods / 2 : 0));
    }
    if (!nodes.empty()) {
        nodes.front()->fillDrive(nodes.front()->drives().size() - 1);
        summary.firstNode = nodes.front()->name();
        summary.lastNode = nodes.back()->name();
    }
    std::vector<std::unique_ptr<Kesz>> gateways;
    const QString folder = QFileInfo(path).absolutePath();
    for (const auto& node : nodes) {
        node->sizeDrives();
        auto gateway = std::make_unique<Kesz>(folder, Kesz::MessageSink());
        gateway->useDatabase(path);
        gateway->setNodename(node->name());
        // A file made for the sample has nothing to lose yet: its saves need not wait for the
        // disk. Saves into an existing database stay safe.
        gateway->setScratchSaves(summary.created);
        gateways.push_back(std::move(gateway));
    }

    QStringList paths;
    QList<qint64> sizes;
    QStringList driveNames;
    QList<qint64> free;
    QList<qint64> size;
    for (int t = 0; t < options.periods; ++t) {
        const QDateTime stamp = stampOf(options, t);
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            SampleNode& node = *nodes[n];
            Kesz& kesz = *gateways[n];
            if (t < node.born()) {
                continue;
            }
            if (t == node.born()) {
                // What a node's first monitor run and its configuration program leave in Todo.
                (void)kesz.DefaultLevel();
                kesz.SetDefaultLevel(qint16(node.levels()));
                kesz.SetLogFile(node.windows() ? u"C:\\Kestrom\\volmarks.log"_s
                                               : u"/opt/kestrom/volmarks.log"_s);
            }
            node.computeSizes(t);
            qint64 nodeTotal = 0;
            const qsizetype parents = node.entries(paths, sizes, nodeTotal);
            node.disks(driveNames, free, size);
            kesz.setPdate(stamp);
            kesz.beginSave();
            kesz.SaveFree(driveNames, free, size, driveNames.size());
            kesz.SaveDirs(paths, sizes, paths.size(), nodeTotal);
            kesz.AddPeriod(kesz.pdate());
            kesz.commitSave();
            summary.dirsRows += paths.size() + 1;
            summary.parentsRows += parents;
            summary.disksRows += driveNames.size();
        }
        if (progress) {
            progress({t + 1, options.periods, stamp, summary.dirsRows});
        }
    }
    return summary;
}

} // namespace kestrom::dbtool
