/*
 * Lends database connections to worker threads. acquire takes an idle connection, opens a new one
 * while fewer than the bound are counted, or waits on the condition until a lease gives one back.
 * m_opened counts connections that are idle, leased or being opened. A lease's destructor returns
 * its connection through giveBack, which lowers the count only for a discarded connection, so that
 * freed slot lets the next acquire open a fresh one.
 */
#include "pool.h"

#include "database.h"

namespace kestrom::web {

ConnectionPool::ConnectionPool(Opener open, int size, std::unique_ptr<db::Database> first)
    : m_open(std::move(open))
    , m_size(size < 1 ? 1 : size)
{
    if (first) {
        m_idle.push_back(std::move(first));
        m_opened = 1;
    }
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<db::Database> connection)
    : m_pool(&pool)
    , m_connection(std::move(connection))
{}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : m_pool(other.m_pool)
    , m_connection(std::move(other.m_connection))
    , m_discard(other.m_discard)
{}

ConnectionPool::Lease::~Lease()
{
    if (m_connection) {
        m_pool->giveBack(std::move(m_connection), m_discard);
    }
}

ConnectionPool::Lease ConnectionPool::acquire()
{
    {
        QMutexLocker lock(&m_mutex);
        while (m_idle.empty() && m_opened >= m_size) {
            m_returned.wait(&m_mutex);
        }
        if (!m_idle.empty()) {
            std::unique_ptr<db::Database> connection = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(connection));
        }
        ++m_opened;
    }
    // Opened outside the lock: a server's login may take a while, and other threads may use
    // the idle connections meanwhile.
    try {
        return Lease(*this, m_open());
    } catch (...) {
        QMutexLocker lock(&m_mutex);
        --m_opened;
        m_returned.wakeOne();
        throw;
    }
}

void ConnectionPool::giveBack(std::unique_ptr<db::Database> connection, bool discard)
{
    QMutexLocker lock(&m_mutex);
    if (discard) {
        connection.reset();
        --m_opened;
    } else {
        m_idle.push_back(std::move(connection));
    }
    m_returned.wakeOne();
}

} // namespace kestrom::web
