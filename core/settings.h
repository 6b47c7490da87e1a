#pragma once

#include <QString>
#include <QStringView>

namespace kestrom {

// The per-user settings store of all three programs: QSettings("Kestrom", "Kestrom") in its
// native format (on Linux $XDG_CONFIG_HOME/Kestrom/Kestrom.conf).
//
// Reads a text value whole. QSettings' INI format turns an unquoted "a, b" into a list and drops
// the blanks around its commas; the value comes back here exactly as the file writes it. An
// unquoted ";" starts a comment, so values holding one must be quoted in the file
// ("Drives="C:=/srv;/home"").
[[nodiscard]] QString readSettingText(QStringView section, QStringView key,
                                      const QString& defaultValue);

} // namespace kestrom
