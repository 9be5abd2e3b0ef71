// Runs the process's one QCoreApplication and its event loop on a thread of its own, so that
// Qt modules find an application while Poco keeps the main thread.
#pragma once

#include <memory>
#include <vector>

namespace sarnel::util {

class QtLoopStarter {
  public:
    static QtLoopStarter& instance();

    // Copies the arguments and creates the loop thread on the first call; later calls do
    // nothing, since the running application keeps pointers to the first arguments.
    void start(const std::vector<char*>& arguments);
    // Asks the event loop to quit and waits up to 5 s for its thread to end; nothing
    // happens before start.
    void stop();

    class Impl;

  private:
    QtLoopStarter();
    ~QtLoopStarter();
    Impl* m_impl;  // released at process exit
};

}  // namespace sarnel::util
