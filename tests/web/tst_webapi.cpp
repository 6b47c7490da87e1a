// The web view's API and server: its answers against `volmarkdb report`'s for the same questions
// on a sample, on both engines; the refusals of bad requests; what every response carries; that
// serving writes nothing; sign-in with a password file and with a server's own logins, over TLS;
// and the password file that `volmarkweb passwd` keeps.

#include "api.h"
#include "database.h"
#include "grant.h"
#include "noderun.h"
#include "places.h"
#include "sample.h"
#include "server.h"
#include "testsupport.h"
#include "users.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;
using kestrom::web::answer;
using kestrom::web::ApiError;
using kestrom::web::ApiSettings;

namespace {

using Items = QList<std::pair<QString, QString>>;

// Upper bound for waiting on a built program or on openssl; past it `runBuilt` reports the run as
// unfinished.
constexpr int kRunTimeoutMs = 120'000;
// Upper bound for one HTTP answer in `Client::send`, and for all twenty concurrent answers
// together in `served`.
constexpr int kRequestTimeoutMs = 60'000;
// The newest period of both the small history and the sample; the small history's stamps are eight
// days before it, one day before it, and this stamp itself.
const QDateTime kLast(QDate(2026, 6, 30), QTime(2, 0));

// Outcome of one child process; `code` stays -1 unless the process exited normally within the
// timeout, so a hang or crash never matches an expected exit code.
struct Finished
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Feeds `input` to the program's standard input and closes it, so a program reading a password
// line sees end of input. Output and errors are read after the wait whether or not the program
// finished.
Finished runBuilt(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(kestrom::test::builtProgram(program), args);
    process.write(input);
    process.closeWriteChannel();
    Finished finished;
    if (process.waitForFinished(kRunTimeoutMs) && process.exitStatus() == QProcess::NormalExit) {
        finished.code = process.exitCode();
    }
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

// `volmarkdb report` as JSON rows.
QJsonArray reportRows(const QStringList& args)
{
    // Forces `--format json` after the caller's arguments. On a non-zero exit the error text is
    // logged but standard output is still parsed; output that is not a JSON array yields an empty
    // array, which the callers' size checks then catch.
    const Finished run =
        runBuilt(u"dbtool/volmarkdb"_s,
                 QStringList{u"report"_s} + args + QStringList{u"--format"_s, u"json"_s});
    if (run.code != 0) {
        qWarning("report %s: %s", qPrintable(args.join(u' ')), run.err.constData());
    }
    return QJsonDocument::fromJson(run.out).array();
}

// Percent-encodes each value before adding it, so an `&`, `=` or backslash inside a value stays
// part of that value. Repeated names are all kept, which the "parameter twice" row relies on.
QUrlQuery queryOf(const QList<std::pair<QString, QString>>& items)
{
    QUrlQuery query;
    for (const auto& [name, value] : items) {
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    return query;
}

// Asks the API directly, without HTTP, by calling `answer` on an open database. A refusal arrives
// as a thrown `ApiError`, not as a returned object.
QJsonObject ask(kestrom::db::Database& db, const QString& route,
                const QList<std::pair<QString, QString>>& items = {})
{
    return answer(db, route, queryOf(items), ApiSettings{2, QLocale::c()});
}

// One HTTP answer as `Client` saw it; `status` is 0 when the reply carried no HTTP status, as
// after a timeout or a refused connection.
struct Response
{
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // First header whose name matches without regard to case; an empty array when absent, so the
    // callers' `startsWith` and `contains` checks fail rather than crash.
    [[nodiscard]] QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
    // An empty object when the body is not a JSON object, so key lookups on an error page yield
    // null values.
    [[nodiscard]] QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// A client that waits for each answer, trusting any certificate (the tests' own).
class Client
{
public:
    // Blocks in a local event loop until the reply finishes or `kRequestTimeoutMs` passes. Peer
    // verification is off because `makeCertificate` makes a self-signed certificate. The stored
    // cookie is set after the caller's headers, so it replaces any `Cookie` the caller passed.
    Response send(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                  const QList<std::pair<QByteArray, QByteArray>>& headers = {})
    {
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(tls);
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name, value);
        }
        if (!cookie.isEmpty()) {
            request.setRawHeader("Cookie", cookie);
        }
        // A custom verb lets the same path send GET, POST and DELETE, which `served` and the
        // sign-in tests need.
        QNetworkReply* reply = m_manager.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kRequestTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        Response response;
        // After a timeout the reply may still be unfinished; the status is then read as 0 and the
        // body may be empty.
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.body = reply->readAll();
        response.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return response;
    }
    Response get(const QUrl& url) { return send("GET", url); }

    // The session cookie as a bare `name=value`, cut by the tests from `Set-Cookie` at the first
    // `;`; while empty, no `Cookie` header is sent.
    QByteArray cookie;

private:
    // One manager per client, so each `Client` keeps its own connections.
    QNetworkAccessManager m_manager;
};

// A server of the tests' own on a free port of loopback.
struct Serving
{
    // Port 0 asks the system for any free loopback port; the tests treat a port of 0 as a server
    // that is not listening.
    explicit Serving(kestrom::web::ServerOptions options)
        : server(std::move(options))
    {
        port = server.listen(QHostAddress::LocalHost, 0);
    }
    // TLS setup must come before `listen`. The key is read as RSA to match the `rsa:2048` key that
    // `makeCertificate` writes, and an unreadable file stops the whole run.
    Serving(kestrom::web::ServerOptions options, const QString& cert, const QString& key)
        : server(std::move(options))
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile certFile(cert);
        QFile keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            qFatal("the test certificate is missing");
        }
        tls.setLocalCertificateChain(QSslCertificate::fromData(certFile.readAll()));
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        server.sslSetup(tls);
        port = server.listen(QHostAddress::LocalHost, 0);
        scheme = u"https"_s;
    }

    [[nodiscard]] QUrl url(const QString& pathAndQuery) const
    {
        return QUrl(u"%1://127.0.0.1:%2%3"_s.arg(scheme).arg(port).arg(pathAndQuery));
    }

    kestrom::web::WebServer server;
    quint16 port = 0;
    QString scheme = u"http"_s;
};

// A small history: N1's C: at three periods, N2 from the second on, and a name a page must quote.
QString smallHistory(const QString& folder)
{
    const QString path = kestrom::test::makeDatabase(folder);
    // The fourth name carries markup, so a page must quote it rather than render it.
    const QStringList dirs = {u"C:"_s, u"C:\\."_s, u"C:\\Docs"_s, u"C:\\<b>x</b>"_s};
    // Three periods; `from=previous` and `7d` in the tests select among these.
    const QList<QDateTime> stamps = {kLast.addDays(-8), kLast.addDays(-1), kLast};
    for (int i = 0; i < stamps.size(); ++i) {
        // The root and `C:\Docs` grow by 100 a period while the other two hold at 100. At i = 2,
        // grown is 200, giving {500, 100, 300, 100}, and the disk's first value becomes 500.
        const qint64 grown = 100 * i;
        kestrom::test::saveRun(path, {u"N1"_s,
                                      stamps[i],
                                      {u"C:"_s},
                                      {700 - grown},
                                      {1000},
                                      dirs,
                                      {300 + grown, 100, 100 + grown, 100}});
        // N2 has no run at the first stamp, so it appears in two of the three periods, with sizes
        // of 50 and then 100.
        if (i > 0) {
            kestrom::test::saveRun(path, {u"N2"_s,
                                          stamps[i],
                                          {u"/"_s},
                                          {900},
                                          {1000},
                                          {u"/"_s, u"/\\."_s},
                                          {50 * i, 50 * i}});
        }
    }
    return path;
}

// A self-signed certificate for `localhost` valid for two days, with an unencrypted key (`-nodes`)
// so `Serving` can load it without a passphrase. A failing QVERIFY here returns only from this
// helper, but it still marks `initTestCase` as failed.
void makeCertificate(const QString& folder)
{
    QProcess openssl;
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s,
                                 u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=localhost"_s, u"-keyout"_s,
                                 folder + u"/key.pem"_s, u"-out"_s, folder + u"/cert.pem"_s});
    QVERIFY(openssl.waitForFinished(kRunTimeoutMs));
    QCOMPARE(openssl.exitCode(), 0);
}

// Compact JSON body of the form the session route expects.
QByteArray signInBody(const QString& user, const QString& password)
{
    return QJsonDocument(QJsonObject{{u"user"_s, user}, {u"password"_s, password}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TestWebApi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // The engine rows come from the shared test support; `sameAsReport` fetches them as `engine`.
    void sameAsReport_data() { kestrom::test::addEngineRows(); }
    void sameAsReport();
    void badRequests_data();
    void badRequests();
    void noPeriodYet();
    void served();
    void cachedAnswersFollowNewPeriods();
    void signInWithPasswordFile();
    void signInWithServerLogin();
    void passwordFile();
    void commandLine_data();
    void commandLine();

private:
    kestrom::test::ScratchSettings m_settings;
    // Holds the small history, the certificate and every test's copied database or password file;
    // it is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_small;
};

void TestWebApi::initTestCase()
{
    // Called once, before any test sets or checks a password.
    QVERIFY(kestrom::web::users::initialise());
    m_small = smallHistory(m_dir.path());
    makeCertificate(m_dir.path());
}

// The numbers are the report's for the same question: the places under a place, the growers,
// the network total and the disks, on a sample of three nodes.
void TestWebApi::sameAsReport()
{
    QFETCH(QString, engine);
    // A scratch database of the row's engine, so the comparison runs once per engine.
    kestrom::test::ScratchDatabase scratch(engine);
    kestrom::dbtool::SampleOptions options;
    options.nodes = 3;
    options.dirs = 150;
    options.periods = 20;
    options.last = kLast;
    (void)kestrom::dbtool::writeSample(scratch.location(), options);
    const QString location = scratch.location();
    // Read-only, as the web view opens it.
    const auto db = kestrom::db::openDatabase(location, kestrom::db::OpenMode::ReadOnly);

    const QString from = u"7d"_s;
    const QString to = u"latest"_s;
    // The first child of the root names one sample node, which then serves as the second place
    // whose children are compared.
    const QString node = ask(*db, u"children"_s, {{u"from"_s, from}, {u"to"_s, to}})
                             .value(u"children"_s)
                             .toArray()
                             .at(0)
                             .toObject()
                             .value(u"path"_s)
                             .toString();
    QVERIFY(node.startsWith(u"R\\sample-"_s));
    // The check runs twice, under the root and under that node, with the same from and to each
    // time.
    for (const QString& under : {u"R"_s, node}) {
        const QJsonArray rows = reportRows(
            {u"compare"_s, location, u"--from"_s, from, u"--to"_s, to, u"--under"_s, under});
        QVERIFY(!rows.isEmpty());
        // Rows are keyed by place, so the report and the API may list them in different orders.
        QHash<QString, QJsonObject> byPlace;
        for (const QJsonValue& row : rows) {
            byPlace.insert(row[u"place"_s].toString(), row.toObject());
        }
        const QJsonArray children =
            ask(*db, u"children"_s, {{u"place"_s, under}, {u"from"_s, from}, {u"to"_s, to}})
                .value(u"children"_s)
                .toArray();
        // Equal counts plus a lookup for every child show that both give the same set of places.
        QCOMPARE(children.size(), rows.size());
        for (const QJsonValue& child : children) {
            const QJsonObject row = byPlace.value(child[u"path"_s].toString());
            QVERIFY2(!row.isEmpty(), qPrintable(child[u"path"_s].toString()));
            QCOMPARE(child[u"from"_s].toInteger(), row[u"from_bytes"_s].toInteger());
            QCOMPARE(child[u"to"_s].toInteger(), row[u"to_bytes"_s].toInteger());
            QCOMPARE(child[u"change"_s].toInteger(), row[u"change_bytes"_s].toInteger());
        }
    }

    // The report is asked for its top 20 while the API gets no `top`, so the counts agree only if
    // the API's default gives the same number. Rows are compared in order, so the ranking must
    // match too.
    const QJsonArray growerRows =
        reportRows({u"growers"_s, location, u"--from"_s, from, u"--to"_s, to, u"--top"_s, u"20"_s});
    const QJsonArray growers =
        ask(*db, u"growers"_s, {{u"from"_s, from}, {u"to"_s, to}}).value(u"growers"_s).toArray();
    QVERIFY(!growers.isEmpty());
    QCOMPARE(growers.size(), growerRows.size());
    for (qsizetype i = 0; i < growers.size(); ++i) {
        QCOMPARE(growers[i][u"path"_s].toString(), growerRows[i][u"place"_s].toString());
        QCOMPARE(growers[i][u"from"_s].toInteger(), growerRows[i][u"from_bytes"_s].toInteger());
        QCOMPARE(growers[i][u"to"_s].toInteger(), growerRows[i][u"to_bytes"_s].toInteger());
    }

    // The root's history covers every period, so it must have exactly `options.periods` points.
    const QJsonArray totalRows = reportRows({u"history"_s, location, u"R"_s});
    const QJsonArray total = ask(*db, u"history"_s).value(u"points"_s).toArray();
    QCOMPARE(total.size(), options.periods);
    QCOMPARE(total.size(), totalRows.size());
    for (qsizetype i = 0; i < total.size(); ++i) {
        QCOMPARE(total[i][u"stamp"_s].toString(), totalRows[i][u"stamp"_s].toString());
        QCOMPARE(total[i][u"bytes"_s].toInteger(), totalRows[i][u"bytes"_s].toInteger());
    }

    const QJsonArray diskRows = reportRows({u"disks"_s, location});
    const QJsonArray disks = ask(*db, u"disks"_s).value(u"disks"_s).toArray();
    QCOMPARE(disks.size(), diskRows.size());
    bool anyDays = false;
    // Disks are matched by node and disk name, since the API's order is its own (soonest full
    // first).
    for (const QJsonValue& row : diskRows) {
        const auto same = [&row](const QJsonValue& disk) {
            return disk[u"node"_s] == row[u"node"_s] && disk[u"disk"_s] == row[u"disk"_s];
        };
        const auto found = std::find_if(disks.begin(), disks.end(), same);
        QVERIFY(found != disks.end());
        const QJsonObject disk = found->toObject();
        QCOMPARE(disk[u"size"_s].toInteger(), row[u"size_bytes"_s].toInteger());
        QCOMPARE(disk[u"free"_s].toInteger(), row[u"free_bytes"_s].toInteger());
        QCOMPARE(disk[u"percentFull"_s], row[u"percent_full"_s]);
        QCOMPARE(disk[u"weekChange"_s], row[u"used_change_7d_bytes"_s]);
        const QJsonObject full = disk[u"fullIn"_s].toObject();
        const QJsonValue days = row[u"days_until_full"_s];
        // Where the API's outlook is `days`, the report's column holds that number; otherwise it
        // holds the outlook word itself.
        QCOMPARE(full[u"outlook"_s].toString() == u"days"_s ? full[u"days"_s] : full[u"outlook"_s],
                 days);
        anyDays = anyDays || days.isDouble();
        const QJsonArray blame = disk[u"blame"_s].toArray();
        // Only as many blame entries as the API lists are compared, against the report's columns
        // `blame_1`, `blame_2` and so on.
        for (qsizetype b = 0; b < blame.size(); ++b) {
            QCOMPARE(blame[b][u"path"_s], row[u"blame_%1"_s.arg(b + 1)]);
        }
    }
    QVERIFY(anyDays); // the sample's filling drive has a forecast of days
    // Soonest full first, as the viewer's column sorts.
    QCOMPARE(disks.first()[u"fullIn"_s][u"outlook"_s].toString(), u"days"_s);
}

void TestWebApi::badRequests_data()
{
    // Each row names a route, its query items and the HTTP status of the expected refusal.
    QTest::addColumn<QString>("route");
    QTest::addColumn<QList<std::pair<QString, QString>>>("items");
    QTest::addColumn<int>("status");
    using Items = QList<std::pair<QString, QString>>;
    // 404 rows name things that do not exist; 400 rows are malformed or out of range.
    QTest::newRow("unknown route") << u"everything"_s << Items{} << 404;
    QTest::newRow("unknown parameter") << u"children"_s << Items{{u"colour"_s, u"red"_s}} << 400;
    QTest::newRow("parameter twice")
        << u"children"_s << Items{{u"place"_s, u"R"_s}, {u"place"_s, u"R"_s}} << 400;
    QTest::newRow("malformed period") << u"children"_s << Items{{u"from"_s, u"yesterday"_s}} << 400;
    // A well-formed stamp that the small history never recorded is refused as 400, not 404.
    QTest::newRow("unrecorded period")
        << u"growers"_s << Items{{u"to"_s, u"2001-01-01 00:00"_s}} << 400;
    QTest::newRow("unknown place") << u"children"_s << Items{{u"place"_s, u"R\\nobody"_s}} << 404;
    QTest::newRow("unknown map place")
        << u"growthmap"_s << Items{{u"place"_s, u"R\\N1\\C:\\gone"_s}} << 404;
    QTest::newRow("place not from the root")
        << u"history"_s << Items{{u"place"_s, u"N1\\C:"_s}} << 400;
    QTest::newRow("place ending in a separator")
        << u"history"_s << Items{{u"place"_s, u"R\\N1\\"_s}} << 400;
    // `top` is accepted only within a range: both 0 and 101 are refused.
    QTest::newRow("no growers") << u"growers"_s << Items{{u"top"_s, u"0"_s}} << 400;
    QTest::newRow("too many growers") << u"growers"_s << Items{{u"top"_s, u"101"_s}} << 400;
    QTest::newRow("growers not a number") << u"growers"_s << Items{{u"top"_s, u"ten"_s}} << 400;
    QTest::newRow("map too wide") << u"growthmap"_s << Items{{u"width"_s, u"100000"_s}} << 400;
    QTest::newRow("unknown units") << u"children"_s << Items{{u"units"_s, u"furlongs"_s}} << 400;
    QTest::newRow("unknown sort") << u"children"_s << Items{{u"sort"_s, u"size"_s}} << 400;
    QTest::newRow("disk unnamed") << u"disk"_s << Items{} << 400;
    QTest::newRow("unknown disk") << u"disk"_s << Items{{u"path"_s, u"R\\N1\\Z:"_s}} << 404;
    QTest::newRow("malformed last look")
        << u"periods"_s << Items{{u"lastLooked"_s, u"soon"_s}} << 400;
}

// A bad request is refused with a 4xx and a short text naming what is wrong, never the
// engine's words.
void TestWebApi::badRequests()
{
    QFETCH(QString, route);
    QFETCH(Items, items);
    QFETCH(int, status);
    // Each row opens its own read-only connection to the small history.
    const auto db = kestrom::db::openDatabase(m_small, kestrom::db::OpenMode::ReadOnly);
    try {
        (void)ask(*db, route, items);
        // Reached only when `ask` returns instead of throwing.
        QFAIL("answered");
    } catch (const ApiError& error) {
        QCOMPARE(error.status(), status);
        // The message must not leak the engine's query text or its name.
        QVERIFY(!error.message().contains(u"SELECT"_s, Qt::CaseInsensitive));
        QVERIFY(!error.message().contains(u"sqlite"_s, Qt::CaseInsensitive));
    }
}

void TestWebApi::noPeriodYet()
{
    // A database with no run saved into it, so it has no period at all.
    const QString empty = kestrom::test::makeDatabase(m_dir.path(), 3, u"empty.mdb"_s);
    const auto db = kestrom::db::openDatabase(empty, kestrom::db::OpenMode::ReadOnly);
    const QJsonObject periods = ask(*db, u"periods"_s);
    QCOMPARE(periods[u"periods"_s].toArray().size(), 0);
    // With no periods, `to` is null rather than absent or a stamp.
    QVERIFY(periods[u"to"_s].isNull());
    try {
        (void)ask(*db, u"children"_s);
        QFAIL("answered");
    } catch (const ApiError& error) {
        // With no period to answer from, the children route says 404.
        QCOMPARE(error.status(), 404);
    }
}

// Through HTTP: the pages and the API with their headers, errors as JSON, many requests at once
// on a pool of two connections, and a database file that serving leaves as it was.
void TestWebApi::served()
{
    const QString path = m_dir.path() + u"/served.mdb"_s;
    // Works on a copy, so the shared small history stays untouched for other tests.
    QVERIFY(QFile::copy(m_small, path));
    // Read-only permissions make any write attempt during serving fail; the bytes and modification
    // time are kept for the final comparison.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = kestrom::test::fileBytes(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    {
        kestrom::web::ServerOptions options;
        options.location = path;
        // Two connections, so the twenty requests below must queue for them.
        options.connections = 2;
        Serving serving(options);
        QVERIFY(serving.port != 0);
        Client client;

        const Response page = client.get(serving.url(u"/place?place=R"_s));
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        QVERIFY(page.body.contains("<script src=\"/app.js\""));
        // No inline script or style: the policy would refuse it, and none is needed.
        QVERIFY(!QString::fromUtf8(page.body).contains(
            QRegularExpression(u"<script(?![^>]*\\bsrc=)|<style|\\sstyle=|\\son[a-z]+="_s)));
        // The security headers must be on pages, scripts, styles, API answers and a 404 alike.
        for (const QString& target :
             {u"/"_s, u"/app.js"_s, u"/style.css"_s, u"/api/v1/periods"_s, u"/nothing"_s}) {
            const Response response = client.get(serving.url(target));
            const QByteArray policy = response.header("Content-Security-Policy");
            QVERIFY2(policy.contains("script-src 'self'") && policy.contains("default-src 'none'")
                         && !policy.contains("unsafe"),
                     qPrintable(target));
            QCOMPARE(response.header("X-Content-Type-Options"), "nosniff");
        }
        const Response periods = client.get(serving.url(u"/api/v1/periods"_s));
        QCOMPARE(periods.status, 200);
        QCOMPARE(periods.header("Content-Type"), "application/json");
        // Three periods, as `smallHistory` saves.
        QCOMPARE(periods.json()[u"periods"_s].toArray().size(), 3);

        struct Refused
        {
            QByteArray method;
            QString target;
            int status;
        };
        // A place of over 20000 characters, which must be refused as 414 before the place is
        // looked up.
        const QString huge = u"/api/v1/children?place=R%5C"_s + QString(20000, u'x');
        for (const Refused& refused : {
                 Refused{"GET", u"/etc/passwd"_s, 404},
                 Refused{"GET", u"/api/v2/periods"_s, 404},
                 Refused{"GET", u"/api/v1/children?place=R%5Cnobody"_s, 404},
                 Refused{"GET", u"/api/v1/children?from=soon"_s, 400},
                 Refused{"GET", huge, 414},
                 Refused{"POST", u"/api/v1/periods"_s, 405},
                 Refused{"DELETE", u"/"_s, 405},
                 Refused{"POST", u"/api/v1/session"_s, 404},
             }) {
            const Response response = client.send(refused.method, serving.url(refused.target));
            QVERIFY2(
                response.status == refused.status,
                qPrintable(refused.target.left(60) + u": "_s + QString::number(response.status)));
            // Every refusal, even for a path outside the API, answers in JSON with a non-empty
            // `error`.
            QCOMPARE(response.header("Content-Type"), "application/json");
            QVERIFY(!response.json()[u"error"_s].toString().isEmpty());
        }

        // Twenty at once, on two connections: every one answered, each with its own place.
        QNetworkAccessManager manager;
        QList<QNetworkReply*> replies;
        for (int i = 0; i < 20; ++i) {
            // Places alternate between N1 and N2, already percent-encoded because `url` adds
            // nothing.
            const QString place = i % 2 == 0 ? u"R%5CN1%5CC:"_s : u"R%5CN2%5C/"_s;
            replies.append(manager.get(QNetworkRequest(
                serving.url(u"/api/v1/children?place="_s + place + u"&from=previous"_s))));
        }
        // Waits until every reply has finished, or gives up after `kRequestTimeoutMs`.
        QVERIFY(QTest::qWaitFor(
            [&replies] {
                return std::all_of(replies.cbegin(), replies.cend(),
                                   [](const QNetworkReply* r) { return r->isFinished(); });
            },
            kRequestTimeoutMs));
        for (int i = 0; i < replies.size(); ++i) {
            QNetworkReply* reply = replies[i];
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            const QJsonObject list = QJsonDocument::fromJson(reply->readAll()).object();
            // Each answer names the place of its own request, so answers are not crossed between
            // the pooled connections.
            QCOMPARE(list[u"place"_s][u"path"_s].toString(),
                     i % 2 == 0 ? u"R\\N1\\C:"_s : u"R\\N2\\/"_s);
            reply->deleteLater();
        }
    }
    // After serving, both the contents and the modification time are unchanged.
    QCOMPARE(kestrom::test::fileBytes(path), before);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
}

// An answer given again from the cache is the same; once a new period is recorded, every
// question is read anew, however long answers are kept.
void TestWebApi::cachedAnswersFollowNewPeriods()
{
    const QString path = m_dir.path() + u"/growing.mdb"_s;
    QVERIFY(QFile::copy(m_small, path));
    // The owner may write here, so `saveRun` can add a period while the server runs.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    kestrom::web::ServerOptions options;
    options.location = path;
    // Answers are kept for an hour, so only a newly recorded period can explain a changed answer.
    options.cacheSeconds = 3600;
    Serving serving(options);
    Client client;
    const QUrl total = serving.url(u"/api/v1/history?place=R"_s);
    const Response first = client.get(total);
    QCOMPARE(first.status, 200);
    // The second answer, presumably from the cache, is byte for byte the first.
    QCOMPARE(client.get(total).body, first.body);
    QCOMPARE(first.json()[u"points"_s].toArray().size(), 3);

    // A fourth period one day after `kLast`, with only N2 in it.
    kestrom::test::saveRun(path, {u"N2"_s, kLast.addDays(1), {u"/"_s}, {900}, {1000},
                                  {u"/"_s, u"/\\."_s}, {500, 500}});
    const QJsonArray points = client.get(total).json()[u"points"_s].toArray();
    QCOMPARE(points.size(), 4);
    // The root total at the new period is N2's 500, since N1 has no run at that stamp.
    QCOMPARE(points.last()[u"bytes"_s].toInteger(), 500);
}

void TestWebApi::signInWithPasswordFile()
{
    const QString users = m_dir.path() + u"/users"_s;
    // Writes ann's password into a fresh password file before the server reads it.
    kestrom::web::users::setPassword(users, u"ann"_s, "correct horse");
    kestrom::web::ServerOptions options;
    options.location = m_small;
    options.signIn = true;
    options.usersFile = users;
    Serving serving(options, m_dir.path() + u"/cert.pem"_s, m_dir.path() + u"/key.pem"_s);
    QVERIFY(serving.port != 0);
    Client client;
    const QList<std::pair<QByteArray, QByteArray>> json = {{"Content-Type", "application/json"}};
    const QUrl session = serving.url(u"/api/v1/session"_s);
    const QUrl periods = serving.url(u"/api/v1/periods"_s);

    // Before sign-in, the session says sign-in is on and that no one is signed in.
    QCOMPARE(client.get(session).json(),
             (QJsonObject{{u"signIn"_s, true}, {u"user"_s, QJsonValue::Null}}));
    QCOMPARE(client.get(periods).status, 401);
    // The page itself is served while signed out, so a reader can reach the sign-in form.
    QCOMPARE(client.get(serving.url(u"/"_s)).status, 200); // the page, to sign in on
    // A wrong password and an unknown user get the same 401.
    QCOMPARE(client.send("POST", session, signInBody(u"ann"_s, u"wrong"_s), json).status, 401);
    QCOMPARE(client.send("POST", session, signInBody(u"bob"_s, u"correct horse"_s), json).status,
             401);
    // A form of another site cannot send JSON: a body of any other type is refused.
    QCOMPARE(client
                 .send("POST", session, signInBody(u"ann"_s, u"correct horse"_s),
                       {{"Content-Type", "text/plain"}})
                 .status,
             415);

    const Response in =
        client.send("POST", session, signInBody(u"ann"_s, u"correct horse"_s), json);
    QCOMPARE(in.status, 200);
    const QByteArray cookie = in.header("Set-Cookie");
    // Each attribute is checked separately, so their order does not matter.
    for (const char* attribute : {"HttpOnly", "Secure", "SameSite=Strict", "Path=/"}) {
        QVERIFY2(cookie.contains(attribute), cookie.constData());
    }
    QVERIFY(in.header("Strict-Transport-Security").startsWith("max-age="));
    // Keeps only `name=value`, as a browser would send it back.
    client.cookie = cookie.left(cookie.indexOf(';'));
    QCOMPARE(client.get(session).json()[u"user"_s].toString(), u"ann"_s);
    QCOMPARE(client.get(periods).status, 200);
    // After sign-out, the same cookie no longer grants access.
    QCOMPARE(client.send("DELETE", session).status, 200);
    QCOMPARE(client.get(periods).status, 401);

    // Failed sign-ins are limited per address: after five, even the right password waits.
    client.cookie.clear();
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(client.send("POST", session, signInBody(u"ann"_s, u"guess"_s), json).status, 401);
    }
    const Response limited =
        client.send("POST", session, signInBody(u"ann"_s, u"correct horse"_s), json);
    QCOMPARE(limited.status, 429);
    // The refusal must say when to try again.
    QVERIFY(!limited.header("Retry-After").isEmpty());
}

// On a server each reader signs in with their own login, and reads through its own connection.
void TestWebApi::signInWithServerLogin()
{
    // Server logins need a PostgreSQL scratch database.
    kestrom::test::ScratchDatabase scratch(u"postgresql"_s);
    kestrom::test::saveRun(
        scratch.location(),
        {u"N1"_s, kLast, {u"C:"_s}, {700}, {1000}, {u"C:"_s, u"C:\\."_s}, {300, 300}});
    // The process ID makes the role name unique to this run.
    const QString login = u"kt%1_reader"_s.arg(QCoreApplication::applicationPid());
    {
        const auto owner = kestrom::db::openDatabase(scratch.location());
        (void)kestrom::dbtool::grantRoles(*owner);
        // Builds each statement with PostgreSQL's `format`, whose `%I` quotes the login as an
        // identifier.
        const auto statement = [&owner](const QString& format, const QString& value) {
            return owner
                ->query(u"SELECT format(?::text, ?::text, ?::text)"_s, {format, value, value})
                ->value(0)
                .toString();
        };
        // Dropping any role of that name first keeps the `CREATE ROLE` from failing.
        kestrom::test::ServerDatabase::administer(statement(u"DROP ROLE IF EXISTS %I"_s, login));
        kestrom::test::ServerDatabase::administer(
            statement(u"CREATE ROLE %I LOGIN PASSWORD 'reader; pass'"_s, login));
        // The owner's connection closes at the end of this block, before the server starts.
        owner->execute(statement(u"GRANT kestrom_viewer TO %I"_s, login));
    }
    kestrom::web::ServerOptions options;
    options.location = scratch.location();
    options.signIn = true;
    Serving serving(options, m_dir.path() + u"/cert.pem"_s, m_dir.path() + u"/key.pem"_s);
    Client client;
    const QList<std::pair<QByteArray, QByteArray>> json = {{"Content-Type", "application/json"}};
    const QUrl session = serving.url(u"/api/v1/session"_s);

    // The same password without its semicolon is refused.
    QCOMPARE(client.send("POST", session, signInBody(login, u"reader pass"_s), json).status, 401);
    const Response in = client.send("POST", session, signInBody(login, u"reader; pass"_s), json);
    QCOMPARE(in.status, 200);
    client.cookie = in.header("Set-Cookie").left(in.header("Set-Cookie").indexOf(';'));
    const Response list = client.get(serving.url(u"/api/v1/children?place=R%5CN1%5CC:"_s));
    QCOMPARE(list.status, 200);
    // Reading through the reader's own login sees the saved run.
    QCOMPARE(list.json()[u"children"_s].toArray().size(), 1);
    // Removes what the role owns once the test is done.
    kestrom::test::ServerDatabase::administer(u"DROP OWNED BY \"%1\""_s.arg(login));
}

// `volmarkweb passwd` adds and replaces users' argon2id hashes, readable by the owner only.
void TestWebApi::passwordFile()
{
    const QString file = m_dir.path() + u"/passwd"_s;
    // Each run reads the password from a line on standard input.
    QCOMPARE(runBuilt(u"web/volmarkweb"_s, {u"passwd"_s, file, u"ann"_s}, "first\n").code, 0);
    QCOMPARE(runBuilt(u"web/volmarkweb"_s, {u"passwd"_s, file, u"bob"_s}, "bobs\n").code, 0);
    // Setting ann again replaces her line, so the file keeps two users.
    QCOMPARE(runBuilt(u"web/volmarkweb"_s, {u"passwd"_s, file, u"ann"_s}, "second\n").code, 0);
    // Masks out the current-user bits, which Qt reports separately, leaving read and write for the
    // owner only.
    QCOMPARE(QFileInfo(file).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray text = kestrom::test::fileBytes(file);
    QCOMPARE(text.count('\n'), 2);
    // The replaced line stays first, holding an argon2id hash.
    QVERIFY(text.startsWith("ann:$argon2id$"));
    // Only the hash is stored, never the password text.
    QVERIFY(!text.contains("second"));
    QVERIFY(kestrom::web::users::verify(file, u"ann"_s, "second"));
    // The old password stops working once replaced.
    QVERIFY(!kestrom::web::users::verify(file, u"ann"_s, "first"));
    QVERIFY(kestrom::web::users::verify(file, u"bob"_s, "bobs"));
    QVERIFY(!kestrom::web::users::verify(file, u"carol"_s, "bobs"));

    // A name with a colon or a newline, or an empty name, is a usage error (exit 2).
    for (const QString& bad : {u"a:b"_s, u"new\nline"_s, QString()}) {
        QCOMPARE(runBuilt(u"web/volmarkweb"_s, {u"passwd"_s, file, bad}, "x\n").code, 2);
    }
    // An empty password fails with exit 1, and the file keeps its two lines.
    QCOMPARE(runBuilt(u"web/volmarkweb"_s, {u"passwd"_s, file, u"dan"_s}, "\n").code, 1);
    QCOMPARE(kestrom::test::fileBytes(file).count('\n'), 2);
}

void TestWebApi::commandLine_data()
{
    // Each row gives the arguments, the expected exit code and a piece of text that standard error
    // must contain.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("no location") << QStringList{} << 2 << u"LOCATION"_s;
    // Listening on any address or a non-loopback address without a certificate and key is refused.
    QTest::newRow("any address without TLS")
        << QStringList{u"--listen"_s, u"0.0.0.0:8470"_s, u"x.mdb"_s} << 2 << u"needs TLS"_s;
    QTest::newRow("a LAN address without TLS")
        << QStringList{u"--listen"_s, u"192.0.2.7:8470"_s, u"x.mdb"_s} << 2 << u"needs TLS"_s;
    QTest::newRow("half of TLS") << QStringList{u"--cert"_s, u"c.pem"_s, u"x.mdb"_s} << 2
                                 << u"both"_s;
    // A database file served over TLS also needs `--users`.
    QTest::newRow("a file with TLS and no users")
        << QStringList{u"--cert"_s, u"c.pem"_s, u"--key"_s, u"k.pem"_s, u"x.mdb"_s} << 2
        << u"--users"_s;
    QTest::newRow("malformed address")
        << QStringList{u"--listen"_s, u"here"_s, u"x.mdb"_s} << 2 << u"ADDR:PORT"_s;
    // A missing database is a run failure (exit 1), not a usage error, and the message names the
    // path.
    QTest::newRow("missing database")
        << QStringList{u"--listen"_s, u"127.0.0.1:0"_s, u"/nonexistent/x.mdb"_s} << 1
        << u"/nonexistent/x.mdb"_s;
}

void TestWebApi::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, says);
    // No input is given; the program must fail on its arguments alone.
    const Finished run = runBuilt(u"web/volmarkweb"_s, args);
    QCOMPARE(run.code, code);
    QVERIFY2(QString::fromUtf8(run.err).contains(says), run.err.constData());
}

// No GUI is needed; the network and process classes run on a core application's event loop.
QTEST_GUILESS_MAIN(TestWebApi)
#include "tst_webapi.moc"
