/*
 * Runs the service from command line to exit code. runService hands control to Poco, which parses
 * the options and then calls run; run either changes the systemd registration or goes through
 * initialize, main and uninitialize. Option callbacks mostly just store values, which the later
 * phases read from members, Paths or the layered configuration. initialize settles configuration
 * and logging before the subsystems start, and main opens the servers, waits for a termination
 * signal and stops them again. Each phase catches its own exceptions, so that the exit code tells
 * where the program failed.
 */
#include "core/HTTPSarnelServer.h"

#include "core/ApiServer.h"
#include "core/LogFallback.h"
#include "core/LogGuard.h"
#include "core/Paths.h"
#include "core/PeerTrust.h"
#include "cloud/AwsCustomLogger.h"
#include "cloud/HttpTransport.h"
#include "core/SarnelRegistryConfiguration.h"
#include "core/SarnelRequestHandlerFactory.h"
#include "core/ServiceUnit.h"
#include "core/TerminationSignal.h"
#include "core/TlsServer.h"
#include "core/util/QtLoopStarter.h"
#include "logger/DelayedLogger.h"
#include "projects/VAPIPool.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/LoggingRegistry.h>
#include <Poco/Message.h>
#include <Poco/Path.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>

#include <QMessageLogContext>
#include <QString>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

namespace sarnel::core {

namespace {

// A folder of the command line as an absolute path with a trailing separator; empty stays empty.
std::string absoluteFolder(const std::string& dir) {
    // An empty value has to return here, as back() further down needs at least one character.
    if (dir.empty()) return dir;
    std::error_code ec;
    std::string path = std::filesystem::absolute(std::filesystem::u8path(dir), ec).string();
    // If the current folder cannot be determined, the path stays as given. Normally "out", given
    // in /srv, becomes "/srv/out/".
    if (ec) path = dir;
    if (path.back() != '/') path += '/';
    return path;
}

// Poco's own configuration search looks for <program>.properties, .ini, .json and .xml in the
// program's folder and every folder above it, and reads a folder it finds there for ever.
void checkDefaultConfigurationFiles(const std::string& programPath) {
    // Walks the same folders as Poco's search and throws where that search would hit a folder or
    // an unreadable file. For /opt/s/prog and "ini" it tries /opt/s/prog.ini, /opt/prog.ini and
    // /prog.ini.
    const Poco::Path program(programPath);
    for (const char* extension : {"properties", "ini", "json", "xml"}) {
        Poco::Path name(program.getBaseName());
        name.setExtension(extension);
        Poco::Path folder = program.parent();
        for (;;) {
            const Poco::File file(Poco::Path(folder, name));
            if (file.exists()) {
                if (!file.isFile() || !file.canRead())
                    throw Poco::OpenFileException("Cannot read the configuration file",
                                                  file.path());
                // The nearest match ends the walk for this extension; files further up are not
                // looked at.
                break;
            }
            // Depth 0 is the root folder, which has been tested by now; without this stop the loop
            // would not end.
            if (folder.depth() == 0) break;
            folder.popDirectory();
        }
    }
}

constexpr const char* kVersion = "2025.1.1.782";
constexpr const char* kHelpHeader = "Sarnel web server, interface to Vontrix, OS and Update Task";
constexpr int kDefaultHttpPort = 9980;
constexpr int kDefaultHttpsPort = 9981;
constexpr const char* kListenAddressKey = "ListenAddress";
constexpr const char* kDefaultListenAddress = "127.0.0.1";
// Masks group write and all rights of others: a file asked for with 0666 is created as 0640, a
// folder asked for with 0777 as 0750.
constexpr mode_t kServiceUmask = 027;

// Takes every right of other accounts from a file or folder of the service's own.
void closeToOthers(const std::string& path) {
    // Acts only on what the effective user owns, and leaves sticky folders alone, since those are
    // shared by design. The mask 07770 clears the last three bits and keeps the rest, so 0755
    // becomes 0750. A missing path or a failed chmod is passed over silently, so start-up goes on.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXO) &&
        !(st.st_mode & S_ISVTX))
        ::chmod(path.c_str(), st.st_mode & 07770);
}

// The port a setting names, refused when it is no TCP port.
Poco::UInt16 portSetting(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                         int fallback) {
    // getInt throws by itself when the text is no number.
    const int port = config.getInt(key, fallback);
    // Must precede the cast to 16 bits, which would turn 70000 into 4464 without a word.
    if (port < 1 || port > 65535)
        throw Poco::InvalidArgumentException(key + " is not a port number (1 to 65535)",
                                             std::to_string(port));
    return static_cast<Poco::UInt16>(port);
}

}  // namespace

// Looks up the effective user, whatever the argument says. The result is empty when the lookup
// fails or the user has no account entry; the latter leaves the pointer null although the call
// returns 0.
std::string serviceAccountName(bool) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return {};
    // Copied into the returned string here, because pw_name points into the local buffer.
    return result->pw_name;
}

// May be called by Qt on whichever thread produces a message, hence the thread-local file name. A
// type without a case below keeps the trace priority.
void forwardQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Poco::Message::Priority priority = Poco::Message::PRIO_TRACE;
    switch (type) {
        case QtDebugMsg:
            priority = Poco::Message::PRIO_DEBUG;
            break;
        case QtWarningMsg:
            priority = Poco::Message::PRIO_WARNING;
            break;
        case QtCriticalMsg:
            priority = Poco::Message::PRIO_CRITICAL;
            break;
        case QtFatalMsg:
            priority = Poco::Message::PRIO_FATAL;
            break;
        case QtInfoMsg:
            priority = Poco::Message::PRIO_INFORMATION;
            break;
    }
    // Qt leaves function and file null when a message carries no context, and std::string must not
    // be built from null.
    Poco::Message msg(context.function ? context.function : "", message.toStdString(), priority);
    static thread_local std::string file;  // the message keeps a pointer to it
    file = context.file ? context.file : "";
    msg.setSourceFile(file.c_str());
    msg.setSourceLine(context.line);
    Poco::Util::Application::instance().logger().log(msg);
}

HTTPSarnelServer::HTTPSarnelServer() = default;

HTTPSarnelServer::~HTTPSarnelServer() { Poco::Net::uninitializeSSL(); }

// Sets up what must exist before Poco takes over: the file mask, lasting copies of the arguments,
// the termination handler and a console log.
int HTTPSarnelServer::runService(int argc, char** argv) {
    // Project files hold presigned addresses, logs hold what clients asked: nothing the service
    // writes is for other accounts of the machine.
    ::umask(kServiceUmask);
    for (int i = 0; i < argc; ++i) m_argStorage.emplace_back(argv[i]);
    // A second loop, because m_argStorage may move its strings while it grows; pointers taken
    // during the first loop could then dangle. For the same reason nothing may be added to
    // m_argStorage later.
    for (auto& arg : m_argStorage) m_argPointers.push_back(arg.data());

    installTerminationHandler();
    // Until the logging set-up is read, the program's messages go to the console.
    Poco::Logger::setChannel("", new Poco::ConsoleChannel);
    int rc = ExitSoftware;
    try {
        // Poco parses the options and then calls the run override below. It logs a Poco exception
        // from the options itself and returns a code, so such an error does not reach the catch
        // block.
        rc = ServerApplication::run(argc, argv);
    } catch (...) {
        logException("while processing the options");
        return ExitSoftware;
    }
    // Poco answers an option error with its own code; it is ours to say what that is.
    if (!m_reachedRun) return ExitSoftware;
    return rc;
}

// Rethrows the exception being handled to find its type, so it may be called only from inside a
// catch block; elsewhere the bare throw would end the process. Poco::Exception must come before
// std::exception, its base, or its own branch would never be reached. The place is added only in
// the last two branches.
void HTTPSarnelServer::logException(const char* where) {
    auto& log = logger();
    try {
        throw;
    } catch (const Poco::Exception& e) {
        log.log(e);
    } catch (const std::string& text) {
        log.error(text);
    } catch (const std::exception& e) {
        log.error(std::string(e.what()) + " " + where);
    } catch (...) {
        log.fatal(std::string("system exception ") + where);
    }
}

// Replaces Poco's sequence of the same three phases so that each failure gets its own code: 78
// from initialize, 70 from main, otherwise whatever main returns.
int HTTPSarnelServer::run() {
    m_reachedRun = true;
    // Leaves before initialize, so changing the registration starts neither the Qt loop nor the
    // project pool and opens no port.
    if (m_serviceAction != ServiceAction::None) return runServiceAction();
    try {
        initialize(*this);
    } catch (...) {
        logException("while initialising");
        try {
            // Releases whatever part of initialize had already been done. A second exception is
            // dropped here, as the first one is logged and decides the exit code.
            uninitialize();
        } catch (...) {}
        return ExitConfig;
    }
    int rc = ExitSoftware;
    try {
        rc = main({});
    } catch (...) {
        logException("while serving");
    }
    // Also runs after main has thrown. An exception from here goes up to runService, which logs it
    // and returns ExitSoftware.
    uninitialize();
    return rc;
}

// Options with a binding are written to the configuration under that name, while those with a
// callback go to a handler of this class. Poco does this while parsing, before run is called.
void HTTPSarnelServer::defineOptions(Poco::Util::OptionSet& options) {
    using Poco::Util::Option;
    using Poco::Util::OptionCallback;
    ServerApplication::defineOptions(options);
    options.addOption(
        Option("help", "h", "display argument help information")
            .required(false)
            .repeatable(false)
            .callback(OptionCallback<HTTPSarnelServer>(this, &HTTPSarnelServer::handleHelp)));
    options.addOption(Option("out", "o", "set output folder")
                          .required(false)
                          .repeatable(false)
                          .argument("path")
                          .binding("out"));
    options.addOption(
        Option("root", "r", "set Sarnel root")
            .required(false)
            .repeatable(false)
            .argument("path")
            .callback(OptionCallback<HTTPSarnelServer>(this, &HTTPSarnelServer::handleRoot)));
    options.addOption(Option("masternode", "mast", "This is the master node")
                          .required(false)
                          .repeatable(false)
                          .binding("masternode"));
    options.addOption(
        Option("imgmulti_sequence", "imgmulti", "Multiple sequences per folder for DPX")
            .required(false)
            .repeatable(false)
            .binding("imgmulti_sequence"));
    options.addOption(
        Option("registry", "",
               "set the folder of the registry layer files (default: root/registry)")
            .required(false)
            .repeatable(false)
            .argument("path")
            .callback(OptionCallback<HTTPSarnelServer>(this, &HTTPSarnelServer::handleRegistry)));
    options.addOption(
        Option("unitDir", "",
               "set the folder of the systemd unit file (default /etc/systemd/system)")
            .required(false)
            .repeatable(false)
            .argument("path")
            .callback(OptionCallback<HTTPSarnelServer>(this, &HTTPSarnelServer::handleUnitDir)));
    options.addOption(
        Option("serviceUser", "",
               "set the account a registered service runs as (default: the invoking user)")
            .required(false)
            .repeatable(false)
            .argument("name")
            .callback(
                OptionCallback<HTTPSarnelServer>(this, &HTTPSarnelServer::handleServiceUser)));
    options.addOption(Option("registerService", "", "register the service with systemd")
                          .required(false)
                          .repeatable(false)
                          .callback(OptionCallback<HTTPSarnelServer>(
                              this, &HTTPSarnelServer::handleRegisterService)));
    options.addOption(Option("unregisterService", "", "unregister the service from systemd")
                          .required(false)
                          .repeatable(false)
                          .callback(OptionCallback<HTTPSarnelServer>(
                              this, &HTTPSarnelServer::handleUnregisterService)));
}

// Options after this one are no longer processed. initialize still runs afterwards, which is why
// the wish is stored twice: the configuration key is for the subsystems, the member makes main
// return at once.
void HTTPSarnelServer::handleHelp(const std::string&, const std::string&) {
    Poco::Util::HelpFormatter help(options());
    help.setCommand(commandName());
    help.setUsage("OPTIONS");
    help.setHeader(kHelpHeader);
    help.format(std::cout);
    stopOptionsProcessing();
    m_helpRequested = true;
    config().setBool(kHelpRequestedKey, true);
}

void HTTPSarnelServer::handleRoot(const std::string&, const std::string& value) {
    // Takes effect during parsing, so both the service action and initialize already see the new
    // root.
    Paths::instance().setRoot(value);
}

void HTTPSarnelServer::handleRegistry(const std::string&, const std::string& value) {
    m_registryDir = value;
    // File names are appended to this folder directly: "/etc/x" has to become "/etc/x/" for
    // "/etc/x/TrelmoService.properties" to result.
    if (!m_registryDir.empty() && m_registryDir.back() != '/') m_registryDir += '/';
}

void HTTPSarnelServer::handleUnitDir(const std::string&, const std::string& value) {
    m_unitDir = value;
}

void HTTPSarnelServer::handleServiceUser(const std::string&, const std::string& value) {
    // Used only when registering; it does not change the account of the running process.
    m_serviceUser = value;
}

// Register and unregister act once every option is read, so that "--root" and "--unitDir"
// count wherever they stand on the command line.
void HTTPSarnelServer::handleRegisterService(const std::string&, const std::string&) {
    m_serviceAction = ServiceAction::Register;
}

// Shares one field with the register option, so if both are given the later one counts.
void HTTPSarnelServer::handleUnregisterService(const std::string&, const std::string&) {
    m_serviceAction = ServiceAction::Unregister;
}

// Works from the command line alone, since initialize has not run and its configuration files are
// not loaded. An exception is logged and becomes ExitSoftware.
int HTTPSarnelServer::runServiceAction() {
    try {
        if (m_serviceAction == ServiceAction::Register) {
            ServiceUnit unit;
            unit.executable = modulePath();
            unit.root = Paths::instance().root();
            // Folders as the registering command meant them, whatever folder the unit starts in.
            unit.outDir = absoluteFolder(config().getString("out", ""));
            // An empty folder stays empty, so the unit does not pin a default as if it had been
            // chosen.
            unit.registryDir = absoluteFolder(m_registryDir);
            // These options take no argument, so their presence counts and not their value.
            for (const char* flag : {"masternode", "imgmulti_sequence"})
                if (config().has(flag)) unit.flags.push_back(flag);
            // The default account is derived from the root, so unit.root must be filled in before
            // this.
            unit.account = m_serviceUser.empty() ? defaultServiceAccount(unit.root) : m_serviceUser;
            unit.description = kHelpHeader;
            registerServiceUnit(m_unitDir, unit);
            std::cout << "The service is registered with systemd (" << kUnitFileName
                      << "), running as " << unit.account << "." << std::endl;
            if (unit.account == "root")
                std::cout << "Warning: the service would run as root; name an account of its "
                             "own with --serviceUser=NAME."
                          << std::endl;
        } else {
            unregisterServiceUnit(m_unitDir);
            std::cout << "The service is unregistered from systemd (" << kUnitFileName << ")."
                      << std::endl;
        }
    } catch (...) {
        logException("while changing the service registration");
        return ExitSoftware;
    }
    return ExitOk;
}

// The order matters throughout: configuration layers first, then folders and log paths, then the
// Qt loop and the subsystems, and last the check that the log can be written. An exception leads
// to ExitConfig in run.
void HTTPSarnelServer::initialize(Poco::Util::Application& self) {
    auto& paths = Paths::instance();
    const std::string registryDir =
        m_registryDir.empty() ? paths.root() + "registry/" : m_registryDir;
    paths.setRegistryDir(registryDir);
    // Poco asks the layer with the lowest number first. The registry files at 10000 and 10001
    // therefore supply a key only if neither the command line nor a file loaded at PRIO_DEFAULT
    // (0) has it, and the first of the two wins over the second.
    config().add(new SarnelRegistryConfiguration(registryDir + "TrelmoService.properties", true),
                 "WinRegConfig", 10000, true);
    config().add(
        new SarnelRegistryConfiguration(registryDir + "TrelmoWebService.properties", false),
        "WinRegWebConfig", 10001, false);
    // Has to come before the next line, which starts the search that this check protects.
    checkDefaultConfigurationFiles(config().getString("application.path"));
    loadConfiguration(PRIO_DEFAULT);
    // Read before SarnelService.properties is loaded, so an "out" in that file does not move the
    // output folder here.
    if (config().has("out")) paths.setOutDir(config().getString("out"));
    const std::string properties = paths.exeDir() + "SarnelService.properties";
    // Only something that exists but is no regular file is refused here. A missing file passes
    // this test, and loadConfiguration then throws for it.
    if (Poco::File(properties).exists() && !Poco::File(properties).isFile())
        throw Poco::OpenFileException("Cannot read the configuration file", properties);
    loadConfiguration(properties, PRIO_DEFAULT);

    try {
        Poco::File(paths.logDir()).createDirectories();
    } catch (const Poco::Exception&) {
        // The first log line reports it and falls back to the console.
    }
    // Folders of earlier runs may still be open to every account.
    closeToOthers(paths.logDir());
    closeToOthers(paths.vapiOutDir());
    // An output folder elsewhere may be shared on purpose; the installation's own is not.
    if (paths.outDir().rfind(paths.root(), 0) == 0) closeToOthers(paths.outDir());
    closeToOthers(paths.logDir() + "sarnel.log");
    closeToOthers(paths.logDir() + "aws.log");
    // Written to Poco's application layer, which is asked before the files, so a path in a
    // properties file is overridden. This must precede ServerApplication::initialize, where the
    // logging subsystem creates its channels from these keys.
    config().setString("logging.channels.c1.path", paths.logDir() + "sarnel.log");
    config().setString("logging.channels.c3.path", paths.logDir() + "aws.log");
    // Poco logs while it initialises the subsystems, before the guarded first line below.
    const auto unwritable = redirectUnwritableLogs(config(), {"c1", "c3"});

    util::QtLoopStarter::instance().start(m_argPointers);

    ServerApplication::initialize(self);

    // The redirection took place before the configured channels existed, so it can be reported
    // only now.
    for (const std::string& path : unwritable) logger().error("Error logging to file: " + path);
    try {
        // A file channel may open its file only on the first message, so this line is also the
        // test of whether logging works.
        logger().information("Start logging");
    } catch (const std::exception&) {
        // Only the target is swapped for the console; the formatter is reused, so lines keep their
        // configured layout. A channel of another kind is replaced as a whole.
        if (auto* formatting =
                dynamic_cast<Poco::FormattingChannel*>(logger().getChannel().get())) {
            logger().setChannel(
                new Poco::FormattingChannel(formatting->getFormatter(), new Poco::ConsoleChannel));
        } else {
            logger().setChannel(new Poco::ConsoleChannel);
        }
        logger().error("Error logging to file: " + config().getString("logging.channels.c1.path"));
    }
    // Follows the possible swap above, so that it meets the channels that stay in use.
    guardLogChannels();
}

// Takes down in turn the Qt loop, the subsystems and the delayed log. run also calls this after a
// failed initialize, so each step has to cope with a part that was never started.
void HTTPSarnelServer::uninitialize() {
    util::QtLoopStarter::instance().stop();
    ServerApplication::uninitialize();
    // The subsystems may have queued lines until now; none is lost at the end of the process.
    logger::DelayedLogger::instance().shutdown();
}

int HTTPSarnelServer::main(const std::vector<std::string>&) {
    // Help was printed while the options were parsed; initialize has run by now, but no pool, TLS
    // or server is started.
    if (m_helpRequested) return ExitOk;
    auto& log = logger();
    // Both ports are checked before the pool starts, so a wrong setting fails early. The exception
    // ends in ExitSoftware.
    const Poco::UInt16 httpPort = portSetting(config(), "HTTPTrelmoServerPort", kDefaultHttpPort);
    const Poco::UInt16 httpsPort =
        portSetting(config(), "HTTPSTrelmoServerPort", kDefaultHttpsPort);
    // Affects only the log lines below; it does not switch the program into or out of daemon mode.
    const bool runAsService = config().getBool("application.runAsDaemon", false);

    const std::string stars(85, '*');
    std::ostringstream version, user;
    version << "** \t\t\tStarting Sarnel Service " << std::left << std::setw(45) << kVersion
            << "**";
    user << "** \t\t\tUser --> " << std::left << std::setw(60) << serviceAccountName(runAsService)
         << "**";
    log.information(stars);
    log.information(version.str());
    log.information(user.str());
    log.information(stars);
    log.trace(std::string("Running application as service:[") + (runAsService ? "1" : "0") + "].");
    if (::geteuid() == 0)
        log.warning(
            "The service runs as root: every client it trusts acts with root's rights. Run it as "
            "an account of its own (see --registerService and --serviceUser).");

    auto& pool = projects::VAPIPool::instance();
    // A false result is an expected failure with its own code, ExitUnavailable, unlike an
    // exception, which run turns into ExitSoftware.
    if (!pool.initialize()) {
        log.error("Couldn't initialize VontrixAPI");
        return ExitUnavailable;
    }
    if (config().getBool("OutputQtDebugMessages", false)) qInstallMessageHandler(forwardQtMessage);
    // The cloud client and its "aws.log" sink, before any request thread can use them.
    cloud::httpReady();
    cloud::installAwsLogging();

    // Comes before the HTTPS socket is opened, which depends on this set-up.
    setupServerTls(config(), Paths::instance().root());

    // Only this machine by default: serving the network is a decision of the installation.
    const Poco::Net::IPAddress address(
        config().getString(kListenAddressKey, kDefaultListenAddress));
    // Only a warning: the service goes on and listens on the address as configured.
    if (!address.isLoopback() && config().getString("FileRoots", "").empty())
        log.warning("The service listens on " + address.toString() +
                    ", beyond this machine, while FileRoots is not set: network clients reach "
                    "every file the service's account can. Set FileRoots to the media folders.");
    // Set before either server starts, so that the first request already meets the configured
    // origins.
    setAllowedOrigins(config().getString(kAllowedOriginsKey, ""));
    // Both sockets bind the same address, so with equal ports the second would fail; this gives a
    // clearer message than the bind error.
    if (httpPort == httpsPort)
        throw Poco::InvalidArgumentException("HTTP and HTTPS cannot share port " +
                                             std::to_string(httpPort));
    // Each server has threads of its own: a crowd on one port never stops the other.
    const ApiServerSettings serverSettings = ApiServerSettings::fromConfig(config());
    // HTTPS first: once the HTTP port answers, both do.
    auto httpsSocket = listenExclusively(Poco::Net::SocketAddress(address, httpsPort), true);
    // Both ports are bound before either server is started, so a port in use throws while no
    // request is being served.
    auto httpSocket = listenExclusively(Poco::Net::SocketAddress(address, httpPort), false);
    // Each server gets a request handler factory of its own.
    ApiServer httpServer(httpSocket, false, serverSettings, new SarnelRequestHandlerFactory);
    ApiServer httpsServer(httpsSocket, true, serverSettings, new SarnelRequestHandlerFactory);
    httpServer.start();
    httpsServer.start();
    log.information("HTTP server listening on port " + std::to_string(httpPort) +
                    ", HTTPS server on port " + std::to_string(httpsPort));

    // Blocks the main thread here for the whole life of the service; requests run on the servers'
    // threads.
    waitForTerminationSignal();
    log.information("Termination requested");

    // The pool stops while both servers are still up, so a request may still reach it during or
    // after its stop.
    pool.stop();
    log.information("Stopping HTTPS server");
    httpsServer.stop();
    log.information("Stopping HTTP server");
    httpServer.stop();
    log.information("Servers stopped");
    // The counterpart of installAwsLogging, called once the servers are stopped, as request
    // threads can use the cloud client until then.
    cloud::shutdownAwsLogging();
    return ExitOk;
}

}  // namespace sarnel::core
