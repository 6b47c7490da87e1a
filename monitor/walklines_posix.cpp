/*
 * Builds the walk's failure lines as lists of items, and the one plain-worded line for a directory
 * that could not be opened for listing.
 */
#include "dirs_posix.h"
#include "places.h"
#include "runlog.h"
#include "walk.h"
#include "walklines.h"

#include <cerrno>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

QStringList cappedItems(const QString& place, const QString& entry)
{
    return {u"ErrSizeTotal: "_s, formatNumber(kMaxBytes), place, entry};
}

QStringList recordedFailure(int error, const QString& mypath, const QString& myname,
                            QStringView location, qsizetype j, qsizetype i, qsizetype k,
                            const WalkLists& lists)
{
    return {u"ErrSizeDirs: "_s,
            formatNumber(error),
            systemMessage(error),
            u"mypath:"_s + mypath,
            u"myname:"_s + myname,
            u"errloc:"_s + location,
            formatNumber(j),
            formatNumber(i),
            formatNumber(k),
            formatNumber(lists.dirs.size()),
            formatNumber(lists.ds.size())};
}

QStringList summedFailure(const QString& path, int error, std::string_view entry)
{
    return {u"ErrSizeDir: "_s, formatNumber(error), systemMessage(error), path,
            places::recordedName(entry)};
}

bool unreadable(int error) noexcept
{
    // Zero or negative values are not failures, and ELOOP marks a directory skipped because it is
    // its own ancestor, so neither counts as left unread.
    return error > 0 && error != ELOOP;
}

QStringList unreadLine(const QString& path, int error)
{
    QString message = systemMessage(error);
    if (!message.isEmpty()) {
        // The system message is lowered at its first character so that it reads on after the
        // colon; an empty message is left as it is.
        message[0] = message[0].toLower();
    }
    // chopped(1) drops the recorded path's trailing backslash before the path is shown.
    return {u"could not read "_s + path.chopped(1) + u": "_s + message + u"; counted as empty"_s};
}

} // namespace kestrom::monitor
