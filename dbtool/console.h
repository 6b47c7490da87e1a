#pragma once

#include <QString>
#include <QTextStream>

// volmarkdb's standard output and error streams: one of each for the whole program, so that
// what its commands write keeps its order.
namespace kestrom::dbtool {

[[nodiscard]] QTextStream& out();
[[nodiscard]] QTextStream& err();

// The end of every command: writes out what the output stream still holds, and returns
// `status` when all of it reached standard output, else tells why on standard error and
// returns 2 (a full disk or a closed pipe must not pass for a written answer).
[[nodiscard]] int finishOutput(int status);

// A database location as every line of output shows it: a server URI's password masked.
[[nodiscard]] QString shown(const QString& location);

// `text` (an engine's or the system's description of a failure, which may quote the location it
// was given) with every occurrence of `location` shown masked.
[[nodiscard]] QString masked(const QString& text, const QString& location);

} // namespace kestrom::dbtool
