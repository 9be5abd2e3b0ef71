// First-in first-out queue of batch jobs with one waiting consumer, the batch worker.
#pragma once

#include "batch/BatchJob.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sarnel::batch {

class BatchJobQueue {
  public:
    // Appends the job; with refuseDuplicates, false (and nothing queued) when a queued job
    // has the same name.
    bool enqueue(const BatchJobPtr& job, bool refuseDuplicates);
    // The oldest job, waiting as long as there is none.
    BatchJobPtr waitDequeue();
    // Names of the queued jobs, oldest first.
    std::vector<std::string> names() const;

  private:
    mutable std::mutex m_lock;  // guards m_jobs
    std::condition_variable m_added;
    std::deque<BatchJobPtr> m_jobs;
};

}  // namespace sarnel::batch
