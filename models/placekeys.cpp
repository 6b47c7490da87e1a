/*
 * Counts backslashes in an item key to tell how deep it lies, and builds an item's image key from
 * that depth and a trailer.
 */
#include "placekeys.h"

using namespace Qt::StringLiterals;

namespace kestrom::models {

qint16 countchar(QStringView s, QStringView c)
{
    if (c.isEmpty()) {
        return 0;
    }
    qint16 count = 0;
    for (qsizetype at = s.indexOf(c); at >= 0; at = s.indexOf(c, at + 1)) {
        ++count;
    }
    return count;
}

QString IconKey(QStringView d, QStringView trailer)
{
    const qint16 depth = countchar(d, u"\\");
    // A depth of 0 or of 3 and more gives 'f': "r\node\c:\dir" has three backslashes, so its open
    // image is "fopen".
    const QChar kind = depth == 1 ? u'c' : depth == 2 ? u'd' : u'f';
    return kind + trailer.toString();
}

} // namespace kestrom::models
