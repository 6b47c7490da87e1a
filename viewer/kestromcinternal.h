#pragma once

// What the main window's source files share: its settings section, a settings reading, the pace
// of its immediate paints, and the names they all use. Included by those files alone.

#include "error.h"
#include "messagebox.h"
#include "settings.h"

#include <QString>
#include <QStringView>

namespace kestrom::viewer::mainwindow {

// The settings section of the main window's placement and splitter.
inline const QString kWindowName = QStringLiteral("KestromC");

// The least time between two immediate paints of the status bar, or of the tree while it
// loads (ms): a screen refresh or two.
inline constexpr qint64 kRepaintMs = 30;

// A settings value read as a whole number in [low, high]; `fallback` for anything else.
[[nodiscard]] inline int settingNumber(QStringView section, QStringView key, int fallback, int low,
                                       int high)
{
    bool ok = false;
    const int value = kestrom::readSettingText(section, key, QString()).trimmed().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

} // namespace kestrom::viewer::mainwindow

namespace kestrom::db {}
namespace kestrom::models {}
namespace kestrom::places {}
namespace kestrom::queries {}

using namespace Qt::StringLiterals;
using kestrom::describe;
using kestrom::MessageRequest;
using kestrom::viewer::mainwindow::kRepaintMs;
using kestrom::viewer::mainwindow::kWindowName;
using kestrom::viewer::mainwindow::settingNumber;
namespace db = kestrom::db;
namespace models = kestrom::models;
namespace places = kestrom::places;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;
