// The parts of the walk that every platform shares: totals that stop at the largest count, the
// entry lists, and the settings a run walks with.

#include "walk.h"

#include "settings.h"

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace kestrom::monitor {

bool addBytes(qint64& total, qint64 bytes) noexcept
{
    // The compiler builtin stores the wrapped sum and reports the overflow, and the total is then
    // pinned to kMaxBytes. Because bytes is never negative, only the upper end can be passed.
    if (__builtin_add_overflow(total, bytes, &total)) {
        total = kMaxBytes;
        return true;
    }
    return false;
}

PrintLine cappedTotalLine(QStringView place, QStringView entry)
{
    return PrintLine(RunLog::now()).zone(u"ErrSizeTotal: ").zone(kMaxBytes).zone(place).zone(entry);
}

void WalkLists::grow(qsizetype newCapacity)
{
    // Never shrinks: a smaller capacity leaves both lists as they are. Both are resized together,
    // so they always keep the same size.
    if (newCapacity > dirs.size()) {
        dirs.resize(newCapacity);
        ds.resize(newCapacity);
    }
}

int walkThreads(QString* problem)
{
    const unsigned cores = std::thread::hardware_concurrency();
    // A core count of 0 (unknown) or 1 still gives 2 threads, and 32 cores give 16.
    const int byCores = std::clamp(int(cores), 2, Walker::kMaxThreads);
    const QString text = readSettingText(u"Options", u"WalkThreads", QString()).trimmed();
    if (text.isEmpty()) {
        return byCores;
    }
    bool isNumber = false;
    const int threads = text.toInt(&isNumber);
    // A valid setting may be 1, which is below the two-thread floor of the core-based default.
    if (isNumber && threads >= 1 && threads <= Walker::kMaxThreads) {
        return threads;
    }
    if (problem != nullptr) {
        *problem = u"The setting WalkThreads (%1) is not a whole number from 1 to %2; %3 threads "
                   u"walk"_s.arg(text)
                       .arg(Walker::kMaxThreads)
                       .arg(byCores);
    }
    return byCores;
}

FileSizes fileSizes(QString* problem)
{
    const QString text = readSettingText(u"Options", u"FileSizes", QString()).trimmed();
    // After trimming, the match ignores case, so "Allocated" and "LENGTH" are both accepted.
    if (text.isEmpty() || text.compare(u"allocated"_s, Qt::CaseInsensitive) == 0) {
        return FileSizes::Allocated;
    }
    if (text.compare(u"length"_s, Qt::CaseInsensitive) == 0) {
        return FileSizes::Length;
    }
    if (problem != nullptr) {
        *problem = u"The setting FileSizes (%1) is neither allocated nor length; files count "
                   u"their allocated space"_s.arg(text);
    }
    return FileSizes::Allocated;
}

} // namespace kestrom::monitor
