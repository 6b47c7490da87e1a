/*
 * Sets up throwaway state for tests: a redirected config folder holding an INI file, scratch
 * files, databases on SQLite or on a PostgreSQL test server, and a private server driven by a
 * shell script. Query helpers read rows back as variant lists or as sorted pipe-joined texts for
 * comparison. Data-driven tests get one row per engine, and currentEngine recovers the engine from
 * the row tag, so tags made by newEngineRow keep the "engine/name" form. Server databases get a
 * unique name on creation and are dropped by their destructor.
 */
#include "testsupport.h"

#include "schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kestrom::test {

// Records both the old value and whether the variable was set at all, so the destructor can tell
// an empty value from an unset one.
ScratchSettings::ScratchSettings()
    : m_previous(qgetenv("XDG_CONFIG_HOME"))
    , m_hadPrevious(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    // Settings read after this point resolve under the scratch folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
}

ScratchSettings::~ScratchSettings()
{
    // Puts back exactly the prior state: the old value if there was one, otherwise no variable.
    if (m_hadPrevious) {
        qputenv("XDG_CONFIG_HOME", m_previous);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}

void ScratchSettings::writeIni(const QByteArray& iniText) const
{
    QDir(m_dir.path()).mkpath(u"Kestrom"_s);
    const QString path = m_dir.filePath(u"Kestrom/Kestrom.conf"_s);
    // Invalid when the file does not exist yet, and then no time adjustment is needed.
    const QDateTime before = QFileInfo(path).lastModified();
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(iniText), iniText.size());
    QVERIFY(file.flush());
    // QSettings keeps what it read from a file while the file's size and time (to the
    // millisecond) stay the same: a rewrite within the same millisecond gets a later time.
    if (before.isValid() && file.fileTime(QFileDevice::FileModificationTime) <= before) {
        // Pushes the time one second past the old one, so a same-size rewrite is still seen as
        // changed.
        QVERIFY(file.setFileTime(before.addSecs(1), QFileDevice::FileModificationTime));
    }
}

void writeFile(const QString& path, qint64 size)
{
    // Creates missing parent folders, then truncates and resizes so the file ends up exactly
    // `size` bytes long.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QVERIFY(file.resize(size));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields an empty array, so it compares like an empty file.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QList<QVariantList> queryRows(const QString& path, const QString& sql, const db::Params& params)
{
    // Each call opens its own connection; every row holds the values in field order.
    const auto database = db::openDatabase(path);
    const auto result = database->query(sql, params);
    QList<QVariantList> rows;
    for (result->moveFirst(); !result->eof(); result->moveNext()) {
        QVariantList row;
        for (qsizetype c = 0; c < result->fieldNames().size(); ++c) {
            row.append(result->value(c));
        }
        rows.append(row);
    }
    return rows;
}

QStringList rowTexts(const QString& path, const QString& sql, const db::Params& params)
{
    QStringList texts;
    for (const QVariantList& row : queryRows(path, sql, params)) {
        QStringList values;
        for (const QVariant& value : row) {
            values.append(value.toString());
        }
        // Values are joined with '|', so a row (1, "a") becomes "1|a"; the sort makes comparisons
        // independent of row order.
        texts.append(values.join(u'|'));
    }
    texts.sort();
    return texts;
}

void addNodeRow(const QString& path, const QString& node, int levels)
{
    const auto database = db::openDatabase(path);
    const auto todo = database->openTable(u"Todo"_s);
    todo->addNew();
    todo->setField(u"Nodename", node);
    todo->setField(u"DirParent", u"R"_s);
    todo->setField(u"Levels", levels);
    todo->update();
}

QString makeDatabase(const QString& folder, int levels, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    kestrom::db::createDatabase(path, levels);
    return path;
}

QString builtProgram(const QString& relativePath)
{
    // CTest names the build tree; a test started by hand falls back to the one it was built in.
    const QString buildDir =
        qEnvironmentVariable("KESTROM_BUILD_DIR", QString::fromUtf8(KESTROM_DEFAULT_BUILD_DIR));
    return QDir(buildDir).filePath(relativePath);
}

namespace {

QString testServerScript()
{
    return QDir(QString::fromUtf8(KESTROM_SOURCE_DIR)).filePath(u"scripts/test-server.sh"_s);
}

// Runs the test server script; raises kestrom::Error with its output when it fails.
void runServerScript(const QString& action, const QString& folder)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(u"bash"_s, {testServerScript(), action, folder});
    // Waits up to 180 s; a timeout, a crash or a nonzero exit all count as failure, and the
    // process is killed and reaped before its merged output is read.
    if (!script.waitForFinished(180'000) || script.exitStatus() != QProcess::NormalExit
        || script.exitCode() != 0) {
        script.kill();
        script.waitForFinished();
        throw Error(u"test-server.sh %1 %2 failed: %3"_s.arg(
            action, folder, QString::fromLocal8Bit(script.readAll())));
    }
}

// Keeps host, user and query of the server URI and swaps only the path, e.g. ".../postgres"
// becomes ".../kestrom_test_4242_1".
QString withDatabase(const QString& uri, const QString& name)
{
    QUrl url(uri);
    url.setPath(u'/' + name);
    return url.toString();
}

} // namespace

QString serverUri()
{
    // An explicit URI wins; otherwise the uri file written into the server folder is read, and its
    // absence throws.
    const QString given = qEnvironmentVariable("KESTROM_TEST_PG_URI");
    if (!given.isEmpty()) {
        return given;
    }
    const QString folder = qEnvironmentVariable(
        "KESTROM_TEST_SERVER_DIR",
        QDir(
            qEnvironmentVariable("KESTROM_BUILD_DIR", QString::fromUtf8(KESTROM_DEFAULT_BUILD_DIR)))
            .filePath(u"test-server"_s));
    QFile file(QDir(folder).filePath(u"uri"_s));
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(u"no test server: %1 (%2); CTest starts it for tests added with SERVER"_s.arg(
            file.fileName(), file.errorString()));
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

ServerDatabase::ServerDatabase()
{
    // Unique across the processes of one run (pid) and the databases of one process (count).
    static int made = 0;
    // For example, the second database made by process 4242 is named kestrom_test_4242_2.
    m_name = u"kestrom_test_%1_%2"_s.arg(QCoreApplication::applicationPid()).arg(++made);
    // A language's collation as the database's own, as an administrator's database has: a
    // text compared without the layout's byte order would sort differently.
    administer(u"CREATE DATABASE %1 TEMPLATE template0 LOCALE_PROVIDER icu ICU_LOCALE 'en-US'"
               " LOCALE 'C.UTF-8'"_s.arg(m_name));
    m_location = withDatabase(serverUri(), m_name);
}

ServerDatabase::~ServerDatabase()
{
    // A destructor must not throw, so a failed drop is only warned about; FORCE drops it even
    // while connections are still open.
    try {
        administer(u"DROP DATABASE IF EXISTS %1 WITH (FORCE)"_s.arg(m_name));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void ServerDatabase::administer(const QString& sql)
{
    // Runs on a fresh connection to the server URI's own database, since PostgreSQL cannot create
    // or drop the database a session is connected to.
    db::openDatabase(serverUri())->execute(sql);
}

QStringList engines()
{
    return {u"sqlite"_s, u"postgresql"_s};
}

void addEngineRows()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : engines()) {
        QTest::newRow(qPrintable(engine)) << engine;
    }
}

QTestData& newEngineRow(const QString& engine, const char* name)
{
    // The "engine/name" tag lets currentEngine match the row by its prefix.
    return QTest::newRow(qPrintable(engine + u'/' + QString::fromUtf8(name)));
}

QString currentEngine()
{
    const char* tag = QTest::currentDataTag();
    const QString row = tag != nullptr ? QString::fromUtf8(tag) : QString();
    for (const QString& engine : engines()) {
        if (row == engine || row.startsWith(engine + u'/')) {
            return engine;
        }
    }
    // A missing tag, or one that matches no engine, falls back to SQLite.
    return u"sqlite"_s;
}

ScratchDatabase::ScratchDatabase(const QString& engine, int levels)
{
    // PostgreSQL gets an empty server database and then the schema; SQLite gets a file in the
    // scratch folder; any other name throws.
    if (engine == u"postgresql"_s) {
        m_server = std::make_unique<ServerDatabase>();
        m_location = m_server->location();
        db::createDatabase(m_location, levels);
    } else if (engine == u"sqlite"_s) {
        m_location = makeDatabase(m_folder.path(), levels);
    } else {
        throw Error(u"no engine "_s + engine);
    }
}

OwnServer::OwnServer()
{
    static int made = 0;
    // One folder per process and per server under the build tree, so parallel tests never share a
    // server.
    m_folder =
        builtProgram(u"test-servers/%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++made));
    runServerScript(u"start"_s, m_folder);
    // Set before reading the URI, so the stop() on failure really shuts the started server down.
    m_running = true;
    QFile file(QDir(m_folder).filePath(u"uri"_s));
    if (!file.open(QIODevice::ReadOnly)) {
        stop();
        throw Error(u"the own test server wrote no URI: "_s + file.fileName());
    }
    m_uri = QString::fromUtf8(file.readAll()).trimmed();
}

OwnServer::~OwnServer()
{
    try {
        // Stops the server before removing its folder, which the script uses while it runs.
        stop();
        QDir(m_folder).removeRecursively();
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void OwnServer::restart()
{
    runServerScript(u"restart"_s, m_folder);
    m_running = true;
}

void OwnServer::stop()
{
    if (m_running) {
        // Cleared before running the script, so a stop that throws is not retried by the
        // destructor.
        m_running = false;
        runServerScript(u"stop"_s, m_folder);
    }
}

} // namespace kestrom::test
