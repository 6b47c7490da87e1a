#pragma once

#include <QStringList>
#include <QTextStream>

// `volmarkdb report`: the weekly questions answered from the command line, through the viewer's
// own queries, on a database that is only read.
namespace kestrom::report {

// Exit statuses.
inline constexpr int kDone = 0;       // answered (also with no rows)
inline constexpr int kWarning = 1;    // a disk is forecast full within --warn-days
inline constexpr int kNotFound = 1;   // the place or node asked about is recorded at no period
inline constexpr int kUsageError = 2; // a usage error, or a database that cannot be read

// Runs `volmarkdb report` with `args`, the arguments after "report": writes the answer to
// `out` and messages to `err`, and returns the exit status. `terminal` says whether `out` is a
// terminal, where the table is the default format (CSV elsewhere).
int runReport(const QStringList& args, QTextStream& out, QTextStream& err, bool terminal);

} // namespace kestrom::report
