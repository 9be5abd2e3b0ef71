// Runs queued batch jobs one at a time, in the order they arrived, on a worker thread.
#pragma once

#include "batch/BatchJobQueue.h"

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace sarnel::batch {

class BatchProcessor : public Poco::Runnable {
  public:
    enum class Queued {
        Yes,
        NameRunning,  // a job of that name runs
        NameQueued,   // a job of that name waits
    };

    // Starts the worker. At shut-down a running command gets the grace period to end.
    explicit BatchProcessor(std::chrono::milliseconds shutdownGrace);
    // Shut-down: the worker ends after the running job (ended after the grace period);
    // queued jobs never run.
    ~BatchProcessor() override;

    void run() override;
    Queued queue(const BatchJobPtr& job);
    // "Currently running <name>" or "Currently idle", then one line per queued job ("<name> "),
    // each ended by CR LF.
    std::string status() const;

  private:
    BatchJobQueue m_queue;
    Poco::Thread m_worker;
    BatchJobPtr m_current;  // the job being run; null while idle
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_currentLock;  // guards m_current; taken before the queue's lock
    const std::chrono::milliseconds m_shutdownGrace;
};

}  // namespace sarnel::batch
