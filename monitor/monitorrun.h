#pragma once

#include <QString>

namespace kestrom::monitor {

// Exit statuses of a run.
enum RunStatus : int
{
    kRunSaved = 0,  // every step ran and the period was saved
    kRunFailed = 1, // a step failed: the log holds its "ErrMain: " or "ErrMainSave: " line
    kRunNoLog = 2,  // the log could not be created (nothing was measured or saved), or lost lines
                    // (a full disk; the run went on and saved what it measured)
    kRunUsage = 2,  // the command line held something besides --help or --version: nothing ran
};

// One monitor run: measures this node's fixed drives and directory tree and saves one stamped
// period through the gateway, logging to "volmarks.log" in `programFolder` (which also holds the
// location file). Failures of a step are logged and the run goes on; a failure while saving
// ends the run. Walk failures (an unreadable directory) are ordinary and do not fail the run.
[[nodiscard]] int Main(const QString& programFolder);

} // namespace kestrom::monitor
