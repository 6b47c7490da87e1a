// LevelExample: the worked examples and the edge cases, as one table.
#include "levelexample.h"
#include "testsupport.h"

#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A null text stands for "no setting": the routine falls back to its default sample path.
void setSamplePath(const QString& path)
{
    QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    if (path.isNull()) {
        settings.remove(u"Options/DLevelsExample1"_s);
    } else {
        settings.setValue(u"Options/DLevelsExample1"_s, path);
    }
}

const QString kCustom = uR"(C:\Data\Sales\2024\)"_s;

} // namespace

class TestLevelExample : public QObject
{
    Q_OBJECT

private:
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting

private Q_SLOTS:
    void levelExample_data();
    void levelExample();
};

void TestLevelExample::levelExample_data()
{
    QTest::addColumn<bool>("callBefore"); // call once with `before` in place first
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("samplePath"); // null: the setting is absent
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("expected");

    const QString none;
    const QString unset;
    // The worked examples with the default path.
    QTest::newRow("default 2") << false << none << unset << 2 << uR"(D:\      Users)"_s;
    QTest::newRow("default 3") << false << none << unset << 3 << uR"(D:\Users      Vimbel)"_s;
    QTest::newRow("default 4") << false << none << unset << 4
                               << uR"(D:\Users\Vimbel      Personal)"_s;
    QTest::newRow("default 9")
        << false << none << unset << 9
        << uR"(D:\Users\Vimbel\Personal\Letters\Home\Mum and Dad\95      Sent)"_s;
    // The filler lets every level up to 11 produce a result; no deeper level.
    QTest::newRow("default 10")
        << false << none << unset << 10
        << uR"(D:\Users\Vimbel\Personal\Letters\Home\Mum and Dad\95\Sent      t)"_s;
    QTest::newRow("default 11")
        << false << none << unset << 11
        << uR"(D:\Users\Vimbel\Personal\Letters\Home\Mum and Dad\95\Sent\t      t)"_s;
    QTest::newRow("default 12: the last component") << false << none << unset << 12 << QString();
    QTest::newRow("default 13: beyond the path") << false << none << unset << 13 << QString();
    QTest::newRow("default 32767") << false << none << unset << 32767 << QString();
    // Below 2: nothing to show, and no failure.
    QTest::newRow("level 1") << false << none << unset << 1 << QString();
    QTest::newRow("level 0") << false << none << unset << 0 << QString();
    QTest::newRow("level -1") << false << none << unset << -1 << QString();
    QTest::newRow("level -32768") << false << none << unset << -32768 << QString();
    // A path of the administrator's own; only a parent of exactly two characters gets the
    // backslash.
    QTest::newRow("custom 2") << false << none << kCustom << 2 << uR"(C:\      Data)"_s;
    QTest::newRow("custom 3") << false << none << kCustom << 3 << uR"(C:\Data      Sales)"_s;
    QTest::newRow("custom 4") << false << none << kCustom << 4 << uR"(C:\Data\Sales      2024)"_s;
    QTest::newRow("custom 5: beyond the path") << false << none << kCustom << 5 << QString();
    QTest::newRow("custom 11") << false << none << kCustom << 11 << QString();
    // The setting is read afresh on every call: a change shows on the next call.
    QTest::newRow("changed setting, next call")
        << true << unset << kCustom << 3 << uR"(C:\Data      Sales)"_s;
    QTest::newRow("setting removed, next call")
        << true << kCustom << unset << 3 << uR"(D:\Users      Vimbel)"_s;
    // Odd sample paths give harmless texts.
    QTest::newRow("network path 4")
        << false << none << uR"(\\srv1\share\dir\sub\)"_s << 4 << uR"(\\srv1      share)"_s;
    QTest::newRow("no backslash") << false << none << u"plain"_s << 2 << QString();
    QTest::newRow("empty path") << false << none << u""_s << 2 << QString();
    QTest::newRow("comma in a name")
        << false << none << uR"(E:\Mum, Dad\x\)"_s << 3 << uR"(E:\Mum, Dad      x)"_s;
    // Slash paths: "/" is the drive and counts as the first level; every named component
    // counts, the last one too.
    const QString linux = u"/home/alice/docs/x/y"_s;
    QTest::newRow("slash 2: the root drive") << false << none << linux << 2 << u"/      home"_s;
    QTest::newRow("slash 3") << false << none << linux << 3 << u"/home      alice"_s;
    QTest::newRow("slash 4") << false << none << linux << 4 << u"/home/alice      docs"_s;
    QTest::newRow("slash 6: the last component")
        << false << none << linux << 6 << u"/home/alice/docs/x      y"_s;
    QTest::newRow("slash 7: beyond the path") << false << none << linux << 7 << QString();
    QTest::newRow("slash, doubled and trailing slashes")
        << false << none << u"//home//alice/"_s << 3 << u"/home      alice"_s;
    QTest::newRow("slash, blanks in a name")
        << false << none << u"/srv/Mum and Dad/95"_s << 4 << u"/srv/Mum and Dad      95"_s;
    QTest::newRow("slash, the root alone") << false << none << u"/"_s << 2 << QString();
    QTest::newRow("slash, drive letter 2")
        << false << none << u"C:/Data/Sales/"_s << 2 << u"C:/      Data"_s;
    QTest::newRow("slash, drive letter 3")
        << false << none << u"C:/Data/Sales/"_s << 3 << u"C:/Data      Sales"_s;
    // Below a deeper mount point the path is written as the monitor records it: the mount
    // point, then backslashes.
    const QString mounted = uR"(/home\alice\docs\)"_s;
    QTest::newRow("mount point 2") << false << none << mounted << 2 << u"/home      alice"_s;
    QTest::newRow("mount point 3")
        << false << none << mounted << 3 << uR"(/home\alice      docs)"_s;
    QTest::newRow("mount point 4: beyond the path") << false << none << mounted << 4 << QString();
}

void TestLevelExample::levelExample()
{
    QFETCH(bool, callBefore);
    QFETCH(QString, before);
    QFETCH(QString, samplePath);
    QFETCH(int, level);
    QFETCH(QString, expected);

    if (callBefore) {
        setSamplePath(before);
        QVERIFY(!LevelExample(3).isEmpty());
    }
    setSamplePath(samplePath);
    QCOMPARE(LevelExample(qint16(level)), expected);
}

QTEST_GUILESS_MAIN(TestLevelExample)
#include "tst_levelexample.moc"
