#pragma once

#include "api.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace kestrom::web {

class AnswerCache;
class ConnectionPool;

// How volmarkweb serves.
struct ServerOptions
{
    QString location;    // a database file or a server URI, opened read-only
    int connections = 4; // the pool's bound: requests answered at once
    ApiSettings api;
    // Sign-in before any answer from the database (with TLS): a server location's users sign in
    // with their own logins, a file's with the password file `usersFile`.
    bool signIn = false;
    QString usersFile;
    // How long an answer is given again to the same question (seconds; 0: never), while the
    // database records the same periods: a team opening the same overview reads it once.
    int cacheSeconds = 30;
    // Chart.js, served to the pages as /chart.js when the file is there.
    QString chartJs = QStringLiteral("/usr/share/javascript/chart.js/chart.min.js");
};

// One response, whole: made on a worker thread, written on the server's.
struct Reply
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers; // besides those every response has
};

// The web view's HTTP server: the pages (compiled-in resources), Chart.js, and the JSON API of
// api.h, answered on a bounded pool of threads, each request through one read-only connection
// of a bounded pool (or of the signed-in login's own). Every response carries a strict
// Content-Security-Policy, nosniff and no-referrer; errors are JSON with a 4xx status (a 500 or
// 503 says only that the database failed; its words go to standard error).
class WebServer final : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // Opens the first connection at once: a location that cannot be read fails here, raising
    // kestrom::Error. With sign-in on a server location there is no shared connection and
    // nothing is opened before a user signs in.
    explicit WebServer(ServerOptions options, QObject* parent = nullptr);
    ~WebServer() override;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Session
    {
        QString user;
        QDateTime expires;
        std::shared_ptr<ConnectionPool> pool; // the login's own, on a server location
    };
    struct Attempts
    {
        int failures = 0;
        QDateTime since;
    };

    // Runs `work` on a worker thread and writes what it returns to the socket when done (if the
    // client is still there).
    void answerLater(const QHttpServerRequest& request, QTcpSocket* socket,
                     std::function<Reply()> work);
    void send(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply) const;

    [[nodiscard]] Reply staticReply(const QString& path) const;
    [[nodiscard]] QByteArray sessionToken(const QHttpServerRequest& request) const;
    [[nodiscard]] const Session* sessionOf(const QHttpServerRequest& request);
    void handleSession(const QHttpServerRequest& request, QTcpSocket* socket);
    void signIn(const QHttpServerRequest& request, QTcpSocket* socket);
    [[nodiscard]] bool limited(const QString& address);
    void signedIn(const QString& address, const QString& user, std::shared_ptr<ConnectionPool> pool,
                  const QHttpServerRequest& request, QTcpSocket* socket);

    ServerOptions m_options;
    QByteArray m_chartJs;
    std::shared_ptr<ConnectionPool> m_pool; // none with sign-in on a server location
    std::shared_ptr<AnswerCache> m_cache;
    QHash<QByteArray, Session> m_sessions; // by token; used on the server's thread only
    QHash<QString, Attempts> m_attempts;   // failed sign-ins by address
    QThreadPool m_workers;                 // last: its end waits for the work it runs
};

} // namespace kestrom::web
