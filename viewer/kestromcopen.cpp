// The main window's opening of the stored database file: waiting while another program holds it
// locked, and one repair of a damaged file. It asks the user nothing: choosing another file is
// left to the callers above.
#include "backgroundwork.h"
#include "clientutilities.h"
#include "compactrepair.h"
#include "frmstartup.h"
#include "kestromc.h"
#include "kestromcinternal.h"
#include "location.h"
#include "schema.h"
#include "screenreader.h"
#include "windowparts.h"

#include <memory>
#include <optional>

namespace {

// How long an open may take before the window says that it waits for the database (ms): a
// file that is not locked opens far sooner.
constexpr int kSayBusyAfterMs = 700;

// Opens `file` read-write (read-only where it may only be read: a copy on a read-only share)
// and checks that it holds a Kestrom database; a failure is kept in `attempt`. Runs on a
// thread of its own.
void openDatabaseFile(const QString& file, KestromC::OpenAttempt& attempt)
{
    try {
        std::unique_ptr<db::Database> database;
        try {
            database = db::openDatabase(file, db::OpenMode::ReadWrite);
        } catch (const db::DbError& error) {
            if (error.kind() != kestrom::Error::Kind::ReadOnly) {
                throw;
            }
            database = db::openDatabase(file, db::OpenMode::ReadOnly);
        }
        // A file that opens but lacks a table, or whose Todo rows cannot be found, is as
        // unusable as one that does not open: it gets the same one repair.
        db::verifyDatabase(*database);
        attempt.database = std::move(database);
    } catch (const kestrom::Error& error) {
        attempt.failure = error.description();
        attempt.kind = error.kind();
    } catch (const std::exception& error) {
        attempt.failure = describe(error);
    }
}

} // namespace

KestromC::Opening KestromC::openStoredDatabase()
{
    bool repaired = false;
    for (;;) {
        // The setting holds a server URI without its password; a password given in Options
        // during this run stays in memory for it.
        const QString stored =
            kestrom::readSettingText(u"Options", u"dbFilename", m_databaseFileName);
        if (stored != kestrom::withoutPassword(m_databaseFileName)) {
            m_databaseFileName = stored;
        }
        if (!viewer::locationExists(m_databaseFileName)) {
            return Opening::Failed;
        }
        // The screen reads' own connection is made meanwhile, not after: on a server each
        // connection is a new server process, and the two starting together save one's wait.
        m_screenReader->prepare(m_databaseFileName);
        std::optional<OpenAttempt> attempt = openWaitingForLocks(m_databaseFileName);
        if (!attempt) {
            return Opening::Ended; // the program ended while it waited
        }
        if (attempt->database != nullptr) {
            m_database = std::move(attempt->database);
            showReadOnlyNote();
            return Opening::Opened;
        }
        const QString shown = kestrom::displayLocation(m_databaseFileName);
        QString failure = attempt->failure;
        failure.replace(m_databaseFileName, shown);
        // A server that cannot be reached, refuses the login or lacks the database is no case
        // for a repair: the message names the server and the database, and the Options dialog
        // follows, as for a missing file.
        if (kestrom::isServerLocation(m_databaseFileName)) {
            // The server's message names the location already as a rule; it is named once.
            kestrom::showError(this, failure,
                               failure.contains(shown)
                                   ? u"Unable to open the database"_s
                                   : u"Unable to open the database %1"_s.arg(shown));
            return Opening::Failed;
        }
        // Only damage is repaired: a file that is busy, missing, unreadable or of a newer
        // program is no case for a repair.
        const bool damaged = attempt->kind == kestrom::Error::Kind::NotADatabase
                             || attempt->kind == kestrom::Error::Kind::Other;
        if (damaged && !repaired) {
            (void)viewer::CompactRepairDatabase(this, m_databaseFileName);
            repaired = true;
            continue;
        }
        kestrom::showError(this, failure,
                           u"Unable to open database, please try a compact/repair"_s);
        return Opening::Failed;
    }
}

bool KestromC::reopenDatabase()
{
    return openStoredDatabase() == Opening::Opened;
}

std::optional<KestromC::OpenAttempt> KestromC::openWaitingForLocks(const QString& file)
{
    const QString waiting =
        u"Waiting for the database %1: another program is using it.  Kestrom goes on when it "
        u"is free."_s.arg(kestrom::displayLocation(file));
    const auto sayBusy = [this, &waiting] {
        // The splash would stand over what the window says.
        if (m_splash != nullptr) {
            m_splash->ByeForm();
        }
        m_picStartup->setText(waiting);
        setStatus(waiting);
    };
    viewer::BackgroundWait wait;
    wait.keepWaiting = [this] {
        return !m_ended;
    };
    wait.whileSlow = sayBusy;
    wait.slowAfterMs = kSayBusyAfterMs;
    for (;;) {
        // Opened on a thread of its own: the engine waits there for a lock another program
        // holds (a compaction, a long save), while the window answers (and may be closed).
        const auto attempt = std::make_shared<OpenAttempt>();
        if (!viewer::runBeside([attempt, file] { openDatabaseFile(file, *attempt); }, wait)) {
            return std::nullopt;
        }
        if (attempt->database != nullptr || attempt->kind != kestrom::Error::Kind::Busy) {
            if (m_picStartup->text() == waiting) {
                m_picStartup->setText(u"Loading..."_s);
                setStatus(QString());
            }
            return std::move(*attempt);
        }
        sayBusy(); // still locked after the engine's whole wait: wait again
    }
}
