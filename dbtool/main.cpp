// volmarkdb: makes a new, empty central database; purges old history; answers reports from one.

#include "database.h"
#include "purge.h"
#include "report.h"
#include "schema.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

constexpr auto kUsage = R"(Usage: volmarkdb create PATH [--levels N]

Creates a new Kestrom database at PATH with its tables, indexes and the default
directory level row. N is the default level (2 to 9, default 3). An existing file
is never overwritten.

Usage: volmarkdb report compare|growers|history|disks DB [options]

Answers the weekly questions from DB; "volmarkdb report --help" tells more.
)";

int usageError(const QString& message)
{
    QTextStream err(stderr);
    err << "volmarkdb: " << message << "\n" << kUsage;
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (!args.isEmpty() && args.first() == u"purge"_s) {
        return kestrom::dbtool::runPurge(args.mid(1));
    }
    if (!args.isEmpty() && args.first() == u"report"_s) {
        return kestrom::report::reportMain(args.mid(1));
    }
    if (args.contains(u"--help"_s) || args.contains(u"-h"_s)) {
        QTextStream(stdout) << kUsage << "\n" << kestrom::dbtool::kPurgeUsage;
        return 0;
    }
    if (args.isEmpty() || args.takeFirst() != u"create"_s) {
        return usageError(u"the commands are \"create\", \"purge\" and \"report\""_s);
    }
    QString path;
    int levels = kestrom::db::kDefaultLevels;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == u"--levels"_s || arg.startsWith(u"--levels="_s)) {
            QString value;
            if (arg.contains(u'=')) {
                value = arg.section(u'=', 1);
            } else if (!args.isEmpty()) {
                value = args.takeFirst();
            }
            bool ok = false;
            levels = value.toInt(&ok);
            if (!ok || levels < kestrom::db::kMinLevels || levels > kestrom::db::kMaxLevels) {
                return usageError(u"--levels takes a whole number from %1 to %2, not \"%3\""_s
                                      .arg(kestrom::db::kMinLevels)
                                      .arg(kestrom::db::kMaxLevels)
                                      .arg(value));
            }
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            return usageError(u"unknown option \"%1\""_s.arg(arg));
        } else if (path.isEmpty()) {
            path = arg;
        } else {
            return usageError(u"one PATH only (\"%1\" is one too many)"_s.arg(arg));
        }
    }
    if (path.isEmpty()) {
        return usageError(u"create needs the PATH of the new database"_s);
    }
    try {
        kestrom::db::createDatabase(path, levels);
    } catch (const kestrom::db::DbError& error) {
        QTextStream(stderr) << "volmarkdb: cannot create the database: " << error.description()
                            << "\n";
        return 1;
    }
    QTextStream(stdout) << "Created " << path << " (default directory level " << levels << ")\n";
    return 0;
}
