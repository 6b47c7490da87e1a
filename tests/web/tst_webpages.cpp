// The web view's pages in Debian's headless chromium, driven through its DevTools protocol by
// browser.py against the built volmarkweb: the overview shows the sample's network total and a
// click on a place goes down, the growth map draws and a click goes down, and hostile names stay
// text everywhere they show.

#include "noderun.h"
#include "numbertexts.h"
#include "places.h"
#include "sample.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// How long volmarkweb gets to print its address, and also the wait for it to end and for the
// report program to finish.
constexpr int kStartMs = 60'000;
// A browser run: chromium's start, the page and its checks.
constexpr int kBrowserMs = 180'000;
// The last period of the sample; the hostile database's two runs are at this stamp and one day
// before it.
const QDateTime kLast(QDate(2026, 6, 30), QTime(2, 0));

// The built volmarkweb serving one database on a free port of loopback.
class Served
{
public:
    // Port 0 lets the system pick a free port, so the address is known only from what the server
    // prints. On failure the URL stays empty, which every test checks before browsing.
    explicit Served(const QString& location)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(kestrom::test::builtProgram(u"web/volmarkweb"_s),
                        {u"--listen"_s, u"127.0.0.1:0"_s, location});
        // The capture stops before the "/", so the URL is just scheme, host and port.
        const QRegularExpression address(u"(http://127\\.0\\.0\\.1:\\d+)/"_s);
        // Everything read so far, because the address line may arrive split over several reads.
        QByteArray said;
        (void)QTest::qWaitFor(
            [&] {
                m_process.waitForReadyRead(100);
                said += m_process.readAllStandardOutput();
                const QRegularExpressionMatch match = address.match(QString::fromUtf8(said));
                if (match.hasMatch()) {
                    m_url = match.captured(1);
                }
                // Stops as soon as the process has ended, so a failed start does not cost the
                // whole minute.
                return !m_url.isEmpty() || m_process.state() == QProcess::NotRunning;
            },
            kStartMs);
        if (m_url.isEmpty()) {
            qWarning("volmarkweb did not start: %s %s", said.constData(),
                     m_process.readAllStandardError().constData());
        }
    }
    // Ends the server and waits for it, so each test's server is gone before the next one starts.
    ~Served()
    {
        m_process.terminate();
        m_process.waitForFinished(kStartMs);
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    [[nodiscard]] const QString& url() const noexcept { return m_url; }

private:
    QProcess m_process;
    QString m_url;
};

// One run of browser.py: passed on a normal exit with code 0, found is the JSON object it printed,
// said is both output channels for the failure message.
struct Checked
{
    bool passed = false;
    QJsonObject found;
    QString said;
};

// Runs browser.py from the web tests' folder with the given arguments; when it overruns kBrowserMs
// it is killed and the result is not passed.
Checked browse(const QStringList& args)
{
    QProcess process;
    process.start(u"/usr/bin/python3"_s,
                  QStringList{QStringLiteral(KESTROM_WEB_TESTS) + u"/browser.py"_s} + args);
    Checked checked;
    if (!process.waitForFinished(kBrowserMs)) {
        process.kill();
        checked.said = u"the browser did not finish"_s;
        return checked;
    }
    const QByteArray out = process.readAllStandardOutput();
    checked.said = QString::fromUtf8(out + process.readAllStandardError());
    checked.passed = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Output that is not one JSON object leaves found empty, so the lookups below then fail.
    checked.found = QJsonDocument::fromJson(out.trimmed()).object();
    return checked;
}

} // namespace

class TestWebPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void overviewAndGoingDown();
    void growthMapDrawsAndGoesDown();
    void hostileNamesStayText();

private:
    kestrom::test::ScratchSettings m_settings;
    QTemporaryDir m_dir;
    QString m_sample;
};

// Needs chromium, then writes one sample of 4 nodes, 200 directories and 30 periods ending at
// kLast, which the first two tests share.
void TestWebPages::initTestCase()
{
    QVERIFY2(QFile::exists(u"/usr/bin/chromium"_s), "Debian's chromium is needed");
    m_sample = m_dir.path() + u"/sample.mdb"_s;
    kestrom::dbtool::SampleOptions options;
    options.nodes = 4;
    options.dirs = 200;
    options.periods = 30;
    options.last = kLast;
    (void)kestrom::dbtool::writeSample(m_sample, options);
}

void TestWebPages::overviewAndGoingDown()
{
    const Served served(m_sample);
    QVERIFY(!served.url().isEmpty());
    // The network total the page must show: the report's latest, as the page writes bytes.
    QProcess report;
    // The total comes from volmarkdb's history report of "R" at its latest period; exactly one row
    // is expected.
    report.start(kestrom::test::builtProgram(u"dbtool/volmarkdb"_s),
                 {u"report"_s, u"history"_s, m_sample, u"R"_s, u"--from"_s, u"latest"_s,
                  u"--format"_s, u"json"_s});
    QVERIFY(report.waitForFinished(kStartMs));
    const QJsonArray rows = QJsonDocument::fromJson(report.readAllStandardOutput()).array();
    QCOMPARE(rows.size(), 1);
    // Written in the C locale, the same text that browser.py is told to find on the page.
    const QString total =
        kestrom::models::readableSize(rows[0][u"bytes"_s].toInteger(), QLocale::c());

    const Checked checked = browse({u"overview"_s, served.url(), total});
    QVERIFY2(checked.passed, qPrintable(checked.said));
    QCOMPARE(checked.found[u"total"_s].toString(), total);
    QVERIFY(checked.found[u"disks"_s].toInt() > 0);
}

void TestWebPages::growthMapDrawsAndGoesDown()
{
    const Served served(m_sample);
    QVERIFY(!served.url().isEmpty());
    const Checked checked = browse({u"map"_s, served.url()});
    QVERIFY2(checked.passed, qPrintable(checked.said));
    // The map must have drawn more than four rectangles, and going down must have reached a place
    // whose path starts with R\sample-.
    QVERIFY(checked.found[u"rects"_s].toInt() > 4);
    QVERIFY(checked.found[u"down"_s].toString().startsWith(u"R\\sample-"_s));
}

// Markup, script, quotes, a line end, a direction override and bytes that are no UTF-8, as
// names of a node and of directories: each shows as the viewer shows it, and none becomes an
// element or runs.
void TestWebPages::hostileNamesStayText()
{
    const QString file = kestrom::test::makeDatabase(m_dir.path(), 3, u"hostile.mdb"_s);
    const QString node = u"<b>N</b>"_s;
    // Seven names; the last holds a byte that is not UTF-8, passed through recordedName.
    const QStringList names = {
        u"<a href=http:evil.example>click"_s,
        u"<img src=x onerror=alert(1)>"_s,
        u"<script>alert(1)</script>"_s,
        u"say \"hi\" & 'bye'"_s,
        u"nl\nx"_s,
        u"abc\u202Etxt.exe"_s,
        kestrom::places::recordedName(std::string_view("bad\xff")),
    };
    // The first directory is the drive itself and the rest are one per name directly under C:\.
    QStringList dirs = {u"C:"_s};
    QList<qint64> bytes = {0};
    for (const QString& name : names) {
        dirs.append(u"C:\\"_s + name);
    }
    // Two runs, so that every directory has a growth between them.
    for (const QDateTime& stamp : {kLast.addDays(-1), kLast}) {
        QList<qint64> sizes = {0};
        qint64 total = 0;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Directory i gets (i + 1) MiB times 2 in the first run and times 3 at kLast: the
            // first name grows from 2 MiB to 3 MiB.
            const qint64 size = (i + 1) * (stamp == kLast ? 3 : 2) * 1024 * 1024;
            sizes.append(size);
            total += size;
        }
        // The drive's row holds the sum of its directories: 3 MiB × (1 + … + 7) = 84 MiB at kLast.
        sizes[0] = total;
        kestrom::test::saveRun(file, {node, stamp, {u"C:"_s}, {1}, {total * 2}, dirs, sizes});
    }

    const QString drive = kestrom::places::drivePath(node, u"C:");
    QJsonArray shown;
    QJsonArray tips;
    for (const QString& name : names) {
        shown.append(kestrom::places::shownName(name));
        // Each tip is the name's path below the drive, in the form the viewer shows it.
        tips.append(kestrom::places::shownName(QString(drive.mid(2) + u'\\' + name)));
    }
    // What browser.py must find: each place's children as shown, the node's heading, the place the
    // map opens on, and the tips. It is written to names.json and handed over as a file.
    const QJsonObject expected{
        {u"places"_s, QJsonObject{{drive, shown},
                                  {u"R"_s, QJsonArray{node}},
                                  {kestrom::places::nodePath(node), QJsonArray{u"C:"_s}}}},
        {u"headings"_s, QJsonObject{{kestrom::places::nodePath(node), node}}},
        {u"map"_s, drive},
        {u"tips"_s, tips},
    };
    const QString expectedFile = m_dir.path() + u"/names.json"_s;
    QFile out(expectedFile);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(expected).toJson());
    out.close();

    // The server starts only after both runs are saved, so it serves the finished database.
    const Served served(file);
    QVERIFY(!served.url().isEmpty());
    const Checked checked = browse({u"names"_s, served.url(), expectedFile});
    QVERIFY2(checked.passed, qPrintable(checked.said));
}

QTEST_GUILESS_MAIN(TestWebPages)
#include "tst_webpages.moc"
