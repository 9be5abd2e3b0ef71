/*
 * Keeps one timer and the latest task for each update task and decides when they run. initialize()
 * schedules the templates task once; its end calls templatesDone(), which starts the periodic
 * tasks. Requests and task reports can arrive on different threads, so the flags are atomic and a
 * lock guards the task table. Shut-down raises m_stopping before it destroys the timers, because a
 * running task ends its interpreter only when it sees that flag.
 */
#include "update/UpdateSubsystem.h"

#include "core/HTTPSarnelServer.h"
#include "update/CakeUpdateTask.h"

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>

namespace sarnel::update {

namespace {

constexpr long kFirstRunDelayMs = 3000;  // after scheduling
constexpr long kRunIntervalMs = 6000;    // from the end of one run to the start of the next
constexpr const char* kTemplatesTask = "updateTemplates";

Poco::Logger& logger() { return Poco::Logger::get("Application"); }

}  // namespace

// Defined here, where CakeUpdateTask is a complete type; the header only declares it, and the
// pointers in m_tasks need the full type to release a task.
UpdateSubsystem::UpdateSubsystem() = default;

UpdateSubsystem::~UpdateSubsystem() {
    m_stopping = true;
    for (int i = kTaskCount - 1; i >= 0; --i) m_timers[i].reset();
}

void UpdateSubsystem::defineOptions(Poco::Util::OptionSet& options) {
    options.addOption(Poco::Util::Option("noupdate", "u", "Don't start update task")
                          .required(false)
                          .repeatable(false)
                          .binding("noupdate"));
}

void UpdateSubsystem::initialize(Poco::Util::Application& app) {
    m_interpreter = app.config().getString(kInterpreterKey, kDefaultInterpreter);
    const bool help = app.config().getBool(core::kHelpRequestedKey, false);
    setProgram(m_interpreter);
    setTag("updsub");
    if (!help) cleanUp();
    if (app.config().has("noupdate") || help) m_enabled = false;
    m_running = false;
    m_stopping = false;
    for (auto& timer : m_timers) timer = std::make_unique<Poco::Util::Timer>();
    // Running before the first task is due: a console that fails at once must find it so.
    if (m_enabled) {
        m_running = true;
        schedule(0, true, 0);
    }
}

void UpdateSubsystem::uninitialize() {
    logger().information("terminating UpdateSubsystem");
    stopTimers();
    // Running interpreters are ended by their tasks; each timer waits for its task.
    m_stopping = true;
    {
        std::lock_guard<std::mutex> guard(m_scheduleLock);
        for (auto& task : m_tasks)
            if (task) task->drop();
    }
    // Done outside the lock: a finishing task may be waiting for it in schedule(), while the timer
    // waits for that task.
    for (int i = kTaskCount - 1; i >= 0; --i) m_timers[i].reset();
}

void UpdateSubsystem::schedule(int index, bool once, long delayMs) {
    std::lock_guard<std::mutex> guard(m_scheduleLock);
    // m_stopping is raised before uninitialize() takes this lock. A call that gets the lock
    // earlier has its task dropped there, and a later one returns here.
    if (m_stopping || !m_timers[index]) return;
    // The task scheduled before on this timer never runs again: one run per cycle.
    if (m_tasks[index]) m_tasks[index]->drop();
    const std::string name = index == 0 ? kTemplatesTask : "update" + std::to_string(index);
    m_tasks[index] = new CakeUpdateTask(name, *this);
    // The second argument takes a reference of its own, so the table and the timer share the task
    // and either can let go first.
    Poco::Util::TimerTask::Ptr task(m_tasks[index].get(), true);
    if (once) {
        // A single run is scheduled for a point in time. Poco's clock counts microseconds, hence
        // the factor 1000; a delay of 0 is due at once.
        Poco::Clock due;
        due += static_cast<Poco::Clock::ClockDiff>(delayMs) * 1000;
        m_timers[index]->schedule(task, due);
    } else {
        m_timers[index]->schedule(task, delayMs, kRunIntervalMs);
    }
}

void UpdateSubsystem::scheduleShells(bool once) {
    for (int i = 1; i < kTaskCount; ++i) schedule(i, once, once ? 0 : kFirstRunDelayMs);
}

void UpdateSubsystem::startTimers() {
    if (!m_enabled) {
        logger().error("Trying to start the update task, but updates are disabled (noupdate)");
        return;
    }
    if (m_running) {
        logger().error("Trying to start the update task, but it is already running");
        return;
    }
    logger().information("Starting Update task");
    m_running = true;
    scheduleShells(false);
}

void UpdateSubsystem::stopTimers() {
    if (!m_running) {
        logger().error("Trying to stop the update timer, but it is not running");
        return;
    }
    logger().information("Stopping timer");
    {
        std::lock_guard<std::mutex> guard(m_scheduleLock);
        // Dropping prevents further runs but does not end an interpreter already at work. Task 0
        // is left alone: if it is still running, templatesDone() finds m_running false and
        // schedules nothing.
        for (int i = 1; i < kTaskCount; ++i)
            if (m_tasks[i]) m_tasks[i]->drop();
    }
    m_running = false;
}

void UpdateSubsystem::runOnce() {
    if (m_running) {
        logger().error("Trying to run once the update task, but it is already running");
        return;
    }
    logger().information("Running Update task once");
    // m_running stays false, so a later start is accepted, and schedule() then drops whatever is
    // left of these single runs.
    scheduleShells(true);
}

void UpdateSubsystem::templatesDone() {
    if (m_running) scheduleShells(false);
}

void UpdateSubsystem::launchFailed() {
    // A console that cannot start now will not start in six seconds either.
    if (m_running) {
        stopTimers();
        logger().error("Update tasks stopped: the PHP console cannot be started (setting " +
                       std::string(kInterpreterKey) + " = " + m_interpreter + ")");
    }
}

}  // namespace sarnel::update
