#include "settings.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace kestrom {

namespace {

QString settingPath(QStringView section, QStringView key)
{
    return section.toString() + u'/' + key.toString();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The separators between the items of a list value as the INI file `fileName` holds it: each
// comma outside double quotes with the blanks around it (QSettings drops those blanks). The
// last line of the key in its section counts, as it does for QSettings; the value ends at an
// unquoted ";", which starts a comment. Empty when the file holds no such line.
QStringList listSeparators(const QString& fileName, QStringView section, QStringView key)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray wantedSection = section.toUtf8();
    const QByteArray wantedKey = key.toUtf8();
    QByteArray current;
    QByteArray value;
    bool found = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            current = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (current == wantedSection && equals > 0 && line.left(equals).trimmed() == wantedKey) {
            value = line.mid(equals + 1);
            found = true;
        }
    }
    if (!found) {
        return {};
    }
    QStringList separators;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\') {
            ++i; // the escaped character is part of an item
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ';') {
            break;
        } else if (!quoted && c == ',') {
            qsizetype begin = i;
            while (begin > 0 && isBlank(value[begin - 1])) {
                --begin;
            }
            qsizetype end = i + 1;
            while (end < value.size() && isBlank(value[end])) {
                ++end;
            }
            separators.append(QString::fromUtf8(value.mid(begin, end - begin)));
            i = end - 1;
        }
    }
    return separators;
}

} // namespace

QString readSettingText(QStringView section, QStringView key, const QString& defaultValue)
{
    const QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    const QVariant value = settings.value(settingPath(section, key));
    if (!value.isValid()) {
        return defaultValue;
    }
    if (value.typeId() != QMetaType::QStringList) {
        return value.toString();
    }
    // QSettings made a list of an unquoted "a, b": it is put back together with the separators
    // as written. A value it read from another file (a system-wide fallback) gets plain commas.
    const QStringList items = value.toStringList();
    const QStringList separators = listSeparators(settings.fileName(), section, key);
    if (separators.size() != items.size() - 1) {
        return items.join(u',');
    }
    QString text = items.first();
    for (qsizetype i = 1; i < items.size(); ++i) {
        text += separators[i - 1] + items[i];
    }
    return text;
}

} // namespace kestrom
