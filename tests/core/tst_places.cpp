// Places: the two path splits, key folding, and how file and host names are recorded.

#include "places.h"

#include <QSet>
#include <QTest>

#include <string>

using namespace Qt::StringLiterals;
using namespace kestrom::places;

class TestPlaces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pathSplits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("leaf");

        QTest::newRow("directory") << uR"(r\srv1\c:\data)"_s << uR"(r\srv1\c:)"_s << u"data"_s;
        QTest::newRow("node") << uR"(R\srv1)"_s << u"R"_s << u"srv1"_s;
        QTest::newRow("dot leaf") << uR"(R\n\/home\.)"_s << uR"(R\n\/home)"_s << u"."_s;
        QTest::newRow("trailing backslash") << uR"(R\n\)"_s << uR"(R\n)"_s << QString();
        QTest::newRow("no backslash") << u"r"_s << QString() << u"r"_s;
    }
    void pathSplits()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QFETCH(QString, leaf);
        QCOMPARE(LeafName(path).toString(), leaf);
        if (path.contains(u'\\')) {
            QCOMPARE(ParentPath(path).toString(), parent);
        }
    }

    // A text, its lower-case form (the viewer's item key) and its upper-case form all fold to
    // one key, in every script.
    void foldKeyMatchesLowerCase_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << uR"(R\N1\C:\Data)"_s;
        QTest::newRow("umlaut") << u"Äpfel"_s;
        QTest::newRow("dotted capital I") << u"İzmir"_s;
        QTest::newRow("Greek") << u"ΣΟΦΙΑ"_s;
        QTest::newRow("Cyrillic") << u"Москва"_s;
        QTest::newRow("sharp s") << u"Straße"_s;
        QTest::newRow("private use") << u"\uF7E9x"_s;
    }
    void foldKeyMatchesLowerCase()
    {
        QFETCH(QString, text);
        const QString key = foldKey(text);
        QCOMPARE(foldKey(itemKey(text)), key);
        QCOMPARE(foldKey(text.toUpper()), foldKey(text.toUpper().toLower()));
        QCOMPARE(foldKey(key), key);
    }

    void foldKeyKeepsDifferentNamesApart()
    {
        QVERIFY(foldKey(u"a"_s) != foldKey(u"b"_s));
        QVERIFY(foldKey(u"r\\a"_s) != foldKey(u"r/a"_s));
        QCOMPARE(foldKey(uR"(r\n1\c:\äpfel)"_s), foldKey(uR"(R\N1\C:\Äpfel)"_s));
    }

    // Names that need no mapping are recorded as they are; the rest never share a recorded
    // form with each other or with a real name.
    void recordedNames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("recorded"); // empty: only distinctness is checked

        QTest::newRow("plain") << QByteArray("Documents") << u"Documents"_s;
        QTest::newRow("UTF-8") << QByteArray("Äpfel") << u"Äpfel"_s;
        QTest::newRow("backslash") << QByteArray("a\\b") << u"a/b"_s;
        QTest::newRow("byte 0xE9") << QByteArray("\xe9") << u"\uF7E9"_s;
        QTest::newRow("real U+F7E9") << QByteArray("\xef\x9f\xa9") << u"\uF700\uF7E9"_s;
        QTest::newRow("real U+F700") << QByteArray("\xef\x9c\x80") << u"\uF700\uF700"_s;
        QTest::newRow("byte 0xE9 and real U+F7E9")
            << QByteArray("\xe9\xef\x9f\xa9") << u"\uF7E9\uF700\uF7E9"_s;
        QTest::newRow("space") << QByteArray(" ") << u"\u2420"_s;
        QTest::newRow("two spaces") << QByteArray("  ") << u"\u2420\u2420"_s;
        QTest::newRow("tab") << QByteArray("\t") << u"\u2409"_s;
        QTest::newRow("real symbol for space") << QByteArray("\xe2\x90\xa0") << u"\uF700\u2420"_s;
        QTest::newRow("no-break space") << QByteArray("\xc2\xa0") << u"\uF700\u00A0"_s;
        QTest::newRow("symbol and letter") << QByteArray("\xe2\x90\xa0x") << u"\u2420x"_s;
        QTest::newRow("leading space") << QByteArray(" x") << u" x"_s;
        QTest::newRow("replacement character") << QByteArray("\xef\xbf\xbd") << u"\uFFFD"_s;
        QTest::newRow("byte 0xFF") << QByteArray("\xff") << u"\uF7FF"_s;
        QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80 x") << u"\U0001F600 x"_s;
        QTest::newRow("emoji and byte 0xFF")
            << QByteArray("\xf0\x9f\x98\x80\xff") << u"\U0001F600\uF7FF"_s;
        QTest::newRow("space and no-break space")
            << QByteArray(" \xc2\xa0") << u"\u2420\uF700\u00A0"_s;
        QTest::newRow("symbol for space and real U+F7E9")
            << QByteArray("\xe2\x90\xa0\xef\x9f\xa9") << u"\u2420\uF700\uF7E9"_s;
        QTest::newRow("percent escape") << QByteArray("pct%2fenc") << u"pct%2fenc"_s;
    }
    void recordedNames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, recorded);
        const QString name = recordedName(std::string_view(bytes.constData(), bytes.size()));
        QCOMPARE(name, recorded);
        QVERIFY(!name.trimmed().isEmpty());
        QVERIFY(!name.contains(u'\\'));
        // The recorded name leads back to the file system's bytes, exactly.
        QCOMPARE(fileNameBytes(name), bytes);
        // A name given as text is recorded as the same text given as its UTF-8 bytes.
        if (QUtf8StringView(bytes).isValidUtf8()) {
            QCOMPARE(recordedName(QString::fromUtf8(bytes)), name);
        }
    }

    void recordedNamesNeverCollide()
    {
        QSet<QString> seen;
        QList<QByteArray> names;
        for (int byte = 1; byte < 256; ++byte) {
            if (byte != '/') {
                names.append(QByteArray(1, char(byte)));
            }
        }
        names += {"\xef\x9f\xa9", "\xef\x9c\x80", "\xe2\x90\xa0",
                  "\xc2\xa0",     "\xe3\x80\x80", "\xe2\x90\x89",
                  " \t",          "\t ",          "\xe2\x90\xa0\xe2\x90\x89",
                  "a\\b",         "a/b"};
        for (const QByteArray& name : std::as_const(names)) {
            if (name == "a/b") {
                continue; // not a file name: "/" separates names
            }
            const QString recorded = recordedName(std::string_view(name.constData(), name.size()));
            QVERIFY2(!seen.contains(recorded), name.toHex().constData());
            seen.insert(recorded);
        }
    }

    // What the windows show of a recorded text: nothing hidden, nothing reordered.
    void shownNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"R\\srv1\\C:\\Äpfel \U0001F600"_s
                               << u"R\\srv1\\C:\\Äpfel \U0001F600"_s;
        QTest::newRow("newline") << u"nl\nx"_s << u"nl\u240Ax"_s;
        QTest::newRow("carriage return and tab") << u"a\r\tb"_s << u"a\u240D\u2409b"_s;
        QTest::newRow("delete") << u"a\u007F"_s << u"a\u2421"_s;
        QTest::newRow("C1 control") << u"a\u0085b"_s << u"a<U+0085>b"_s;
        QTest::newRow("right-to-left override") << u"abc\u202Etxt.exe"_s << u"abc<U+202E>txt.exe"_s;
        QTest::newRow("isolates and marks")
            << u"\u2066a\u2069\u200F\u061C"_s << u"<U+2066>a<U+2069><U+200F><U+061C>"_s;
        QTest::newRow("line separator") << u"a\u2028b"_s << u"a<U+2028>b"_s;
        QTest::newRow("markup stays text") << u"<b>D</b>"_s << u"<b>D</b>"_s;
    }
    void shownNames()
    {
        QFETCH(QString, text);
        QTEST(shownName(text), "shown");
    }

    void nodeNames_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("node");
        QTest::newRow("plain") << u"srv1"_s << u"srv1"_s;
        QTest::newRow("backslash") << u"pc\\x"_s << u"pc/x"_s;
        QTest::newRow("blanks around") << u" srv1 "_s << u"srv1"_s;
        QTest::newRow("blank") << u"  "_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void nodeNames()
    {
        QFETCH(QString, host);
        QFETCH(QString, node);
        QCOMPARE(recordedNodeName(host), node);
    }

    void nodeAndDrivePaths()
    {
        QCOMPARE(nodePath(u"srv1"), uR"(R\srv1)"_s);
        QCOMPARE(drivePath(u"srv1", u"/home"), uR"(R\srv1\/home)"_s);
        QCOMPARE(itemKey(uR"(R\SRV1\C:\Data)"_s), uR"(r\srv1\c:\data)"_s);
    }
};

QTEST_APPLESS_MAIN(TestPlaces)
#include "tst_places.moc"
