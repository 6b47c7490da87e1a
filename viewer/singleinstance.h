#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace kestrom::viewer {

// One running viewer per user: the first instance listens on a local socket of a name of the
// user's own; a later start finds it there, asks it to come forward and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `name`: the socket's name; instanceName() gives the one of this user and settings store.
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first instance (it now listens). Otherwise the running instance
    // has been asked to come forward, and false is returned.
    [[nodiscard]] bool claim();

    // The socket name of this user's viewer with this settings store.
    [[nodiscard]] static QString instanceName();

Q_SIGNALS:
    // A later start asked this instance to bring its active window forward.
    void activationRequested();

private:
    void readRequests();

    QString m_name;
    QLocalServer* m_server = nullptr;
};

} // namespace kestrom::viewer
