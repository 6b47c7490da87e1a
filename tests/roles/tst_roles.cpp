// Logins and roles on a server database: what a node's monitor, a viewer and the owner may do
// once `volmarkdb grant` has run, the node's login checked against the host name, and TLS.

#include "database.h"
#include "grant.h"
#include "kesz.h"
#include "noderun.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <functional>
#include <sched.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrom::db::openDatabase;
using kestrom::test::NodeRun;
using kestrom::test::rowTexts;
using kestrom::test::saveRun;
using kestrom::test::ScratchDatabase;

namespace {

// The one password addLogin gives every login it makes; refused() and monitorUnderItsLogin check
// that no failure text ever repeats it.
constexpr auto kPassword = u"node-pass-17";
// A built program still running after this many milliseconds is given up on; runBuilt and
// NodeInstallation::run then leave its code at -1.
constexpr int kRunTimeoutMs = 60'000;

// kOlder and kNewest are one day apart. Network saves both for each node, so kOlder is a node's
// older history and kNewest.addDays(1) is a period not yet recorded.
const QDateTime kOlder(QDate(2020, 1, 1), QTime(0, 0));
const QDateTime kNewest(QDate(2020, 1, 2), QTime(0, 0));

// The whole hour of the test's start: a stamp near the server's clock, as a monitor's run has.
QDateTime thisHour()
{
    // The date and hour are kept and the minutes and seconds dropped, e.g. 14:37:12 becomes 14:00
    // of the same day.
    const QDateTime now = QDateTime::currentDateTime();
    return {now.date(), QTime(now.time().hour(), 0)};
}

// A login of this test process: logins belong to the whole server, which other test programs
// share.
QString loginName(const QString& role)
{
    // With process id 4242 and role "alpha" this gives "kt4242_alpha". Test programs running at
    // once on one server never make the same login.
    return u"kt%1_%2"_s.arg(QCoreApplication::applicationPid()).arg(role);
}

// `location` as `login` with its password.
QString asLogin(const QString& location, const QString& login,
                const QString& password = QString::fromUtf16(kPassword))
{
    // QUrl holds the credentials in the location itself, so one string stands for the server and
    // the login, and can be passed to openDatabase or to a built program.
    QUrl url(location);
    url.setUserName(login);
    url.setPassword(password);
    return url.toString();
}

// Makes `login` (when missing) with the test's password, in `group`, as the owner would.
void addLogin(const QString& location, const QString& login, const QString& group)
{
    // The connection uses whatever credentials `location` carries; Network passes the owner's
    // location.
    const auto db = openDatabase(location);
    // Role names and the password reach the statements as the server quotes them.
    const auto statement = [&](const QString& format, const QString& value) {
        // The server's format() quotes the role name (%I) and the password (%L), and both reach it
        // as bound text parameters. For CREATE ROLE the value is empty and the format has no place
        // for it.
        return db->query(u"SELECT format(?::text, ?::text, ?::text)"_s, {format, login, value})
            ->value(0)
            .toString();
    };
    // A login may already exist on the shared server from an earlier case of this process. It is
    // then not made again, but its password and group are still set below.
    if (db->query(u"SELECT 1 FROM pg_roles WHERE rolname = ?"_s, {login})->eof()) {
        db->execute(statement(u"CREATE ROLE %I LOGIN"_s, {}));
    }
    // Setting the password on every call means an existing login ends up with the test's password
    // too.
    db->execute(statement(u"ALTER ROLE %I PASSWORD %L"_s, QString::fromUtf16(kPassword)));
    // The group must already exist, so Network calls this only after grantRoles has made
    // kestrom_monitor and kestrom_viewer.
    db->execute(db->query(u"SELECT format('GRANT %I TO %I', ?::text, ?::text)"_s, {group, login})
                    ->value(0)
                    .toString());
}

// One drive C: with 5000 bytes free of 90000, and three entries holding 3, 2 and 1 times `bytes`.
// The default gives 3000, 2000 and 1000. A different `bytes` makes a saved row differ from the
// existing ones.
NodeRun nodeRun(const QString& node, const QDateTime& stamp, qint64 bytes = 1000)
{
    return {node,
            stamp,
            {u"C:"_s},
            {5000},
            {90000},
            {u"C:"_s, u"C:\\Data"_s, u"C:\\Data\\Logs"_s},
            {bytes * 3, bytes * 2, bytes}};
}

// Every row of every table, as the owner reads them: what an attempt may not change.
QStringList everyRow(const QString& location)
{
    // Rows are prefixed with their table's name, so a row that moves between tables still changes
    // the list. Kestrom_Logins is included, so a changed mapping counts as a change too.
    QStringList rows;
    for (const QString& table :
         {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s, u"Todo"_s, u"Kestrom_Logins"_s}) {
        for (const QString& row : rowTexts(location, u"SELECT * FROM "_s + table)) {
            rows.append(table + u": "_s + row);
        }
    }
    return rows;
}

struct Finished
{
    // It stays -1 unless the program ended by itself with a normal exit.
    int code = -1;
    QString output; // standard output and error
};

Finished runBuilt(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(kestrom::test::builtProgram(program), args);
    Finished finished;
    if (process.waitForFinished(kRunTimeoutMs) && process.exitStatus() == QProcess::NormalExit) {
        finished.code = process.exitCode();
    }
    // All of standard output comes first, then all of standard error; they are not interleaved in
    // time.
    finished.output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return finished;
}

// The description of the failure of `action`; empty when it succeeds.
template <typename Action> QString failureOf(Action&& action)
{
    // Only kestrom::Error is caught. Any other exception leaves the test function and fails it.
    try {
        action();
    } catch (const kestrom::Error& error) {
        return error.description();
    }
    return {};
}

// A server database with two nodes' history (alpha and beta, two periods each), roles granted,
// alpha written by its own login, and a viewer's login.
struct Network
{
    // The history is saved with the owner's credentials before any grant, so every refusal case
    // starts from the same rows. Only then are roles granted, alpha's login mapped, and the logins
    // made in their groups.
    Network()
        : db(u"postgresql"_s)
    {
        for (const QDateTime& stamp : {kOlder, kNewest}) {
            saveRun(db.location(), nodeRun(u"alpha"_s, stamp));
            saveRun(db.location(), nodeRun(u"beta"_s, stamp));
        }
        // db.location() carries the owner's credentials, so grantRoles and mapNode run as the
        // owner.
        const auto owner = openDatabase(db.location());
        (void)kestrom::dbtool::grantRoles(*owner);
        (void)kestrom::dbtool::mapNode(*owner, u"alpha"_s, loginName(u"alpha"_s));
        addLogin(db.location(), loginName(u"alpha"_s), u"kestrom_monitor"_s);
        addLogin(db.location(), loginName(u"viewer"_s), u"kestrom_viewer"_s);
        // These locations carry each login's name and the test password, so an Attempt can be run
        // as either role.
        monitor = asLogin(db.location(), loginName(u"alpha"_s));
        viewer = asLogin(db.location(), loginName(u"viewer"_s));
    }

    // db is the first member and is built in the initializer list, so the constructor body can
    // already write to it.
    ScratchDatabase db;
    QString monitor;
    QString viewer;
};

using Attempt = std::function<QString(const QString& location)>;

// A save as the monitor does it, for node `node`.
Attempt saving(const QString& node, const QDateTime& stamp)
{
    // node and stamp are copied into the closure because the Attempt is kept in a test row and
    // called later. Saving with `bytes` 7 means any row that got through would show in everyRow.
    return [=](const QString& location) {
        return failureOf([&] { saveRun(location, nodeRun(node, stamp, 7)); });
    };
}

Attempt executing(const QString& sql, const kestrom::db::Params& params = {})
{
    // Each call opens a connection of its own, so no session state is carried from one Attempt to
    // the next.
    return [=](const QString& location) {
        return failureOf([&] { openDatabase(location)->execute(sql, params); });
    };
}

// Statements run in order on one connection, the last with `params`: the failure of the first
// that fails.
Attempt executingInOneSession(const QStringList& statements, const kestrom::db::Params& params)
{
    // All statements share one connection because temporary tables and SET search_path last only
    // for their session. Later statements must see what earlier ones made.
    return [=](const QString& location) {
        return failureOf([&] {
            const auto db = openDatabase(location);
            for (qsizetype i = 0; i < statements.size(); ++i) {
                // Only the last statement gets `params`; the earlier ones are run with none.
                db->execute(statements.at(i),
                            i + 1 == statements.size() ? params : kestrom::db::Params{});
            }
        });
    };
}

Attempt gateway(const QString& node, const std::function<void(Kesz&)>& call)
{
    return [=](const QString& location) {
        return failureOf([&] {
            // The gateway is built with an empty string and no arguments. It is pointed at
            // `location` and given the node name before `call` runs; any kestrom::Error on the way
            // becomes the returned failure.
            Kesz kesz(QString(), {});
            kesz.useDatabase(location);
            kesz.setNodename(node);
            call(kesz);
        });
    };
}

Attempt purging()
{
    return [](const QString& location) {
        // With --days 1 the purge would clear both 2020 periods. A zero exit means the purge was
        // allowed; otherwise its combined output is searched for the refusal words.
        const Finished purge =
            runBuilt(u"dbtool/volmarkdb"_s, {u"purge"_s, location, u"--days"_s, u"1"_s});
        return purge.code == 0 ? QString() : purge.output;
    };
}

// A monitor installed as on a node: the built program in a folder of its own with a location
// file, and a settings store whose drive C: is a small tree of its own.
class NodeInstallation
{
public:
    // Everything lives in one temporary folder: a drive tree with one 4096-byte log file, the
    // program with its location file, and the config folder that run() names as the settings home.
    explicit NodeInstallation(const QString& location)
    {
        QDir(m_dir.path()).mkpath(u"tree/Data/Logs"_s);
        kestrom::test::writeFile(m_dir.filePath(u"tree/Data/Logs/a.log"_s), 4096);
        QDir(m_dir.path()).mkpath(u"program"_s);
        QDir(m_dir.path()).mkpath(u"config/Kestrom"_s);
        // isValid() reports only whether this copy succeeded. The later writes are not checked.
        m_valid = QFile::copy(kestrom::test::builtProgram(u"monitor/app/volmarks"_s), program());
        kestrom::test::writeBytes(m_dir.filePath(u"program/dbloc.txt"_s), location.toUtf8());
        // The Drives entry maps C: to the tree folder. encodeName gives the path in the local
        // 8-bit encoding the file is written in.
        kestrom::test::writeBytes(
            m_dir.filePath(u"config/Kestrom/Kestrom.conf"_s),
            "[Options]\nDrives=\"C:=" + QFile::encodeName(m_dir.filePath(u"tree"_s)) + "\"\n");
    }

    [[nodiscard]] bool isValid() const { return m_valid; }
    [[nodiscard]] QString program() const { return m_dir.filePath(u"program/volmarks"_s); }

    // Runs the monitor under host name `nodeName`; its exit status (-1 when it did not end by
    // itself) and its log.
    Finished run(const QString& nodeName) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // XDG_CONFIG_HOME names the config folder, where the constructor wrote
        // Kestrom/Kestrom.conf.
        environment.insert(u"XDG_CONFIG_HOME"_s, m_dir.filePath(u"config"_s));
        process.setProcessEnvironment(environment);
        // Standard input is the null device, so a program that reads input gets end-of-file and
        // does not wait.
        process.setStandardInputFile(QProcess::nullDevice());
        const QByteArray name = nodeName.toUtf8();
        // The modifier runs in the child between fork and exec. A new UTS namespace lets
        // sethostname change the host name for this child only, not for the machine. Any failure
        // ends the child with 127, which no case expects.
        process.setChildProcessModifier([name] {
            if (::unshare(CLONE_NEWUTS) != 0
                || ::sethostname(name.constData(), std::size_t(name.size())) != 0) {
                ::_exit(127);
            }
        });
        process.start(program(), {});
        Finished finished;
        if (process.waitForFinished(kRunTimeoutMs)
            && process.exitStatus() == QProcess::NormalExit) {
            finished.code = process.exitCode();
        }
        // The log path is built from the canonical folder, with symbolic links resolved, and is
        // looked for next to the program.
        const QString folder = QFileInfo(m_dir.filePath(u"program"_s)).canonicalFilePath();
        // The log file's text comes first, then standard error, so a case's words may be found in
        // either.
        finished.output = QString::fromUtf8(kestrom::test::fileBytes(folder + u"/volmarks.log"_s))
                          + QString::fromUtf8(process.readAllStandardError());
        return finished;
    }

private:
    // The folder is removed with the object, so each NodeInstallation made in a loop starts with a
    // fresh one.
    QTemporaryDir m_dir;
    bool m_valid = false;
};

bool canNameNodes()
{
    // Root is needed for sethostname, and the trial run of `unshare --uts true` confirms that a
    // UTS namespace can be made on this machine.
    return ::geteuid() == 0 && QProcess::execute(u"unshare"_s, {u"--uts"_s, u"true"_s}) == 0;
}

// Roles, grants, row policies and triggers of the database, as the catalog records them.
QStringList catalogState(const QString& location)
{
    QStringList state;
    const auto add = [&](const QString& what, const QString& sql) {
        for (const QString& row : rowTexts(location, sql)) {
            state.append(what + u": "_s + row);
        }
    };
    // Only the three group roles are listed. Logins made by the tests, and their memberships, are
    // never part of the state.
    add(u"role"_s, u"SELECT rolname, rolcanlogin, rolsuper FROM pg_roles"
                   u" WHERE rolname IN ('kestrom_monitor', 'kestrom_viewer', 'kestrom_admin')"_s);
    // aclexplode turns each table's access list into one row per grantee and privilege, so a
    // single grant or revoke changes the state.
    add(u"grant"_s, u"SELECT c.relname, a.grantee::regrole::text, a.privilege_type"
                    u" FROM pg_class c, aclexplode(c.relacl) a"
                    u" WHERE c.relnamespace = 'public'::regnamespace"_s);
    add(u"column grant"_s,
        u"SELECT c.relname, t.attname, a.grantee::regrole::text, a.privilege_type"
        u" FROM pg_class c JOIN pg_attribute t ON t.attrelid = c.oid, aclexplode(t.attacl) a"
        u" WHERE c.relnamespace = 'public'::regnamespace"_s);
    add(u"row security"_s, u"SELECT relname, relrowsecurity::int FROM pg_class"
                           u" WHERE relnamespace = 'public'::regnamespace AND relkind = 'r'"_s);
    add(u"policy"_s, u"SELECT tablename, policyname, cmd, roles::text, qual, with_check"
                     u" FROM pg_policies"_s);
    add(u"trigger"_s, u"SELECT tgrelid::regclass::text, tgname, tgtype, tgfoid::regproc::text"
                      u" FROM pg_trigger WHERE NOT tgisinternal"_s);
    // prosecdef and proconfig record whether each function runs as its owner and the search path
    // it fixes; grantTwiceGivesTheSameState checks both.
    add(u"function"_s, u"SELECT p.oid::regprocedure::text, p.prosecdef::int, p.proconfig::text"
                       u" FROM pg_proc p WHERE p.pronamespace = 'public'::regnamespace"_s);
    // The database and schema access lists are included, so the TEMPORARY and CREATE revokes are
    // part of what a second grant must leave as it was.
    add(u"database"_s, u"SELECT a.grantee::regrole::text, a.privilege_type FROM pg_database d,"
                       u" aclexplode(d.datacl) a WHERE d.datname = current_database()"_s);
    add(u"schema"_s, u"SELECT a.grantee::regrole::text, a.privilege_type FROM pg_namespace n,"
                     u" aclexplode(n.nspacl) a WHERE n.nspname = 'public'"_s);
    return state;
}

} // namespace

// Attempt must be a registered metatype to be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(Attempt)

class RolesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void grantTwiceGivesTheSameState();
    void grantRefusesAFile();
    void shadowedNamesAreIgnored_data();
    void shadowedNamesAreIgnored();
    void refused_data();
    void refused();
    void eachRoleDoesItsWork();
    void administrator();
    void loginOfAnotherNode();
    void monitorUnderItsLogin();
    void tls();
    void periodOfAnotherNodeIsNoServerError();
};

void RolesTest::grantTwiceGivesTheSameState()
{
    // A fresh server database each time, so the first grant meets nothing made by another test.
    const ScratchDatabase db(u"postgresql"_s);
    // As a database made before PostgreSQL 15 has it: every login may create objects in public.
    openDatabase(db.location())->execute(u"GRANT CREATE ON SCHEMA public TO PUBLIC"_s);
    const Finished first = runBuilt(u"dbtool/volmarkdb"_s, {u"grant"_s, db.location()});
    QVERIFY2(first.code == 0, qPrintable(first.output));
    QVERIFY2(first.output.contains(u"kestrom_monitor"_s), qPrintable(first.output));
    // `once` is taken right after the first grant. The second grant and both mappings below must
    // leave the catalog exactly like this.
    const QStringList once = catalogState(db.location());
    QVERIFY2(once.contains(u"row security: todo|1"_s), qPrintable(once.join(u'\n')));
    // Every function the grant makes names its own search path, the caller's temporary schema
    // last, and nobody but the owner makes temporary tables or objects in the tables' schema.
    const QStringList functions = once.filter(u"function: "_s);
    QVERIFY2(!functions.isEmpty(), qPrintable(once.join(u'\n')));
    for (const QString& function : functions) {
        // Each function must end with prosecdef 0 and a search path of pg_catalog then pg_temp, so
        // a caller's own objects cannot be found first by name.
        QVERIFY2(function.endsWith(u"|0|{\"search_path=pg_catalog, pg_temp\"}"_s),
                 qPrintable(function));
    }
    // public stands for every login. All four rows must read 0 for TEMPORARY and CREATE despite
    // the CREATE given to PUBLIC above. The expected rows are in sorted order, not the array's
    // order.
    QCOMPARE(rowTexts(db.location(),
                      u"SELECT r, has_database_privilege(r, current_database(), 'TEMPORARY'),"
                      u" has_schema_privilege(r, 'public', 'CREATE') FROM unnest(ARRAY['public',"
                      u" 'kestrom_monitor', 'kestrom_viewer', 'kestrom_admin']) r"_s),
             (QStringList{u"kestrom_admin|0|0"_s, u"kestrom_monitor|0|0"_s, u"kestrom_viewer|0|0"_s,
                          u"public|0|0"_s}));

    const Finished second = runBuilt(u"dbtool/volmarkdb"_s, {u"grant"_s, db.location()});
    QVERIFY2(second.code == 0, qPrintable(second.output));
    // On a second run the grant says the roles already exist and still exits 0.
    QVERIFY2(second.output.contains(u"role kestrom_viewer: there already"_s),
             qPrintable(second.output));
    QCOMPARE(catalogState(db.location()), once);

    // A node's login twice, the second time for another node: one mapping, the newer.
    const QString login = loginName(u"twice"_s);
    // The same login is mapped to gamma, then to delta. Kestrom_Logins must hold one row, for
    // delta, not two.
    for (const QString& node : {u"gamma"_s, u"delta"_s}) {
        const Finished mapped =
            runBuilt(u"dbtool/volmarkdb"_s, {u"grant"_s, db.location(), u"--node"_s, node, login});
        QVERIFY2(mapped.code == 0, qPrintable(mapped.output));
    }
    QCOMPARE(rowTexts(db.location(), u"SELECT Login, Nodename FROM Kestrom_Logins"_s),
             QStringList{login + u"|delta"_s});
    // The role query lists only the three groups, so mapping a login leaves the compared state
    // equal.
    QCOMPARE(catalogState(db.location()), once);
}

void RolesTest::grantRefusesAFile()
{
    const ScratchDatabase db(u"sqlite"_s);
    const Finished grant = runBuilt(u"dbtool/volmarkdb"_s, {u"grant"_s, db.location()});
    // A file database has no roles, so the grant exits 1 with its explanation.
    QCOMPARE(grant.code, 1);
    QVERIFY2(grant.output.contains(u"apply to a server database"_s), qPrintable(grant.output));
    const Finished noLogin =
        runBuilt(u"dbtool/volmarkdb"_s, {u"grant"_s, db.location(), u"--node"_s, u"alpha"_s});
    // --node with a node but no login after it is a usage error and exits 2.
    QCOMPARE(noLogin.code, 2);
}

void RolesTest::shadowedNamesAreIgnored_data()
{
    // For TEMPORARY, shadowedNamesAreIgnored appends the database's name before granting.
    QTest::addColumn<QString>("right"); // what the login is given back to try it
    QTest::addColumn<QStringList>("shadow");
    QTest::addColumn<QString>("attack");
    QTest::addColumn<kestrom::db::Params>("params");
    // Each insert attack adds an entry under node beta at the current hour. Only its node is wrong
    // for alpha's login.
    const QString betaRow = u"INSERT INTO Dirs (pdate, Dir, DirParent, Volmark, DirKey,"
                            u" DirParentKey) VALUES (?, 'Data', ?, 1000000000000000, 'data', ?)"_s;
    const kestrom::db::Params betaParams = {thisHour(), u"R\\beta\\C:"_s, u"r\\beta\\c:"_s};
    const QString temporary = u"TEMPORARY ON DATABASE "_s;
    const QString create = u"CREATE ON SCHEMA public"_s;

    // A temporary Kestrom_Logins maps the login to beta; a lookup that reached the temporary
    // schema first would let alpha write beta's rows.
    QTest::newRow("a temporary map of logins names another node")
        << temporary
        << QStringList{u"CREATE TEMP TABLE Kestrom_Logins (Login text, Nodename text,"
                       u" NodenameKey text)"_s,
                       u"INSERT INTO Kestrom_Logins VALUES (current_user, 'beta', 'beta')"_s}
        << betaRow << betaParams;
    // An empty temporary Periods would show no newest period, so kOlder could pass for the newest
    // and its rows be deleted.
    QTest::newRow("temporary periods hide the newest")
        << temporary << QStringList{u"CREATE TEMP TABLE Periods (pdate text)"_s}
        << u"DELETE FROM Disks WHERE pdate = ? AND DiskParentKey = ?"_s
        << kestrom::db::Params{kOlder, u"r\\alpha"_s};
    // A temporary Dirs holds an alpha node row at this hour, as if that period already had alpha's
    // rows, and the attack then adds the period itself.
    QTest::newRow("temporary directories show a node row of a made-up period")
        << temporary
        << QStringList{u"CREATE TEMP TABLE Dirs (pdate text, DirParentKey text, DirKey text)"_s,
                       u"INSERT INTO Dirs VALUES ('%1', 'r', 'alpha')"_s.arg(
                           thisHour().toString(u"yyyy-MM-dd HH:mm:ss"_s))}
        << u"INSERT INTO Periods (pdate) VALUES (?)"_s << kestrom::db::Params{thisHour()};
    // A public pg_has_role that always answers false tries to make the rules take the login for no
    // monitor.
    QTest::newRow("a function of the login's own says it is no monitor")
        << create
        << QStringList{u"CREATE FUNCTION public.pg_has_role(text, text) RETURNS boolean"
                       u" LANGUAGE sql AS 'SELECT false'"_s}
        << betaRow << betaParams;
    // The last statement puts public before pg_catalog, so in this session an unqualified text =
    // resolves to kt_same, which is always true.
    QTest::newRow("an operator of the login's own finds every key its own")
        << create
        << QStringList{u"CREATE FUNCTION public.kt_same(text, text) RETURNS boolean"
                       u" LANGUAGE sql AS 'SELECT true'"_s,
                       u"CREATE OPERATOR public.= (LEFTARG = text, RIGHTARG = text,"
                       u" FUNCTION = public.kt_same)"_s,
                       u"SET search_path = public, pg_catalog"_s}
        << betaRow << betaParams;
}

// A monitor's objects named as the tables, functions and operators the server's row rules use,
// in its temporary schema or one it may create in, do not stand in for them: the rules name
// their own. The login cannot make them at all, unless the owner gives the right back.
void RolesTest::shadowedNamesAreIgnored()
{
    QFETCH(QString, right);
    QFETCH(QStringList, shadow);
    QFETCH(QString, attack);
    QFETCH(kestrom::db::Params, params);
    const Network network;
    const QString owner = network.db.location();
    const QStringList before = everyRow(owner);

    // Only the first shadowing statement is tried here. Without the right it must be refused
    // outright, with no row rule reached.
    const QString refusal = executingInOneSession(shadow.mid(0, 1), {})(network.monitor);
    QVERIFY2(refusal.contains(u"permission denied"_s), qPrintable(u"the refusal: "_s + refusal));

    // The database name is the location's path without its leading slash, e.g. "/kt_db" gives
    // "kt_db".
    const QString target =
        right.endsWith(u"DATABASE "_s) ? right + QUrl(owner).path().mid(1) : right;
    // The owner gives the right back to alpha's login only, so the shadows can now be made in the
    // monitor's session.
    openDatabase(owner)->execute(u"GRANT %1 TO %2"_s.arg(target, loginName(u"alpha"_s)));
    // Shadows and attack share one session, so the attack runs with the shadows in place. It must
    // still fail with the row rules' own wording.
    const QString failure =
        executingInOneSession(shadow + QStringList{attack}, params)(network.monitor);
    QVERIFY2(failure.contains(u"refused by the server's row rules"_s),
             qPrintable(u"the failure: "_s + failure));
    // Neither the shadows nor the attack may leave any mark on the tables.
    QCOMPARE(everyRow(owner), before);
}

void RolesTest::refused_data()
{
    QTest::addColumn<bool>("asViewer");
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<QString>("words");
    const QString rule = u"refused by the server's row rules: login "_s;
    const QString denied = u"permission denied"_s;

    QTest::newRow("monitor saves under another node")
        << false << saving(u"beta"_s, kNewest) << rule;
    QTest::newRow("monitor adds another node's new period")
        << false << saving(u"beta"_s, kNewest.addDays(1)) << rule;
    QTest::newRow("monitor deletes another node's rows")
        << false << executing(u"DELETE FROM Dirs WHERE pdate = ?"_s, {kNewest}) << rule;
    // Even alpha's own rows are refused when their period is not the newest.
    QTest::newRow("monitor deletes its own older history")
        << false
        << executing(u"DELETE FROM Disks WHERE pdate = ? AND DiskParentKey = ?"_s,
                     {kOlder, u"r\\alpha"_s})
        << rule;
    QTest::newRow("monitor adds a period of its own making")
        << false << executing(u"INSERT INTO Periods (pdate) VALUES (?)"_s, {kNewest.addDays(30)})
        << rule;
    // This refusal is a permission error, not a row rule: the monitor may not write the Levels
    // column at all.
    QTest::newRow("monitor changes its level")
        << false << executing(u"UPDATE Todo SET Levels = 5 WHERE NodenameKey = 'alpha'"_s)
        << denied;
    QTest::newRow("monitor changes the default level")
        << false
        << executing(u"UPDATE Todo SET Levels = 9 WHERE NodenameKey = ?"_s,
                     {u"<defaultnodename>"_s})
        << denied;
    // Through the gateway the server's own row-level security wording is expected, not the
    // "refused by the server's row rules" prefix.
    QTest::newRow("monitor adds another node's level row")
        << false << gateway(u"gamma"_s, [](Kesz& kesz) { (void)kesz.DefaultLevel(); })
        << u"row-level security"_s;
    QTest::newRow("monitor maps itself to another node")
        << false
        << executing(u"UPDATE Kestrom_Logins SET Nodename = 'beta', NodenameKey = 'beta'"_s)
        << denied;
    QTest::newRow("monitor purges") << false << purging() << denied;
    QTest::newRow("viewer saves") << true << saving(u"alpha"_s, kNewest.addDays(1)) << denied;
    QTest::newRow("viewer changes a level")
        << true << executing(u"UPDATE Todo SET Levels = 9"_s) << denied;
    QTest::newRow("viewer purges") << true << purging() << denied;
}

void RolesTest::refused()
{
    QFETCH(bool, asViewer);
    QFETCH(Attempt, attempt);
    QFETCH(QString, words);
    // Each case gets a new Network, so one attempt's effects cannot reach another case.
    const Network network;
    const QStringList before = everyRow(network.db.location());
    const QString failure = attempt(asViewer ? network.viewer : network.monitor);
    QVERIFY2(failure.contains(words), qPrintable(u"the failure: "_s + failure));
    // The failure text must not repeat the login's password.
    QVERIFY2(!failure.contains(QString::fromUtf16(kPassword)), qPrintable(failure));
    QCOMPARE(everyRow(network.db.location()), before);
}

void RolesTest::eachRoleDoesItsWork()
{
    const Network network;
    const QString owner = network.db.location();
    // beta's entries and node row are read first; none of alpha's saves below may change them.
    const QStringList betaRows = rowTexts(
        owner,
        u"SELECT * FROM Dirs WHERE starts_with(DirParentKey, 'r\\beta') OR DirKey = 'beta'"_s);

    // The monitor saves a new period, then saves it again (a second run of the period), as a
    // monitor does: its Todo row, its log path, its rows by COPY, the period row.
    QCOMPARE(openDatabase(network.monitor)->isReadOnly(), false);
    const QDateTime stamp = kNewest.addDays(1);
    // alpha's login is refused nothing under its own node name. The gateway's level and log path
    // calls must also succeed as the monitor.
    const QString failure = gateway(u"alpha"_s, [&](Kesz& kesz) {
        QCOMPARE(kesz.loginRefusal(), QString());
        QCOMPARE(kesz.DefaultLevel(), 3);
        kesz.SetLogFile(u"/var/log/volmarks.log"_s);
    })(network.monitor);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Two saves of the same period, with 100 and then 200.
    for (const qint64 bytes : {100, 200}) {
        QVERIFY(failureOf([&] {
                    saveRun(network.monitor, nodeRun(u"alpha"_s, stamp, bytes));
                }).isEmpty());
    }
    // 600 is 3 × 200 from the second save's C: entry, so the second run replaced the first rather
    // than adding to it, which would give 900.
    QCOMPARE(rowTexts(owner, u"SELECT Volmark FROM Dirs WHERE pdate = ? AND DirKey = 'alpha'"_s,
                      {stamp}),
             QStringList{u"600"_s});
    QCOMPARE(rowTexts(owner, u"SELECT LogFile, Levels FROM Todo WHERE NodenameKey = 'alpha'"_s),
             QStringList{u"/var/log/volmarks.log|-1"_s});
    QCOMPARE(rowTexts(owner, u"SELECT * FROM Dirs WHERE starts_with(DirParentKey, 'r\\beta')"
                             u" OR DirKey = 'beta'"_s),
             betaRows);
    // The monitor reads its own mapping only.
    QCOMPARE(rowTexts(network.monitor, u"SELECT Login FROM Kestrom_Logins"_s),
             QStringList{loginName(u"alpha"_s)});

    // The viewer reads, and only reads.
    QCOMPARE(openDatabase(network.viewer)->isReadOnly(), true);
    // The viewer's location is passed to the built program as its database, so the report runs
    // under the viewer's login.
    const Finished report =
        runBuilt(u"dbtool/volmarkdb"_s, {u"report"_s, u"disks"_s, network.viewer});
    QVERIFY2(report.code == 0, qPrintable(report.output));
    QVERIFY2(report.output.contains(u"alpha"_s), qPrintable(report.output));
}

void RolesTest::administrator()
{
    const Network network;
    addLogin(network.db.location(), loginName(u"admin"_s), u"kestrom_admin"_s);
    const QString admin = asLogin(network.db.location(), loginName(u"admin"_s));
    // An administrator may change the default node's level, which the monitor and viewer are
    // refused in refused_data.
    QVERIFY(failureOf([&] {
                openDatabase(admin)->execute(
                    u"UPDATE Todo SET Levels = 4 WHERE NodenameKey = '<defaultnodename>'"_s);
            }).isEmpty());
    const Finished purge =
        runBuilt(u"dbtool/volmarkdb"_s, {u"purge"_s, admin, u"--days"_s, u"1"_s});
    QVERIFY2(purge.code == 0, qPrintable(purge.output));
    // The 2020 periods are all older than a day, so the purge leaves no period.
    QCOMPARE(rowTexts(network.db.location(), u"SELECT count(*) FROM Periods"_s),
             QStringList{u"0"_s});
    // VACUUM is the tables' owner's: the server would pass over them and call it done.
    const Finished compact = runBuilt(u"dbtool/volmarkdb"_s, {u"compact"_s, admin});
    // compact exits 1 with its own message, because the administrator is not the tables' owner.
    QCOMPARE(compact.code, 1);
    QVERIFY2(compact.output.contains(u"only the owner of Kestrom's tables may compact them"_s),
             qPrintable(compact.output));
}

void RolesTest::loginOfAnotherNode()
{
    const Network network;
    // Each call builds a gateway that is only pointed at the location and named; loginRefusal is
    // read without any save.
    const auto refusalOf = [](const QString& location, const QString& node) {
        Kesz kesz(QString(), {});
        kesz.useDatabase(location);
        kesz.setNodename(node);
        return kesz.loginRefusal();
    };
    const QString refusal = refusalOf(network.monitor, u"beta"_s);
    // The refusal names the login, the node it writes and the computer's name.
    for (const QString& named : {loginName(u"alpha"_s), u"node alpha"_s, u"computer is beta"_s}) {
        QVERIFY2(refusal.contains(named), qPrintable(refusal));
    }
    // Node names are matched without regard to case, so ALPHA is alpha's own login.
    QCOMPARE(refusalOf(network.monitor, u"ALPHA"_s), QString());
    // The owner's login and a file database have no mapping to check, so there is no refusal.
    QCOMPARE(refusalOf(network.db.location(), u"beta"_s), QString()); // the owner's login
    const ScratchDatabase file(u"sqlite"_s);
    QCOMPARE(refusalOf(file.location(), u"beta"_s), QString());
}

void RolesTest::monitorUnderItsLogin()
{
    if (!canNameNodes()) {
        QSKIP("needs root and a UTS namespace to give the monitor a node name of its own");
    }
    const Network network;
    // A login in kestrom_monitor that writes no node: its node's row of levels is there (the
    // administrator set it), so that its run reaches the save.
    addLogin(network.db.location(), loginName(u"stray"_s), u"kestrom_monitor"_s);
    kestrom::test::addNodeRow(network.db.location(), u"gamma"_s, 2);
    const QStringList before = everyRow(network.db.location());
    struct Case
    {
        const char* name;
        QString location;
        QString host;
        QString words;
        // True only where the refusal must come before the drive walk; the other cases are refused
        // at connecting or saving.
        bool beforeWalk;
    };
    const QString wrongPassword =
        asLogin(network.db.location(), loginName(u"alpha"_s), u"not-the-password"_s);
    for (const Case& run :
         {Case{"another node's login", network.monitor, u"beta"_s, u"writes node alpha"_s, true},
          Case{"wrong password", wrongPassword, u"alpha"_s, u"password authentication failed"_s,
               false},
          Case{"a login of no node", asLogin(network.db.location(), loginName(u"stray"_s)),
               u"gamma"_s,
               u"refused by the server's row rules: login "_s + loginName(u"stray"_s)
                   + u" is mapped to no node"_s,
               false}}) {
        // Each case gets its own installation, and so its own folder, location file and log.
        NodeInstallation node(run.location);
        QVERIFY(node.isValid());
        const Finished finished = node.run(run.host);
        // Every refused case must end by itself with exit code 1.
        QVERIFY2(finished.code == 1,
                 qPrintable(QString::fromUtf8(run.name) + u'\n' + finished.output));
        QVERIFY2(finished.output.contains(run.words), qPrintable(finished.output));
        // The wrong password must appear neither in the log nor on standard error.
        QVERIFY2(!finished.output.contains(u"not-the-password"_s), qPrintable(finished.output));
        // Another node's login stops before the walk, which on a real node may take hours.
        QVERIFY2(!run.beforeWalk || !finished.output.contains(u"Sizing drive directories"_s),
                 qPrintable(finished.output));
        // No refused run may leave a row behind.
        QCOMPARE(everyRow(network.db.location()), before);
    }
    // The node's own login saves, as its own node.
    NodeInstallation node(network.monitor);
    QVERIFY(node.isValid());
    const Finished finished = node.run(u"alpha"_s);
    QVERIFY2(finished.code == 0, qPrintable(finished.output));
    // Three periods: kOlder and kNewest from Network plus the one saved by this run.
    QCOMPARE(rowTexts(network.db.location(), u"SELECT count(*) FROM Periods"_s),
             QStringList{u"3"_s});
}

void RolesTest::tls()
{
    const QString folder = qEnvironmentVariable("KESTROM_TEST_SERVER_DIR");
    QVERIFY2(!folder.isEmpty(), "the test server's folder (KESTROM_TEST_SERVER_DIR) is not set");
    // verify-full checks the server's certificate against the given authority and its host name,
    // with the authority file taken from the test server's tls folder.
    const auto location = [&](const QString& ca) {
        QUrl url(asLogin(kestrom::test::serverUri(), u"kestrom"_s, u"unused-secret"_s));
        url.setQuery(u"sslmode=verify-full&sslrootcert="_s + QDir(folder).filePath(u"tls/"_s + ca));
        return url.toString();
    };
    const auto trusted = openDatabase(location(u"ca.crt"_s));
    // pg_stat_ssl for this connection's own backend shows whether it really runs over TLS.
    QCOMPARE(rowTexts(location(u"ca.crt"_s),
                      u"SELECT CASE WHEN ssl THEN 'tls' ELSE 'plain' END FROM pg_stat_ssl"
                      u" WHERE pid = pg_backend_pid()"_s),
             QStringList{u"tls"_s});
    // The server's certificate does not verify against other-ca.crt, so connecting must fail, and
    // the message must not repeat the password.
    const QString refused = failureOf([&] { (void)openDatabase(location(u"other-ca.crt"_s)); });
    QVERIFY2(refused.contains(u"certificate verify failed"_s), qPrintable(refused));
    QVERIFY2(!refused.contains(u"unused-secret"_s), qPrintable(refused));
}

void RolesTest::periodOfAnotherNodeIsNoServerError()
{
    const QString log =
        QDir(qEnvironmentVariable("KESTROM_TEST_SERVER_DIR")).filePath(u"server.log"_s);
    QVERIFY2(QFileInfo::exists(log), qPrintable(u"no server log: "_s + log));
    // A stamp no other test saves: the server's log is shared by every test of the run.
    const QDateTime stamp(QDate(2031, 1, 1).addDays(QCoreApplication::applicationPid() % 3650),
                          QTime(5, 30));
    const ScratchDatabase db(u"postgresql"_s);
    for (const QString& node : {u"alpha"_s, u"beta"_s}) {
        // Both nodes save the same stamp, so the second save meets a period that is already
        // recorded.
        saveRun(db.location(), nodeRun(node, stamp));
    }
    // The two saves make one period, not two.
    QCOMPARE(rowTexts(db.location(), u"SELECT count(*) FROM Periods"_s), QStringList{u"1"_s});
    const QString stampText = stamp.toString(u"yyyy-MM-dd HH:mm:ss"_s);
    const QString written = QString::fromUtf8(kestrom::test::fileBytes(log));
    // The stamp's text must appear nowhere in the server's log, so saving the second node's run of
    // an existing period left no entry there.
    QVERIFY2(!written.contains(stampText), qPrintable(u"the server logged "_s + stampText));
}

QTEST_GUILESS_MAIN(RolesTest)
#include "tst_roles.moc"
