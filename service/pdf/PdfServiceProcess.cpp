/*
 * Runs the generator from a timer thread: one task launches the child process and then stays in a
 * watch loop until the child has ended. The stop flag is how other threads reach that loop, and
 * destroying the timer is how they wait for it. A restart therefore sets the flag, replaces the
 * timer and schedules a new start task. On a node without the master setting nothing is scheduled.
 */
#include "pdf/PdfServiceProcess.h"

#include "core/HTTPSarnelServer.h"
#include "core/Paths.h"
#include "core/Request.h"
#include "core/VAPIException.h"
#include "core/util/ChildProcess.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/Timer.h>
#include <Poco/Util/TimerTaskAdapter.h>

#include <atomic>
#include <mutex>

namespace sarnel::pdf {

namespace {

constexpr auto kWatchStep = std::chrono::milliseconds(100);

Poco::Logger& logger() { return Poco::Logger::get("Application"); }

// Reads a port and throws for anything outside 1 to 65535, so 0 and 65536 are refused. startServer
// catches the exception and logs it; the generator then stays down, but the service runs on.
int portSetting(const Poco::Util::AbstractConfiguration& config, const char* key, int fallback) {
    const int port = config.getInt(key, fallback);
    if (port < 1 || port > 65535)
        throw Poco::InvalidArgumentException(std::string(key) + " " + std::to_string(port) +
                                             " is not a port number (1 to 65535)");
    return port;
}

}  // namespace

// State shared by the timer's thread, which runs startServer, and the threads that call restart or
// shut the service down.
class PdfServiceProcess::Impl {
  public:
    explicit Impl(PdfServiceProcess& owner)
        : owner(owner), timer(std::make_unique<Poco::Util::Timer>(Poco::Thread::PRIO_LOW)) {}

    void scheduleStart();
    void startServer(Poco::Util::TimerTask& task);
    void killServer();

    // Needed for registerChild; it outlives this object, which it owns.
    PdfServiceProcess& owner;
    std::mutex restartLock;                    // one restart at a time
    std::unique_ptr<Poco::Util::Timer> timer;  // runs the start task, which then watches it
    std::atomic<bool> stop{false};             // the watching start task ends the generator
    // Depends on the presence of the setting "masternode", not on its value.
    bool masterNode = false;
    std::string program;  // the generator
    long startDelayMs = kDefaultStartDelayMs;
};

void PdfServiceProcess::Impl::scheduleStart() {
    Poco::Clock due;
    // Clock differences count microseconds: 5000 ms become 5,000,000. The cast comes before the
    // multiplication so that the product is computed in the wider type.
    due += static_cast<Poco::Clock::ClockDiff>(startDelayMs) * 1000;
    timer->schedule(new Poco::Util::TimerTaskAdapter<Impl>(*this, &Impl::startServer), due);
}

void PdfServiceProcess::Impl::startServer(Poco::Util::TimerTask&) {
    // Covers a start that comes due just as a shut-down or restart has begun.
    if (stop) return;
    std::string portText = "?";
    try {
        const auto& config = Poco::Util::Application::instance().config();
        const int port = portSetting(config, kPortKey, kDefaultPort);
        const int webPort = portSetting(config, kWebPortKey, kDefaultWebPort);
        portText = std::to_string(port);

        util::ChildProcess::Options options;
        options.program = program;
        options.args = {"-port", portText, "-trelmoPort", std::to_string(webPort)};
        options.workDir = core::Paths::instance().reportServerDir();
        // Written to a file, the generator's output can never fill a pipe and stall it.
        options.output = util::ChildProcess::Output::File;
        options.outputFile = core::Paths::instance().logDir() + "pdfserver.log";
        logger().trace("Starting PDF generator at port [" + portText + "]");
        std::unique_ptr<util::ChildProcess> process;
        // A failed launch is logged together with the setting that names the program, and is not
        // tried again; the next attempt needs restart().
        try {
            process = util::ChildProcess::launch(options);
        } catch (const std::exception& e) {
            logger().error("Failed to start PDF generator at port [" + portText + "]: " + e.what() +
                           " (setting " + kProgramKey + ")");
            return;
        }
        const auto pid = static_cast<std::uint32_t>(process->pid());
        owner.registerChild(pid, false);
        // Watch it until it ends by itself or a restart or the shut-down ends it.
        std::optional<int> code;
        // waitFor gives no value while the child runs, so stop is looked at about every 100 ms.
        // The loop ends through waitFor alone, also after terminate, so code holds a value below.
        while (!(code = process->waitFor(kWatchStep))) {
            if (stop) {
                logger().information("PDF generator being killed [" + std::to_string(pid) + "].");
                code = process->terminate(util::kTerminateGrace);
            }
        }
        owner.registerChild(pid, true);
        // An end that was asked for is no cause for a warning.
        if (!stop)
            logger().warning("PDF generator [" + std::to_string(pid) + "] ended with code " +
                             std::to_string(*code) + "; it stays down until RestartPDFServer");
    } catch (const Poco::Exception& e) {
        logger().error("Poco exception launching pdf service output: " + e.message() + " : " +
                       e.displayText());
    } catch (const std::exception& e) {
        logger().error(std::string("Exception running pdf service: ") + e.what());
    } catch (...) {
        logger().error("Exception running pdf service output");
    }
}

// Returns only when the old generator's watching task has ended, which can take as long as
// terminate needs.
void PdfServiceProcess::Impl::killServer() {
    stop = true;
    // Ending the timer's thread drops a pending start and waits for the watching task, which
    // ends the generator; a new timer serves the next start.
    timer = std::make_unique<Poco::Util::Timer>(Poco::Thread::PRIO_LOW);
    // Cleared only after the old timer is gone; cleared earlier, the watching task could miss it
    // and the wait would last as long as the generator runs.
    stop = false;
}

PdfServiceProcess::PdfServiceProcess() : m_impl(std::make_unique<Impl>(*this)) {}

PdfServiceProcess::~PdfServiceProcess() {
    // Must be set before the reset, or the timer's destructor would wait for a generator that
    // nobody ends.
    m_impl->stop = true;
    m_impl.reset();  // the timer's destructor waits for the watching task
}

// The binding stores the command-line value in the configuration under kPortKey, where startServer
// reads it, so it passes the same range check as a configured port.
void PdfServiceProcess::defineOptions(Poco::Util::OptionSet& options) {
    options.addOption(Poco::Util::Option("PdfServerPort", "pdfport", "PDF generator server Port")
                          .required(false)
                          .repeatable(false)
                          .argument("port")
                          .binding(kPortKey));
}

void PdfServiceProcess::initialize(Poco::Util::Application& app) {
    m_impl->masterNode = app.config().has("masternode");
    // A run that only shows the help must not start a generator. masterNode is set before this
    // test, so uninitialize may call killServer with nothing scheduled, which merely replaces an
    // idle timer.
    if (!m_impl->masterNode || app.config().getBool(core::kHelpRequestedKey, false)) return;
    m_impl->program =
        app.config().getString(kProgramKey, core::Paths::instance().reportServerDir() + "server");
    m_impl->startDelayMs = app.config().getInt64(kStartDelayKey, kDefaultStartDelayMs);
    setProgram(m_impl->program);
    setTag("pdfserv");
    // Comes after the program and tag are set and before the start is scheduled, so no generator
    // of this run exists yet while it works.
    cleanUp();
    m_impl->scheduleStart();
}

void PdfServiceProcess::uninitialize() {
    if (m_impl->masterNode) m_impl->killServer();
}

void PdfServiceProcess::restart() {
    if (!m_impl->masterNode) {
        logger().warning(
            "RestartPDFServer ignored: the PDF generator runs only on the master "
            "node (option masternode)");
        return;
    }
    // A second request does not queue behind the first but returns at once, since the restart in
    // progress will already bring up a new generator.
    std::unique_lock<std::mutex> guard(m_impl->restartLock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    m_impl->killServer();
    m_impl->scheduleStart();
}

// The reply comes once the old generator has ended and the new start is scheduled. It does not
// tell that the new one runs, as that start is still to come after the delay.
core::ResponsePtr restartPdf(core::Request& request) {
    // The restart starts a program as the service's account.
    if (!request.trustedPeer())
        throw core::VAPIException(403,
                                  "RestartPDFServer is accepted only from the service's account "
                                  "on this machine or over HTTPS with a client certificate");
    Poco::Util::Application::instance().getSubsystem<PdfServiceProcess>().restart();
    return new core::Response(request.replyStream());
}

}  // namespace sarnel::pdf
