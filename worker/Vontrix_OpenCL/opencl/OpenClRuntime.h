// The OpenCL runtime, loaded at run time: the worker is not linked against it, so a machine
// without the ICD loader runs unchanged and simply gets failing calls. Each entry point is
// bound once; a missing one gives the failure value (-1, or a null handle or address).
#pragma once

#define CL_TARGET_OPENCL_VERSION 200
#include <CL/cl.h>

#include <cstdint>
#include <functional>
#include <string>

#include <vontrix/records.h>

namespace vontrix::opencl {

// The soname of the ICD loader; never a bare name through a search path of ours.
constexpr const char* kOpenClLibrary = "libOpenCL.so.1";

// One loaded runtime and its entry points. The process-wide one loads kOpenClLibrary on first
// use; tests may load another name to see a missing runtime.
class OpenClRuntime {
  public:
    static OpenClRuntime& Process();
    explicit OpenClRuntime(const char* soname);
    ~OpenClRuntime();
    OpenClRuntime(const OpenClRuntime&) = delete;
    OpenClRuntime& operator=(const OpenClRuntime&) = delete;

    bool loaded() const { return m_handle != nullptr; }

    cl_int BuildProgram(cl_program, cl_uint, const cl_device_id*, const char*,
                        void(CL_CALLBACK*)(cl_program, void*), void*) const;
    cl_mem CreateBuffer(cl_context, cl_mem_flags, size_t, void*, cl_int*) const;
    cl_command_queue CreateCommandQueue(cl_context, cl_device_id, cl_command_queue_properties,
                                        cl_int*) const;
    cl_command_queue CreateCommandQueueWithProperties(cl_context, cl_device_id,
                                                      const cl_queue_properties*, cl_int*) const;
    cl_context CreateContext(const cl_context_properties*, cl_uint, const cl_device_id*,
                             void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                             cl_int*) const;
    cl_context CreateContextFromType(const cl_context_properties*, cl_device_type,
                                     void(CL_CALLBACK*)(const char*, const void*, size_t, void*),
                                     void*, cl_int*) const;
    cl_kernel CreateKernel(cl_program, const char*, cl_int*) const;
    cl_program CreateProgramWithSource(cl_context, cl_uint, const char**, const size_t*,
                                       cl_int*) const;
    cl_program CreateProgramWithBinary(cl_context, cl_uint, const cl_device_id*, const size_t*,
                                       const unsigned char**, cl_int*, cl_int*) const;
    cl_int EnqueueNDRangeKernel(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*,
                                const size_t*, cl_uint, const cl_event*, cl_event*) const;
    cl_int EnqueueReadBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint,
                             const cl_event*, cl_event*) const;
    cl_int EnqueueWriteBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*,
                              cl_uint, const cl_event*, cl_event*) const;
    cl_int Finish(cl_command_queue) const;
    cl_int GetContextInfo(cl_context, cl_context_info, size_t, void*, size_t*) const;
    cl_int GetDeviceIDs(cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*) const;
    cl_int GetDeviceInfo(cl_device_id, cl_device_info, size_t, void*, size_t*) const;
    void* GetExtensionFunctionAddressForPlatform(cl_platform_id, const char*) const;
    cl_int GetPlatformIDs(cl_uint, cl_platform_id*, cl_uint*) const;
    cl_int GetPlatformInfo(cl_platform_id, cl_platform_info, size_t, void*, size_t*) const;
    cl_int GetProgramBuildInfo(cl_program, cl_device_id, cl_program_build_info, size_t, void*,
                               size_t*) const;
    cl_int GetProgramInfo(cl_program, cl_program_info, size_t, void*, size_t*) const;
    cl_int ReleaseMemObject(cl_mem) const;
    cl_int SetKernelArg(cl_kernel, cl_uint, size_t, const void*) const;

  private:
    void* entry(const char* name) const;
    void* m_handle = nullptr;
    struct Table;
    Table* m_table;
};

// Names of OpenCL error codes: the constant form ("UNKNOWN ERROR CODE" for unlisted codes)
// and the form used in error messages ("UNKNOWN ERROR CODE " and the code).
const char* opencl_error_name(cl_int code);
std::string opencl_error_string(cl_int code);

// The device type asked for: VONTRIX_OPENCL_DEVICE_TYPE gpu (also unset or unknown), cpu, all.
cl_device_type WantedDeviceType();

// Where the OpenCL host writes its lines: info lines to standard output, error lines to
// standard error, both also appended to the log file when one is named (empty: none).
struct OpenClLog {
    std::string path;
    std::function<void(const char*)> project{};  // error lines also go here (optional)
    void Info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// The first platform (every one is scanned) with a device of the type; null when none.
cl_platform_id select_opencl_platform(const OpenClRuntime& rt, const OpenClLog& log,
                                      cl_device_type type);

// Every platform's name (at most 8, each cut to 63 characters); always 0.
int ScanForGpuDevices(const OpenClRuntime& rt, const OpenClLog& log, VontrixGpuDeviceList& list);

}  // namespace vontrix::opencl
