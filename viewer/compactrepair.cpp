// Compaction and repair of the central database, as the viewer runs them (on demand from the
// Options dialog, and once when the database cannot be opened at start-up).

#include "compactrepair.h"

#include "database.h"
#include "dberror.h"
#include "messagebox.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace kestrom::viewer {

namespace {

QString derivedName(const QString& databaseFileName, QChar last)
{
    QString name = databaseFileName;
    if (name.isEmpty()) {
        return name;
    }
    name[name.size() - 1] = last;
    return name == databaseFileName ? databaseFileName + last : name;
}

void say(QWidget* parent, const QString& text,
         MessageRequest::Icon icon = MessageRequest::Icon::None)
{
    MessageRequest request;
    request.text = text;
    request.icon = icon;
    showMessage(parent, request);
}

QString quoted(const QString& description)
{
    return u'"' + description + u'"';
}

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
    return derivedName(databaseFileName, u'1');
}

QString backupName(const QString& databaseFileName)
{
    return derivedName(databaseFileName, u'2');
}

void CompactRepairDatabase(QWidget* mainWindow, const QString& databaseFileName)
{
    BusyPointer busy(mainWindow);

    try {
        (void)db::repairDatabase(databaseFileName);
    } catch (const std::exception& error) {
        say(mainWindow, u"Error: "_s + quoted(describe(error)) + u" repairing database"_s);
        return;
    }

    const QString copy = compactedCopyName(databaseFileName);
    const QString backup = backupName(databaseFileName);

    try {
        db::compactDatabase(databaseFileName, copy);
    } catch (const std::exception& error) {
        say(mainWindow, u"Warning only: "_s + quoted(describe(error)) + u" compacting database"_s);
        return;
    }

    QFile::remove(backup);

    QFile database(databaseFileName);
    if (!database.rename(backup)) {
        say(mainWindow, u"Warning only: "_s + quoted(database.errorString()) + u" renaming "_s
                            + databaseFileName + u" to "_s + backup);
        return;
    }

    QFile compacted(copy);
    if (!compacted.rename(databaseFileName)) {
        say(mainWindow,
            u"Severe error: "_s + quoted(compacted.errorString())
                + u" renaming compacted database "_s + copy + u" to "_s + databaseFileName
                + u".  Please try to do this manually."_s,
            MessageRequest::Icon::Critical);
    }
}

} // namespace kestrom::viewer
