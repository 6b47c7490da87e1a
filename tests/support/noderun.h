#pragma once

#include "kesz.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace kestrom::test {

// One node's monitor run at `stamp`: its drives' bytes and its entries (paths below the node,
// laid out as the walk lays them out). Tests that use it link the gateway.
struct NodeRun
{
    QString node;
    QDateTime stamp;
    QStringList drives;
    QList<qint64> free;
    QList<qint64> size;
    QStringList dirs;
    QList<qint64> bytes;
};

// Saves `run` into the database at `path` exactly as the monitor saves a run.
inline void saveRun(const QString& path, const NodeRun& run)
{
    Kesz kesz(QString(), {});
    kesz.useDatabase(path);
    kesz.setNodename(run.node);
    kesz.setPdate(run.stamp);
    qint64 total = 0;
    for (qsizetype i = 0; i < run.dirs.size(); ++i) {
        if (run.drives.contains(run.dirs[i])) {
            total += run.bytes[i];
        }
    }
    kesz.beginSave();
    kesz.SaveFree(run.drives, run.free, run.size, run.drives.size());
    kesz.SaveDirs(run.dirs, run.bytes, run.dirs.size(), total);
    kesz.AddPeriod(kesz.pdate());
    kesz.commitSave();
}

} // namespace kestrom::test
