#pragma once

#include "database.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrom::db {

// How long a connection's statements wait for a lock that another program holds on the file
// before they fail with Error::Kind::Busy.
struct LockWait
{
    std::chrono::milliseconds limit{60'000};
    // Called on the connection's thread whenever a statement starts to wait; may be empty.
    std::function<void()> onWaiting;
};

// openDatabase, with the connection waiting for other programs' locks as `wait` says (the
// overload without it waits a minute): for a program that must wait its turn for as long as it
// takes, and say so.
[[nodiscard]] std::unique_ptr<Database> openDatabase(const QString& path, OpenMode mode,
                                                     LockWait wait);

} // namespace kestrom::db
