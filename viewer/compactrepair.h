#pragma once

#include "upkeep.h"

#include <QString>

class QWidget;

namespace kestrom::viewer {

// The names the compaction works with: the compacted copy (the database's name with its last
// character replaced by "1") and the backup (replaced by "2"). Where that would give the
// database's own name (a name already ending in "1" or "2"), the character is appended instead,
// so that neither can ever stand for the database itself.
[[nodiscard]] QString compactedCopyName(const QString& databaseFileName);
[[nodiscard]] QString backupName(const QString& databaseFileName);

// Repairs the closed database file `databaseFileName`, then compacts it, keeping a compacted copy
// of it as it was (after the repair) as the backup (kestrom::db::compactRepairDatabase). The work
// runs on a thread of its own while a progress window stands over `window`: the viewer's windows
// paint meanwhile but take no input. The database keeps every row whatever fails.
[[nodiscard]] kestrom::db::UpkeepResult runCompactRepair(QWidget* window,
                                                         const QString& databaseFileName);

// What a run did, for a message: the failure, then (when the repair found damage) each table's
// rows kept and lost and where the damaged file is kept. Empty for a run that succeeded on an
// undamaged file.
[[nodiscard]] QString compactRepairFindings(const kestrom::db::UpkeepResult& result);

// runCompactRepair() as the start-up runs it when the database cannot be opened: a failure, or
// the damage the repair found, is told in a message box over `mainWindow` (whose pointer shows
// the hourglass meanwhile).
kestrom::db::UpkeepResult CompactRepairDatabase(QWidget* mainWindow,
                                                const QString& databaseFileName);

} // namespace kestrom::viewer
