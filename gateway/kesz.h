#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kestrom::db {
class Database;
}

// The monitor's and the configuration program's one way into the central database. An object
// finds the database through the location file of the program's folder, fixes the period stamp
// of the run when it is created, and opens the database inside every call (never between).
// Failures raise kestrom::db::DbError with the engine's description. Every save call is one
// transaction: a failed or killed save leaves nothing of itself.
class Kesz
{
public:
    // Shows the one message the class has ("Database must be configured, ..."): a message box
    // in the configuration program, the log and standard error in the monitor.
    using MessageSink = std::function<void(const QString& text)>;

    static constexpr qint64 kSkip = -13;

    // `programFolder` holds "dbloc.txt"; `now` is the moment the run started.
    Kesz(QString programFolder, MessageSink showMessage,
         const QDateTime& now = QDateTime::currentDateTime());

    // Properties.
    [[nodiscard]] const QDateTime& pdate() const noexcept { return m_pdate; }
    void setPdate(const QDateTime& stamp) { m_pdate = stamp; }
    [[nodiscard]] const QString& defaultnodename() const noexcept { return m_defaultnodename; }
    void setDefaultnodename(const QString& name) { m_defaultnodename = name; }
    [[nodiscard]] qint64 SKIP() const noexcept { return m_skip; }
    void setSKIP(qint64 skip) noexcept { m_skip = skip; }
    [[nodiscard]] const QString& nodename() const noexcept { return m_nodename; }
    void setNodename(const QString& name) { m_nodename = name; }

    // The level of the default row of Todo.
    [[nodiscard]] qint16 DefaultDefaultLevel();
    // The level that applies to this node; creates the node's Todo row (holding -1, "follow the
    // default") when the node has none.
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
    // Records the node's monitor log path in its Todo row.
    void SetLogFile(const QString& logfilename);

    // The database path as last read from the location file.
    [[nodiscard]] const QString& dbpath() const noexcept { return m_dbpath; }

private:
    [[nodiscard]] std::unique_ptr<kestrom::db::Database> open() const;
    [[nodiscard]] QString nodePath() const;

    QString m_programFolder;
    QString m_dbpath;
    bool m_locationFound = false; // the location file exists (its first line may be blank)
    QDateTime m_pdate;
    QString m_defaultnodename;
    qint64 m_skip = kSkip;
    QString m_nodename;
};

// This computer's name as the system reports it (the host name), trimmed; empty on failure.
[[nodiscard]] QString GetNodeName();
