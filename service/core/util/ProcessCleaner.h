// Keeps an empty PID file for every child a subsystem has started and not yet seen end, and
// at start-up ends the children that an earlier run of the service left behind. Owners derive
// from it, configure it in their initialize and register each child when it starts and ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sarnel::util {

class ProcessCleaner {
  public:
    ProcessCleaner();
    // Ends every child still registered and removes its PID file.
    ~ProcessCleaner();
    ProcessCleaner(const ProcessCleaner&) = delete;
    ProcessCleaner& operator=(const ProcessCleaner&) = delete;

    // The program whose instances this owner starts (a full path); the PID folder becomes the
    // installation's VAPI out folder.
    void setProgram(const std::string& program);
    // The prefix of this owner's PID file names.
    void setTag(const std::string& tag);
    // Ends the processes that this owner's stale PID files name, when they still run the
    // program, and removes those files. Call before the first child starts.
    void cleanUp();
    // finished false: a child has started (PID file created); true: it has ended (file removed).
    void registerChild(std::uint32_t pid, bool finished);

    // Full path of the executable that the process runs, symbolic links resolved; empty when
    // there is no such process or it cannot be read.
    static std::string processImagePath(std::uint32_t pid);
    // Ends the process: SIGTERM, SIGKILL after the grace period; never throws. A zombie or a
    // vanished process counts as gone.
    static void killProcess(std::uint32_t pid, bool log);

    class Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sarnel::util
