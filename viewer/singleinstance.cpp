#include "singleinstance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace kestrom::viewer {

namespace {

// How long a later start waits for the running instance to answer, in milliseconds.
constexpr int kConnectTimeoutMs = 2000;
constexpr char kActivate[] = "activate\n";

} // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
{}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::instanceName()
{
    // The settings store is the user's (a test's scratch store is its own user, in effect).
    const QString store = QSettings(u"Kestrom"_s, u"Kestrom"_s).fileName();
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) {
        user = qEnvironmentVariable("USERNAME");
    }
    const QByteArray digest =
        QCryptographicHash::hash((user + u'\n' + store).toUtf8(), QCryptographicHash::Sha1);
    return u"kestrom-volmarkc-"_s + QString::fromLatin1(digest.toHex().left(16));
}

bool SingleInstance::claim()
{
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(kConnectTimeoutMs)) {
            probe.write(kActivate);
            probe.waitForBytesWritten(kConnectTimeoutMs);
            probe.disconnectFromServer();
            return false;
        }
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A socket left behind by an instance that did not end cleanly: nobody answered on it.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
            // Without the socket this instance still runs; a later start just will not find it.
            return true;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::readRequests);
    return true;
}

void SingleInstance::readRequests()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->readAll().contains(kActivate)) {
                Q_EMIT activationRequested();
            }
        });
        if (socket->bytesAvailable() > 0 && socket->readAll().contains(kActivate)) {
            Q_EMIT activationRequested();
        }
    }
}

} // namespace kestrom::viewer
