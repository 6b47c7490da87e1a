#pragma once

#include "database.h"

#include <chrono>
#include <functional>

namespace kestrom::db {

// A statement that finds the file locked by another program waits for it, up to the busy
// timeout. With `keepWaiting` set, it is called on the connection's thread before each try of
// such a wait (`first` for the wait's first try), and false from it ends the wait at once: the
// statement fails as busy. A window shows with it that it waits, and stops waiting when it
// closes. Empty: the plain wait again. A connection of another engine waits plainly. `limit`
// replaces the busy timeout for such a wait (a monitor waits its turn for as long as it takes).
void setLockWait(Database& db, std::function<bool(bool first)> keepWaiting,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(60'000));

} // namespace kestrom::db
