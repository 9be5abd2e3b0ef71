// One API server (HTTP or HTTPS) on its own socket, with its own connection threads and queue,
// so that clients of one port never take the threads of the other. A connection is held to
// deadlines while its TLS handshake, request head and body come in; an idle keep-alive
// connection gives its thread up at once when other connections wait for one.
#pragma once

#include "core/ConnectionDeadlines.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace Poco::Util {
class AbstractConfiguration;
}

namespace sarnel::core {

struct ApiServerSettings {
    int maxThreads = 256;  // connections served at once, per server
    int maxQueued = 256;   // accepted connections waiting for a thread; more are closed
    std::chrono::milliseconds handshakeTimeout{5000};   // TLS handshake
    std::chrono::milliseconds headerTimeout{5000};      // request line and headers
    std::chrono::milliseconds bodyTimeout{10000};       // the request body
    std::chrono::milliseconds keepAliveTimeout{20000};  // idle between two requests
    std::chrono::milliseconds sendTimeout{30000};       // one write to a client that reads nothing
    // A reply goes out at least this fast (bytes per second) once a write has waited
    // `replyStallTimeout`: a client that reads slower is cut off and its thread freed.
    int replyMinRate = 32768;
    std::chrono::milliseconds replyStallTimeout{10000};

    // The settings of the configuration, each with the default above.
    static ApiServerSettings fromConfig(const Poco::Util::AbstractConfiguration& config);
};

// Configuration keys of the settings above.
inline constexpr const char* kServerMaxThreadsKey = "ServerMaxThreads";
inline constexpr const char* kServerMaxQueuedKey = "ServerMaxQueued";
inline constexpr const char* kServerHandshakeTimeoutKey = "ServerHandshakeTimeoutMs";
inline constexpr const char* kServerHeaderTimeoutKey = "ServerHeaderTimeoutMs";
inline constexpr const char* kServerBodyTimeoutKey = "ServerBodyTimeoutMs";
inline constexpr const char* kServerKeepAliveTimeoutKey = "ServerKeepAliveTimeoutMs";
inline constexpr const char* kServerSendTimeoutKey = "ServerSendTimeoutMs";
inline constexpr const char* kServerReplyMinRateKey = "ServerReplyMinRate";
inline constexpr const char* kServerReplyStallTimeoutKey = "ServerReplyStallTimeoutMs";

// A listening socket bound to the address alone: never shared with another process
// (no SO_REUSEPORT), so that a second service on the same port fails instead of splitting
// the requests. Throws Poco::Net::NetException naming the port when it is in use.
Poco::Net::ServerSocket listenExclusively(const Poco::Net::SocketAddress& address, bool secure);

class ApiServer {
  public:
    ApiServer(Poco::Net::ServerSocket socket, bool secure, const ApiServerSettings& settings,
              Poco::Net::HTTPRequestHandlerFactory::Ptr handlers);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    void start();
    // Stops accepting, ends idle and reading connections and waits for the running requests.
    void stop();

    // What the server's connections share; they may outlive the server object.
    struct Shared;

  private:
    std::shared_ptr<Shared> m_shared;
    Poco::ThreadPool m_threads;
    std::unique_ptr<Poco::Net::TCPServer> m_server;
    bool m_stopped = false;
};

}  // namespace sarnel::core
