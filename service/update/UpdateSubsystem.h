// Maintenance tasks of the web application beside the service, each one run of the PHP
// interpreter on the web application's console ("Project" shell, the task's name as command):
// "updateTemplates" once at start-up, then "update1" to "update6" periodically, each on a timer
// of its own. Children are recorded by the process cleaner under the tag "updsub".
#pragma once

#include "core/util/ProcessCleaner.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/Subsystem.h>
#include <Poco/Util/Timer.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace sarnel::update {

class CakeUpdateTask;

class UpdateSubsystem : public Poco::Util::Subsystem, public util::ProcessCleaner {
  public:
    static constexpr int kTaskCount = 7;  // timer 0: "updateTemplates"; 1-6: "update1".."update6"
    // Setting: the PHP interpreter (Debian's php-cli by default).
    static constexpr const char* kInterpreterKey = "PhpInterpreter";
    static constexpr const char* kDefaultInterpreter = "/usr/bin/php";

    UpdateSubsystem();
    ~UpdateSubsystem() override;
    const char* name() const override { return "Update"; }

    // The three actions of the /update route. With "noupdate" the periodic tasks never start.
    void startTimers();
    void stopTimers();
    void runOnce();
    // Schedules "update1" to "update6": once now, or periodically.
    void scheduleShells(bool once);

    // Called when "updateTemplates" has ended: the periodic tasks follow unless stopped since.
    void templatesDone();
    // Called by a task: the interpreter or the console could not be started.
    void launchFailed();
    // True once shut-down has begun: running tasks end their interpreters.
    bool stopping() const { return m_stopping; }
    const std::string& interpreter() const { return m_interpreter; }
    // False when the node was started with "noupdate".
    bool enabled() const { return m_enabled; }

  protected:
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;

  private:
    void schedule(int index, bool once, long delayMs);

    std::array<std::unique_ptr<Poco::Util::Timer>, kTaskCount> m_timers;
    std::mutex m_scheduleLock;  // guards m_tasks; one scheduling at a time
    std::array<Poco::AutoPtr<CakeUpdateTask>, kTaskCount> m_tasks;  // the latest of each timer
    std::atomic<bool> m_running{false};  // the periodic tasks count as scheduled
    std::atomic<bool> m_enabled{true};   // cleared by "noupdate"
    std::atomic<bool> m_stopping{false};
    std::string m_interpreter;  // full path of the PHP interpreter
};

}  // namespace sarnel::update
