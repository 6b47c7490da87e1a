#pragma once

#include "database.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTestData>
#include <QVariant>

#include <memory>
#include <optional>

namespace kestrom::test {

// Points the settings store (XDG_CONFIG_HOME) at a scratch folder for the life of the object;
// make one before anything reads a setting.
class ScratchSettings
{
public:
    ScratchSettings();
    ~ScratchSettings();
    ScratchSettings(const ScratchSettings&) = delete;
    ScratchSettings& operator=(const ScratchSettings&) = delete;

    [[nodiscard]] QString path() const { return m_dir.path(); }
    // Writes the settings file Kestrom/Kestrom.conf with `iniText` as its whole content.
    void writeIni(const QByteArray& iniText) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

// Creates a file of `size` bytes (parents made as needed); fails the test on error.
void writeFile(const QString& path, qint64 size);

// The bytes of a file; empty when it cannot be read.
[[nodiscard]] QByteArray fileBytes(const QString& path);

// Replaces a file's content; fails the test on error.
void writeBytes(const QString& path, const QByteArray& bytes);

// The DbError that `action` raises, or nullopt when it raises none.
template <typename Action> [[nodiscard]] std::optional<db::DbError> errorOf(Action&& action)
{
    try {
        action();
    } catch (const db::DbError& error) {
        return error;
    }
    return std::nullopt;
}

// Every row of a query on the database at `path`, in the query's order; raises DbError.
[[nodiscard]] QList<QVariantList> queryRows(const QString& path, const QString& sql,
                                            const db::Params& params = {});

// The rows of a query as texts, values joined by "|", sorted; raises DbError.
[[nodiscard]] QStringList rowTexts(const QString& path, const QString& sql,
                                   const db::Params& params = {});

// Gives `node` its own Todo row holding `levels`, as the configuration program would.
void addNodeRow(const QString& path, const QString& node, int levels);

// A new database in `folder` named `name`, made with the tool's own routine.
[[nodiscard]] QString makeDatabase(const QString& folder, int levels = 3,
                                   const QString& name = QStringLiteral("volmark.mdb"));

// The path of a built program of this build tree ("monitor/app/volmarks").
[[nodiscard]] QString builtProgram(const QString& relativePath);

// The PostgreSQL server of this test run: the URI of its maintenance database. CTest starts the
// server before the tests that need it (kestrom_add_test(... SERVER)) and stops it at the end;
// KESTROM_TEST_PG_URI names another server instead. Raises kestrom::Error when there is none: a
// test that needs a server fails without one, it is never skipped.
[[nodiscard]] QString serverUri();

// A new, empty database of its own on the test server, dropped (with any connection still
// open to it) when the object goes: tests that run at the same time never meet.
class ServerDatabase
{
public:
    ServerDatabase();
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    // The URI of the database.
    [[nodiscard]] const QString& location() const noexcept { return m_location; }
    // Runs one statement on the server's maintenance database (CREATE ROLE, say).
    static void administer(const QString& sql);

private:
    QString m_name;
    QString m_location;
};

// The engines every engine test runs on, as the rows of its table: "sqlite" and "postgresql".
[[nodiscard]] QStringList engines();

// The _data() of a test that runs on each engine: the column "engine" and one row per engine,
// named after it.
void addEngineRows();

// A row of a test's table for `engine`, named "engine/name": a table of cases crossed with the
// engines.
QTestData& newEngineRow(const QString& engine, const char* name);

// The engine of the current row of a test's table (the first part of its name, see
// newEngineRow), "sqlite" for a row or test of no engine. init() can make the database with it.
[[nodiscard]] QString currentEngine();

// A new Kestrom database (tables, indexes, default row holding `levels`) on `engine` (one of
// engines()): a file in a scratch folder, or a database of its own on the test server.
class ScratchDatabase
{
public:
    explicit ScratchDatabase(const QString& engine, int levels = 3);

    [[nodiscard]] const QString& location() const noexcept { return m_location; }
    [[nodiscard]] bool onServer() const noexcept { return m_server != nullptr; }
    // A scratch folder for the test's other files, whichever the engine.
    [[nodiscard]] QString folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ServerDatabase> m_server;
    QString m_location;
};

// A PostgreSQL server of a test's own, in a folder of the build tree, for a test that stops it
// (the fixture's server serves every other test). Started by the constructor, stopped at once
// (no shutdown checkpoint, as a crash would) by stop() or at the latest by the destructor;
// restart() starts it again with what it held.
class OwnServer
{
public:
    OwnServer();
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    [[nodiscard]] const QString& uri() const noexcept { return m_uri; }
    void stop();
    void restart();

private:
    QString m_folder;
    QString m_uri;
    bool m_running = false;
};

} // namespace kestrom::test
