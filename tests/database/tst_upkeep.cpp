// Repair and compaction of database files: every readable row salvaged around damaged pages,
// the compacted database with its backup, the failures that must leave the database as it was,
// and programs writing while the upkeep runs.

#include "database.h"
#include "lockwatch.h"
#include "schema.h"
#include "smalldisk.h"
#include "testsupport.h"
#include "upkeep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrom::db::Database;
using kestrom::db::UpkeepStep;
using kestrom::test::fileBytes;
using kestrom::test::SmallDisk;
using kestrom::test::writeBytes;

namespace {

// The five tables whose every row the before/after comparisons read; a table left out here is
// never compared.
const QStringList kTables = {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s, u"Todo"_s};

// Each day number gives its own stamp at the same hour, and `fill` gives period p's rows, its
// Parents and Disks rows and its Periods row the same stamp(p), so rows are grouped and deleted by
// their pdate.
QString stamp(int day)
{
    return QDate(2024, 1, 1).addDays(day).toString(u"yyyy-MM-dd"_s) + u" 06:00:00"_s;
}

// A history of `periods` periods from day `first` on, with `dirsPerPeriod` directory rows each;
// the first fill adds a few nodes to Todo.
void fill(const QString& path, int periods, int dirsPerPeriod, int first = 0)
{
    // All rows of one fill go in under a single transaction, committed only after the last Periods
    // row.
    const auto db = kestrom::db::openDatabase(path);
    kestrom::db::Transaction transaction(*db);
    const auto todo = db->openTable(u"Todo"_s);
    for (int n = 0; n < (first == 0 ? 40 : 0); ++n) {
        todo->addNew();
        todo->setField(u"Nodename", u"node%1"_s.arg(n));
        todo->setField(u"DirParent", u"R"_s);
        todo->setField(u"Levels", 2 + n % 8);
        todo->setField(u"LogFile", u"/opt/kestrom/volmarks.log"_s);
        todo->update();
    }
    const auto periodsTable = db->openTable(u"Periods"_s);
    const auto dirs = db->openTable(u"Dirs"_s);
    const auto parents = db->openTable(u"Parents"_s);
    const auto disks = db->openTable(u"Disks"_s);
    // Each period adds `dirsPerPeriod` Dirs rows, seven Parents and seven Disks rows (node0 to
    // node6), and then its one Periods row.
    for (int p = first; p < first + periods; ++p) {
        for (int i = 0; i < dirsPerPeriod; ++i) {
            dirs->addNew();
            dirs->setField(u"pdate", stamp(p));
            dirs->setField(u"Dir", u"Äpfel%1"_s.arg(i));
            // i % 7 cycles over the same seven nodes as the Parents rows written below, so every
            // Dirs parent exists in Parents for that period.
            dirs->setField(u"DirParent", u"R\\node%1\\/home"_s.arg(i % 7));
            // Row i goes in the upper 32 bits and the period in the lower: i = 3, p = 5 gives 3 ×
            // 4294967296 + 5 = 12884901893, distinct for each row of a fill.
            dirs->setField(u"Volmark", (qint64(i) << 32) + p);
            dirs->update();
        }
        for (int i = 0; i < 7; ++i) {
            parents->addNew();
            parents->setField(u"pdate", stamp(p));
            parents->setField(u"DirParent", u"R\\node%1\\/home"_s.arg(i));
            parents->update();
            disks->addNew();
            disks->setField(u"pdate", stamp(p));
            disks->setField(u"Disk", u"/home"_s);
            disks->setField(u"DiskParent", u"R\\node%1"_s.arg(i));
            // DiskFree grows with the period (period 7 holds 7000) while DiskSize stays at 2^40.
            disks->setField(u"DiskFree", qint64(p) * 1000);
            disks->setField(u"DiskSize", qint64(1) << 40);
            disks->update();
        }
        periodsTable->addNew();
        periodsTable->setField(u"pdate", stamp(p));
        periodsTable->update();
    }
    transaction.commit();
}

// Every row of `table`, rowid first, values joined by "|", in rowid order.
QStringList tableRows(const QString& path, const QString& table)
{
    // Leading each string with the rowid keeps rows with equal values distinct, so the strings can
    // serve as set members when the damaged rows are collected.
    QStringList rows;
    for (const QVariantList& row :
         kestrom::test::queryRows(path, u"SELECT rowid, * FROM %1 ORDER BY rowid"_s.arg(table))) {
        QStringList values;
        for (const QVariant& value : row) {
            values.append(value.toString());
        }
        rows.append(values.join(u'|'));
    }
    return rows;
}

QMap<QString, QStringList> everyRow(const QString& path)
{
    QMap<QString, QStringList> rows;
    for (const QString& table : kTables) {
        rows[table] = tableRows(path, table);
    }
    return rows;
}

QString integrity(const QString& path)
{
    // QList::value returns an empty value for a missing index, so a query that yields no rows
    // gives an empty string rather than "ok".
    return kestrom::test::queryRows(path, u"PRAGMA integrity_check"_s).value(0).value(0).toString();
}

// The leaf pages of a table or index in the order of its keys, with their cell counts.
QList<std::pair<qint64, int>> leaves(const QString& path, const QString& name)
{
    QList<std::pair<qint64, int>> pages;
    // dbstat lists each page of a b-tree with its path from the root; ordering by path visits the
    // leaves left to right, which for a table is rowid order.
    for (const QVariantList& row : kestrom::test::queryRows(
             path,
             u"SELECT pageno, ncell FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' "
             "ORDER BY path"_s,
             {name})) {
        pages.append({row[0].toLongLong(), row[1].toInt()});
    }
    return pages;
}

// Writes garbage over whole pages (the first byte is no valid page type).
void damagePages(const QString& path, const QList<qint64>& pages)
{
    // The page size is read from the file itself so that page offsets match it; pages are numbered
    // from 1, so page 3 of a 4096-byte file starts at byte 8192.
    const qint64 pageSize =
        kestrom::test::queryRows(path, u"PRAGMA page_size"_s)[0][0].toLongLong();
    QByteArray bytes = fileBytes(path);
    // A fixed seed makes the garbage the same on every run, so a failing case fails the same way
    // again.
    QRandomGenerator garbage(20240611);
    for (const qint64 page : pages) {
        const qint64 at = (page - 1) * pageSize;
        for (qint64 i = at; i < at + pageSize; ++i) {
            bytes[i] = char(garbage.bounded(256));
        }
        // The random bytes alone could by chance look like a page header; forcing the type byte
        // makes every damaged page unreadable.
        bytes[at] = char(0xff);
    }
    writeBytes(path, bytes);
}

QStringList filesIn(const QString& folder)
{
    // Folders are listed too, so a folder standing under a backup's name shows up; the names come
    // sorted, so the expected lists are written in name order.
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestUpkeep : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void repairSalvagesEveryReadableRow_data();
    void repairSalvagesEveryReadableRow();
    void repairLeavesSoundFileAlone();
    void repairKeepsEveryDamagedCopy();
    void repairRestoresMissingPeriods_data();
    void repairRestoresMissingPeriods();
    void repairFailsWithoutTouchingTheFile_data();
    void repairFailsWithoutTouchingTheFile();
    void compactKeepsRowsAndBackup_data();
    void compactKeepsRowsAndBackup();
    void compactStopsWithDatabaseUnchanged_data();
    void compactStopsWithDatabaseUnchanged();
    void compactRemovesLeftoverCopy_data();
    void compactRemovesLeftoverCopy();
    void compactOnFullDisk_data();
    void compactOnFullDisk();
    void writersDuringUpkeepLoseNothing_data();
    void writersDuringUpkeepLoseNothing();

private:
    [[nodiscard]] QString folder() const { return m_dir->path(); }
    // Each database goes into the folder that `init` made for the current case.
    [[nodiscard]] QString newDatabase(const QString& name = u"volmark.mdb"_s)
    {
        return kestrom::test::makeDatabase(folder(), 3, name);
    }

    // Replaced by `init` before each case and data row; the previous QTemporaryDir removes its
    // folder and every file a case left in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestUpkeep::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestUpkeep::repairSalvagesEveryReadableRow_data()
{
    // "name:k" damages the k-th leaf (in key order) of the table or index `name`; "name:root" its
    // root page, "name:interior" an interior page below the root.
    QTest::addColumn<QStringList>("damage");
    QTest::addColumn<QString>("table");  // whose rows the case watches
    QTest::addColumn<bool>("fromIndex"); // an index holding every column gives the rows back
    QTest::addColumn<bool>("counted");   // an undamaged index counts the lost rows
    QTest::addColumn<int>("dirs");       // Dirs rows per period
    QTest::addColumn<bool>("deleted");   // rows were deleted first, their pages left as they were

    // Leaves 5 and 6 sit side by side, 40 is far along the table; each damaged table leaf loses
    // exactly its own rows.
    QTest::newRow("table leaves, apart and side by side")
        << QStringList{u"Dirs:2"_s, u"Dirs:5"_s, u"Dirs:6"_s, u"Dirs:9"_s, u"Dirs:40"_s}
        << u"Dirs"_s << false << true << 10 << false;
    // -1 counts from the end, so this damages the last leaf.
    QTest::newRow("first and last leaf")
        << QStringList{u"Dirs:0"_s, u"Dirs:-1"_s} << u"Dirs"_s << false << true << 10 << false;
    // Only index pages are damaged: the table's rows all stay, and the table must come back whole.
    QTest::newRow("index leaves only") << QStringList{u"Dirs_Period:1"_s, u"Dirs_Period:3"_s}
                                       << u"Dirs"_s << false << true << 10 << false;
    // With the table leaf and the index leaf both gone, no intact index is left to count the lost
    // rows, so `counted` is false.
    QTest::newRow("table leaf and its index") << QStringList{u"Dirs:3"_s, u"Dirs_Period:0"_s}
                                              << u"Dirs"_s << false << false << 10 << false;
    // The Periods index holds every column, so the rows of the damaged table leaf are rebuilt from
    // it and none count as lost.
    QTest::newRow("stamps, rebuilt from their index")
        << QStringList{u"Periods:1"_s} << u"Periods"_s << true << true << 10 << false;
    QTest::newRow("the whole Todo table")
        << QStringList{u"Todo:0"_s} << u"Todo"_s << false << true << 10 << false;
    // Pages cut off from their tree: every row of the intact leaves below is kept.
    QTest::newRow("interior page of Dirs")
        << QStringList{u"Dirs:interior"_s} << u"Dirs"_s << false << true << 100 << false;
    QTest::newRow("root page of Disks")
        << QStringList{u"Disks:root"_s} << u"Disks"_s << false << true << 10 << false;
    QTest::newRow("root and a leaf of Dirs")
        << QStringList{u"Dirs:root"_s, u"Dirs:7"_s} << u"Dirs"_s << false << true << 10 << false;
    // Free pages still hold rows deleted from them: those stay deleted.
    QTest::newRow("root of Dirs after a purge")
        << QStringList{u"Dirs:root"_s} << u"Dirs"_s << false << true << 10 << true;
}

// Fills 300 periods, records every row, damages the named pages, repairs, and checks that exactly
// the rows outside damaged table leaves remain, with their counts in the result and report.
void TestUpkeep::repairSalvagesEveryReadableRow()
{
    QFETCH(QStringList, damage);
    QFETCH(QString, table);
    QFETCH(bool, fromIndex);
    QFETCH(bool, counted);
    QFETCH(int, dirs);
    QFETCH(bool, deleted);

    const QString path = newDatabase();
    fill(path, 300, dirs);
    // With secure_delete off, freed pages keep the deleted rows' bytes; the case checks that the
    // repair does not bring those rows back.
    if (deleted) {
        const auto db = kestrom::db::openDatabase(path);
        db->execute(u"PRAGMA secure_delete = OFF"_s);
        db->execute(u"DELETE FROM Dirs WHERE pdate < ?1 OR rowid % 3 = 0"_s, {stamp(150)});
    }
    // Taken after the deletion and before the damage, so it is what a perfect repair would give
    // back.
    const QMap<QString, QStringList> before = everyRow(path);

    // The rows on the damaged leaves of the watched table (a table's leaves hold its rows in
    // rowid order).
    QList<qint64> pages;
    QSet<QString> onDamagedLeaves;
    for (const QString& spec : damage) {
        const QString name = spec.section(u':', 0, 0);
        const QString which = spec.section(u':', 1);
        // The root comes from sqlite_schema; "interior" picks the first internal page in path
        // order other than the root, whose path is '/'.
        if (which == u"root"_s || which == u"interior"_s) {
            const QList<QVariantList> found = kestrom::test::queryRows(
                path,
                which == u"root"_s
                    ? u"SELECT rootpage FROM sqlite_schema WHERE name = ?1"_s
                    : u"SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'internal' "
                      "AND path <> '/' ORDER BY path LIMIT 1"_s,
                {name});
            QVERIFY2(!found.isEmpty(), qPrintable(spec));
            pages.append(found[0][0].toLongLong());
            continue;
        }
        const auto tree = leaves(path, name);
        // A negative k counts from the end: -1 with 12 leaves becomes 11.
        int k = which.toInt();
        k = k < 0 ? int(tree.size()) + k : k;
        QVERIFY2(k < tree.size(), qPrintable(spec));
        pages.append(tree[k].first);
        // Only leaves of the watched table map to its rows; an index leaf's cells are in index
        // order, and root or interior damage loses no leaf rows at all.
        if (name == table) {
            // Rows before leaf k are the cell counts of leaves 0 to k-1: with leaves of 30 and 28
            // cells, k = 2 starts at row 58 of the rowid-ordered list.
            int first = 0;
            for (int i = 0; i < k; ++i) {
                first += tree[i].second;
            }
            for (int i = first; i < first + tree[k].second; ++i) {
                onDamagedLeaves.insert(before[table][i]);
            }
        }
    }
    damagePages(path, pages);
    // The damaged file is captured so the kept copy can be compared with it byte for byte.
    const QByteArray damaged = fileBytes(path);

    const kestrom::db::UpkeepResult result = kestrom::db::repairDatabase(path);

    QVERIFY2(result.ok(), qPrintable(result.message()));
    QVERIFY(result.repair.damaged);
    QCOMPARE(integrity(path), u"ok"_s);
    QCOMPARE(fileBytes(result.repair.damagedCopy), damaged);
    // Only the repaired file and its damaged copy remain: no journal or work file is left behind.
    QCOMPARE(filesIn(folder()), (QStringList{u"volmark.mdb"_s, u"volmark.mdb.damaged"_s}));
    // The rebuilt file keeps the schema version, so programs opening it afterwards take it as
    // current.
    QCOMPARE(kestrom::test::queryRows(path, u"PRAGMA user_version"_s)[0][0].toInt(),
             kestrom::db::kSchemaVersion);

    const QMap<QString, QStringList> after = everyRow(path);
    for (const QString& other : kTables) {
        if (other != table) {
            QCOMPARE(after[other], before[other]);
        }
    }
    QStringList expected;
    // With `fromIndex` every row is expected back; otherwise every row not on a damaged table
    // leaf.
    for (const QString& row : before[table]) {
        if (fromIndex || !onDamagedLeaves.contains(row)) {
            expected.append(row);
        }
    }
    QStringList kept = after[table];
    const bool defaultRowLost = table == u"Todo"_s;
    QCOMPARE(result.repair.defaultRowAdded, defaultRowLost);
    if (defaultRowLost) {
        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept[0].contains(u"<defaultnodename>|<defaultnodename>|3"_s), qPrintable(kept[0]));
        kept.clear();
    }
    QCOMPARE(kept, expected);

    const auto salvage =
        std::find_if(result.repair.tables.cbegin(), result.repair.tables.cend(),
                     [&](const kestrom::db::TableSalvage& entry) { return entry.table == table; });
    QVERIFY(salvage != result.repair.tables.cend());
    QCOMPARE(salvage->kept, qint64(expected.size()));
    QCOMPARE(salvage->counted, counted);
    // Rows rebuilt from an index are not lost, and without an intact index nothing is counted, so
    // both give zero.
    QCOMPARE(salvage->lost, counted && !fromIndex ? qint64(onDamagedLeaves.size()) : 0);
    QCOMPARE(salvage->refused, 0);
    QCOMPARE(result.repair.unplaced, 0);
    QVERIFY(!result.repair.freeListDamaged);
    const QString report = result.repair.lines(path).join(u'\n');
    // The count is grouped in English style, so 2,950 rows appear as "2,950 rows kept".
    QVERIFY2(report.contains(u"%1: %2 rows kept"_s.arg(
                 table, QLocale(QLocale::English).toString(qint64(expected.size())))),
             qPrintable(report));
}

// A file with no damage is neither rewritten nor touched: same bytes, same modification time, and
// no copy made.
void TestUpkeep::repairLeavesSoundFileAlone()
{
    const QString path = newDatabase();
    fill(path, 3, 10);
    const QByteArray before = fileBytes(path);
    const QDateTime modified = QFileInfo(path).lastModified();

    const kestrom::db::UpkeepResult result = kestrom::db::repairDatabase(path);

    QVERIFY(result.ok());
    QVERIFY(!result.repair.damaged);
    QCOMPARE(result.repair.lines(path), QStringList{path + u": no damage found"_s});
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QCOMPARE(filesIn(folder()), QStringList{u"volmark.mdb"_s});
}

// A later repair never overwrites the damaged copy an earlier one kept.
void TestUpkeep::repairKeepsEveryDamagedCopy()
{
    // Each round damages a different Dirs leaf of the file the previous repair left, and each
    // repair must keep its own copy.
    const QString path = newDatabase();
    fill(path, 50, 10);
    QList<QByteArray> damagedFiles;
    QStringList copies;
    for (int round = 1; round <= 3; ++round) {
        damagePages(path, {leaves(path, u"Dirs"_s)[round].first});
        damagedFiles.append(fileBytes(path));
        const kestrom::db::UpkeepResult result = kestrom::db::repairDatabase(path);
        QVERIFY2(result.ok(), qPrintable(result.message()));
        // The first copy ends in ".damaged", later ones add the round number: ".damaged2",
        // ".damaged3".
        copies.append(path + u".damaged"_s + (round == 1 ? QString() : QString::number(round)));
        QCOMPARE(result.repair.damagedCopy, copies.last());
        QVERIFY(result.repair.lines(path).contains(u"  the damaged file is kept as "_s
                                                   + copies.last()));
    }
    for (int i = 0; i < copies.size(); ++i) {
        QCOMPARE(fileBytes(copies[i]), damagedFiles[i]);
    }
}

enum class PeriodsGone
{
    DeletedByHand,      // from a sound file, one of them with no Dirs rows left
    LostWithTheirIndex, // the only page of Periods and of its index damaged
};

void TestUpkeep::repairRestoresMissingPeriods_data()
{
    // `restored` is the number of Periods rows expected back: the three deleted stamps, or all 20
    // when Periods and its index are both lost.
    QTest::addColumn<PeriodsGone>("gone");
    QTest::addColumn<int>("restored");
    QTest::newRow("deleted by hand") << PeriodsGone::DeletedByHand << 3;
    QTest::newRow("lost with their index") << PeriodsGone::LostWithTheirIndex << 20;
}

// The history queries go by Periods: a stamp that Dirs or Disks hold gets its Periods row back.
void TestUpkeep::repairRestoresMissingPeriods()
{
    QFETCH(PeriodsGone, gone);
    QFETCH(int, restored);
    const QString path = newDatabase();
    fill(path, 20, 10);
    const QString stamps = u"SELECT pdate FROM Periods ORDER BY pdate"_s;
    const QList<QVariantList> before = kestrom::test::queryRows(path, stamps);
    if (gone == PeriodsGone::DeletedByHand) {
        const auto db = kestrom::db::openDatabase(path);
        db->execute(u"DELETE FROM Periods WHERE pdate IN (?1, ?2, ?3)"_s,
                    {stamp(3), stamp(7), stamp(19)});
        // With its Dirs rows gone, day 19 is held only by Disks, so Disks alone must be enough to
        // restore a stamp.
        db->execute(u"DELETE FROM Dirs WHERE pdate = ?1"_s, {stamp(19)}); // in Disks only
    } else {
        // Twenty periods fit on one leaf of Periods and one of its index, so damaging both leaves
        // no copy of any stamp in Periods.
        damagePages(path, {leaves(path, u"Periods"_s)[0].first,
                           leaves(path, u"sqlite_autoindex_Periods_1"_s)[0].first});
    }

    const kestrom::db::UpkeepResult result = kestrom::db::repairDatabase(path);

    QVERIFY2(result.ok(), qPrintable(result.message()));
    QCOMPARE(result.repair.damaged, gone == PeriodsGone::LostWithTheirIndex);
    QCOMPARE(result.repair.periodsRestored, restored);
    QCOMPARE(kestrom::test::queryRows(path, stamps), before);
    const QStringList lines = result.repair.lines(path);
    QVERIFY2(lines.contains(u"  %1 periods restored to Periods from the stamps that Dirs and "
                            "Disks hold"_s.arg(restored)),
             qPrintable(lines.join(u'\n')));
    // A second repair finds Periods complete and restores nothing.
    QCOMPARE(kestrom::db::repairDatabase(path).repair.periodsRestored, 0);
}

enum class NotADatabase
{
    Missing,
    Text,
    Empty, // the engine would take it for an empty database
    Fifo,  // the engine would wait for it forever
};

void TestUpkeep::repairFailsWithoutTouchingTheFile_data()
{
    QTest::addColumn<NotADatabase>("file");
    QTest::addColumn<QString>("says");

    QTest::newRow("not a database") << NotADatabase::Text << u"file is not a database"_s;
    QTest::newRow("missing") << NotADatabase::Missing << u"unable to open"_s;
    QTest::newRow("empty file") << NotADatabase::Empty << u"not a Kestrom database"_s;
    QTest::newRow("FIFO") << NotADatabase::Fifo << u"not a regular file"_s;
}

void TestUpkeep::repairFailsWithoutTouchingTheFile()
{
    QFETCH(NotADatabase, file);
    QFETCH(QString, says);
    // The path is built directly, since `newDatabase` would create a real database there.
    const QString path = QDir(folder()).filePath(u"volmark.mdb"_s);
    QByteArray content;
    switch (file) {
    case NotADatabase::Missing:
        break;
    case NotADatabase::Text:
        content = QByteArray(8192, 'x');
        writeBytes(path, content);
        break;
    case NotADatabase::Empty:
        writeBytes(path, content);
        break;
    case NotADatabase::Fifo:
        // The FIFO has no writer, so opening it to read would block; the repair must refuse it as
        // not a regular file instead.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    }
    // Taken before either run, so both runs together must leave the folder exactly as it was.
    const QStringList files = filesIn(folder());

    // The compaction runs a repair first, so it must fail at the same Repair step with the same
    // message form.
    for (const auto& run : {&kestrom::db::repairDatabase, &kestrom::db::compactRepairDatabase}) {
        const kestrom::db::UpkeepResult result = run(path);
        QCOMPARE(result.failed, UpkeepStep::Repair);
        QVERIFY2(result.message().startsWith(u"Error: \""_s)
                     && result.message().endsWith(u"\" repairing database"_s)
                     && result.description.contains(says) && result.description.contains(path),
                 qPrintable(result.message()));
    }
    QCOMPARE(filesIn(folder()), files);
    // Only these two cases have content to compare; a missing file stays missing (checked above)
    // and a FIFO has no bytes.
    if (file == NotADatabase::Text || file == NotADatabase::Empty) {
        QCOMPARE(fileBytes(path), content);
    }
}

void TestUpkeep::compactKeepsRowsAndBackup_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("backup");
    // A name that already ends in "1" or "2" gets the character appended for its copy or backup.
    QTest::newRow("volmark.mdb") << u"volmark.mdb"_s << u"volmark.md2"_s;
    QTest::newRow("ending in 1") << u"volmark.md1"_s << u"volmark.md2"_s;
    QTest::newRow("ending in 2") << u"volmark.md2"_s << u"volmark.md22"_s;
}

void TestUpkeep::compactKeepsRowsAndBackup()
{
    QFETCH(QString, name);
    QFETCH(QString, backup);
    // Sorted because `filesIn` returns names in name order.
    QStringList files{name, backup};
    files.sort();
    const QString path = newDatabase(name);
    fill(path, 60, 100);
    // Deleting the first 40 of 60 periods frees most pages, which is what lets the compacted file
    // come out under half the size.
    kestrom::db::openDatabase(path)->execute(u"DELETE FROM Dirs WHERE pdate < ?1"_s, {stamp(40)});
    const QMap<QString, QStringList> before = everyRow(path);
    const qint64 sizeBefore = QFileInfo(path).size();

    const kestrom::db::UpkeepResult first = kestrom::db::compactRepairDatabase(path);

    QVERIFY2(first.ok(), qPrintable(first.message()));
    QVERIFY(first.message().isEmpty());
    QCOMPARE(first.backup, QDir(folder()).filePath(backup));
    QCOMPARE(filesIn(folder()), files);
    QVERIFY(QFileInfo(path).size() < sizeBefore / 2);
    QCOMPARE(everyRow(path), before);
    // The backup holds the database as it was before compaction, so it has the same rows.
    QCOMPARE(everyRow(first.backup), before);
    QCOMPARE(integrity(path), u"ok"_s);

    // A second run replaces the backup with the database as it is then.
    fill(path, 1, 5, 60);
    const QMap<QString, QStringList> grown = everyRow(path);
    // The grown rows must differ, or the second backup could not show it was replaced.
    QVERIFY(grown != before);
    const kestrom::db::UpkeepResult second = kestrom::db::compactRepairDatabase(path);
    QVERIFY2(second.ok(), qPrintable(second.message()));
    QCOMPARE(filesIn(folder()), files);
    QCOMPARE(everyRow(path), grown);
    QCOMPARE(everyRow(second.backup), grown);
}

enum class Obstacle
{
    UnrelatedCopyName,   // a file of someone else's under the compacted copy's name
    CopyBeingWritten,    // a copy that another compaction holds
    BackupNameIsAFolder, // a folder under the backup's name
    UnrelatedBackupName, // a file of someone else's under the backup's name
};

void TestUpkeep::compactStopsWithDatabaseUnchanged_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QStringList>("files"); // left in the folder

    QTest::newRow("unrelated file under the copy's name")
        << Obstacle::UnrelatedCopyName << u"File exists"_s
        << QStringList{u"volmark.md1"_s, u"volmark.mdb"_s};
    QTest::newRow("copy another compaction is writing")
        << Obstacle::CopyBeingWritten << u"another compaction is writing it"_s
        << QStringList{u"volmark.md1"_s, u"volmark.mdb"_s};
    QTest::newRow("folder under the backup's name")
        << Obstacle::BackupNameIsAFolder << u"not a regular file"_s
        << QStringList{u"volmark.md2"_s, u"volmark.mdb"_s};
    QTest::newRow("unrelated file under the backup's name")
        << Obstacle::UnrelatedBackupName << u"not a Kestrom database or an earlier backup"_s
        << QStringList{u"volmark.md2"_s, u"volmark.mdb"_s};
}

// Whatever holds the copy's or the backup's name and is not an earlier run's stays as it is,
// and so does the database.
void TestUpkeep::compactStopsWithDatabaseUnchanged()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, says);
    QFETCH(QStringList, files);

    const QString path = newDatabase();
    fill(path, 5, 20);
    // Suffix '1' names the compacted copy and '2' the backup, as in "volmark.md1" and
    // "volmark.md2".
    const QString copy = kestrom::db::derivedName(path, u'1');
    const QString backup = kestrom::db::derivedName(path, u'2');
    const QString taken =
        obstacle == Obstacle::UnrelatedCopyName || obstacle == Obstacle::CopyBeingWritten ? copy
                                                                                          : backup;
    // Declared outside the switch so the lock stays held through the compaction call below and is
    // released when `held` goes out of scope.
    QFile held(copy);
    switch (obstacle) {
    case Obstacle::UnrelatedCopyName:
    case Obstacle::UnrelatedBackupName:
        writeBytes(taken, "someone else's notes");
        break;
    case Obstacle::CopyBeingWritten:
        writeBytes(copy, "");
        QVERIFY(held.open(QIODevice::ReadOnly));
        // An exclusive non-blocking flock on the empty copy stands as another compaction holding
        // it.
        QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
        break;
    case Obstacle::BackupNameIsAFolder:
        QVERIFY(QDir().mkpath(backup + u"/inside"_s));
        break;
    }
    const QByteArray before = fileBytes(path);
    const QByteArray takenBefore = fileBytes(taken);

    const kestrom::db::UpkeepResult result = kestrom::db::compactRepairDatabase(path);

    QCOMPARE(result.failed, UpkeepStep::Compact);
    QVERIFY2(result.description.contains(says) && result.description.contains(taken),
             qPrintable(result.description));
    // A failed compaction is reported as a warning, since the database is left unchanged and
    // usable.
    QCOMPARE(result.message(),
             u"Warning only: \""_s + result.description + u"\" compacting database"_s);
    QCOMPARE(fileBytes(path), before);
    // A folder under the backup's name stays with its contents; only top-level names are listed.
    QCOMPARE(filesIn(folder()), files);
    QCOMPARE(fileBytes(taken), takenBefore);
}

void TestUpkeep::compactRemovesLeftoverCopy_data()
{
    QTest::addColumn<bool>("partial"); // else empty, as a run stopped right after its start
    QTest::newRow("empty") << false;
    QTest::newRow("copy stopped half way, with its journal") << true;
}

// A copy that a stopped compaction left does not block every later one: it goes, with a note.
void TestUpkeep::compactRemovesLeftoverCopy()
{
    QFETCH(bool, partial);
    const QString path = newDatabase();
    fill(path, 5, 20);
    const QString copy = kestrom::db::derivedName(path, u'1');
    // The partial copy is the database's first 8192 bytes, with a 512-byte zeroed journal beside
    // it; both must be removed.
    writeBytes(copy, partial ? fileBytes(path).first(8192) : QByteArray());
    if (partial) {
        writeBytes(copy + u"-journal"_s, QByteArray(512, '\0'));
    }
    const QMap<QString, QStringList> before = everyRow(path);

    const kestrom::db::UpkeepResult result = kestrom::db::compactRepairDatabase(path);

    QVERIFY2(result.ok(), qPrintable(result.message()));
    QCOMPARE(result.notes,
             QStringList{u"removed %1, a compacted copy left by an earlier compaction that was "
                         "stopped"_s.arg(copy)});
    // Only the database and the new backup remain: the old copy and its journal are gone.
    QCOMPARE(filesIn(folder()), (QStringList{u"volmark.md2"_s, u"volmark.mdb"_s}));
    QCOMPARE(everyRow(path), before);
    QCOMPARE(everyRow(result.backup), before);
}

void TestUpkeep::compactOnFullDisk_data()
{
    QTest::addColumn<bool>("copyFits"); // else the journal of the in-place write does not fit
    QTest::newRow("compacted copy does not fit") << false;
    QTest::newRow("journal does not fit") << true;
}

void TestUpkeep::compactOnFullDisk()
{
    QFETCH(bool, copyFits);
    // Sizes measured on an ordinary folder first: the database, and its compacted copy.
    const QString measured = newDatabase(u"measure.mdb"_s);
    fill(measured, 40, 100);
    kestrom::db::openDatabase(measured)->execute(u"DELETE FROM Dirs WHERE pdate < ?1"_s,
                                                 {stamp(20)});
    const qint64 size = QFileInfo(measured).size();
    const QString copyOfMeasured = newDatabase(u"measure-copy.mdb"_s);
    QFile::remove(copyOfMeasured);
    kestrom::db::openDatabase(measured)->execute(u"VACUUM INTO ?1"_s, {copyOfMeasured});
    const qint64 compacted = QFileInfo(copyOfMeasured).size();
    // Compaction must save at least a quarter, so the two amounts of room below fall on different
    // sides of what each step needs.
    QVERIFY(compacted < size * 3 / 4);

    const QString disk = QDir(folder()).filePath(u"disk"_s);
    QVERIFY(QDir().mkpath(disk));
    // With size 4,000,000 and compacted 2,400,000: copyFits gives 7,200,000 bytes (database, copy
    // and a third more), otherwise 5,200,000, too little for the copy.
    const qint64 room = copyFits ? size + compacted + compacted / 3 : size + compacted / 2;
    // Rounded up to whole 4096-byte blocks: 7,200,000 becomes 1758 × 4096 = 7,200,768.
    SmallDisk small(disk, (room + 4095) / 4096 * 4096);
    if (!small.mounted()) {
        QSKIP("needs root to mount a small file system");
    }
    const QString path = QDir(disk).filePath(u"volmark.mdb"_s);
    QVERIFY(QFile::copy(measured, path));
    const QByteArray before = fileBytes(path);

    const kestrom::db::UpkeepResult result = kestrom::db::compactRepairDatabase(path);

    QCOMPARE(result.failed, UpkeepStep::Compact);
    QVERIFY2(result.message().contains(u"database or disk is full"_s),
             qPrintable(result.message()));
    // Whichever write runs out of room, the database bytes stay as they were.
    QCOMPARE(fileBytes(path), before);
    if (copyFits) {
        // The backup was made before the database's own write failed.
        QCOMPARE(filesIn(disk), (QStringList{u"volmark.md2"_s, u"volmark.mdb"_s}));
        QCOMPARE(everyRow(result.backup), everyRow(path));
    } else {
        // When the copy does not fit, no backup or copy is left on the disk.
        QCOMPARE(filesIn(disk), QStringList{u"volmark.mdb"_s});
    }
}

void TestUpkeep::writersDuringUpkeepLoseNothing_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("compact"); // else the repair alone
    QTest::newRow("compaction") << false << true;
    QTest::newRow("repair") << true << false;
    QTest::newRow("compaction of a damaged file") << true << true;
}

// A monitor saving while the upkeep runs waits for the lock and then writes into the database,
// never into its backup or a file about to be replaced: every period it committed is there.
void TestUpkeep::writersDuringUpkeepLoseNothing()
{
    QFETCH(bool, damaged);
    QFETCH(bool, compact);
    const QString path = newDatabase();
    // 400 Dirs rows in each of 100 periods, then 30 periods deleted, give the upkeep enough pages
    // to take some time while the writer waits.
    fill(path, 100, 400);
    kestrom::db::openDatabase(path)->execute(u"DELETE FROM Dirs WHERE pdate < ?1"_s, {stamp(30)});
    if (damaged) {
        damagePages(path, {leaves(path, u"Dirs"_s)[5].first});
    }

    kestrom::test::LockWatch locks;
    // The upkeep runs on this thread, so the writer can wait until this thread is seen waiting for
    // the lock.
    const std::thread::id upkeepThread = std::this_thread::get_id();
    std::atomic<bool> stop = false;
    std::atomic<bool> holding = false;
    std::atomic<int> commits = 0;
    QStringList committed;
    QString writerError;
    std::thread writer([&] {
        try {
            // Writer stamps start at day 1000, far past the filled ones, so its periods can be
            // counted as those from stamp(1000) on.
            for (int p = 1000; !stop; ++p) {
                const auto db = kestrom::db::openDatabase(path);
                kestrom::db::Transaction transaction(*db);
                db->execute(u"INSERT INTO Periods (pdate) VALUES (?1)"_s, {stamp(p)});
                for (int i = 0; i < 20; ++i) {
                    db->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey, "
                                "DirParentKey) VALUES (?1, ?2, 'R', ?3, ?2, 'r')"_s,
                                {stamp(p), u"n%1"_s.arg(i), qint64(i)});
                }
                // The first save keeps its transaction open until the upkeep has blocked on the
                // lock, so the upkeep starts against a locked file.
                if (p == 1000) {
                    // The first save holds the file until the upkeep has found it locked.
                    holding = true;
                    if (!locks.waitForWaiting(upkeepThread)) {
                        writerError = u"the upkeep never waited for the lock"_s;
                        return;
                    }
                }
                transaction.commit();
                // A period is recorded only after its commit returned; the main thread reads the
                // list only after the join.
                committed.append(stamp(p));
                ++commits;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (const kestrom::db::DbError& error) {
            writerError = error.description();
        }
    });
    // Stops and joins the writer if the function leaves before the explicit join, so the
    // std::thread is never destroyed while still joinable.
    auto joinWriter = qScopeGuard([&] {
        stop = true;
        writer.join();
    });
    // The upkeep starts only once the writer holds its open transaction.
    while (!holding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const kestrom::db::UpkeepResult result =
        compact ? kestrom::db::compactRepairDatabase(path) : kestrom::db::repairDatabase(path);
    // A few saves more after the upkeep, into the database it left.
    const int afterUpkeep = commits + 3;
    for (int waited = 0; commits < afterUpkeep && waited < 30'000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The guard is dismissed so the join happens here, before any check can return early.
    joinWriter.dismiss();
    stop = true;
    writer.join();

    QVERIFY2(result.ok(), qPrintable(result.message()));
    QCOMPARE(result.repair.damaged, damaged);
    QVERIFY2(writerError.isEmpty(), qPrintable(writerError));
    // At least the held first save plus the three waited for after the upkeep.
    QVERIFY(committed.size() >= 4);
    QCOMPARE(integrity(path), u"ok"_s);
    const auto db = kestrom::db::openDatabase(path);
    // Every committed period has all 20 of its Dirs rows: none went into the backup or a replaced
    // file.
    for (const QString& period : std::as_const(committed)) {
        QCOMPARE(
            db->query(u"SELECT count(*) FROM Dirs WHERE pdate = ?1"_s, {period})->value(0).toInt(),
            20);
    }
    // The count of Periods rows from day 1000 on equals the commits, so no saved period is missing
    // and no unsaved one appears.
    QCOMPARE(db->query(u"SELECT count(*) FROM Periods WHERE pdate >= ?1"_s, {stamp(1000)})
                 ->value(0)
                 .toInt(),
             committed.size());
}

QTEST_GUILESS_MAIN(TestUpkeep)
#include "tst_upkeep.moc"
