#include "PeripheryService.h"

#include "LogDecipher.h"

#include <Poco/InflatingStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/StreamCopier.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pt {

fs::path stubProgram() { return PERIPHERY_STUB; }

std::string testSalt() {
    std::string bytes;
    for (std::size_t i = 0; i < kTestSaltHex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(kTestSaltHex.substr(i, 2), nullptr, 16));
    return bytes;
}

PeripheryInstallation::PeripheryInstallation() {
    setRegistry("LogCipherPassphrase", kTestPassphrase);
    setRegistry("LogCipherSalt", kTestSaltHex);
}

std::string PeripheryInstallation::decipheredLog() const {
    return decipherAll(log(), kTestPassphrase, testSalt());
}

std::vector<std::string> PeripheryInstallation::pidFiles(const std::string& tag) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(pidDir(), ec)) {
        const auto name = entry.path().filename().string();
        if (name.compare(0, tag.size(), tag) == 0) names.push_back(name);
    }
    return names;
}

namespace {

// A TCP connection to 127.0.0.1:port from the source address.
Poco::Net::StreamSocket connectFrom(int port, const std::string& source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot connect from " + source);
    }
    return Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fd));
}

Reply send(Poco::Net::HTTPClientSession* session, const std::string& method,
           const std::string& path, const std::string& body) {
    session->setTimeout(Poco::Timespan(20, 0));
    Poco::Net::HTTPRequest req(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    req.setHost("127.0.0.1");
    if (!body.empty()) req.setContentLength(static_cast<std::streamsize>(body.size()));
    session->sendRequest(req) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    std::ostringstream text;
    if (response.get("Content-Encoding", "") == "gzip") {
        Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
        Poco::StreamCopier::copyStream(inflated, text);
    } else {
        Poco::StreamCopier::copyStream(in, text);
    }
    return {static_cast<int>(response.getStatus()), text.str()};
}

}  // namespace

Reply request(int port, const std::string& method, const std::string& path, const std::string& body,
              const std::string& source) {
    auto session = source.empty()
                       ? std::make_unique<Poco::Net::HTTPClientSession>(
                             "127.0.0.1", static_cast<Poco::UInt16>(port))
                       : std::make_unique<Poco::Net::HTTPClientSession>(connectFrom(port, source));
    return send(session.get(), method, path, body);
}

Reply httpsRequest(int port, const std::string& path, const std::string& source,
                   const fs::path& cert, const fs::path& key) {
    Poco::Net::Context::Params params;
    params.certificateFile = cert.string();
    params.privateKeyFile = key.string();
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;  // the client checks nothing here
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    auto socket = Poco::Net::SecureStreamSocket::attach(connectFrom(port, source), context);
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    // HTTP/1.0: the answer ends where the connection does.
    const std::string head = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    socket.sendBytes(head.data(), static_cast<int>(head.size()));
    std::string answer;
    char buffer[4096];
    for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    const auto bodyStart = answer.find("\r\n\r\n");
    if (answer.size() < 12 || bodyStart == std::string::npos)
        throw std::runtime_error("no HTTP answer: " + answer);
    return {std::stoi(answer.substr(9, 3)), answer.substr(bodyStart + 4)};
}

std::string otherLocalAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (auto* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        found = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    }
    freeifaddrs(list);
    return found;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace pt
