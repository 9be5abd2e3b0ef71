// The service program: options, layered configuration, logging, the Qt loop thread, the
// project pool, TLS and the HTTP and HTTPS API servers, started and stopped in a fixed order.
#pragma once

#include <Poco/Util/ServerApplication.h>

#include <QtGlobal>

#include <string>
#include <vector>

class QMessageLogContext;
class QString;

namespace sarnel::core {

// Exit codes of the program.
enum ExitCode : int {
    ExitOk = 0,
    ExitUnavailable = 69,  // the analysis library could not be initialised
    ExitSoftware = 70,     // an option error or an exception while serving
    ExitConfig = 78,       // an exception while initialising (configuration, logging)
};

// Set when the help option was given: the subsystems then start no child program.
inline constexpr const char* kHelpRequestedKey = "application.helpRequested";

class HTTPSarnelServer : public Poco::Util::ServerApplication {
  public:
    HTTPSarnelServer();
    ~HTTPSarnelServer() override;

    // Runs the program with the process arguments; every way out maps to an ExitCode.
    int runService(int argc, char** argv);

  protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;
    int run() override;

  private:
    void handleHelp(const std::string& name, const std::string& value);
    void handleRoot(const std::string& name, const std::string& value);
    void handleRegistry(const std::string& name, const std::string& value);
    void handleUnitDir(const std::string& name, const std::string& value);
    void handleServiceUser(const std::string& name, const std::string& value);
    void handleRegisterService(const std::string& name, const std::string& value);
    void handleUnregisterService(const std::string& name, const std::string& value);
    void logException(const char* where);
    int runServiceAction();

    bool m_helpRequested = false;  // the help option was given
    enum class ServiceAction { None, Register, Unregister };
    ServiceAction m_serviceAction = ServiceAction::None;  // the last register/unregister option
    bool m_reachedRun = false;                            // option processing finished
    std::string m_registryDir;  // folder of the registry layer files; empty: root + "registry/"
    std::string m_unitDir;      // folder of the systemd unit file
    std::string m_serviceUser;  // account of the registered service; empty: the default
    std::vector<std::string> m_argStorage;  // the program's arguments for the Qt loop
    std::vector<char*> m_argPointers;
};

// Account the service runs as: the effective user of the process.
std::string serviceAccountName(bool runAsService);
// Qt message handler that writes Qt's diagnostics to the application log.
void forwardQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace sarnel::core
