// The engine layer on both engines (SQLite files and a PostgreSQL server): opening, snapshots,
// tables with folded keys, statements, transactions, two connections at once, bulk inserts and
// the layout of a new database.

#include "database.h"
#include "dberror.h"
#include "lockwatch.h"
#include "pgengine.h"
#include "places.h"
#include "schema.h"
#include "smalldisk.h"
#include "stamps.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <csignal>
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

// The column "engine" and one row per engine, for a test that runs on each.
void engineRows()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : kestrom::test::engines()) {
        QTest::newRow(qPrintable(engine)) << engine;
    }
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void openRefusesWhatIsNotADatabase_data();
    void openRefusesWhatIsNotADatabase();
    void snapshotNavigationAndFields_data() { engineRows(); }
    void snapshotNavigationAndFields();
    void tableAppendFillsFoldedKeys_data();
    void tableAppendFillsFoldedKeys();
    void todoIndexSeekAndEdit_data() { engineRows(); }
    void todoIndexSeekAndEdit();
    void executeFailureChangesNothing_data();
    void executeFailureChangesNothing();
    void nestedTransactions_data() { engineRows(); }
    void nestedTransactions();
    void writerWaitsForAnotherWriter();
    void failedSaveOnFullDiskLeavesFileAsItWas_data();
    void failedSaveOnFullDiskLeavesFileAsItWas();
    void openRefusesReadOnlyFile();
    void tableWithAwkwardColumnName();
    void readOnlyOpenReadsAndNeverWrites();
    void readTransactionSeesOneState();
    void forEachStreamsRowsAndAllowsNestedQueries_data() { engineRows(); }
    void forEachStreamsRowsAndAllowsNestedQueries();
    void statementCacheStaysBounded_data() { engineRows(); }
    void statementCacheStaysBounded();
    void olderLayoutIsRefoldedWhenOpenedForWriting();
    void olderLayoutGainsSizeIndexesWhenOpenedForWriting_data();
    void olderLayoutGainsSizeIndexesWhenOpenedForWriting();
    void newDatabaseIsPlainSql_data();
    void newDatabaseIsPlainSql();
    void createRefusesExistingFile();

    void serverParameterMarks_data();
    void serverParameterMarks();
    void serverConnectionFailuresAreClear_data();
    void serverConnectionFailuresAreClear();
    void serverLayoutAndCreate();
    void serverReadTransactionSeesOneState();
    void serverLoginThatMayOnlyRead();
    void serverStatementFailuresLeaveConnectionWorking_data();
    void serverStatementFailuresLeaveConnectionWorking();
    void serverLostConnectionIsClear();
    void serverReadsLeaveNoCursorsOpen();
    void rowInserterRefusedRowLeavesNothing_data() { engineRows(); }
    void rowInserterRefusedRowLeavesNothing();
    void rowInserterRowsFlowAroundOtherStatements_data() { engineRows(); }
    void rowInserterRowsFlowAroundOtherStatements();
    void saveKilledMidCopyLeavesNothing();
    void serverStoppedDuringSaveLeavesNothing();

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
    QFETCH(QString, engine);
    const kestrom::test::ScratchDatabase scratchDb(engine);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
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

    const auto count = db->query(u"SELECT count(*) AS Volmarks FROM Periods"_s);
    QCOMPARE(count->field(u"volmarks").toLongLong(), 3);

    // Sums of sizes beyond 32 bits read as integers, in a snapshot and row by row (a server
    // sums 64-bit integers as numeric).
    const qint64 big = qint64(5) << 40;
    for (const QString& dir : {u"a"_s, u"b"_s}) {
        db->execute(u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey, DirParentKey)"
                    " VALUES ('2024-03-01 23:00:00', ?1, 'R', ?2, ?1, 'r')"_s,
                    {dir, big});
    }
    const QString sumSql = u"SELECT sum(Volmark), max(Volmark), count(*) FROM Dirs"_s;
    const auto sum = db->query(sumSql);
    QCOMPARE(sum->value(0), QVariant(2 * big));
    QCOMPARE(sum->value(1), QVariant(big));
    QCOMPARE(sum->value(2), QVariant(qint64(2)));
    db->forEach(sumSql, {}, [&](const kestrom::db::Row& row) {
        QCOMPARE(row.int64(0), 2 * big);
        QCOMPARE(row.text(0), QString::number(2 * big));
        QCOMPARE(row.value(0), QVariant(2 * big));
    });
}

void TestDatabase::tableAppendFillsFoldedKeys_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("lookupParent");
    QTest::addColumn<QString>("lookupDir");

    for (const QString& engine : kestrom::test::engines()) {
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(engine + u'/' + QLatin1StringView(name))) << engine;
        };
        row("ASCII") << u"R\\NODE1\\C:"_s << u"WINDOWS"_s << u"r\\node1\\c:"_s << u"windows"_s;
        row("umlaut") << u"R\\N1\\C:"_s << u"Äpfel"_s << u"r\\n1\\c:"_s << u"äpfel"_s;
        row("looked up in upper case")
            << u"r\\n1\\c:"_s << u"ölmühle"_s << u"R\\N1\\C:"_s << u"ÖLMÜHLE"_s;
        row("Greek final sigma") << u"R\\N1\\C:"_s << u"ΣΟΦΟΣ"_s << u"r\\n1\\c:"_s << u"σοφος"_s;
        row("Cyrillic") << u"R\\СЕРВЕР\\C:"_s << u"Документы"_s << u"r\\сервер\\c:"_s
                        << u"ДОКУМЕНТЫ"_s;
    }
}

void TestDatabase::tableAppendFillsFoldedKeys()
{
    QFETCH(QString, engine);
    QFETCH(QString, parent);
    QFETCH(QString, dir);
    QFETCH(QString, lookupParent);
    QFETCH(QString, lookupDir);

    const kestrom::test::ScratchDatabase scratchDb(engine);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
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
    QFETCH(QString, engine);
    const kestrom::test::ScratchDatabase scratchDb(engine);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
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

    // Inside a transaction too, and the transaction goes on (a server would end it at the
    // refused row unless the row stood alone).
    kestrom::db::Transaction transaction(*db);
    todo->addNew();
    todo->setField(u"Nodename", u"äpfel-pc"_s);
    todo->setField(u"DirParent", u"R"_s);
    const auto inside = errorOf([&] { todo->update(); });
    QVERIFY(inside.has_value());
    QVERIFY(inside->isConstraintViolation());
    todo->addNew();
    todo->setField(u"Nodename", u"BIRNE-PC"_s);
    todo->setField(u"DirParent", u"R"_s);
    todo->update();
    transaction.commit();
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Todo"_s), 3);
}

void TestDatabase::executeFailureChangesNothing_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("params");

    for (const QString& engine : kestrom::test::engines()) {
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(engine + u'/' + QLatin1StringView(name))) << engine;
        };
        row("refused third row") << u"INSERT INTO Periods (pdate) VALUES ('2024-01-01 00:00:00'), "
                                    "('2024-01-02 00:00:00'), ('2023-12-31 00:00:00')"_s
                                 << QVariantList{};
        row("unknown table") << u"DELETE FROM Nowhere"_s << QVariantList{};
        row("syntax") << u"DELET FROM Periods"_s << QVariantList{};
        row("missing value") << u"DELETE FROM Periods WHERE pdate = ?1"_s << QVariantList{};
        row("value too many") << u"DELETE FROM Periods"_s << QVariantList{1};
        // A server cannot hold it, SQLite can: never cut short without a word.
        if (engine == u"postgresql"_s) {
            row("text with a NUL character")
                << u"INSERT INTO Periods (pdate) VALUES (?)"_s
                << QVariantList{QString(u"2024-01-05 00:00:00"_s + QChar(0) + u"x"_s)};
        }
        row("two statements")
            << u"INSERT INTO Periods (pdate) VALUES ('2024-01-03 00:00:00'); DELETE FROM Periods"_s
            << QVariantList{};
    }
}

void TestDatabase::executeFailureChangesNothing()
{
    QFETCH(QString, engine);
    QFETCH(QString, sql);
    QFETCH(QVariantList, params);

    const kestrom::test::ScratchDatabase scratchDb(engine);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
    addPeriod(*db, u"2023-12-31 00:00:00"_s);

    QVERIFY_THROWS_EXCEPTION(DbError, db->execute(sql, params));
    QCOMPARE(rows(*db, u"SELECT pdate FROM Periods"_s), QStringList{u"2023-12-31 00:00:00"_s});
    // The connection goes on working, and reports the rows a statement changed.
    QCOMPARE(db->execute(u"DELETE FROM Periods WHERE pdate = ?1"_s, {u"2023-12-31 00:00:00"_s}), 1);
}

void TestDatabase::nestedTransactions()
{
    QFETCH(QString, engine);
    const kestrom::test::ScratchDatabase scratchDb(engine);
    const QString path = scratchDb.location();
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
    QFETCH(QString, engine);
    const kestrom::test::ScratchDatabase scratchDb(engine);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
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

    // Many rows inside a read transaction (a server hands them over in batches), with other
    // statements between them, and a handler that fails part way.
    const QString many = u"WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n"
                         " WHERE i < ?2) SELECT i FROM n ORDER BY i"_s;
    const kestrom::db::ReadTransaction read(*db);
    qint64 count = 0;
    qint64 sum = 0;
    db->forEach(many, {1, 12000}, [&](const kestrom::db::Row& row) {
        ++count;
        sum += row.int64(0);
        if (row.int64(0) % 5000 == 0) {
            QCOMPARE(periodCount(*db), 3);
        }
    });
    QCOMPARE(count, 12000);
    QCOMPARE(sum, qint64(12000) * 12001 / 2);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             db->forEach(many, {1, 12000}, [](const kestrom::db::Row& row) {
                                 if (row.int64(0) == 7000) {
                                     throw std::runtime_error("stop");
                                 }
                             }));
    QCOMPARE(periodCount(*db), 3);
}

// Many distinct texts through one connection: each works, old ones are prepared again when
// they come back after being dropped, and tables keep their own statements meanwhile.
void TestDatabase::statementCacheStaysBounded()
{
    QFETCH(QString, engine);
    const kestrom::test::ScratchDatabase scratchDb(engine);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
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

void TestDatabase::serverParameterMarks_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("count");

    QTest::newRow("in order") << u"SELECT ? + ?"_s << u"SELECT $1 + $2"_s << 2;
    QTest::newRow("numbered, reused") << u"SELECT ?2, ?1, ?2"_s << u"SELECT $2, $1, $2"_s << 2;
    // A bare mark after numbered ones takes the next number, as SQLite numbers it.
    QTest::newRow("bare after numbered") << u"SELECT ?3, ?"_s << u"SELECT $3, $4"_s << 4;
    QTest::newRow("inside literals and names")
        << u"SELECT '?', 'it''s ?', \"a?b\", ? -- what?\n/* ?1 */"_s
        << u"SELECT '?', 'it''s ?', \"a?b\", $1 -- what?\n/* ?1 */"_s << 1;
    QTest::newRow("none") << u"SELECT 1"_s << u"SELECT 1"_s << 0;
    QTest::newRow("unclosed literal") << u"SELECT '?"_s << u"SELECT '?"_s << 0;
}

void TestDatabase::serverParameterMarks()
{
    QFETCH(QString, sql);
    QFETCH(QString, server);
    QFETCH(int, count);
    const kestrom::db::ServerSql translated = kestrom::db::serverSql(sql);
    QCOMPARE(QString::fromStdString(translated.text), server);
    QCOMPARE(translated.parameterCount, count);
}

enum class ServerFailure
{
    NoServer,
    MissingDatabase,
    UnknownLogin,
};

void TestDatabase::serverConnectionFailuresAreClear_data()
{
    QTest::addColumn<ServerFailure>("failure");
    QTest::newRow("nothing listens") << ServerFailure::NoServer;
    QTest::newRow("missing database") << ServerFailure::MissingDatabase;
    QTest::newRow("unknown login") << ServerFailure::UnknownLogin;
}

// One message that names host and database and never the password, for every way a
// connection fails; the database is not found there (a caller offers another location, never a
// repair).
void TestDatabase::serverConnectionFailuresAreClear()
{
    QFETCH(ServerFailure, failure);
    QUrl url(kestrom::test::serverUri());
    url.setPassword(u"s3cret-pw"_s);
    switch (failure) {
    case ServerFailure::NoServer:
        url.setPort(1); // a port below 1024 that no test server takes
        url.setPath(u"/kestrom"_s);
        break;
    case ServerFailure::MissingDatabase:
        url.setPath(u"/no_such_database"_s);
        break;
    case ServerFailure::UnknownLogin:
        url.setUserName(u"nobody_here"_s);
        break;
    }
    const QString location = url.toString();
    for (const auto mode : {kestrom::db::OpenMode::ReadWrite, kestrom::db::OpenMode::ReadOnly}) {
        const auto error = errorOf([&] { (void)kestrom::db::openDatabase(location, mode); });
        QVERIFY(error.has_value());
        const QString& words = error->description();
        QVERIFY2(!words.contains(u"s3cret-pw"_s), qPrintable(words));
        QVERIFY2(words.contains(u"127.0.0.1"_s) && words.contains(url.path().mid(1)),
                 qPrintable(words));
        QCOMPARE(error->kind(), kestrom::Error::Kind::NotFound);
    }
}

// A new database on a server: the layout made in an empty database, refused in one that holds
// it or a newer one; key columns compare byte for byte.
void TestDatabase::serverLayoutAndCreate()
{
    const kestrom::test::ServerDatabase server;
    kestrom::db::createDatabase(server.location(), 7);
    const auto db = kestrom::db::openDatabase(server.location());
    kestrom::db::verifyDatabase(*db);
    QCOMPARE(db->schemaVersion(), kestrom::db::kSchemaVersion);
    QCOMPARE(rows(*db, u"SELECT Nodename, DirParent, Levels, LogFile IS NULL FROM Todo"_s),
             QStringList{u"<defaultnodename>|<defaultnodename>|7|1"_s});
    QCOMPARE(rows(*db, u"SELECT count(*) FROM information_schema.columns WHERE table_schema ="
                       " current_schema() AND data_type = 'text' AND collation_name IS DISTINCT"
                       " FROM 'C'"_s),
             QStringList{u"0"_s});
    QCOMPARE(rows(*db, u"SELECT data_type FROM information_schema.columns WHERE table_name ="
                       " 'dirs' AND column_name = 'volmark'"_s),
             QStringList{u"bigint"_s});
    QCOMPARE(rows(*db, u"SELECT indexname FROM pg_indexes WHERE tablename = 'dirs'"
                       " ORDER BY indexname"_s),
             (QStringList{u"dirs_large"_s, u"dirs_period"_s}));

    // Made once only: a second create changes nothing, and says why.
    const auto again = errorOf([&] { kestrom::db::createDatabase(server.location()); });
    QVERIFY(again.has_value());
    QVERIFY2(again->description().contains(u"already holds"_s), qPrintable(again->description()));
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Todo"_s), 1);

    db->setSchemaVersion(kestrom::db::kSchemaVersion + 1);
    const auto newer = errorOf([&] { kestrom::db::createDatabase(server.location()); });
    QVERIFY(newer.has_value());
    QCOMPARE(newer->kind(), kestrom::Error::Kind::VersionMismatch);
    const auto opened = errorOf([&] { (void)kestrom::db::openDatabase(server.location()); });
    QVERIFY(opened.has_value());
    QCOMPARE(opened->kind(), kestrom::Error::Kind::VersionMismatch);

    // An empty database is no Kestrom database until the layout is made in it.
    const kestrom::test::ServerDatabase empty;
    const auto verified =
        errorOf([&] { kestrom::db::verifyDatabase(*kestrom::db::openDatabase(empty.location())); });
    QVERIFY(verified.has_value());
    QCOMPARE(verified->kind(), kestrom::Error::Kind::NotADatabase);
}

// A screen's queries see one state of the database while others write; a writer does not wait
// for them on a server.
void TestDatabase::serverReadTransactionSeesOneState()
{
    const kestrom::test::ScratchDatabase scratchDb(u"postgresql"_s);
    const auto reader =
        kestrom::db::openDatabase(scratchDb.location(), kestrom::db::OpenMode::ReadOnly);
    const auto writer = kestrom::db::openDatabase(scratchDb.location());
    {
        const kestrom::db::ReadTransaction read(*reader);
        QCOMPARE(periodCount(*reader), 0);
        addPeriod(*writer, u"2024-03-01 10:00:00"_s);
        QCOMPARE(periodCount(*reader), 0);
        const auto refused = errorOf([&] { addPeriod(*reader, u"2024-03-02 10:00:00"_s); });
        QVERIFY(refused.has_value());
        QCOMPARE(refused->kind(), kestrom::Error::Kind::ReadOnly);
    }
    QCOMPARE(periodCount(*reader), 1);
    QVERIFY(errorOf([&] { addPeriod(*reader, u"2024-03-02 10:00:00"_s); }).has_value());
    QVERIFY(reader->isReadOnly());
    QVERIFY(!writer->isReadOnly());
    const kestrom::db::ReadTransaction outer(*writer);
    QVERIFY(errorOf([&] { writer->beginTransaction(); }).has_value());
}

// A login that may read the tables but not add rows sees the database as read-only, however it
// was opened.
void TestDatabase::serverLoginThatMayOnlyRead()
{
    const QString role = u"reader_%1"_s.arg(QCoreApplication::applicationPid());
    kestrom::test::ServerDatabase::administer(u"CREATE ROLE %1 LOGIN"_s.arg(role));
    // After the database, which holds the role's privileges.
    const auto dropRole = qScopeGuard([&] {
        try {
            kestrom::test::ServerDatabase::administer(u"DROP ROLE IF EXISTS %1"_s.arg(role));
        } catch (const DbError&) {
        }
    });
    const kestrom::test::ScratchDatabase scratchDb(u"postgresql"_s);
    {
        const auto owner = kestrom::db::openDatabase(scratchDb.location());
        owner->execute(u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(role));
        addPeriod(*owner, u"2024-03-01 10:00:00"_s);
    }
    QUrl url(scratchDb.location());
    url.setUserName(role);
    {
        const auto db = kestrom::db::openDatabase(url.toString());
        QVERIFY(db->isReadOnly());
        QCOMPARE(periodCount(*db), 1);
        const auto refused = errorOf([&] { addPeriod(*db, u"2024-03-02 10:00:00"_s); });
        QVERIFY(refused.has_value());
        QCOMPARE(refused->kind(), kestrom::Error::Kind::ReadOnly);
    }
}

void TestDatabase::serverStatementFailuresLeaveConnectionWorking_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("read"); // through forEach in a read transaction (a cursor)
    QTest::addColumn<kestrom::Error::Kind>("kind");

    // Refused as it is prepared: never kept.
    QTest::newRow("syntax") << u"SELEC ?"_s << false << kestrom::Error::Kind::Other;
    QTest::newRow("missing table")
        << u"SELECT * FROM no_such_table WHERE x = ?"_s << false << kestrom::Error::Kind::Other;
    // Prepared, then refused as it runs: kept, and refused again from the cache.
    QTest::newRow("refused row") << u"INSERT INTO Periods (pdate) VALUES (?)"_s << false
                                 << kestrom::Error::Kind::Constraint;
    QTest::newRow("cursor, missing table")
        << u"SELECT * FROM no_such_table WHERE x = ?"_s << true << kestrom::Error::Kind::Other;
    QTest::newRow("cursor, failing row")
        << u"SELECT 1 / (count(*) - count(*)) FROM Periods WHERE pdate <> ?"_s << true
        << kestrom::Error::Kind::Other;
}

// A statement the server refuses, on its first use (prepared and run together) as on later
// ones: the server's message, and the connection answers the next statement.
void TestDatabase::serverStatementFailuresLeaveConnectionWorking()
{
    QFETCH(QString, sql);
    QFETCH(bool, read);
    QFETCH(kestrom::Error::Kind, kind);
    const kestrom::test::ScratchDatabase scratchDb(u"postgresql"_s);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
    addPeriod(*db, u"2024-03-01 10:00:00"_s);
    for (int use = 0; use < 2; ++use) {
        const auto error = errorOf([&] {
            if (read) {
                const kestrom::db::ReadTransaction screen(*db);
                db->forEach(sql, {u"2024-03-01 10:00:00"_s}, [](const kestrom::db::Row&) {});
            } else {
                db->execute(sql, {u"2024-03-01 10:00:00"_s});
            }
        });
        QVERIFY2(error.has_value(), qPrintable(sql));
        QCOMPARE(error->kind(), kind);
        QVERIFY2(!error->description().contains(u"lost the connection"_s),
                 qPrintable(error->description()));
        QCOMPARE(periodCount(*db), 1);
        QCOMPARE(scalar(*db, u"SELECT ? + 1"_s, {use}), use + 1);
    }
    const kestrom::db::ReadTransaction screen(*db);
    qint64 counted = 0;
    db->forEach(u"SELECT count(*) FROM Periods WHERE pdate = ?"_s, {u"2024-03-01 10:00:00"_s},
                [&](const kestrom::db::Row& row) { counted = row.int64(0); });
    QCOMPARE(counted, 1);
}

// The server ends the connection between statements: the next statement, new or prepared
// before, says that the connection was lost and names the server; it never waits.
void TestDatabase::serverLostConnectionIsClear()
{
    const kestrom::test::ScratchDatabase scratchDb(u"postgresql"_s);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
    QCOMPARE(periodCount(*db), 0);
    const qint64 pid = scalar(*db, u"SELECT pg_backend_pid()"_s);
    const auto other = kestrom::db::openDatabase(scratchDb.location());
    QCOMPARE(scalar(*other, u"SELECT count(*) FROM pg_stat_activity WHERE pid = ?"_s, {pid}), 1);
    (void)other->query(u"SELECT pg_terminate_backend(?::int)"_s, {pid});
    QTRY_COMPARE(scalar(*other, u"SELECT count(*) FROM pg_stat_activity WHERE pid = ?"_s, {pid}),
                 0);
    for (const QString& sql : {u"SELECT count(*) FROM Dirs"_s, u"SELECT count(*) FROM Periods"_s,
                               u"SELECT count(*) FROM Dirs"_s}) {
        const auto error = errorOf([&] { (void)db->query(sql, {}); });
        QVERIFY2(error.has_value(), qPrintable(sql));
        QVERIFY2(error->description().contains(u"lost the connection"_s)
                     && error->description().contains(u"127.0.0.1"_s),
                 qPrintable(error->description()));
    }
}

namespace {

// Rows of one save into Dirs through the bulk inserter, as the gateway writes them.
void insertDirs(Database& db, const QString& stamp, int count, int firstRow = 0)
{
    const auto dirs = db.rowInserter(u"Dirs"_s, {u"pdate"_s, u"Dir"_s, u"DirParent"_s, u"Volmark"_s,
                                                 u"DirKey"_s, u"DirParentKey"_s});
    dirs->setText(0, stamp);
    dirs->setText(2, u"R\\node\\C:"_s);
    dirs->setText(5, u"r\\node\\c:"_s);
    for (int i = firstRow; i < firstRow + count; ++i) {
        // Texts that COPY's text form must escape come through unchanged.
        const QString dir = u"d%1\t\\n\r\nÄ"_s.arg(i);
        dirs->setText(1, dir);
        dirs->setText(4, kestrom::places::foldKey(dir));
        dirs->setInt64(3, qint64(i) << 33);
        dirs->insert();
    }
}

} // namespace

// Many reads in one read transaction, each through a cursor closed on the way of the next
// statement: the server never holds more than the one in use, whether the transaction ends
// in a commit, a failure or a save, and an empty read transaction leaves nothing open. The
// start of a read transaction waits for its first statement, yet nothing writes in one.
void TestDatabase::serverReadsLeaveNoCursorsOpen()
{
    const kestrom::test::ScratchDatabase scratchDb(u"postgresql"_s);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
    addPeriod(*db, u"2024-03-01 10:00:00"_s);
    // Cursors of this connection, its statements' own unnamed one left out.
    const auto openCursors = [&] {
        qint64 count = -1;
        db->forEach(u"SELECT count(*) FROM pg_cursors WHERE name <> ?"_s, {u""_s},
                    [&](const kestrom::db::Row& row) { count = row.int64(0); });
        return count;
    };
    const auto readPeriods = [&] {
        qint64 count = 0;
        db->forEach(u"SELECT pdate FROM Periods WHERE pdate > ?"_s, {u""_s},
                    [&](const kestrom::db::Row&) { ++count; });
        return count;
    };
    for (const bool fail : {false, true}) {
        const auto error = errorOf([&] {
            const kestrom::db::ReadTransaction screen(*db);
            for (int i = 0; i < 100; ++i) {
                QCOMPARE(readPeriods(), 1);
            }
            QCOMPARE(openCursors(), 1); // its own
            if (fail) {
                db->forEach(u"SELECT 1 / (count(*) - count(*)) FROM Periods WHERE pdate <> ?"_s,
                            {u""_s}, [](const kestrom::db::Row&) {});
            }
        });
        QCOMPARE(error.has_value(), fail);
        QCOMPARE(openCursors(), 0);
    }
    {
        const kestrom::db::ReadTransaction nothing(*db);
    }
    {
        kestrom::db::Transaction save(*db);
        QCOMPARE(readPeriods(), 1);
        addPeriod(*db, u"2024-03-02 10:00:00"_s);
        QCOMPARE(readPeriods(), 2);
        insertDirs(*db, u"2024-03-02 10:00:00"_s, 3); // a COPY after a read
        save.commit();
    }
    QCOMPARE(openCursors(), 0);
    QCOMPARE(periodCount(*db), 2);
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Dirs"_s), 3);

    // A read transaction refuses writes from its start, however early they come.
    for (const bool copy : {false, true}) {
        const auto refused = errorOf([&] {
            const kestrom::db::ReadTransaction screen(*db);
            if (copy) {
                insertDirs(*db, u"2024-03-03 10:00:00"_s, 3);
            } else {
                addPeriod(*db, u"2024-03-03 10:00:00"_s);
            }
        });
        QVERIFY(refused.has_value());
        QCOMPARE(refused->kind(), kestrom::Error::Kind::ReadOnly);
    }
    QCOMPARE(periodCount(*db), 2);
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Dirs"_s), 3);
}

// A row the engine refuses ends the whole save: nothing of it stays, and the connection goes
// on working.
void TestDatabase::rowInserterRefusedRowLeavesNothing()
{
    QFETCH(QString, engine);
    const kestrom::test::ScratchDatabase scratchDb(engine);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
    const auto error = errorOf([&] {
        kestrom::db::Transaction transaction(*db);
        addPeriod(*db, u"2024-03-01 10:00:00"_s);
        insertDirs(*db, u"2024-03-01 10:00:00"_s, 5000);
        const auto dirs = db->rowInserter(u"Dirs"_s, {u"pdate"_s, u"Dir"_s});
        dirs->setText(0, u"2024-03-01 10:00:00"_s);
        dirs->setText(1, u"no parent, no keys"_s); // NOT NULL columns left out
        dirs->insert();
        transaction.commit();
    });
    QVERIFY(error.has_value());
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Dirs"_s), 0);
    QCOMPARE(periodCount(*db), 0);
    insertDirs(*db, u"2024-03-01 10:00:00"_s, 3);
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Dirs"_s), 3);
}

// Other statements, a second inserter and the end of an inserter meet rows still on their way:
// every row arrives, in one transaction, unchanged.
void TestDatabase::rowInserterRowsFlowAroundOtherStatements()
{
    QFETCH(QString, engine);
    const kestrom::test::ScratchDatabase scratchDb(engine);
    const auto db = kestrom::db::openDatabase(scratchDb.location());
    {
        kestrom::db::Transaction transaction(*db);
        insertDirs(*db, u"2024-03-01 10:00:00"_s, 2);
        QCOMPARE(scalar(*db, u"SELECT count(*) FROM Dirs"_s), 2);
        const auto parents =
            db->rowInserter(u"Parents"_s, {u"pdate"_s, u"DirParent"_s, u"DirParentKey"_s});
        parents->setText(0, u"2024-03-01 10:00:00"_s);
        parents->setText(1, u"R\\node"_s);
        parents->setText(2, u"r\\node"_s);
        parents->insert();
        insertDirs(*db, u"2024-03-01 10:00:00"_s, 3000, 2);
        parents->insert();
        transaction.commit();
    }
    const auto other = kestrom::db::openDatabase(scratchDb.location());
    QCOMPARE(scalar(*other, u"SELECT count(*) FROM Dirs"_s), 3002);
    QCOMPARE(scalar(*other, u"SELECT count(*) FROM Parents"_s), 2);
    const QString dir = u"d2999\t\\n\r\nÄ"_s;
    QCOMPARE(rows(*other, u"SELECT Dir, DirKey, Volmark FROM Dirs WHERE Volmark = ?"_s,
                  {qint64(2999) << 33}),
             QStringList{dir + u'|' + kestrom::places::foldKey(dir) + u'|'
                         + QString::number(qint64(2999) << 33)});
}

// A save killed while its rows stream to the server leaves nothing of it.
void TestDatabase::saveKilledMidCopyLeavesNothing()
{
    const kestrom::test::ScratchDatabase scratchDb(u"postgresql"_s);
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        try {
            const auto db = kestrom::db::openDatabase(scratchDb.location());
            db->beginTransaction();
            addPeriod(*db, u"2024-03-01 10:00:00"_s);
            insertDirs(*db, u"2024-03-01 10:00:00"_s, 20000); // sent in pieces: the COPY is open
            (void)!::write(ready[1], "x", 1);
            ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool copying = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(copying);
    QVERIFY(WIFSIGNALED(status));

    const auto db = kestrom::db::openDatabase(scratchDb.location());
    // The server notices the lost client at once or at its next read; either way nothing is
    // committed.
    QCOMPARE(scalar(*db, u"SELECT count(*) FROM Dirs"_s), 0);
    QCOMPARE(periodCount(*db), 0);
}

// The server stops in the middle of a save: one clear error naming the server, and nothing of
// the save once it is back.
void TestDatabase::serverStoppedDuringSaveLeavesNothing()
{
    kestrom::test::OwnServer server;
    QUrl url(server.uri());
    url.setPassword(u"s3cret-pw"_s);
    const QString location = url.toString();
    kestrom::db::createDatabase(location);
    const auto db = kestrom::db::openDatabase(location);
    const auto error = errorOf([&] {
        kestrom::db::Transaction transaction(*db);
        addPeriod(*db, u"2024-03-01 10:00:00"_s);
        insertDirs(*db, u"2024-03-01 10:00:00"_s, 3000);
        server.stop();
        insertDirs(*db, u"2024-03-01 10:00:00"_s, 3000, 3000);
        transaction.commit();
    });
    QVERIFY(error.has_value());
    QVERIFY2(error->description().contains(u"127.0.0.1"_s), qPrintable(error->description()));
    QVERIFY2(!error->description().contains(u"s3cret-pw"_s), qPrintable(error->description()));
    server.restart();
    const auto after = kestrom::db::openDatabase(location);
    QCOMPARE(periodCount(*after), 0);
    QCOMPARE(scalar(*after, u"SELECT count(*) FROM Dirs"_s), 0);
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
