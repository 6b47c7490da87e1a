// End-to-end tests of the monitor. Each test installs the built volmarks in a scratch program
// folder of its own (with its own location file), names a scratch tree as drive C: through the
// "Drives" setting of a scratch settings store, starts it as a scheduler would, and reads back
// the database (made by the built volmarkdb) and the log.

#include "database.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A run that has not ended after this long (ms) is taken to be waiting for something.
constexpr int kRunTimeoutMs = 60'000;
// Width of the log's print zones, in columns.
constexpr qsizetype kZoneWidth = 14;
// Texts of this many characters or more are never stored.
constexpr qsizetype kMaxText = 255;

// The node name the monitor records: the host name, trimmed.
QString hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return QString::fromLocal8Bit(name).trimmed();
}

// The period stamp of a run started at `moment` (no Dawn setting), as the database stores it:
// the nearest whole hour, half past rounding up.
QString nearestHour(const QDateTime& moment)
{
    const QDateTime later = moment.addSecs(30 * 60);
    return QDateTime(later.date(), QTime(later.time().hour(), 0))
        .toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

// ---- Trees -------------------------------------------------------------------------------

// An open file descriptor, closed with its owner.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {}
    ~Fd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }

private:
    int m_fd;
};

// Makes directory `name` below the open directory `parent` and opens it. Names are bytes and
// work relative to descriptors, so that any name the file system takes can be made at any depth.
Fd makeDirAt(int parent, const QByteArray& name)
{
    if (::mkdirat(parent, name.constData(), 0755) != 0) {
        return Fd();
    }
    return Fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A file of `size` bytes below the open directory `dir`.
bool writeFileAt(int dir, const QByteArray& name, qint64 size)
{
    const Fd fd(::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd.valid() && ::ftruncate(fd.get(), off_t(size)) == 0;
}

// Removes `name` below `parent` and everything in it, relative to descriptors so that branches
// deeper than PATH_MAX go too; symbolic links are removed, never followed.
void removeTreeAt(int parent, const char* name)
{
    struct stat info = {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* listing = ::fdopendir(fd); // owns fd from here on
        if (listing == nullptr) {
            ::close(fd);
        } else {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(listing)) {
                const std::string entryName = entry->d_name;
                if (entryName != "." && entryName != "..") {
                    names.push_back(entryName);
                }
            }
            for (const std::string& entryName : names) {
                removeTreeAt(::dirfd(listing), entryName.c_str());
            }
            ::closedir(listing);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// File lengths by path relative to a tree's root; directories are made as needed.
using Files = QMap<QString, qint64>;

void makeTree(const QString& root, const Files& files)
{
    QVERIFY(QDir().mkpath(root));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        kestrom::test::writeFile(QDir(root).filePath(it.key()), it.value());
    }
}

// The tree C:\A\B\f (10 bytes) with g (5 bytes) in the root.
const Files kExampleTree = {{u"A/B/f"_s, 10}, {u"g"_s, 5}};

// Fills `dir` with `fanout` subdirectories d0, d1, ..., each holding a file of one byte and,
// while `depth` is above 1, the same again. Returns the number of directories made, -1 on failure.
qint64 makeFanTree(int dir, int fanout, int depth)
{
    qint64 made = 0;
    for (int i = 0; i < fanout; ++i) {
        const Fd sub = makeDirAt(dir, QByteArray("d") + QByteArray::number(i));
        if (!sub.valid() || !writeFileAt(sub.get(), "f", 1)) {
            return -1;
        }
        ++made;
        if (depth > 1) {
            const qint64 below = makeFanTree(sub.get(), fanout, depth - 1);
            if (below < 0) {
                return -1;
            }
            made += below;
        }
    }
    return made;
}

// A fan tree at `root`; returns its directory count (each directory holds one byte), -1 on failure.
qint64 makeFanTree(const QString& root, int fanout, int depth)
{
    const Fd dir = makeDirAt(AT_FDCWD, QFile::encodeName(root));
    return dir.valid() ? makeFanTree(dir.get(), fanout, depth) : -1;
}

// Dirs rows of one run when every directory of the tree is broken down: the node, the drive,
// the root's dot entry, and each directory's own row and dot entry.
qint64 fullyBrokenDownRows(qint64 directories)
{
    return 3 + 2 * directories;
}

// ---- Databases ---------------------------------------------------------------------------

// A new database at `path`, made by the built volmarkdb.
bool createDatabase(const QString& path, int levels)
{
    QProcess tool;
    tool.start(kestrom::test::builtProgram(u"dbtool/volmarkdb"_s),
               {u"create"_s, path, u"--levels"_s, QString::number(levels)});
    return tool.waitForFinished(kRunTimeoutMs) && tool.exitStatus() == QProcess::NormalExit
           && tool.exitCode() == 0;
}

// The rows of a query on the database at `path`; fails the test when the database cannot be read.
QList<QVariantList> select(const QString& path, const QString& sql,
                           const kestrom::db::Params& params = {})
{
    QList<QVariantList> rows;
    try {
        rows = kestrom::test::queryRows(path, sql, params);
    } catch (const kestrom::db::DbError& error) {
        QTest::qFail(qPrintable(error.description()), __FILE__, __LINE__);
    }
    return rows;
}

// The first value of a query's first row: a count or a single figure.
qint64 count(const QString& path, const QString& sql, const kestrom::db::Params& params = {})
{
    return select(path, sql, params).value(0).value(0).toLongLong();
}

// Gives `node` its own Todo row with `levels`, as the configuration program would.
bool addNodeRow(const QString& path, const QString& node, int levels)
{
    try {
        kestrom::test::addNodeRow(path, node, levels);
    } catch (const kestrom::db::DbError& error) {
        qWarning() << error.description();
        return false;
    }
    return true;
}

// A Dirs row as read back.
struct DirRow
{
    QString pdate;
    QString parent;
    QString dir;
    qint64 size = 0;

    [[nodiscard]] QString path() const { return parent + u'\\' + dir; }
    // "DirParent|Dir|Volmark", the form the expectations are written in.
    [[nodiscard]] QString text() const
    {
        return parent + u'|' + dir + u'|' + QString::number(size);
    }
};

QList<DirRow> dirRows(const QString& path)
{
    QList<DirRow> rows;
    for (const QVariantList& row :
         select(path, u"SELECT pdate, DirParent, Dir, Volmark FROM Dirs"_s)) {
        rows.append({row[0].toString(), row[1].toString(), row[2].toString(), row[3].toLongLong()});
    }
    return rows;
}

QStringList sortedTexts(const QList<DirRow>& rows)
{
    QStringList texts;
    for (const DirRow& row : rows) {
        texts.append(row.text());
    }
    texts.sort();
    return texts;
}

// Where the rows of a broken-down place do not add up: for every path that is the DirParent of
// rows of a stamp (R aside), the place's own row must hold the sum of the rows below it plus
// `unrecorded`, what was counted there but has no row of its own. One text per mismatch.
QStringList sumMismatches(const QList<DirRow>& rows, const QMap<QString, qint64>& unrecorded = {})
{
    using Place = std::pair<QString, QString>; // stamp, path
    QMap<Place, qint64> own;
    QMap<Place, qint64> below;
    for (const DirRow& row : rows) {
        own.insert({row.pdate, row.path()}, row.size);
        if (row.parent != u"R"_s) {
            below[{row.pdate, row.parent}] += row.size;
        }
    }
    QStringList mismatches;
    for (auto it = below.cbegin(); it != below.cend(); ++it) {
        const QString& path = it.key().second;
        const auto place = own.constFind(it.key());
        const qint64 expected = it.value() + unrecorded.value(path);
        if (place == own.cend()) {
            mismatches.append(u"no row of its own: "_s + path);
        } else if (*place != expected) {
            mismatches.append(u"%1 holds %2, the rows below it add up to %3"_s.arg(
                path, QString::number(*place), QString::number(expected)));
        }
    }
    return mismatches;
}

// Why a Dirs row's path is not a well-formed path below R\node\C:; empty when it is.
QString pathFault(const DirRow& row, const QString& node)
{
    if (row.parent.size() >= kMaxText || row.dir.size() >= kMaxText) {
        return u"a text of 255 characters or more: "_s + row.path();
    }
    const QStringList parts = row.path().split(u'\\');
    if (parts.size() < 2 || parts[0] != u"R"_s || parts[1] != node
        || (parts.size() > 2 && parts[2] != u"C:"_s)) {
        return u"not below R\\node\\C: "_s + row.path();
    }
    for (qsizetype i = 3; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part == u".."_s || (part == u"."_s && i + 1 < parts.size())
            || part.contains(QChar(0))) {
            return u"a bad component in "_s + row.path();
        }
    }
    return {};
}

// ---- Running the monitor -----------------------------------------------------------------

// The locale the monitors run in (LC_ALL), so that the date-times of their logs are known.
constexpr auto kRunLocaleName = u"en_GB.UTF-8";

QLocale runLocale()
{
    return QLocale(QLocale::English, QLocale::UnitedKingdom);
}

// The log's lines, each without its leading date-time (as the run's locale writes a moment
// between `from` and `to`) and without the padding to the next print zone; a line whose
// date-time is not followed by exactly that padding, or that has none, stays whole.
QStringList logItems(const QByteArray& log, const QDateTime& from, const QDateTime& to)
{
    const QLocale locale = runLocale();
    QStringList stamps;
    for (QDateTime moment = from.addSecs(-1); moment <= to.addSecs(1); moment = moment.addSecs(1)) {
        stamps.append(locale.toString(moment.date(), QLocale::ShortFormat) + u' '
                      + locale.toString(moment.time(), QLocale::LongFormat));
    }
    QString text = QString::fromUtf8(log);
    if (text.endsWith(u"\r\n"_s)) {
        text.chop(2);
    }
    QStringList items;
    if (text.isEmpty()) {
        return items;
    }
    for (const QString& line : text.split(u"\r\n"_s)) {
        QString item = line;
        for (const QString& stamp : stamps) {
            if (!line.startsWith(stamp)) {
                continue;
            }
            const qsizetype zone = (stamp.size() + kZoneWidth - 1) / kZoneWidth * kZoneWidth;
            const QStringView gap = QStringView(line).mid(stamp.size(), zone - stamp.size());
            if (std::all_of(gap.begin(), gap.end(), [](QChar c) { return c == u' '; })) {
                item = line.mid(zone);
            }
            break;
        }
        items.append(item);
    }
    return items;
}

QByteArray locationLine(const QString& database)
{
    QByteArray line = QFile::encodeName(database);
    line.append("\r\n");
    return line;
}

// A monitor installed as on a node: the built program copied into a program folder of its own,
// with `location` as its location file (none when nullopt).
class Installation
{
public:
    explicit Installation(const std::optional<QByteArray>& location)
    {
        m_valid = m_dir.isValid()
                  && QFile::copy(kestrom::test::builtProgram(u"monitor/app/volmarks"_s), program());
        if (m_valid && location) {
            QFile file(m_dir.filePath(u"dbloc.txt"_s));
            m_valid = file.open(QIODevice::WriteOnly) && file.write(*location) == location->size();
        }
    }

    [[nodiscard]] bool isValid() const { return m_valid; }
    [[nodiscard]] QString program() const { return m_dir.filePath(u"volmarks"_s); }
    // As the program names it: its own folder is the real path of its executable's folder.
    [[nodiscard]] QString logPath() const
    {
        return QFileInfo(m_dir.path()).canonicalFilePath() + u"/volmarks.log"_s;
    }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// A settings store of its own whose "Drives" setting names `tree` as drive C:, and the
// environment that points a monitor at it.
class DriveSettings
{
public:
    // `options`: more lines of the section "Options".
    explicit DriveSettings(const QString& tree, const QByteArray& options = {})
        : m_environment(QProcessEnvironment::systemEnvironment())
    {
        QFile file(m_dir.filePath(u"Kestrom/Kestrom.conf"_s));
        // Quoted: the settings store reads an unquoted ";" as the start of a comment.
        const QByteArray ini =
            "[Options]\nDrives=\"C:=" + QFile::encodeName(tree) + "\"\n" + options;
        m_valid = m_dir.isValid() && QDir(m_dir.path()).mkpath(u"Kestrom"_s)
                  && file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size();
        m_environment.insert(u"XDG_CONFIG_HOME"_s, m_dir.path());
        m_environment.insert(u"LC_ALL"_s, QString::fromUtf16(kRunLocaleName));
    }

    [[nodiscard]] bool isValid() const { return m_valid; }
    [[nodiscard]] const QProcessEnvironment& environment() const { return m_environment; }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    bool m_valid = false;
};

// What one monitor run left behind besides the database.
struct Run
{
    bool finished = false; // ended by itself within the time limit
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray standardError;
    QByteArray log;    // the log file as written
    QStringList items; // the log's lines as logItems() gives them

    // The log and the error output, for failure messages.
    [[nodiscard]] QByteArray report() const
    {
        return "--- log:\n" + log + "--- stderr:\n" + standardError;
    }
    // Ended by itself, with status 0 and a log that ends with "Finished".
    [[nodiscard]] bool clean() const
    {
        return finished && exitStatus == QProcess::NormalExit && exitCode == 0 && !items.isEmpty()
               && items.last() == u"Finished"_s;
    }
};

// One monitor started as a scheduler starts it: no arguments, nothing on its standard input.
// With `nodeName` it runs in a UTS namespace of its own whose host name is `nodeName`, as if it
// ran on another node.
class MonitorRun
{
public:
    MonitorRun(const Installation& node, const DriveSettings& settings,
               const QString& nodeName = {})
        : m_logPath(node.logPath())
        , m_started(QDateTime::currentDateTime())
    {
        m_process.setProcessEnvironment(settings.environment());
        m_process.setStandardInputFile(QProcess::nullDevice());
        if (!nodeName.isEmpty()) {
            // In the child, between fork and exec: a host name of its own, which may hold any
            // character the kernel takes (the hostname tool refuses a backslash).
            const QByteArray name = nodeName.toUtf8();
            m_process.setChildProcessModifier([name] {
                if (::unshare(CLONE_NEWUTS) != 0
                    || ::sethostname(name.constData(), std::size_t(name.size())) != 0) {
                    ::_exit(127);
                }
            });
        }
        m_process.start(node.program(), {});
    }

    [[nodiscard]] QProcess& process() { return m_process; }
    [[nodiscard]] QString logPath() const { return m_logPath; }

    [[nodiscard]] Run wait(int timeoutMs = kRunTimeoutMs)
    {
        Run run;
        run.finished = m_process.waitForFinished(timeoutMs);
        if (!run.finished) {
            m_process.kill();
            m_process.waitForFinished();
        }
        run.exitStatus = m_process.exitStatus();
        run.exitCode = m_process.exitCode();
        run.standardError = m_process.readAllStandardError();
        QFile log(m_logPath);
        if (log.open(QIODevice::ReadOnly)) {
            run.log = log.readAll();
        }
        run.items = logItems(run.log, m_started, QDateTime::currentDateTime());
        return run;
    }

private:
    QProcess m_process;
    QString m_logPath;
    QDateTime m_started;
};

Run runMonitor(const Installation& node, const DriveSettings& settings)
{
    return MonitorRun(node, settings).wait();
}

// What stands where the central database should be, in the runs that cannot save.
enum class Target
{
    NoLocationFile,
    EmptyLocationFile, // no line at all
    BlankLocationLine, // a line that names nothing
    MissingFile,
    TextFile,
    ForeignDatabase,   // an SQLite file without our tables
    UnreachableServer, // a server URI with a password, on a port where no server answers
};

constexpr char kServerPassword[] = "S3cretPw";

} // namespace

Q_DECLARE_METATYPE(Target)

class EndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recordsTree_data();
    void recordsTree();
    void logLayout();
    void failsWithoutDatabase_data();
    void failsWithoutDatabase();
    void commandLine_data();
    void commandLine();
    void hostileTree();
    void secondRunReplacesFirst();
    void concurrentNodes_data();
    void concurrentNodes();
    void savesWaitForTheLock_data();
    void savesWaitForTheLock();
    void killedDuringSave_data();
    void killedDuringSave();
    void failedRunSavesNothing_data();
    void failedRunSavesNothing();
    void hostNameWithBackslash();

private:
    QString m_node;
    // The tree of the kill runs, made once for all of them.
    std::unique_ptr<QTemporaryDir> m_bigTree;
    qint64 m_bigTreeDirectories = -1;
};

void EndToEndTest::initTestCase()
{
    for (const QString& program : {u"monitor/app/volmarks"_s, u"dbtool/volmarkdb"_s}) {
        const QString path = kestrom::test::builtProgram(program);
        QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));
    }
    m_node = hostName();
    QVERIFY(!m_node.isEmpty());
}

void EndToEndTest::recordsTree_data()
{
    QTest::addColumn<QString>("engine"); // of the central database
    QTest::addColumn<Files>("files");
    QTest::addColumn<int>("databaseLevels");
    QTest::addColumn<QVariant>("nodeLevels"); // the node's own Todo row, when it has one
    QTest::addColumn<QStringList>("dirs");    // DirParent|Dir|Volmark, %1 standing for the node
    QTest::addColumn<QStringList>("parents");

    const QStringList levels2 = {uR"(R|%1|15)"_s, uR"(R\%1|C:|15)"_s, uR"(R\%1\C:|.|5)"_s,
                                 uR"(R\%1\C:|A|10)"_s};
    const QStringList levels3 =
        levels2 + QStringList{uR"(R\%1\C:\A|.|0)"_s, uR"(R\%1\C:\A|B|10)"_s};
    const QStringList parents2 = {uR"(R\%1)"_s, uR"(R\%1\C:)"_s};
    const QStringList parents3 = parents2 + QStringList{uR"(R\%1\C:\A)"_s};

    for (const QString& engine : kestrom::test::engines()) {
        QTest::addRow("levels 2 from the default row, %s", qPrintable(engine))
            << engine << kExampleTree << 2 << QVariant() << levels2 << parents2;
        QTest::addRow("levels 3 from the default row, %s", qPrintable(engine))
            << engine << kExampleTree << 3 << QVariant() << levels3 << parents3;
        QTest::addRow("levels 2 from the node's row, %s", qPrintable(engine))
            << engine << kExampleTree << 3 << QVariant(2) << levels2 << parents2;
    }
    QTest::newRow("hidden files and directories")
        << u"sqlite"_s
        << Files{{u".profile"_s, 7}, {u".cache/.x"_s, 3}, {u".cache/y"_s, 2}, {u"docs/.keep"_s, 4}}
        << 3 << QVariant()
        << QStringList{uR"(R|%1|16)"_s,          uR"(R\%1|C:|16)"_s,     uR"(R\%1\C:|.|7)"_s,
                       uR"(R\%1\C:|.cache|5)"_s, uR"(R\%1\C:|docs|4)"_s, uR"(R\%1\C:\.cache|.|5)"_s,
                       uR"(R\%1\C:\docs|.|4)"_s}
        << QStringList{uR"(R\%1)"_s, uR"(R\%1\C:)"_s, uR"(R\%1\C:\.cache)"_s, uR"(R\%1\C:\docs)"_s};
}

void EndToEndTest::recordsTree()
{
    QFETCH(QString, engine);
    QFETCH(Files, files);
    QFETCH(int, databaseLevels);
    QFETCH(QVariant, nodeLevels);
    QFETCH(QStringList, dirs);
    QFETCH(QStringList, parents);

    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    makeTree(tree, files);
    QString database = scratch.filePath(u"volmark.mdb"_s);
    std::optional<kestrom::test::ServerDatabase> server;
    if (engine == u"postgresql"_s) {
        server.emplace();
        database = server->location();
    }
    QVERIFY(createDatabase(database, databaseLevels));
    if (nodeLevels.isValid()) {
        QVERIFY(addNodeRow(database, m_node, nodeLevels.toInt()));
    }
    const Installation node(locationLine(database));
    const DriveSettings settings(tree);
    QVERIFY(node.isValid() && settings.isValid());

    const QDateTime before = QDateTime::currentDateTime();
    const Run run = runMonitor(node, settings);
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY2(run.clean(), run.report().constData());

    // One period, a whole hour: the start of the run rounded to the nearest hour.
    const QList<QVariantList> periods = select(database, u"SELECT pdate FROM Periods"_s);
    QCOMPARE(periods.size(), 1);
    const QString stamp = periods[0][0].toString();
    QVERIFY2(stamp == nearestHour(before) || stamp == nearestHour(after), qPrintable(stamp));

    const QList<DirRow> rows = dirRows(database);
    for (const DirRow& row : rows) {
        QCOMPARE(row.pdate, stamp);
    }
    QStringList expectedDirs;
    for (const QString& text : dirs) {
        expectedDirs.append(text.arg(m_node));
    }
    expectedDirs.sort();
    QCOMPARE(sortedTexts(rows), expectedDirs);

    QStringList recordedParents;
    for (const QVariantList& row :
         select(database, u"SELECT DISTINCT pdate, DirParent FROM Parents"_s)) {
        QCOMPARE(row[0].toString(), stamp);
        recordedParents.append(row[1].toString());
    }
    recordedParents.sort();
    QStringList expectedParents;
    for (const QString& text : parents) {
        expectedParents.append(text.arg(m_node));
    }
    expectedParents.sort();
    QCOMPARE(recordedParents, expectedParents);

    // The drive's Disks row names the same place as its Dirs row.
    const QList<QVariantList> disks =
        select(database, u"SELECT pdate, DiskParent, Disk, DiskFree, DiskSize FROM Disks"_s);
    QCOMPARE(disks.size(), 1);
    QCOMPARE(disks[0][0].toString(), stamp);
    QCOMPARE(disks[0][1].toString(), u"R\\"_s + m_node);
    QCOMPARE(disks[0][2].toString(), u"C:"_s);
    QVERIFY(disks[0][4].toLongLong() > 0);
    QVERIFY(disks[0][3].toLongLong() >= 0 && disks[0][3].toLongLong() <= disks[0][4].toLongLong());

    // The node's Todo row: its level as it was (or -1, "the default applies") and the log's path.
    const QList<QVariantList> todo = select(
        database, u"SELECT Levels, LogFile FROM Todo WHERE Nodename = ?1 AND DirParent = 'R'"_s,
        {m_node});
    QCOMPARE(todo.size(), 1);
    QCOMPARE(todo[0][0].toInt(), nodeLevels.isValid() ? nodeLevels.toInt() : -1);
    QCOMPARE(todo[0][1].toString(), node.logPath());
}

void EndToEndTest::logLayout()
{
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    makeTree(tree, kExampleTree);
    const QString database = scratch.filePath(u"volmark.mdb"_s);
    QVERIFY(createDatabase(database, 3));
    const Installation node(locationLine(database));
    const DriveSettings settings(tree);
    QVERIFY(node.isValid() && settings.isValid());

    const Run first = runMonitor(node, settings);
    QVERIFY2(first.finished && first.exitStatus == QProcess::NormalExit,
             first.report().constData());
    QCOMPARE(first.exitCode, 0);

    // Every line ends with CR LF, and neither CR nor LF stands alone.
    QVERIFY(first.log.endsWith("\r\n"));
    QCOMPARE(first.log.count('\n'), first.log.count("\r\n"));
    QCOMPARE(first.log.count('\r'), first.log.count("\r\n"));

    // The whole log of a clean run, each item at the zone after its date-time.
    const QList<QVariantList> disk = select(database, u"SELECT DiskFree, DiskSize FROM Disks"_s);
    QCOMPARE(disk.size(), 1);
    const QStringList expected = {u"Setting nodename"_s,
                                  m_node,
                                  u"Getting Levels"_s,
                                  u" 3 "_s,
                                  u"Setting logfile path - "_s + node.logPath(),
                                  u"Getting drives"_s,
                                  u" 1  drives"_s,
                                  u"Initialising arrays"_s,
                                  QString(),
                                  u"Getting drive characteristics for C:"_s,
                                  u"Free:  %1 "_s.arg(disk[0][0].toLongLong()),
                                  u"Size:  %1 "_s.arg(disk[0][1].toLongLong()),
                                  u"Sizing drive directories"_s,
                                  QString(),
                                  u"Saving drive characteristic info"_s,
                                  u"Saving directory sizes"_s,
                                  u"Adding period if..."_s,
                                  u"Finished"_s};
    QCOMPARE(first.items, expected);

    // This locale's date-time is shorter than 28 characters, so items start at column 29.
    const QList<QByteArray> lines = first.log.split('\n');
    QCOMPARE(lines[0].indexOf("Setting nodename"), 28);
    QVERIFY(lines[0].left(28).endsWith(' '));
    QCOMPARE(lines[6].mid(28), QByteArray(" 1  drives\r"));

    // The next run starts its log afresh: nothing of a longer earlier log may remain.
    {
        QFile stale(node.logPath());
        QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(stale.write(QByteArray("stale line\r\n").repeated(5000)) > 0);
    }
    const Run second = runMonitor(node, settings);
    QVERIFY2(second.clean(), second.report().constData());
    QVERIFY(!second.log.contains("stale"));
    QCOMPARE(second.items.first(), u"Setting nodename"_s);
    QCOMPARE(second.items.count(u"Setting nodename"_s), 1);
}

void EndToEndTest::failsWithoutDatabase_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("configureMessage"); // "Database must be configured, ..." expected
    QTest::addColumn<bool>("configured");       // the location file names a database

    QTest::newRow("no location file") << Target::NoLocationFile << true << false;
    QTest::newRow("empty location file") << Target::EmptyLocationFile << false << false;
    QTest::newRow("blank location line") << Target::BlankLocationLine << true << false;
    QTest::newRow("missing database file") << Target::MissingFile << false << true;
    QTest::newRow("text file") << Target::TextFile << false << true;
    QTest::newRow("database without the tables") << Target::ForeignDatabase << false << true;
    QTest::newRow("unreachable server") << Target::UnreachableServer << false << true;
}

void EndToEndTest::failsWithoutDatabase()
{
    QFETCH(Target, target);
    QFETCH(bool, configureMessage);
    QFETCH(bool, configured);

    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    makeTree(tree, kExampleTree);
    const QString database = scratch.filePath(u"volmark.mdb"_s);
    std::optional<QByteArray> location = locationLine(database);
    switch (target) {
    case Target::NoLocationFile:
        location.reset();
        break;
    case Target::EmptyLocationFile:
        location = QByteArray();
        break;
    case Target::BlankLocationLine:
        location = QByteArray("\r\n");
        break;
    case Target::MissingFile:
        break;
    case Target::UnreachableServer:
        location =
            "postgresql://kestrom:" + QByteArray(kServerPassword) + "@127.0.0.1:1/kestrom\r\n";
        break;
    case Target::TextFile: {
        QFile text(database);
        QVERIFY(text.open(QIODevice::WriteOnly));
        QVERIFY(text.write(QByteArray("These are notes, not a database.\n").repeated(100)) > 0);
        break;
    }
    case Target::ForeignDatabase:
        // An empty file is an empty SQLite database: give it a table of its own.
        kestrom::test::writeFile(database, 0);
        try {
            const auto db = kestrom::db::openDatabase(database);
            db->execute(u"CREATE TABLE Notes (Line TEXT)"_s);
            db->execute(u"INSERT INTO Notes VALUES ('not ours')"_s);
        } catch (const kestrom::db::DbError& error) {
            QFAIL(qPrintable(error.description()));
        }
        break;
    }
    QByteArray before;
    if (QFile file(database); file.open(QIODevice::ReadOnly)) {
        before = file.readAll();
    }
    const bool existed = QFileInfo::exists(database);

    const Installation node(location);
    const DriveSettings settings(tree);
    QVERIFY(node.isValid() && settings.isValid());
    const Run run = runMonitor(node, settings);

    // It ended by itself (nothing waits for an answer), with a failure status.
    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, run.report().constData());
    QVERIFY2(run.exitCode != 0, run.report().constData());
    // A location's password is in no line of the log or the error output.
    QVERIFY2(!run.log.contains(kServerPassword) && !run.standardError.contains(kServerPassword),
             run.report().constData());

    const QString message = u"Database must be configured, please review installation."_s;
    QCOMPARE(run.items.contains(message), configureMessage);
    QCOMPARE(run.standardError.contains(message.toUtf8()), configureMessage);
    const auto startsWith = [](const QString& prefix) {
        return [prefix](const QString& item) {
            return item.startsWith(prefix);
        };
    };

    if (!configured) {
        // Nowhere to save: the run ends before the drive survey and the walk.
        const QString stop = u"No database is configured: nothing is measured"_s;
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.items.value(run.items.size() - 1), stop);
        QVERIFY2(run.standardError.contains(stop.toUtf8()), run.report().constData());
        QVERIFY2(!run.items.contains(u"Getting drives"_s), run.report().constData());
        QVERIFY2(!run.items.contains(u"Sizing drive directories"_s), run.report().constData());
        QVERIFY(std::none_of(run.items.begin(), run.items.end(), startsWith(u"ErrMainSave: "_s)));
        return;
    }

    // The measuring went on at level 0 and ended in one save failure at the first save.
    QVERIFY2(std::any_of(run.items.begin(), run.items.end(), startsWith(u"ErrMain: "_s)),
             run.report().constData());
    QVERIFY2(run.items.contains(u" 0 "_s), run.report().constData());
    QVERIFY2(run.items.contains(u"Sizing drive directories"_s), run.report().constData());
    QCOMPARE(std::count_if(run.items.begin(), run.items.end(), startsWith(u"ErrMainSave: "_s)),
             qsizetype(1));
    QVERIFY(run.items.last().startsWith(u"ErrMainSave: "_s));
    QCOMPARE(run.items.value(run.items.size() - 2), u"Saving drive characteristic info"_s);

    // Nothing was written: the file is as it was, or still absent, with no journal beside it.
    QCOMPARE(QFileInfo::exists(database), existed);
    if (existed) {
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == before);
    }
    QVERIFY(!QFileInfo::exists(database + u"-journal"_s));
}

void EndToEndTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // on stdout when the status is 0, on stderr otherwise

    QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << u"Usage: volmarks"_s;
    QTest::newRow("-h") << QStringList{u"-h"_s} << 0 << u"Usage: volmarks"_s;
    QTest::newRow("--version") << QStringList{u"--version"_s} << 0 << u"volmarks 0."_s;
    QTest::newRow("unknown option")
        << QStringList{u"--dry-run"_s} << 2 << u"unexpected argument: --dry-run"_s;
    QTest::newRow("--help and more")
        << QStringList{u"--help"_s, u"x"_s} << 2 << u"Usage: volmarks"_s;
}

// Asking for help or the version, or a wrong command line, measures and saves nothing.
void EndToEndTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);

    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    makeTree(tree, kExampleTree);
    const QString database = scratch.filePath(u"volmark.mdb"_s);
    QVERIFY(createDatabase(database, 3));
    const Installation node(locationLine(database));
    const DriveSettings settings(tree);
    QVERIFY(node.isValid() && settings.isValid());

    QProcess process;
    process.setProcessEnvironment(settings.environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(node.program(), arguments);
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), status);
    QVERIFY2((status == 0 ? out : err).contains(output), qPrintable(out + err));
    QVERIFY2(!QFileInfo::exists(node.logPath()), "a run was started");
    QCOMPARE(count(database, u"SELECT count(*) FROM Todo"_s), qint64(1));
}

void EndToEndTest::hostileTree()
{
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    // The deep branch is beyond what path-based removal reaches.
    const auto removeTree =
        qScopeGuard([&tree] { removeTreeAt(AT_FDCWD, QFile::encodeName(tree).constData()); });

    const QByteArray name254(254, 'a');
    const QByteArray name255(255, 'b');
    qint64 total = 0;
    {
        const Fd root = makeDirAt(AT_FDCWD, QFile::encodeName(tree));
        QVERIFY(root.valid());
        const auto dirWithFile = [&total](int parent, const QByteArray& name, qint64 size) {
            const Fd dir = makeDirAt(parent, name);
            total += size;
            return dir.valid() && writeFileAt(dir.get(), "f", size);
        };
        QVERIFY(dirWithFile(root.get(), "q\"uote", 11));
        QVERIFY(dirWithFile(root.get(), "it's", 13));
        QVERIFY(dirWithFile(root.get(), "back\\slash", 17));
        QVERIFY(dirWithFile(root.get(), "\xff\xfe-not-utf8", 19));

        const Fd longNames = makeDirAt(root.get(), "long");
        QVERIFY(longNames.valid());
        QVERIFY(dirWithFile(longNames.get(), name254, 23));
        QVERIFY(dirWithFile(longNames.get(), name255, 29)); // NAME_MAX: the longest name there is

        // 30 levels of 200-character names: about 6000 bytes of path, beyond PATH_MAX.
        Fd deep = makeDirAt(root.get(), "deep");
        for (int level = 0; level < 30 && deep.valid(); ++level) {
            deep = makeDirAt(deep.get(), QByteArray::number(level).leftJustified(200, 'x'));
        }
        QVERIFY(deep.valid());
        QVERIFY(writeFileAt(deep.get(), "bottom", 31));
        total += 31;

        // Links count with their own length (that of the text they hold), never followed.
        const Fd links = makeDirAt(root.get(), "links");
        QVERIFY(links.valid());
        QCOMPARE(::symlinkat("..", links.get(), "up"), 0); // a loop back to the root
        QCOMPARE(::symlinkat("nowhere/at/all", links.get(), "dangling"), 0);
        total += 2 + 14;
    }

    const QString database = scratch.filePath(u"volmark.mdb"_s);
    QVERIFY(createDatabase(database, 9));
    const Installation node(locationLine(database));
    const DriveSettings settings(tree);
    QVERIFY(node.isValid() && settings.isValid());
    const Run run = runMonitor(node, settings);
    QVERIFY2(run.clean(), run.report().constData());
    for (const QString& item : run.items) {
        QVERIFY2(!item.startsWith(u"ErrMain"_s), qPrintable(item));
    }

    // Every row names a well-formed place of its own: no two rows of the run share a path.
    const QList<DirRow> rows = dirRows(database);
    QSet<QString> paths;
    for (const DirRow& row : rows) {
        const QString fault = pathFault(row, m_node);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY2(!paths.contains(row.path()), qPrintable(row.path()));
        paths.insert(row.path());
    }
    const QStringList texts = sortedTexts(rows);
    const QString drive = uR"(R\%1\C:)"_s.arg(m_node);
    const QStringList expected = {
        uR"(R|%1|)"_s.arg(m_node) + QString::number(total),
        uR"(R\%1|C:|)"_s.arg(m_node) + QString::number(total),
        drive + uR"(|q"uote|11)"_s,
        drive + uR"(|it's|13)"_s,
        drive + uR"(|back/slash|17)"_s, // a backslash cannot stand in a recorded name
        drive + uR"(|long|52)"_s,       // with the 255-character directory that has no row
        drive + uR"(\long|)"_s + QString::fromLatin1(name254) + u"|23"_s,
        drive + uR"(|deep|31)"_s,
        drive + uR"(|links|16)"_s,
        drive + uR"(\links|.|16)"_s,
    };
    for (const QString& text : expected) {
        QVERIFY2(texts.contains(text), qPrintable(text));
    }
    const auto notUtf8 = std::find_if(rows.begin(), rows.end(), [&](const DirRow& row) {
        return row.parent == drive && row.size == 19;
    });
    QVERIFY(notUtf8 != rows.end());
    QVERIFY(!notUtf8->dir.trimmed().isEmpty());
    for (const DirRow& row : rows) {
        QVERIFY2(row.dir != QString::fromLatin1(name255), qPrintable(row.parent));
    }

    const QStringList mismatches = sumMismatches(rows, {{drive + u"\\long"_s, 29}});
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u'\n')));

    // The viewer builds its tree from Parents: every place that has rows is listed there.
    QSet<QString> parents;
    for (const QVariantList& row : select(database, u"SELECT DirParent FROM Parents"_s)) {
        QVERIFY2(row[0].toString().size() < kMaxText, qPrintable(row[0].toString()));
        parents.insert(row[0].toString());
    }
    for (const DirRow& row : rows) {
        QVERIFY2(row.parent == u"R"_s || parents.contains(row.parent), qPrintable(row.parent));
    }
}

void EndToEndTest::secondRunReplacesFirst()
{
    // Both runs must fall into one period; a pair that straddles the half hour is tried again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QTemporaryDir scratch;
        const QString tree = scratch.filePath(u"tree"_s);
        makeTree(tree, kExampleTree);
        const QString database = scratch.filePath(u"volmark.mdb"_s);
        QVERIFY(createDatabase(database, 3));
        const Installation node(locationLine(database));
        const DriveSettings settings(tree);
        QVERIFY(node.isValid() && settings.isValid());

        const auto counts = [&database] {
            QList<qint64> result;
            for (const QString& table : {u"Dirs"_s, u"Parents"_s, u"Disks"_s, u"Periods"_s}) {
                result.append(count(database, u"SELECT count(*) FROM "_s + table));
            }
            return result;
        };
        const QDateTime before = QDateTime::currentDateTime();
        const Run first = runMonitor(node, settings);
        QVERIFY2(first.clean(), first.report().constData());
        const QList<qint64> once = counts();
        // The second run sees more: its figures must be the ones that stay.
        kestrom::test::writeFile(QDir(tree).filePath(u"A/B/h"_s), 100);
        const Run second = runMonitor(node, settings);
        QVERIFY2(second.clean(), second.report().constData());
        if (nearestHour(before) != nearestHour(QDateTime::currentDateTime())) {
            continue;
        }

        QCOMPARE(counts(), once);
        QCOMPARE(once.last(), qint64(1));
        const QList<QVariantList> nodeRows =
            select(database, u"SELECT Volmark FROM Dirs WHERE DirParent = 'R'"_s);
        QCOMPARE(nodeRows.size(), 1);
        QCOMPARE(nodeRows[0][0].toLongLong(), qint64(115));
        QCOMPARE(count(database, u"SELECT Volmark FROM Dirs WHERE DirParent = ?1 AND Dir = 'B'"_s,
                       {uR"(R\%1\C:\A)"_s.arg(m_node)}),
                 qint64(110));
        return;
    }
    QSKIP("both attempts straddled the half hour at which the period stamp changes");
}

void EndToEndTest::concurrentNodes_data()
{
    QTest::addColumn<QString>("engine"); // of the central database
    QTest::addColumn<int>("nodes");

    QTest::newRow("4 nodes, sqlite") << u"sqlite"_s << 4;
    // A crowd on the server: every save's period row meets the others' in the same stamp.
    QTest::newRow("20 nodes, postgresql") << u"postgresql"_s << 20;
}

// Monitors of several nodes started together, each with a tree of its own, save whole: each
// node's rows all there and adding up to its own total, one period row, none failed.
void EndToEndTest::concurrentNodes()
{
    QFETCH(QString, engine);
    QFETCH(int, nodes);
    if (::geteuid() != 0 || QProcess::execute(u"unshare"_s, {u"--uts"_s, u"true"_s}) != 0) {
        QSKIP("needs root and a UTS namespace to give each monitor a node name of its own");
    }
    QTemporaryDir scratch;
    QString database = scratch.filePath(u"volmark.mdb"_s);
    std::optional<kestrom::test::ServerDatabase> server;
    if (engine == u"postgresql"_s) {
        server.emplace();
        database = server->location();
    }
    QVERIFY(createDatabase(database, 9));

    // Trees of different sizes (39, 84 and 155 directories), so that rows landed under the
    // wrong node or a node's rows saved twice show in its total.
    QStringList names;
    QList<qint64> directories;
    std::vector<std::unique_ptr<DriveSettings>> settings;
    std::vector<std::unique_ptr<Installation>> installations;
    for (int k = 0; k < nodes; ++k) {
        names.append(u"node%1"_s.arg(k + 1));
        const QString tree = scratch.filePath(u"tree%1"_s.arg(k + 1));
        directories.append(makeFanTree(tree, 3 + k % 3, 3));
        QVERIFY(directories.last() > 0);
        settings.push_back(std::make_unique<DriveSettings>(tree));
        installations.push_back(std::make_unique<Installation>(locationLine(database)));
        QVERIFY(settings.back()->isValid() && installations.back()->isValid());
    }
    // All installed first, so that the monitors start as close together as they can.
    std::vector<std::unique_ptr<MonitorRun>> runs;
    for (int k = 0; k < nodes; ++k) {
        runs.push_back(std::make_unique<MonitorRun>(*installations[std::size_t(k)],
                                                    *settings[std::size_t(k)], names[k]));
    }
    for (const auto& monitor : runs) {
        const Run run = monitor->wait();
        QVERIFY2(run.clean(), run.report().constData());
    }

    // Every node's rows landed whole, under its own name (read once: a server's connection
    // costs more than its rows here).
    const QList<DirRow> rows = dirRows(database);
    QMap<QString, qint64> totals;
    QMap<QString, qint64> below;
    for (const DirRow& row : rows) {
        if (row.parent == u"R"_s) {
            totals[row.dir] += row.size;
        } else {
            ++below[row.parent.section(u'\\', 1, 1)];
        }
    }
    QMap<QString, qint64> todoRows;
    for (const QVariantList& row :
         select(database, u"SELECT Nodename, count(*) FROM Todo GROUP BY Nodename"_s)) {
        todoRows.insert(row[0].toString(), row[1].toLongLong());
    }
    for (int k = 0; k < nodes; ++k) {
        const QString& name = names[k];
        QVERIFY2(totals.contains(name), qPrintable(name));
        QCOMPARE(totals.value(name), directories[k]);
        QCOMPARE(below.value(name), fullyBrokenDownRows(directories[k]) - 1);
        QCOMPARE(todoRows.value(name), qint64(1));
    }
    QCOMPARE(totals.size(), qsizetype(nodes));
    QCOMPARE(below.size(), qsizetype(nodes));
    const QStringList mismatches = sumMismatches(rows);
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u'\n')));

    // Each period once, and every stamp of the rows is a period.
    QCOMPARE(count(database, u"SELECT count(*) FROM Periods"_s),
             count(database, u"SELECT count(DISTINCT pdate) FROM Dirs"_s));
    QCOMPARE(count(database,
                   u"SELECT count(*) FROM Dirs WHERE pdate NOT IN (SELECT pdate FROM Periods)"_s),
             qint64(0));
}

void EndToEndTest::savesWaitForTheLock_data()
{
    QTest::addColumn<int>("nodes");
    QTest::addColumn<QByteArray>("options"); // of the monitors' settings
    QTest::addColumn<int>("holdSeconds");    // after every monitor waits; -1: until they end
    QTest::addColumn<bool>("saved");

    // The engine alone gave up after a minute.
    QTest::newRow("four monitors, held past a minute") << 4 << QByteArray() << 65 << true;
    QTest::newRow("held past the limit") << 1 << QByteArray("LockWaitSeconds=2\n") << -1 << false;
}

// While another program holds the write lock, monitors wait for their turn with their rows in
// memory, saying so in their logs, and save whole once it is free; past their limit they give
// up and save nothing.
void EndToEndTest::savesWaitForTheLock()
{
    QFETCH(int, nodes);
    QFETCH(QByteArray, options);
    QFETCH(int, holdSeconds);
    QFETCH(bool, saved);
    const bool ownNames = nodes > 1;
    if (ownNames
        && (::geteuid() != 0 || QProcess::execute(u"unshare"_s, {u"--uts"_s, u"true"_s}) != 0)) {
        QSKIP("needs root and a UTS namespace to give each monitor a node name of its own");
    }
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    const qint64 directories = makeFanTree(tree, 3, 2);
    QVERIFY(directories > 0);
    const QString database = scratch.filePath(u"volmark.mdb"_s);
    QVERIFY(createDatabase(database, 9));
    const DriveSettings settings(tree, options);
    QVERIFY(settings.isValid());

    // Nodes seen before, so that the first step that needs the write lock is the save.
    QStringList names;
    std::vector<std::unique_ptr<Installation>> installations;
    for (int k = 0; k < nodes; ++k) {
        names.append(ownNames ? u"waiting%1"_s.arg(k) : m_node);
        installations.push_back(std::make_unique<Installation>(locationLine(database)));
        QVERIFY(installations.back()->isValid());
        QVERIFY(addNodeRow(database, names.last(), 9));
        kestrom::db::openDatabase(database)->execute(
            u"UPDATE Todo SET LogFile = ?1 WHERE Nodename = ?2"_s,
            {installations.back()->logPath(), names.last()});
    }

    auto holder = kestrom::db::openDatabase(database);
    holder->beginTransaction();
    std::vector<std::unique_ptr<MonitorRun>> runs;
    for (int k = 0; k < nodes; ++k) {
        runs.push_back(std::make_unique<MonitorRun>(*installations[std::size_t(k)], settings,
                                                    ownNames ? names[k] : QString()));
    }
    const auto logOf = [](const MonitorRun& run) {
        QFile file(run.logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QDeadlineTimer deadline(kRunTimeoutMs);
    const auto allWaiting = [&] {
        return std::all_of(runs.begin(), runs.end(), [&](const auto& run) {
            return logOf(*run).contains("Waiting for the write lock of ");
        });
    };
    while (!allWaiting() && !deadline.hasExpired()) {
        QTest::qSleep(50);
    }
    QVERIFY2(allWaiting(), logOf(*runs.front()).constData());
    if (holdSeconds >= 0) {
        QTest::qSleep(holdSeconds * 1000);
    }

    QList<Run> ended;
    for (const auto& monitor : runs) {
        if (holdSeconds < 0) {
            ended.append(monitor->wait());
        }
    }
    holder->rollback();
    holder.reset();
    for (const auto& monitor : runs) {
        if (holdSeconds >= 0) {
            ended.append(monitor->wait());
        }
    }

    for (const Run& run : std::as_const(ended)) {
        const auto got = std::find_if(run.items.begin(), run.items.end(), [](const QString& item) {
            return item.startsWith(u"Got the write lock after "_s);
        });
        if (!saved) {
            QVERIFY2(run.finished && run.exitCode == 1, run.report().constData());
            QVERIFY2(got == run.items.end(), run.report().constData());
            // After its own limit of 2 s (a loaded machine may take a moment longer), well
            // before the engine's minute.
            static const QRegularExpression gaveUp(
                u"gave up waiting for the write lock after (\\d+) s"_s);
            const QRegularExpressionMatch match = gaveUp.match(run.items.last());
            QVERIFY2(run.items.last().startsWith(u"ErrMainSave: "_s) && match.hasMatch(),
                     run.report().constData());
            QVERIFY2(match.captured(1).toInt() >= 2 && match.captured(1).toInt() < 30,
                     qPrintable(run.items.last()));
            continue;
        }
        QVERIFY2(run.clean(), run.report().constData());
        QVERIFY2(got != run.items.end(), run.report().constData());
        QVERIFY2(got->section(u' ', 5, 5).toInt() >= holdSeconds, qPrintable(*got));
    }

    // Every node's rows landed whole, or none at all.
    for (const QString& name : std::as_const(names)) {
        const QString nodePath = u"R\\"_s + name;
        QCOMPARE(count(database,
                       u"SELECT count(*) FROM Dirs WHERE DirParent = ?1"
                       " OR substr(DirParent, 1, length(?2)) = ?2"_s,
                       {nodePath, QString(nodePath + u'\\')}),
                 saved ? fullyBrokenDownRows(directories) - 1 : 0);
        QCOMPARE(count(database, u"SELECT count(*) FROM Dirs WHERE DirParent = 'R' AND Dir = ?1"_s,
                       {name}),
                 qint64(saved ? 1 : 0));
    }
    QCOMPARE(count(database, u"SELECT count(*) FROM Periods"_s), qint64(saved ? 1 : 0));
}

void EndToEndTest::killedDuringSave_data()
{
    QTest::addColumn<int>("delayMs"); // from the save's first write to the kill

    QTest::newRow("at the first write") << 0;
    QTest::newRow("20 ms into the save") << 20;
    QTest::newRow("80 ms into the save") << 80;
}

void EndToEndTest::killedDuringSave()
{
    QFETCH(int, delayMs);

    // Big enough that saving its rows takes a while: 11,110 directories, all broken down.
    if (!m_bigTree) {
        m_bigTree = std::make_unique<QTemporaryDir>();
        m_bigTreeDirectories = makeFanTree(m_bigTree->filePath(u"tree"_s), 10, 4);
    }
    const qint64 directories = m_bigTreeDirectories;
    QVERIFY(directories > 0);
    const QString tree = m_bigTree->filePath(u"tree"_s);
    QTemporaryDir scratch;
    const QString database = scratch.filePath(u"volmark.mdb"_s);
    QVERIFY(createDatabase(database, 9));
    const Installation node(locationLine(database));
    const DriveSettings settings(tree);
    QVERIFY(node.isValid() && settings.isValid());

    MonitorRun monitor(node, settings);
    QProcess& process = monitor.process();
    // Killed `delayMs` after the directory save first writes: the rollback journal beside the
    // database exists while a write transaction is open.
    const QString journal = database + u"-journal"_s;
    QDeadlineTimer deadline(kRunTimeoutMs);
    QByteArray log;
    bool saving = false;
    while (!process.waitForFinished(1) && !deadline.hasExpired()) {
        if (!saving) {
            QFile file(monitor.logPath());
            if (file.open(QIODevice::ReadOnly)) {
                log = file.readAll();
            }
            saving = log.contains("Saving directory sizes");
        }
        if (saving && QFileInfo::exists(journal)) {
            QTest::qSleep(delayMs);
            process.kill();
            break;
        }
    }
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    const bool killed = process.exitStatus() == QProcess::CrashExit;
    if (QFile file(monitor.logPath()); file.open(QIODevice::ReadOnly)) {
        log = file.readAll();
    }

    // Whenever the kill landed: the database opens and is sound, and the run's directory rows
    // are all there or none is; its period only follows complete rows.
    const QList<QVariantList> check = select(database, u"PRAGMA integrity_check"_s);
    QCOMPARE(check.value(0).value(0).toString(), u"ok"_s);
    const qint64 rows = count(database, u"SELECT count(*) FROM Dirs"_s);
    const qint64 periods = count(database, u"SELECT count(*) FROM Periods"_s);
    QVERIFY2(rows == 0 || rows == fullyBrokenDownRows(directories),
             qPrintable(QString::number(rows)));
    if (periods > 0) {
        QCOMPARE(rows, fullyBrokenDownRows(directories));
        QVERIFY(log.contains("Adding period if..."));
    }
    if (rows > 0) {
        QCOMPARE(count(database, u"SELECT Volmark FROM Dirs WHERE DirParent = 'R'"_s), directories);
        const QStringList mismatches = sumMismatches(dirRows(database));
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u'\n')));
    }
    if (!killed) {
        QSKIP("the run had ended before the kill; only a normal run was checked");
    }
}

QTEST_GUILESS_MAIN(EndToEndTest)

enum class RunFault
{
    SaveRefused,     // the file refuses a row half way through the save
    NoDefaultRow,    // the level cannot be read
    LevelOutOfRange, // a hand-edited level: used as the nearest valid one, and said
};

void EndToEndTest::failedRunSavesNothing_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("a Parents row refused") << int(RunFault::SaveRefused);
    QTest::newRow("no default row") << int(RunFault::NoDefaultRow);
    QTest::newRow("level 40000") << int(RunFault::LevelOutOfRange);
}

// A run's period lands whole or not at all, and never at a level that could not be read.
void EndToEndTest::failedRunSavesNothing()
{
    QFETCH(int, fault);
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    makeTree(tree, kExampleTree);
    const QString database = scratch.filePath(u"volmark.mdb"_s);
    QVERIFY(createDatabase(database, 3));
    {
        const auto db = kestrom::db::openDatabase(database);
        switch (RunFault(fault)) {
        case RunFault::SaveRefused:
            db->execute(u"CREATE TRIGGER Refuse BEFORE INSERT ON Parents BEGIN SELECT "
                        "RAISE(ABORT, 'disk full'); END"_s);
            break;
        case RunFault::NoDefaultRow:
            db->execute(u"DELETE FROM Todo"_s);
            break;
        case RunFault::LevelOutOfRange:
            db->execute(u"UPDATE Todo SET Levels = 40000"_s);
            break;
        }
    }
    const Installation node(locationLine(database));
    const DriveSettings settings(tree);
    QVERIFY(node.isValid() && settings.isValid());
    const Run run = runMonitor(node, settings);
    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, run.report().constData());

    const auto rowsOf = [&](const QString& table) {
        return count(database, u"SELECT count(*) FROM "_s + table);
    };
    if (RunFault(fault) == RunFault::LevelOutOfRange) {
        // The nearest valid level, 9, breaks the example tree down fully; the log says why.
        QVERIFY2(run.clean(), run.report().constData());
        QVERIFY2(run.items.contains(u" 9 "_s), run.report().constData());
        QVERIFY2(std::any_of(run.items.begin(), run.items.end(),
                             [](const QString& item) {
                                 return item.contains(u"(40000) is outside 2 to 9; 9 is used"_s);
                             }),
                 run.report().constData());
        QCOMPARE(rowsOf(u"Periods"_s), qint64(1));
        return;
    }
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.items.last().startsWith(u"ErrMainSave: "_s), run.report().constData());
    for (const QString& table : {u"Periods"_s, u"Disks"_s, u"Dirs"_s, u"Parents"_s}) {
        QCOMPARE(rowsOf(table), qint64(0));
    }
}

// A host name holding a backslash is recorded with "/" in its place: its node's rows and those
// of the node named by the text before the backslash never touch each other.
void EndToEndTest::hostNameWithBackslash()
{
    if (::geteuid() != 0 || QProcess::execute(u"unshare"_s, {u"--uts"_s, u"true"_s}) != 0) {
        QSKIP("needs root and a UTS namespace to give a monitor a host name of its own");
    }
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    makeTree(tree, kExampleTree);
    const QString database = scratch.filePath(u"volmark.mdb"_s);
    QVERIFY(createDatabase(database, 3));
    const Installation node(locationLine(database));
    const DriveSettings settings(tree);
    QVERIFY(node.isValid() && settings.isValid());
    for (const QString& name : {u"pc\\x"_s, u"pc"_s, u"pc"_s}) {
        const Run run = MonitorRun(node, settings, name).wait();
        QVERIFY2(run.clean(), run.report().constData());
    }
    const QList<QVariantList> nodes =
        select(database, u"SELECT Dir, Volmark FROM Dirs WHERE DirParent = 'R' ORDER BY Dir"_s);
    QCOMPARE(nodes.size(), 2);
    QCOMPARE(nodes[0][0].toString(), u"pc"_s);
    QCOMPARE(nodes[1][0].toString(), u"pc/x"_s);
    QCOMPARE(nodes[0][1], nodes[1][1]);
    QCOMPARE(count(database, u"SELECT count(*) FROM Dirs WHERE DirParent LIKE 'R\\pc/x%'"_s),
             count(database, u"SELECT count(*) FROM Dirs WHERE DirParent LIKE 'R\\pc\\%' "
                             "OR DirParent = 'R\\pc'"_s));
}

#include "tst_endtoend.moc"
