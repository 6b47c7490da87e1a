#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <string_view>

namespace kestrom::monitor {
struct WalkLists;
}

// The items of the walk's failure lines (the log puts the date and time before them), made on
// whichever thread meets the failure. Paths are recorded paths with their trailing backslash;
// `entry` is a name as listed.
namespace kestrom::monitor {

// A total stopped at kMaxBytes in `place`, by `entry` (already a recorded name).
[[nodiscard]] QStringList cappedItems(const QString& place, const QString& entry);

// A recorded directory that could not be opened, listed or read at step `location`, with the
// walk variables that tell where it was: the subdirectory name last met, its entry slots j, i, k
// (numbered from 1) and the sizes of the lists.
[[nodiscard]] QStringList recordedFailure(int error, const QString& mypath, const QString& myname,
                                          QStringView location, qsizetype j, qsizetype i,
                                          qsizetype k, const WalkLists& lists);

// A directory below the level, or one of its entries, that could not be read.
[[nodiscard]] QStringList summedFailure(const QString& path, int error, std::string_view entry);

// Follows the failure line of a directory that could not be opened for listing, in words a
// reader of the log takes in at once. A directory not entered because it is its own ancestor was
// not left unread.
[[nodiscard]] bool unreadable(int error) noexcept;
[[nodiscard]] QStringList unreadLine(const QString& path, int error);

} // namespace kestrom::monitor
