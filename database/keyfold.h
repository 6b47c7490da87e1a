#pragma once

#include <QString>
#include <QStringView>

namespace kestrom::db {

// The one case folding of the system. Every text that queries or seeks compare without regard
// to case is stored twice: as written, and folded into a key column beside it (binary
// collation, own index). Writers fold through the table layer; readers fold their parameters
// with this same routine. Unicode-aware: "Äpfel" and "äPFEL" fold alike.
[[nodiscard]] QString foldKey(QStringView text);

} // namespace kestrom::db
