/*
 * Runs an HTTP or HTTPS server on Poco's TCPServer, with a connection loop of its own. For each
 * accepted socket the factory makes an ApiConnection, which completes the handshake, waits for a
 * request, lets a handler answer it and repeats while keep-alive holds. One Guard per connection
 * times the step under way; when its deadline passes the socket is shut down, and the blocked read
 * or write ends. Settings, handlers, deadlines and the stop flag lie in Shared, which the server
 * and its connections own jointly. The server is constructed, then started, and stop() ends it for
 * good.
 */
#include "core/ApiServer.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <algorithm>
#include <thread>

namespace sarnel::core {

namespace {

using std::chrono::milliseconds;

// How often an idle keep-alive connection looks whether others wait for its thread.
constexpr milliseconds kIdleSlice{100};
constexpr int kListenBacklog = 64;
constexpr std::chrono::seconds kStopWait{10};

Poco::Timespan timespan(milliseconds value) {
    // Poco counts in microseconds: 5000 ms become 5,000,000.
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(value.count()) * 1000);
}

milliseconds msSetting(const Poco::Util::AbstractConfiguration& config, const char* key,
                       milliseconds fallback) {
    // Zero and negative settings become 1 ms, so a deadline cannot be switched off by
    // configuration.
    return milliseconds(std::max(1, config.getInt(key, static_cast<int>(fallback.count()))));
}

}  // namespace

ApiServerSettings ApiServerSettings::fromConfig(const Poco::Util::AbstractConfiguration& config) {
    ApiServerSettings s;
    s.maxThreads = std::max(1, config.getInt(kServerMaxThreadsKey, s.maxThreads));
    s.maxQueued = std::max(1, config.getInt(kServerMaxQueuedKey, s.maxQueued));
    s.handshakeTimeout = msSetting(config, kServerHandshakeTimeoutKey, s.handshakeTimeout);
    s.headerTimeout = msSetting(config, kServerHeaderTimeoutKey, s.headerTimeout);
    s.bodyTimeout = msSetting(config, kServerBodyTimeoutKey, s.bodyTimeout);
    s.keepAliveTimeout = msSetting(config, kServerKeepAliveTimeoutKey, s.keepAliveTimeout);
    s.sendTimeout = msSetting(config, kServerSendTimeoutKey, s.sendTimeout);
    // At least 1, since PacedSession::write() divides by this rate.
    s.replyMinRate = std::max(1, config.getInt(kServerReplyMinRateKey, s.replyMinRate));
    s.replyStallTimeout = msSetting(config, kServerReplyStallTimeoutKey, s.replyStallTimeout);
    return s;
}

Poco::Net::ServerSocket listenExclusively(const Poco::Net::SocketAddress& address, bool secure) {
    Poco::Net::ServerSocket socket;
    // The assignment replaces the socket's implementation with a TLS one, so binding and listening
    // below are the same for both kinds.
    if (secure) socket = Poco::Net::SecureServerSocket();
    try {
        // The address may be reused, which allows a restart while old connections linger in
        // TIME_WAIT; the port may not be shared.
        socket.bind(address, true, false);
        socket.listen(kListenBacklog);
    } catch (const Poco::Exception& e) {
        throw Poco::Net::NetException("Cannot listen on port " + std::to_string(address.port()) +
                                          " (" + address.toString() + ")",
                                      e.displayText());
    }
    return socket;
}

// What the connections of one server share; it outlives the server's connection threads.
struct ApiServer::Shared {
    ApiServerSettings settings;
    bool secure = false;
    Poco::Net::HTTPServerParams::Ptr params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers;
    ConnectionDeadlines deadlines;
    std::atomic<bool> stopping{false};
    const Poco::Net::TCPServer* server = nullptr;  // set before the server starts

    // Connections already accepted but still without a thread; an idle connection asks this to
    // decide whether to give up its own.
    bool othersWaiting() const { return server && server->queuedConnections() > 0; }
};

namespace {

// Every write of a reply has a deadline: the stall allowance plus its bytes at the minimum
// rate. A client that reads a byte now and then would otherwise hold the thread for as long
// as the reply lasts. Writes while a reading deadline runs (a 100 Continue) keep that one.
class PacedSession : public Poco::Net::HTTPServerSession {
  public:
    PacedSession(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                 ConnectionDeadlines::Guard& guard, const ApiServerSettings& settings)
        : HTTPServerSession(socket, params), m_guard(guard), m_settings(settings) {}

    int write(const char* buffer, std::streamsize length) override {
        // Rearming here would replace the reading deadline, and the disarm after the write would
        // then remove it, leaving the rest of the body without a limit.
        if (m_guard.armed()) return HTTPServerSession::write(buffer, length);
        // With the defaults a write of 65,536 bytes gets 10,000 ms + 65,536 * 1000 / 32,768 =
        // 12,000 ms. Each write starts anew, so a long reply may take long as a whole while its
        // client keeps up.
        m_guard.arm(m_settings.replyStallTimeout +
                    milliseconds(length * 1000 / m_settings.replyMinRate));
        // A destructor does the disarming so that a write that throws also leaves no deadline
        // behind.
        struct Disarm {
            ConnectionDeadlines::Guard& guard;
            ~Disarm() { guard.disarm(); }
        } disarm{m_guard};
        return HTTPServerSession::write(buffer, length);
    }

  private:
    ConnectionDeadlines::Guard& m_guard;
    const ApiServerSettings& m_settings;
};

class ApiConnection : public Poco::Net::TCPServerConnection {
  public:
    ApiConnection(const Poco::Net::StreamSocket& socket, std::shared_ptr<ApiServer::Shared> shared)
        : TCPServerConnection(socket), m_shared(std::move(shared)) {}

    void run() override {
        auto& s = *m_shared;
        // The guard also becomes this thread's current one, through which clientGone() and
        // requestRead() reach this connection while a handler runs.
        ConnectionDeadlines::Guard guard(s.deadlines, socket().impl()->sockfd());
        try {
            socket().setSendTimeout(timespan(s.settings.sendTimeout));
            if (s.secure) {
                guard.arm(s.settings.handshakeTimeout);
                // Done explicitly, so that the handshake falls under its own deadline and not
                // under that of the first read.
                Poco::Net::SecureStreamSocket(socket()).completeHandshake();
            }
            PacedSession session(socket(), s.params, guard, s.settings);
            for (bool first = true; !s.stopping; first = false) {
                // Clears what the previous request left armed; otherwise its body deadline could
                // cut the connection during the keep-alive wait.
                guard.disarm();
                if (first) guard.arm(s.settings.headerTimeout);
                if (!nextRequest(session, first)) break;
                // The head's time starts once data is there. A first request therefore gets the
                // header time twice, once to begin and once to arrive in full; a later one has the
                // keep-alive time to begin.
                guard.arm(s.settings.headerTimeout);
                if (!serveOne(session, guard)) break;
            }
        } catch (const Poco::Exception&) {
            // A client that broke the connection or missed a deadline: nothing to answer.
        }
    }

  private:
    // Waits for the next request: the first within the head deadline, a later one for the
    // keep-alive time, given up at once when other connections wait for a thread.
    bool nextRequest(Poco::Net::HTTPServerSession& session, bool first) {
        auto& s = *m_shared;
        if (first) return session.hasMoreRequests();
        const auto end = std::chrono::steady_clock::now() + s.settings.keepAliveTimeout;
        while (!s.stopping) {
            // The session or its socket may have been closed by the last exchange, and then there
            // is nothing to wait for.
            if (!session.getKeepAlive() || !socket().impl()->initialized()) return false;
            // Waits at most one kIdleSlice, so the stop flag, the queue and the end time are
            // looked at about every 100 ms.
            if (session.hasMoreRequests()) return true;
            if (s.othersWaiting() || std::chrono::steady_clock::now() >= end) return false;
        }
        return false;
    }

    // One request and its reply; false when the connection is to be closed.
    bool serveOne(Poco::Net::HTTPServerSession& session, ConnectionDeadlines::Guard& guard) {
        auto& s = *m_shared;
        try {
            Poco::Net::HTTPServerResponseImpl response(session);
            // The constructor reads the request line and headers, still under the header deadline;
            // the body deadline replaces it on the next line.
            Poco::Net::HTTPServerRequestImpl request(response, session, s.params);
            guard.arm(s.settings.bodyTimeout);
            response.setDate(Poco::Timestamp());
            response.setVersion(request.getVersion());
            response.setKeepAlive(s.params->getKeepAlive() && request.getKeepAlive());
            try {
                // The factory hands over ownership, so the handler is deleted when this block
                // ends, by an exception too.
                std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(
                    s.handlers->createRequestHandler(request));
                // The client is told to send its body only if creating the handler left the status
                // at OK; a refusal set there goes out without the body being asked for.
                if (request.getExpectContinue() &&
                    response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
                    response.sendContinue();
                handler->handleRequest(request, response);
            } catch (const Poco::Exception&) {
                // Once the head of a reply is out, a second one would land in the middle of its
                // body, so the connection is just closed.
                if (!response.sent())
                    sendError(session, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
                return false;
            }
            // Server, client and handler must all agree to keep the connection: the request's wish
            // went into the response above, and the handler may have withdrawn it.
            session.setKeepAlive(s.params->getKeepAlive() && response.getKeepAlive());
            return session.getKeepAlive();
        } catch (const Poco::Net::NoMessageException&) {
            // The client closed the connection without sending a request, so no reply is due.
            return false;
        } catch (const Poco::Net::MessageException&) {
            sendError(session, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            return false;
        }
    }

    static void sendError(Poco::Net::HTTPServerSession& session,
                          Poco::Net::HTTPResponse::HTTPStatus status) {
        try {
            Poco::Net::HTTPServerResponseImpl response(session);
            // Set explicitly because the request may have been unreadable and then has no version
            // to copy.
            response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
            response.setStatusAndReason(status);
            response.setKeepAlive(false);
            response.send();
        } catch (const Poco::Exception&) {}
    }

    std::shared_ptr<ApiServer::Shared> m_shared;
};

class ApiConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
  public:
    explicit ApiConnectionFactory(std::shared_ptr<ApiServer::Shared> shared)
        : m_shared(std::move(shared)) {}
    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override {
        // Poco takes ownership of the connection object; the copied pointer keeps Shared alive for
        // as long as the connection exists.
        return new ApiConnection(socket, m_shared);
    }

  private:
    std::shared_ptr<ApiServer::Shared> m_shared;
};

}  // namespace

ApiServer::ApiServer(Poco::Net::ServerSocket socket, bool secure, const ApiServerSettings& settings,
                     Poco::Net::HTTPRequestHandlerFactory::Ptr handlers)
    : m_shared(std::make_shared<Shared>()), m_threads(2, settings.maxThreads + 2) {
    m_shared->settings = settings;
    m_shared->secure = secure;
    m_shared->handlers = std::move(handlers);
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(settings.maxThreads);
    params->setMaxQueued(settings.maxQueued);
    params->setKeepAlive(true);
    // Each wait of the session: the first request's within the head deadline, later ones in
    // short slices so that an idle connection notices waiting connections.
    params->setTimeout(timespan(settings.headerTimeout));
    params->setKeepAliveTimeout(timespan(kIdleSlice));
    m_shared->params = params;
    m_server = std::make_unique<Poco::Net::TCPServer>(new ApiConnectionFactory(m_shared), m_threads,
                                                      socket, params);
    // Has to happen before start(), because connection threads read this pointer without a lock.
    m_shared->server = m_server.get();
}

// Stops first, while all members still exist; they are then destroyed in reverse order of
// declaration, the server before its thread pool.
ApiServer::~ApiServer() { stop(); }

void ApiServer::start() { m_server->start(); }

void ApiServer::stop() {
    // A second call returns at once, so the destructor may follow an explicit stop().
    if (m_stopped) return;
    m_stopped = true;
    // Set before the sockets are shut down, so that a connection woken by that finds the flag and
    // leaves its loop. Idle connections have no deadline running and notice the flag within one
    // slice.
    m_shared->stopping = true;
    m_server->stop();
    m_shared->deadlines.expireAll();
    // Idle and reading connections end at once; running requests get a while to finish.
    const auto end = std::chrono::steady_clock::now() + kStopWait;
    // Checks every 100 ms for up to 10 s, then returns even if a request is still running.
    while (m_threads.used() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kIdleSlice);
}

}  // namespace sarnel::core
