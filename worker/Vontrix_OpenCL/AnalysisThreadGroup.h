// Pool threads in groups: all threads of a group work on one picture at a time, each on its
// own share (preprocessing steps, or a subset of the selected checks).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "CpuGpuAnalyzer.h"

constexpr int kGroupThreadsMax = 8;
constexpr int kCheckGroups = 15;  // 0 (not run by the engine) and 1..14

// Check group of a video check id: checks of one group always run on the same thread.
int CheckGroupOf(int checkId);

struct AnalysisWorker {
    std::mutex mutex;                   // guards the flags and the job index
    std::condition_variable go_cond;    // signalled when the worker is given a picture
    std::condition_variable done_cond;  // signalled when it has finished its picture
    int32_t index = -1;                 // position in its group
    int32_t done = 0;
    int32_t go = 0;
    int32_t quit = 0;
    int32_t stopped = 0;  // collectors no longer wait for it
    int32_t exited = 0;
    int32_t preprocessing_mode = 0;
    int32_t engine_mode = 0;
    int32_t job_index = 0;    // analysis slot of the current picture
    CpuGpuAnalyzer engine;    // this thread's own copy of the engine
    VqaFrameResult result{};  // copy of its engine's result after each picture
    std::thread thread;

    explicit AnalysisWorker(const CpuGpuAnalyzer& e) : engine(e) {}
};

struct AnalysisThreadGroup {
    int32_t ring_position = 0;  // picture ring position of the current picture
    int32_t job_index = 0;      // analysis slot of the current picture
    int32_t thread_count = 6;   // worker threads (1..8)
    std::unique_ptr<AnalysisWorker> workers[kGroupThreadsMax];
    int32_t gpu_flags[kCheckGroups] = {};  // per check group: a check of it runs on the GPU

    AnalysisThreadGroup() = default;
    AnalysisThreadGroup(const AnalysisThreadGroup&) = delete;
    AnalysisThreadGroup& operator=(const AnalysisThreadGroup&) = delete;
    ~AnalysisThreadGroup();  // stops the workers and waits for their threads
};

// Worker threads that run the check engine, with the selected checks spread over them.
// Returns 0, or -1 when the group already has threads.
int CreateAnalysisGroupThreads(AnalysisThreadGroup& group, const CpuGpuAnalyzer& engine);

// Worker threads that run the preprocessing steps; thread i does the steps of index i.
int CreatePreprocessingGroupThreads(AnalysisThreadGroup& group, const CpuGpuAnalyzer& engine);

// Gives every worker of the group the picture in analysis slot `job`.
int StartGroup(AnalysisThreadGroup& group, int job);

// Waits until every worker is done (or stopped). Returns the group's job index; `allDone`
// tells whether every worker finished its work.
int CollectGroup(AnalysisThreadGroup& group, bool* allDone);

// Stopped workers are no longer waited for; then they quit.
void StopGroup(AnalysisThreadGroup& group);

// Spreads the engine's selected check groups over the group's workers' engine copies.
// Returns false when the spread lost or doubled a check (reported on the console).
bool SpreadChecks(AnalysisThreadGroup& group, const CpuGpuAnalyzer& engine);
