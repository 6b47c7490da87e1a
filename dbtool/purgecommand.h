#pragma once

#include <QStringList>

namespace kestrom::dbtool {

// The usage text of "volmarkdb purge".
extern const char* const kPurgeUsage;

// "volmarkdb purge PATH [options]" with the arguments after "purge": thins the history of the
// database at PATH as the viewer's "Do it now" does, or with --dry-run tells what would go.
// Returns the exit code: 0 done, 1 the purge failed (nothing of it deleted), 2 a usage error,
// unreadable settings, or a file that cannot be opened as a Kestrom database.
[[nodiscard]] int runPurge(QStringList args);

} // namespace kestrom::dbtool
