#include "opencl/OpenClRuntime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace vontrix::opencl {

namespace {

// Names of the codes 0 and -1 to -19, then -30 to -68 (OpenCL 1.2).
const char* const kLowNames[] = {"CL_SUCCESS",
                                 "CL_DEVICE_NOT_FOUND",
                                 "CL_DEVICE_NOT_AVAILABLE",
                                 "CL_COMPILER_NOT_AVAILABLE",
                                 "CL_MEM_OBJECT_ALLOCATION_FAILURE",
                                 "CL_OUT_OF_RESOURCES",
                                 "CL_OUT_OF_HOST_MEMORY",
                                 "CL_PROFILING_INFO_NOT_AVAILABLE",
                                 "CL_MEM_COPY_OVERLAP",
                                 "CL_IMAGE_FORMAT_MISMATCH",
                                 "CL_IMAGE_FORMAT_NOT_SUPPORTED",
                                 "CL_BUILD_PROGRAM_FAILURE",
                                 "CL_MAP_FAILURE",
                                 "CL_MISALIGNED_SUB_BUFFER_OFFSET",
                                 "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",
                                 "CL_COMPILE_PROGRAM_FAILURE",
                                 "CL_LINKER_NOT_AVAILABLE",
                                 "CL_LINK_PROGRAM_FAILURE",
                                 "CL_DEVICE_PARTITION_FAILED",
                                 "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"};
const char* const kInvalidNames[] = {"CL_INVALID_VALUE",
                                     "CL_INVALID_DEVICE_TYPE",
                                     "CL_INVALID_PLATFORM",
                                     "CL_INVALID_DEVICE",
                                     "CL_INVALID_CONTEXT",
                                     "CL_INVALID_QUEUE_PROPERTIES",
                                     "CL_INVALID_COMMAND_QUEUE",
                                     "CL_INVALID_HOST_PTR",
                                     "CL_INVALID_MEM_OBJECT",
                                     "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
                                     "CL_INVALID_IMAGE_SIZE",
                                     "CL_INVALID_SAMPLER",
                                     "CL_INVALID_BINARY",
                                     "CL_INVALID_BUILD_OPTIONS",
                                     "CL_INVALID_PROGRAM",
                                     "CL_INVALID_PROGRAM_EXECUTABLE",
                                     "CL_INVALID_KERNEL_NAME",
                                     "CL_INVALID_KERNEL_DEFINITION",
                                     "CL_INVALID_KERNEL",
                                     "CL_INVALID_ARG_INDEX",
                                     "CL_INVALID_ARG_VALUE",
                                     "CL_INVALID_ARG_SIZE",
                                     "CL_INVALID_KERNEL_ARGS",
                                     "CL_INVALID_WORK_DIMENSION",
                                     "CL_INVALID_WORK_GROUP_SIZE",
                                     "CL_INVALID_WORK_ITEM_SIZE",
                                     "CL_INVALID_GLOBAL_OFFSET",
                                     "CL_INVALID_EVENT_WAIT_LIST",
                                     "CL_INVALID_EVENT",
                                     "CL_INVALID_OPERATION",
                                     "CL_INVALID_GL_OBJECT",
                                     "CL_INVALID_BUFFER_SIZE",
                                     "CL_INVALID_MIP_LEVEL",
                                     "CL_INVALID_GLOBAL_WORK_SIZE",
                                     "CL_INVALID_PROPERTY",
                                     "CL_INVALID_IMAGE_DESCRIPTOR",
                                     "CL_INVALID_COMPILER_OPTIONS",
                                     "CL_INVALID_LINKER_OPTIONS",
                                     "CL_INVALID_DEVICE_PARTITION_COUNT"};

const char* listedName(cl_int code, int lowLast, int invalidLast) {
    if (code <= 0 && code >= -lowLast) return kLowNames[-code];
    if (code <= -30 && code >= -invalidLast) return kInvalidNames[-code - 30];
    return nullptr;
}

std::string utcStamp() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc;
    gmtime_r(&ts.tv_sec, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d : ", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(ts.tv_nsec / 1000000));
    return text;
}

void appendToFile(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

std::string vformat(const char* format, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

// The name of a platform, or "" (logged) when it cannot be read.
std::string platformName(const OpenClRuntime& rt, const OpenClLog& log, cl_platform_id p,
                         bool* failed) {
    size_t size = 0;
    cl_int rc = rt.GetPlatformInfo(p, CL_PLATFORM_NAME, 0, nullptr, &size);
    if (rc != CL_SUCCESS) {
        log.Error("Error: clGetPlatformInfo() to get CL_PLATFORM_NAME length returned '%s'.\n",
                  opencl_error_name(rc));
        *failed = true;
        return {};
    }
    std::vector<char> name(size + 1, '\0');
    rc = rt.GetPlatformInfo(p, CL_PLATFORM_NAME, size, name.data(), nullptr);
    if (rc != CL_SUCCESS) {
        log.Error("Error: clGetplatform_ids() to get CL_PLATFORM_NAME returned %s.\n",
                  opencl_error_name(rc));
        *failed = true;
        return {};
    }
    return name.data();
}

// The platforms of the runtime; false (logged) when they cannot be listed.
bool platformIds(const OpenClRuntime& rt, const OpenClLog& log, std::vector<cl_platform_id>& out,
                 cl_uint* counted) {
    cl_uint n = 0;
    cl_int rc = rt.GetPlatformIDs(0, nullptr, &n);
    if (rc != CL_SUCCESS) {
        log.Error("Error: clGetplatform_ids() to get num platforms returned %s.\n",
                  opencl_error_name(rc));
        return false;
    }
    *counted = n;
    out.assign(n, nullptr);
    if (n == 0) return true;
    rc = rt.GetPlatformIDs(n, out.data(), nullptr);
    if (rc != CL_SUCCESS) {
        log.Error("Error: clGetplatform_ids() to get platforms returned %s.\n",
                  opencl_error_name(rc));
        return false;
    }
    return true;
}

}  // namespace

// Entry points by name, bound once when the runtime is loaded.
struct OpenClRuntime::Table {
    decltype(&clBuildProgram) BuildProgram = nullptr;
    decltype(&clCreateBuffer) CreateBuffer = nullptr;
    // The OpenCL 1.x entry, for runtimes without the 2.0 one; typed by hand, since the headers
    // mark the declaration deprecated for OpenCL 2.0 targets.
    cl_command_queue(CL_API_CALL* CreateCommandQueue)(cl_context, cl_device_id,
                                                      cl_command_queue_properties,
                                                      cl_int*) = nullptr;
    decltype(&clCreateCommandQueueWithProperties) CreateCommandQueueWithProperties = nullptr;
    decltype(&clCreateContext) CreateContext = nullptr;
    decltype(&clCreateContextFromType) CreateContextFromType = nullptr;
    decltype(&clCreateKernel) CreateKernel = nullptr;
    decltype(&clCreateProgramWithSource) CreateProgramWithSource = nullptr;
    decltype(&clCreateProgramWithBinary) CreateProgramWithBinary = nullptr;
    decltype(&clEnqueueNDRangeKernel) EnqueueNDRangeKernel = nullptr;
    decltype(&clEnqueueReadBuffer) EnqueueReadBuffer = nullptr;
    decltype(&clEnqueueWriteBuffer) EnqueueWriteBuffer = nullptr;
    decltype(&clFinish) Finish = nullptr;
    decltype(&clGetContextInfo) GetContextInfo = nullptr;
    decltype(&clGetDeviceIDs) GetDeviceIDs = nullptr;
    decltype(&clGetDeviceInfo) GetDeviceInfo = nullptr;
    decltype(&clGetExtensionFunctionAddressForPlatform) GetExtensionFunctionAddressForPlatform =
        nullptr;
    decltype(&clGetPlatformIDs) GetPlatformIDs = nullptr;
    decltype(&clGetPlatformInfo) GetPlatformInfo = nullptr;
    decltype(&clGetProgramBuildInfo) GetProgramBuildInfo = nullptr;
    decltype(&clGetProgramInfo) GetProgramInfo = nullptr;
    decltype(&clReleaseMemObject) ReleaseMemObject = nullptr;
    decltype(&clSetKernelArg) SetKernelArg = nullptr;
};

OpenClRuntime& OpenClRuntime::Process() {
    static OpenClRuntime runtime(kOpenClLibrary);
    return runtime;
}

void* OpenClRuntime::entry(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

OpenClRuntime::OpenClRuntime(const char* soname) : m_table(new Table) {
    m_handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) return;
    Table& t = *m_table;
#define VONTRIX_BIND(name) t.name = reinterpret_cast<decltype(t.name)>(entry("cl" #name))
    VONTRIX_BIND(BuildProgram);
    VONTRIX_BIND(CreateBuffer);
    VONTRIX_BIND(CreateCommandQueue);
    VONTRIX_BIND(CreateCommandQueueWithProperties);
    VONTRIX_BIND(CreateContext);
    VONTRIX_BIND(CreateContextFromType);
    VONTRIX_BIND(CreateKernel);
    VONTRIX_BIND(CreateProgramWithSource);
    VONTRIX_BIND(CreateProgramWithBinary);
    VONTRIX_BIND(EnqueueNDRangeKernel);
    VONTRIX_BIND(EnqueueReadBuffer);
    VONTRIX_BIND(EnqueueWriteBuffer);
    VONTRIX_BIND(Finish);
    VONTRIX_BIND(GetContextInfo);
    VONTRIX_BIND(GetDeviceIDs);
    VONTRIX_BIND(GetDeviceInfo);
    VONTRIX_BIND(GetExtensionFunctionAddressForPlatform);
    VONTRIX_BIND(GetPlatformIDs);
    VONTRIX_BIND(GetPlatformInfo);
    VONTRIX_BIND(GetProgramBuildInfo);
    VONTRIX_BIND(GetProgramInfo);
    VONTRIX_BIND(ReleaseMemObject);
    VONTRIX_BIND(SetKernelArg);
#undef VONTRIX_BIND
}

// The runtime stays loaded: objects made through it live until the process ends.
OpenClRuntime::~OpenClRuntime() { delete m_table; }

// Calls that return an error code give -1 without the entry point, creators a null handle
// (the caller's error variable untouched).
#define VONTRIX_FORWARD_CODE(name, ...) \
    return m_table->name ? m_table->name(__VA_ARGS__) : cl_int(-1)
#define VONTRIX_FORWARD_HANDLE(name, ...) \
    return m_table->name ? m_table->name(__VA_ARGS__) : nullptr

cl_int OpenClRuntime::BuildProgram(cl_program p, cl_uint n, const cl_device_id* d, const char* o,
                                   void(CL_CALLBACK* cb)(cl_program, void*), void* u) const {
    VONTRIX_FORWARD_CODE(BuildProgram, p, n, d, o, cb, u);
}
cl_mem OpenClRuntime::CreateBuffer(cl_context c, cl_mem_flags f, size_t s, void* h,
                                   cl_int* e) const {
    VONTRIX_FORWARD_HANDLE(CreateBuffer, c, f, s, h, e);
}
cl_command_queue OpenClRuntime::CreateCommandQueue(cl_context c, cl_device_id d,
                                                   cl_command_queue_properties p, cl_int* e) const {
    VONTRIX_FORWARD_HANDLE(CreateCommandQueue, c, d, p, e);
}
cl_command_queue OpenClRuntime::CreateCommandQueueWithProperties(cl_context c, cl_device_id d,
                                                                 const cl_queue_properties* p,
                                                                 cl_int* e) const {
    VONTRIX_FORWARD_HANDLE(CreateCommandQueueWithProperties, c, d, p, e);
}
cl_context OpenClRuntime::CreateContext(
    const cl_context_properties* p, cl_uint n, const cl_device_id* d,
    void(CL_CALLBACK* cb)(const char*, const void*, size_t, void*), void* u, cl_int* e) const {
    VONTRIX_FORWARD_HANDLE(CreateContext, p, n, d, cb, u, e);
}
cl_context OpenClRuntime::CreateContextFromType(const cl_context_properties* p, cl_device_type t,
                                                void(CL_CALLBACK* cb)(const char*, const void*,
                                                                      size_t, void*),
                                                void* u, cl_int* e) const {
    VONTRIX_FORWARD_HANDLE(CreateContextFromType, p, t, cb, u, e);
}
cl_kernel OpenClRuntime::CreateKernel(cl_program p, const char* n, cl_int* e) const {
    VONTRIX_FORWARD_HANDLE(CreateKernel, p, n, e);
}
cl_program OpenClRuntime::CreateProgramWithSource(cl_context c, cl_uint n, const char** s,
                                                  const size_t* l, cl_int* e) const {
    VONTRIX_FORWARD_HANDLE(CreateProgramWithSource, c, n, s, l, e);
}
cl_program OpenClRuntime::CreateProgramWithBinary(cl_context c, cl_uint n, const cl_device_id* d,
                                                  const size_t* l, const unsigned char** b,
                                                  cl_int* st, cl_int* e) const {
    VONTRIX_FORWARD_HANDLE(CreateProgramWithBinary, c, n, d, l, b, st, e);
}
cl_int OpenClRuntime::GetProgramInfo(cl_program p, cl_program_info i, size_t s, void* v,
                                     size_t* r) const {
    VONTRIX_FORWARD_CODE(GetProgramInfo, p, i, s, v, r);
}
cl_int OpenClRuntime::EnqueueNDRangeKernel(cl_command_queue q, cl_kernel k, cl_uint d,
                                           const size_t* o, const size_t* g, const size_t* l,
                                           cl_uint n, const cl_event* w, cl_event* e) const {
    VONTRIX_FORWARD_CODE(EnqueueNDRangeKernel, q, k, d, o, g, l, n, w, e);
}
cl_int OpenClRuntime::EnqueueReadBuffer(cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t s,
                                        void* p, cl_uint n, const cl_event* w, cl_event* e) const {
    VONTRIX_FORWARD_CODE(EnqueueReadBuffer, q, m, b, o, s, p, n, w, e);
}
cl_int OpenClRuntime::EnqueueWriteBuffer(cl_command_queue q, cl_mem m, cl_bool b, size_t o,
                                         size_t s, const void* p, cl_uint n, const cl_event* w,
                                         cl_event* e) const {
    VONTRIX_FORWARD_CODE(EnqueueWriteBuffer, q, m, b, o, s, p, n, w, e);
}
cl_int OpenClRuntime::Finish(cl_command_queue q) const { VONTRIX_FORWARD_CODE(Finish, q); }
cl_int OpenClRuntime::GetContextInfo(cl_context c, cl_context_info i, size_t s, void* v,
                                     size_t* r) const {
    VONTRIX_FORWARD_CODE(GetContextInfo, c, i, s, v, r);
}
cl_int OpenClRuntime::GetDeviceIDs(cl_platform_id p, cl_device_type t, cl_uint n, cl_device_id* d,
                                   cl_uint* r) const {
    VONTRIX_FORWARD_CODE(GetDeviceIDs, p, t, n, d, r);
}
cl_int OpenClRuntime::GetDeviceInfo(cl_device_id d, cl_device_info i, size_t s, void* v,
                                    size_t* r) const {
    VONTRIX_FORWARD_CODE(GetDeviceInfo, d, i, s, v, r);
}
void* OpenClRuntime::GetExtensionFunctionAddressForPlatform(cl_platform_id p, const char* n) const {
    VONTRIX_FORWARD_HANDLE(GetExtensionFunctionAddressForPlatform, p, n);
}
cl_int OpenClRuntime::GetPlatformIDs(cl_uint n, cl_platform_id* p, cl_uint* r) const {
    VONTRIX_FORWARD_CODE(GetPlatformIDs, n, p, r);
}
cl_int OpenClRuntime::GetPlatformInfo(cl_platform_id p, cl_platform_info i, size_t s, void* v,
                                      size_t* r) const {
    VONTRIX_FORWARD_CODE(GetPlatformInfo, p, i, s, v, r);
}
cl_int OpenClRuntime::GetProgramBuildInfo(cl_program p, cl_device_id d, cl_program_build_info i,
                                          size_t s, void* v, size_t* r) const {
    VONTRIX_FORWARD_CODE(GetProgramBuildInfo, p, d, i, s, v, r);
}
cl_int OpenClRuntime::ReleaseMemObject(cl_mem m) const {
    VONTRIX_FORWARD_CODE(ReleaseMemObject, m);
}
cl_int OpenClRuntime::SetKernelArg(cl_kernel k, cl_uint i, size_t s, const void* v) const {
    VONTRIX_FORWARD_CODE(SetKernelArg, k, i, s, v);
}

#undef VONTRIX_FORWARD_CODE
#undef VONTRIX_FORWARD_HANDLE

const char* opencl_error_name(cl_int code) {
    const char* name = listedName(code, 19, 68);
    return name ? name : "UNKNOWN ERROR CODE";
}

std::string opencl_error_string(cl_int code) {
    if (code == -1000) return "CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR";
    const char* name = listedName(code, 14, 64);
    return name ? std::string(name) : "UNKNOWN ERROR CODE " + std::to_string(code);
}

cl_device_type WantedDeviceType() {
    const char* v = std::getenv("VONTRIX_OPENCL_DEVICE_TYPE");
    if (v && std::strcmp(v, "cpu") == 0) return CL_DEVICE_TYPE_CPU;
    if (v && std::strcmp(v, "all") == 0) return CL_DEVICE_TYPE_ALL;
    return CL_DEVICE_TYPE_GPU;
}

void OpenClLog::Info(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    std::string line = utcStamp() + text;
    if (line.empty() || line.back() != '\n') line += '\n';
    appendToFile(path, line);
}

void OpenClLog::Error(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    std::fputs(text.c_str(), stderr);
    appendToFile(path, text);
    if (project) project(text.c_str());
}

cl_platform_id select_opencl_platform(const OpenClRuntime& rt, const OpenClLog& log,
                                      cl_device_type type) {
    std::vector<cl_platform_id> ids;
    cl_uint n = 0;
    if (!platformIds(rt, log, ids, &n)) return nullptr;
    log.Info("Number of available platforms: %d\n", int(n));
    if (n == 0) {
        log.Error("Error: No platforms found!\n");
        return nullptr;
    }
    for (cl_uint i = 0; i < n; ++i) {
        bool failed = false;
        std::string name = platformName(rt, log, ids[i], &failed);
        log.Info("Platform Name: [%d]: %s\n", int(i), name.c_str());
        cl_uint devices = 0;
        if (rt.GetDeviceIDs(ids[i], type, 0, nullptr, &devices) != CL_SUCCESS) {
            log.Info("Required device was not found on this platform.\n");
            continue;
        }
        if (devices > 0) {
            log.Info("Selected Device: [%d]", int(i));
            log.Info("Required device was found");
            return ids[i];
        }
    }
    log.Error("Error: Required device was not found on any platform.\n");
    return nullptr;
}

int ScanForGpuDevices(const OpenClRuntime& rt, const OpenClLog& log, VontrixGpuDeviceList& list) {
    std::memset(&list, 0, sizeof list);
    std::vector<cl_platform_id> ids;
    cl_uint n = 0;
    const bool listed = platformIds(rt, log, ids, &n);
    list.count = n > 8 ? 8 : n;
    if (!listed) return 0;
    for (cl_uint i = 0; i < list.count; ++i) {
        bool failed = false;
        std::string name = platformName(rt, log, ids[i], &failed);
        if (failed) return 0;
        std::snprintf(list.names[i], sizeof list.names[i], "%s", name.c_str());
    }
    return 0;
}

}  // namespace vontrix::opencl
