#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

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

// A new database in `folder` named `name`, made with the tool's own routine.
[[nodiscard]] QString makeDatabase(const QString& folder, int levels = 3,
                                   const QString& name = QStringLiteral("volmark.mdb"));

// The path of a built program of this build tree ("monitor/app/volmarks").
[[nodiscard]] QString builtProgram(const QString& relativePath);

} // namespace kestrom::test
