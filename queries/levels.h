#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace kestrom::db {
class Database;
}

// The directory level of every node and the default level, as the Options dialog's Directory
// levels tab lists and saves them: one row per node ("R" as its parent) and one default row
// ("<defaultnodename>" as name and parent) in Todo.
namespace kestrom::queries {

// One Todo row as the tab lists it.
struct LevelRow
{
    QString nodeName; // Nodename as stored (the default row's is "<defaultnodename>")
    bool isDefault = false;
    // Levels as stored: -1 for a node that follows the default row; empty when the stored
    // value is no 16-bit whole number (see storedLevels).
    std::optional<qint16> levels;
    QString storedLevels; // the stored value as text, "NULL" for none: for telling the user

    friend bool operator==(const LevelRow&, const LevelRow&) = default;
};

struct LevelRows
{
    QList<LevelRow> rows;
    // Rows of an unexpected shape, left out of `rows`, each described for the user: a second
    // row for a node (or a second default row), a row whose parent is neither "R" nor the
    // default row's. The save could not tell such a row from the one listed.
    QStringList skipped;
};

// Every row of Todo in the table's order (the order the rows were added).
[[nodiscard]] LevelRows readLevels(db::Database& db);

// A row's level as the tab hands it back for saving.
struct LevelSetting
{
    QString nodeName; // not read for the default row
    bool isDefault = false;
    std::optional<qint16> level; // empty: the node follows the default (stored as -1)
};

// The setting a list row saves, from the row's level text: a node row showing "<Default>"
// follows the default; any other row saves its number. Empty for a text that holds no level
// (a stored value that could not be read and was left as it is): such a row is not written.
[[nodiscard]] std::optional<LevelSetting> levelSetting(const QString& nodeName, bool isDefault,
                                                       QStringView text);

// Writes the level of every setting into its Todo row, changed or not, in one transaction:
// the default row gets its number, a node row its number or -1. A node's row is found by its
// name without regard to case. Settings that find no row, a second setting for one row, and a
// default setting without a number are skipped and described in the result; nothing else is
// written for them. A failed write rolls the whole save back and raises the engine's error.
[[nodiscard]] QStringList saveLevels(db::Database& db, const QList<LevelSetting>& settings);

} // namespace kestrom::queries
