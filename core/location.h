#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrom {

// "dbloc.txt" in a program's folder names the central database on its first line.
inline constexpr char16_t kLocationFileName[] = u"dbloc.txt";

// The longest first line a location file may hold, in bytes without its line end: a path,
// however deep, is far shorter.
inline constexpr qsizetype kMaxLocationLine = 64 * 1024;

// The location file's first line, without its line end and otherwise unchanged; nullopt when
// the file does not exist. Only that line is read. Raises kestrom::Error, naming the file, when
// it holds no line at all, when its first line is longer than kMaxLocationLine, when it cannot
// be read, and at once when it is not a regular file (a FIFO, a device or a folder).
[[nodiscard]] std::optional<QString> readLocationFile(const QString& programFolder);

// Replaces the location file with `databasePath` as its single line, ended by CR LF. A server
// location is written without its password (see withoutPassword): the password belongs in the
// client's password file, never in a file every node reads. Raises kestrom::Error when the file
// cannot be written; an earlier file then stays as it was.
void writeLocationFile(const QString& programFolder, const QString& databasePath);

// A location is a database file's path, or a PostgreSQL connection URI ("postgresql://..." or
// "postgres://...", the scheme without regard to case).
[[nodiscard]] bool isServerLocation(QStringView location);

// The location as shown to a user or written to a log: a server URI with its password (in the
// user part, or a "password" parameter) replaced by "****". A file path is unchanged.
[[nodiscard]] QString displayLocation(const QString& location);

// The location as it may be stored: a server URI with its password (in the user part, or a
// "password" parameter) taken out. A file path is unchanged.
[[nodiscard]] QString withoutPassword(const QString& location);

} // namespace kestrom
