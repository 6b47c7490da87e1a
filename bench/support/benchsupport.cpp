#include "benchsupport.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrom::bench {

RecordingDatabase::RecordingDatabase(db::Database& inner)
    : m_inner(inner)
{}

void RecordingDatabase::forEach(const QString& sql, const db::Params& params,
                                const db::RowHandler& onRow)
{
    statements.append({sql, params});
    m_inner.forEach(sql, params, onRow);
}

std::unique_ptr<db::Snapshot> RecordingDatabase::query(const QString& sql, const db::Params& params)
{
    statements.append({sql, params});
    return m_inner.query(sql, params);
}

std::unique_ptr<db::Table> RecordingDatabase::openTable(const QString& name)
{
    return m_inner.openTable(name);
}

std::unique_ptr<db::RowInserter> RecordingDatabase::rowInserter(const QString& table,
                                                                const QStringList& columns)
{
    return m_inner.rowInserter(table, columns);
}

qint64 RecordingDatabase::execute(const QString& sql, const db::Params& params)
{
    return m_inner.execute(sql, params);
}

void RecordingDatabase::beginTransaction()
{
    m_inner.beginTransaction();
}

void RecordingDatabase::commit()
{
    m_inner.commit();
}

void RecordingDatabase::rollback()
{
    m_inner.rollback();
}

int RecordingDatabase::transactionDepth() const noexcept
{
    return m_inner.transactionDepth();
}

void RecordingDatabase::beginRead()
{
    m_inner.beginRead();
}

void RecordingDatabase::endRead()
{
    m_inner.endRead();
}

bool RecordingDatabase::isReadOnly() const noexcept
{
    return m_inner.isReadOnly();
}

QString RecordingDatabase::path() const
{
    return m_inner.path();
}

QString RecordingDatabase::columnType(db::ColumnType type) const
{
    return m_inner.columnType(type);
}

bool RecordingDatabase::hasTable(const QString& name)
{
    return m_inner.hasTable(name);
}

qint64 RecordingDatabase::schemaVersion()
{
    return m_inner.schemaVersion();
}

void RecordingDatabase::setSchemaVersion(int version)
{
    m_inner.setSchemaVersion(version);
}

void RecordingDatabase::writeWithoutSync()
{
    m_inner.writeWithoutSync();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return u"?"_s;
    }
    return QString::fromLatin1(file.readLine()).section(u' ', 0, 0);
}

namespace {

QtMessageHandler defaultHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!message.startsWith(u"This plugin does not support"_s)) {
        defaultHandler(type, context, message);
    }
}

} // namespace

void prepareWindows(const QTemporaryDir& settingsFolder)
{
    defaultHandler = qInstallMessageHandler(quietHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsFolder.path()));
}

} // namespace kestrom::bench
