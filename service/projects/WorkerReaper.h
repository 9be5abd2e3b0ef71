// Workers the library starts and never waits for (thumbnail and frame decoders) end on their
// own; the library reaps its children only inside its calls, so an idle service would keep
// them as zombies. This thread makes such a call every few seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sarnel::projects {

class WorkerReaper {
  public:
    static constexpr std::chrono::seconds kPeriod{2};

    WorkerReaper();
    ~WorkerReaper();
    WorkerReaper(const WorkerReaper&) = delete;
    WorkerReaper& operator=(const WorkerReaper&) = delete;

  private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace sarnel::projects
