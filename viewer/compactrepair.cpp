// Compaction and repair of the central database, as the viewer runs them (on demand from the
// Options dialog, and once when the database cannot be opened at start-up).

#include "compactrepair.h"

#include "messagebox.h"
#include "upkeep.h"

#include <QWidget>

namespace kestrom::viewer {

namespace {

// The hourglass over the main window for the life of the object, whichever way the routine ends.
class BusyPointer
{
public:
    explicit BusyPointer(QWidget* window)
        : m_window(window)
    {
        if (m_window != nullptr) {
            m_window->setCursor(Qt::WaitCursor);
        }
    }
    ~BusyPointer()
    {
        if (m_window != nullptr) {
            m_window->unsetCursor();
        }
    }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    QWidget* m_window;
};

} // namespace

QString compactedCopyName(const QString& databaseFileName)
{
    return db::derivedName(databaseFileName, u'1');
}

QString backupName(const QString& databaseFileName)
{
    return db::derivedName(databaseFileName, u'2');
}

void CompactRepairDatabase(QWidget* mainWindow, const QString& databaseFileName)
{
    BusyPointer busy(mainWindow);
    // The routine behind volmarkdb compact: its failure comes back as the step's message.
    const db::UpkeepResult result = db::compactRepairDatabase(databaseFileName);
    if (!result.ok()) {
        MessageRequest request;
        request.text = result.message();
        showMessage(mainWindow, request);
    }
}

} // namespace kestrom::viewer
