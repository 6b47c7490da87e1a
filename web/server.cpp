/*
 * Serves the web view over HTTP. handleRequest rejects long targets and wrong methods, answers
 * pages at once, and hands each API route to the worker threads; their reply is queued back to the
 * server's thread and written only if the socket is still connected. With sign-in on, a cookie
 * names the session, and a session made against a server location brings its own one-connection
 * pool in place of the shared one. Sign-in checks the login on a worker, then updates failure
 * counts and sessions on the server's thread, the only thread that touches those maps; workers
 * share the answer cache under its mutex.
 */
#include "server.h"

#include "database.h"
#include "location.h"
#include "periods.h"
#include "pool.h"
#include "users.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <ctime>
#include <sodium.h>

using namespace Qt::StringLiterals;

namespace kestrom::web {

namespace {

// The longest request target answered (bytes, percent-encoded): a place's path, however deep,
// fits many times over. Longer targets get 414.
constexpr qsizetype kLongestTarget = 16 * 1024;
// The largest sign-in body read (bytes).
constexpr qsizetype kLargestSignIn = 4 * 1024;
// Failed sign-ins an address may make within kAttemptWindowMinutes before it must wait.
constexpr int kMostFailures = 5;
// The window starts at an address's first recorded failure, not at each failure, so later failures
// do not extend it.
constexpr int kAttemptWindowMinutes = 15;
// A session lasts this long after its sign-in.
constexpr int kSessionHours = 12;
// Sessions kept at once.
constexpr qsizetype kMostSessions = 200;
// The one name used to set, clear and read the session cookie; sessionToken matches it followed by
// "=".
constexpr char kCookieName[] = "kestrom_session";

// The policy every response carries: scripts, styles, images and requests from this server
// only, no inline script or style, no frames, no plugins.
constexpr char kPolicy[] = "default-src 'none'; script-src 'self'; style-src 'self'; "
                           "img-src 'self'; connect-src 'self'; base-uri 'none'; "
                           "form-action 'self'; frame-ancestors 'none'";

// Used both as the type of JSON replies and as the prefix a sign-in's Content-Type must start
// with, so "application/json; charset=utf-8" is accepted too.
const QByteArray kJson = QByteArrayLiteral("application/json");

// The paths of the one-page application: each is the same page, showing the view its path and
// query name.
constexpr QStringView kPagePaths[] = {u"/", u"/place", u"/map", u"/disk"};

// A file served under a fixed path: the path asked for, the Qt resource read for it and the
// Content-Type sent with it.
struct Resource
{
    QStringView path;
    QStringView file;
    const char* type;
};

constexpr Resource kResources[] = {
    {u"/app.js", u":/pages/app.js", "text/javascript; charset=utf-8"},
    {u"/style.css", u":/pages/style.css", "text/css; charset=utf-8"},
};

Reply jsonReply(int status, const QJsonObject& object)
{
    // Compact JSON with no extra headers, so send adds Cache-Control: no-store to it.
    return {status, kJson, QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

Reply errorReply(int status, const QString& message)
{
    return jsonReply(status, {{u"error"_s, message}});
}

void logLine(const QString& line)
{
    QTextStream(stderr) << u"volmarkweb: "_s << line << Qt::endl;
}

// A resource that cannot be opened ends the process through qFatal. The resources in kResources go
// through here on every request, while the page is read only once.
QByteArray resourceBytes(QStringView name)
{
    QFile file(name.toString());
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("volmarkweb: the page resource %s is missing", qPrintable(name.toString()));
    }
    return file.readAll();
}

// Compares names case-insensitively and returns the first match. When the header is absent the
// result is empty, so a request with no cookie header yields an empty token.
QByteArray header(const QHttpServerRequest& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// The location with the user and password of a sign-in: as connection parameters, which libpq
// takes over the user part of the URI.
QString locationOfLogin(const QString& location, const QString& user, const QByteArray& password)
{
    // A location that already has a query gets "&" instead of "?". Percent-encoding keeps an "&"
    // or "=" inside a user name or password from splitting or ending a parameter.
    const QString separator = location.contains(u'?') ? u"&"_s : u"?"_s;
    return location + separator + u"user="_s + QString::fromLatin1(QUrl::toPercentEncoding(user))
           + u"&password="_s
           + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(password)));
}

// The wall-clock and processor time since it was made, on the thread that made it.
class ThreadClock
{
public:
    ThreadClock()
    {
        m_wall.start();
        m_cpu = cpuNanoseconds();
    }

    // Both figures are in milliseconds with one decimal, as Server-Timing entries. For example,
    // 12,345,678 ns of wall time becomes "total;dur=12.3".
    [[nodiscard]] QByteArray timing() const
    {
        const double wall = double(m_wall.nsecsElapsed()) / 1e6;
        const double cpu = double(cpuNanoseconds() - m_cpu) / 1e6;
        return "total;dur=" + QByteArray::number(wall, 'f', 1)
               + ", cpu;dur=" + QByteArray::number(cpu, 'f', 1);
    }

private:
    // CLOCK_THREAD_CPUTIME_ID measures only the calling thread, so timing gives processor time
    // only when it is called on the thread that built the clock, as the worker lambda does.
    static qint64 cpuNanoseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    QElapsedTimer m_wall;
    qint64 m_cpu = 0;
};

} // namespace

// Answers already given, by question (who asked, the route and its query) and by the state of
// the database they were read at (its periods): shared by the worker threads.
class AnswerCache
{
public:
    // Zero or fewer seconds turns the cache off (see enabled), and the request path then skips
    // reading periods altogether.
    explicit AnswerCache(int seconds)
        : m_seconds(seconds)
    {}

    [[nodiscard]] bool enabled() const noexcept { return m_seconds > 0; }

    // A hit needs the same state and an age under m_seconds. With 60 seconds, an answer kept at
    // second 0 is served through second 59 and missed at second 60. A miss does not erase the
    // stale entry; the next keep overwrites it.
    [[nodiscard]] std::optional<QByteArray> find(const QString& question, const QString& state)
    {
        const QMutexLocker lock(&m_mutex);
        const auto found = m_answers.constFind(question);
        if (found == m_answers.cend() || found->state != state
            || found->at.secsTo(QDateTime::currentDateTimeUtc()) >= m_seconds) {
            return std::nullopt;
        }
        return found->body;
    }

    // Inserting replaces any earlier answer for the same question. When 1000 answers are held, all
    // of them are dropped before the new one goes in.
    void keep(const QString& question, const QString& state, const QByteArray& body)
    {
        const QMutexLocker lock(&m_mutex);
        // Bounded: questions are as many as places, so a full cache starts again.
        if (m_answers.size() >= kMostAnswers) {
            m_answers.clear();
        }
        m_answers.insert(question, {state, QDateTime::currentDateTimeUtc(), body});
    }

private:
    static constexpr qsizetype kMostAnswers = 1000;
    struct Answer
    {
        // The periods text the answer was read at; a different state at lookup means the database
        // has changed since.
        QString state;
        QDateTime at;
        QByteArray body;
    };
    const int m_seconds;
    QMutex m_mutex;
    QHash<QString, Answer> m_answers;
};

WebServer::WebServer(ServerOptions options, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_options(std::move(options))
{
    // The worker count equals the shared pool's bound.
    m_workers.setMaxThreadCount(m_options.connections);
    m_cache = std::make_shared<AnswerCache>(m_options.cacheSeconds);
    QFile chart(m_options.chartJs);
    // The chart script is optional: if its file cannot be opened, m_chartJs stays empty and
    // /chart.js gets 404.
    if (chart.open(QIODevice::ReadOnly)) {
        m_chartJs = chart.readAll();
    }
    const QString location = m_options.location;
    // The shared pool exists unless sign-in is on against a server location. In that case m_pool
    // stays null and every API request uses its session's own pool. The first connection is opened
    // here, before any request.
    if (!(m_options.signIn && isServerLocation(location))) {
        auto first = db::openDatabase(location, db::OpenMode::ReadOnly);
        m_pool = std::make_shared<ConnectionPool>(
            [location] { return db::openDatabase(location, db::OpenMode::ReadOnly); },
            m_options.connections, std::move(first));
    }
}

WebServer::~WebServer()
{
    // Blocks until running workers finish, since their lambdas capture this and post back to it.
    m_workers.waitForDone();
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    send(request, socket, errorReply(404, u"not found"_s));
}

// Every reply gets the same security headers, plus Strict-Transport-Security when sign-in is on. A
// reply that brings its own Cache-Control (the pages' no-cache, chart.js's max-age) suppresses the
// default no-store.
void WebServer::send(const QHttpServerRequest& request, QTcpSocket* socket,
                     const Reply& reply) const
{
    using Status = QHttpServerResponder::StatusCode;
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(Status(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeHeader("Content-Security-Policy", kPolicy);
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("X-Frame-Options", "DENY");
    if (m_options.signIn) {
        responder.writeHeader("Strict-Transport-Security", "max-age=31536000");
    }
    bool cached = false;
    for (const auto& [name, value] : reply.headers) {
        responder.writeHeader(name, value);
        cached = cached || name == "Cache-Control";
    }
    if (!cached) {
        responder.writeHeader("Cache-Control", "no-store");
    }
    responder.writeBody(reply.body);
}

// work runs on a worker thread. The reply is held in a shared pointer so the queued lambda can
// carry it back to the server's thread, which owns the socket and writes it there. If the client
// has gone, the answer is dropped.
void WebServer::answerLater(const QHttpServerRequest& request, QTcpSocket* socket,
                            std::function<Reply()> work)
{
    // The request lives as long as its socket; the guard tells whether the client is still
    // there when the answer is ready.
    const QPointer<QTcpSocket> guard(socket);
    const QHttpServerRequest* asked = &request;
    m_workers.start([this, guard, asked, work = std::move(work)] {
        const ThreadClock clock;
        auto reply = std::make_shared<Reply>(work());
        // What the answer cost, for a browser's developer tools and the benchmark: the time
        // on the clock (waits for a connection and for the processor included) and the
        // processor time of the thread alone, in ms.
        reply->headers.emplaceBack("Server-Timing", clock.timing());
        QMetaObject::invokeMethod(
            this,
            [this, guard, asked, reply] {
                if (guard && guard->state() == QAbstractSocket::ConnectedState) {
                    send(*asked, guard.data(), *reply);
                }
            },
            Qt::QueuedConnection);
    });
}

Reply WebServer::staticReply(const QString& path) const
{
    // The page is read once into a function-local static and served for all four page paths, so
    // the client-side script picks the view from the path and query.
    if (std::find(std::cbegin(kPagePaths), std::cend(kPagePaths), path) != std::cend(kPagePaths)) {
        static const QByteArray page = resourceBytes(u":/pages/index.html");
        return {200, "text/html; charset=utf-8", page, {{"Cache-Control", "no-cache"}}};
    }
    for (const Resource& resource : kResources) {
        if (resource.path == path) {
            return {
                200, resource.type, resourceBytes(resource.file), {{"Cache-Control", "no-cache"}}};
        }
    }
    if (path == u"/chart.js" && !m_chartJs.isEmpty()) {
        return {
            200, "text/javascript; charset=utf-8", m_chartJs, {{"Cache-Control", "max-age=86400"}}};
    }
    return errorReply(404, u"not found"_s);
}

// Returns true on every path; each path sends an answer or schedules one itself.
bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QUrl url = request.url();
    // Measured on the encoded path and query alone, before any routing, so an overlong target
    // never reaches the database.
    if (url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority).size() > kLongestTarget) {
        send(request, socket, errorReply(414, u"the request is too long"_s));
        return true;
    }
    const QString path = url.path();
    const auto method = request.method();
    // Checked before the method test because the session route also takes POST and DELETE.
    if (path == u"/api/v1/session") {
        handleSession(request, socket);
        return true;
    }
    if (method != QHttpServerRequest::Method::Get) {
        Reply reply = errorReply(405, u"only GET is answered here"_s);
        reply.headers.emplaceBack("Allow", "GET");
        send(request, socket, reply);
        return true;
    }
    const QString prefix = u"/api/v1/"_s;
    // Other GETs fall to the static files, but any /api/ path with another version gets a JSON 404
    // instead of a page.
    if (!path.startsWith(prefix)) {
        send(request, socket,
             path.startsWith(u"/api/"_s) ? errorReply(404, u"no such API version"_s)
                                         : staticReply(path));
        return true;
    }
    const QString route = path.mid(prefix.size());
    if (!isApiRoute(route)) {
        send(request, socket, errorReply(404, u"no such API route: %1"_s.arg(route)));
        return true;
    }
    // A copy of the pointer, so the worker keeps a session's pool alive even if the session is
    // erased while the request is pending.
    std::shared_ptr<ConnectionPool> pool = m_pool;
    QString user;
    if (m_options.signIn) {
        const Session* session = sessionOf(request);
        if (session == nullptr) {
            send(request, socket, errorReply(401, u"sign in first"_s));
            return true;
        }
        // Only server logins carry a pool. For users checked against the file, user stays empty,
        // so they share both the shared pool and cached answers.
        if (session->pool) {
            pool = session->pool;
            user = session->user; // a server's login may read what another may not
        }
    }
    // As forms and URLSearchParams write a query: "+" is a blank (a plus sign comes as %2B).
    QString encoded = url.query(QUrl::FullyEncoded);
    // For example, "path=a+b" becomes "path=a%20b", which QUrlQuery decodes as "a b".
    encoded.replace(u'+', u"%20"_s);
    const QUrlQuery query(encoded);
    // The cache key: user, newline, route, "?", encoded query. Two server logins asking the same
    // thing get separate entries, since their rights may differ.
    const QString question = user + u'\n' + route + u'?' + encoded;
    answerLater(
        request, socket,
        [pool, cache = m_cache, question, route, query, settings = m_options.api]() -> Reply {
            try {
                ConnectionPool::Lease lease = pool->acquire();
                try {
                    // With the cache off, no transaction is opened here and periods are not read.
                    if (!cache->enabled()) {
                        return jsonReply(200, answer(*lease, route, query, settings));
                    }
                    // Held while the periods are read and the answer is built, so both come from
                    // one transaction.
                    const db::ReadTransaction read(*lease);
                    const QList<QDateTime> periods = queries::readPeriods(*lease);
                    // The count of periods and the first one in ISO form; with no periods the
                    // state is "0 ". A period added or removed changes the count, so answers
                    // cached before it miss.
                    const QString state =
                        QString::number(periods.size()) + u' '
                        + (periods.isEmpty() ? QString()
                                             : periods.constFirst().toString(Qt::ISODate));
                    if (std::optional<QByteArray> body = cache->find(question, state)) {
                        return {200, kJson, *body, {}};
                    }
                    Reply reply = jsonReply(200, answer(*lease, route, query, settings));
                    cache->keep(question, state, reply.body);
                    return reply;
                } catch (const ApiError&) {
                    throw;
                } catch (...) {
                    lease.discard();
                    throw;
                }
            } catch (const ApiError& error) {
                // This also covers a session pool's opener, which throws a 401 ApiError once that
                // session's only connection was discarded.
                return errorReply(error.status(), error.message());
            } catch (const std::exception& error) {
                // Other failures are logged with their detail, but the client gets only a generic
                // 503.
                logLine(u"the database could not be read: "_s + describe(error));
                return errorReply(503, u"the database could not be read"_s);
            }
        });
    return true;
}

QByteArray WebServer::sessionToken(const QHttpServerRequest& request) const
{
    const QByteArray cookies = header(request, "cookie");
    // Each ';'-separated part is trimmed and the first with the cookie's name wins; the result is
    // empty when none matches.
    for (const QByteArray& part : cookies.split(';')) {
        const QByteArray cookie = part.trimmed();
        const QByteArray name = QByteArray(kCookieName) + '=';
        if (cookie.startsWith(name)) {
            return cookie.mid(name.size());
        }
    }
    return {};
}

// An expired session found here is erased and treated as absent, and an empty token never matches.
// Callers use the returned pointer at once, before m_sessions changes.
const WebServer::Session* WebServer::sessionOf(const QHttpServerRequest& request)
{
    const QByteArray token = sessionToken(request);
    const auto found = m_sessions.find(token);
    if (token.isEmpty() || found == m_sessions.end()) {
        return nullptr;
    }
    if (found->expires < QDateTime::currentDateTimeUtc()) {
        m_sessions.erase(found);
        return nullptr;
    }
    return &*found;
}

// GET reports whether sign-in is on and who is signed in; POST signs in. DELETE removes whatever
// session the cookie names, even none, and clears the cookie with Max-Age=0.
void WebServer::handleSession(const QHttpServerRequest& request, QTcpSocket* socket)
{
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: {
        const Session* session = m_options.signIn ? sessionOf(request) : nullptr;
        send(request, socket,
             jsonReply(200, {{u"signIn"_s, m_options.signIn},
                             {u"user"_s, session != nullptr ? QJsonValue(session->user)
                                                            : QJsonValue(QJsonValue::Null)}}));
        return;
    }
    case QHttpServerRequest::Method::Post:
        if (!m_options.signIn) {
            send(request, socket, errorReply(404, u"no sign-in here: every reader may look"_s));
            return;
        }
        signIn(request, socket);
        return;
    case QHttpServerRequest::Method::Delete: {
        m_sessions.remove(sessionToken(request));
        Reply reply = jsonReply(200, {{u"user"_s, QJsonValue::Null}});
        reply.headers.emplaceBack("Set-Cookie", QByteArray(kCookieName)
                                                    + "=; Path=/; Max-Age=0; HttpOnly; Secure; "
                                                      "SameSite=Strict");
        send(request, socket, reply);
        return;
    }
    default: {
        Reply reply = errorReply(405, u"a session is looked at, made or ended"_s);
        reply.headers.emplaceBack("Allow", "GET, POST, DELETE");
        send(request, socket, reply);
        return;
    }
    }
}

// True only while an address with at least kMostFailures failures is inside its window. A record
// whose window has passed is erased, which resets its count.
bool WebServer::limited(const QString& address)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto found = m_attempts.find(address);
    if (found == m_attempts.end()) {
        return false;
    }
    // For example, five failures starting at minute 0 bring a 429 at minute 10; after minute 15
    // the record is erased and sign-ins are allowed again.
    if (found->since.addSecs(kAttemptWindowMinutes * 60) < now) {
        m_attempts.erase(found);
        return false;
    }
    return found->failures >= kMostFailures;
}

void WebServer::signIn(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QString address = request.remoteAddress().toString();
    if (limited(address)) {
        Reply reply = errorReply(429, u"Too many failed sign-ins from this address: try again"
                                      " in %1 minutes."_s.arg(kAttemptWindowMinutes));
        reply.headers.emplaceBack("Retry-After", QByteArray::number(kAttemptWindowMinutes * 60));
        send(request, socket, reply);
        return;
    }
    // Only a script of this origin sends JSON (a form of another site cannot), and the cookie
    // is SameSite=Strict besides.
    if (!header(request, "content-type").startsWith(kJson)) {
        send(request, socket, errorReply(415, u"sign in with a JSON body"_s));
        return;
    }
    const QByteArray body = request.body();
    const QJsonObject fields = QJsonDocument::fromJson(body).object();
    const QString user = fields.value(u"user"_s).toString();
    const QByteArray password = fields.value(u"password"_s).toString().toUtf8();
    // A body over kLargestSignIn bytes, an invalid name or an empty password gives 400 before any
    // check, and none of these counts as a failed attempt.
    if (body.size() > kLargestSignIn || !users::isValidName(user) || password.isEmpty()) {
        send(request, socket, errorReply(400, u"a user name and a password are needed"_s));
        return;
    }

    // Filled on the worker and read on the server's thread by the queued call; the shared pointer
    // keeps it alive in between.
    struct Outcome
    {
        bool accepted = false;
        std::shared_ptr<ConnectionPool> pool;
        QString failure;
    };
    auto outcome = std::make_shared<Outcome>();
    const QPointer<QTcpSocket> guard(socket);
    const QHttpServerRequest* asked = &request;
    // A copy, so the worker never reads m_options from another thread.
    const ServerOptions options = m_options;
    m_workers.start([this, guard, asked, outcome, options, user, password, address] {
        try {
            // The login is checked by opening a connection with it, and that connection becomes
            // the session's one-connection pool. The pool's opener only throws, so once the
            // connection is discarded, each later request of the session answers 401.
            if (isServerLocation(options.location)) {
                // The login's own connection: the server's rules decide what it may read.
                const QString location = locationOfLogin(options.location, user, password);
                outcome->pool = std::make_shared<ConnectionPool>(
                    []() -> std::unique_ptr<db::Database> {
                        throw ApiError(401, u"the session's connection was lost: sign in again"_s);
                    },
                    1, db::openDatabase(location, db::OpenMode::ReadOnly));
                outcome->accepted = true;
            } else {
                outcome->accepted = users::verify(options.usersFile, user, password);
            }
        } catch (const std::exception& error) {
            // An exception, such as a refused connection, counts as a failed sign-in, and its text
            // goes to the log.
            outcome->failure = describe(error);
        }
        QMetaObject::invokeMethod(
            this,
            [this, guard, asked, outcome, user, address] {
                // The failure is counted before the socket is checked, so a client that
                // disconnects still adds to its address's count.
                if (!outcome->accepted) {
                    Attempts& attempts = m_attempts[address];
                    if (attempts.failures == 0) {
                        attempts.since = QDateTime::currentDateTimeUtc();
                    }
                    ++attempts.failures;
                    logLine(u"sign-in of %1 from %2 refused%3"_s.arg(
                        user, address,
                        outcome->failure.isEmpty() ? QString() : u": "_s + outcome->failure));
                }
                if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
                    return;
                }
                if (!outcome->accepted) {
                    send(*asked, guard.data(), errorReply(401, u"wrong user name or password"_s));
                    return;
                }
                signedIn(address, user, outcome->pool, *asked, guard.data());
            },
            Qt::QueuedConnection);
    });
}

void WebServer::signedIn(const QString& address, const QString& user,
                         std::shared_ptr<ConnectionPool> pool, const QHttpServerRequest& request,
                         QTcpSocket* socket)
{
    // A success clears the address's failure record.
    m_attempts.remove(address);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        it = it->expires < now ? m_sessions.erase(it) : std::next(it);
    }
    // Each session on a server holds a connection: past the bound the oldest one ends.
    if (m_sessions.size() >= kMostSessions) {
        m_sessions.erase(std::min_element(
            m_sessions.begin(), m_sessions.end(),
            [](const Session& a, const Session& b) { return a.expires < b.expires; }));
    }
    // 32 random bytes in unpadded base64url make a 43-character token (256 bits, 6 per character).
    unsigned char random[32];
    randombytes_buf(random, sizeof random);
    const QByteArray token =
        QByteArray(reinterpret_cast<const char*>(random), sizeof random)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Expires 12 × 3600 = 43200 seconds after sign-in.
    m_sessions.insert(token, {user, now.addSecs(qint64(kSessionHours) * 3600), std::move(pool)});
    Reply reply = jsonReply(200, {{u"user"_s, user}});
    // The cookie has no Max-Age, so expiry is enforced only by sessionOf on the server side.
    reply.headers.emplaceBack("Set-Cookie", QByteArray(kCookieName) + '=' + token
                                                + "; Path=/; HttpOnly; Secure; SameSite=Strict");
    send(request, socket, reply);
}

} // namespace kestrom::web
