#pragma once

#include <QByteArray>
#include <QString>

// The web view's password file, for sign-in to a database file (a server's logins sign in with
// the server's own passwords): one line per user, "NAME:HASH", where HASH is libsodium's
// argon2id string (crypto_pwhash_str: its salt and costs inside). Lines starting with "#" and
// blank lines are passed over. No password is ever kept in the clear.
namespace kestrom::web::users {

// Makes libsodium ready; false when it cannot start (no source of randomness).
[[nodiscard]] bool initialise();

// A user name the file can hold: 1 to 64 characters, none of them ":" or a control character.
[[nodiscard]] bool isValidName(const QString& name);

// Sets `user`'s password in the file at `path`, adding the user or replacing their line and
// keeping every other line as it was. The file is written whole and renamed into place, readable
// by its owner only. Raises kestrom::Error naming the file when it cannot be read or written.
void setPassword(const QString& path, const QString& user, const QByteArray& password);

// Whether the file at `path` holds `user` with `password`. A user the file does not hold costs
// as much time as a wrong password, so that a reader cannot tell which names exist. Raises
// kestrom::Error naming the file when it cannot be read.
[[nodiscard]] bool verify(const QString& path, const QString& user, const QByteArray& password);

} // namespace kestrom::web::users
