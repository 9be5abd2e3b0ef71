#include "projects/WorkerReaper.h"

#include <vontrix/project.h>

namespace sarnel::projects {

WorkerReaper::WorkerReaper() : m_thread([this] { run(); }) {}

WorkerReaper::~WorkerReaper() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void WorkerReaper::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, kPeriod, [this] { return m_stop; })) {
        lock.unlock();
        // A status query of no project: the library reaps its ended children first.
        Vontrix_GetStatus("", nullptr);
        lock.lock();
    }
}

}  // namespace sarnel::projects
