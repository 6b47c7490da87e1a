#pragma once

#include "database.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <utility>
#include <vector>

// Pieces the benchmarks share. None of them is a test: they print figures and assert nothing.
namespace kestrom::bench {

// A database that keeps every statement it is asked to read with, with its values, and passes
// everything on to `inner` (which must outlive it): the benchmarks step the very statements of
// the read side again through the SQLite C API, beside the read side's own figures.
class RecordingDatabase final : public db::Database
{
public:
    explicit RecordingDatabase(db::Database& inner);

    // The reading statements so far, oldest first.
    QList<std::pair<QString, db::Params>> statements;

    void forEach(const QString& sql, const db::Params& params,
                 const db::RowHandler& onRow) override;
    std::unique_ptr<db::Snapshot> query(const QString& sql, const db::Params& params) override;
    std::unique_ptr<db::Table> openTable(const QString& name) override;
    std::unique_ptr<db::RowInserter> rowInserter(const QString& table,
                                                 const QStringList& columns) override;
    qint64 execute(const QString& sql, const db::Params& params) override;
    void beginTransaction() override;
    void commit() override;
    void rollback() override;
    [[nodiscard]] int transactionDepth() const noexcept override;
    void beginRead() override;
    void endRead() override;
    [[nodiscard]] bool isReadOnly() const noexcept override;
    [[nodiscard]] QString path() const override;
    [[nodiscard]] QString columnType(db::ColumnType type) const override;
    [[nodiscard]] bool hasTable(const QString& name) override;
    [[nodiscard]] qint64 schemaVersion() override;
    void setSchemaVersion(int version) override;
    void writeWithoutSync() override;

private:
    db::Database& m_inner;
};

// The middle value (the upper one of an even count); `values` must not be empty.
[[nodiscard]] double median(std::vector<double> values);

// The machine's load average over the last minute, as /proc/loadavg gives it ("?" without it).
[[nodiscard]] QString loadAverage();

// Before the QApplication of a benchmark that runs the viewer's windows: the offscreen platform
// unless another is named, a scratch settings store in `settingsFolder` (never the user's), and
// nothing said of what the offscreen platform cannot do for a window (raise it, size it as a
// desktop would): not news while measuring. Everything else is logged as before.
void prepareWindows(const QTemporaryDir& settingsFolder);

} // namespace kestrom::bench
