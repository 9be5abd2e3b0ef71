// The process-wide pool of analysis projects: initialises the analysis library at start-up and
// closes every open project at shut-down.
#pragma once

#include <atomic>
#include <string>

namespace sarnel::projects {

class VAPIPool {
public:
    static VAPIPool& instance();

    // Initialises the analysis library with the executable's folder; false (logged) on failure.
    bool initialize();
    // Closes every open project; afterwards the pool takes no new instances.
    void stop();
    // False once shut-down has begun.
    bool acceptsNewInstances() const { return !m_stopping.load(); }

private:
    VAPIPool() = default;
    std::atomic<bool> m_stopping{false};
};

}  // namespace sarnel::projects
