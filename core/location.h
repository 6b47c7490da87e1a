#pragma once

#include <QString>

#include <optional>

namespace kestrom {

// "dbloc.txt" in a program's folder names the central database on its first line.
inline constexpr char16_t kLocationFileName[] = u"dbloc.txt";

// The location file's first line, without its line end and otherwise unchanged; nullopt when
// the file does not exist. A file that exists but holds no line at all raises
// kestrom::Error, as does one that cannot be read.
[[nodiscard]] std::optional<QString> readLocationFile(const QString& programFolder);

// Replaces the location file with `databasePath` as its single line, ended by CR LF. Raises
// kestrom::Error when the file cannot be written; an earlier file then stays as it was.
void writeLocationFile(const QString& programFolder, const QString& databasePath);

} // namespace kestrom
