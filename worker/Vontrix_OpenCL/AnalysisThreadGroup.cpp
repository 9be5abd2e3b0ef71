/*
 * Runs one picture at a time through a set of worker threads, each with its own copy of the
 * engine. StartGroup hands every worker the slot number under that worker's mutex and sets go;
 * workerBody clears go, works without holding the mutex and sets done; CollectGroup waits for done
 * and clears it. Start and collect therefore alternate: a second start before the collect would
 * overwrite the job and the done flag. StopGroup releases collectors and asks the threads to
 * leave, and the destructor joins them.
 */
#include "AnalysisThreadGroup.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr auto kWait = std::chrono::milliseconds(100);

struct CheckGroupEntry {
    int check_id;
    int group;
};

// Checks that share data or a GPU queue belong to one group.
constexpr CheckGroupEntry kCheckGroupTable[] = {
    {7, 1},   {19, 1},  {20, 1},  {23, 1}, {24, 1}, {21, 1}, {22, 1}, {25, 1},  {26, 1},
    {38, 2},  {39, 2},  {40, 2},  {41, 2}, {42, 2}, {43, 2}, {45, 2}, {46, 2},  {9, 3},
    {10, 3},  {30, 3},  {31, 3},  {15, 4}, {13, 4}, {14, 4}, {16, 4}, {8, 5},   {29, 5},
    {36, 6},  {17, 6},  {34, 7},  {35, 7}, {28, 8}, {37, 8}, {32, 9}, {33, 10}, {47, 11},
    {11, 12}, {12, 13}, {44, 14}, {18, 0}, {27, 0},
};

void workerBody(AnalysisWorker* w) {
    for (;;) {
        int job;
        {
            // The flag is tested under the mutex before any wait, so a start that came before the
            // worker got here is not lost.
            std::unique_lock lock(w->mutex);
            while (!w->go && !w->quit) w->go_cond.wait_for(lock, kWait);
            w->go = 0;
            // Quit outranks go: a picture handed over but not yet begun is dropped when the group
            // stops.
            if (w->quit) {
                w->exited = 1;
                w->done_cond.notify_all();
                return;
            }
            job = w->job_index;
        }
        if (w->preprocessing_mode) {
            if (w->engine.m_gpu_in_use) {
                // The lock is held for the whole preprocessing call, so workers whose engines
                // point to the same lock take turns on the GPU.
                std::lock_guard gpu(*w->engine.m_gpu_lock);
                w->engine.RunPreprocessingSteps(job, w->index);
            } else {
                w->engine.RunPreprocessingSteps(job, w->index);
            }
        } else if (w->engine_mode) {
            w->engine.RunCheckEngine(w->result, job, w->index);
        }
        std::lock_guard lock(w->mutex);
        w->done = 1;
        w->done_cond.notify_all();
    }
}

int createWorkers(AnalysisThreadGroup& g, const CpuGpuAnalyzer& e, bool preprocessing) {
    if (g.workers[0]) return -1;
    if (g.thread_count < 1) g.thread_count = 1;
    if (g.thread_count > kGroupThreadsMax) g.thread_count = kGroupThreadsMax;
    for (int i = 0; i < g.thread_count; ++i) {
        auto w = std::make_unique<AnalysisWorker>(e);
        w->index = i;
        w->preprocessing_mode = preprocessing;
        w->engine_mode = !preprocessing;
        g.workers[i] = std::move(w);
    }
    // Preprocessing workers skip the spread and keep the modes copied from the engine; they divide
    // the work by index instead.
    if (!preprocessing) SpreadChecks(g, e);
    // Threads start only once every copy carries its final mode words.
    for (int i = 0; i < g.thread_count; ++i)
        g.workers[i]->thread = std::thread(workerBody, g.workers[i].get());
    return 0;
}

}  // namespace

int CheckGroupOf(int id) {
    for (const auto& e : kCheckGroupTable)
        if (e.check_id == id) return e.group;
    return -1;
}

AnalysisThreadGroup::~AnalysisThreadGroup() {
    // Quit must be set before the join, which would otherwise wait forever. A worker in the middle
    // of a picture finishes it first.
    StopGroup(*this);
    for (auto& w : workers)
        if (w && w->thread.joinable()) w->thread.join();
}

bool SpreadChecks(AnalysisThreadGroup& g, const CpuGpuAnalyzer& e) {
    bool used[kCheckGroups] = {};
    for (int i = 0; i < kCheckGroups; ++i) g.gpu_flags[i] = 0;
    for (const auto& row : kCheckGroupTable) {
        int32_t mode = e.m_modes[row.check_id];
        // One selected check is enough to bring its whole group into the spread.
        if (mode == VQA_MODE_OFF || row.group == 0) continue;
        used[row.group] = true;
        if (mode == VQA_MODE_GPU) g.gpu_flags[row.group] = 1;
    }
    int usedGroups[kCheckGroups];
    int n = 0;
    for (int grp = 1; grp < kCheckGroups; ++grp)
        if (used[grp]) usedGroups[n++] = grp;

    const int t = g.thread_count;
    for (int i = 0; i < t; ++i) std::memset(g.workers[i]->engine.m_modes, 0, sizeof e.m_modes);
    // n / t groups each; the remainder goes one each to the last threads.
    int next = 0;
    for (int i = 0; i < t; ++i) {
        // With 14 groups and 6 threads, threads 0 to 3 take 2 groups and threads 4 and 5 take 3.
        // With 3 groups and 6 threads, only the last three get any.
        int share = n / t + (i >= t - n % t ? 1 : 0);
        for (int k = 0; k < share && next < n; ++k, ++next)
            for (const auto& row : kCheckGroupTable)
                if (row.group == usedGroups[next])
                    g.workers[i]->engine.m_modes[row.check_id] = e.m_modes[row.check_id];
    }
    bool ok = true;
    for (const auto& row : kCheckGroupTable) {
        if (row.group == 0) continue;
        // A check belongs to one worker and is zero in the others, so the modes add up to the
        // engine's own value; a lost or doubled check changes the sum.
        int64_t sum = 0;
        for (int i = 0; i < t; ++i) sum += g.workers[i]->engine.m_modes[row.check_id];
        if (sum != e.m_modes[row.check_id]) ok = false;
    }
    if (!ok) std::printf("ERROR in paramter thread grouping!\n");
    return ok;
}

int CreateAnalysisGroupThreads(AnalysisThreadGroup& g, const CpuGpuAnalyzer& e) {
    return createWorkers(g, e, false);
}

int CreatePreprocessingGroupThreads(AnalysisThreadGroup& g, const CpuGpuAnalyzer& e) {
    return createWorkers(g, e, true);
}

int StartGroup(AnalysisThreadGroup& g, int job) {
    g.job_index = job;
    for (int i = 0; i < g.thread_count; ++i) {
        AnalysisWorker* w = g.workers[i].get();
        if (!w) continue;
        std::lock_guard lock(w->mutex);
        w->job_index = job;
        w->done = 0;
        w->go = 1;
        w->go_cond.notify_all();
    }
    return 0;
}

int CollectGroup(AnalysisThreadGroup& g, bool* allDone) {
    bool all = true;
    for (int i = 0; i < g.thread_count; ++i) {
        AnalysisWorker* w = g.workers[i].get();
        if (!w) continue;
        std::unique_lock lock(w->mutex);
        while (!w->done && !w->stopped) w->done_cond.wait_for(lock, kWait);
        bool finished = w->done && !w->stopped;
        if (!finished) all = false;
        // Clearing done makes the next collect wait for the next picture. A stopped worker counts
        // as unfinished, and its done flag then only tells whether the thread has left its loop.
        w->done = finished ? 0 : w->exited;
    }
    if (allDone) *allDone = all;
    return g.job_index;
}

void StopGroup(AnalysisThreadGroup& g) {
    // All workers are marked stopped before the first is told to quit, so a collector waiting on
    // any of them returns without waiting for the thread to finish its picture.
    for (auto& w : g.workers) {
        if (!w) continue;
        std::lock_guard lock(w->mutex);
        w->stopped = 1;
        w->done_cond.notify_all();
    }
    for (auto& w : g.workers) {
        if (!w) continue;
        std::lock_guard lock(w->mutex);
        w->quit = 1;
        w->go_cond.notify_all();
    }
}
