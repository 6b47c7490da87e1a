// Stored stamp texts read back: the same date-time as the general parser gives, for the stored
// form and for texts that only look like it.

#include "stamps.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestStamps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each valid row is in the stored form, and each refused row differs from that form in one
    // field or separator, so a reader that checks only the shape of the text would accept it.
    void fromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("stored form") << u"2024-03-11 02:00:00"_s << true;
        QTest::newRow("last second of a year") << u"1999-12-31 23:59:59"_s << true;
        QTest::newRow("29 February of a leap year") << u"2024-02-29 00:00:00"_s << true;
        QTest::newRow("29 February of another year") << u"2023-02-29 00:00:00"_s << false;
        QTest::newRow("month 13") << u"2024-13-01 00:00:00"_s << false;
        QTest::newRow("hour 24") << u"2024-03-11 24:00:00"_s << false;
        QTest::newRow("a letter") << u"2024-03-1a 02:00:00"_s << false;
        QTest::newRow("a sign") << u"2024-03-+1 02:00:00"_s << false;
        QTest::newRow("T between") << u"2024-03-11T02:00:00"_s << false;
        QTest::newRow("no seconds") << u"2024-03-11 02:00"_s << false;
        // A null text must also read as an invalid date-time.
        QTest::newRow("empty") << QString() << false;
    }
    void fromText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const QDateTime read = kestrom::dateTimeFromText(text);
        QCOMPARE(read.isValid(), valid);
        // A refused text gives an invalid date-time on both sides, so this holds only when the
        // reader refuses exactly what the general parser refuses.
        QCOMPARE(read, QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss"_s));
        if (valid) {
            // Writing a valid result back must give the same characters.
            QCOMPARE(kestrom::dateTimeText(read), text);
        }
    }
};

QTEST_GUILESS_MAIN(TestStamps)
#include "tst_stamps.moc"
