// The real SarnelService program in a self-contained installation tree of its own, on free
// loopback ports, and small HTTP/HTTPS clients to talk to it.
#pragma once

#include "ChildProcess.h"
#include "test_support.h"

#include <Poco/Net/Context.h>

#include <chrono>
#include <string>
#include <vector>

namespace st {

namespace fs = std::filesystem;

// Test certificates made with the openssl command: a CA, a server and a client certificate
// issued by it, and a self-signed client certificate.
struct Certificates {
    fs::path dir;
    fs::path caCert() const { return dir / "ca.crt"; }
    fs::path serverCert() const { return dir / "server.crt"; }
    fs::path serverKey() const { return dir / "server.key"; }
    fs::path clientCert() const { return dir / "client.crt"; }
    fs::path clientKey() const { return dir / "client.key"; }
    fs::path selfCert() const { return dir / "self.crt"; }
    fs::path selfKey() const { return dir / "self.key"; }
};
const Certificates& certificates();

// root/bin holds copies of the program, the library, the worker and the log set-up;
// root/registry/TrelmoService.properties the ports, the TLS settings and the file roots ("/").
class Installation {
  public:
    explicit Installation(bool withWorker = true);
    fs::path root() const { return m_dir.path(); }
    fs::path bin() const { return m_dir.path() / "VAPI" / "bin"; }
    fs::path program() const { return bin() / "SarnelService"; }
    fs::path logFile() const { return root() / "VAPI" / "log" / "sarnel.log"; }
    int httpPort() const { return m_httpPort; }
    int httpsPort() const { return m_httpsPort; }
    // Appends a line "key = value" to the writeable registry layer.
    void setRegistry(const std::string& key, const std::string& value) const;
    std::string log() const;

  private:
    vt::TempDir m_dir;
    int m_httpPort;
    int m_httpsPort;
};

// A running service in a process group of its own (its workers join that group); the group
// ends when the object goes out of scope.
class ServiceProcess {
  public:
    ServiceProcess(const Installation& inst, const std::vector<std::string>& args = {});
    // True once the HTTP port answers; false when the program ended first or the time ran out.
    bool waitListening(std::chrono::seconds limit = std::chrono::seconds(30));
    // Sends the signal and returns the exit code (-1 when it did not end in time).
    int stop(int signal);
    // Waits for the end and returns the exit code (-1 when it did not end in time).
    int wait(std::chrono::seconds limit);
    std::string output() const;
    pid_t pid() const { return m_child.pid(); }

  private:
    const Installation& m_inst;
    fs::path m_outputFile;
    vt::ChildProcess m_child;
};

// Runs the program to its end with the arguments; the exit code, and the output in *output.
int runProgram(const Installation& inst, const std::vector<std::string>& args,
               std::string* output = nullptr);

// True when something accepts TCP connections on 127.0.0.1:port.
bool portOpen(int port);

struct Reply {
    int status = 0;
    std::string reason;
    std::string contentEncoding;
    std::string contentType;
    bool keepAlive = false;
    std::string body;  // decompressed when it came gzip-compressed
};

// One HTTP request to 127.0.0.1:port; the client gives up after `timeoutSeconds`.
Reply httpRequest(int port, const std::string& method, const std::string& path,
                  const std::string& body = "", int timeoutSeconds = 20);
// One HTTPS request presenting the client certificate and key (none when empty).
Reply httpsRequest(int port, const std::string& path, const fs::path& cert, const fs::path& key);

}  // namespace st
