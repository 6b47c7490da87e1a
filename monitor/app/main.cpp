// volmarks: the monitor, started by a scheduler on every node. It takes no arguments besides
// --help and --version, which print and end without measuring anything.

#include "monitorrun.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// Printed as it stands for --help, and after the error line for any argument that is not
// understood.
constexpr QStringView kUsage =
    u"Usage: volmarks [--help | --version]\n"
    "\n"
    "Measures this computer's fixed drives and directory tree and saves them as one period in\n"
    "the central database named by dbloc.txt in the program's folder. The run's log is\n"
    "volmarks.log in the same folder. Exit status: 0 saved, 1 a step failed or nothing was\n"
    "saved, 2 the log could not be written or the command line is wrong.\n";

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    // Drops the program name. Only a lone --help, -h or --version is accepted; "--help --version"
    // has two arguments, so it is rejected even though both are known.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty()) {
        const QString& first = arguments.first();
        if (arguments.size() == 1 && (first == u"--help"_s || first == u"-h"_s)) {
            QTextStream(stdout) << kUsage;
            return 0;
        }
        if (arguments.size() == 1 && first == u"--version"_s) {
            QTextStream(stdout) << "volmarks " << KESTROM_VERSION << "\n";
            return 0;
        }
        // Names only the first argument, even when the fault lies in a later one.
        QTextStream(stderr) << "volmarks: unexpected argument: " << first << "\n\n" << kUsage;
        return kestrom::monitor::kRunUsage;
    }
    // With no arguments the run measures, given the program's own folder, where the usage text
    // places dbloc.txt and volmarks.log.
    return kestrom::monitor::Main(QCoreApplication::applicationDirPath());
}
