// Jobs of the batch queue: a command run as a child of the service, and the job that wakes the
// worker at shut-down. Jobs are shared by reference count between the queue, the worker and
// the status report.
#pragma once

#include "core/util/ChildProcess.h"

#include <Poco/AutoPtr.h>
#include <Poco/RefCountedObject.h>
#include <Poco/Runnable.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sarnel::batch {

class BatchJob : public Poco::RefCountedObject, public Poco::Runnable {
  public:
    explicit BatchJob(std::string name) : m_name(std::move(name)) {}
    const std::string& name() const { return m_name; }
    // Ends the job's work early (shut-down); a job without outside work does nothing.
    virtual void stop() {}

  private:
    const std::string m_name;
};

using BatchJobPtr = Poco::AutoPtr<BatchJob>;

class CommandJob : public BatchJob {
  public:
    // program: the first element of the command (a path, or a name searched in PATH).
    CommandJob(std::string name, std::string program, std::vector<std::string> args);
    // Runs the program in the installation root and waits for its end; failures are logged.
    void run() override;
    void stop() override;

  private:
    const std::string m_program;
    const std::vector<std::string> m_args;
    std::mutex m_lock;                              // guards m_process and m_stopped
    std::unique_ptr<util::ChildProcess> m_process;  // while run executes
    bool m_stopped = false;
};

class ExitJob : public BatchJob {
  public:
    ExitJob() : BatchJob("ExitJob") {}
    void run() override;
};

}  // namespace sarnel::batch
