// The GPU side of the check engine: context, device, queues, the program and its 26 kernels,
// device copies of the slots' buffers and the kernel runs. One per run, shared by every
// engine copy; all of its work is done under the engine's one GPU lock.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "opencl/OpenClRuntime.h"

namespace vontrix::opencl {

// An OpenCL failure after the set-up: "OpenCL error <name> happened in file <file> at line
// <line>.".
class GpuError : public std::runtime_error {
  public:
    GpuError(cl_int code, const char* file, int line);
};

enum VqaKernel : int {
    K_RGB_2_YUV,
    K_EBU103_FILTER,
    K_RGB_2_YRGB,
    K_YUV_2_YRGB,
    K_RGB_2_YUV8,
    K_YUV_2_YUV444,
    K_PERFORM_DCT,
    K_DCT_2_DC,
    K_BASEBAND,
    K_BLANKING_TOP_BOT,
    K_BLANKING_LEFT_RIGHT,
    K_GAMUT,
    K_HDR,
    K_CIE,
    K_FREEZE,
    K_DIFF_FRAME,
    K_INTERLACING,
    K_LINE_ERRORS,
    K_BLOCKING,
    K_DCT_NOISE,
    K_BLOCKING_INDEX,
    K_DIFF_INDEX,
    K_BLURRING_INDEX,
    K_BLURRING,
    K_DEAD_PIXEL,
    K_DEAD_PIXEL_DCT,
    K_KERNEL_COUNT
};

// The program text the worker carries (gzip-compressed, stored scrambled).
std::string ReadSourceFromFile();

class OclVqaEngine {
  public:
    // The whole set-up on the first platform with a device of `type`; null when any step
    // fails (each failure is logged). `cacheFolder` keeps the compiled program, one entry per
    // program text, device and driver, so that later runs compile nothing; "" keeps none.
    // `source` replaces the carried program when not null.
    static std::unique_ptr<OclVqaEngine> Create(const OpenClRuntime& rt, const OpenClLog& log,
                                                cl_device_type type, const std::string& cacheFolder,
                                                const std::string* source = nullptr);
    ~OclVqaEngine();  // releases the device buffers
    OclVqaEngine(const OclVqaEngine&) = delete;
    OclVqaEngine& operator=(const OclVqaEngine&) = delete;

    const OpenClLog& log() const { return m_log; }
    // The device computes in double precision (the block DCT needs it).
    bool HasDoubles() const { return m_doubles; }

    // A failure after the set-up: logged; the caller measures the picture on the CPU.
    void ReportFault(const char* text, int frame);
    int faults() const { return m_faults.load(); }

    // The queue of a check group of a slot (made on first use).
    cl_command_queue GroupQueue(int slot, int group);

    // A device buffer of at least `bytes` for one use of a slot; remade when it is too small.
    cl_mem Buffer(int slot, int role, size_t bytes);
    // Host bytes into a buffer, and back; each waits for the queue.
    void Write(cl_command_queue q, cl_mem mem, const void* host, size_t bytes);
    void Read(cl_command_queue q, cl_mem mem, void* host, size_t bytes);
    // The device buffer of a slot picture, with the host bytes written into it.
    cl_mem Upload(cl_command_queue q, int slot, int role, const void* host, size_t bytes);

    // Arguments in order, then a run over 1, 2 or 3 dimensions; waits for the queue.
    void Arg(VqaKernel k, int index, size_t size, const void* value);
    void Arg(VqaKernel k, int index, cl_mem mem) { Arg(k, index, sizeof mem, &mem); }
    void Run(VqaKernel k, cl_command_queue q, int dims, size_t x, size_t y = 1, size_t z = 1);

    // Makes every later run of the kernel fail, to show the fault path: in the runtime (a work
    // dimension of 0) or in the host code around it (a plain exception, as a failed host
    // allocation gives).
    enum class BrokenBy { Runtime, Host };
    void BreakKernelForTest(VqaKernel k, BrokenBy by = BrokenBy::Runtime) {
        m_broken = k;
        m_broken_by = by;
    }

  private:
    explicit OclVqaEngine(const OpenClRuntime& rt, const OpenClLog& log) : m_rt(rt), m_log(log) {}
    int SetupOpenCL(cl_device_type type);
    int BuildProgram(const std::string& source);
    int CreateKernels(bool logFailure);
    // The compiled-program cache: the entry's name for a program text on this device and
    // driver, and the entry read into m_program (false, and the entry removed, when damaged).
    std::string CacheKey(const std::string& source) const;
    bool LoadCachedProgram(const std::string& path);
    void StoreCachedProgram(const std::string& path);
    void Note(const std::string& text) const;  // timing log and project log

    struct DeviceBuffer {
        cl_mem mem = nullptr;
        size_t bytes = 0;
    };

    const OpenClRuntime& m_rt;
    OpenClLog m_log;
    cl_platform_id m_platform = nullptr;
    cl_context m_context = nullptr;
    cl_device_id m_device = nullptr;
    cl_command_queue m_main_queue = nullptr;
    bool m_version2 = false;
    bool m_doubles = false;
    cl_program m_program = nullptr;
    cl_kernel m_kernels[K_KERNEL_COUNT] = {};
    std::map<int, cl_command_queue> m_group_queues;
    std::map<int, DeviceBuffer> m_buffers;
    std::atomic<int> m_faults{0};
    int m_broken = -1;
    BrokenBy m_broken_by = BrokenBy::Runtime;
};

}  // namespace vontrix::opencl
