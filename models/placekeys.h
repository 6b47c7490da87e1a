#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

// The item keys of the viewer's tree and lists: the lower-case stored path ("r", "r\node",
// "r\node\c:", "r\node\c:\dir"). How deep a key lies tells what it names: one backslash a
// computer, two a drive, more a directory.
namespace kestrom::models {

// The number of matches of `c` in `s`, each search starting one character after the start of
// the previous match (so overlapping matches count); 0 for an empty `c`.
[[nodiscard]] qint16 countchar(QStringView s, QStringView c);

// The image key of an item: "c" for a computer (one backslash in `d`), "d" for a drive (two),
// "f" otherwise, followed by `trailer` ("open" or "closed").
[[nodiscard]] QString IconKey(QStringView d, QStringView trailer);

} // namespace kestrom::models
