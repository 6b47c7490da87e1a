#pragma once

#include "runlog.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <limits>
#include <memory>

namespace kestrom::monitor {

struct Drive;

// The largest byte total: sums stop there instead of wrapping round to negative numbers.
inline constexpr qint64 kMaxBytes = std::numeric_limits<qint64>::max();

// Adds `bytes` (a length or a total, never negative) to `total`, stopping at kMaxBytes. True
// when the sum did not fit. Callers log a place once, where a total first stops at the limit: the
// totals above it, stopped in their turn, add no line.
[[nodiscard]] bool addBytes(qint64& total, qint64 bytes) noexcept;

// The log line of a total stopped at kMaxBytes: DT, "ErrSizeTotal: ", the limit, the place (a
// recorded directory path with its trailing backslash, or "node total") and the entry whose
// bytes took it past the limit.
[[nodiscard]] PrintLine cappedTotalLine(QStringView place, QStringView entry);

// The entry lists of a run: recorded paths and their byte totals, parallel and always of the
// same capacity (slots past the count hold an empty path and 0). Paths are recorded as the drive
// name followed by backslash-joined names ("C:\WINDOWS\SYSTEM", "C:\WINDOWS\." for the files
// directly in C:\WINDOWS), each name as places::recordedName maps it.
struct WalkLists
{
    QStringList dirs;
    QList<qint64> ds;

    [[nodiscard]] qsizetype capacity() const noexcept { return dirs.size(); }
    // Grows both lists to `newCapacity`, keeping their contents.
    void grow(qsizetype newCapacity);

    // The lists grow in steps of this many entries.
    static constexpr qsizetype kStep = 1111;
};

// The directory sizing walk of one drive. Sizes are sums of file sizes in bytes, each counted as
// FileSizes says (symbolic links count with their own length and are never followed); hidden
// entries count; the walk stays on the drive's file system and goes down to any depth it holds,
// with a bounded number of open directories. Failures (a directory that cannot be listed, an entry
// that vanished) each write one line to the log and never stop the walk.
//
// Directories whose recorded names fold alike (places::foldKey: "Pod" and "pod") under one
// recorded parent are recorded as one place, spelled as the first one listed, whose size is
// their sum; their breakdowns merge the same way (subdirectories that fold alike merge, dot
// entries add up). Each merge writes one "CaseTwin: " line: the recorded path, then the name
// that was merged into it.
//
// With more than one thread, the calling thread lays out the recorded directories and a pool of
// `threads` workers lists them ahead of it and sizes the subtrees below the level, each as a
// task; a worker whose subtree is still large while another waits hands part of it on. The calling
// thread takes the totals and failure lines in the order of the one-thread walk, so that entries,
// totals and log lines are the same whatever the number of threads; only it writes the log. At most
// about 90 + 4 per worker directories are open at a time, and a bounded number of results wait for
// their turn, however wide or deep the tree. What a file counts for in the totals.
enum class FileSizes
{
    // The smaller of its length and the space the file system has allocated for it, so that a
    // sparse file counts the blocks it holds, not its holes (and a compressed file what it
    // takes); a shortfall of less than kSlackBytes still counts the length, since file systems
    // that keep a small file's data in its own record report no space allocated for it. Every
    // file that is neither sparse nor compressed counts its exact length.
    Allocated,
    // Its length, whatever it takes on the disk (as `du --apparent-size`).
    Length,
};

// See FileSizes::Allocated.
inline constexpr qint64 kSlackBytes = 4096;

// The file sizes a run counts: the setting "FileSizes" (section "Options"), "allocated" (the
// default) or "length". A setting that is present but neither is described in `problem` (left as
// it is otherwise) and the default is used.
[[nodiscard]] FileSizes fileSizes(QString* problem = nullptr);

// The number of threads a run walks with: the setting "WalkThreads" (section "Options"), a whole
// number from 1 to Walker::kMaxThreads, 1 walking on the run's thread alone; without a valid
// setting, the number of cores, at least 2 and at most Walker::kMaxThreads. A setting that is
// present but not valid is described in `problem` (left as it is otherwise).
[[nodiscard]] int walkThreads(QString* problem = nullptr);

class Walker
{
public:
    // `threads` below 2 walk on the calling thread alone.
    explicit Walker(RunLog& log, int threads = 1, FileSizes sizes = FileSizes::Allocated);
    ~Walker();
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // Breaks down the drive's root: appends the root's dot entry and subdirectories behind
    // `count`, then, depth first, the breakdown of every directory whose path has fewer
    // components than `levels` (the drive counting as one). Advances `count` to the last entry
    // written and returns the byte total of the drive. The run passes depth 2.
    qint64 SizeDirs(const Drive& drive, WalkLists& lists, qsizetype& count, int depth, int levels);

    // The most threads a walk uses.
    static constexpr int kMaxThreads = 16;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestrom::monitor
