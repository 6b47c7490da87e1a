#include "testsupport.h"

#include "schema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

namespace kestrom::test {

ScratchSettings::ScratchSettings()
    : m_previous(qgetenv("XDG_CONFIG_HOME"))
    , m_hadPrevious(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
}

ScratchSettings::~ScratchSettings()
{
    if (m_hadPrevious) {
        qputenv("XDG_CONFIG_HOME", m_previous);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}

void ScratchSettings::writeIni(const QByteArray& iniText) const
{
    QDir(m_dir.path()).mkpath(u"Kestrom"_s);
    const QString path = m_dir.filePath(u"Kestrom/Kestrom.conf"_s);
    const QDateTime before = QFileInfo(path).lastModified();
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(iniText), iniText.size());
    QVERIFY(file.flush());
    // QSettings keeps what it read from a file while the file's size and time (to the
    // millisecond) stay the same: a rewrite within the same millisecond gets a later time.
    if (before.isValid() && file.fileTime(QFileDevice::FileModificationTime) <= before) {
        QVERIFY(file.setFileTime(before.addSecs(1), QFileDevice::FileModificationTime));
    }
}

void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QVERIFY(file.resize(size));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QList<QVariantList> queryRows(const QString& path, const QString& sql, const db::Params& params)
{
    const auto database = db::openDatabase(path);
    const auto result = database->query(sql, params);
    QList<QVariantList> rows;
    for (result->moveFirst(); !result->eof(); result->moveNext()) {
        QVariantList row;
        for (qsizetype c = 0; c < result->fieldNames().size(); ++c) {
            row.append(result->value(c));
        }
        rows.append(row);
    }
    return rows;
}

QStringList rowTexts(const QString& path, const QString& sql, const db::Params& params)
{
    QStringList texts;
    for (const QVariantList& row : queryRows(path, sql, params)) {
        QStringList values;
        for (const QVariant& value : row) {
            values.append(value.toString());
        }
        texts.append(values.join(u'|'));
    }
    texts.sort();
    return texts;
}

void addNodeRow(const QString& path, const QString& node, int levels)
{
    const auto database = db::openDatabase(path);
    const auto todo = database->openTable(u"Todo"_s);
    todo->addNew();
    todo->setField(u"Nodename", node);
    todo->setField(u"DirParent", u"R"_s);
    todo->setField(u"Levels", levels);
    todo->update();
}

QString makeDatabase(const QString& folder, int levels, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    kestrom::db::createDatabase(path, levels);
    return path;
}

QString builtProgram(const QString& relativePath)
{
    // CTest names the build tree; a test started by hand falls back to the one it was built in.
    const QString buildDir =
        qEnvironmentVariable("KESTROM_BUILD_DIR", QString::fromUtf8(KESTROM_DEFAULT_BUILD_DIR));
    return QDir(buildDir).filePath(relativePath);
}

} // namespace kestrom::test
