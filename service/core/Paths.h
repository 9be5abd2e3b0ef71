// Process-wide installation folders of the service. Every folder is UTF-8 text ending in "/".
#pragma once

#include <string>

namespace Poco {
class Logger;
}

namespace sarnel::core {

class Paths {
  public:
    // The process-wide record, derived from the executable's location on first use.
    static Paths& instance();

    std::string exeDir() const;
    std::string outDir() const;
    std::string logDir() const;
    std::string root() const;
    std::string vapiOutDir() const;
    std::string reportServerDir() const;
    std::string htdocsDir() const;    // root + "httpd/htdocs/"
    std::string phpDir() const;       // root + "php/"
    std::string registryDir() const;  // root + "registry/", or the "registry" option

    // Replaces the root and every folder derived from it; throws a text on an empty root.
    void setRoot(const std::string& root);
    // Replaces the output folder (a separator is added when missing).
    void setOutDir(const std::string& out);
    // Replaces the folder of the registry layers (a separator is added when missing).
    void setRegistryDir(const std::string& dir);

    // Derives the folders from an executable path (<root>/VAPI/bin/ or <root>/bin/); public for
    // tests.
    void setFromExecutable(const std::string& exePath);

  private:
    Paths();
    Paths(const Paths&) = delete;
    Paths& operator=(const Paths&) = delete;

    Poco::Logger& m_logger;
    std::string m_exeDir;           // the executable's folder
    std::string m_outDir;           // root + "out/", or the "out" setting
    std::string m_logDir;           // root + "VAPI/log/"
    std::string m_root;             // the installation root
    std::string m_vapiOutDir;       // root + "VAPI/out/"
    std::string m_reportServerDir;  // root + "Vellumor/" (the PDF report generator)
    std::string m_registryDir;      // root + "registry/", or the "registry" option
};

// Full path of the running executable's file.
std::string modulePath();

}  // namespace sarnel::core
