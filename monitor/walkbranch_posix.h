#pragma once

#include "dirs_posix.h"
#include "walkpool.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// What a branch of the POSIX walk keeps: the frames of the directories it is in, and the tasks it
// hands to workers (subtrees below the level, and recorded directories to list ahead).
namespace kestrom::monitor::branch {

// A subtree below the level, handed to a worker: its directory, opened and checked by the
// thread that handed it over. Set before the task is queued; read-only afterwards, but for the
// descriptor, which the worker takes over.
struct Task final : WalkTask
{
    Descriptor fd;
    FileIdentity identity;
    dev_t device = 0; // the drive's
    std::string name;
    QString parentPath; // the recorded path of its parent, with trailing backslash
    // The directories from the drive root down to its parent, for the loop check.
    std::shared_ptr<const Identities> ancestors;
    qsizetype slot = -1; // its entry in the lists, an index; -1 below the first unbroken level
    // Recorded directories listed ahead of the layout: consecutive subdirectories of one
    // directory, opened by the layout and listed by a worker (unless the layout takes the task
    // back); the layout takes them in turn, `taken` so far.
    bool listOnly = false;
    std::vector<ListedAhead> listed;
    std::size_t first = 0; // the first one's name in the layout's name stack
    std::size_t taken = 0;
};

// A frame without a name of its own: the drive root.
inline constexpr std::size_t kNoName = std::size_t(-1);

// One directory of the branch being walked.
struct Frame
{
    Descriptor fd;              // closed above the open part of the branch, or when not opened
    std::size_t name = kNoName; // its own name in the name stack; the drive root has none
    std::size_t firstChild = 0; // its subdirectories' names in the name stack
    std::size_t nextChild = 0;
    std::size_t endChild = 0;
    qint64 total = 0;
    bool capped = false; // `total` stopped at kMaxBytes: logged here or below
    // A recorded directory is broken down into a dot entry and subdirectory entries; one below
    // the level only has a total.
    bool recorded = false;
    // The entry that records this directory (its parent's subdirectory entry), as an index
    // into the lists; -1 for the drive root and below the first level that is not broken down.
    qsizetype slot = -1;
    // Recorded directories: the walk variables that their failure lines name. `depth` is that
    // of their subdirectories once listed; slots i, j, k are numbered from 1.
    int depth = 0;
    qsizetype i = 0;
    qsizetype j = 0;
    qsizetype k = 0;
    QString mypath; // recorded path with trailing backslash
    QString myname;
    // The branch's identities down to this directory, shared by the tasks of its subdirectories.
    std::shared_ptr<const Identities> ancestry;
    // Worker: subdirectories handed on to other workers, from the child `handedFrom` on, in
    // order; their Task events go out when the walk comes to them.
    std::vector<std::shared_ptr<Task>> handed;
    std::size_t handedFrom = 0;
    // Layout: its next subdirectories, opened and handed to workers to list ahead of the walk,
    // in order from `nextChild`; those up to `aheadEnd` are handed.
    std::vector<std::shared_ptr<Task>> ahead; // a few at a time
    std::size_t aheadEnd = 0;
};

} // namespace kestrom::monitor::branch
