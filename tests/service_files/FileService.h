// The real service for the file actions, confined to file roots that the tests own, and small
// helpers to post JSON to it.
#pragma once

#include "ServiceProcess.h"

#include <Poco/JSON/Object.h>

#include <Poco/Dynamic/Var.h>

#include <memory>
#include <string>

namespace ft {

namespace fs = std::filesystem;

class FileService {
  public:
    // The roots: a folder below the test's work folder (the share root lies inside it) and a
    // folder in /dev/shm (another file system).
    static FileService& instance();

    const fs::path& root() const { return m_root.path(); }
    const fs::path& shm() const { return m_shm; }
    fs::path shareRoot() const { return root() / "shares"; }
    std::string log() const { return m_installation.log(); }

    st::Reply post(const std::string& body) const;
    // The reply as JSON (an object or an array), failing the test when it is none.
    Poco::Dynamic::Var json(const std::string& body) const;
    // {"error_code", "error_message"} of an error reply; (0, "") for any other reply.
    std::pair<int, std::string> error(const std::string& body) const;

    ~FileService();

  private:
    FileService();
    vt::TempDir m_root;
    fs::path m_shm;
    st::Installation m_installation;
    std::unique_ptr<st::ServiceProcess> m_process;
};

// A JSON text value with its quotes.
std::string quoted(const std::string& text);

}  // namespace ft
