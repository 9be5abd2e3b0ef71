// The real service under a hostile network: slow and idle clients on both ports, idle keep-alive
// connections when threads are short, a second service on the same ports, and the service
// registration with its options in any order.
#include "ServiceProcess.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A quick request that every installation answers (the action is not available here).
const char* const kProbePath = "/vapi/GetGpuDevices";

milliseconds timed(const std::function<void()>& call) {
    const auto begin = Clock::now();
    call();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

Poco::Net::StreamSocket connectTo(int port) {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
                   Poco::Timespan(2, 0));
    return socket;
}

// Waits (at most limit) for the server to close the connection; true when it did.
bool closedByServer(Poco::Net::StreamSocket& socket, milliseconds limit) {
    const auto end = Clock::now() + limit;
    char buffer[4096];
    while (Clock::now() < end) {
        try {
            socket.setReceiveTimeout(Poco::Timespan(0, 200000));
            if (socket.receiveBytes(buffer, sizeof buffer) <= 0) return true;
        } catch (const Poco::TimeoutException&) {
        } catch (const Poco::Net::NetException&) {
            return true;  // reset
        }
    }
    return false;
}

// The hostile clients of one wave: idle TCP connections to the HTTPS port that never begin a
// handshake, and HTTP requests whose body trickles in.
struct SlowClients {
    std::vector<Poco::Net::StreamSocket> idleTls;
    std::vector<Poco::Net::StreamSocket> slowBodies;

    SlowClients(const st::Installation& inst, int count) {
        for (int i = 0; i < count; ++i) {
            idleTls.push_back(connectTo(inst.httpsPort()));
            auto body = connectTo(inst.httpPort());
            const std::string head =
                "POST /vapi HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n{";
            body.sendBytes(head.data(), static_cast<int>(head.size()));
            slowBodies.push_back(body);
        }
    }
    // One more byte on every slow body (a client that sends a byte now and then).
    void trickle() {
        for (auto& socket : slowBodies) {
            try {
                socket.sendBytes(" ", 1);
            } catch (const Poco::Exception&) {}
        }
    }
};

using Settings = std::vector<std::pair<std::string, std::string>>;

// An installation with the settings, and its service listening.
struct RunningService {
    st::Installation inst;
    st::ServiceProcess process;

    explicit RunningService(const Settings& registry = {}) : process(configured(inst, registry)) {
        if (!process.waitListening()) ADD_FAILURE() << process.output();
    }
    ~RunningService() { EXPECT_EQ(process.stop(SIGTERM), 0) << process.output(); }

  private:
    static const st::Installation& configured(const st::Installation& inst,
                                              const Settings& registry) {
        for (const auto& [key, value] : registry) inst.setRegistry(key, value);
        return inst;
    }
};

void expectProbesAnswered(const st::Installation& inst, milliseconds during) {
    const auto& certs = st::certificates();
    const auto end = Clock::now() + during;
    while (Clock::now() < end) {
        st::Reply http, https;
        const auto httpTime =
            timed([&] { http = st::httpRequest(inst.httpPort(), "GET", kProbePath); });
        const auto httpsTime = timed([&] {
            https = st::httpsRequest(inst.httpsPort(), kProbePath, certs.clientCert(),
                                     certs.clientKey());
        });
        EXPECT_EQ(http.status, 200);
        EXPECT_EQ(https.status, 200);
        // A blocked port holds a probe for the full 60 s; seconds are a busy machine's noise (a
        // sanitizer build among eight others has taken 5.6 s).
        EXPECT_LT(httpTime.count(), 20000) << "HTTP probe waited";
        EXPECT_LT(httpsTime.count(), 20000) << "HTTPS probe waited";
        std::this_thread::sleep_for(milliseconds(200));
    }
}

TEST(ServiceConnections, SlowAndIdleClientsNeverStopEitherPort) {
    // Fewer threads than hostile clients: only the deadlines keep the ports open.
    RunningService service(Settings{{"ServerMaxThreads", "12"},
                                    {"ServerHandshakeTimeoutMs", "1000"},
                                    {"ServerHeaderTimeoutMs", "1000"},
                                    {"ServerBodyTimeoutMs", "1000"}});
    const auto& inst = service.inst;

    for (int wave = 0; wave < 2; ++wave) {
        SlowClients clients(inst, 16);
        std::this_thread::sleep_for(milliseconds(1500));
        clients.trickle();
        // The deadlines have passed: the probes are served while the next wave comes in.
        expectProbesAnswered(inst, milliseconds(1500));
        for (auto& socket : clients.idleTls)
            EXPECT_TRUE(closedByServer(socket, milliseconds(3000))) << "idle TLS connection kept";
        for (auto& socket : clients.slowBodies)
            EXPECT_TRUE(closedByServer(socket, milliseconds(3000))) << "trickling body kept";
    }
}

TEST(ServiceConnections, HostileClientsOfOnePortLeaveTheOtherServing) {
    RunningService service;  // default deadlines and threads
    SlowClients clients(service.inst, 16);
    expectProbesAnswered(service.inst, milliseconds(2000));
}

TEST(ServiceConnections, IdleKeepAliveConnectionsGiveWayWhenThreadsAreShort) {
    RunningService service(Settings{{"ServerMaxThreads", "4"}});
    const auto& inst = service.inst;

    // Four clients each hold a keep-alive connection after one request.
    std::vector<std::unique_ptr<Poco::Net::HTTPClientSession>> holders;
    for (int i = 0; i < 4; ++i) {
        auto session = std::make_unique<Poco::Net::HTTPClientSession>(
            "127.0.0.1", static_cast<Poco::UInt16>(inst.httpPort()));
        session->setKeepAlive(true);
        Poco::Net::HTTPRequest request("GET", kProbePath, Poco::Net::HTTPMessage::HTTP_1_1);
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string body;
        Poco::StreamCopier::copyToString(session->receiveResponse(response), body);
        ASSERT_TRUE(response.getKeepAlive());
        holders.push_back(std::move(session));
    }
    for (int i = 0; i < 3; ++i) {
        st::Reply reply;
        const auto took =
            timed([&] { reply = st::httpRequest(inst.httpPort(), "GET", kProbePath); });
        EXPECT_EQ(reply.status, 200);
        // Without giving way it waits out the 20 s keep-alive; seconds are a busy machine's noise.
        EXPECT_LT(took.count(), 10000) << "a new client waited for idle keep-alive connections";
    }
}

TEST(ServiceConnections, PortsAreNotShared) {
    RunningService running;
    const auto& first = running.inst;

    struct Case {
        const char* what;
        int httpPort;
        int httpsPort;
        int busyPort;  // the port the log must name
    };
    st::Installation probe;
    const Case cases[] = {
        {"both ports of a running service", first.httpPort(), first.httpsPort(), first.httpsPort()},
        {"its HTTPS port", probe.httpPort(), first.httpsPort(), first.httpsPort()},
        {"HTTP and HTTPS on one port", probe.httpPort(), probe.httpPort(), probe.httpPort()},
    };
    for (const auto& c : cases) {
        st::Installation second;
        second.setRegistry("HTTPTrelmoServerPort", std::to_string(c.httpPort));
        second.setRegistry("HTTPSTrelmoServerPort", std::to_string(c.httpsPort));
        std::string output;
        EXPECT_EQ(st::runProgram(second, {}, &output), 70) << c.what << "\n" << output;
        EXPECT_NE(second.log().find("port " + std::to_string(c.busyPort)), std::string::npos)
            << c.what << "\n"
            << second.log();
    }
    // The first service still answers every request itself.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(st::httpRequest(first.httpPort(), "GET", kProbePath).status, 200);
}

TEST(ServiceConnections, RegistrationTakesItsOptionsInAnyOrder) {
    st::Installation inst;
    vt::TempDir units("units");
    vt::TempDir otherRoot("root");
    const std::string program = vt::shellQuote(inst.program().string());
    const std::string unitDir = "--unitDir=" + vt::shellQuote(units.path().string());
    const std::string root = "--root=" + vt::shellQuote(otherRoot.path().string());
    const std::string orders[] = {
        unitDir + " " + root + " --registerService",
        "--registerService " + unitDir + " " + root,
        root + " --registerService " + unitDir,
    };
    for (const auto& args : orders) {
        const auto result = vt::run(program + " " + args);
        EXPECT_EQ(result.exit_code, 0) << args << "\n" << result.output;
        const auto unit = vt::readFile(units / "SarnelService.service");
        EXPECT_NE(unit.find("--root=\"" + otherRoot.path().string() + "/\""), std::string::npos)
            << args << "\n"
            << unit;
        std::filesystem::remove(units / "SarnelService.service");
        const auto removed = vt::run(program + " --unregisterService " + unitDir);
        EXPECT_NE(removed.exit_code, 0) << "nothing left to unregister after " << args;
    }
}

}  // namespace
