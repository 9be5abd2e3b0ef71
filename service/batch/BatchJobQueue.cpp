/*
 * Passes batch jobs from the threads that add them to the worker that takes them, oldest first.
 * Adding a job signals the condition the worker sleeps on; one lock covers the list for adding,
 * taking and reporting.
 */
#include "batch/BatchJobQueue.h"

#include <Poco/Logger.h>

#include <algorithm>

namespace sarnel::batch {

bool BatchJobQueue::enqueue(const BatchJobPtr& job, bool refuseDuplicates) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The search and the append share one lock hold, so two callers cannot both queue the same
        // name when duplicates are refused.
        if (refuseDuplicates &&
            std::any_of(m_jobs.begin(), m_jobs.end(),
                        [&](const BatchJobPtr& queued) { return queued->name() == job->name(); })) {
            Poco::Logger::get("Application").warning(job->name() + " already enqueued");
            return false;
        }
        m_jobs.push_back(job);
    }
    m_added.notify_one();
    return true;
}

BatchJobPtr BatchJobQueue::waitDequeue() {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate covers spurious wake-ups and a job added before the wait began, whose signal
    // nobody received.
    m_added.wait(guard, [this] { return !m_jobs.empty(); });
    BatchJobPtr job = m_jobs.front();
    m_jobs.pop_front();
    return job;
}

std::vector<std::string> BatchJobQueue::names() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> names;
    for (const auto& job : m_jobs) names.push_back(job->name());
    return names;
}

}  // namespace sarnel::batch
