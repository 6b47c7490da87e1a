// volmarkweb: the network's history in a browser, read-only. Serves the pages and their JSON API
// from a database file or server; `volmarkweb passwd` keeps the password file of a file's
// readers.

#include "error.h"
#include "location.h"
#include "server.h"
#include "settings.h"
#include "users.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Exit statuses: kFailed for a database, file or address that fails at run time, kUsageError
// (through usageError) for a wrong command line, matching the usage text's "Exit status".
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
// Used only when --listen is absent, together with the loopback address.
constexpr quint16 kDefaultPort = 8470;
// Upper bounds checked by the option loop: --connections 1 to 64, --cache-seconds 0 to 3600 (one
// hour).
constexpr int kMostConnections = 64;
constexpr int kLongestCache = 3600;

// Printed alone to stdout for --help, and to stderr after the message of each command-line error.
constexpr QStringView kUsage =
    u"Usage: volmarkweb [--listen ADDR:PORT] [--cert FILE --key FILE] [--users FILE]\n"
    "                  [--connections N] [--cache-seconds N] LOCATION\n"
    "       volmarkweb passwd FILE USER\n"
    "       volmarkweb --help | --version\n"
    "\n"
    "Serves the history of the central database LOCATION (a file or a postgresql:// URI) to\n"
    "browsers, read-only: an overview, each place with its children and history, growth maps\n"
    "and disks, and their JSON API under /api/v1/.\n"
    "\n"
    "  --listen ADDR:PORT  where to listen (default 127.0.0.1:8470). Any address that is not\n"
    "                      loopback needs TLS, and with TLS every reader signs in.\n"
    "  --cert FILE, --key FILE\n"
    "                      TLS: the server's certificate (PEM, its chain after it) and key.\n"
    "  --users FILE        with TLS on a database file: the readers' password file.\n"
    "                      On a server location readers sign in with their own logins.\n"
    "  --connections N     read connections, and requests answered at once (default 4).\n"
    "  --cache-seconds N   give an answer again to the same question for N seconds while\n"
    "                      the database records the same periods (default 30; 0: never).\n"
    "\n"
    "passwd FILE USER sets USER's password in the password file FILE (argon2id), read from\n"
    "the terminal twice, or as one line from standard input.\n"
    "\n"
    "Exit status: 0 stopped, 1 the database could not be opened or the address taken,\n"
    "2 a wrong command line.\n";

// Function-local statics: each stream is created on first use and then shared by every caller, so
// messages to one stream keep their order.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Writes the message, a blank line and the whole usage text, and returns kUsageError so a caller
// can write "return usageError(...)" straight from main.
int usageError(const QString& message)
{
    err() << "volmarkweb: " << message << "\n\n" << kUsage;
    return kUsageError;
}

// One line of standard input, without echo when it is a terminal.
QByteArray readSecretLine(const char* prompt)
{
    // The prompt is shown, and echo turned off, only when stdin is a terminal, so piped input
    // gives no prompt. ECHO is cleared on a copy and the saved attributes are put back after the
    // read; the extra newline stands in for the Enter that was not echoed. getline drops the
    // line's newline, and at end of input the result is empty.
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    return QByteArray::fromStdString(line);
}

int setPassword(const QStringList& arguments)
{
    // arguments still holds "passwd" at index 0, so three entries mean a file and a user.
    if (arguments.size() != 3) {
        return usageError(u"passwd takes a password file and a user name"_s);
    }
    const QString& file = arguments[1];
    const QString& user = arguments[2];
    if (!kestrom::web::users::isValidName(user)) {
        return usageError(u"\"%1\" cannot be a user name: 1 to 64 characters, no \":\" and no"
                          " control characters"_s.arg(user));
    }
    const QByteArray password = readSecretLine("Password: ");
    // Covers an empty line and end of input alike; the file is not touched.
    if (password.isEmpty()) {
        err() << "volmarkweb: no password given; " << file << " is unchanged\n";
        return kFailed;
    }
    // A second reading only from a terminal: the && skips the read for piped input, which is read
    // once.
    if (isatty(STDIN_FILENO) != 0 && readSecretLine("Again: ") != password) {
        err() << "volmarkweb: the two passwords differ; " << file << " is unchanged\n";
        return kFailed;
    }
    try {
        kestrom::web::users::setPassword(file, user, password);
    } catch (const kestrom::Error& error) {
        err() << "volmarkweb: " << error.description() << "\n";
        return kFailed;
    }
    out() << "Set the password of " << user << " in " << file << "\n";
    return 0;
}

// An address and port parsed from --listen.
struct Listen
{
    QHostAddress address;
    quint16 port = 0;
};

std::optional<Listen> parseListen(const QString& text)
{
    // The last colon splits host from port, so IPv6 colons stay in the host: "[::1]:8470" gives
    // host "[::1]", brackets stripped to "::1", port 8470. colon <= 0 rejects text with no colon
    // and an empty host such as ":8470".
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        return std::nullopt;
    }
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    // QHostAddress::setAddress parses only literal addresses, so the one name accepted is mapped
    // to its IPv4 loopback.
    if (host == u"localhost"_s) {
        host = u"127.0.0.1"_s;
    }
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    QHostAddress address;
    // toUInt fails on an empty or non-numeric port; the range check keeps the value within quint16
    // before the cast.
    if (!ok || port > 65535 || !address.setAddress(host)) {
        return std::nullopt;
    }
    return Listen{address, quint16(port)};
}

QSslKey readKey(const QByteArray& pem)
{
    // QSslKey needs the algorithm up front, so each is tried in turn and the first non-null key
    // wins; a null key is returned when none parses, which main reports as "no PEM key".
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem);
        if (!key.isNull()) {
            return key;
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // --help and --version count only as the sole argument; with others, "--help" reaches the
    // option loop and is an unexpected argument.
    if (arguments.size() == 1 && (arguments[0] == u"--help"_s || arguments[0] == u"-h"_s)) {
        out() << kUsage;
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == u"--version"_s) {
        out() << "volmarkweb " << KESTROM_VERSION << "\n";
        return 0;
    }
    // Started before passwd and before the server, since both the password file and sign-in depend
    // on it.
    if (!kestrom::web::users::initialise()) {
        err() << "volmarkweb: libsodium could not start\n";
        return kFailed;
    }
    if (!arguments.isEmpty() && arguments[0] == u"passwd"_s) {
        return setPassword(arguments);
    }

    Listen listen{QHostAddress(QHostAddress::LocalHost), kDefaultPort};
    QString cert;
    QString key;
    kestrom::web::ServerOptions options;
    // Each valued option consumes the next argument through ++i; the check just below makes sure
    // it exists. A repeated option keeps its last value, and only one LOCATION may be given.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool valued = argument == u"--listen"_s || argument == u"--cert"_s
                            || argument == u"--key"_s || argument == u"--users"_s
                            || argument == u"--connections"_s || argument == u"--cache-seconds"_s;
        // Guards the ++i reads below: "--cert" as the last argument gives a usage error, not a
        // read past the list.
        if (valued && i + 1 >= arguments.size()) {
            return usageError(argument + u" needs a value"_s);
        }
        if (argument == u"--listen"_s) {
            const std::optional<Listen> parsed = parseListen(arguments[++i]);
            if (!parsed) {
                return usageError(u"--listen takes ADDR:PORT, such as 127.0.0.1:8470 or"
                                  " [::1]:8470, not \"%1\""_s.arg(arguments[i]));
            }
            listen = *parsed;
        } else if (argument == u"--cert"_s) {
            cert = arguments[++i];
        } else if (argument == u"--key"_s) {
            key = arguments[++i];
        } else if (argument == u"--users"_s) {
            options.usersFile = arguments[++i];
        } else if (argument == u"--connections"_s) {
            bool ok = false;
            options.connections = arguments[++i].toInt(&ok);
            if (!ok || options.connections < 1 || options.connections > kMostConnections) {
                return usageError(u"--connections takes a number from 1 to %1, not \"%2\""_s.arg(
                    QString::number(kMostConnections), arguments[i]));
            }
        } else if (argument == u"--cache-seconds"_s) {
            bool ok = false;
            options.cacheSeconds = arguments[++i].toInt(&ok);
            if (!ok || options.cacheSeconds < 0 || options.cacheSeconds > kLongestCache) {
                return usageError(u"--cache-seconds takes a number from 0 to %1, not \"%2\""_s.arg(
                    QString::number(kLongestCache), arguments[i]));
            }
        } else if (argument.startsWith(u"--"_s) || !options.location.isEmpty()) {
            return usageError(u"unexpected argument: "_s + argument);
        } else {
            options.location = argument;
        }
    }
    if (options.location.isEmpty()) {
        return usageError(u"the database LOCATION is needed"_s);
    }
    // Exactly one of the two given is an error; neither means plain HTTP.
    if (cert.isEmpty() != key.isEmpty()) {
        return usageError(u"TLS needs both --cert and --key"_s);
    }
    // TLS and sign-in go together: a certificate always turns sign-in on.
    options.signIn = !cert.isEmpty();
    if (!listen.address.isLoopback() && !options.signIn) {
        return usageError(u"listening on %1 needs TLS (--cert and --key) and sign-in: only"
                          " loopback may be served without"_s.arg(listen.address.toString()));
    }
    const bool server = kestrom::isServerLocation(options.location);
    // Sign-in on a file needs the password file; a server location signs readers in with their own
    // logins, so --users is refused there and also without TLS.
    if (options.signIn && !server && options.usersFile.isEmpty()) {
        return usageError(u"sign-in to a database file needs --users FILE (volmarkweb passwd"
                          " makes one)"_s);
    }
    if (!options.usersFile.isEmpty() && (server || !options.signIn)) {
        return usageError(server ? u"--users is for a database file: a server's readers sign in"
                                   " with their own logins"_s
                                 : u"--users needs TLS (--cert and --key)"_s);
    }
    // Checked before the database is opened, and reported as a run-time failure (status 1) rather
    // than a usage error.
    if (!options.usersFile.isEmpty() && !QFile::exists(options.usersFile)) {
        err() << "volmarkweb: " << options.usersFile
              << ": no such password file (volmarkweb passwd makes one)\n";
        return kFailed;
    }

    bool ruleOk = false;
    const int rule =
        kestrom::readSettingText(u"Options", u"CompareWhen", u"0"_s).trimmed().toInt(&ruleOk);
    // A missing, non-numeric or out-of-range setting (such as "7") falls back to rule 0.
    options.api.compareWhen = ruleOk && rule >= 0 && rule <= 5 ? rule : 0;

    std::unique_ptr<kestrom::web::WebServer> web;
    try {
        // Constructing the server opens the database; a kestrom::Error there ends the program with
        // status 1 before anything listens.
        web = std::make_unique<kestrom::web::WebServer>(options);
    } catch (const kestrom::Error& error) {
        err() << "volmarkweb: " << kestrom::displayLocation(options.location) << ": "
              << error.description() << "\n";
        return kFailed;
    }
    // TLS is set up on the constructed server before listen. If the certificate opened, the
    // failure was the key's, so the message names the key file and its error.
    if (options.signIn) {
        QFile certFile(cert);
        QFile keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            err() << "volmarkweb: " << (certFile.isOpen() ? key : cert) << ": "
                  << (certFile.isOpen() ? keyFile.errorString() : certFile.errorString()) << "\n";
            return kFailed;
        }
        // fromData returns every PEM certificate in file order, so the server's own comes first
        // and its chain after it, as the usage text asks.
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll());
        const QSslKey privateKey = readKey(keyFile.readAll());
        if (chain.isEmpty() || privateKey.isNull()) {
            err() << "volmarkweb: " << (chain.isEmpty() ? cert : key)
                  << (chain.isEmpty() ? ": no PEM certificate in it\n" : ": no PEM key in it\n");
            return kFailed;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(privateKey);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        web->sslSetup(tls);
    }
    // listen returns the port it bound, 0 on failure, and the printed URL uses that returned port.
    const quint16 port = web->listen(listen.address, listen.port);
    if (port == 0) {
        err() << "volmarkweb: cannot listen on " << listen.address.toString() << ":" << listen.port
              << "\n";
        return kFailed;
    }
    QString host = listen.address.toString();
    // An IPv6 address is bracketed so the printed URL can carry a port.
    if (listen.address.protocol() == QAbstractSocket::IPv6Protocol) {
        host = u'[' + host + u']';
    }
    out() << "Kestrom's web view of " << kestrom::displayLocation(options.location) << " at "
          << (options.signIn ? "https" : "http") << "://" << host << ":" << port << "/" << Qt::endl;
    // Runs the event loop until the application quits; its result is the exit status.
    return QCoreApplication::exec();
}
