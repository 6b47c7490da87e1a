#include "settings.h"

#include <QSettings>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace kestrom {

namespace {

QString settingPath(QStringView section, QStringView key)
{
    return section.toString() + u'/' + key.toString();
}

} // namespace

QString readSettingText(QStringView section, QStringView key, const QString& defaultValue)
{
    const QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    const QVariant value = settings.value(settingPath(section, key));
    if (!value.isValid()) {
        return defaultValue;
    }
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(u',');
    }
    return value.toString();
}

} // namespace kestrom
