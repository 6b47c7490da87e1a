#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace kestrom::db {
class Database;
}

// Copies a whole history from one central database into another, whatever engine holds either:
// every row is read and written through the engine layer, so a network moves from a file to a
// server (or back) in one command.
namespace kestrom::dbtool {

struct TableCopy
{
    QString table;
    qint64 source = 0; // rows the source holds
    qint64 copied = 0; // rows added to the target
    qint64 merged = 0; // rows the target held already: Periods stamps it records too, Todo rows
                       // of the same node and place (given the source's level and log file)
};

struct CopyProgress
{
    QString table;
    qint64 rows = 0;  // of this table, read so far
    qint64 total = 0; // of this table in the source
};

// Copies every row of Periods, Dirs, Parents, Disks and Todo of `from` into `to`, in one
// transaction on `to`, and checks that `to` then holds as many rows of each table as it held
// before plus what the source gave. A target that records periods (or Dirs rows) already is
// refused unless `append`; an append that would record a node at a stamp that the target
// records it at too (two histories of one node mixed into one period) is refused whatever is
// asked. On any failure nothing of the copy is left in `to`, and kestrom::Error says why.
// `progress` is called every few thousand rows.
QList<TableCopy> copyHistory(db::Database& from, db::Database& to, bool append,
                             const std::function<void(const CopyProgress&)>& progress = {});

} // namespace kestrom::dbtool
