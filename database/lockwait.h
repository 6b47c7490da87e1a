#pragma once

#include "database.h"

#include <functional>

namespace kestrom::db {

// A statement that finds the file locked by another program waits for it, up to the busy
// timeout. With `keepWaiting` set, it is called on the connection's thread before each try of
// such a wait (`first` for the wait's first try), and false from it ends the wait at once: the
// statement fails as busy. A window shows with it that it waits, and stops waiting when it
// closes. Empty: the plain wait again. A connection of another engine waits plainly.
void setLockWait(Database& db, std::function<bool(bool first)> keepWaiting);

} // namespace kestrom::db
