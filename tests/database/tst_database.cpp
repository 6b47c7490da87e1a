// The engine layer over SQLite: opening, snapshots, tables with folded keys, statements,
// transactions, two connections at once and the schema of a new database.

#include "database.h"
#include "dberror.h"
#include "lockwatch.h"
#include "places.h"
#include "schema.h"
#include "smalldisk.h"
#include "stamps.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrom::db::Database;
using kestrom::db::DbError;
using kestrom::db::Params;
using kestrom::test::errorOf;
using kestrom::test::fileBytes;
using kestrom::test::writeBytes;

namespace {

constexpr int kSqliteReadOnly = 8; // SQLITE_READONLY, the primary result code

qint64 scalar(Database& db, const QString& sql, const Params& params = {})
{
    return db.query(sql, params)->value(0).toLongLong();
}

// Every row of `sql`, its values joined by "|".
QStringList rows(Database& db, const QString& sql, const Params& params = {})
{
    QStringList result;
    const auto snapshot = db.query(sql, params);
    for (snapshot->moveFirst(); !snapshot->eof(); snapshot->moveNext()) {
        QStringList values;
        for (qsizetype c = 0; c < snapshot->fieldNames().size(); ++c) {
            values.append(snapshot->value(c).toString());
        }
        result.append(values.join(u'|'));
    }
    return result;
}

void addPeriod(Database& db, const QString& stamp)
{
    db.execute(u"INSERT INTO Periods (pdate) VALUES (?1)"_s, {stamp});
}

qint64 periodCount(Database& db)
{
    return scalar(db, u"SELECT count(*) FROM Periods"_s);
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void openRefusesWhatIsNotADatabase_data();
    void openRefusesWhatIsNotADatabase();
    void snapshotNavigationAndFields();
    void tableAppendFillsFoldedKeys_data();
    void tableAppendFillsFoldedKeys();
    void todoIndexSeekAndEdit();
    void executeFailureChangesNothing_data();
    void executeFailureChangesNothing();
    void nestedTransactions();
    void writerWaitsForAnotherWriter();
    void failedSaveOnFullDiskLeavesFileAsItWas_data();
    void failedSaveOnFullDiskLeavesFileAsItWas();
    void openRefusesReadOnlyFile();
    void tableWithAwkwardColumnName();
    void readOnlyOpenReadsAndNeverWrites();
    void readTransactionSeesOneState();
    void forEachStreamsRowsAndAllowsNestedQueries();
    void statementCacheStaysBounded();
    void olderLayoutIsRefoldedWhenOpenedForWriting();
    void olderLayoutGainsSizeIndexesWhenOpenedForWriting_data();
    void olderLayoutGainsSizeIndexesWhenOpenedForWriting();
    void newDatabaseIsPlainSql_data();
    void newDatabaseIsPlainSql();
    void createRefusesExistingFile();

private:
    [[nodiscard]] QString scratch(const QString& name) const { return m_dir->filePath(name); }
    [[nodiscard]] QString newDatabase(int levels = kestrom::db::kDefaultLevels)
    {
        return kestrom::test::makeDatabase(m_dir->path(), levels);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

enum class NotADatabase
{
    Missing,
    EmptyPath,
    MemoryName,
    UriName,
    TextFile,
    Directory,
    Fifo,
    Device,
    NewerLayout
};

void TestDatabase::openRefusesWhatIsNotADatabase_data()
{
    QTest::addColumn<NotADatabase>("kind");
    QTest::addColumn<QString>("engineWords");

    QTest::newRow("missing file") << NotADatabase::Missing << u"unable to open database file"_s;
    QTest::newRow("empty path") << NotADatabase::EmptyPath << u"unable to open database file"_s;
    // Names that SQLite would take for a database in memory, as relative file names.
    QTest::newRow(":memory:") << NotADatabase::MemoryName << u"unable to open database file"_s;
    QTest::newRow("file: URI") << NotADatabase::UriName << u"unable to open database file"_s;
    QTest::newRow("text file") << NotADatabase::TextFile << u"file is not a database"_s;
    QTest::newRow("directory") << NotADatabase::Directory << u"unable to open database file"_s;
    // Files that are no regular file are refused at once: a FIFO would never give a page.
    QTest::newRow("FIFO") << NotADatabase::Fifo << u"not a regular file"_s;
    QTest::newRow("device") << NotADatabase::Device << u"not a regular file"_s;
    QTest::newRow("newer layout") << NotADatabase::NewerLayout << u"newer"_s;
}

void TestDatabase::openRefusesWhatIsNotADatabase()
{
    QFETCH(NotADatabase, kind);
    QFETCH(QString, engineWords);

    QString path = scratch(u"volmark.mdb"_s);
    const QString previousFolder = QDir::currentPath();
    const auto restoreFolder = qScopeGuard([&] { QDir::setCurrent(previousFolder); });
    QVERIFY(QDir::setCurrent(m_dir->path()));
    switch (kind) {
    case NotADatabase::Missing:
        break;
    case NotADatabase::EmptyPath:
        path.clear();
        break;
    case NotADatabase::MemoryName:
        path = u":memory:"_s;
        break;
    case NotADatabase::UriName:
        path = u"file:volmark.mdb?mode=memory"_s;
        break;
    case NotADatabase::TextFile:
        writeBytes(path, "C:\\WINDOWS 1234\r\nnot a database, but long enough to look like one "
                         "to a reader that only checks the size of the file\r\n");
        break;
    case NotADatabase::Directory:
        QVERIFY(QDir().mkpath(path));
        break;
    case NotADatabase::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case NotADatabase::Device:
        path = u"/dev/null"_s;
        break;
    case NotADatabase::NewerLayout:
        path = newDatabase();
        kestrom::db::openDatabase(path)->execute(
            u"PRAGMA user_version = %1"_s.arg(kestrom::db::kSchemaVersion + 1));
        break;
    }
    const bool plainFile = !path.isEmpty() && kind != NotADatabase::Fifo;
    const QByteArray before = plainFile ? fileBytes(path) : QByteArray();
    const QStringList folderBefore = QDir(m_dir->path()).entryList(QDir::AllEntries);

    for (const auto mode : {kestrom::db::OpenMode::ReadWrite, kestrom::db::OpenMode::ReadOnly}) {
        const auto error = errorOf([&] { (void)kestrom::db::openDatabase(path, mode); });
        QVERIFY(error.has_value());
        QVERIFY2(error->description().contains(engineWords), qPrintable(error->description()));
        if (!path.isEmpty()) {
            QVERIFY2(error->description().contains(path), qPrintable(error->description()));
        }
    }
    // A refused open creates nothing (no new empty database, no journal) and changes nothing.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries), folderBefore);
    if (plainFile) {
        QCOMPARE(fileBytes(path), before);
    }
}

void TestDatabase::snapshotNavigationAndFields()
{
    const auto db = kestrom::db::openDatabase(newDatabase());
    for (const QString& stamp :
         {u"2024-03-01 23:00:00"_s, u"2024-03-02 00:00:00"_s, u"2024-03-08 06:00:00"_s}) {
        addPeriod(*db, stamp);
    }

    const auto none =
        db->query(u"SELECT pdate FROM Periods WHERE pdate > ?1"_s, {u"2025-01-01 00:00:00"_s});
    QVERIFY(none->bof());
    QVERIFY(none->eof());
    QCOMPARE(none->recordCount(), 0);
    QVERIFY_THROWS_EXCEPTION(DbError, (void)none->field(u"pdate"));
    none->moveLast();
    QVERIFY(none->bof());
    QVERIFY(none->eof());

    // A QDateTime parameter is compared as the stored text.
    const auto all = db->query(u"SELECT pdate AS Pdate FROM Periods WHERE pdate >= ?1 "
                               "ORDER BY pdate DESC"_s,
                               {QDateTime(QDate(2024, 3, 1), QTime(23, 0))});
    QVERIFY(!all->bof());
    QStringList seen;
    for (all->moveFirst(); !all->eof(); all->moveNext()) {
        seen.append(all->field(u"PDATE").toString());
    }
    QCOMPARE(seen, (QStringList{u"2024-03-08 06:00:00"_s, u"2024-03-02 00:00:00"_s,
                                u"2024-03-01 23:00:00"_s}));
    QVERIFY_THROWS_EXCEPTION(DbError, (void)all->field(u"pdate"));
    all->moveLast();
    QCOMPARE(all->recordCount(), 3);
    QCOMPARE(kestrom::dateTimeFromText(all->field(u"pdate").toString()),
             QDateTime(QDate(2024, 3, 1), QTime(23, 0)));
    all->moveFirst();
    QCOMPARE(all->field(u"pdate").toString(), u"2024-03-08 06:00:00"_s);
    QVERIFY_THROWS_EXCEPTION(DbError, (void)all->field(u"nosuchfield"));

    const auto sum = db->query(u"SELECT count(*) AS Volmarks FROM Periods"_s);
    QCOMPARE(sum->field(u"volmarks").toLongLong(), 3);
}

void TestDatabase::tableAppendFillsFoldedKeys_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("lookupParent");
    QTest::addColumn<QString>("lookupDir");

    QTest::newRow("ASCII") << u"R\\NODE1\\C:"_s << u"WINDOWS"_s << u"r\\node1\\c:"_s
                           << u"windows"_s;
    QTest::newRow("umlaut") << u"R\\N1\\C:"_s << u"Äpfel"_s << u"r\\n1\\c:"_s << u"äpfel"_s;
    QTest::newRow("looked up in upper case")
        << u"r\\n1\\c:"_s << u"ölmühle"_s << u"R\\N1\\C:"_s << u"ÖLMÜHLE"_s;
    QTest::newRow("Greek final sigma")
        << u"R\\N1\\C:"_s << u"ΣΟΦΟΣ"_s << u"r\\n1\\c:"_s << u"σοφος"_s;
    QTest::newRow("Cyrillic") << u"R\\СЕРВЕР\\C:"_s << u"Документы"_s << u"r\\сервер\\c:"_s
                              << u"ДОКУМЕНТЫ"_s;
}

void TestDatabase::tableAppendFillsFoldedKeys()
{
    QFETCH(QString, parent);
    QFETCH(QString, dir);
    QFETCH(QString, lookupParent);
    QFETCH(QString, lookupDir);

    const auto db = kestrom::db::openDatabase(newDatabase());
    const auto dirs = db->openTable(u"dirs"_s);
    dirs->addNew();
    dirs->setField(u"PDATE", u"2024-03-01 23:00:00"_s);
    dirs->setField(u"dir", dir);
    dirs->setField(u"dirparent", parent);
    dirs->setField(u"volmark", 42);
    dirs->update();

    // Readers fold their values with the same routine and compare the key columns.
    const QStringList found =
        rows(*db,
             u"SELECT Dir, DirParent, Volmark FROM Dirs "
             "WHERE DirParentKey = ?1 AND DirKey = ?2"_s,
             {kestrom::places::foldKey(lookupParent), kestrom::places::foldKey(lookupDir)});
    QCOMPARE(found, QStringList{dir + u'|' + parent + u"|42"_s});
}

void TestDatabase::todoIndexSeekAndEdit()
{
    const auto db = kestrom::db::openDatabase(newDatabase());
    const auto todo = db->openTable(u"todo"_s);
    todo->addNew();
    todo->setField(u"Nodename", u"ÄPFEL-PC"_s);
    todo->setField(u"DirParent", u"R"_s);
    todo->setField(u"Levels", -1);
    todo->update();

    QVERIFY_THROWS_EXCEPTION(DbError, todo->setIndex(u"NoSuchIndex"));
    todo->setIndex(u"Todo");
    QVERIFY(todo->seek({u"äpfel-pc"_s, u"r"_s}));
    QCOMPARE(todo->field(u"levels").toInt(), -1);
    todo->edit();
    todo->setField(u"Levels", 5);
    todo->setField(u"LogFile", u"/opt/kestrom/volmarks.log"_s);
    todo->update();
    QCOMPARE(rows(*db, u"SELECT Nodename, DirParent, Levels, LogFile, NodenameKey FROM Todo "
                       "WHERE DirParent = 'R'"_s),
             QStringList{u"ÄPFEL-PC|R|5|/opt/kestrom/volmarks.log|äpfel-pc"_s});
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Todo"_s), 2);

    // No match: false, and nothing is positioned to edit.
    QVERIFY(!todo->seek({u"ÄPFEL-PC2"_s, u"R"_s}));
    QVERIFY_THROWS_EXCEPTION(DbError, todo->edit());

    // The index keeps one row per node, whatever the spelling.
    todo->addNew();
    todo->setField(u"Nodename", u"äpfel-pc"_s);
    todo->setField(u"DirParent", u"R"_s);
    const auto duplicate = errorOf([&] { todo->update(); });
    QVERIFY(duplicate.has_value());
    QVERIFY(duplicate->isConstraintViolation());
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Todo"_s), 2);
}

void TestDatabase::executeFailureChangesNothing_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("params");

    QTest::newRow("refused third row")
        << u"INSERT INTO Periods (pdate) VALUES ('2024-01-01 00:00:00'), "
           "('2024-01-02 00:00:00'), ('2023-12-31 00:00:00')"_s
        << QVariantList{};
    QTest::newRow("unknown table") << u"DELETE FROM Nowhere"_s << QVariantList{};
    QTest::newRow("syntax") << u"DELET FROM Periods"_s << QVariantList{};
    QTest::newRow("missing value") << u"DELETE FROM Periods WHERE pdate = ?1"_s << QVariantList{};
    QTest::newRow("value too many") << u"DELETE FROM Periods"_s << QVariantList{1};
    QTest::newRow("two statements")
        << u"INSERT INTO Periods (pdate) VALUES ('2024-01-03 00:00:00'); DELETE FROM Periods"_s
        << QVariantList{};
}

void TestDatabase::executeFailureChangesNothing()
{
    QFETCH(QString, sql);
    QFETCH(QVariantList, params);

    const auto db = kestrom::db::openDatabase(newDatabase());
    addPeriod(*db, u"2023-12-31 00:00:00"_s);

    QVERIFY_THROWS_EXCEPTION(DbError, db->execute(sql, params));
    QCOMPARE(rows(*db, u"SELECT pdate FROM Periods"_s), QStringList{u"2023-12-31 00:00:00"_s});
    // The connection goes on working, and reports the rows a statement changed.
    QCOMPARE(db->execute(u"DELETE FROM Periods WHERE pdate = ?1"_s, {u"2023-12-31 00:00:00"_s}), 1);
}

void TestDatabase::nestedTransactions()
{
    const QString path = newDatabase();
    const auto db = kestrom::db::openDatabase(path);
    QVERIFY_THROWS_EXCEPTION(DbError, db->commit());

    // An inner rollback keeps the outer transaction's work.
    db->beginTransaction();
    addPeriod(*db, u"2024-01-01 00:00:00"_s);
    db->beginTransaction();
    QCOMPARE(db->transactionDepth(), 2);
    addPeriod(*db, u"2024-01-02 00:00:00"_s);
    db->rollback();
    QCOMPARE(db->transactionDepth(), 1);
    addPeriod(*db, u"2024-01-03 00:00:00"_s);
    db->commit();
    QCOMPARE(db->transactionDepth(), 0);

    // An outer rollback drops what a committed inner transaction did.
    db->beginTransaction();
    addPeriod(*db, u"2024-02-01 00:00:00"_s);
    db->beginTransaction();
    addPeriod(*db, u"2024-02-02 00:00:00"_s);
    db->commit();
    db->rollback();

    // The guard rolls back unless committed.
    try {
        kestrom::db::Transaction transaction(*db);
        addPeriod(*db, u"2024-03-01 00:00:00"_s);
        addPeriod(*db, u"2024-03-01 00:00:00"_s); // refused: the guard cleans up
        transaction.commit();
    } catch (const DbError& error) {
        QVERIFY(error.isConstraintViolation());
    }
    QCOMPARE(db->transactionDepth(), 0);
    {
        kestrom::db::Transaction transaction(*db);
        addPeriod(*db, u"2024-04-01 00:00:00"_s);
        transaction.commit();
    }

    const auto other = kestrom::db::openDatabase(path);
    QCOMPARE(rows(*other, u"SELECT pdate FROM Periods ORDER BY pdate"_s),
             (QStringList{u"2024-01-01 00:00:00"_s, u"2024-01-03 00:00:00"_s,
                          u"2024-04-01 00:00:00"_s}));
}

void TestDatabase::writerWaitsForAnotherWriter()
{
    const QString path = newDatabase();
    const auto first = kestrom::db::openDatabase(path);
    first->beginTransaction();
    addPeriod(*first, u"2024-01-01 00:00:00"_s);

    kestrom::test::LockWatch locks;
    std::atomic<bool> inserted = false;
    std::optional<QString> secondError;
    std::thread second([&] {
        try {
            const auto db = kestrom::db::openDatabase(path);
            addPeriod(*db, u"2024-01-02 00:00:00"_s);
            inserted = true;
        } catch (const DbError& error) {
            secondError = error.description();
        }
    });
    // The second writer has found the file locked: it waits instead of failing.
    const bool waited = locks.waitForWaiting(second.get_id());
    const bool insertedWhileHeld = inserted;
    first->commit();
    second.join();

    QVERIFY(waited);
    QVERIFY(!insertedWhileHeld);
    QVERIFY2(!secondError, qPrintable(secondError.value_or(QString())));
    QCOMPARE(periodCount(*first), 2);
}

void TestDatabase::failedSaveOnFullDiskLeavesFileAsItWas_data()
{
    QTest::addColumn<bool>("fileSystem"); // a file system filled up, else the engine's page limit
    QTest::newRow("file system full") << true;
    QTest::newRow("page limit reached") << false;
}

// A save that runs out of room rolls back whole: no journal stays behind, the file is back to its
// size, and a reader that may not write (which could not play a journal back) reads it.
void TestDatabase::failedSaveOnFullDiskLeavesFileAsItWas()
{
    QFETCH(bool, fileSystem);
    const QString disk = scratch(u"disk"_s);
    QVERIFY(QDir().mkpath(disk));
    std::optional<kestrom::test::SmallDisk> small;
    if (fileSystem && !small.emplace(disk, 512 * 1024).mounted()) {
        QSKIP("needs root to mount a small file system");
    }
    const QString path = kestrom::test::makeDatabase(disk);
    const QString parent = u"R\\node\\/home\\"_s + QString(500, u'p');
    const auto save = [&](Database& db, const QString& stamp, int rows) {
        addPeriod(db, stamp);
        const auto inserter = db.rowInserter(
            u"Dirs"_s, {u"pdate"_s, u"Dir"_s, u"DirParent"_s, u"DirKey"_s, u"DirParentKey"_s});
        inserter->setText(0, stamp);
        inserter->setText(2, parent);
        inserter->setText(4, parent);
        for (int i = 0; i < rows; ++i) {
            inserter->setText(1, u"dir%1"_s.arg(i));
            inserter->setText(3, u"dir%1"_s.arg(i));
            inserter->insert();
        }
    };
    save(*kestrom::db::openDatabase(path), u"2024-01-01 00:00:00"_s, 20);
    const QByteArray before = fileBytes(path);

    {
        const auto db = kestrom::db::openDatabase(path);
        // A save larger than the page cache, as a large node's is: the engine writes pages out
        // before the commit, and the disk fills up under it.
        db->execute(u"PRAGMA cache_size = 16"_s);
        if (!fileSystem) {
            db->execute(u"PRAGMA max_page_count = %1"_s.arg(before.size() / 4096 + 20));
        }
        const auto error = errorOf([&] {
            kestrom::db::Transaction transaction(*db);
            // Rows already there change too (a node's second run in a period replaces its
            // rows), so that the journal holds pages to put back.
            db->execute(u"UPDATE Dirs SET Volmark = Volmark + 1"_s);
            save(*db, u"2024-01-02 00:00:00"_s, 2000); // 2 MB, more than there is room for
            transaction.commit();
        });
        QVERIFY(error.has_value());
        QVERIFY2(error->description().contains(u"full"_s), qPrintable(error->description()));
        // The file is as it was before the connection reads again (a monitor ends here).
        QCOMPARE(QDir(disk).entryList(QDir::Files), QStringList{u"volmark.mdb"_s});
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(periodCount(*db), 1);
    }

    QCOMPARE(QDir(disk).entryList(QDir::Files), QStringList{u"volmark.mdb"_s});
    QCOMPARE(fileBytes(path), before);
    const auto reader = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
    QCOMPARE(periodCount(*reader), 1);
}

// A file the program may not write is refused at open: every program writes, and a read-only
// open would only fail at its first save.
void TestDatabase::openRefusesReadOnlyFile()
{
    const QString path = newDatabase();
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0777) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    const auto refused = [&] {
        const auto error = errorOf([&] { (void)kestrom::db::openDatabase(path); });
        return error && (error->code() & 0xff) == kSqliteReadOnly
               && error->description().contains(path);
    };
    if (::geteuid() != 0) {
        QVERIFY(refused());
        return;
    }
    // Root may write any file: try as an unprivileged user in a child process.
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && refused() ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// Names from the file are quoted in the statements the table layer makes.
void TestDatabase::tableWithAwkwardColumnName()
{
    const auto db = kestrom::db::openDatabase(newDatabase());
    db->execute(u"CREATE TABLE \"Odd Table\" (\"a\"\"b\" TEXT, x INTEGER)"_s);
    const auto table = db->openTable(u"Odd Table"_s);
    table->addNew();
    table->setField(u"a\"b", u"value"_s);
    table->setField(u"x", 1);
    table->update();
    QCOMPARE(db->query(u"SELECT \"a\"\"b\" FROM \"Odd Table\""_s)->value(0).toString(), u"value"_s);
}

// A copy on a read-only share can be looked at: read-only opening works where read-write is
// refused, and nothing can write through it.
void TestDatabase::readOnlyOpenReadsAndNeverWrites()
{
    const QString path = newDatabase();
    {
        const auto db = kestrom::db::openDatabase(path);
        addPeriod(*db, u"2024-03-01 10:00:00"_s);
    }
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    const QByteArray before = fileBytes(path);
    const auto db = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
    QVERIFY(db->isReadOnly());
    QCOMPARE(periodCount(*db), 1);
    QVERIFY(errorOf([&] { (void)db->openTable(u"Periods"_s); }).has_value());
    const auto refused = errorOf([&] { addPeriod(*db, u"2024-03-02 10:00:00"_s); });
    QVERIFY(refused.has_value());
    QCOMPARE(refused->kind(), kestrom::Error::Kind::ReadOnly);
    QCOMPARE(fileBytes(path), before);
    // A file that is not a database fails at open in this mode too, naming the file.
    const QString notes = scratch(u"notes.mdb"_s);
    writeBytes(notes, QByteArray("not a database\n").repeated(200));
    const auto error =
        errorOf([&] { (void)kestrom::db::openDatabase(notes, kestrom::db::OpenMode::ReadOnly); });
    QVERIFY(error.has_value());
    QVERIFY(error->description().contains(notes));
    QCOMPARE(error->kind(), kestrom::Error::Kind::NotADatabase);
}

// Queries of one screen inside a read transaction see one state of the file; a writer waits
// for the end of it instead of changing what the screen is reading.
void TestDatabase::readTransactionSeesOneState()
{
    const QString path = newDatabase();
    const auto reader = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
    kestrom::test::LockWatch locks;
    std::atomic<bool> written = false;
    std::thread writer;
    {
        const kestrom::db::ReadTransaction read(*reader);
        QCOMPARE(periodCount(*reader), 0);
        writer = std::thread([&] {
            const auto db = kestrom::db::openDatabase(path);
            addPeriod(*db, u"2024-03-01 10:00:00"_s);
            written = true;
        });
        // The writer found the file held by the read: it waits for the end of it.
        QVERIFY(locks.waitForWaiting(writer.get_id()));
        QVERIFY(!written);
        QCOMPARE(periodCount(*reader), 0);
    }
    writer.join();
    QVERIFY(written);
    QCOMPARE(periodCount(*reader), 1);
    // Nested reads add nothing, and a write transaction cannot begin inside one.
    const auto db = kestrom::db::openDatabase(path);
    {
        const kestrom::db::ReadTransaction outer(*db);
        const kestrom::db::ReadTransaction inner(*db);
        QVERIFY(errorOf([&] { db->beginTransaction(); }).has_value());
    }
    kestrom::db::Transaction transaction(*db);
    addPeriod(*db, u"2024-03-02 10:00:00"_s);
    transaction.commit();
    QCOMPARE(periodCount(*db), 2);
}

void TestDatabase::forEachStreamsRowsAndAllowsNestedQueries()
{
    const auto db = kestrom::db::openDatabase(newDatabase());
    for (int hour = 10; hour < 13; ++hour) {
        addPeriod(*db, u"2024-03-01 %1:00:00"_s.arg(hour));
    }
    const QString sql = u"SELECT pdate, length(pdate), NULL FROM Periods ORDER BY pdate"_s;
    QStringList seen;
    db->forEach(sql, {}, [&](const kestrom::db::Row& row) {
        QCOMPARE(row.columnCount(), 3);
        QVERIFY(row.isNull(2));
        QCOMPARE(row.int64(2), 0);
        // The same statement again, and another, while this one is being read.
        QCOMPARE(periodCount(*db), 3);
        int inner = 0;
        db->forEach(sql, {}, [&](const kestrom::db::Row&) { ++inner; });
        QCOMPARE(inner, 3);
        seen.append(row.text(0) + u'|' + QString::number(row.int64(1)));
    });
    QCOMPARE(seen, (QStringList{u"2024-03-01 10:00:00|19"_s, u"2024-03-01 11:00:00|19"_s,
                                u"2024-03-01 12:00:00|19"_s}));
    // A failing handler leaves the statement reusable.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, db->forEach(sql, {}, [](const kestrom::db::Row&) {
        throw std::runtime_error("stop");
    }));
    int again = 0;
    db->forEach(sql, {}, [&](const kestrom::db::Row&) { ++again; });
    QCOMPARE(again, 3);
}

// Many distinct texts through one connection: each works, old ones are prepared again when
// they come back after being dropped, and tables keep their own statements meanwhile.
void TestDatabase::statementCacheStaysBounded()
{
    const auto db = kestrom::db::openDatabase(newDatabase());
    const auto periods = db->openTable(u"Periods"_s);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(scalar(*db, u"SELECT %1 + ?"_s.arg(i), {round}), qint64(i + round));
        }
        periods->addNew();
        periods->setField(u"pdate", u"2024-03-01 1%1:00:00"_s.arg(round));
        periods->update();
    }
    QCOMPARE(periodCount(*db), 3);
}

// Layout 1 folded keys without the lower-case step: "İ" kept its own key, which the viewer's
// lower-case keys never find. Opening such a file for writing folds its keys again, once.
void TestDatabase::olderLayoutIsRefoldedWhenOpenedForWriting()
{
    const QString path = newDatabase();
    const QString dir = u"İzmir"_s;
    {
        const auto db = kestrom::db::openDatabase(path);
        db->execute(
            u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey, DirParentKey) "
            "VALUES (?, ?, ?, 5, ?, ?)"_s,
            {u"2024-03-01 10:00:00"_s, dir, uR"(R\N\C:)"_s, dir.toCaseFolded(), uR"(r\n\c:)"_s});
        db->execute(u"PRAGMA user_version = 1"_s);
    }
    const auto found = [&](kestrom::db::OpenMode mode) {
        const auto db = kestrom::db::openDatabase(path, mode);
        return scalar(*db, u"SELECT count(*) FROM Dirs WHERE DirKey = ?"_s,
                      {kestrom::places::foldKey(kestrom::places::itemKey(dir))});
    };
    QCOMPARE(found(kestrom::db::OpenMode::ReadOnly), 0);
    QCOMPARE(found(kestrom::db::OpenMode::ReadWrite), 1);
    const auto db = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
    QCOMPARE(scalar(*db, u"PRAGMA user_version"_s), kestrom::db::kSchemaVersion);
    // The upgrade's folding function is not left in the file's schema: the plain sqlite3 tool
    // still reads every table.
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%kestrom_fold%'"_s),
             0);
}

void TestDatabase::olderLayoutGainsSizeIndexesWhenOpenedForWriting_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("layout 1") << 1;
    QTest::newRow("layout 2") << 2;
    QTest::newRow("layout 3: the history index holds the sizes already") << 3;
}

// A file of an older layout lacks the index of the large places and, before layout 3, has a
// history index of Dirs without the bytes: opened for reading it stays as it is, opened for
// writing it gets the indexes, holding every row already recorded, and the new version, in one
// go.
void TestDatabase::olderLayoutGainsSizeIndexesWhenOpenedForWriting()
{
    QFETCH(int, version);
    const QString path = newDatabase();
    {
        const auto db = kestrom::db::openDatabase(path);
        for (const auto& [parent, dir, bytes] :
             {std::tuple{u"R"_s, u"N1"_s, qint64(7) << 30}, std::tuple{u"R"_s, u"N2"_s, qint64(30)},
              std::tuple{u"R\\N1"_s, u"C:"_s, qint64(7) << 30}}) {
            db->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey, DirParentKey) "
                        "VALUES ('2024-03-01 10:00:00', ?1, ?2, ?3, lower(?1), lower(?2))"_s,
                        {dir, parent, bytes});
        }
        db->execute(u"DROP INDEX Dirs_Large"_s);
        if (version < 3) {
            db->execute(u"DROP INDEX Dirs_Period"_s);
            db->execute(u"CREATE INDEX Dirs_Period ON Dirs (pdate, DirParentKey, DirKey)"_s);
        }
        db->execute(u"PRAGMA user_version = %1"_s.arg(version));
    }
    const QString indexes =
        u"SELECT name || '(' || (SELECT group_concat(name, ',') FROM pragma_index_info(i.name))"
        " || ')' FROM sqlite_schema AS i WHERE type = 'index' AND tbl_name = 'Dirs' ORDER BY name"_s;
    const QString historyIndex = version < 3 ? u"Dirs_Period(pdate,DirParentKey,DirKey)"_s
                                             : u"Dirs_Period(pdate,DirParentKey,DirKey,Volmark)"_s;
    {
        const auto db = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
        QCOMPARE(rows(*db, indexes), QStringList{historyIndex});
        QCOMPARE(scalar(*db, u"PRAGMA user_version"_s), version);
    }
    (void)kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadWrite);
    const auto db = kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadOnly);
    QCOMPARE(rows(*db, indexes),
             (QStringList{u"Dirs_Large(pdate,Volmark,DirParentKey,DirKey)"_s,
                          u"Dirs_Period(pdate,DirParentKey,DirKey,Volmark)"_s}));
    QCOMPARE(scalar(*db, u"PRAGMA user_version"_s), kestrom::db::kSchemaVersion);
    QCOMPARE(scalar(*db, u"SELECT sum(Volmark) FROM Dirs INDEXED BY Dirs_Period"
                         " WHERE pdate = '2024-03-01 10:00:00' AND DirParentKey = 'r'"_s),
             (qint64(7) << 30) + 30);
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Dirs INDEXED BY Dirs_Large"
                         " WHERE pdate = '2024-03-01 10:00:00' AND Volmark >= %1"_s.arg(
                             kestrom::db::kLargeBytes)),
             2);
}

void TestDatabase::newDatabaseIsPlainSql_data()
{
    QTest::addColumn<int>("levels");
    QTest::newRow("default level") << kestrom::db::kDefaultLevels;
    QTest::newRow("level 9") << 9;
}

void TestDatabase::newDatabaseIsPlainSql()
{
    QFETCH(int, levels);
    const QString path = newDatabase(levels);
    const auto db = kestrom::db::openDatabase(path);

    QCOMPARE(scalar(*db, u"PRAGMA user_version"_s), kestrom::db::kSchemaVersion);
    QCOMPARE(scalar(*db, u"PRAGMA application_id"_s), kestrom::db::kApplicationId);
    QCOMPARE(rows(*db, u"SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"_s),
             (QStringList{u"Dirs"_s, u"Disks"_s, u"Parents"_s, u"Periods"_s, u"Todo"_s}));
    // Nothing that a plain SQLite reader would lack: no custom collation anywhere.
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%COLLATE%'"_s), 0);
    QCOMPARE(rows(*db, u"SELECT Nodename, DirParent, Levels, LogFile IS NULL FROM Todo"_s),
             QStringList{u"<defaultnodename>|<defaultnodename>|%1|1"_s.arg(levels)});
    for (const QString& table : {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s}) {
        QCOMPARE(scalar(*db, u"SELECT count(*) FROM %1"_s.arg(table)), 0);
    }
    // Periods refuses a second row with one stamp; the gateway relies on that.
    addPeriod(*db, u"2024-01-01 00:00:00"_s);
    const auto error = errorOf([&] { addPeriod(*db, u"2024-01-01 00:00:00"_s); });
    QVERIFY(error.has_value());
    QVERIFY(error->isConstraintViolation());
}

void TestDatabase::createRefusesExistingFile()
{
    const QString path = scratch(u"volmark.mdb"_s);
    writeBytes(path, "somebody's file");

    const auto error = errorOf([&] { kestrom::db::createDatabase(path); });
    QVERIFY(error.has_value());
    QVERIFY2(error->description().contains(path), qPrintable(error->description()));
    QCOMPARE(fileBytes(path), QByteArray("somebody's file"));
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
