// volmarkdb's reports: the moments a command line names, the written formats and their quoting,
// and runs of the built `volmarkdb report`, one per subcommand, on a read-only database written
// through the gateway's own save path.

#include "database.h"
#include "formats.h"
#include "moments.h"
#include "noderun.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace kestrom::report;

namespace {

// A run that has not ended after this long (ms) is taken to be waiting for something.
constexpr int kRunTimeoutMs = 60'000;

QDateTime at(int year, int month, int day, int hour = 2)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0));
}

// One node's run at `stamp` with one drive of 1000 bytes, saved as the monitor saves it.
void save(const QString& path, const QString& node, const QDateTime& stamp, const QString& drive,
          qint64 free, const QStringList& dirs, const QList<qint64>& bytes)
{
    kestrom::test::saveRun(path, {node, stamp, {drive}, {free}, {1000}, dirs, bytes});
}

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run report(const QStringList& args)
{
    QProcess process;
    process.start(kestrom::test::builtProgram(u"dbtool/volmarkdb"_s),
                  QStringList{u"report"_s} + args);
    Run run;
    if (process.waitForFinished(kRunTimeoutMs) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A directory name with everything a format must quote.
const QString kAwkward = u"say \"hi\", then\nleave"_s;

} // namespace

class TestReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void moments_data();
    void moments();
    void humanBytes_data();
    void humanBytes();
    void quoting();
    void formulaGuard_data();
    void formulaGuard();

    void compareRun();
    void growersRun();
    void historyRun();
    void networkTotalSaturates();
    void disksRun();
    void refusals_data();
    void refusals();

private:
    kestrom::test::ScratchSettings m_settings;
    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_bytes;
    QDateTime m_modified;
};

// N1's drive C: fills by 150 bytes a period at 1, 8 and 9 June; N2 starts on 8 June. Made
// read-only once written: every run below must leave it as it was.
void TestReport::initTestCase()
{
    m_path = kestrom::test::makeDatabase(m_dir.path());
    const QStringList n1 = {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\"_s + kAwkward};
    save(m_path, u"N1"_s, at(2024, 6, 1), u"C:"_s, 700, n1, {300, 100, 100, 100});
    save(m_path, u"N1"_s, at(2024, 6, 8), u"C:"_s, 550, n1, {450, 100, 150, 200});
    save(m_path, u"N1"_s, at(2024, 6, 9), u"C:"_s, 400, n1, {600, 100, 200, 300});
    save(m_path, u"N2"_s, at(2024, 6, 8), u"/"_s, 950, {u"/"_s, u"/\\."_s}, {50, 50});
    save(m_path, u"N2"_s, at(2024, 6, 9), u"/"_s, 920, {u"/"_s, u"/\\."_s}, {80, 80});
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ReadOther));
    m_bytes = kestrom::test::fileBytes(m_path);
    m_modified = QFileInfo(m_path).lastModified();
}

void TestReport::cleanupTestCase()
{
    QCOMPARE(kestrom::test::fileBytes(m_path), m_bytes);
    QCOMPARE(QFileInfo(m_path).lastModified(), m_modified);
    QVERIFY(!QFileInfo::exists(m_path + u"-journal"_s));
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestReport::moments_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("recorded");   // how many of the periods below, newest first
    QTest::addColumn<QString>("period"); // the period named, or "!" and a part of the error

    QTest::newRow("a stamp") << u"2024-06-09 02:00"_s << 6 << u"2024-06-09 02:00"_s;
    QTest::newRow("a stamp with seconds")
        << u" 2024-06-09 02:00:00"_s << 6 << u"2024-06-09 02:00"_s;
    QTest::newRow("latest") << u"Latest"_s << 6 << u"2024-06-10 02:00"_s;
    QTest::newRow("previous") << u"previous"_s << 6 << u"2024-06-09 02:00"_s;
    QTest::newRow("0d: the latest") << u"0d"_s << 6 << u"2024-06-10 02:00"_s;
    QTest::newRow("1d") << u"1d"_s << 6 << u"2024-06-09 02:00"_s;
    // 3 June 04:24 is the target: the period stamped 05:00 is later.
    QTest::newRow("7d: a week less 0.1 day") << u"7d"_s << 6 << u"2024-06-03 02:00"_s;
    QTest::newRow("1w") << u"1W"_s << 6 << u"2024-06-03 02:00"_s;
    QTest::newRow("1m: the previous month") << u"1m"_s << 6 << u"2024-05-10 02:00"_s;
    QTest::newRow("2m: the month rule counted back") << u"2m"_s << 6 << u"2023-06-10 02:00"_s;
    QTest::newRow("1y") << u"1y"_s << 6 << u"2023-06-10 02:00"_s;
    QTest::newRow("older than all: the oldest") << u"5y"_s << 6 << u"2023-06-10 02:00"_s;
    QTest::newRow("a stamp of no period")
        << u"2024-06-09 03:00"_s << 6 << u"!no period is recorded at 2024-06-09 03:00"_s;
    QTest::newRow("no such day") << u"2024-13-01 00:00"_s << 6 << u"!\"2024-13-01 00:00\""_s;
    QTest::newRow("a word") << u"yesterday"_s << 6 << u"!\"yesterday\" is not a moment"_s;
    QTest::newRow("a negative age") << u"-7d"_s << 6 << u"!\"-7d\""_s;
    QTest::newRow("an unknown unit") << u"7x"_s << 6 << u"!\"7x\""_s;
    QTest::newRow("previous of one period") << u"previous"_s << 1 << u"!only one is recorded"_s;
    QTest::newRow("no periods") << u"latest"_s << 0 << u"!no period is recorded"_s;
}

void TestReport::moments()
{
    QFETCH(QString, moment);
    QFETCH(int, recorded);
    QFETCH(QString, period);
    const QList<QDateTime> periods =
        QList<QDateTime>{at(2024, 6, 10), at(2024, 6, 9),  at(2024, 6, 3, 5),
                         at(2024, 6, 3),  at(2024, 5, 10), at(2023, 6, 10)}
            .mid(0, recorded);
    try {
        const QDateTime found = resolveMoment(moment, periods);
        QCOMPARE(momentText(found), period);
    } catch (const UsageError& error) {
        QVERIFY2(period.startsWith(u'!') && error.description().contains(period.mid(1)),
                 qPrintable(error.description()));
    }
}

void TestReport::humanBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("withSign");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << true << u"0 B"_s;
    QTest::newRow("1023") << qint64(1023) << false << u"1023 B"_s;
    QTest::newRow("1 KiB") << qint64(1024) << false << u"1.0 KiB"_s;
    QTest::newRow("1.5 KiB") << qint64(1536) << true << u"+1.5 KiB"_s;
    QTest::newRow("rounds on to the next unit") << qint64(1048575) << false << u"1.0 MiB"_s;
    QTest::newRow("5 GiB") << qint64(5) * 1024 * 1024 * 1024 << false << u"5.0 GiB"_s;
    QTest::newRow("a loss") << qint64(-2048) << true << u"-2.0 KiB"_s;
    QTest::newRow("the most negative count")
        << std::numeric_limits<qint64>::min() << true << u"-8.0 EiB"_s;
}

void TestReport::humanBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, withSign);
    QFETCH(QString, text);
    QCOMPARE(kestrom::report::humanBytes(bytes, withSign), text);
}

// A name with a comma, quotes and a line break in each format: CSV quotes the field and doubles
// its quotes, JSON escapes, the table shows the line break as a picture and stays aligned, and
// Prometheus escapes its label value.
void TestReport::quoting()
{
    Sheet sheet;
    sheet.title = u"Title"_s;
    sheet.columns = {
        {u"name"_s, u"Name"_s, Kind::Text},
        {u"size"_s, u"Size"_s, Kind::Bytes},
        {u"note"_s, {}, Kind::Text, Shown::DataOnly},
        {u"days"_s, u"Full in"_s, Kind::Number},
    };
    sheet.rows = {
        {Value(u"a,b \"c\"\nd"_s), Value(qint64(1536)), Value(u"x"_s), Value(qint64(3))},
        {Value(u"plain"_s), Value(qint64(0)), Value(), Value(u"never"_s)},
    };
    const auto written = [&sheet](Format format) {
        QString text;
        QTextStream out(&text);
        writeSheet(out, sheet, format);
        out.flush();
        return text;
    };
    QCOMPARE(written(Format::Csv), u"name,size,note,days\r\n"
                                   "\"a,b \"\"c\"\"\nd\",1536,x,3\r\n"
                                   "plain,0,,never\r\n"_s);
    QCOMPARE(written(Format::Json),
             u"[\n"
             "  {\"name\": \"a,b \\\"c\\\"\\nd\", \"size\": 1536, \"note\": \"x\", \"days\": 3},\n"
             "  {\"name\": \"plain\", \"size\": 0, \"note\": null, \"days\": \"never\"}\n"
             "]\n"_s);
    QCOMPARE(written(Format::Table), u"Title\n"
                                     "\n"
                                     "Name          Size  Full in\n"
                                     "---------  -------  -------\n"
                                     "a,b \"c\"\u240Ad  1.5 KiB        3\n"
                                     "plain          0 B    never\n"_s);
    sheet.rows.clear();
    QCOMPARE(written(Format::Json), u"[]\n"_s);
    QCOMPARE(written(Format::Csv), u"name,size,note,days\r\n"_s);

    QCOMPARE(prometheusLabelValue(u"a\\b\"c\nd"_s), u"\"a\\\\b\\\"c\\nd\""_s);
    QCOMPARE(prometheusValue(std::numeric_limits<double>::infinity()), u"+Inf"_s);
    QCOMPARE(prometheusValue(std::nan("")), u"NaN"_s);
    QCOMPARE(prometheusValue(12.5), u"12.5"_s);
}

void TestReport::formulaGuard_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("csv");

    QTest::newRow("=") << u"=HYPERLINK(\"http://x\")"_s << u"\"'=HYPERLINK(\"\"http://x\"\")\""_s;
    QTest::newRow("@") << u"@SUM(1+1)"_s << u"'@SUM(1+1)"_s;
    QTest::newRow("-") << u"-=cmd"_s << u"'-=cmd"_s;
    QTest::newRow("+") << u"+1"_s << u"'+1"_s;
    QTest::newRow("tab") << u"\tx"_s << u"'\tx"_s;
    QTest::newRow("carriage return, quoted too") << u"\rx"_s << u"\"'\rx\""_s;
    QTest::newRow("a formula sign inside") << u"a=b-c"_s << u"a=b-c"_s;
    QTest::newRow("a blank first") << u" =x"_s << u" =x"_s;
}

// A name that a spreadsheet would run as a formula is guarded in CSV only: JSON and the table
// keep it exactly (the table with its control characters made visible), numbers stay numbers.
void TestReport::formulaGuard()
{
    QFETCH(QString, name);
    QFETCH(QString, csv);
    Sheet sheet;
    sheet.columns = {{u"node"_s, u"Node"_s, Kind::Text}, {u"change"_s, u"Change"_s, Kind::Change}};
    sheet.rows = {{Value(name), Value(qint64(-5))}};
    const auto written = [&sheet](Format format) {
        QString text;
        QTextStream out(&text);
        writeSheet(out, sheet, format);
        out.flush();
        return text;
    };
    QCOMPARE(written(Format::Csv), u"node,change\r\n"_s + csv + u",-5\r\n"_s);
    QCOMPARE(written(Format::Json),
             u"[\n  {\"node\": "_s + jsonString(name) + u", \"change\": -5}\n]\n"_s);
    QVERIFY(written(Format::Table).contains(visibleText(name) + u"  "_s));
}

// The places under a drive between an age and the latest, largest growth first, as CSV.
void TestReport::compareRun()
{
    const Run run = report({u"compare"_s, m_path, u"--from"_s, u"7d"_s, u"--to"_s, u"latest"_s,
                            u"--under"_s, uR"(r\n1\c:)"_s, u"--format"_s, u"csv"_s});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    const QString moments = u"2024-06-01 02:00,2024-06-09 02:00,"_s;
    QCOMPARE(run.out, u"place,from,to,from_bytes,to_bytes,change_bytes\r\n"_s
                          + u"\"R\\N1\\C:\\say \"\"hi\"\", then\nleave\","_s + moments
                          + u"100,300,200\r\n"_s + uR"(R\N1\C:\Docs,)"_s + moments
                          + u"100,200,100\r\n"_s + uR"(R\N1\C:\.,)"_s + moments
                          + u"100,100,0\r\n"_s);
}

// Across all nodes, each byte once: N2's "." (recorded from 8 June only) counts from 0; drives
// and nodes, which hold entries, never rank.
void TestReport::growersRun()
{
    const Run run = report({u"growers"_s, m_path, u"--from"_s, u"2024-06-01 02:00"_s, u"--to"_s,
                            u"latest"_s, u"--format"_s, u"json"_s});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray rows = QJsonDocument::fromJson(run.out.toUtf8()).array();
    QStringList found;
    for (const QJsonValue& row : rows) {
        found.append(row[u"place"].toString() + u'|'
                     + QString::number(row[u"change_bytes"].toInteger()) + u'|'
                     + QString::number(row[u"rank"].toInteger()));
    }
    QCOMPARE(found, (QStringList{uR"(R\N1\C:\)"_s + kAwkward + u"|200|1"_s,
                                 uR"(R\N1\C:\Docs|100|2)"_s, uR"(R\N2\/\.|80|3)"_s}));

    const Run node =
        report({u"growers"_s, m_path, u"--from"_s, u"previous"_s, u"--to"_s, u"latest"_s,
                u"--node"_s, u"n2"_s, u"--top"_s, u"1"_s, u"--format"_s, u"csv"_s});
    QCOMPARE(node.exitCode, 0);
    QCOMPARE(node.out.split(u"\r\n"_s).value(1),
             uR"(1,R\N2\/\.,2024-06-08 02:00,2024-06-09 02:00,50,80,30)"_s);
}

// The network total per period, as an aligned table.
void TestReport::historyRun()
{
    const Run run = report({u"history"_s, m_path, u"R"_s, u"--format"_s, u"table"_s});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, u"History of R from 2024-06-01 02:00 to 2024-06-09 02:00\n"
                      "\n"
                      "Period             Size  Change\n"
                      "----------------  -----  ------\n"
                      "2024-06-01 02:00  300 B     0 B\n"
                      "2024-06-08 02:00  500 B  +200 B\n"
                      "2024-06-09 02:00  680 B  +180 B\n"_s);
}

// Node totals that add up beyond a 64-bit count: the network's history is answered, the
// total held at the largest count and marked; a sum that reaches it exactly is no saturation.
void TestReport::networkTotalSaturates()
{
    QTemporaryDir dir;
    const QString path = kestrom::test::makeDatabase(dir.path());
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const QList<std::tuple<QDateTime, qint64, qint64>> runs = {
        {at(2024, 7, 1), kMax, kMax}, {at(2024, 7, 2), kMax - 10, 10}, {at(2024, 7, 3), 5, 7}};
    for (const auto& [stamp, first, second] : runs) {
        for (const auto& [node, bytes] : {std::pair{u"Big1"_s, first}, {u"Big2"_s, second}}) {
            kestrom::test::saveRun(path, {node, stamp, {u"/"_s}, {0}, {kMax}, {u"/"_s}, {bytes}});
        }
    }
    const Run csv = report({u"history"_s, path, u"R"_s, u"--format"_s, u"csv"_s});
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(csv.out, u"stamp,bytes,change_bytes,saturated\r\n"
                      "2024-07-01 02:00,9223372036854775807,0,1\r\n"
                      "2024-07-02 02:00,9223372036854775807,0,0\r\n"
                      "2024-07-03 02:00,12,-9223372036854775795,0\r\n"_s);
    const Run table = report({u"history"_s, path, u"r"_s, u"--format"_s, u"table"_s});
    QCOMPARE(table.exitCode, 0);
    QVERIFY2(table.out.contains(
                 u"2024-07-01 02:00  8.0 EiB       0 B  at least: beyond a 64-bit count\n"_s),
             qPrintable(table.out));
    // A node's own history has no sum to saturate.
    const Run node = report({u"history"_s, path, uR"(R\Big1)"_s, u"--format"_s, u"json"_s});
    QCOMPARE(node.exitCode, 0);
    QVERIFY2(node.out.contains(u"\"bytes\": 9223372036854775807, \"change_bytes\": 0, "
                               "\"saturated\": 0"_s),
             qPrintable(node.out));
}

// N1's C: at 300, 450 and 600 bytes used on days 0, 7 and 8: the line rises 1200/38 bytes a
// day, so its 400 free bytes last 12.67 days; N2 has two readings, too few.
void TestReport::disksRun()
{
    const QStringList args = {u"disks"_s, m_path, u"--format"_s, u"prometheus"_s};
    const Run quiet = report(args + QStringList{u"--warn-days"_s, u"11"_s});
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.err, QString());
    const QStringList lines = quiet.out.split(u'\n');
    QVERIFY(lines.contains(u"# TYPE kestrom_disk_size_bytes gauge"_s));
    QVERIFY(lines.contains(u"kestrom_disk_size_bytes{node=\"N1\",disk=\"C:\"} 1000"_s));
    QVERIFY(lines.contains(u"kestrom_disk_free_bytes{node=\"N2\",disk=\"/\"} 920"_s));
    QVERIFY(lines.contains(u"kestrom_disk_days_until_full{node=\"N2\",disk=\"/\"} NaN"_s));
    QVERIFY2(
        quiet.out.contains(u"kestrom_disk_days_until_full{node=\"N1\",disk=\"C:\"} 12.666666"_s),
        qPrintable(quiet.out));

    const Run warned = report(args + QStringList{u"--warn-days"_s, u"12"_s});
    QCOMPARE(warned.exitCode, 1);
    QVERIFY2(warned.err.contains(uR"(R\N1\C: is forecast full in 12 days)"_s),
             qPrintable(warned.err));

    // The week's change is against 1 June (the newest period at or before 2 June 04:24); the
    // blame runs over the readings of the window, 1 to 9 June.
    const Run csv = report({u"disks"_s, m_path, u"--at"_s, u"latest"_s, u"--format"_s, u"csv"_s});
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(csv.out.split(u"\r\n"_s).value(1),
             u"2024-06-09 02:00,N1,C:,1000,400,60,300,12,"
             "\"R\\N1\\C:\\say \"\"hi\"\", then\nleave\",200,R\\N1\\C:\\Docs,100,,"_s);
}

void TestReport::refusals_data()
{
    QTest::addColumn<QStringList>("args"); // "DB" stands for the database
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // a part of standard error, or "out:" and of the output

    QTest::newRow("a stamp of no period")
        << QStringList{u"compare"_s,          u"DB"_s,   u"--from"_s,
                       u"2024-06-02 02:00"_s, u"--to"_s, u"latest"_s}
        << 2 << u"no period is recorded at 2024-06-02 02:00"_s;
    QTest::newRow("no moment") << QStringList{u"growers"_s,  u"DB"_s,   u"--from"_s,
                                              u"lastweek"_s, u"--to"_s, u"latest"_s}
                               << 2 << u"\"lastweek\" is not a moment"_s;
    QTest::newRow("a moment missing")
        << QStringList{u"growers"_s, u"DB"_s, u"--from"_s, u"7d"_s} << 2 << u"--to"_s;
    QTest::newRow("no database") << QStringList{u"disks"_s, u"/nowhere/volmark.mdb"_s} << 2
                                 << u"cannot read the database /nowhere/volmark.mdb"_s;
    QTest::newRow("an option of another subcommand")
        << QStringList{u"history"_s, u"DB"_s, u"R"_s, u"--top"_s, u"3"_s} << 2 << u"top"_s;
    QTest::newRow("prometheus for places")
        << QStringList{u"compare"_s, u"DB"_s,     u"--from"_s,   u"7d"_s,
                       u"--to"_s,    u"latest"_s, u"--format"_s, u"prometheus"_s}
        << 2 << u"disks only"_s;
    QTest::newRow("a place that is no path")
        << QStringList{u"history"_s, u"DB"_s, u"N1\\C:"_s} << 2 << u"\"N1\\C:\""_s;
    QTest::newRow("no --top of 0") << QStringList{u"growers"_s, u"DB"_s,     u"--from"_s, u"7d"_s,
                                                  u"--to"_s,    u"latest"_s, u"--top"_s,  u"0"_s}
                                   << 2 << u"--top"_s;
    QTest::newRow("an unknown subcommand")
        << QStringList{u"purge"_s, u"DB"_s} << 2 << u"\"purge\""_s;
    QTest::newRow("help") << QStringList{u"disks"_s, u"--help"_s} << 0
                          << u"out:Usage: volmarkdb report disks"_s;
    QTest::newRow("nothing grows between a moment and itself: the header only")
        << QStringList{u"growers"_s, u"DB"_s,     u"--from"_s,   u"latest"_s,
                       u"--to"_s,    u"latest"_s, u"--format"_s, u"csv"_s}
        << 0 << u"out:rank,place,from,to,from_bytes,to_bytes,change_bytes\r\n"_s;
    // A place, node or --under that no period records is said, with nothing on the output;
    // a place that is recorded, only not at the moments asked, is an empty answer.
    QTest::newRow("history of a place never recorded")
        << QStringList{u"history"_s, u"DB"_s, uR"(R\N3)"_s, u"--format"_s, u"json"_s} << 1
        << u"the place R\\N3 is recorded at no period of DB"_s;
    QTest::newRow("compare under a place never recorded")
        << QStringList{u"compare"_s, u"DB"_s,     u"--from"_s,  u"7d"_s,
                       u"--to"_s,    u"latest"_s, u"--under"_s, uR"(R\N1\D:)"_s}
        << 1 << u"the place R\\N1\\D: is recorded at no period of DB"_s;
    QTest::newRow("growers of a node never recorded")
        << QStringList{u"growers"_s, u"DB"_s,     u"--from"_s, u"7d"_s,
                       u"--to"_s,    u"latest"_s, u"--node"_s, u"N3"_s}
        << 1 << u"the node N3 is recorded at no period of DB"_s;
    QTest::newRow("history of a place before it was recorded: no rows")
        << QStringList{u"history"_s,
                       u"DB"_s,
                       uR"(r\n2)"_s,
                       u"--from"_s,
                       u"2024-06-01 02:00"_s,
                       u"--to"_s,
                       u"2024-06-01 02:00"_s,
                       u"--format"_s,
                       u"json"_s}
        << 0 << u"out:[]\n"_s;
    QTest::newRow("compare under a place with no entries: the header only")
        << QStringList{u"compare"_s, u"DB"_s,      u"--from"_s,          u"7d"_s,       u"--to"_s,
                       u"latest"_s,  u"--under"_s, uR"(R\N1\C:\Docs)"_s, u"--format"_s, u"csv"_s}
        << 0 << u"out:place,from,to,from_bytes,to_bytes,change_bytes\r\n"_s;
}

void TestReport::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    args.replaceInStrings(u"DB"_s, m_path);
    said.replace(u"of DB"_s, u"of "_s + m_path);
    const Run run = report(args);
    QCOMPARE(run.exitCode, exitCode);
    if (said.startsWith(u"out:"_s)) {
        QVERIFY2(run.out.startsWith(said.mid(4)) || run.out == said.mid(4), qPrintable(run.out));
    } else {
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }
}

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
