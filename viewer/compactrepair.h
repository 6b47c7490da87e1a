#pragma once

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
// of it as it was (after the repair) as the backup (kestrom::db::compactRepairDatabase). Reports
// a failure in a message box over `mainWindow` (whose pointer shows the hourglass meanwhile);
// callers cannot tell whether it succeeded. The database keeps every row whatever fails.
void CompactRepairDatabase(QWidget* mainWindow, const QString& databaseFileName);

} // namespace kestrom::viewer
