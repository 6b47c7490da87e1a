// Reading text settings back exactly as the settings file writes them, through a real INI file.
#include "settings.h"
#include "testsupport.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestSettings : public QObject
{
    Q_OBJECT

private:
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting

private Q_SLOTS:
    void textComesBackAsWritten_data();
    void textComesBackAsWritten();
};

void TestSettings::textComesBackAsWritten_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("text"); // null: the default

    // QSettings reads an unquoted value with commas as a list.
    QTest::newRow("one comma") << QByteArray("[Options]\nSample=a,b\n") << u"a,b"_s;
    QTest::newRow("comma and blank") << QByteArray("[Options]\nSample=a, b\n") << u"a, b"_s;
    QTest::newRow("several commas and blanks")
        << QByteArray("[Options]\nSample=a ,  b,,c\t, d\n") << u"a ,  b,,c\t, d"_s;
    QTest::newRow("leading and trailing commas")
        << QByteArray("[Options]\nSample=,a, \n") << u",a,"_s;
    QTest::newRow("escaped backslashes in the items")
        << QByteArray("[Options]\nSample=D:\\\\Users\\\\Smith, John\n")
        << uR"(D:\Users\Smith, John)"_s;
    QTest::newRow("comment holding a comma")
        << QByteArray("[Options]\nSample=a, b ; was c,d\n") << u"a, b"_s;
    QTest::newRow("same key in another section")
        << QByteArray("[Options]\nSample=a , b\n[Other]\nSample=x,y\n") << u"a , b"_s;
    QTest::newRow("the later line counts")
        << QByteArray("[Options]\nSample=x,  y\nSample=a, b\n") << u"a, b"_s;
    QTest::newRow("CR LF line ends") << QByteArray("[Options]\r\nSample=a,  b\r\n") << u"a,  b"_s;
    // Quoted values are read whole by QSettings itself.
    QTest::newRow("quoted") << QByteArray("[Options]\nSample=\"a, b;c\"\n") << u"a, b;c"_s;
    QTest::newRow("absent") << QByteArray("[Options]\nOther=a, b\n") << QString();
}

void TestSettings::textComesBackAsWritten()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, text);
    m_settings.writeIni(ini);
    const QString read = kestrom::readSettingText(u"Options", u"Sample", u"default"_s);
    QCOMPARE(read, text.isNull() ? u"default"_s : text);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
