// One run of one update task: the PHP interpreter on the web application's console, its output
// logged line by line, its exit code reported.
#pragma once

#include <Poco/Util/TimerTask.h>

#include <atomic>
#include <string>
#include <vector>

namespace sarnel::update {

class UpdateSubsystem;

class CakeUpdateTask : public Poco::Util::TimerTask {
  public:
    CakeUpdateTask(std::string name, UpdateSubsystem& owner);
    void run() override;
    // Drops the task: a pending run does nothing and the task is not run again.
    void drop() { m_dropped = true; }

    const std::string& name() const { return m_name; }
    // The console's arguments for a task, without quote characters.
    static std::vector<std::string> arguments(const std::string& task);

  private:
    void runInterpreter();

    const std::string m_name;
    UpdateSubsystem& m_owner;
    std::atomic<bool> m_dropped{false};
};

}  // namespace sarnel::update
