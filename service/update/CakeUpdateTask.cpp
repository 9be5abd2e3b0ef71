/*
 * Runs the PHP interpreter as a child process on a timer's thread and copies its output to the log
 * until the output ends or shut-down begins. run() checks the drop and shut-down flags and turns
 * exceptions into log lines, while runInterpreter() launches, reads, waits and reports. The owning
 * subsystem hears of a failed launch, of the child's start and end, and of the end of the
 * templates task, on which it schedules the other tasks.
 */
#include "update/CakeUpdateTask.h"

#include "core/Paths.h"
#include "core/util/ChildProcess.h"
#include "update/UpdateSubsystem.h"

#include <Poco/Logger.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace sarnel::update {

namespace {

constexpr int kPollMs = 200;  // how often a waiting run looks at the shut-down flag
constexpr const char* kWhiteSpace = " \t\r\n\v\f";

Poco::Logger& logger() { return Poco::Logger::get("Application"); }

std::string consoleScript() {
    return core::Paths::instance().htdocsDir() + "lib/Cake/Console/cake.php";
}

// A line of white space only gives an empty string, which the reading loop skips. For "  ok\r" the
// first kept position is 2 and the last is 3, so 3 - 2 + 1 = 2 characters remain.
std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

CakeUpdateTask::CakeUpdateTask(std::string name, UpdateSubsystem& owner)
    : m_name(std::move(name)), m_owner(owner) {}

std::vector<std::string> CakeUpdateTask::arguments(const std::string& task) {
    const std::string web = core::Paths::instance().htdocsDir();
    return {"-q",   consoleScript(), "-working", web + "app/webroot",
            "-app", web + "app",     "Project",  task};
}

void CakeUpdateTask::run() {
    if (m_dropped || m_owner.stopping()) {
        cancel();  // on the timer's own thread: no further run is scheduled
        return;
    }
    try {
        runInterpreter();
    } catch (const std::exception& e) {
        logger().error(std::string("stdex exception ") + e.what());
    }
}

void CakeUpdateTask::runInterpreter() {
    util::ChildProcess::Options options;
    options.program = m_owner.interpreter();
    options.args = arguments(m_name);
    options.workDir = core::Paths::instance().htdocsDir() + "app/webroot";
    options.output = util::ChildProcess::Output::Pipe;
    std::unique_ptr<util::ChildProcess> process;
    // A missing console script counts as a failed launch: the owner is told first, then the
    // exception goes on to run(), which logs it.
    try {
        if (!std::filesystem::is_regular_file(consoleScript()))
            throw std::runtime_error("Update shell " + m_name + ": the web application's console " +
                                     consoleScript() + " is missing");
        process = util::ChildProcess::launch(options);
    } catch (const std::exception&) {
        m_owner.launchFailed();
        throw;
    }
    const auto pid = static_cast<std::uint32_t>(process->pid());
    logger().trace("Update shell [" + m_name + "] started with PID:[" + std::to_string(pid) + "]");
    m_owner.registerChild(pid, false);

    std::string pending;
    char buffer[4096];
    pollfd readable{process->outputFd(), POLLIN, 0};
    for (;;) {
        if (m_owner.stopping()) {
            process->terminate(util::kTerminateGrace);
            break;
        }
        // The time limit brings the loop back to the shut-down check even while the child prints
        // nothing.
        const int ready = poll(&readable, 1, kPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        const ssize_t got = ready < 0 ? -1 : read(readable.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) pending.append(buffer, static_cast<std::size_t>(got));
        if (got <= 0) pending += '\n';  // the end: a last line without line feed still counts
        // One read can bring several lines or a part of one. After "a\nb" the loop logs "a" and
        // keeps "b" in pending for the next read.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = trimmed(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (!line.empty()) logger().warning("Update shell " + m_name + ": " + line);
        }
        if (got <= 0) break;
    }
    logger().trace("Update shell [" + m_name + "] finished with PID:[" + std::to_string(pid) + "]");

    // The output can end before the process does, so this wait watches the shut-down flag too. An
    // empty result means the child has not exited yet.
    std::optional<int> code;
    while (!(code = process->waitFor(std::chrono::milliseconds(kPollMs))))
        if (m_owner.stopping()) code = process->terminate(util::kTerminateGrace);
    m_owner.registerChild(pid, true);
    if (*code != 0) logger().error("Update shell " + m_name + " returned " + std::to_string(*code));
    // The exit code plays no part here: the periodic tasks follow a templates run that returned an
    // error as well.
    if (m_name == "updateTemplates" && !m_owner.stopping()) m_owner.templatesDone();
}

}  // namespace sarnel::update
