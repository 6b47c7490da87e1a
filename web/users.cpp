/*
 * Keeps user names with libsodium password hashes in a text file and checks sign-ins against it.
 * readLines loads the file as lines for both setPassword and verify. setPassword rewrites the
 * whole file through QSaveFile. verify finds the user's hash with storedHash and falls back to a
 * fixed decoy hash, so an unknown name still runs one full verification. initialise must succeed
 * first, since libsodium wants sodium_init called before its other functions.
 */
#include "users.h"

#include "error.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <sodium.h>

using namespace Qt::StringLiterals;

namespace kestrom::web::users {

namespace {

// Compared with QString::size, so it counts UTF-16 units rather than characters.
constexpr qsizetype kLongestName = 64;
// A password file larger than this is no password file.
constexpr qint64 kLargestFile = 4 * 1024 * 1024;

// The file's lines; none when it does not exist.
QList<QByteArray> readLines(const QString& path)
{
    QFile file(path);
    // A missing file reads as no lines: verify then finds no user, and setPassword creates the
    // file holding one line.
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(u"%1: %2"_s.arg(path, file.errorString()));
    }
    if (file.size() > kLargestFile) {
        throw Error(u"%1: larger than a password file can be"_s.arg(path));
    }
    // A file ending in a newline yields a last empty element: "a:H\n" gives ["a:H", ""].
    return file.readAll().split('\n');
}

// The hash stored for `user`; empty when the file holds none.
QByteArray storedHash(const QList<QByteArray>& lines, const QString& user)
{
    const QByteArray name = user.toUtf8();
    for (const QByteArray& line : lines) {
        if (line.startsWith('#')) {
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // colon > 0 skips blank lines and lines with an empty name; the first matching line wins,
        // and trimmed drops trailing blanks or a carriage return from the hash.
        if (colon > 0 && line.left(colon) == name) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

QByteArray hashOf(const QByteArray& password)
{
    // crypto_pwhash_str writes a NUL-terminated string, which the QByteArray constructor reads up
    // to the NUL; each call draws a fresh salt, so one password hashes differently each time.
    char hash[crypto_pwhash_STRBYTES] = {};
    if (crypto_pwhash_str(hash, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0) {
        throw Error(u"the password could not be hashed (out of memory)"_s);
    }
    return QByteArray(hash);
}

// A hash of a password nobody knows, for users the file does not hold.
const QByteArray& decoyHash()
{
    static const QByteArray hash = hashOf(QByteArrayLiteral("no user has this password"));
    return hash;
}

} // namespace

bool initialise()
{
    // sodium_init returns 1 when already initialised, so a second call still reports success.
    return sodium_init() >= 0;
}

bool isValidName(const QString& name)
{
    if (name.isEmpty() || name.size() > kLongestName) {
        return false;
    }
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == u':' || c.category() == QChar::Other_Control || c == u'\u2028'
               || c == u'\u2029';
    });
}

void setPassword(const QString& path, const QString& user, const QByteArray& password)
{
    QList<QByteArray> lines = readLines(path);
    const QByteArray line = user.toUtf8() + ':' + hashOf(password);
    const QByteArray prefix = user.toUtf8() + ':';
    bool replaced = false;
    // Every non-comment line starting with the name and a colon gets the new hash, duplicates
    // included; the colon keeps "ann" from matching "anna:".
    for (QByteArray& existing : lines) {
        if (!existing.startsWith('#') && existing.startsWith(prefix)) {
            existing = line;
            replaced = true;
        }
    }
    // Trailing blank lines go before appending, so "a:H\n" plus user b is written as
    // "a:H\nb:H2\n", not with a blank line between.
    while (!lines.isEmpty() && lines.constLast().trimmed().isEmpty()) {
        lines.removeLast();
    }
    if (!replaced) {
        lines.append(line);
    }
    QSaveFile file(path);
    // QSaveFile writes a temporary file that commit renames into place, so a failure at any step
    // leaves the old file as it was.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(lines.join('\n') + '\n') < 0 || !file.commit()) {
        throw Error(u"%1: %2"_s.arg(path, file.errorString()));
    }
}

bool verify(const QString& path, const QString& user, const QByteArray& password)
{
    const QByteArray stored = storedHash(readLines(path), user);
    // An unknown user is checked against the decoy, so the call costs one argon2id verification
    // either way.
    const QByteArray& hash = stored.isEmpty() ? decoyHash() : stored;
    const bool matches =
        crypto_pwhash_str_verify(hash.constData(), password.constData(), quint64(password.size()))
        == 0;
    // A match against the decoy never signs anyone in, because stored is then empty.
    return matches && !stored.isEmpty();
}

} // namespace kestrom::web::users
