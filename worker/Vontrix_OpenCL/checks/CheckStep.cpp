/*
 * Frames a check step: the constructor decides whether it runs and on which path and starts the
 * clock, and finish logs the elapsed time.
 */
#include "CheckStep.h"

CheckStepFrame::CheckStepFrame(CpuGpuAnalyzer& e, const char* name, std::initializer_list<int> ids)
    : m_engine(e), m_name(name) {
    m_runs = e.AnyMode(ids);
    if (!m_runs) return;
    // The GPU path needs a device, no CPU-only setting and a GPU mode on at least one id.
    m_gpu = e.m_gpu != nullptr && !e.m_cpu_only && e.AnyGpuMode(ids);
    m_start = VqaClockSeconds();
    e.Log("===> %s", name);
}

double CheckStepFrame::finish() {
    double ms = float((VqaClockSeconds() - m_start) * 1000.0);
    m_engine.Log("%s %s..%2.2f", m_name, m_gpu ? "[GPU]" : "[cpu]", ms);
    return ms;
}

double FinishCpuStep(CpuGpuAnalyzer& e, const char* name, double start) {
    double ms = float((VqaClockSeconds() - start) * 1000.0);
    e.Log("%s [cpu]..%2.2f", name, ms);
    return ms;
}

PlaneView PlaneOf(const VqaBuffer& b, int plane) {
    PlaneView v;
    // A bad index or absent plane gives a default view, which callers can test with empty().
    if (plane < 0 || plane > 3 || !b.planes[plane]) return v;
    v.data = b.planes[plane];
    v.pitch = b.pitches[plane];
    v.width = plane == 0 ? b.geo.width : b.geo.chroma_width;
    v.height = plane == 0 ? b.geo.height : b.geo.chroma_height;
    v.bytes_per_sample = b.bytesPerSample();
    return v;
}
