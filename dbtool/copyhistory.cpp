#include "copyhistory.h"

#include "database.h"
#include "error.h"
#include "places.h"
#include "schema.h"
#include "stamps.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrom::dbtool {

namespace {

// How a column's value is carried from one engine to the other.
enum class Kind
{
    Text,
    Stamp, // a period stamp: the database text, whether the engine hands a text or a date-time
    Int64,
};

struct Column
{
    QString name;
    Kind kind;
};

struct HistoryTable
{
    QString name;
    QList<Column> columns;
};

// The history tables, each row carried whole (key columns too: both engines fold them alike).
const QList<HistoryTable>& historyTables()
{
    // This order sets the order of the copies after Periods, which copyHistory matches by position
    // against its own list of names when it compares counts, so the two lists must keep the same
    // order.
    static const QList<HistoryTable> tables = {
        {u"Dirs"_s,
         {{u"pdate"_s, Kind::Stamp},
          {u"Dir"_s, Kind::Text},
          {u"DirParent"_s, Kind::Text},
          {u"Volmark"_s, Kind::Int64},
          {u"DirKey"_s, Kind::Text},
          {u"DirParentKey"_s, Kind::Text}}},
        {u"Parents"_s,
         {{u"pdate"_s, Kind::Stamp},
          {u"DirParent"_s, Kind::Text},
          {u"DirParentKey"_s, Kind::Text}}},
        {u"Disks"_s,
         {{u"pdate"_s, Kind::Stamp},
          {u"Disk"_s, Kind::Text},
          {u"DiskParent"_s, Kind::Text},
          {u"DiskFree"_s, Kind::Int64},
          {u"DiskSize"_s, Kind::Int64},
          {u"DiskKey"_s, Kind::Text},
          {u"DiskParentKey"_s, Kind::Text}}},
    };
    return tables;
}

QString stampText(const db::Row& row, int column)
{
    const QVariant value = row.value(column);
    // Stamps are compared as text in sets and written as text, so one engine's date-time and
    // another's text for the same stamp give the same key.
    return value.typeId() == QMetaType::QDateTime ? dateTimeText(value.toDateTime())
                                                  : value.toString();
}

qint64 rowCount(db::Database& db, const QString& table)
{
    qint64 count = 0;
    db.forEach(u"SELECT COUNT(*) FROM %1"_s.arg(table), {},
               [&count](const db::Row& row) { count = row.int64(0); });
    return count;
}

bool holdsRows(db::Database& db, const QString& table)
{
    bool any = false;
    // One row is enough to tell, and a table with no row leaves `any` false.
    db.forEach(u"SELECT pdate FROM %1 LIMIT 1"_s.arg(table), {},
               [&any](const db::Row&) { any = true; });
    return any;
}

// "stamp|node key" of every node a database records, at every stamp it records it at.
QSet<QString> nodeStamps(db::Database& db)
{
    QSet<QString> stamps;
    db.forEach(
        u"SELECT pdate, DirKey FROM Dirs WHERE DirParentKey = ?"_s, {places::kRootKey.toString()},
        [&stamps](const db::Row& row) { stamps.insert(stampText(row, 0) + u'|' + row.text(1)); });
    return stamps;
}

// Reports progress every so many rows: often enough for a terminal line, rarely enough to cost
// nothing.
constexpr qint64 kProgressRows = 20'000;

class Copier
{
public:
    Copier(db::Database& from, db::Database& to,
           const std::function<void(const CopyProgress&)>& progress)
        : m_from(from)
        , m_to(to)
        , m_progress(progress)
    {}

    TableCopy periods(const QSet<QString>& targetStamps)
    {
        TableCopy copy = begin(u"Periods"_s);
        const auto inserter = m_to.rowInserter(copy.table, {u"pdate"_s});
        // A stamp the target records already is counted as merged and not inserted again. Either
        // way the row goes through step, so copied plus merged reaches source once every row has
        // been read.
        m_from.forEach(u"SELECT pdate FROM Periods"_s, {}, [&](const db::Row& row) {
            const QString stamp = stampText(row, 0);
            if (targetStamps.contains(stamp)) {
                ++copy.merged;
            } else {
                inserter->setText(0, stamp);
                inserter->insert();
                ++copy.copied;
            }
            step(copy);
        });
        return copy;
    }

    TableCopy history(const HistoryTable& table)
    {
        TableCopy copy = begin(table.name);
        QStringList names;
        for (const Column& column : table.columns) {
            names.append(column.name);
        }
        const auto inserter = m_to.rowInserter(table.name, names);
        // The SELECT lists the columns in the order of `names`, so index c is the same column in
        // the row and in the inserter.
        m_from.forEach(u"SELECT %1 FROM %2"_s.arg(names.join(u", "_s), table.name), {},
                       [&](const db::Row& row) {
                           for (int c = 0; c < table.columns.size(); ++c) {
                               switch (table.columns[c].kind) {
                               case Kind::Stamp:
                                   inserter->setText(c, stampText(row, c));
                                   break;
                               case Kind::Text:
                                   inserter->setText(c, row.text(c));
                                   break;
                               case Kind::Int64:
                                   inserter->setInt64(c, row.int64(c));
                                   break;
                               }
                           }
                           inserter->insert();
                           ++copy.copied;
                           step(copy);
                       });
        return copy;
    }

    // Todo rows are few and carry NULLs (a level or log file not set yet): each one is found
    // through the table's index and changed, or added when the target has no row for its node
    // and place (the default row is in every database).
    TableCopy todo()
    {
        TableCopy copy = begin(u"Todo"_s);
        struct TodoRow
        {
            QString nodename, dirParent;
            QVariant levels, logFile;
        };
        QList<TodoRow> rows;
        m_from.forEach(u"SELECT Nodename, DirParent, Levels, LogFile FROM Todo"_s, {},
                       [&rows](const db::Row& row) {
                           // A NULL level or log file is kept as an invalid QVariant, not as 0 or
                           // an empty text.
                           rows.append({row.text(0), row.text(1),
                                        row.isNull(2) ? QVariant() : QVariant(row.int64(2)),
                                        row.isNull(3) ? QVariant() : QVariant(row.text(3))});
                       });
        const auto table = m_to.openTable(copy.table);
        table->setIndex(u"Todo");
        for (const TodoRow& row : rows) {
            // Both branches then set Levels and LogFile from the source, so a merged row, such as
            // the default row, takes the source's level and log file.
            if (table->seek({row.nodename, row.dirParent})) {
                table->edit();
                ++copy.merged;
            } else {
                table->addNew();
                table->setField(u"Nodename", row.nodename);
                table->setField(u"DirParent", row.dirParent);
                ++copy.copied;
            }
            table->setField(u"Levels", row.levels);
            table->setField(u"LogFile", row.logFile);
            table->update();
        }
        return copy;
    }

private:
    TableCopy begin(const QString& table)
    {
        TableCopy copy;
        copy.table = table;
        // The count is taken inside copyHistory's read transaction, so it sees the same state as
        // the rows read after it.
        copy.source = rowCount(m_from, table);
        return copy;
    }

    void step(const TableCopy& copy)
    {
        const qint64 rows = copy.copied + copy.merged;
        // With 45,000 rows, progress is reported at 20,000, 40,000 and 45,000; a table with no
        // rows never reaches step and reports nothing.
        if (m_progress && (rows % kProgressRows == 0 || rows == copy.source)) {
            m_progress({copy.table, rows, copy.source});
        }
    }

    db::Database& m_from;
    db::Database& m_to;
    // This is a reference to the caller's function: a Copier lives only within the copyHistory
    // call that made it.
    const std::function<void(const CopyProgress&)>& m_progress;
};

} // namespace

QList<TableCopy> copyHistory(db::Database& from, db::Database& to, bool append,
                             const std::function<void(const CopyProgress&)>& progress)
{
    db::verifyDatabase(from);
    db::verifyDatabase(to);
    // One state of the source for the whole copy, whatever monitors write into it meanwhile.
    db::ReadTransaction read(from);
    db::Transaction write(to);

    // Without append, one row in Periods or in Dirs is enough to refuse.
    if (!append && (holdsRows(to, u"Periods"_s) || holdsRows(to, u"Dirs"_s))) {
        throw Error(u"the target records periods already; add --append to copy the history "
                    u"beside them"_s);
    }
    // The earliest node and stamp both record is named.
    QStringList both = (nodeStamps(to) & nodeStamps(from)).values();
    if (!both.isEmpty()) {
        std::sort(both.begin(), both.end());
        throw Error(u"both databases record the node \"%1\" at %2: its two histories cannot be "
                    u"mixed into one period, nothing is copied"_s.arg(
                        both.front().section(u'|', 1), both.front().section(u'|', 0, 0)));
    }
    QSet<QString> targetStamps;
    // The stamps are gathered before anything is copied, so Periods merges only against what the
    // target held before this copy.
    to.forEach(u"SELECT pdate FROM Periods"_s, {},
               [&targetStamps](const db::Row& row) { targetStamps.insert(stampText(row, 0)); });

    QList<qint64> before;
    const QStringList names = {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s, u"Todo"_s};
    for (const QString& name : names) {
        // before[t] lines up with copies[t] because this list follows the order in which the
        // copies are appended below.
        before.append(rowCount(to, name));
    }

    Copier copier(from, to, progress);
    QList<TableCopy> copies;
    copies.append(copier.periods(targetStamps));
    for (const HistoryTable& table : historyTables()) {
        copies.append(copier.history(table));
    }
    copies.append(copier.todo());

    // Every row of the source is in the target, counted by the target itself.
    for (qsizetype t = 0; t < copies.size(); ++t) {
        const TableCopy& copy = copies[t];
        const qint64 held = rowCount(to, copy.table);
        // For example, a source with 10 Periods rows, 3 merged and 7 copied, going into a target
        // that held 5, must leave 12. Any other count throws before the commit, so the write is
        // never committed.
        if (copy.copied + copy.merged != copy.source || held != before[t] + copy.copied) {
            throw Error(u"%1: the source holds %2 rows, %3 were read and the target holds %4 "
                        u"where %5 were expected; nothing is copied"_s.arg(copy.table)
                            .arg(copy.source)
                            .arg(copy.copied + copy.merged)
                            .arg(held)
                            .arg(before[t] + copy.copied));
        }
    }
    write.commit();
    return copies;
}

} // namespace kestrom::dbtool
