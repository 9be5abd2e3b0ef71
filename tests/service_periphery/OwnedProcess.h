// A process a test starts in a process group of its own; the whole group is killed when the
// owner goes out of scope, so a failed assertion leaves nothing running.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pt {

class OwnedProcess {
  public:
    explicit OwnedProcess(const std::vector<std::string>& argv);
    ~OwnedProcess();
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;
    pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
};

// True while the process exists and is no zombie.
bool alive(pid_t pid);
// Waits up to the limit (ms) for alive(pid) to become the wanted value.
bool waitAlive(pid_t pid, bool wanted, int limitMs);

}  // namespace pt
