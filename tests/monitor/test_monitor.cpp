// The monitor's building blocks: the print-zoned log line, the drive survey's choices and checks
// and the walk's layout, depth rule, totals, case twins and failure lines, on fixture trees made
// in scratch folders; and the exit statuses of the built monitor that depend on its log.

#include "drives.h"
#include "location.h"
#include "monitorrun.h"
#include "places.h"
#include "runlog.h"
#include "testsupport.h"
#include "walk.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace kestrom::monitor;

Q_DECLARE_METATYPE(kestrom::monitor::FileSizes)

namespace {

// Makes a tree from specs: "dir/" is a directory, "path:size" a file of that many bytes,
// "link->target" a symbolic link.
void makeTree(const QString& root, const QStringList& specs)
{
    for (const QString& spec : specs) {
        if (spec.endsWith(u'/')) {
            QVERIFY(QDir(root).mkpath(spec));
        } else if (spec.contains(u"->"_s)) {
            const QString link = QDir(root).filePath(spec.section(u"->"_s, 0, 0));
            const QByteArray target = QFile::encodeName(spec.section(u"->"_s, 1));
            QVERIFY(::symlink(target.constData(), QFile::encodeName(link).constData()) == 0);
        } else {
            kestrom::test::writeFile(QDir(root).filePath(spec.section(u':', 0, 0)),
                                     spec.section(u':', 1).toLongLong());
        }
    }
}

struct WalkResult
{
    QStringList entries; // "path=size" in slot order, behind the drive's own slot
    qint64 total = 0;
    QStringList logLines;
};

WalkResult walk(const QString& root, int levels, const QString& logPath, int threads = 1,
                FileSizes sizes = FileSizes::Allocated)
{
    WalkResult result;
    RunLog log;
    if (!log.open(logPath)) {
        return result;
    }
    Walker walker(log, threads, sizes);
    WalkLists lists;
    lists.grow(1 + WalkLists::kStep);
    lists.dirs[0] = u"C:"_s;
    qsizetype count = 1;
    result.total = walker.SizeDirs({u"C:"_s, root}, lists, count, 2, levels);
    for (qsizetype i = 1; i < count; ++i) {
        result.entries.append(lists.dirs[i] + u'=' + QString::number(lists.ds[i]));
    }
    log.close();
    QFile file(logPath);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                result.logLines.append(QString::fromUtf8(line.trimmed()));
            }
        }
    }
    return result;
}

// The walk as an unprivileged user, in a child process, when this test runs as root (who reads
// everything, so that no directory would fail); in this process otherwise.
WalkResult walkUnprivileged(const QString& root, int levels, const QString& logPath,
                            int threads = 1, FileSizes sizes = FileSizes::Allocated)
{
    if (::geteuid() != 0) {
        return walk(root, levels, logPath, threads, sizes);
    }
    const QString resultPath = logPath + u".result"_s;
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        const WalkResult inChild = walk(root, levels, logPath, threads, sizes);
        QFile out(resultPath);
        if (dropped && out.open(QIODevice::WriteOnly)) {
            QDataStream stream(&out);
            stream << inChild.entries << inChild.total;
            out.close(); // _exit flushes nothing
        }
        ::_exit(dropped ? 0 : 1);
    }
    WalkResult result;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.entries = QStringList{u"the walk's child process failed"_s};
        return result;
    }
    QFile in(resultPath);
    if (in.open(QIODevice::ReadOnly)) {
        QDataStream stream(&in);
        stream >> result.entries >> result.total;
    }
    QFile log(logPath);
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                result.logLines.append(QString::fromUtf8(line.trimmed()));
            }
        }
    }
    return result;
}

// Checks the layout rule: every broken-down directory's dot entry is followed at once by all of
// its subdirectory entries, and their breakdowns follow in the same order.
void checkDepthFirstLayout(const QStringList& entries)
{
    QStringList paths;
    for (const QString& entry : entries) {
        paths.append(entry.section(u'=', 0, 0));
    }
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!paths[i].endsWith(u"\\."_s)) {
            continue;
        }
        const QString parent = paths[i].chopped(2);
        qsizetype next = i + 1;
        QStringList children;
        while (next < paths.size() && paths[next].section(u'\\', 0, -2) == parent
               && !paths[next].endsWith(u"\\."_s)) {
            children.append(paths[next++]);
        }
        // Nothing else below `parent` may stand before its children's own breakdowns, which
        // come in the children's order.
        qsizetype lastBreakdown = -1;
        for (const QString& child : children) {
            const qsizetype at = paths.indexOf(child + u"\\."_s);
            if (at >= 0) {
                QVERIFY2(at > lastBreakdown, qPrintable(child));
                lastBreakdown = at;
            }
        }
    }
}

// One line of /proc/self/mountinfo, with one optional field before the separator.
QByteArray mountLine(const QByteArray& device, const QByteArray& root, const QByteArray& point,
                     const QByteArray& type, const QByteArray& source,
                     const QByteArray& options = "rw")
{
    return "36 25 " + device + ' ' + root + ' ' + point + " rw,relatime shared:1 - " + type + ' '
           + source + ' ' + options + '\n';
}

struct SurveyResult
{
    QStringList drives; // "name=path"
    QStringList logLines;
};

SurveyResult survey(const QString& logPath)
{
    SurveyResult result;
    RunLog log;
    if (!log.open(logPath)) {
        return result;
    }
    QList<Drive> drives;
    const qsizetype count = GetFixedDiskDrives(drives, log);
    log.close();
    if (count != drives.size()) {
        return result;
    }
    for (const Drive& drive : drives) {
        result.drives.append(drive.name + u'=' + drive.path);
    }
    QFile file(logPath);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                result.logLines.append(QString::fromUtf8(line.trimmed()));
            }
        }
    }
    return result;
}

// 4 EiB: two such lengths add up to one more than the largest 64-bit byte count.
constexpr qint64 kFourEiB = qint64(1) << 62;

// A scratch folder in memory (tmpfs) where there is one: a deep fixture is removed from there in
// a moment, where a disk mounted with online discard takes a minute, and tmpfs holds sparse
// files of 4 EiB, where ext4 stops at 16 TiB. Null when no scratch file system here holds a
// file of `length` bytes.
std::unique_ptr<QTemporaryDir> memoryScratch(qint64 length = 0)
{
    for (const QString& base : {u"/dev/shm"_s, QDir::tempPath()}) {
        auto dir = std::make_unique<QTemporaryDir>(base + u"/test_monitor-XXXXXX"_s);
        QFile probe(dir->filePath(u"probe"_s));
        if (dir->isValid() && probe.open(QIODevice::WriteOnly) && probe.resize(length)
            && probe.remove()) {
            return dir;
        }
    }
    return nullptr;
}

// The names of a directory in the order the file system lists them.
QStringList listingOrder(const QString& path)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    while (dir != nullptr) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"."_s && name != u".."_s) {
            names.append(name);
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return names;
}

// The open descriptors of this process.
qsizetype openDescriptors()
{
    return QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

// A fixture deeper than any path the system takes: a chain of `depth` directories "d", and a
// second branch of `branch` directories ("e", then "d"s) that forks off at depth `fork`, so that
// the walk comes back to a directory it had to close. Every directory holds a file "f" of 1 to 5
// bytes, the root a file "top" of 7. Returns the recorded entries the walk must give at `levels`
// ("path=size") and sets `total`.
QStringList makeDeepTree(const QString& root, int depth, int fork, int branch, int levels,
                         qint64& total)
{
    struct Dir
    {
        qsizetype parent;
        QString name;
        qint64 files;
        int depth;
        qint64 total = 0;
    };
    QList<Dir> dirs = {{-1, {}, 7, 0}};
    kestrom::test::writeFile(root + u"/top"_s, 7);
    const auto makeDir = [&](int parentFd, qsizetype parent, const char* name) {
        const qsizetype index = dirs.size();
        const qint64 files = index % 5 + 1;
        dirs.append({parent, QString::fromLatin1(name), files, dirs[parent].depth + 1});
        if (::mkdirat(parentFd, name, 0755) != 0) {
            return -1;
        }
        const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY);
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        const bool made = file >= 0 && ::ftruncate(file, files) == 0;
        ::close(file);
        return made ? fd : -1;
    };
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    int forkFd = -1;
    qsizetype forkIndex = 0;
    for (int level = 1; level <= depth && fd >= 0; ++level) {
        const int child = makeDir(fd, dirs.size() - 1, "d");
        ::close(fd);
        fd = child;
        if (level == fork) {
            forkFd = ::dup(fd);
            forkIndex = dirs.size() - 1;
        }
    }
    ::close(fd);
    fd = forkFd;
    for (int level = 1; level <= branch && fd >= 0; ++level) {
        const int child =
            makeDir(fd, level == 1 ? forkIndex : dirs.size() - 1, level == 1 ? "e" : "d");
        ::close(fd);
        fd = child;
    }
    ::close(fd);
    if (dirs.size() != 1 + depth + branch) {
        return {u"fixture not made"_s};
    }

    for (qsizetype i = dirs.size() - 1; i >= 0; --i) {
        dirs[i].total += dirs[i].files;
        if (i > 0) {
            dirs[dirs[i].parent].total += dirs[i].total;
        }
    }
    total = dirs[0].total;
    // A directory is broken down when it is the drive root or its path, the drive counting as
    // one component, has fewer components than levels.
    const auto brokenDown = [&](const Dir& dir) {
        return dir.depth == 0 || dir.depth + 1 < levels;
    };
    QList<QString> paths(dirs.size());
    paths[0] = u"C:"_s;
    QStringList entries = {u"C:\\.=7"_s};
    for (qsizetype i = 1; i < dirs.size(); ++i) {
        if (brokenDown(dirs[dirs[i].parent])) {
            paths[i] = paths[dirs[i].parent] + u'\\' + dirs[i].name;
            entries.append(paths[i] + u'=' + QString::number(dirs[i].total));
            if (brokenDown(dirs[i])) {
                entries.append(paths[i] + u"\\.="_s + QString::number(dirs[i].files));
            }
        }
    }
    return entries;
}

// Log lines without their date and time, which differ from walk to walk: from the label on.
// Items after it keep their columns, since the label starts in a print zone.
QStringList withoutTimes(const QStringList& lines)
{
    static const QRegularExpression label(u"ErrSize|CaseTwin: |could not read "_s);
    QStringList bare;
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(label);
        bare.append(at >= 0 ? line.mid(at) : line);
    }
    return bare;
}

// Makes a fixture for walking with any number of threads: names with quotes, names that are
// not UTF-8, case twins, directories that cannot be listed, directories whose entries are
// listed but cannot be read (as files that vanish after the listing), deep and wide trees, and
// totals that pass the largest count. False when it could not be made.
bool makeHostileTree(const QString& fixture, const QString& root)
{
    const QStringList quotes = {u"it's/x/f:1"_s,    u"say \"hi\"/f:2"_s,   u"say \"hi\"/q'/f:3"_s,
                                u"a b/`x`/y/f:4"_s, u"a b/`x`/y/\"/f:5"_s, u"top:6"_s};
    const QStringList twins = {u"Pod/x/f:1"_s, u"Pod/g:2"_s,    u"pod/X/f:4"_s,
                               u"pod/h:8"_s,   u"pod/y/f:16"_s, u"pod/y/z/f:32"_s,
                               u"A/Pod/f:1"_s, u"A/pod/f:2"_s,  u"A/POD/q/f:4"_s};
    const auto lock = [&](const QString& path, mode_t mode) {
        return ::chmod(QFile::encodeName(QDir(root).filePath(path)).constData(), mode) == 0;
    };
    if (fixture == u"quotes"_s) {
        makeTree(root, quotes);
    } else if (fixture == u"case twins"_s) {
        makeTree(root, twins);
    } else if (fixture == u"not UTF-8"_s) {
        const QByteArray native = QFile::encodeName(root);
        const QList<QByteArray> dirs = {"\xff-x", "\xff-x/\xfe",    "\xff-x/\xfe/\xc3(",
                                        "\xfe-x", "\xef\xbf\xbd-x", " ",
                                        " /\xfe"};
        for (qsizetype n = 0; n < dirs.size(); ++n) {
            const QByteArray path = native + '/' + dirs[n];
            if (::mkdir(path.constData(), 0755) != 0) {
                return false;
            }
            const QByteArray file = path + "/f\x80";
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0 || ::ftruncate(fd, n + 1) != 0) {
                return false;
            }
            ::close(fd);
        }
    } else if (fixture == u"unreadable"_s) {
        makeTree(root, {u"L/f:100"_s, u"A/open/f:3"_s, u"B/sub/lo\r\nck/f:100"_s, u"B/sub/g:4"_s,
                        u"C/d/e/locked/f:5"_s, u"C/d/e/g:6"_s, u"C/d/h:7"_s});
        return lock(u"L"_s, 0) && lock(u"B/sub/lo\r\nck"_s, 0) && lock(u"C/d/e/locked"_s, 0);
    } else if (fixture == u"vanishing"_s) {
        // Directories that can be listed but not entered: each entry's length read fails.
        makeTree(root, {u"V/f:1"_s, u"V/g:2"_s, u"V/sub/f:3"_s, u"W/x/f:4"_s, u"W/x/y/f:5"_s,
                        u"W/z/f:6"_s, u"h:7"_s});
        return lock(u"V"_s, 0444) && lock(u"W/x"_s, 0444);
    } else if (fixture == u"deep"_s) {
        qint64 total = 0;
        return makeDeepTree(root, 2000, 500, 300, 3, total).size() > 1;
    } else if (fixture == u"wide"_s) {
        QStringList tree = {u"top:1"_s};
        for (int d = 0; d < 60; ++d) {
            for (int e = 0; e < 20; ++e) {
                tree.append(u"d%1/e%2/f%3/g:%4"_s.arg(d).arg(e).arg(e % 3).arg(d * 100 + e));
            }
        }
        makeTree(root, tree);
        const int big = ::open(QFile::encodeName(root + u"/d7/e1"_s).constData(), O_RDONLY);
        for (int n = 0; n < 3000 && big >= 0; ++n) {
            const QByteArray name = "w" + QByteArray::number(n);
            if (::mkdirat(big, name.constData(), 0755) != 0) {
                return false;
            }
        }
        ::close(big);
    } else if (fixture == u"capped totals"_s) {
        const QString e = QString::number(kFourEiB);
        makeTree(root, {u"A/x/f:"_s + e, u"A/y/f:"_s + e, u"A/z/f:1"_s, u"B/p/q/f1:"_s + e,
                        u"B/p/q/f2:"_s + e, u"B/p/r/f:"_s + e, u"C/f:"_s + e, u"C/s/f:"_s + e,
                        u"D/t/f:1"_s});
    } else {
        return false;
    }
    return true;
}

// Mounts for one test, each detached when the test ends.
class Mounts
{
public:
    Mounts() = default;
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;
    ~Mounts()
    {
        for (const QByteArray& target : m_targets) {
            ::umount2(target.constData(), MNT_DETACH);
        }
    }
    // 0 or the errno value of the failure.
    int mount(const QString& source, const QString& target, const char* type, unsigned long flags)
    {
        const QByteArray native = QFile::encodeName(target);
        if (::mount(QFile::encodeName(source).constData(), native.constData(), type, flags, nullptr)
            != 0) {
            return errno;
        }
        m_targets.prepend(native);
        return 0;
    }

private:
    QList<QByteArray> m_targets;
};

// The built monitor installed in a program folder of its own, with its settings store.
struct MonitorExit
{
    int status = -1;
    QByteArray standardError;
};

MonitorExit runMonitor(const QString& programFolder)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QDir(programFolder).filePath(u"volmarks"_s), {});
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError()};
}

bool installMonitor(const QString& programFolder)
{
    return QFile::copy(kestrom::test::builtProgram(u"monitor/app/volmarks"_s),
                       QDir(programFolder).filePath(u"volmarks"_s));
}

QByteArray drivesIni(const QList<QPair<QString, QString>>& drives)
{
    QStringList entries;
    for (const auto& [name, path] : drives) {
        entries.append(name + u'=' + path);
    }
    // Quoted: the settings store reads an unquoted ";" as the start of a comment.
    return "[Options]\nDrives=\"" + entries.join(u';').toUtf8() + "\"\n";
}

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private:
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting

private Q_SLOTS:
    void printZones_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        const QString dt = u"13/12/2026 18:47:00"_s; // 19 characters
        QTest::newRow("progress text starts in column 29")
            << PrintLine(dt).zone(u"Setting nodename").text()
            << dt + QString(9, u' ') + u"Setting nodename"_s;
        QTest::newRow("drive count") << PrintLine(dt).zone(2).append(u" drives").text()
                                     << dt + QString(9, u' ') + u" 2  drives"_s;
        QTest::newRow("negative number") << PrintLine().zone(-13).text() << u"-13 "_s;
        QTest::newRow("text ending a zone")
            << PrintLine(u"12345678901234").zone(u"x").text() << u"12345678901234x"_s;
        QTest::newRow("failure line") << PrintLine(u"ErrMain: ").zone(14).zone(u"unable").text()
                                      << u"ErrMain:       14           unable"_s;
        // Names reach log lines as they are on disk: none may end a line or forge one.
        QTest::newRow("CR LF in a name")
            << PrintLine(u"ErrSizeDir: ").zone(u"C:\\x\r\nFinished\\"_s).text()
            << u"ErrSizeDir:   C:\\x\u240D\u240AFinished\\"_s;
        QTest::newRow("tab, escape and DEL, appended")
            << PrintLine(u"a\tb").append(u"\x1b[2J\x7f"_s).text() << u"a\u2409b\u241B[2J\u2421"_s;
        QTest::newRow("C1 control and line separator")
            << PrintLine().zone(u"x\u0085y\u2028z"_s).text() << u"x<U+0085>y<U+2028>z"_s;
        QTest::newRow("other characters as they are")
            << PrintLine(u"\u00C4pfel \uF7FF \u2420"_s).text() << u"\u00C4pfel \uF7FF \u2420"_s;
    }
    void printZones()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
    }

    // Byte totals stop at the largest 64-bit count instead of wrapping to negative sums; the
    // place is logged where a total first passes it.
    void addBytes_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("sum");
        QTest::addColumn<bool>("capped");
        QTest::newRow("small") << qint64(5) << qint64(6) << qint64(11) << false;
        QTest::newRow("up to the limit exactly")
            << kMaxBytes - 1 << qint64(1) << kMaxBytes << false;
        QTest::newRow("one past the limit") << kMaxBytes - 1 << qint64(2) << kMaxBytes << true;
        QTest::newRow("two 4 EiB files") << kFourEiB << kFourEiB << kMaxBytes << true;
        QTest::newRow("at the limit, one more") << kMaxBytes << qint64(1) << kMaxBytes << true;
        QTest::newRow("at the limit, nothing more") << kMaxBytes << qint64(0) << kMaxBytes << false;
    }
    void addBytes()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, bytes);
        QFETCH(qint64, sum);
        QFETCH(bool, capped);
        QCOMPARE(kestrom::monitor::addBytes(total, bytes), capped);
        QCOMPARE(total, sum);
    }

    void mountedDrives_data()
    {
        QTest::addColumn<QByteArray>("mountInfo");
        QTest::addColumn<QStringList>("removable"); // kernel names of removable devices
        QTest::addColumn<QStringList>("names");
        const QByteArray root = "/";
        QTest::newRow("root disk") << QByteArray("27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n")
                                   << QStringList() << QStringList{u"/"_s};
        QTest::newRow("blank in mount point")
            << mountLine("8:17", root, "/mnt/my\\040disk", "xfs", "/dev/sdb1") << QStringList()
            << QStringList{u"/mnt/my disk"_s};
        QTest::newRow("two devices") << mountLine("8:1", root, "/", "ext4", "/dev/sda1")
                                            + mountLine("8:17", root, "/home", "xfs", "/dev/sdb1")
                                     << QStringList() << QStringList{u"/"_s, u"/home"_s};
        QTest::newRow("removable") << mountLine("8:33", root, "/media/usb", "vfat", "/dev/sdc1")
                                   << QStringList{u"sdc1"_s} << QStringList();
        QTest::newRow("loop") << mountLine("7:0", root, "/snap/x", "ext4", "/dev/loop0")
                              << QStringList() << QStringList();
        QTest::newRow("tmpfs") << mountLine("0:25", root, "/tmp", "tmpfs", "tmpfs") << QStringList()
                               << QStringList();
        QTest::newRow("network") << mountLine("0:50", root, "/net", "nfs4", "srv:/export")
                                 << QStringList() << QStringList();
        QTest::newRow("overlay") << mountLine("0:60", root, "/", "overlay", "overlay")
                                 << QStringList() << QStringList();
        QTest::newRow("squashfs") << mountLine("8:2", root, "/ro", "squashfs", "/dev/sda2")
                                  << QStringList() << QStringList();

        // One drive per mounted tree: a file system and the directory of it that is mounted.
        const QByteArray rootVolume =
            mountLine("0:31", "/@", "/", "btrfs", "/dev/sda2", "rw,subvolid=256,subvol=/@");
        const QByteArray homeVolume = mountLine("0:31", "/@home", "/home", "btrfs", "/dev/sda2",
                                                "rw,subvolid=257,subvol=/@home");
        QTest::newRow("btrfs subvolumes of one partition")
            << rootVolume + homeVolume << QStringList() << QStringList{u"/"_s, u"/home"_s};
        QTest::newRow("one subvolume mounted twice")
            << rootVolume + homeVolume
                   + mountLine("0:31", "/@home", "/var/home", "btrfs", "/dev/sda2",
                               "rw,subvolid=257,subvol=/@home")
            << QStringList() << QStringList{u"/"_s, u"/home"_s};
        QTest::newRow("btrfs top level beside a subvolume")
            << mountLine("0:31", root, "/mnt/pool", "btrfs", "/dev/sda2", "rw,subvolid=5,subvol=/")
                   + homeVolume
            << QStringList() << QStringList{u"/mnt/pool"_s, u"/home"_s};
        QTest::newRow("bind mount of a whole tree")
            << mountLine("8:1", root, "/srv", "ext4", "/dev/sda1")
                   + mountLine("8:1", root, "/mnt/again", "ext4", "/dev/sda1")
            << QStringList() << QStringList{u"/srv"_s};
        QTest::newRow("directory of a measured tree mounted elsewhere")
            << mountLine("8:1", root, "/", "ext4", "/dev/sda1")
                   + mountLine("8:1", "/srv/data", "/data", "ext4", "/dev/sda1")
            << QStringList() << QStringList{u"/"_s};
        QTest::newRow("directory mounted before its tree")
            << mountLine("8:17", "/sub", "/mnt/x", "xfs", "/dev/sdb1")
                   + mountLine("8:17", root, "/srv", "xfs", "/dev/sdb1")
            << QStringList() << QStringList{u"/srv"_s};
        QTest::newRow("two directories of one file system")
            << mountLine("8:17", "/a", "/x", "xfs", "/dev/sdb1")
                   + mountLine("8:17", "/a2", "/y", "xfs", "/dev/sdb1")
            << QStringList() << QStringList{u"/x"_s, u"/y"_s};
    }
    void mountedDrives()
    {
        QFETCH(QByteArray, mountInfo);
        QFETCH(QStringList, removable);
        QFETCH(QStringList, names);
        const QList<Drive> drives = chooseMountedDrives(
            mountInfo + "\n", [&](const QString& kernel) { return removable.contains(kernel); });
        QStringList chosen;
        for (const Drive& drive : drives) {
            QCOMPARE(drive.path, drive.name);
            chosen.append(drive.name);
        }
        QCOMPARE(chosen, names);
    }

    // The survey with the "Drives" setting in a real settings file. %1 stands for a scratch
    // folder holding the directories "a", "b" and "x;y" and the file "f". Every entry that cannot
    // be measured is skipped with one log line naming it; a blank setting leaves the survey to
    // the mount table.
    void drivesSettingChecked_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("drives");  // "name=path"; {"survey"}: as with no setting
        QTest::addColumn<QStringList>("skipped"); // the entries the log lines name, in order
        const QStringList survey = {u"survey"_s};
        QTest::newRow("drive letters differing in case")
            << QByteArray("[Options]\nDrives=\"D:=%1/a;d:=%1/b\"\n") << QStringList{u"D:=%1/a"_s}
            << QStringList{u"d:=%1/b"_s};
        QTest::newRow("names differing in case")
            << QByteArray("[Options]\nDrives=\"Äpfel=%1/a;%1/b;äPFEL=%1/b\"\n")
            << QStringList{u"Äpfel=%1/a"_s, u"%1/b=%1/b"_s} << QStringList{u"äPFEL=%1/b"_s};
        QTest::newRow("a skipped entry leaves its name free")
            << QByteArray("[Options]\nDrives=\"d:=%1/missing;D:=%1/a\"\n")
            << QStringList{u"D:=%1/a"_s} << QStringList{u"d:=%1/missing"_s};
        QTest::newRow("relative path")
            << QByteArray("[Options]\nDrives=\"C:=a;D:=%1/b;E:=\"\n") << QStringList{u"D:=%1/b"_s}
            << QStringList{u"C:=a"_s, u"E:="_s};
        QTest::newRow("missing path")
            << QByteArray("[Options]\nDrives=\"C:=%1/missing;%1/b\"\n")
            << QStringList{u"%1/b=%1/b"_s} << QStringList{u"C:=%1/missing"_s};
        QTest::newRow("file") << QByteArray("[Options]\nDrives=\"C:=%1/f;D:=%1/a\"\n")
                              << QStringList{u"D:=%1/a"_s} << QStringList{u"C:=%1/f"_s};
        QTest::newRow("name holding a backslash")
            << QByteArray("[Options]\nDrives=\"a\\\\b=%1/a;D:=%1/b\"\n")
            << QStringList{u"D:=%1/b"_s} << QStringList{u"a\\b=%1/a"_s};
        QTest::newRow("empty name") << QByteArray("[Options]\nDrives=\"=%1/a;D:=%1/b\"\n")
                                    << QStringList{u"D:=%1/b"_s} << QStringList{u"=%1/a"_s};
        QTest::newRow("';;' in a path")
            << QByteArray("[Options]\nDrives=\"C:=%1/x;;y;D:=%1/a\"\n")
            << QStringList{u"C:=%1/x;y"_s, u"D:=%1/a"_s} << QStringList();
        QTest::newRow("empty value")
            << QByteArray("[Options]\nDrives=\"\"\n") << survey << QStringList();
        QTest::newRow("blank entries")
            << QByteArray("[Options]\nDrives=\" ; ;\"\n") << survey << QStringList();
        QTest::newRow("nothing after '='")
            << QByteArray("[Options]\nDrives=\n") << survey << QStringList();
    }
    void drivesSettingChecked()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, drives);
        QFETCH(QStringList, skipped);
        QTemporaryDir dir;
        const QString folder = dir.path();
        makeTree(folder, {u"a/"_s, u"b/"_s, u"x;y/"_s, u"f:1"_s});
        const QString logPath = dir.filePath(u"log"_s);

        m_settings.writeIni({});
        const SurveyResult bySurvey = survey(logPath);
        m_settings.writeIni(ini.replace("%1", QFile::encodeName(folder)));
        const SurveyResult result = survey(logPath);

        if (drives == QStringList{u"survey"_s}) {
            QCOMPARE(result.drives, bySurvey.drives);
            QCOMPARE(result.logLines.size(), bySurvey.logLines.size());
            return;
        }
        QCOMPARE(result.drives, drives.replaceInStrings(u"%1"_s, folder));
        QCOMPARE(result.logLines.size(), skipped.size());
        for (qsizetype i = 0; i < skipped.size(); ++i) {
            const QString& line = result.logLines[i];
            QVERIFY2(line.contains(u"ErrGetFixedDiskDrives: "_s), qPrintable(line));
            QVERIFY2(line.contains(u' ' + skipped[i].replace(u"%1"_s, folder) + u' '),
                     qPrintable(line));
        }
    }

    // The number of walking threads: the setting when it is a whole number from 1 to the most,
    // otherwise the cores (at least 2), with the problem described.
    void walkThreadsSetting_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("threads"); // 0: the cores
        QTest::addColumn<bool>("problem");
        QTest::newRow("none") << QByteArray() << 0 << false;
        QTest::newRow("one thread") << QByteArray("[Options]\nWalkThreads=1\n") << 1 << false;
        QTest::newRow("the most") << QByteArray("[Options]\nWalkThreads=16\n") << 16 << false;
        QTest::newRow("blanks around")
            << QByteArray("[Options]\nWalkThreads=\" 3 \"\n") << 3 << false;
        QTest::newRow("zero") << QByteArray("[Options]\nWalkThreads=0\n") << 0 << true;
        QTest::newRow("too many") << QByteArray("[Options]\nWalkThreads=17\n") << 0 << true;
        QTest::newRow("not a number") << QByteArray("[Options]\nWalkThreads=four\n") << 0 << true;
    }
    void walkThreadsSetting()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, threads);
        QFETCH(bool, problem);
        m_settings.writeIni(ini);
        QString described;
        const int chosen = walkThreads(&described);
        if (threads == 0) {
            QVERIFY(chosen >= 2 && chosen <= Walker::kMaxThreads);
        } else {
            QCOMPARE(chosen, threads);
        }
        QCOMPARE(!described.isEmpty(), problem);
        if (problem) {
            QVERIFY2(described.contains(u"WalkThreads"_s), qPrintable(described));
        }
        m_settings.writeIni({});
    }

    void walkLayout_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<int>("levels");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<qint64>("total");
        const QStringList example = {u"A/B/f:10"_s, u"g:5"_s};
        QTest::newRow("levels 2") << example << 2 << QStringList{u"C:\\.=5"_s, u"C:\\A=10"_s}
                                  << qint64(15);
        QTest::newRow("levels 3") << example << 3
                                  << QStringList{u"C:\\.=5"_s, u"C:\\A=10"_s, u"C:\\A\\.=0"_s,
                                                 u"C:\\A\\B=10"_s}
                                  << qint64(15);
        QTest::newRow("levels 0 acts like 2")
            << example << 0 << QStringList{u"C:\\.=5"_s, u"C:\\A=10"_s} << qint64(15);
        QTest::newRow("levels -1 acts like 2")
            << example << -1 << QStringList{u"C:\\.=5"_s, u"C:\\A=10"_s} << qint64(15);
        QTest::newRow("root holding only files")
            << QStringList{u"a:3"_s, u"b:4"_s} << 3 << QStringList{u"C:\\.=7"_s} << qint64(7);
        QTest::newRow("hidden entries count")
            << QStringList{u".h:7"_s, u".d/x:3"_s} << 2 << QStringList{u"C:\\.=7"_s, u"C:\\.d=3"_s}
            << qint64(10);
        QTest::newRow("links are entries of their own length, never followed")
            << QStringList{u"A/big:1000"_s, u"l->A"_s} << 2
            << QStringList{u"C:\\.=1"_s, u"C:\\A=1000"_s} << qint64(1001);
        QTest::newRow("backslash in a name")
            << QStringList{u"a\\b/f:4"_s} << 3
            << QStringList{u"C:\\.=0"_s, u"C:\\a/b=4"_s, u"C:\\a/b\\.=4"_s} << qint64(4);
    }
    void walkLayout()
    {
        QFETCH(QStringList, tree);
        QFETCH(int, levels);
        QFETCH(QStringList, entries);
        QFETCH(qint64, total);
        QTemporaryDir dir;
        const QString root = dir.filePath(u"tree"_s);
        QDir().mkpath(root);
        makeTree(root, tree);
        const WalkResult result = walk(root, levels, dir.filePath(u"log"_s));
        QCOMPARE(result.entries, entries);
        QCOMPARE(result.total, total);
        QCOMPARE(result.logLines, QStringList());
    }

    // A file counts the space it takes: a sparse file its blocks, not its holes; every other
    // file its exact length, small files whose data the file system keeps in their own record
    // (no blocks) included. Counting by length counts every file's length.
    void walkFileSizes_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("dataAt"); // where data are written
        QTest::addColumn<qint64>("data");   // how many bytes
        QTest::addColumn<FileSizes>("sizes");
        QTest::addColumn<qint64>("counted");
        constexpr qint64 kData = 64 * 1024;
        constexpr qint64 kLarge = qint64(6) << 30; // beyond 32 bits, whole pages
        constexpr qint64 kOrdinary = 100'001;      // not a whole number of blocks
        const auto allocated = FileSizes::Allocated;
        QTest::newRow("ordinary file")
            << kOrdinary << qint64(0) << kOrdinary << allocated << kOrdinary;
        QTest::newRow("small file without blocks")
            << qint64(10) << qint64(0) << qint64(0) << allocated << qint64(10);
        QTest::newRow("sparse file, all hole")
            << kLarge << qint64(0) << qint64(0) << allocated << qint64(0);
        QTest::newRow("sparse file, data at the end")
            << kLarge << kLarge - kData << kData << allocated << kData;
        QTest::newRow("sparse file, data at the start")
            << kLarge << qint64(0) << kData << allocated << kData;
        QTest::newRow("sparse file by length")
            << kLarge << kLarge - kData << kData << FileSizes::Length << kLarge;
        QTest::newRow("ordinary file by length")
            << kOrdinary << qint64(0) << kOrdinary << FileSizes::Length << kOrdinary;
    }
    void walkFileSizes()
    {
        QFETCH(qint64, length);
        QFETCH(qint64, dataAt);
        QFETCH(qint64, data);
        QFETCH(FileSizes, sizes);
        QFETCH(qint64, counted);
        // In memory: there a file holds exactly the pages written into it.
        const auto scratch = memoryScratch(length);
        QVERIFY(scratch);
        const QString root = scratch->filePath(u"tree"_s);
        QVERIFY(QDir().mkpath(root));
        QFile file(QDir(root).filePath(u"f"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.seek(dataAt));
        QCOMPARE(file.write(QByteArray(data, 'x')), data);
        QVERIFY(file.resize(length));
        file.close();
        const WalkResult result = walk(root, 2, scratch->filePath(u"log"_s), 1, sizes);
        QCOMPARE(result.entries, QStringList{u"C:\\.="_s + QString::number(counted)});
        QCOMPARE(result.total, counted);
    }

    // How a run counts file sizes: the setting, or the space taken when it is absent or wrong.
    void fileSizesSetting_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<FileSizes>("sizes");
        QTest::addColumn<bool>("problem");
        QTest::newRow("none") << QByteArray() << FileSizes::Allocated << false;
        QTest::newRow("allocated")
            << QByteArray("[Options]\nFileSizes=allocated\n") << FileSizes::Allocated << false;
        QTest::newRow("length") << QByteArray("[Options]\nFileSizes=Length\n") << FileSizes::Length
                                << false;
        QTest::newRow("neither") << QByteArray("[Options]\nFileSizes=apparent\n")
                                 << FileSizes::Allocated << true;
    }
    void fileSizesSetting()
    {
        QFETCH(QByteArray, ini);
        QFETCH(FileSizes, sizes);
        QFETCH(bool, problem);
        m_settings.writeIni(ini);
        QString described;
        QCOMPARE(fileSizes(&described), sizes);
        QCOMPARE(!described.isEmpty(), problem);
        if (problem) {
            QVERIFY2(described.contains(u"FileSizes (apparent)"_s), qPrintable(described));
        }
        m_settings.writeIni({});
    }

    // Names the recorded paths could not carry as they are: bytes that are not UTF-8 (two names
    // differing only there must stay two) and a name of blanks only (the database drops blank
    // names, which would orphan its breakdown).
    void walkAwkwardNames()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"tree"_s);
        QDir().mkpath(root);
        const QByteArray native = QFile::encodeName(root);
        const QList<QByteArray> names = {"\xff-x", "\xfe-x", "\xef\xbf\xbd-x", " "};
        for (qsizetype n = 0; n < names.size(); ++n) {
            const QByteArray path = native + '/' + names[n];
            QCOMPARE(::mkdir(path.constData(), 0755), 0);
            const QByteArray file = path + "/f";
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::ftruncate(fd, n + 1), 0);
            ::close(fd);
        }
        // QTemporaryDir cannot remove names that are not UTF-8.
        const auto removeTree = qScopeGuard([&] { QProcess::execute(u"rm"_s, {u"-rf"_s, root}); });
        WalkResult result = walk(root, 3, dir.filePath(u"log"_s));
        result.entries.sort();
        QStringList expected = {u"C:\\.=0"_s};
        const QStringList recorded = {u"\uF7FF-x"_s, u"\uF7FE-x"_s, u"\uFFFD-x"_s, u"\u2420"_s};
        for (qsizetype n = 0; n < recorded.size(); ++n) {
            expected.append(u"C:\\"_s + recorded[n] + u'=' + QString::number(n + 1));
            expected.append(u"C:\\"_s + recorded[n] + u"\\.="_s + QString::number(n + 1));
        }
        expected.sort();
        QCOMPARE(result.entries, expected);
        QCOMPARE(result.total, 1 + 2 + 3 + 4);
    }

    // With several siblings on every level the listing order is the file system's; the layout
    // rule must hold whatever it is.
    void walkDepthFirst()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"tree"_s);
        QStringList tree;
        for (const QString& top : {u"a"_s, u"b"_s, u"c"_s}) {
            for (const QString& sub : {u"x"_s, u"y"_s}) {
                tree.append(top + u'/' + sub + u"/deep/f:2"_s);
            }
            tree.append(top + u"/f:1"_s);
        }
        QDir().mkpath(root);
        makeTree(root, tree);
        const WalkResult result = walk(root, 3, dir.filePath(u"log"_s));
        QCOMPARE(result.total, 15);
        QCOMPARE(result.entries.size(), 1 + 3 + 3 * 3);
        QCOMPARE(result.entries.first(), u"C:\\.=0"_s);
        QVERIFY(result.entries.contains(u"C:\\b\\.=1"_s));
        QVERIFY(result.entries.contains(u"C:\\c\\y=2"_s));
        checkDepthFirstLayout(result.entries);
    }

    // A directory with more subdirectories than the lists hold at first: they grow, and the
    // slots written before keep their contents.
    void walkGrowsLists()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"tree"_s);
        QDir().mkpath(root);
        for (int i = 0; i < 1500; ++i) {
            QVERIFY(QDir(root).mkdir(u"d%1"_s.arg(i)));
        }
        RunLog log;
        QVERIFY(log.open(dir.filePath(u"log"_s)));
        Walker walker(log);
        WalkLists lists;
        lists.grow(1 + WalkLists::kStep);
        lists.dirs[0] = u"C:"_s;
        qsizetype count = 1;
        walker.SizeDirs({u"C:"_s, root}, lists, count, 2, 2);
        QCOMPARE(count, 1 + 1 + 1500);
        QVERIFY(lists.capacity() >= count);
        QCOMPARE(lists.ds.size(), lists.dirs.size());
        QCOMPARE(lists.dirs[0], u"C:"_s);
        QCOMPARE(lists.dirs[1], u"C:\\."_s);
        QStringList names = lists.dirs.mid(2, 1500);
        names.sort();
        QCOMPARE(names.size(), 1500);
        QCOMPARE(names.removeDuplicates(), 0);
        QVERIFY(names.contains(u"C:\\d1499"_s));
    }

    // Trees deeper than any path the system takes are walked in full, with a bounded number of
    // open descriptors: the fork makes the walk come back to directories it had to close.
    void walkDeep_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("fork");
        QTest::addColumn<int>("branch");
        QTest::addColumn<int>("levels");
        QTest::newRow("1,100 deep, levels 2") << 1100 << 100 << 300 << 2;
        QTest::newRow("1,100 deep, every level recorded") << 1100 << 100 << 300 << 2000;
        QTest::newRow("10,000 deep, levels 3") << 10'000 << 5000 << 200 << 3;
    }
    void walkDeep()
    {
        QFETCH(int, depth);
        QFETCH(int, fork);
        QFETCH(int, branch);
        QFETCH(int, levels);
        const auto scratch = memoryScratch();
        QVERIFY(scratch);
        const QString root = scratch->filePath(u"tree"_s);
        QDir().mkpath(root);
        // QTemporaryDir cannot remove a branch this deep by path.
        const auto removeTree = qScopeGuard([&] { QProcess::execute(u"rm"_s, {u"-rf"_s, root}); });
        qint64 total = 0;
        QStringList expected = makeDeepTree(root, depth, fork, branch, levels, total);

        rlimit limit = {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlimit saved = limit;
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 128);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        const qsizetype descriptors = openDescriptors();
        WalkResult result = walk(root, levels, scratch->filePath(u"log"_s));
        QCOMPARE(openDescriptors(), descriptors);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

        QCOMPARE(result.logLines, QStringList());
        QCOMPARE(result.total, total);
        checkDepthFirstLayout(result.entries);
        result.entries.sort();
        expected.sort();
        QCOMPARE(result.entries, expected);
    }

    // A total that would pass the largest 64-bit count stops there, and one line names the
    // place where it happened (the directory, then the entry that took it past).
    void walkCappedTotals_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<int>("levels");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("place");
        const QString e = QString::number(kFourEiB);
        const QString max = QString::number(kMaxBytes);
        QTest::newRow("two files in a recorded directory")
            << QStringList{u"A/f1:"_s + e, u"A/f2:"_s + e} << 3
            << QStringList{u"C:\\.=0"_s, u"C:\\A="_s + max, u"C:\\A\\.="_s + max} << u"C:\\A\\"_s;
        QTest::newRow("two files below the level")
            << QStringList{u"A/B/f1:"_s + e, u"A/B/f2:"_s + e} << 2
            << QStringList{u"C:\\.=0"_s, u"C:\\A="_s + max} << u"C:\\A\\B\\"_s;
        QTest::newRow("two subtrees")
            << QStringList{u"A/f:"_s + e, u"B/f:"_s + e} << 2
            << QStringList{u"C:\\.=0"_s, u"C:\\A="_s + e, u"C:\\B="_s + e} << u"C:\\"_s;
        QTest::newRow("a file of the largest length and one byte")
            << QStringList{u"f1:"_s + max, u"f2:1"_s} << 2 << QStringList{u"C:\\.="_s + max}
            << u"C:\\"_s;
    }
    void walkCappedTotals()
    {
        QFETCH(QStringList, tree);
        QFETCH(int, levels);
        QFETCH(QStringList, entries);
        QFETCH(QString, place);
        const auto scratch = memoryScratch(kFourEiB);
        if (!scratch) {
            QSKIP("No scratch file system here holds files of 4 EiB.");
        }
        const QString root = scratch->filePath(u"tree"_s);
        QDir().mkpath(root);
        makeTree(root, tree);
        // Sparse files of 4 EiB take no space: counted by their lengths.
        WalkResult result = walk(root, levels, scratch->filePath(u"log"_s), 1, FileSizes::Length);
        QCOMPARE(result.total, kMaxBytes);
        result.entries.sort();
        QCOMPARE(result.entries, entries);
        QCOMPARE(result.logLines.size(), 1);
        const QString& line = result.logLines[0];
        QVERIFY2(line.contains(u"ErrSizeTotal: "_s) && line.contains(u' ' + place + u' ')
                     && line.contains(u' ' + QString::number(kMaxBytes) + u' '),
                 qPrintable(line));
    }

    // Directories whose names fold alike under one recorded parent are one place: their sum,
    // spelled as the first one listed, their breakdowns merged; one log line per merge.
    void walkCaseTwins_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<int>("levels");
        QTest::addColumn<QStringList>("folded"); // the entries' paths folded, sorted
        QTest::addColumn<int>("merges");
        QTest::newRow("twins") << QStringList{u"Pod/a:1"_s, u"pod/b:2"_s, u"x/f:4"_s} << 2
                               << QStringList{u"c:\\.=0"_s, u"c:\\pod=3"_s, u"c:\\x=4"_s} << 1;
        QTest::newRow("three twins") << QStringList{u"Pod/f:1"_s, u"pod/f:2"_s, u"POD/f:4"_s} << 2
                                     << QStringList{u"c:\\.=0"_s, u"c:\\pod=7"_s} << 2;
        QTest::newRow("breakdowns merge, their twins too")
            << QStringList{u"Pod/x/f:1"_s, u"Pod/g:2"_s,    u"pod/X/f:4"_s,
                           u"pod/h:8"_s,   u"pod/y/f:16"_s, u"pod/y/z/f:32"_s}
            << 4 << QStringList{u"c:\\.=0"_s,          u"c:\\pod=63"_s,      u"c:\\pod\\.=10"_s,
                                u"c:\\pod\\x=5"_s,     u"c:\\pod\\x\\.=5"_s, u"c:\\pod\\y=48"_s,
                                u"c:\\pod\\y\\.=16"_s, u"c:\\pod\\y\\z=32"_s}
            << 2;
        QTest::newRow("twins under a recorded directory")
            << QStringList{u"A/Pod/f:1"_s, u"A/pod/f:2"_s} << 3
            << QStringList{u"c:\\.=0"_s, u"c:\\a=3"_s, u"c:\\a\\.=0"_s, u"c:\\a\\pod=3"_s} << 1;
        QTest::newRow("twins below the level") << QStringList{u"A/Pod/f:1"_s, u"A/pod/f:2"_s} << 2
                                               << QStringList{u"c:\\.=0"_s, u"c:\\a=3"_s} << 0;
        QTest::newRow("a file and a directory") << QStringList{u"Pod:5"_s, u"pod/f:2"_s} << 2
                                                << QStringList{u"c:\\.=5"_s, u"c:\\pod=2"_s} << 0;
        QTest::newRow("beyond ASCII") << QStringList{u"\u00C4pfel/f:1"_s, u"\u00E4PFEL/f:2"_s} << 2
                                      << QStringList{u"c:\\.=0"_s, u"c:\\\u00E4pfel=3"_s} << 1;
        QTest::newRow("CR LF in the names")
            << QStringList{u"x\r\nFinished/f:1"_s, u"X\r\nFINISHED/f:2"_s} << 2
            << QStringList{u"c:\\.=0"_s, u"c:\\x\r\nfinished=3"_s} << 1;
    }
    void walkCaseTwins()
    {
        QFETCH(QStringList, tree);
        QFETCH(int, levels);
        QFETCH(QStringList, folded);
        QFETCH(int, merges);
        QTemporaryDir dir;
        const QString root = dir.filePath(u"tree"_s);
        QDir().mkpath(root);
        makeTree(root, tree);
        const WalkResult result = walk(root, levels, dir.filePath(u"log"_s));
        checkDepthFirstLayout(result.entries);
        QStringList keys;
        for (const QString& entry : result.entries) {
            keys.append(kestrom::places::foldKey(entry));
        }
        keys.sort();
        QCOMPARE(keys, folded);

        // The root's places are spelled as the first of their twins listed.
        QMap<QString, QString> firstListed;
        for (const QString& name : listingOrder(root)) {
            const QString key = kestrom::places::foldKey(name);
            if (QFileInfo(QDir(root).filePath(name)).isDir() && !firstListed.contains(key)) {
                firstListed.insert(key, name);
            }
        }
        for (const QString& spelling : std::as_const(firstListed)) {
            QVERIFY2(result.entries.filter(u"C:\\"_s + spelling + u'=').size() == 1,
                     qPrintable(spelling));
        }

        // One line per merge, none forged by a name: each names a recorded place.
        QCOMPARE(result.logLines.size(), merges);
        for (const QString& line : result.logLines) {
            QVERIFY2(line.contains(u"CaseTwin: "_s) && !line.contains(u'\r'), qPrintable(line));
            const bool namesPlace = std::any_of(
                result.entries.begin(), result.entries.end(), [&](const QString& entry) {
                    return line.contains(u' ' + visibleText(entry.section(u'=', 0, 0)));
                });
            QVERIFY2(namesPlace, qPrintable(line));
        }
    }

    // The walk stays on the drive's file system, and never enters a directory that is its own
    // ancestor (a bind mount looping back). Mounting needs privileges the test may not have.
    void walkOneFileSystem_data()
    {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<bool>("bind"); // a bind mount of the tree's root, else a tmpfs
        QTest::addColumn<int>("levels");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("error"); // of the one log line, or 0 for none
        QTest::newRow("tmpfs at a recorded level")
            << u"M"_s << false << 2 << QStringList{u"C:\\.=0"_s, u"C:\\A=3"_s, u"C:\\M=0"_s} << 0;
        QTest::newRow("tmpfs below the level")
            << u"A/M"_s << false << 2 << QStringList{u"C:\\.=0"_s, u"C:\\A=3"_s} << 0;
        QTest::newRow("bind mount looping back")
            << u"A/M"_s << true << 2 << QStringList{u"C:\\.=0"_s, u"C:\\A=3"_s} << ELOOP;
    }
    void walkOneFileSystem()
    {
        QFETCH(QString, mountPoint);
        QFETCH(bool, bind);
        QFETCH(int, levels);
        QFETCH(QStringList, entries);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString root = dir.filePath(u"tree"_s);
        QDir().mkpath(root);
        makeTree(root, {u"A/f:3"_s, mountPoint + u'/'});
        const QString target = QDir(root).filePath(mountPoint);
        Mounts mounts;
        const int mounted = bind ? mounts.mount(root, target, nullptr, MS_BIND)
                                 : mounts.mount(u"tmpfs"_s, target, "tmpfs", 0);
        if (mounted != 0) {
            QSKIP(qPrintable(u"Cannot mount here: "_s + QString::fromLocal8Bit(strerror(mounted))));
        }
        if (!bind) {
            kestrom::test::writeFile(QDir(target).filePath(u"big"_s), 1000);
        }
        WalkResult result = walk(root, levels, dir.filePath(u"log"_s));
        result.entries.sort();
        QCOMPARE(result.entries, entries);
        QCOMPARE(result.total, 3);
        QCOMPARE(result.logLines.size(), error == 0 ? 0 : 1);
        if (error != 0) {
            QVERIFY2(result.logLines[0].contains(u" %1 "_s.arg(error)),
                     qPrintable(result.logLines[0]));
        }
    }

    // Directories that cannot be listed count as empty and write one line each, at a recorded
    // level and below it; the rest of the tree is sized as usual. A name holding CR LF shows
    // them as visible characters and forges no line.
    void walkUnreadable()
    {
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const QString root = dir.filePath(u"tree"_s);
        QDir().mkpath(root);
        makeTree(root, {u"L/f:100"_s, u"A/open/f:3"_s, u"B/sub/lo\r\nck/f:100"_s, u"B/sub/g:4"_s});
        for (const QString& locked : {u"L"_s, u"B/sub/lo\r\nck"_s}) {
            QVERIFY(::chmod(QFile::encodeName(QDir(root).filePath(locked)).constData(), 0) == 0);
        }
        const WalkResult result = walkUnprivileged(root, 3, dir.filePath(u"log"_s));
        QCOMPARE(result.total, 7);
        QVERIFY(result.entries.contains(u"C:\\L=0"_s));
        QVERIFY(result.entries.contains(u"C:\\L\\.=0"_s));
        QVERIFY(result.entries.contains(u"C:\\B\\sub=4"_s));
        // Each place: its failure line, then one plain line naming it.
        const QStringList lines = withoutTimes(result.logLines);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].startsWith(u"ErrSizeDirs: "_s), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(u"mypath:C:\\L\\"_s), qPrintable(lines[0]));
        QVERIFY(lines[0].contains(u"errloc:firstdirget"_s));
        QVERIFY(lines[0].contains(u" %1 "_s.arg(EACCES)));
        QCOMPARE(lines[1], u"could not read C:\\L: permission denied; counted as empty"_s);
        QVERIFY2(lines[2].startsWith(u"ErrSizeDir: "_s), qPrintable(lines[2]));
        QVERIFY2(lines[2].contains(u"C:\\B\\sub\\lo\u240D\u240Ack\\"_s), qPrintable(lines[2]));
        QCOMPARE(lines[3],
                 u"could not read C:\\B\\sub\\lo\u240D\u240Ack: permission denied; counted as "
                 u"empty"_s);
    }

    // Any number of threads walks a tree as one thread does: the same entries in the same order,
    // the same totals, the same log lines in the same order; with the same bounded number of
    // open descriptors.
    void walkThreadsAlike_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("failures"); // the fixture makes the walk log lines
        QTest::addColumn<int>("threads");
        // Levels 9: every directory of most fixtures is recorded, and listed ahead by workers.
        const QList<std::tuple<const char*, int, bool>> fixtures = {
            {"quotes", 3, false},      {"quotes", 9, false},       {"not UTF-8", 3, false},
            {"not UTF-8", 9, false},   {"case twins", 3, true},    {"case twins", 2, true},
            {"case twins", 9, true},   {"unreadable", 3, true},    {"unreadable", 2, true},
            {"unreadable", 9, true},   {"vanishing", 2, true},     {"vanishing", 3, true},
            {"vanishing", 9, true},    {"deep", 3, false},         {"deep", 9, false},
            {"deep", 3000, false},     {"wide", 2, false},         {"wide", 3, false},
            {"wide", 9, false},        {"capped totals", 2, true}, {"capped totals", 3, true},
            {"capped totals", 9, true}};
        for (const auto& [fixture, levels, failures] : fixtures) {
            for (const int threads : {1, 2, 8}) {
                QTest::addRow("%s, levels %d, %d threads", fixture, levels, threads)
                    << QString::fromLatin1(fixture) << levels << failures << threads;
            }
        }
    }
    void walkThreadsAlike()
    {
        QFETCH(QString, fixture);
        QFETCH(int, levels);
        QFETCH(bool, failures);
        QFETCH(int, threads);
        const auto scratch = memoryScratch(fixture == u"capped totals"_s ? kFourEiB : 0);
        if (!scratch) {
            QSKIP("No scratch file system here holds files of 4 EiB.");
        }
        QVERIFY(::chmod(QFile::encodeName(scratch->path()).constData(), 0777) == 0);
        const QString root = scratch->filePath(u"tree"_s);
        QDir().mkpath(root);
        // Names that are not UTF-8, locked directories and deep branches: removed by rm.
        const auto removeTree = qScopeGuard([&] {
            QProcess::execute(u"chmod"_s, {u"-R"_s, u"u+rwx"_s, root});
            QProcess::execute(u"rm"_s, {u"-rf"_s, root});
        });
        QVERIFY(makeHostileTree(fixture, root));

        rlimit limit = {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlimit saved = limit;
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 128);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        const qsizetype descriptors = openDescriptors();
        // Sparse files of 4 EiB take no space: counted by their lengths.
        const FileSizes sizes =
            fixture == u"capped totals"_s ? FileSizes::Length : FileSizes::Allocated;
        const WalkResult alone =
            walkUnprivileged(root, levels, scratch->filePath(u"1.log"_s), 1, sizes);
        const WalkResult result =
            walkUnprivileged(root, levels, scratch->filePath(u"n.log"_s), threads, sizes);
        QCOMPARE(openDescriptors(), descriptors);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

        QVERIFY(alone.entries.size() > 1);
        QCOMPARE(alone.logLines.isEmpty(), !failures);
        QCOMPARE(result.entries, alone.entries);
        QCOMPARE(result.total, alone.total);
        QCOMPARE(withoutTimes(result.logLines), withoutTimes(alone.logLines));
    }

    // The exit status tells a scheduler whether the log can be trusted: 2 when it could not be
    // created or lost lines, whatever else the run did (here it has no database: 1).
    void runLogStatus_data()
    {
        QTest::addColumn<QString>("log"); // what "volmarks.log" is before the run
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("writable") << QString() << int(kRunFailed) << QString();
        QTest::newRow("a folder") << u"folder"_s << int(kRunNoLog) << u"cannot create the log"_s;
        QTest::newRow("on a full disk")
            << u"/dev/full"_s << int(kRunNoLog) << u"cannot write the log"_s;
    }
    void runLogStatus()
    {
        QFETCH(QString, log);
        QFETCH(int, status);
        QFETCH(QString, message);
        QTemporaryDir program;
        QVERIFY(installMonitor(program.path()));
        const QString logPath = program.filePath(u"volmarks.log"_s);
        if (log == u"folder"_s) {
            QVERIFY(QDir().mkdir(logPath));
        } else if (!log.isEmpty()) {
            QVERIFY(QFile::link(log, logPath));
        }
        QTemporaryDir tree;
        makeTree(tree.path(), {u"A/f:3"_s});
        m_settings.writeIni(drivesIni({{u"C:"_s, tree.path()}}));
        const MonitorExit run = runMonitor(program.path());
        QCOMPARE(run.status, status);
        const QString error = QString::fromLocal8Bit(run.standardError);
        if (!message.isEmpty()) {
            QVERIFY2(error.contains(message) && error.contains(u"volmarks.log"_s),
                     qPrintable(error));
        }
    }

    // Two drives of 4 EiB each: the node total stops at the largest count, is saved so, and one
    // line names it.
    void runCapsNodeTotal()
    {
        const auto scratch = memoryScratch(kFourEiB);
        if (!scratch) {
            QSKIP("No scratch file system here holds files of 4 EiB.");
        }
        const QString a = scratch->filePath(u"a"_s);
        const QString b = scratch->filePath(u"b"_s);
        QDir().mkpath(a);
        QDir().mkpath(b);
        makeTree(a, {u"f:"_s + QString::number(kFourEiB)});
        makeTree(b, {u"f:"_s + QString::number(kFourEiB)});
        QTemporaryDir program;
        QVERIFY(installMonitor(program.path()));
        const QString database = kestrom::test::makeDatabase(program.path());
        kestrom::writeLocationFile(program.path(), database);
        // Sparse files of 4 EiB take no space: counted by their lengths.
        m_settings.writeIni(drivesIni({{u"A:"_s, a}, {u"B:"_s, b}}) + "FileSizes=length\n");
        const MonitorExit run = runMonitor(program.path());
        const QByteArray log = kestrom::test::fileBytes(program.filePath(u"volmarks.log"_s));
        QVERIFY2(run.status == kRunSaved, log.constData());
        QCOMPARE(kestrom::test::rowTexts(
                     database, u"SELECT Volmark FROM Dirs WHERE DirParent = ?"_s, {u"R"_s}),
                 QStringList{QString::number(kMaxBytes)});
        QByteArrayList capped;
        for (const QByteArray& line : log.split('\n')) {
            if (line.contains("ErrSizeTotal: ")) {
                capped.append(line);
            }
        }
        QCOMPARE(capped.size(), 1);
        QVERIFY2(capped[0].contains("node total") && capped[0].contains("B:"),
                 capped[0].constData());
    }
};

QTEST_GUILESS_MAIN(TestMonitor)
#include "test_monitor.moc"
