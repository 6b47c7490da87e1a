#pragma once

#include <QTextStream>

// volmarkdb's standard output and error streams: one of each for the whole program, so that
// what its commands write keeps its order.
namespace kestrom::dbtool {

[[nodiscard]] QTextStream& out();
[[nodiscard]] QTextStream& err();

} // namespace kestrom::dbtool
