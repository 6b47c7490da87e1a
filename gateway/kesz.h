#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrom::db {
class Database;
class Transaction;
} // namespace kestrom::db

// The monitor's and the configuration program's one way into the central database. An object
// finds the database through the location file of the program's folder, fixes the period stamp
// of the run when it is created, and opens the database inside every call (never between),
// except while a save is open (beginSave to commitSave): then the three save calls of one run
// share one connection and one transaction, so that a run's period lands whole or not at all.
// Failures raise kestrom::Error (kestrom::db::DbError from the engine) with a description.
class Kesz
{
public:
    // Shows the one message the class has ("Database must be configured, ..."): a message box
    // in the configuration program, the log and standard error in the monitor.
    using MessageSink = std::function<void(const QString& text)>;
    // Hears what the gateway put right on the way (a stored level outside the valid range).
    using NoticeSink = std::function<void(const QString& text)>;

    static constexpr qint64 kSkip = -13;

    // `programFolder` holds "dbloc.txt"; `now` is the moment the run started.
    Kesz(QString programFolder, MessageSink showMessage,
         const QDateTime& now = QDateTime::currentDateTime());

    // Properties.
    [[nodiscard]] const QDateTime& pdate() const noexcept { return m_pdate; }
    void setPdate(const QDateTime& stamp) { m_pdate = stamp; }
    [[nodiscard]] const QString& defaultnodename() const noexcept { return m_defaultnodename; }
    [[nodiscard]] qint64 SKIP() const noexcept { return m_skip; }
    void setSKIP(qint64 skip) noexcept { m_skip = skip; }
    [[nodiscard]] const QString& nodename() const noexcept { return m_nodename; }
    // The node name is recorded as a file name would be (a backslash becomes "/"), so that one
    // node's path never reaches into another's; it reads back as recorded.
    void setNodename(const QString& name);

    void setNoticeSink(NoticeSink sink) { m_notice = std::move(sink); }

    // The level of the default row of Todo.
    [[nodiscard]] qint16 DefaultDefaultLevel();
    // The level that applies to this node; creates the node's Todo row (holding -1, "follow the
    // default") when the node has none. A stored level outside 2 to 9 (or not a number) is
    // told to the notice sink and the nearest valid level is used: below 2 gives 2, above 9
    // gives 9; a node row holding no number follows the default, a default row holding none
    // gives the level of a new database.
    [[nodiscard]] qint16 DefaultLevel();
    // Re-reads the location file: its first line, unchanged, or empty when there is no file.
    void GetDBFilename();
    // Adds the period's row; a stamp already present is passed over silently.
    void AddPeriod(const QDateTime& stamp);
    // Saves the run's directory entries (paths below the node, such as "C:\WINDOWS"), the node's
    // row and the Parents rows; the first n entries of d and s are used (an n beyond a list
    // raises DbError before anything is written). Replaces rows that an earlier run of this node
    // left with the same stamp.
    void SaveDirs(const QStringList& d, const QList<qint64>& s, qsizetype n, qint64 nodetotal);
    // Saves one Disks row per drive, the first n of the lists; replaces rows of an earlier run
    // of this node and stamp.
    void SaveFree(const QStringList& d, const QList<qint64>& f, const QList<qint64>& t,
                  qsizetype n);
    // Stores `l` as this node's level, unless it equals the default row's level.
    void SetDefaultLevel(qint16 l);
    // On a server whose logins are mapped to nodes: why this node may not save under the
    // connection's login (the login writes another node), or empty when it may. Raises
    // DbError when the database cannot be reached.
    [[nodiscard]] QString loginRefusal();
    // Records the node's monitor log path in its Todo row.
    void SetLogFile(const QString& logfilename);

    // How long every call waits for another program's lock on the database before it fails
    // (by default the engine's minute). With a limit set here, taking the write lock tells the
    // notice sink when it starts to wait and when it has the lock; past the limit the call
    // fails, saying how long it waited.
    void setLockWait(std::chrono::seconds limit);

    // Opens the run's save: SaveFree, SaveDirs and AddPeriod until commitSave() write into one
    // transaction (the write lock is taken here, waiting for other writers up to the lock
    // wait). Destroying the object or abandonSave() before commitSave() leaves nothing of the
    // run.
    void beginSave();
    void commitSave();
    void abandonSave() noexcept;

    // The database path as last read from the location file.
    [[nodiscard]] const QString& dbpath() const noexcept { return m_dbpath; }
    // Uses the database at `path` instead of the location file's (tools that write sample
    // histories through the same save path).
    void useDatabase(const QString& path);
    // Saves that do not wait for the disk (no sync, the undo journal kept in memory): only for
    // tools that fill a file of their own making (a sample history). A crash or power loss
    // during such a save may leave the file damaged.
    void setScratchSaves(bool scratch) noexcept { m_scratchSaves = scratch; }

    ~Kesz();
    Kesz(const Kesz&) = delete;
    Kesz& operator=(const Kesz&) = delete;

private:
    // The open save's connection, or a connection of its own in `owned` for this call.
    [[nodiscard]] kestrom::db::Database& connection(std::unique_ptr<kestrom::db::Database>& owned);
    // Begins a write transaction on `db` (the write lock), waiting up to the lock wait.
    [[nodiscard]] std::unique_ptr<kestrom::db::Transaction> beginWrite(kestrom::db::Database& db);
    void notice(const QString& text) const;
    [[nodiscard]] QString nodePath() const;
    void requireNode() const;
    [[nodiscard]] qint16 validLevel(const QVariant& stored, bool defaultRow) const;

    QString m_programFolder;
    QString m_dbpath;
    bool m_locationFound = false; // the location file exists (its first line may be blank)
    QDateTime m_pdate;
    QString m_defaultnodename;
    qint64 m_skip = kSkip;
    QString m_nodename;
    NoticeSink m_notice;
    std::chrono::seconds m_lockWait{0}; // 0: the engine's own
    bool m_takingLock = false;          // inside beginWrite: a wait there is told
    QElapsedTimer m_waiting;            // since the current wait for the write lock began
    bool m_scratchSaves = false;
    std::unique_ptr<kestrom::db::Database> m_saveDb;
    std::unique_ptr<kestrom::db::Transaction> m_saveTransaction;
};

// This computer's name as the system reports it (the host name), trimmed; empty on failure.
[[nodiscard]] QString GetNodeName();
