// Compaction and repair of the central database, as the viewer runs them (on demand from the
// Options dialog, and once when the database cannot be opened at start-up).

#include "compactrepair.h"

#include "backgroundwork.h"
#include "busypointer.h"
#include "messagebox.h"

#include <QApplication>
#include <QProgressDialog>

#include <memory>

using namespace Qt::StringLiterals;

namespace kestrom::viewer {

QString compactedCopyName(const QString& databaseFileName)
{
    return db::derivedName(databaseFileName, u'1');
}

QString backupName(const QString& databaseFileName)
{
    return db::derivedName(databaseFileName, u'2');
}

db::UpkeepResult runCompactRepair(QWidget* window, const QString& databaseFileName)
{
    const BusyPointer busy(window);
    // A busy bar (no steps are known) that cannot be cancelled: a compaction stopped half-way
    // would only be undone.
    QProgressDialog progress(u"Compacting and repairing %1..."_s.arg(databaseFileName), QString(),
                             0, 0, window);
    progress.setWindowTitle(QApplication::applicationDisplayName());
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setWindowFlag(Qt::WindowCloseButtonHint, false);
    progress.show();

    const auto result = std::make_shared<db::UpkeepResult>();
    runBeside(
        [result, databaseFileName] { *result = db::compactRepairDatabase(databaseFileName); });
    return *result;
}

QString compactRepairFindings(const db::UpkeepResult& result)
{
    QStringList parts;
    if (!result.ok()) {
        parts.append(result.message());
    }
    if (result.repair.damaged) {
        parts.append(result.repair.lines(result.database).join(u'\n'));
    }
    return parts.join(u"\n\n"_s);
}

db::UpkeepResult CompactRepairDatabase(QWidget* mainWindow, const QString& databaseFileName)
{
    const BusyPointer busy(mainWindow);
    const db::UpkeepResult result = runCompactRepair(mainWindow, databaseFileName);
    if (const QString findings = compactRepairFindings(result); !findings.isEmpty()) {
        MessageRequest request;
        request.text = findings;
        showMessage(mainWindow, request);
    }
    return result;
}

} // namespace kestrom::viewer
