// The monitor's building blocks: the print-zoned log line, the drive survey's choices and checks
// and the walk's layout, depth rule and failure lines, on fixture trees made in scratch folders.

#include "drives.h"
#include "runlog.h"
#include "testsupport.h"
#include "walk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace kestrom::monitor;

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

WalkResult walk(const QString& root, int levels, const QString& logPath)
{
    WalkResult result;
    RunLog log;
    if (!log.open(logPath)) {
        return result;
    }
    Walker walker(log);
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
    }
    void printZones()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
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

    void drivesSetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<Drive>>("drives");
        QTest::newRow("named and bare")
            << u"c:=/srv/disk1; /home ;"_s
            << QList<Drive>{{u"C:"_s, u"/srv/disk1"_s}, {u"/home"_s, u"/home"_s}};
        QTest::newRow("path holding '='")
            << u"D:=/srv/a=b"_s << QList<Drive>{{u"D:"_s, u"/srv/a=b"_s}};
        QTest::newRow("';;' inside a path")
            << u"C:=/srv/a;;b;/home"_s
            << QList<Drive>{{u"C:"_s, u"/srv/a;b"_s}, {u"/home"_s, u"/home"_s}};
        QTest::newRow("';;' ending a path")
            << u"C:=/srv/a;;;/home"_s
            << QList<Drive>{{u"C:"_s, u"/srv/a;"_s}, {u"/home"_s, u"/home"_s}};
        QTest::newRow("empty") << QString() << QList<Drive>{};
        QTest::newRow("blank entries only") << u" ; ;"_s << QList<Drive>{};
    }
    void drivesSetting()
    {
        QFETCH(QString, value);
        QFETCH(QList<Drive>, drives);
        QList<Drive> parsed;
        for (const QString& entry : splitDrivesSetting(value)) {
            parsed.append(parseDriveEntry(entry));
        }
        QCOMPARE(parsed, drives);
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
        QTest::newRow("large files")
            << QStringList{u"A/f:6000000000"_s} << 2
            << QStringList{u"C:\\.=0"_s, u"C:\\A=6000000000"_s} << qint64(6'000'000'000);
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

    // A branch deeper than the walk enters writes one failure line; everything above it counts.
    void walkTooDeep()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"tree"_s);
        QDir().mkpath(root);
        kestrom::test::writeFile(root + u"/top:7"_s, 7);
        int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
        for (int depth = 0; depth < 1100 && fd >= 0; ++depth) {
            QCOMPARE(::mkdirat(fd, "d", 0755), 0);
            const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = child;
            if (depth == 5) {
                QCOMPARE(::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644)), 0);
                const int file = ::openat(fd, "f", O_WRONLY);
                QCOMPARE(::ftruncate(file, 11), 0);
                ::close(file);
            }
        }
        QCOMPARE(::close(::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644)), 0);
        ::close(fd);
        const WalkResult result = walk(root, 2, dir.filePath(u"log"_s));
        QCOMPARE(result.total, 18);
        QCOMPARE(result.logLines.size(), 1);
        QVERIFY2(result.logLines[0].contains(u"ErrSizeDir: "_s), qPrintable(result.logLines[0]));
        QVERIFY(result.logLines[0].contains(u" %1 "_s.arg(ENAMETOOLONG)));
        QFile::remove(dir.filePath(u"log"_s));
        // QTemporaryDir cannot remove a branch this deep by path.
        QVERIFY(QProcess::execute(u"rm"_s, {u"-rf"_s, root}) == 0);
    }

    // Directories that cannot be listed count as empty and write one line each, at a recorded
    // level and below it; the rest of the tree is sized as usual.
    void walkUnreadable()
    {
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const QString root = dir.filePath(u"tree"_s);
        QDir().mkpath(root);
        makeTree(root, {u"L/f:100"_s, u"A/open/f:3"_s, u"B/sub/locked/f:100"_s, u"B/sub/g:4"_s});
        for (const QString& locked : {u"L"_s, u"B/sub/locked"_s}) {
            QVERIFY(::chmod(QFile::encodeName(QDir(root).filePath(locked)).constData(), 0) == 0);
        }
        const QString logPath = dir.filePath(u"log"_s);
        WalkResult result;
        if (::geteuid() == 0) {
            // Root reads everything: walk as an unprivileged user in a child process.
            const pid_t child = ::fork();
            if (child == 0) {
                const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
                const WalkResult inChild = walk(root, 3, logPath);
                QFile out(logPath + u".entries"_s);
                if (dropped && out.open(QIODevice::WriteOnly)) {
                    out.write(inChild.entries.join(u'\n').toUtf8() + '\n'
                              + QByteArray::number(inChild.total));
                    out.close(); // _exit flushes nothing
                }
                ::_exit(dropped ? 0 : 1);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            QFile in(logPath + u".entries"_s);
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(in.readAll()).split(u'\n');
            result.entries = lines.mid(0, lines.size() - 1);
            result.total = lines.last().toLongLong();
            QFile log(logPath);
            QVERIFY(log.open(QIODevice::ReadOnly));
            for (const QByteArray& line : log.readAll().split('\n')) {
                if (!line.trimmed().isEmpty()) {
                    result.logLines.append(QString::fromUtf8(line.trimmed()));
                }
            }
        } else {
            result = walk(root, 3, logPath);
        }
        QCOMPARE(result.total, 7);
        QVERIFY(result.entries.contains(u"C:\\L=0"_s));
        QVERIFY(result.entries.contains(u"C:\\L\\.=0"_s));
        QVERIFY(result.entries.contains(u"C:\\B\\sub=4"_s));
        QCOMPARE(result.logLines.size(), 2);
        const QString recorded = result.logLines.filter(u"ErrSizeDirs: "_s).value(0);
        QVERIFY2(recorded.contains(u"mypath:C:\\L\\"_s), qPrintable(recorded));
        QVERIFY(recorded.contains(u"errloc:firstdirget"_s));
        QVERIFY(recorded.contains(u" %1 "_s.arg(EACCES)));
        const QString below = result.logLines.filter(u"ErrSizeDir: "_s).value(0);
        QVERIFY2(below.contains(u"C:\\B\\sub\\locked\\"_s), qPrintable(below));
    }
};

QTEST_GUILESS_MAIN(TestMonitor)
#include "test_monitor.moc"
