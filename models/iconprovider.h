#pragma once

#include <QIcon>
#include <QString>

#include <functional>

namespace kestrom::models {

// The icon of an item: shows `imageKey` normally and `selectedImageKey` while the item is
// selected. The window that shows a model hands it one (and keeps the images); models never
// load pictures themselves.
using IconProvider = std::function<QIcon(const QString& imageKey, const QString& selectedImageKey)>;

} // namespace kestrom::models
