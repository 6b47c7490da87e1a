#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

// The pictures of the windowed programs, drawn for the project as vectors: every size and
// device pixel ratio is painted afresh, so the images stay crisp at 200 % and beyond.
namespace kestrom::icons {

// The programs' window icon (a blue tile with three rising bars).
[[nodiscard]] QIcon windowIcon();

// The images of the viewer's tree and list, by key: "cclosed", "copen" (computer), "fclosed",
// "fopen" (folder), "dclosed", "dopen" (drive) and "masterroot" (the root of all nodes). An
// unknown key gives a null icon.
[[nodiscard]] QIcon treeImage(const QString& key);

// One icon that shows `imageKey` normally and `selectedImageKey` when its item is selected
// (the item views draw a selected item's icon in QIcon::Selected mode).
[[nodiscard]] QIcon treeIcon(const QString& imageKey, const QString& selectedImageKey);

// The toolbar images: "copy", "up1lvl", "bargraph", "lingraph", "sigma" (total size), "delta"
// (change), "piedisk", "growthmap". An unknown key gives a null icon.
[[nodiscard]] QIcon toolImage(const QString& key);

// The splash picture and the About box's decorative strip, at `size` logical pixels for a
// device pixel ratio of `dpr`.
[[nodiscard]] QPixmap splashPicture(QSize size, qreal dpr);
[[nodiscard]] QPixmap aboutPicture(QSize size, qreal dpr);

} // namespace kestrom::icons
