// The database the main window works on: the stored file, or else one the user chooses in the
// Options dialog (which offers the database file alone then), or the end of the program. Never
// a dead end: a file that cannot be opened leads to the choice again.
#include "clientutilities.h"
#include "frmoptions.h"
#include "kestromc.h"
#include "kestromcinternal.h"

bool KestromC::OpenCentralDatabase()
{
    const Opening opening = openStoredDatabase();
    if (opening != Opening::Failed) {
        return opening == Opening::Opened;
    }
    return chooseCentralDatabase();
}

bool KestromC::chooseCentralDatabase()
{
    for (;;) {
        frmOptions options(*this, this);
        options.showModal();
        if (m_ended) {
            return false;
        }
        if (options.result() != QDialog::Accepted || !viewer::locationExists(m_databaseFileName)) {
            endProgram(); // left without a usable file
            return false;
        }
        // Another file gets its own one repair.
        const Opening opening = openStoredDatabase();
        if (opening != Opening::Failed) {
            return opening == Opening::Opened;
        }
    }
}
