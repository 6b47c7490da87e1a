#pragma once

#include "walk.h"

#include <QString>

// Directories whose recorded names fold alike (places::foldKey: "Pod" and "pod") under one
// recorded parent are one place: these routines find them among a drive's entries and merge
// them, whatever the platform the walk listed them on.
namespace kestrom::monitor {

class RunLog;

// Whether the entries of slots first..last (numbered from 1) hold two leaves that fold alike.
[[nodiscard]] bool holdsCaseTwins(const WalkLists& lists, qsizetype first, qsizetype last);

// Rebuilds a drive's entries, from `first` (the root's dot entry, an index into the lists) to
// `count`, with the places that fold alike under one parent merged into the first one listed:
// its size is their sum, their breakdowns merge the same way (subdirectories that fold alike
// merge, dot entries add up), laid out again by the walk's rule. Each merge writes one
// "CaseTwin: " line to `log`. `rootPath` is the drive's recorded name; `count` becomes the
// last entry kept.
void mergeCaseTwins(WalkLists& lists, qsizetype& count, qsizetype first, const QString& rootPath,
                    RunLog& log);

} // namespace kestrom::monitor
