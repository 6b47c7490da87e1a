#pragma once

#include "database.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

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

} // namespace kestrom::test
