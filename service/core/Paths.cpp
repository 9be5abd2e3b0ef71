/*
 * Works out the installation root from the running executable's path and builds the service's
 * folders from it by joining fixed names. The single instance does this when it is first used;
 * later setters replace the root or single folders. Since setRoot() rewrites the output and
 * registry folders too, setOutDir() and setRegistryDir() must come after it to have a lasting
 * effect. Failures are thrown as std::string, which a handler for std::exception does not catch.
 */
#include "core/Paths.h"

#include <Poco/Logger.h>

#include <filesystem>
#include <system_error>

namespace sarnel::core {

namespace {
std::string withSeparator(std::string dir) {
    // Empty text stays empty; adding a separator would turn it into the file system's root.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Tools and workers run in other folders: a folder given relative to ours is made absolute.
std::string absolute(const std::string& dir) {
    std::error_code ec;
    const auto path = std::filesystem::absolute(std::filesystem::u8path(dir), ec);
    return ec || dir.empty() ? dir : path.string();
}
}  // namespace

std::string modulePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return path.string();
}

Paths& Paths::instance() {
    // If the constructor throws, nothing is kept and the next call tries again.
    static Paths paths;
    return paths;
}

Paths::Paths() : m_logger(Poco::Logger::get("Application")) {
    const std::string exe = modulePath();
    if (exe.empty()) {
        m_logger.error("FATAL Couldn't get handler to NULL Module");
        throw std::string("FATAL Couldn't get handler to NULL Module");
    }
    setFromExecutable(exe);
}

void Paths::setFromExecutable(const std::string& exePath) {
    // The executable lies in <root>/VAPI/bin/ or, as scripts/run lays it out, in <root>/bin/.
    auto last = exePath.rfind('/');
    if (last == std::string::npos) {
        m_logger.error("no '/' found on path");
        last = exePath.size();
    } else {
        m_exeDir = exePath.substr(0, last + 1);
    }
    // With the slash at position 0, last - 1 would wrap round and search the whole path again; the
    // test for second == 0 below protects the next search likewise.
    auto second = last == 0 ? std::string::npos : exePath.rfind('/', last - 1);
    if (second == std::string::npos || second == 0) {
        m_logger.error("no second '/' found on path");
        throw std::string("no second '/' found on exe path");
    }
    auto third = exePath.rfind('/', second - 1);
    if (third == std::string::npos) {
        m_logger.error("no second '/' found on path");
        throw std::string("no second '/' found on exe path");
    }
    // Looks at the folder above the executable's own: "/opt/app/VAPI/bin/svc" and
    // "/opt/app/bin/svc" both give "/opt/app/".
    const bool vapiBin = exePath.compare(third + 1, second - third - 1, "VAPI") == 0;
    setRoot(exePath.substr(0, (vapiBin ? third : second) + 1));
}

void Paths::setRoot(const std::string& root) {
    if (root.empty()) throw std::string("Trying to set invalid root path");
    // Made absolute once here, so a later change of the working folder does not move the folders
    // built from it.
    m_root = withSeparator(absolute(root));
    m_logDir = m_root + "VAPI/log/";
    m_outDir = m_root + "out/";
    m_vapiOutDir = m_root + "VAPI/out/";
    m_reportServerDir = m_root + "Vellumor/";
    m_registryDir = m_root + "registry/";
}

void Paths::setOutDir(const std::string& out) {
    // Handlers join file names straight onto the folder, so it always ends with a separator.
    m_outDir = withSeparator(absolute(out));
}

void Paths::setRegistryDir(const std::string& dir) { m_registryDir = withSeparator(absolute(dir)); }

std::string Paths::exeDir() const { return m_exeDir; }
std::string Paths::outDir() const { return m_outDir; }
std::string Paths::logDir() const { return m_logDir; }
std::string Paths::root() const { return m_root; }
std::string Paths::vapiOutDir() const { return m_vapiOutDir; }
std::string Paths::reportServerDir() const { return m_reportServerDir; }
// Built from the root at each call, so it follows setRoot() without a field of its own.
std::string Paths::htdocsDir() const { return m_root + "httpd/htdocs/"; }
std::string Paths::phpDir() const { return m_root + "php/"; }
std::string Paths::registryDir() const { return m_registryDir; }

}  // namespace sarnel::core
