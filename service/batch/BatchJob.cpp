/*
 * Runs a batch command as a child process and lets another thread end it early. The worker
 * launches the child and polls for its exit code, while a stop from the shut-down thread sets a
 * flag and terminates the child if there is one. Both sides meet under the job's lock.
 */
#include "batch/BatchJob.h"

#include "core/Paths.h"

#include <Poco/Logger.h>

namespace sarnel::batch {

namespace {
Poco::Logger& logger() { return Poco::Logger::get("Application"); }
constexpr auto kWaitStep = std::chrono::milliseconds(200);
}  // namespace

CommandJob::CommandJob(std::string name, std::string program, std::vector<std::string> args)
    : BatchJob(std::move(name)), m_program(std::move(program)), m_args(std::move(args)) {}

void CommandJob::run() {
    logger().information(name() + ": Running a command " + m_program);
    util::ChildProcess::Options options;
    options.program = m_program;
    options.args = m_args;
    options.workDir = core::Paths::instance().root();
    util::ChildProcess* process = nullptr;
    {
        // Launching under the lock leaves stop two cases: it comes first and nothing is launched,
        // or it comes later and finds m_process set.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopped) return;
        try {
            m_process = util::ChildProcess::launch(options);
        } catch (const std::exception& e) {
            logger().error(name() + "  Batch task " + name() + " could not start: " + e.what());
            return;
        }
        // The raw pointer stays valid outside the lock because m_process is not reset while the
        // job lives.
        process = m_process.get();
    }
    std::optional<int> code;
    // Waits without the lock, so that stop can take it. The loop tests whether a code is present,
    // not its value, so exit code 0 ends it as well.
    while (!(code = process->waitFor(kWaitStep))) {}
    if (*code != 0)
        logger().error(name() + "  Batch task " + name() + "returned " + std::to_string(*code));
    logger().information(name() + ": Done");
}

void CommandJob::stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
    if (m_process) {
        logger().warning(name() + ": stopping the command at shut-down");
        m_process->terminate(util::kTerminateGrace);
    }
}

void ExitJob::run() { logger().information("ExitJob"); }

}  // namespace sarnel::batch
