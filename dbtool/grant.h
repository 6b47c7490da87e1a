#pragma once

// Who may do what in a database on a PostgreSQL server: three group roles, a table that maps
// each node to the one login that may write its rows, the grants of each role and the server's
// rules that hold a node's monitor to its own rows. Run by the database's owner.

#include "database.h"

#include <QString>
#include <QStringList>

namespace kestrom::dbtool {

// The group roles: a node's monitor, a reader of everything, an administrator (purge, levels,
// the Options dialog).
inline constexpr QStringView kMonitorRole = u"kestrom_monitor";
inline constexpr QStringView kViewerRole = u"kestrom_viewer";
inline constexpr QStringView kAdminRole = u"kestrom_admin";

// The table that maps a node to its login (Login, Nodename, NodenameKey), one login per node.
inline constexpr QStringView kLoginsTable = u"Kestrom_Logins";

// Makes the group roles that are missing, the table of logins, and sets every role's grants and
// row rules on the database's tables. Returns what it did, a line each. Running it again
// leaves the same state. `db` is a database on a server holding Kestrom's tables; raises
// DbError with the server's words.
[[nodiscard]] QStringList grantRoles(db::Database& db);

// Maps node `node` (as the monitor records its host name) to `login`: the login is made when
// missing (without a password: its owner gives it one) and put in kestrom_monitor; a login that
// wrote the node before loses it. Needs grantRoles() first. Returns what it did.
[[nodiscard]] QStringList mapNode(db::Database& db, const QString& node, const QString& login);

} // namespace kestrom::dbtool
