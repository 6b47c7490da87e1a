/*
 * Produces the case-folded key for text using Qt's Unicode case folding.
 */
#include "keyfold.h"

namespace kestrom::db {

QString foldKey(QStringView text)
{
    return text.toString().toCaseFolded();
}

} // namespace kestrom::db
