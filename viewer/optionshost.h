#pragma once

#include <QString>

namespace kestrom::db {
class Database;
}

namespace kestrom::viewer {

// What the Options dialog needs of the window that opens it: the database in use, closing and
// reopening it around a compaction, ending the program when the user quits, and being told what
// OK and a purge changed. The main window implements it; the dialog knows nothing else of it.
class OptionsHost
{
public:
    // The database file in use, and its open database (nullptr while none is open).
    [[nodiscard]] virtual const QString& DatabaseFileName() const = 0;
    virtual void setDatabaseFileName(const QString& name) = 0;
    [[nodiscard]] virtual db::Database* database() const = 0;
    // Around a compaction, which needs the file closed. reopenDatabase() opens the stored
    // database file again (waiting for locks, with one repair) and asks nothing: false when it
    // could not (the failure was told) or the program ended. The dialog then closes, with no
    // database open; the window that opened it has the user choose another one.
    virtual void CloseCentralDatabase() = 0;
    virtual bool reopenDatabase() = 0;
    // Ends the program at once: the user chose to quit.
    virtual void endProgram() = 0;
    // OK stored the list's sort column (0 to 3) and order (0 ascending, 1 descending).
    virtual void setListSort(int column, int order) = 0;
    // OK stored another rule for the period compared with the newest ("CompareWhen").
    virtual void comparisonChanged() = 0;
    // A purge removed periods.
    virtual void historyPurged() = 0;

protected:
    ~OptionsHost() = default;
};

} // namespace kestrom::viewer
