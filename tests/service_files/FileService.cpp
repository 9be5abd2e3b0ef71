/*
 * Runs one service process for all file tests and passes their requests to it over HTTP. The first
 * call of instance() prepares the installation, then starts the process and waits until it
 * listens. post() is the base of the request methods: json() parses its reply, and error() reduces
 * that to a code and a message. Files and service state last from test to test.
 */
#include "FileService.h"

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace ft {

// Escapes only quotes and backslashes, so the text must hold no control characters.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

FileService& FileService::instance() {
    static FileService service;
    return service;
}

// The process id keeps parallel runs apart. Settings and files come first, so the service finds
// them when it starts.
FileService::FileService()
    : m_root("files"),
      m_shm("/dev/shm/vontrix_files_" + std::to_string(::getpid())),
      m_installation(true) {
    fs::create_directories(shareRoot());
    fs::create_directories(m_shm);
    m_installation.setRegistry("ShareRoot", shareRoot().string());
    m_installation.setRegistry("FileRoots", root().string() + ";" + m_shm.string());
    m_installation.setRegistry("UrlTimeoutSeconds", "2");
    // The tests' web servers listen on loopback, which the service reaches only when told so.
    m_installation.setRegistry("OutboundAllowed", "127.0.0.1");
    // IMF package listings start the service's VM: Debian's JDK where the installation keeps it.
    fs::create_directories(m_installation.root() / "photon");
    fs::create_directory_symlink(JDK_HOME, m_installation.root() / "photon" / "jre");
    fs::copy_file(vt::binDir() / "ImfAnalyzer.jar", m_installation.bin() / "ImfAnalyzer.jar");
    m_process = std::make_unique<st::ServiceProcess>(m_installation);
    if (!m_process->waitListening())
        ADD_FAILURE() << "the service did not start: " << m_process->output();
}

FileService::~FileService() {
    // The service stops before its folder is removed.
    m_process.reset();
    std::error_code ec;
    fs::remove_all(m_shm, ec);
}

st::Reply FileService::post(const std::string& body) const {
    return st::httpRequest(m_installation.httpPort(), "POST", "/vapi", body);
}

Poco::Dynamic::Var FileService::json(const std::string& body) const {
    const st::Reply reply = post(body);
    try {
        return Poco::JSON::Parser().parse(reply.body);
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << "no JSON reply to " << body << ": " << reply.body;
        // The empty value makes error() return code 0.
        return {};
    }
}

std::pair<int, std::string> FileService::error(const std::string& body) const {
    const auto reply = json(body);
    // Listings answer with an array, which counts as no error.
    if (reply.type() != typeid(Poco::JSON::Object::Ptr)) return {0, ""};
    const auto object = reply.extract<Poco::JSON::Object::Ptr>();
    if (!object->has("error_code")) return {0, ""};
    return {object->getValue<int>("error_code"), object->getValue<std::string>("error_message")};
}

}  // namespace ft
