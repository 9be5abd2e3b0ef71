// Deadlines of the connections of one API server. A client that sends its TLS handshake, its
// request head or its body too slowly (or not at all) would otherwise hold a connection thread
// for as long as it likes: every read waits its own time-out, and a byte now and then resets it.
// When a deadline passes, the connection's socket is shut down, which ends the blocked read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace sarnel::core {

class ConnectionDeadlines {
  public:
    using Clock = std::chrono::steady_clock;

    ConnectionDeadlines();
    ~ConnectionDeadlines();
    ConnectionDeadlines(const ConnectionDeadlines&) = delete;
    ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

    // The socket of one connection under watch while it lives; it is the connection thread's
    // current guard, so that the request handler can say when the request is read.
    class Guard {
      public:
        Guard(ConnectionDeadlines& owner, int socket);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        // The socket is shut down unless disarm comes within the time.
        void arm(std::chrono::milliseconds limit);
        void disarm();
        bool armed() const;
        int socket() const { return m_socket; }

      private:
        ConnectionDeadlines& m_owner;
        int m_socket;
        Guard* m_previous;
    };

    // Shuts down every watched socket at once (the server stops).
    void expireAll();

  private:
    void watch();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Clock::time_point> m_deadlines;  // by socket descriptor
    bool m_stop = false;
    std::thread m_thread;  // last: it starts once the members above are ready
};

// Called by a request handler once it has read the whole request: what follows (the work
// and the reply) is not bound by the reading deadlines. Nothing when no guard is current.
void requestRead();
// True when the client of the current connection has closed it or half-closed its side (long
// work for it may stop). False when no guard is current.
bool clientGone();

}  // namespace sarnel::core
