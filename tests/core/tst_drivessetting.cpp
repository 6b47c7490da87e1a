// The "Drives" setting read into its entries, as both the monitor (what it measures) and the
// viewer (which folder it opens) read it.

#include "drivessetting.h"

#include <QTest>

using namespace Qt::StringLiterals;
using kestrom::DriveEntry;

class TestDrivesSetting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<DriveEntry>>("entries");
        QTest::newRow("named and bare")
            << u"c:=/srv/disk1; /home ;"_s
            << QList<DriveEntry>{{u"c:=/srv/disk1"_s, u"C:"_s, u"/srv/disk1"_s, true},
                                 {u"/home"_s, u"/home"_s, u"/home"_s, false}};
        QTest::newRow("blanks around '='")
            << u"  Data = /srv/x y  "_s
            << QList<DriveEntry>{{u"Data = /srv/x y"_s, u"Data"_s, u"/srv/x y"_s, true}};
        QTest::newRow("path holding '='")
            << u"D:=/srv/a=b"_s
            << QList<DriveEntry>{{u"D:=/srv/a=b"_s, u"D:"_s, u"/srv/a=b"_s, true}};
        QTest::newRow("';;' inside a path")
            << u"C:=/srv/a;;b;/home"_s
            << QList<DriveEntry>{{u"C:=/srv/a;b"_s, u"C:"_s, u"/srv/a;b"_s, true},
                                 {u"/home"_s, u"/home"_s, u"/home"_s, false}};
        QTest::newRow("';;' ending a path, then ';'")
            << u"C:=/srv/a;;;/home"_s
            << QList<DriveEntry>{{u"C:=/srv/a;"_s, u"C:"_s, u"/srv/a;"_s, true},
                                 {u"/home"_s, u"/home"_s, u"/home"_s, false}};
        QTest::newRow("';;' ending the value")
            << u"C:=/srv/a;;"_s
            << QList<DriveEntry>{{u"C:=/srv/a;"_s, u"C:"_s, u"/srv/a;"_s, true}};
        QTest::newRow("';;' in a name")
            << u"a;;b=/x"_s << QList<DriveEntry>{{u"a;b=/x"_s, u"a;b"_s, u"/x"_s, true}};
        QTest::newRow("trailing ';' and blank entries")
            << u";C:=/a; ;D:=/b;"_s
            << QList<DriveEntry>{{u"C:=/a"_s, u"C:"_s, u"/a"_s, true},
                                 {u"D:=/b"_s, u"D:"_s, u"/b"_s, true}};
        QTest::newRow("missing '=': a bare drive letter names itself")
            << u"e:"_s << QList<DriveEntry>{{u"e:"_s, u"E:"_s, u"e:"_s, false}};
        QTest::newRow("empty name and empty path")
            << u"=/a;C:="_s
            << QList<DriveEntry>{{u"=/a"_s, QString(), u"/a"_s, true},
                                 {u"C:="_s, u"C:"_s, QString(), true}};
        QTest::newRow("only a name of two letters is upper-cased")
            << u"ab=/a;1:=/b"_s
            << QList<DriveEntry>{{u"ab=/a"_s, u"ab"_s, u"/a"_s, true},
                                 {u"1:=/b"_s, u"1:"_s, u"/b"_s, true}};
        QTest::newRow("empty") << QString() << QList<DriveEntry>{};
        QTest::newRow("blank entries only") << u" ; ;"_s << QList<DriveEntry>{};
    }
    void parse()
    {
        QFETCH(QString, value);
        QFETCH(QList<DriveEntry>, entries);
        QCOMPARE(kestrom::parseDrivesSetting(value), entries);
    }
};

QTEST_GUILESS_MAIN(TestDrivesSetting)
#include "tst_drivessetting.moc"
