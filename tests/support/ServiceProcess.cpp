/*
 * Builds a throwaway installation tree, runs the service program from it as a child process and
 * talks to it over loopback HTTP and HTTPS. An Installation comes first: it picks the ports,
 * copies binaries and certificates and appends its settings to a registry file that setRegistry
 * can extend. ServiceProcess then starts the program with that tree as --root, its console output
 * going to a file in the tree. waitListening tells when requests can be sent; both request
 * functions end in readReply. One certificate set in the work folder serves every installation of
 * a test program.
 */
#include "ServiceProcess.h"

#include <Poco/InflatingStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace st {

namespace {

// Keeps the file's name and replaces an earlier copy; a missing source throws, so the test stops
// at the copy and not later in the service.
void copyInto(const fs::path& from, const fs::path& dir) {
    fs::copy_file(from, dir / from.filename(), fs::copy_options::overwrite_existing);
}

Reply readReply(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
                const std::string& body) {
    // The length has to be in the request before sendRequest, which settles the header. An empty
    // body sets none.
    if (!body.empty()) request.setContentLength(static_cast<std::streamsize>(body.size()));
    std::ostream& out = session.sendRequest(request);
    out << body;
    Poco::Net::HTTPResponse response;
    // The stream belongs to the session, so the body is read to its end here, while the caller's
    // session still lives.
    std::istream& in = session.receiveResponse(response);
    Reply reply;
    reply.status = response.getStatus();
    reply.reason = response.getReason();
    reply.contentEncoding = response.get("Content-Encoding", "");
    reply.contentType = response.get("Content-Type", "");
    reply.keepAlive = response.getKeepAlive();
    std::ostringstream text;
    // Only the exact value "gzip" is unpacked; a body in another encoding is copied as it came.
    // contentEncoding keeps the header's value, so a test can still see that the reply was
    // compressed.
    if (reply.contentEncoding == "gzip") {
        Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
        Poco::StreamCopier::copyStream(inflated, text);
    } else {
        Poco::StreamCopier::copyStream(in, text);
    }
    reply.body = text.str();
    return reply;
}

std::vector<std::string> serviceArguments(const Installation& inst,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> all{"--root=" + inst.root().string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

const Certificates& certificates() {
    // The static's initialiser runs once per program, even when several threads ask at the same
    // time.
    static const Certificates certs = [] {
        Certificates c{vt::workDir() / "certs"};
        // self.key comes from the last step below, so a folder that has it is taken as made and
        // the slow key generation is skipped.
        if (fs::exists(c.selfKey())) return c;
        fs::create_directories(c.dir);
        // The shell joins the quoted folder and the bare file name into one word:
        // '/x/certs'/ca.key.
        const std::string d = vt::shellQuote(c.dir.string()) + "/";
        // Order matters: signing the server and client requests reads ca.crt and ca.key from the
        // first step. The self-signed pair needs none of the others and comes last.
        const std::string steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "ca.key -out " + d +
                "ca.crt -days 3 -subj /CN=Test-CA",
            "openssl req -newkey rsa:2048 -nodes -keyout " + d + "server.key -out " + d +
                "server.csr -subj /CN=127.0.0.1",
            "openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.crt -CAkey " + d +
                "ca.key -CAcreateserial -out " + d + "server.crt -days 3",
            "openssl req -newkey rsa:2048 -nodes -keyout " + d + "client.key -out " + d +
                "client.csr -subj /CN=client",
            "openssl x509 -req -in " + d + "client.csr -CA " + d + "ca.crt -CAkey " + d +
                "ca.key -CAcreateserial -out " + d + "client.crt -days 3",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "self.key -out " + d +
                "self.crt -days 3 -subj /CN=self",
        };
        for (const auto& step : steps) {
            auto r = vt::run(step);
            if (r.exit_code != 0) ADD_FAILURE() << step << ": " << r.output;
        }
        return c;
    }();
    return certs;
}

// Both ports are picked before the tree is filled. freeServerPort does not give a port twice
// within a program, so the two differ, also from those of other installations in the same test
// program.
Installation::Installation(bool withWorker)
    : m_dir("inst"), m_httpPort(vt::freeServerPort()), m_httpsPort(vt::freeServerPort()) {
    fs::create_directories(bin());
    fs::create_directories(root() / "registry");
    fs::create_directories(root() / "certs");
    for (const char* name : {"SarnelService", "libVontrixAPI.so", "SarnelService.properties"})
        copyInto(vt::binDir() / name, bin());
    if (withWorker) {
        // The worker program as built; a program that ends at once stands in until it is.
        fs::path worker = vt::binDir() / "VontrixConsole";
        fs::copy_file(fs::exists(worker) ? worker : fs::path("/bin/true"),
                      bin() / "VontrixConsole");
    }
    // Trace level: the tests read what the service logs of each request.
    std::ofstream(bin() / "SarnelService.properties", std::ios::app)
        << "\nlogging.loggers.app.level = trace\n";
    const auto& certs = certificates();
    copyInto(certs.serverCert(), root() / "certs");
    copyInto(certs.serverKey(), root() / "certs");
    setRegistry("HTTPTrelmoServerPort", std::to_string(m_httpPort));
    setRegistry("HTTPSTrelmoServerPort", std::to_string(m_httpsPort));
    setRegistry("ListenAddress", "127.0.0.1");
    // Tests name media wherever they make it (their work folder, the build tree, paths that do
    // not exist): the roots take in the whole file system, and the installation's own folders
    // stay guarded whatever the roots say. Tests of confinement set roots of their own, or ""
    // for the shipped default, root/media.
    setRegistry("FileRoots", "/");
    setRegistry("ssl.clientCAFile", certs.caCert().string());
}

// Appends and never rewrites, so earlier lines for the same key stay in the file. The registry
// folder must exist, which the constructor sees to before its first call.
void Installation::setRegistry(const std::string& key, const std::string& value) const {
    std::ofstream(root() / "registry" / "TrelmoService.properties", std::ios::app)
        << key << " = " << value << "\n";
}

// Gives an empty string when the service has not made its log yet.
std::string Installation::log() const {
    std::ifstream in(logFile());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps a reference to inst, so the installation must outlive the process. m_outputFile is
// declared before m_child and is therefore ready when the child is started with it.
ServiceProcess::ServiceProcess(const Installation& inst, const std::vector<std::string>& args)
    : m_inst(inst),
      m_outputFile(inst.root() / "console.txt"),
      m_child(inst.program().string(), serviceArguments(inst, args), {}, m_outputFile) {}

// Each round tries the port first and then the child, so a program that dies at start-up ends the
// wait at once instead of using up the limit.
bool ServiceProcess::waitListening(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (portOpen(m_inst.httpPort())) return true;
        if (!m_child.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// -1 cannot be mistaken for a real end: exit codes are not negative, and a child killed by SIGKILL
// counts as 128 + 9 = 137.
int ServiceProcess::wait(std::chrono::seconds limit) { return m_child.wait(limit).value_or(-1); }

int ServiceProcess::stop(int signal) {
    m_child.kill(signal);
    return wait(std::chrono::seconds(30));
}

std::string ServiceProcess::output() const {
    std::ifstream in(m_outputFile);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// After 60 seconds without an end the result is -1, and *output still gets what was printed so
// far. The process object then goes out of scope and ends whatever is left of the child's group.
int runProgram(const Installation& inst, const std::vector<std::string>& args,
               std::string* output) {
    ServiceProcess process(inst, args);
    int rc = process.wait(std::chrono::seconds(60));
    if (output) *output = process.output();
    return rc;
}

// A refused connection and one not made within a second both arrive as Poco exceptions and count
// as closed. The probe's own connection closes when the socket leaves scope.
bool portOpen(int port) {
    try {
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
                       Poco::Timespan(1, 0));
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Catches nothing, unlike portOpen: a refused connection or a timeout reaches the test as a Poco
// exception, while an HTTP error status comes back as an ordinary Reply.
Reply httpRequest(int port, const std::string& method, const std::string& path,
                  const std::string& body, int timeoutSeconds) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(timeoutSeconds, 0));
    Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    return readReply(session, request, body);
}

Reply httpsRequest(int port, const std::string& path, const fs::path& cert, const fs::path& key) {
    Poco::Net::Context::Params params;
    params.certificateFile = cert.string();
    params.privateKeyFile = key.string();
    // This turns off only the client's check of the server's certificate. The client certificate
    // set above is still presented when the server asks for one.
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;  // the client checks nothing here
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    Poco::Net::HTTPSClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port), context);
    session.setTimeout(Poco::Timespan(20, 0));
    Poco::Net::HTTPRequest request("GET", path, Poco::Net::HTTPMessage::HTTP_1_1);
    return readReply(session, request, "");
}

}  // namespace st
