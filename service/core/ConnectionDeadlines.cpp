/*
 * Cuts connections that miss their deadline. A map holds at most one deadline per socket; guards
 * set and remove entries, and a single watcher thread sleeps until the earliest and shuts overdue
 * sockets down. One mutex covers the map, so once disarm() has returned the watcher no longer
 * touches that socket.
 */
#include "core/ConnectionDeadlines.h"

#include <poll.h>

#include <sys/socket.h>

namespace sarnel::core {

namespace {
// One per thread, so free functions find the connection their thread serves without being given
// it.
thread_local ConnectionDeadlines::Guard* t_current = nullptr;
}

ConnectionDeadlines::ConnectionDeadlines() : m_thread([this] { watch(); }) {}

ConnectionDeadlines::~ConnectionDeadlines() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the watcher cannot miss it between its check and its wait.
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ConnectionDeadlines::expireAll() {
    std::lock_guard lock(m_mutex);
    for (const auto& [socket, deadline] : m_deadlines) ::shutdown(socket, SHUT_RDWR);
    m_deadlines.clear();
}

void ConnectionDeadlines::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto it = m_deadlines.begin(); it != m_deadlines.end();) {
            // Shut down, not closed: the blocked thread wakes, and the descriptor stays with its
            // owner.
            if (it->second <= now) {
                ::shutdown(it->first, SHUT_RDWR);
                it = m_deadlines.erase(it);
            } else {
                next = std::min(next, it->second);
                ++it;
            }
        }
        if (next == Clock::time_point::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, next);
    }
}

ConnectionDeadlines::Guard::Guard(ConnectionDeadlines& owner, int socket)
    : m_owner(owner), m_socket(socket), m_previous(t_current) {
    t_current = this;
}

ConnectionDeadlines::Guard::~Guard() {
    disarm();
    t_current = m_previous;
}

void ConnectionDeadlines::Guard::arm(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_deadlines[m_socket] = Clock::now() + limit;
    }
    // The new deadline may be earlier than the one the watcher sleeps for.
    m_owner.m_changed.notify_all();
}

void ConnectionDeadlines::Guard::disarm() {
    std::lock_guard lock(m_owner.m_mutex);
    // Needs no wake-up: the watcher at worst wakes early and recalculates.
    m_owner.m_deadlines.erase(m_socket);
}

bool ConnectionDeadlines::Guard::armed() const {
    std::lock_guard lock(m_owner.m_mutex);
    return m_owner.m_deadlines.count(m_socket) != 0;
}

bool clientGone() {
    if (!t_current) return false;
    pollfd p{t_current->socket(), POLLRDHUP, 0};
    // A zero timeout makes this a mere look, and no data is consumed.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void requestRead() {
    if (t_current) t_current->disarm();
}

}  // namespace sarnel::core
