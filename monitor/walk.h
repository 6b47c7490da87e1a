#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace kestrom::monitor {

class RunLog;
struct Drive;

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

// The directory sizing walk of one drive. Sizes are sums of file lengths in bytes (symbolic
// links count with their own length and are never followed); hidden entries count; the walk
// stays on the drive's file system. Failures (a directory that cannot be listed, an entry that
// vanished) each write one line to the log and never stop the walk.
class Walker
{
public:
    explicit Walker(RunLog& log);
    ~Walker();
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // Breaks down the drive's root: appends the root's dot entry and subdirectories behind
    // `count`, then, depth first, the breakdown of every directory whose path has fewer
    // components than `levels` (the drive counting as one). Advances `count` to the last entry
    // written and returns the byte total of the drive. The run passes depth 2.
    qint64 SizeDirs(const Drive& drive, WalkLists& lists, qsizetype& count, int depth, int levels);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestrom::monitor
