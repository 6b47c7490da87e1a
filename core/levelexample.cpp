#include "levelexample.h"

#include "settings.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

const QString& defaultSamplePath()
{
    static const QString path =
        u"D:\\Users\\Vimbel\\Personal\\Letters\\Home\\Mum and Dad\\95\\Sent\\t\\t\\t"_s;
    return path;
}

const QString kGap = u"      "_s; // six spaces between the parent and the name

// A path split at its backslashes; the l-th component needs a backslash after it.
QString backslashExample(const QString& path, int l)
{
    // b: index of the (l - 1)-th backslash, found by searching forward from just after the
    // previous one (the first search starts at the beginning).
    qsizetype b = -1;
    for (int count = 2; count <= l; ++count) {
        b = path.indexOf(u'\\', b + 1);
        if (b < 0) {
            return {}; // the path has fewer components than the level asks for
        }
    }
    // e: the backslash that ends the l-th component.
    const qsizetype e = path.indexOf(u'\\', b + 1);
    if (e < 0) {
        return {}; // the l-th component is the last one: nothing ends it
    }
    QString parent = path.left(b);
    if (parent.size() == 2) {
        parent += u'\\'; // a bare drive such as "D:"
    }
    return parent + kGap + path.mid(b + 1, e - b - 1);
}

// A path split at its slashes; a leading slash is the drive "/".
QString slashExample(const QString& path, int l)
{
    QStringList components = path.split(u'/', Qt::SkipEmptyParts);
    if (path.startsWith(u'/')) {
        components.prepend(u"/"_s);
    }
    if (components.size() < l) {
        return {};
    }
    QString parent = components.first();
    if (parent.size() == 2) {
        parent += u'/'; // a bare drive such as "C:"
    }
    for (int i = 1; i < l - 1; ++i) {
        if (!parent.endsWith(u'/')) {
            parent += u'/';
        }
        parent += components.at(i);
    }
    return parent + kGap + components.at(l - 1);
}

} // namespace

QString LevelExample(qint16 l)
{
    if (l < 2) {
        return {};
    }
    const QString path =
        kestrom::readSettingText(u"Options", u"DLevelsExample1", defaultSamplePath());
    return path.contains(u'\\') ? backslashExample(path, l) : slashExample(path, l);
}
