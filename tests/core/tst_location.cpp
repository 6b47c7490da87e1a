// Reading the location file: its first line only, of a bounded length, and only from a regular
// file: a FIFO, a device or a folder in its place is refused at once instead of blocking the
// program or filling its memory.

#include "error.h"
#include "location.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// What readLocationFile gives for the folder: the line, "(none)", or "!" and the error.
QString readOutcome(const QString& folder)
{
    try {
        const std::optional<QString> line = kestrom::readLocationFile(folder);
        return line ? *line : u"(none)"_s;
    } catch (const kestrom::Error& error) {
        return u"!"_s + error.description();
    }
}

} // namespace

class TestLocation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void regularFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("outcome"); // the line, or "!" and a part of the error

        const QByteArray longest(kestrom::kMaxLocationLine, 'a');
        QTest::newRow("one line, CR LF")
            << QByteArray("/srv/volmark.mdb\r\nmore\r\n") << u"/srv/volmark.mdb"_s;
        QTest::newRow("no line end") << QByteArray("/srv/volmark.mdb") << u"/srv/volmark.mdb"_s;
        QTest::newRow("empty") << QByteArray() << u"!holds no database path"_s;
        QTest::newRow("the longest line") << longest + "\r\n" << QString::fromLatin1(longest);
        QTest::newRow("the longest line, no line end") << longest << QString::fromLatin1(longest);
        QTest::newRow("a byte too long") << longest + "a\r\n" << u"!longer than 64 KiB"_s;
        QTest::newRow("megabytes without a line end")
            << QByteArray(8 * 1024 * 1024, 'x') << u"!longer than 64 KiB"_s;
    }
    void regularFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        kestrom::test::writeBytes(dir.filePath(u"dbloc.txt"_s), content);
        const QString read = readOutcome(dir.path());
        if (outcome.startsWith(u'!')) {
            QVERIFY2(read.startsWith(u'!') && read.contains(outcome.mid(1))
                         && read.contains(dir.filePath(u"dbloc.txt"_s)),
                     qPrintable(read.left(200)));
        } else {
            QCOMPARE(read, outcome);
        }
    }

    void noFile()
    {
        QTemporaryDir dir;
        QCOMPARE(readOutcome(dir.path()), u"(none)"_s);
    }

    // Each is refused at once: the read runs aside and must end long before the time limit.
    void notRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO") << u"fifo"_s;
        QTest::newRow("a device") << u"device"_s;
        QTest::newRow("a folder") << u"folder"_s;
    }
    void notRegularFiles()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"dbloc.txt"_s);
        if (kind == u"fifo"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"device"_s) {
            QVERIFY(QFile::link(u"/dev/zero"_s, path));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        auto reading = std::async(std::launch::async, [&dir] { return readOutcome(dir.path()); });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let a blocked open of the FIFO end, so that the test can report and finish.
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
            QFAIL("the read did not end");
        }
        const QString read = reading.get();
        QVERIFY2(read.startsWith(u"!"_s) && read.contains(u"not a regular file"_s)
                     && read.contains(path),
                 qPrintable(read));
    }

    // A password never leaves a location for a user's eyes or a stored file, and nothing else
    // of the location changes (a character QUrl would re-encode stays as written).
    void passwords_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");

        const QString file = u"/srv/share/volmark:pass@x.mdb"_s;
        QTest::newRow("file path") << file << false << file << file;
        const QString plain = u"postgresql://kestrom@db.example/kestrom?sslmode=verify-full"_s;
        QTest::newRow("no password") << plain << true << plain << plain;
        QTest::newRow("user password")
            << u"postgres://kestrom:s3cr%40t@db.example:5433/kestrom"_s << true
            << u"postgres://kestrom:****@db.example:5433/kestrom"_s
            << u"postgres://kestrom@db.example:5433/kestrom"_s;
        QTest::newRow("unencoded @ in the password")
            << u"postgresql://k:a@b@host/db"_s << true << u"postgresql://k:****@host/db"_s
            << u"postgresql://k@host/db"_s;
        QTest::newRow("password parameter first")
            << u"POSTGRESQL://host/db?password=x%20y&sslmode=require"_s << true
            << u"POSTGRESQL://host/db?password=****&sslmode=require"_s
            << u"POSTGRESQL://host/db?sslmode=require"_s;
        QTest::newRow("password parameter last, and in the user part")
            << u"postgresql://u:p@host/db?sslmode=require&Password=q"_s << true
            << u"postgresql://u:****@host/db?sslmode=require&Password=****"_s
            << u"postgresql://u@host/db?sslmode=require"_s;
        QTest::newRow("only parameter")
            << u"postgresql:///db?password=q"_s << true << u"postgresql:///db?password=****"_s
            << u"postgresql:///db"_s;
        QTest::newRow("colon in a path, not a password")
            << u"postgresql://host/db?options=-c%20a:b"_s << true
            << u"postgresql://host/db?options=-c%20a:b"_s
            << u"postgresql://host/db?options=-c%20a:b"_s;
    }

    void passwords()
    {
        QFETCH(QString, location);
        QFETCH(bool, server);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        QCOMPARE(kestrom::isServerLocation(location), server);
        QCOMPARE(kestrom::displayLocation(location), shown);
        QCOMPARE(kestrom::withoutPassword(location), stored);
    }

    // What a node reads back from its location file never holds the password it was given.
    void writtenWithoutPassword()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        kestrom::writeLocationFile(dir.path(), u"postgresql://node1:secret@db/kestrom"_s);
        QCOMPARE(kestrom::readLocationFile(dir.path()), u"postgresql://node1@db/kestrom"_s);
    }
};

QTEST_GUILESS_MAIN(TestLocation)
#include "tst_location.moc"
