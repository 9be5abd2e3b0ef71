// What every check step shares: the enable test, the path, the clock and the log lines.
#pragma once

#include <initializer_list>

#include "../CpuGpuAnalyzer.h"

class CheckStepFrame {
  public:
    // Runs when any of the ids has a non-zero mode word; logs "===> " and the name then.
    CheckStepFrame(CpuGpuAnalyzer& engine, const char* name, std::initializer_list<int> ids);

    bool runs() const { return m_runs; }
    bool onGpu() const { return m_gpu; }

    // Logs the name with " [GPU]..%2.2f" or " [cpu]..%2.2f" and gives the milliseconds.
    double finish();

  private:
    CpuGpuAnalyzer& m_engine;
    const char* m_name;
    bool m_runs = false;
    bool m_gpu = false;
    double m_start = 0;
};

// Steps that always run on the CPU log only "<name> [cpu]..%2.2f" with the milliseconds since
// `start`, and give them.
double FinishCpuStep(CpuGpuAnalyzer& engine, const char* name, double start);

// A column value goes into the engine's own record and the slot's.
inline void StoreColumn(CpuGpuAnalyzer& e, AnalysisSlot& slot, int id, int64_t value) {
    e.m_result.columns[id] = value;
    slot.result.columns[id] = value;
}

// Views of a buffer's planes.
PlaneView PlaneOf(const VqaBuffer& b, int plane);
