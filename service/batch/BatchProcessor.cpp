/*
 * Runs batch jobs on a worker thread and answers which one is running and which ones wait. The
 * worker takes a job from the queue, publishes it in m_current, runs it and clears m_current
 * again; queueing and status read that member under its lock. Destruction raises the stop flag,
 * wakes the worker and joins it.
 */
#include "batch/BatchProcessor.h"

#include <Poco/Logger.h>

namespace sarnel::batch {

BatchProcessor::BatchProcessor(std::chrono::milliseconds shutdownGrace)
    : m_worker("BatchWorker"), m_shutdownGrace(shutdownGrace) {
    // Started in the body, not in the initialiser list, because run uses members declared after
    // m_worker.
    m_worker.start(*this);
}

BatchProcessor::~BatchProcessor() {
    // The flag goes up before the exit job is queued: a worker woken by that job must find it set,
    // or it would wait again on an empty queue.
    m_stop = true;
    m_queue.enqueue(new ExitJob, false);
    if (!m_worker.tryJoin(static_cast<long>(m_shutdownGrace.count()))) {
        BatchJobPtr running;
        {
            std::lock_guard<std::mutex> guard(m_currentLock);
            // The copied pointer keeps the job alive while stop runs outside the lock, which the
            // worker needs to clear m_current.
            running = m_current;
        }
        if (running) running->stop();
        m_worker.join();
    }
}

void BatchProcessor::run() {
    while (!m_stop) {
        BatchJobPtr job = m_queue.waitDequeue();
        {
            std::lock_guard<std::mutex> guard(m_currentLock);
            m_current = job;
        }
        // An exception leaving the loop would end the worker, and later jobs would stay queued.
        try {
            job->run();
        } catch (const std::exception& e) {
            Poco::Logger::get("Application").error(job->name() + ": " + e.what());
        } catch (...) {
            Poco::Logger::get("Application").error(job->name() + ": unknown failure");
        }
        std::lock_guard<std::mutex> guard(m_currentLock);
        // The local job still holds a reference, so a last release happens after the guard is
        // gone.
        m_current.reset();
    }
}

BatchProcessor::Queued BatchProcessor::queue(const BatchJobPtr& job) {
    {
        std::lock_guard<std::mutex> guard(m_currentLock);
        if (m_current && m_current->name() == job->name()) {
            Poco::Logger::get("Application").warning(job->name() + " currently running");
            return Queued::NameRunning;
        }
    }
    return m_queue.enqueue(job, true) ? Queued::Yes : Queued::NameQueued;
}

std::string BatchProcessor::status() const {
    std::string text;
    std::lock_guard<std::mutex> guard(m_currentLock);
    text = m_current ? "Currently running " + m_current->name() + "\r\n" : "Currently idle\r\n";
    for (const auto& name : m_queue.names()) text += name + " \r\n";
    return text;
}

}  // namespace sarnel::batch
