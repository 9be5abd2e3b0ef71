// A helper program run by a test: started with extra environment in a process group of its
// own, its standard output read line by line with a time limit, killed or waited for. The
// owner ends the whole group, so nothing the helper started outlives the test.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vt {

class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Next line of output without its line feed; false at end of output or after waitMs.
    bool readLine(std::string* line, int waitMs = 10000);
    // Every remaining line until the program ends.
    std::vector<std::string> readAll(int waitMs = 20000);
    // Exit code once ended (-1 when killed by a signal).
    int wait();
    void kill(int signal);
    pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_waited = false;
    int m_status = 0;
};

}  // namespace vt
