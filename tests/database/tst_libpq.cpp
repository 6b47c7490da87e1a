// The PostgreSQL client library is loaded only when a server location is opened: no program
// needs it to start, opening a file never maps it, and a library that is there but lacks the
// engine's functions fails the open with a message naming the library, its package and the
// missing function.

#include "database.h"
#include "dberror.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A location on this machine where no server listens: the connection is refused at once,
// after the library has been loaded.
const QString kNoServer = u"postgresql://127.0.0.1:1/kestrom"_s;

// Whether this process has the client library mapped.
bool clientLibraryMapped()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly)) {
        qFatal("cannot read /proc/self/maps");
    }
    return maps.readAll().contains("libpq.so");
}

} // namespace

class TestClientLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void programsStartWithoutIt_data();
    void programsStartWithoutIt();
    void loadedOnlyWhenServerIsOpened();
    void libraryWithoutTheFunctionsFailsTheOpen();
};

void TestClientLibrary::programsStartWithoutIt_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("volmarks") << u"monitor/app/volmarks"_s;
    QTest::newRow("volmark") << u"config/app/volmark"_s;
    QTest::newRow("volmarkc") << u"viewer/app/volmarkc"_s;
    QTest::newRow("volmarkdb") << u"dbtool/volmarkdb"_s;
}

// Every library the program loads at start, its dependencies' dependencies included.
void TestClientLibrary::programsStartWithoutIt()
{
    QFETCH(QString, program);
    QProcess ldd;
    ldd.start(u"ldd"_s, {kestrom::test::builtProgram(program)});
    QVERIFY(ldd.waitForFinished(60'000));
    QCOMPARE(ldd.exitCode(), 0);
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    QVERIFY2(libraries.contains(u"libQt6Core"_s), qPrintable(libraries));
    QVERIFY2(!libraries.contains(u"libpq.so"_s), qPrintable(libraries));
}

// In one process, in this order: the mapping never goes away once made.
void TestClientLibrary::loadedOnlyWhenServerIsOpened()
{
    QVERIFY(!clientLibraryMapped());
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = kestrom::test::makeDatabase(dir.path());
    kestrom::db::openDatabase(path, kestrom::db::OpenMode::ReadWrite)->schemaVersion();
    QVERIFY(!clientLibraryMapped());

    try {
        [[maybe_unused]] const auto db =
            kestrom::db::openDatabase(kNoServer, kestrom::db::OpenMode::ReadOnly);
        QFAIL("a location where no server listens was opened");
    } catch (const kestrom::db::DbError& error) {
        // The usual refusal of a location that cannot be reached.
        QCOMPARE(error.kind(), kestrom::Error::Kind::NotFound);
    }
    QVERIFY(clientLibraryMapped());
}

// The built volmarkdb, run where the loader finds the stand-in library first, copying from a
// server location into a new file.
void TestClientLibrary::libraryWithoutTheFunctionsFailsTheOpen()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LD_LIBRARY_PATH"_s, QStringLiteral(KESTROM_LIBPQ_STUB_DIR));
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setWorkingDirectory(dir.path());
    tool.start(kestrom::test::builtProgram(u"dbtool/volmarkdb"_s),
               {u"copy"_s, kNoServer, u"copy.mdb"_s});
    QVERIFY(tool.waitForFinished(60'000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() != 0, qPrintable(errors));
    for (const QString& named : {u"libpq.so.5"_s, u"libpq5"_s, u"PQclear"_s}) {
        QVERIFY2(errors.contains(named), qPrintable(errors));
    }
    // The target is made only once the source is open.
    QVERIFY(!QFile::exists(dir.filePath(u"copy.mdb"_s)));
}

QTEST_GUILESS_MAIN(TestClientLibrary)
#include "tst_libpq.moc"
