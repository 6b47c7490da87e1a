#include "grant.h"

#include "places.h"

using namespace Qt::StringLiterals;

namespace kestrom::dbtool {

namespace {

// The name as the server quotes an identifier: role names are never pasted as they were given.
QString quotedName(db::Database& db, const QString& name)
{
    return db.query(u"SELECT quote_ident(?)"_s, {name})->value(0).toString();
}

bool roleExists(db::Database& db, const QString& role)
{
    return !db.query(u"SELECT 1 FROM pg_roles WHERE rolname = ?"_s, {role})->eof();
}

bool isMember(db::Database& db, const QString& login, const QString& group)
{
    return !db.query(
                  u"SELECT 1 FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member"
                  u" JOIN pg_roles g ON g.oid = m.roleid WHERE r.rolname = ? AND g.rolname = ?"_s,
                  {login, group})
                ->eof();
}

// Another owner's run at the same moment may make the role between the look and the CREATE:
// that is no failure.
QString makeRole(db::Database& db, const QString& role, const QString& options)
{
    if (roleExists(db, role)) {
        return u"role %1: there already"_s.arg(role);
    }
    try {
        db.execute(u"CREATE ROLE %1 %2"_s.arg(quotedName(db, role), options));
    } catch (const db::DbError&) {
        if (!roleExists(db, role)) {
            throw;
        }
        return u"role %1: there already"_s.arg(role);
    }
    return u"role %1: created"_s.arg(role);
}

// Where Kestrom's tables are. Every rule names them with their schema, and every function the
// grant makes searches pg_catalog alone, then the caller's temporary schema (which is never
// searched for functions and operators): whatever a login makes in a schema it may write, or
// in its session, cannot stand in for a table, function or operator a rule uses.
struct Schema
{
    QString name;
    QString quoted; // as the server quotes it

    [[nodiscard]] QString of(QStringView table) const { return u"%1.%2"_s.arg(quoted, table); }
};

constexpr auto kFunctionSearchPath = u"SET search_path = pg_catalog, pg_temp";

Schema tablesSchema(db::Database& db)
{
    const auto found =
        db.query(u"SELECT n.nspname, quote_ident(n.nspname) FROM pg_catalog.pg_class c"
                 u" JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                 u" WHERE c.oid = pg_catalog.to_regclass('dirs') AND c.relkind IN ('r', 'p')"_s);
    if (found->eof()) {
        throw db::DbError(-1, u"the database has no table Dirs: run \"volmarkdb create\" on it"_s,
                          Error::Kind::NotFound);
    }
    return {found->value(0).toString(), found->value(1).toString()};
}

// The key of the login's node as the rules compare it; a subquery without correlation, which
// the server evaluates once per statement, not per row.
QString loginNodeKey(const Schema& schema)
{
    return u"(SELECT l.NodenameKey FROM %1 l WHERE l.Login = current_user)"_s.arg(
        schema.of(kLoginsTable));
}

// A statement trigger function that holds a monitor to its own node: `check` looks at the rows
// the statement added or deleted (the transition table "changed", which COPY fills too), with
// login_node the login's node, node_key its key and node_path the key of the node's path
// ("r\node"), and raises what it refuses. Owners and administrators are not held. Row security
// proper would turn COPY off for the monitor. Texts with a backslash are written as E'' texts,
// which read the same whatever the caller's standard_conforming_strings.
QString guardFunction(const Schema& schema, const QString& name, const QString& check)
{
    return uR"(CREATE OR REPLACE FUNCTION %3.kestrom_guard_%1() RETURNS trigger LANGUAGE plpgsql
%4 AS $guard$
DECLARE
    login_node text;
    node_key text;
    node_path text;
    refused text;
BEGIN
    IF NOT pg_has_role('kestrom_monitor', 'MEMBER') OR pg_has_role('kestrom_admin', 'MEMBER') THEN
        RETURN NULL;
    END IF;
    SELECT l.Nodename, l.NodenameKey INTO login_node, node_key
        FROM %5 l WHERE l.Login = current_user;
    IF node_key IS NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'insufficient_privilege',
            MESSAGE = format('refused by the server''s row rules: login %s is mapped to no node',
                             current_user);
    END IF;
    node_path := E'r\\' || node_key;
%2
    RETURN NULL;
END
$guard$)"_s.arg(name, check, schema.quoted, kFunctionSearchPath, schema.of(kLoginsTable));
}

// The check of a history table: every row added or deleted is the node's (`own`, a condition on
// a row); a delete does not reach a period older than the newest (a run saves its own period
// again; its history stays). `place` names a refused row.
QString rowsCheck(const Schema& schema, const QString& own, const QString& place)
{
    return uR"(    IF TG_OP = 'INSERT' THEN
        SELECT %2 INTO refused FROM changed WHERE (%1) IS NOT TRUE LIMIT 1;
    ELSE
        SELECT %2 INTO refused FROM changed
            WHERE (%1) IS NOT TRUE OR pdate < (SELECT max(p.pdate) FROM %3 p) LIMIT 1;
    END IF;
    IF refused IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'insufficient_privilege',
            MESSAGE = format('refused by the server''s row rules: login %s may %s node %s in'
                             ' %s, not %s', current_user,
                             CASE TG_OP WHEN 'INSERT' THEN 'add only the rows of'
                                 ELSE 'delete only the newest period''s rows of' END,
                             login_node, TG_TABLE_NAME, refused);
    END IF;)"_s.arg(own, place, schema.of(u"Periods"));
}

// A monitor adds only the period its own save records (its node's row of Dirs is there in the
// same transaction): a stamp of its own making would become every node's newest period and
// keep the others from saving theirs again.
QString periodsCheck(const Schema& schema)
{
    return uR"(    SELECT c.pdate INTO refused FROM changed c WHERE NOT EXISTS (SELECT 1 FROM %1 d
        WHERE d.pdate = c.pdate AND d.DirParentKey = 'r' AND d.DirKey = node_key) LIMIT 1;
    IF refused IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'insufficient_privilege',
            MESSAGE = format('refused by the server''s row rules: login %s may add only a period'
                             ' in which it saves node %s, not %s', current_user, login_node,
                             refused);
    END IF;)"_s.arg(schema.of(u"Dirs"));
}

struct Guarded
{
    QString table;
    QString own;
    QString place;
};

// The rows of a node in each history table: the node's own row of Dirs, and every row whose
// parent is the node's path or lies below it (keys from "r\node\" up to, not including,
// "r\node]", the character after the separator).
const QList<Guarded>& guardedTables()
{
    static const QString below = uR"(DirParentKey = node_path
        OR (DirParentKey >= node_path || E'\\' AND DirParentKey < node_path || ']'))"_s;
    static const QList<Guarded> tables = {
        {u"Dirs"_s, u"(DirParentKey = 'r' AND DirKey = node_key) OR "_s + below,
         uR"(pdate || ' ' || DirParent || E'\\' || Dir)"_s},
        {u"Parents"_s, below, uR"(pdate || ' ' || DirParent)"_s},
        {u"Disks"_s, u"DiskParentKey = node_path"_s,
         uR"(pdate || ' ' || DiskParent || E'\\' || Disk)"_s},
    };
    return tables;
}

} // namespace

QStringList grantRoles(db::Database& db)
{
    QStringList done;
    // Roles belong to the whole server, outside any one database's transaction.
    for (const QStringView role : {kMonitorRole, kViewerRole, kAdminRole}) {
        done.append(makeRole(db, role.toString(), u"NOLOGIN"_s));
    }
    const QString monitor = quotedName(db, kMonitorRole.toString());
    const QString viewer = quotedName(db, kViewerRole.toString());
    const QString admin = quotedName(db, kAdminRole.toString());
    const QString text = db.columnType(db::ColumnType::Text);
    const Schema schema = tablesSchema(db);
    const QString logins = schema.of(kLoginsTable);

    db::Transaction transaction(db);
    // A key holding the separator would reach into a node's drives, an empty one below every
    // node: neither is a node's key (the names a node records hold no backslash).
    db.execute(u"CREATE TABLE IF NOT EXISTS %2 (Login %1 NOT NULL PRIMARY KEY,"
               u" Nodename %1 NOT NULL, NodenameKey %1 NOT NULL UNIQUE)"_s.arg(text, logins));
    db.execute(
        u"ALTER TABLE %1 DROP CONSTRAINT IF EXISTS kestrom_node_key,"
        u" ADD CONSTRAINT kestrom_node_key CHECK (NodenameKey <> ''"
        u" AND strpos(NodenameKey, E'\\\\') = 0 AND strpos(Nodename, E'\\\\') = 0)"_s.arg(logins));
    done.append(u"table %1: there, one login per node"_s.arg(kLoginsTable));

    // Every grant is taken back and given again, so that a second run leaves what the first did.
    const auto named = [&](std::initializer_list<QStringView> names) {
        QStringList list;
        for (const QStringView table : names) {
            list.append(schema.of(table));
        }
        return list.join(u", "_s);
    };
    const QString all = named(
        {u"Periods", u"Dirs", u"Parents", u"Disks", u"Todo", u"Kestrom_Layout", kLoginsTable});
    const QString roles = u"%1, %2, %3"_s.arg(monitor, viewer, admin);
    const QString database =
        db.query(u"SELECT quote_ident(current_database())"_s)->value(0).toString();
    const QStringList grants = {
        u"REVOKE ALL ON %1 FROM %2"_s.arg(all, roles),
        u"GRANT SELECT ON %1 TO %2"_s.arg(all, viewer),
        u"GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO %2"_s.arg(
            named({u"Periods", u"Dirs", u"Parents", u"Disks", u"Todo", kLoginsTable}), admin),
        u"GRANT SELECT ON %1 TO %2"_s.arg(named({u"Kestrom_Layout"}), admin),
        u"GRANT SELECT ON %1 TO %2"_s.arg(
            named({u"Kestrom_Layout", kLoginsTable, u"Periods", u"Todo"}), monitor),
        u"GRANT INSERT ON %1 TO %2"_s.arg(
            named({u"Periods", u"Todo", u"Dirs", u"Parents", u"Disks"}), monitor),
        u"GRANT UPDATE (LogFile) ON %1 TO %2"_s.arg(named({u"Todo"}), monitor),
        u"GRANT DELETE ON %1 TO %2"_s.arg(named({u"Dirs", u"Parents", u"Disks"}), monitor),
        // What a save's deletes compare, and nothing more of other nodes' rows.
        u"GRANT SELECT (pdate, DirKey, DirParentKey) ON %1 TO %2"_s.arg(named({u"Dirs"}), monitor),
        u"GRANT SELECT (pdate, DirParentKey) ON %1 TO %2"_s.arg(named({u"Parents"}), monitor),
        u"GRANT SELECT (pdate, DiskParentKey) ON %1 TO %2"_s.arg(named({u"Disks"}), monitor),
        // No login but the owner makes objects where a session or a rule could find them in
        // place of Kestrom's: temporary tables, or functions and operators beside the tables.
        u"REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC, %2"_s.arg(database, roles),
        u"REVOKE CREATE ON SCHEMA %1 FROM PUBLIC, %2"_s.arg(schema.quoted, roles),
    };
    for (const QString& statement : grants) {
        db.execute(statement);
    }
    done.append(u"grants: %1 reads everything; %2 writes the history, levels and logins;"
                u" %3 reads the levels, adds its node's rows and the period's; none of them"
                u" makes temporary tables, or objects in schema %4"_s.arg(
                    kViewerRole, kAdminRole, kMonitorRole, schema.quoted));
    // A schema that another role owns (public, in a database made before PostgreSQL 15) keeps
    // what its owner granted: only that owner or a superuser can take it back.
    if (!db.query(u"SELECT 1 FROM pg_catalog.pg_namespace n, pg_catalog.aclexplode(n.nspacl) a"
                  u" WHERE n.nspname = ? AND a.grantee = 0 AND a.privilege_type = 'CREATE'"_s,
                  {schema.name})
             ->eof()) {
        done.append(u"warning: every login may still make objects in schema %1, where they"
                    u" could stand in for what the owner's and the viewer's statements name: as"
                    u" the server's administrator, REVOKE CREATE ON SCHEMA %1 FROM PUBLIC"_s.arg(
                        schema.quoted));
    }

    const QString ownTodo = u"DirParentKey = 'r' AND NodenameKey = "_s + loginNodeKey(schema);
    const QString todo = schema.of(u"Todo");
    const QStringList policies = {
        u"ALTER TABLE %1 ENABLE ROW LEVEL SECURITY"_s.arg(todo),
        u"ALTER TABLE %1 ENABLE ROW LEVEL SECURITY"_s.arg(logins),
        u"DROP POLICY IF EXISTS kestrom_read ON %1"_s.arg(todo),
        u"CREATE POLICY kestrom_read ON %1 FOR SELECT TO %2, %3 USING (true)"_s.arg(todo, monitor,
                                                                                    viewer),
        u"DROP POLICY IF EXISTS kestrom_admin ON %1"_s.arg(todo),
        u"CREATE POLICY kestrom_admin ON %1 TO %2 USING (true) WITH CHECK (true)"_s.arg(todo,
                                                                                        admin),
        // A monitor adds its node's row as the gateway adds it (following the default level),
        // and changes its log path there; a column grant keeps the level out of its reach.
        u"DROP POLICY IF EXISTS kestrom_own_row ON %1"_s.arg(todo),
        u"CREATE POLICY kestrom_own_row ON %1 FOR INSERT TO %2 WITH CHECK (%3 AND Levels = -1)"_s
            .arg(todo, monitor, ownTodo),
        u"DROP POLICY IF EXISTS kestrom_own_log ON %1"_s.arg(todo),
        u"CREATE POLICY kestrom_own_log ON %1 FOR UPDATE TO %2 USING (%3) WITH CHECK (%3)"_s.arg(
            todo, monitor, ownTodo),
        u"DROP POLICY IF EXISTS kestrom_read ON %1"_s.arg(logins),
        u"CREATE POLICY kestrom_read ON %1 FOR SELECT TO %2 USING (true)"_s.arg(logins, viewer),
        u"DROP POLICY IF EXISTS kestrom_admin ON %1"_s.arg(logins),
        u"CREATE POLICY kestrom_admin ON %1 TO %2 USING (true) WITH CHECK (true)"_s.arg(logins,
                                                                                        admin),
        u"DROP POLICY IF EXISTS kestrom_own_row ON %1"_s.arg(logins),
        u"CREATE POLICY kestrom_own_row ON %1 FOR SELECT TO %2"
        u" USING (Login = current_user)"_s.arg(logins, monitor),
    };
    for (const QString& statement : policies) {
        db.execute(statement);
    }
    done.append(u"row policies: Todo (a monitor adds its own node's row and changes its log"
                u" path only), Kestrom_Logins (a monitor reads its own row)"_s);

    // `trigger` is "add ... INSERT ... NEW" or "delete ... DELETE ... OLD".
    const auto guard = [&](const QString& table, QStringView trigger) {
        const QString function = table.toLower();
        db.execute(u"CREATE OR REPLACE TRIGGER kestrom_guard_%1 TABLE AS changed FOR EACH"
                   u" STATEMENT EXECUTE FUNCTION %2.kestrom_guard_%3()"_s.arg(
                       trigger.toString().arg(schema.of(table)), schema.quoted, function));
    };
    const QStringView onAdd = u"add AFTER INSERT ON %1 REFERENCING NEW";
    const QStringView onDelete = u"delete AFTER DELETE ON %1 REFERENCING OLD";
    db.execute(guardFunction(schema, u"periods"_s, periodsCheck(schema)));
    guard(u"Periods"_s, onAdd);
    for (const Guarded& guarded : guardedTables()) {
        db.execute(guardFunction(schema, guarded.table.toLower(),
                                 rowsCheck(schema, guarded.own, guarded.place)));
        guard(guarded.table, onAdd);
        guard(guarded.table, onDelete);
    }
    done.append(u"row rules: Dirs, Parents, Disks (a monitor adds its own node's rows and"
                u" deletes them only in the newest period), Periods (a monitor adds only the"
                u" period it saves its node in)"_s);
    transaction.commit();
    return done;
}

QStringList mapNode(db::Database& db, const QString& node, const QString& login)
{
    const QString recorded = places::recordedNodeName(node);
    if (recorded.trimmed().isEmpty() || login.trimmed().isEmpty()) {
        throw db::DbError(-1, u"a node's name and its login must not be blank"_s);
    }
    if (!db.hasTable(kLoginsTable.toString())) {
        throw db::DbError(-1,
                          u"the database has no table %1 yet: run \"volmarkdb grant\" on it"
                          u" without --node first"_s.arg(kLoginsTable),
                          Error::Kind::NotFound);
    }
    QStringList done;
    const QString quoted = quotedName(db, login);
    if (!roleExists(db, login)) {
        done.append(makeRole(db, login, u"LOGIN"_s)
                    + u" (no password yet: give it one, ALTER ROLE %1 PASSWORD ...)"_s.arg(quoted));
    }
    if (!isMember(db, login, kMonitorRole.toString())) {
        db.execute(u"GRANT %1 TO %2"_s.arg(quotedName(db, kMonitorRole.toString()), quoted));
        done.append(u"login %1: now in %2"_s.arg(login, kMonitorRole));
    }
    const QString key = places::foldKey(recorded);
    db::Transaction transaction(db);
    db.forEach(u"SELECT Login FROM Kestrom_Logins WHERE NodenameKey = ? AND Login <> ?"_s,
               {key, login}, [&](const db::Row& row) {
                   done.append(
                       u"node %1: no longer written by login %2"_s.arg(recorded, row.text(0)));
               });
    db.execute(u"DELETE FROM Kestrom_Logins WHERE NodenameKey = ? AND Login <> ?"_s, {key, login});
    db.execute(u"INSERT INTO Kestrom_Logins (Login, Nodename, NodenameKey) VALUES (?, ?, ?)"
               u" ON CONFLICT (Login) DO UPDATE SET Nodename = excluded.Nodename,"
               u" NodenameKey = excluded.NodenameKey"_s,
               {login, recorded, key});
    transaction.commit();
    done.append(u"node %1: written by login %2 only"_s.arg(recorded, login));
    return done;
}

} // namespace kestrom::dbtool
