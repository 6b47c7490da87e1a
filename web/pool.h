#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <vector>

namespace kestrom::db {
class Database;
}

namespace kestrom::web {

// A bounded set of read-only connections shared by the threads that answer requests: at most
// `size` are open, each used by one thread at a time; a thread that finds all in use waits for
// one. Connections are opened when first needed, with the opener given, and a connection that
// failed is closed rather than handed out again (the next lease opens a new one).
class ConnectionPool
{
public:
    using Opener = std::function<std::unique_ptr<db::Database>()>;

    // `first`, when given, is the first of the pool's connections (one opened to check a
    // login, say).
    ConnectionPool(Opener open, int size, std::unique_ptr<db::Database> first = {});
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // One connection for the life of the lease.
    class Lease
    {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<db::Database> connection);
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;

        [[nodiscard]] db::Database& operator*() const { return *m_connection; }
        // The connection failed: it is closed when the lease ends, not handed out again.
        void discard() noexcept { m_discard = true; }

    private:
        ConnectionPool* m_pool;
        std::unique_ptr<db::Database> m_connection;
        bool m_discard = false;
    };

    // Waits for a free connection, or opens one while fewer than `size` are open. Raises what
    // the opener raises (the slot is then free again).
    [[nodiscard]] Lease acquire();

    [[nodiscard]] int size() const noexcept { return m_size; }

private:
    void giveBack(std::unique_ptr<db::Database> connection, bool discard);

    Opener m_open;
    const int m_size;
    QMutex m_mutex;
    QWaitCondition m_returned;
    std::vector<std::unique_ptr<db::Database>> m_idle;
    int m_opened = 0; // open or being opened, idle or leased
};

} // namespace kestrom::web
