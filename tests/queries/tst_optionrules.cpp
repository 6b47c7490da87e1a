// The texts of the Purging and Directory levels tabs: how limit and level texts read, and how
// their spin buttons step, as tables of cases.

#include "error.h"
#include "optionrules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrom::queries;

using OptionalNumber = std::optional<int>;

// Each slot runs a pure text rule of the Purging or Directory levels tab against a table of cases;
// none touches a database.
class TestOptionRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each expected number is the signed integer before the first blank, and it must fit 16 bits:
    // "32767 days" reads 32767, but "32768 days" reads nothing. Text with no blank, a leading
    // blank, words or a fraction also reads nothing.
    void limitNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalNumber>("number");
        QTest::newRow("weeks") << u"4 weeks"_s << OptionalNumber(4);
        QTest::newRow("days") << u"365 days"_s << OptionalNumber(365);
        QTest::newRow("only the first blank counts") << u"3 months  later"_s << OptionalNumber(3);
        QTest::newRow("negative") << u"-3 days"_s << OptionalNumber(-3);
        QTest::newRow("largest 16-bit") << u"32767 days"_s << OptionalNumber(32767);
        QTest::newRow("beyond 16 bits") << u"32768 days"_s << OptionalNumber();
        QTest::newRow("no blank") << u"4weeks"_s << OptionalNumber();
        QTest::newRow("number alone") << u"4"_s << OptionalNumber();
        QTest::newRow("leading blank") << u" 4 weeks"_s << OptionalNumber();
        QTest::newRow("words") << u"four weeks"_s << OptionalNumber();
        QTest::newRow("fraction") << u"1.5 weeks"_s << OptionalNumber();
        QTest::newRow("empty") << QString() << OptionalNumber();
    }
    void limitNumbers()
    {
        QFETCH(QString, text);
        QFETCH(OptionalNumber, number);
        // Each case compares as a whole optional, so an empty text must yield no value rather than
        // 0.
        QCOMPARE(limitNumber(text), number);
    }

    void limitsFromTexts()
    {
        // The three texts are read in the order daily weeks, weekly months, everything days; the
        // weekday index passes through as given.
        const PurgeLimits limits = purgeLimitsFromTexts(u"6 weeks", u"2 months", u"90 days", 4);
        QCOMPARE(limits.dailyWeeks, 6);
        QCOMPARE(limits.weeklyMonths, 2);
        QCOMPARE(limits.everythingDays, 90);
        QCOMPARE(limits.firstDay, 4);
        // A first day of 9, outside 0 to 6, comes back as 0.
        QCOMPARE(purgeLimitsFromTexts(u"6 weeks", u"2 months", u"90 days", 9).firstDay, 0);
        // An unreadable limit must throw, not default, and the error must quote the offending text
        // so the user sees which field failed.
        try {
            (void)purgeLimitsFromTexts(u"6 weeks", u"two months", u"90 days", 0);
            QFAIL("an unreadable limit was taken");
        } catch (const kestrom::Error& error) {
            QVERIFY2(error.description().contains(u"\"two months\""_s),
                     qPrintable(error.description()));
        }
    }

    // The spun limit stays within 2 to 400. A step past either end leaves the text as it was, but
    // an out-of-range value is pulled to the nearest end: 500 down gives 400, 0 up gives 2. The
    // word always comes back plural, so "1 week" up gives "2 weeks". Text without a readable
    // number or blank is returned unchanged.
    void limitSpins_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("spun");
        QTest::newRow("3 months down") << u"3 months"_s << -1 << u"2 months"_s;
        QTest::newRow("2 months up") << u"2 months"_s << 1 << u"3 months"_s;
        QTest::newRow("400 days up stays") << u"400 days"_s << 1 << u"400 days"_s;
        QTest::newRow("2 weeks down stays") << u"2 weeks"_s << -1 << u"2 weeks"_s;
        QTest::newRow("399 days up") << u"399 days"_s << 1 << u"400 days"_s;
        QTest::newRow("1 week up, plural") << u"1 week"_s << 1 << u"2 weeks"_s;
        QTest::newRow("singular word, plural kept") << u"3 month"_s << -1 << u"2 months"_s;
        QTest::newRow("above the range, down") << u"500 days"_s << -1 << u"400 days"_s;
        QTest::newRow("below the range, up") << u"0 days"_s << 1 << u"2 days"_s;
        QTest::newRow("no number") << u"weeks"_s << 1 << u"weeks"_s;
        QTest::newRow("no blank") << u"4weeks"_s << -1 << u"4weeks"_s;
        QTest::newRow("beyond 16 bits") << u"99999 days"_s << -1 << u"99999 days"_s;
        QTest::newRow("empty") << QString() << 1 << QString();
    }
    void limitSpins()
    {
        QFETCH(QString, text);
        QFETCH(int, step);
        QFETCH(QString, spun);
        QCOMPARE(spinLimit(text, step), spun);
    }

    // -1 means "follow the default" and shows as "<Default>". Other levels are written with a sign
    // slot: a blank before non-negative values, as in " 3", and the minus sign for "-2".
    void levelTexts_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("shown");
        QTest::newRow("follows the default") << -1 << u"<Default>"_s;
        QTest::newRow("a depth") << 3 << u" 3"_s;
        QTest::newRow("zero") << 0 << u" 0"_s;
        QTest::newRow("other negative") << -2 << u"-2"_s;
        QTest::newRow("largest") << 32767 << u" 32767"_s;
    }
    void levelTexts()
    {
        QFETCH(int, level);
        QFETCH(QString, shown);
        QCOMPARE(DisplayLevel(qint16(level)), shown);
        // The round trip must hold: reading a shown text gives the level back, except "<Default>",
        // which reads as the default depth passed in, here 7.
        QCOMPARE(GetLevel(shown, 7), std::optional<qint16>(level == -1 ? 7 : level));
    }

    // Reading trims blanks around the number, accepts only the exact spelling "<Default>", and
    // rejects values beyond qint16, such as 70000.
    void levelsRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalNumber>("level");
        QTest::newRow("from the spin button") << u"4"_s << OptionalNumber(4);
        QTest::newRow("blanks around") << u"  12 "_s << OptionalNumber(12);
        QTest::newRow("another case of <Default>") << u"<default>"_s << OptionalNumber();
        QTest::newRow("words") << u"abc"_s << OptionalNumber();
        QTest::newRow("beyond 16 bits") << u"70000"_s << OptionalNumber();
        QTest::newRow("empty") << QString() << OptionalNumber();
    }
    void levelsRead()
    {
        QFETCH(QString, text);
        QFETCH(OptionalNumber, level);
        const std::optional<qint16> read = GetLevel(text, 5);
        QCOMPARE(read ? OptionalNumber(*read) : OptionalNumber(), level);
    }

    // Levels spin within 2 to 9. In a row that is not the default row, stepping onto the default
    // depth shows "<Default>", and a "<Default>" row spins from that depth: default 3 up gives
    // "4". The default row itself always stays numeric. Out-of-range values are pulled to the
    // nearest end: 12 down gives "9", 0 up gives "2". A step past an end, like 2 down, leaves the
    // text untouched.
    void levelSpins_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("defaultRow");
        QTest::addColumn<int>("defaultDepth");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("spun");
        QTest::newRow("follower up") << u"<Default>"_s << false << 3 << 1 << u"4"_s;
        QTest::newRow("onto the default") << u"4"_s << false << 3 << -1 << u"<Default>"_s;
        QTest::newRow("default row stays a number") << u" 4"_s << true << 4 << -1 << u"3"_s;
        QTest::newRow("default row up") << u"3"_s << true << 3 << 1 << u"4"_s;
        QTest::newRow("2 down stays") << u" 2"_s << false << 3 << -1 << u" 2"_s;
        QTest::newRow("9 up stays") << u" 9"_s << false << 3 << 1 << u" 9"_s;
        QTest::newRow("follower of 9 up stays")
            << u"<Default>"_s << false << 9 << 1 << u"<Default>"_s;
        QTest::newRow("above 9 down") << u" 12"_s << false << 3 << -1 << u"9"_s;
        QTest::newRow("above 9 up stays") << u" 12"_s << false << 3 << 1 << u" 12"_s;
        QTest::newRow("below 2 up") << u" 0"_s << false << 3 << 1 << u"2"_s;
        QTest::newRow("no level") << u"abc"_s << false << 3 << 1 << u"abc"_s;
    }
    void levelSpins()
    {
        QFETCH(QString, text);
        QFETCH(bool, defaultRow);
        QFETCH(int, defaultDepth);
        QFETCH(int, step);
        QFETCH(QString, spun);
        QCOMPARE(spinLevel(text, defaultRow, qint16(defaultDepth), step), spun);
    }
};

// The tests need no widgets, so a core application is enough to run them.
QTEST_GUILESS_MAIN(TestOptionRules)
#include "tst_optionrules.moc"
