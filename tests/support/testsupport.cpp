#include "testsupport.h"

#include "schema.h"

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
    QFile file(m_dir.filePath(u"Kestrom/Kestrom.conf"_s));
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate),
             qPrintable(file.errorString()));
    file.write(iniText);
}

void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QVERIFY(file.resize(size));
}

QString makeDatabase(const QString& folder, int levels, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    kestrom::db::createDatabase(path, levels);
    return path;
}

QString builtProgram(const QString& relativePath)
{
    const QString buildDir = qEnvironmentVariable("KESTROM_BUILD_DIR");
    return QDir(buildDir).filePath(relativePath);
}

} // namespace kestrom::test
