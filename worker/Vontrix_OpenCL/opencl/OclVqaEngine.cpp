/*
 * Sets up one OpenCL device and gives the GPU checks their compiled kernels, command queues,
 * device buffers and transfers. Create picks the platform, context, device and main queue first,
 * because the cache key needs the device; it then loads a cached program binary or compiles the
 * source text, and makes the kernels last. After that a check takes a queue from GroupQueue, fills
 * buffers with Upload, sets arguments with Arg, calls Run and fetches results with Read. Kernels
 * are shared by all slots, while buffers and group queues are kept in maps keyed by slot.
 * Transfers and runs wait for their queue to finish and throw GpuError on an OpenCL failure.
 */
#include "opencl/OclVqaEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/sha.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// One unused leading byte, a SHA-512 digest of 64 bytes, then the stored program bytes, which
// recoverHiddenString turns back into gzip data.
extern const unsigned char kVqaProgramRecord[];
extern const std::size_t kVqaProgramRecordSize;

namespace vontrix::opencl {

namespace {

// Stands in for the previous stored byte when the first one is decoded, as that one has no
// predecessor.
constexpr unsigned char kRecordChaining = 0x5a;  // as the build stored the record
constexpr unsigned char kRecordKey = 0xc3;
constexpr size_t kDigestBytes = SHA512_DIGEST_LENGTH;
constexpr int kSlotQueues = 8;
// Multiplier for the queue numbers in GroupQueue. Groups must stay within 0 to 14: group 15 of
// slot 0 would get the number of group 0 of slot 1.
constexpr int kGroupsPerSlot = 15;

// Indexed by VqaKernel, so the order must match that enum; a swapped pair would still build but
// run the wrong kernel. Each name must also exist in the program text, or CreateKernels fails and
// no engine is made.
const char* const kKernelNames[K_KERNEL_COUNT] = {
    "kernel_rgb_2_yuv_frame",
    "kernel_ebu103_filter_yrgb_frame",
    "kernel_rgb_2_yrgb_frame",
    "kernel_yuv_2_yrgb_frame",
    "kernel_rgb_2_yuv8_frame",
    "kernel_yuv_2_yuv444_frame",
    "kernel_perform_dct_frame",
    "kernel_dct_2_dc_frame",
    "kernel_video_baseband_checks",
    "kernel_video_blanking_top_bot_checks",
    "kernel_video_blanking_left_right_checks",
    "kernel_gamut_check",
    "kernel_hdr_check",
    "kernel_create_cie_with_statistics",
    "kernel_freeze_check",
    "kernel_diff_frame_check",
    "kernel_interlacing_check",
    "kernel_line_errors_check",
    "kernel_blocking_check",
    "kernel_dct_noise_check",
    "kernel_get_frame_blocking_index",
    "kernel_get_frame_diff_index",
    "kernel_get_frame_blurring_index",
    "kernel_blurring_check",
    "kernel_dead_pixel_check",
    "kernel_dead_pixel_check_dct",
};

// Two digits per byte, high half first: 0x3f gives "3f". The digests of the program record and of
// cache entries are compared with or computed over this text, so a change to upper case would make
// them all mismatch.
std::string lowerHex(const unsigned char* b, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string t;
    t.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        t += digits[b[i] >> 4];
        t += digits[b[i] & 15];
    }
    return t;
}

// The plain bytes of a stored record, proved against its digest.
std::vector<unsigned char> recoverHiddenString(const unsigned char* record, size_t size,
                                               unsigned char chaining, unsigned char key) {
    // Asks for the unused byte, the digest and at least one stored byte, 66 in all; this also
    // keeps the subtraction below from wrapping round.
    if (!record || size < kDigestBytes + 2)
        throw std::invalid_argument("Data does not have the required size");
    // A record of 70 bytes gives 70 - 1 - 64 = 5 plain bytes, read from record[65] onwards.
    std::vector<unsigned char> plain(size - 1 - kDigestBytes);
    unsigned char previous = chaining;
    for (size_t i = 0; i < plain.size(); ++i) {
        const unsigned char stored = record[1 + kDigestBytes + i];
        plain[i] = static_cast<unsigned char>(stored ^ previous ^ key);
        // The chain runs over the stored byte, not the decoded one, so each plain byte depends on
        // two neighbouring stored bytes and the key.
        previous = stored;
    }
    // The digest was taken over the lower-case hex text of the plain bytes, not over the bytes
    // themselves, so the same text is rebuilt here before hashing.
    const std::string hex = lowerHex(plain.data(), plain.size());
    unsigned char digest[kDigestBytes];
    SHA512(reinterpret_cast<const unsigned char*>(hex.data()), hex.size(), digest);
    if (std::memcmp(digest, record + 1, kDigestBytes) != 0)
        throw std::invalid_argument("Mismatch should never happen");
    return plain;
}

// Inflates in pieces of 1024 bytes until zlib returns something other than Z_OK, normally
// Z_STREAM_END. No error is reported: empty input or a failed start gives an empty string, and a
// stream that stops early gives what was decoded up to then.
std::string gunzip(const std::vector<unsigned char>& bytes) {
    std::string text;
    if (bytes.empty()) return text;
    z_stream z{};
    // 31 is 15 + 16: the largest window of 32 KB, plus the flag that makes zlib expect a gzip
    // header and trailer instead of its own.
    if (inflateInit2(&z, 31) != Z_OK) return text;
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = uInt(bytes.size());
    char chunk[1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is the room left over, so the difference is what this pass produced; the last
        // pass usually fills only part of the chunk.
        text.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    return text;
}

// First bytes of every cache entry. LoadCachedProgram deletes an entry that starts otherwise and
// the program is compiled again, so changing this text retires all the old entries.
constexpr char kCacheMagic[8] = {'V', 'Q', 'A', 'P', 'R', 'G', '0', '1'};
// 256 MiB; readCacheFile treats a larger file as if it were absent.
constexpr int64_t kCacheEntryMax = int64_t(256) << 20;

// A text the device reports (empty when it cannot).
std::string deviceText(const OpenClRuntime& rt, cl_device_id device, cl_device_info what) {
    // The first call asks only for the length. The buffer has one byte more, set to zero, so the
    // text is terminated whatever the driver writes.
    size_t size = 0;
    if (rt.GetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::vector<char> text(size + 1, '\0');
    if (rt.GetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
    return text.data();
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return lowerHex(digest, sizeof digest);
}

// A whole regular file, or empty.
std::string readCacheFile(const std::string& path) {
    std::string bytes;
    // O_NONBLOCK keeps open from hanging if the path is a pipe without a writer; the S_ISREG test
    // then turns down anything that is not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= kCacheEntryMax) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            // A signal can interrupt the call before any data has moved, so it is simply tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        // If the file shrank or a read failed, only the bytes really read are kept; the digest
        // test in LoadCachedProgram then rejects the shortened entry.
        bytes.resize(done);
    }
    close(fd);
    return bytes;
}

// Written beside the entry and renamed over it, so that a worker never reads half an entry.
bool writeCacheFile(const std::string& path, const std::string& bytes) {
    // The process id keeps workers that store the same entry at once from writing into each
    // other's partial file. It lies in the same folder because rename replaces a file in one step
    // only within a file system.
    const std::string part = path + ".part" + std::to_string(getpid());
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // A delayed write error may show only at close, so its result counts before the file is
    // renamed into place.
    const bool whole = done == bytes.size() && close(fd) == 0;
    if (!whole || rename(part.c_str(), path.c_str()) != 0) {
        unlink(part.c_str());
        return false;
    }
    return true;
}

// Makes each parent before its child: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the
// leading slash. Results of mkdir are ignored, since folders that already exist fail too; a folder
// that really cannot be made shows up later, when the entry cannot be written.
void makeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

GpuError::GpuError(cl_int code, const char* file, int line)
    : std::runtime_error("OpenCL error " + opencl_error_string(code) + " happened in file " + file +
                         " at line " + std::to_string(line) + ".") {}

// Reads no file: the text comes from the record linked into the program. Throws
// std::invalid_argument when the record is too short or does not match its digest, which Create
// turns into a null result.
std::string ReadSourceFromFile() {
    return gunzip(
        recoverHiddenString(kVqaProgramRecord, kVqaProgramRecordSize, kRecordChaining, kRecordKey));
}

// Returns null when the device, program text, build or kernels fail, and each of these is logged.
// A given `source` replaces the built-in text, and an empty `cacheFolder` turns caching off. Cache
// trouble is never fatal: it only leads to a compile.
std::unique_ptr<OclVqaEngine> OclVqaEngine::Create(const OpenClRuntime& rt, const OpenClLog& log,
                                                   cl_device_type type,
                                                   const std::string& cacheFolder,
                                                   const std::string* source) {
    if (!cacheFolder.empty()) makeFolders(cacheFolder);
    std::unique_ptr<OclVqaEngine> e(new OclVqaEngine(rt, log));
    if (e->SetupOpenCL(type) != 0) return nullptr;
    std::string text;
    try {
        text = source ? *source : ReadSourceFromFile();
    } catch (const std::exception& x) {
        log.Error("Error: the OpenCL program cannot be read: %s\n", x.what());
        return nullptr;
    }
    // One compiled program per program text, device and driver, shared by every project.
    const std::string entry =
        cacheFolder.empty() ? std::string() : cacheFolder + "/" + e->CacheKey(text) + ".bin";
    if (!entry.empty() && e->LoadCachedProgram(entry)) {
        // Failure is not logged as an error here, because the compile below makes every kernel
        // again and overwrites what this pass left in m_kernels.
        if (e->CreateKernels(false) == CL_SUCCESS) {
            e->Note("OpenCL program taken from the cache: " + entry);
            return e;
        }
        e->Note("OpenCL program cache entry " + entry + " is damaged: compiled again");
        unlink(entry.c_str());
    }
    const auto start = std::chrono::steady_clock::now();
    if (e->BuildProgram(text) != CL_SUCCESS) return nullptr;
    if (e->CreateKernels(true) != CL_SUCCESS) return nullptr;
    char line[80];
    std::snprintf(line, sizeof line, "OpenCL program compiled from its source in %.2f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    e->Note(line);
    if (!entry.empty()) e->StoreCachedProgram(entry);
    return e;
}

void OclVqaEngine::Note(const std::string& text) const {
    m_log.Info("%s\n", text.c_str());
    if (m_log.project) m_log.project(text.c_str());
}

// Stops at the first kernel that fails, so after an error the table may be only partly filled and
// must not be used. Needs m_program to be built already.
int OclVqaEngine::CreateKernels(bool logFailure) {
    for (int k = 0; k < K_KERNEL_COUNT; ++k) {
        cl_int rc = CL_SUCCESS;
        m_kernels[k] = m_rt.CreateKernel(m_program, kKernelNames[k], &rc);
        if (rc != CL_SUCCESS || !m_kernels[k]) {
            // A null kernel reported with success still has to count as a failure for the caller,
            // so it gets an error code of its own.
            if (rc == CL_SUCCESS) rc = CL_INVALID_KERNEL;
            if (logFailure)
                m_log.Error("Error: clCreateKernel returned %s\n", opencl_error_name(rc));
            return rc;
        }
    }
    return CL_SUCCESS;
}

// Any change of program text, device or driver gives another file name, so an old binary is not
// found rather than loaded wrongly. The line breaks keep neighbouring fields apart, as "ab" + "c"
// and "a" + "bc" would otherwise hash alike. Needs m_device from SetupOpenCL.
std::string OclVqaEngine::CacheKey(const std::string& source) const {
    const std::string identity = deviceText(m_rt, m_device, CL_DEVICE_NAME) + '\n' +
                                 deviceText(m_rt, m_device, CL_DEVICE_VENDOR) + '\n' +
                                 deviceText(m_rt, m_device, CL_DRIVER_VERSION) + '\n' +
                                 deviceText(m_rt, m_device, CL_DEVICE_VERSION) + '\n';
    return sha256Hex(sha256Hex(source) + '\n' + identity);
}

// Leaves a built program in m_program and returns true, or returns false so that Create compiles.
// A missing, empty or oversized file is passed over silently; a damaged or refused one is noted
// and deleted, so it is not tried again.
bool OclVqaEngine::LoadCachedProgram(const std::string& path) {
    const std::string bytes = readCacheFile(path);
    if (bytes.empty()) return false;
    // Magic, digest of the program's bytes, the bytes: anything else is a damaged entry.
    const size_t head = sizeof kCacheMagic + SHA256_DIGEST_LENGTH * 2;
    // The head is 8 + 64 = 72 bytes, so a file of 72 bytes or fewer holds no program and counts as
    // damaged.
    const std::string binary = bytes.size() > head ? bytes.substr(head) : std::string();
    if (binary.empty() || bytes.compare(0, sizeof kCacheMagic, kCacheMagic, sizeof kCacheMagic) ||
        bytes.compare(sizeof kCacheMagic, SHA256_DIGEST_LENGTH * 2, sha256Hex(binary)) != 0) {
        Note("OpenCL program cache entry " + path + " is damaged: compiled again");
        unlink(path.c_str());
        return false;
    }
    const unsigned char* data = reinterpret_cast<const unsigned char*>(binary.data());
    const size_t size = binary.size();
    cl_int status = CL_SUCCESS, rc = CL_SUCCESS;
    // `status` tells whether the binary suits this device and `rc` whether the call itself worked;
    // both are needed.
    m_program = m_rt.CreateProgramWithBinary(m_context, 1, &m_device, &size, &data, &status, &rc);
    // OpenCL needs a build step even for a program made from a binary; kernels cannot be created
    // before it.
    if (rc == CL_SUCCESS && status == CL_SUCCESS && m_program)
        rc = m_rt.BuildProgram(m_program, 1, &m_device, "", nullptr, nullptr);
    if (rc != CL_SUCCESS || status != CL_SUCCESS || !m_program) {
        // The runtime refuses it (another driver wrote it, or it is damaged): built anew.
        Note("OpenCL program cache entry " + path + " is damaged: compiled again");
        unlink(path.c_str());
        m_program = nullptr;
        return false;
    }
    return true;
}

void OclVqaEngine::StoreCachedProgram(const std::string& path) {
    size_t size = 0;
    if (m_rt.GetProgramInfo(m_program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) !=
            CL_SUCCESS ||
        size == 0)
        return;
    std::string binary(size, '\0');
    // CL_PROGRAM_BINARIES takes an array of pointers, one per device, and writes through them.
    // Hence the address of `data` is passed with the size of a pointer, and `binary` must already
    // have its full length.
    unsigned char* data = reinterpret_cast<unsigned char*>(binary.data());
    if (m_rt.GetProgramInfo(m_program, CL_PROGRAM_BINARIES, sizeof data, &data, nullptr) !=
        CL_SUCCESS)
        return;
    const std::string bytes =
        std::string(kCacheMagic, sizeof kCacheMagic) + sha256Hex(binary) + binary;
    if (!writeCacheFile(path, bytes))
        m_log.Error("Error: the OpenCL program cannot be cached in %s\n", path.c_str());
}

OclVqaEngine::~OclVqaEngine() {
    // Buffer leaves an entry with a null handle when a creation fails or a release reports an
    // error, so those are skipped.
    for (auto& [key, b] : m_buffers)
        if (b.mem) m_rt.ReleaseMemObject(b.mem);
}

// Returns 0 on success and another value on failure. The version flag has to be set before the
// main queue is made, since GroupQueue chooses its creation call by it.
int OclVqaEngine::SetupOpenCL(cl_device_type type) {
    m_platform = select_opencl_platform(m_rt, m_log, type);
    if (!m_platform) {
        m_log.Error("Error: Failed to find OpenCL platform.\n");
        return CL_INVALID_VALUE;
    }
    cl_context_properties props[] = {CL_CONTEXT_PLATFORM,
                                     reinterpret_cast<cl_context_properties>(m_platform), 0};
    cl_int rc = CL_SUCCESS;
    m_context = m_rt.CreateContextFromType(props, type, nullptr, nullptr, &rc);
    if (rc != CL_SUCCESS || !m_context) {
        if (rc == CL_SUCCESS) rc = -1;
        m_log.Error("Couldn't create a context, clCreateContextFromType() returned '%s'.\n",
                    opencl_error_name(rc));
        return rc;
    }
    rc = m_rt.GetContextInfo(m_context, CL_CONTEXT_DEVICES, sizeof m_device, &m_device, nullptr);
    if (rc != CL_SUCCESS) {
        m_log.Error("Error: clGetContextInfo() to get list of devices returned %s.\n",
                    opencl_error_name(rc));
        return rc;
    }
    size_t size = 0;
    if (m_rt.GetDeviceInfo(m_device, CL_DEVICE_VERSION, 0, nullptr, &size) == CL_SUCCESS) {
        std::vector<char> text(size + 1, '\0');
        if (m_rt.GetDeviceInfo(m_device, CL_DEVICE_VERSION, size, text.data(), nullptr) ==
            CL_SUCCESS)
            m_version2 = contains(text.data(), "OpenCL 2.0");
    }
    m_doubles = contains(deviceText(m_rt, m_device, CL_DEVICE_EXTENSIONS), "cl_khr_fp64");
    m_main_queue = GroupQueue(-1, 0);
    return m_main_queue ? 0 : -1;
}

int OclVqaEngine::BuildProgram(const std::string& source) {
    const char* text = source.c_str();
    const size_t length = source.size();
    cl_int rc = CL_SUCCESS;
    m_program = m_rt.CreateProgramWithSource(m_context, 1, &text, &length, &rc);
    if (rc != CL_SUCCESS)
        m_log.Error("Error: clCreateProgramWithSource returned %s.\n", opencl_error_name(rc));
    rc = m_rt.BuildProgram(m_program, 1, &m_device, "", nullptr, nullptr);
    if (rc != CL_SUCCESS) {
        m_log.Error("Error: clBuildProgram() for source program returned %s.\n",
                    opencl_error_name(rc));
        if (rc == CL_BUILD_PROGRAM_FAILURE) {
            // The log's length is asked for first. If that call fails, size stays 0 and an empty
            // log is printed.
            size_t size = 0;
            m_rt.GetProgramBuildInfo(m_program, m_device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
            std::vector<char> buildLog(size + 1, '\0');
            m_rt.GetProgramBuildInfo(m_program, m_device, CL_PROGRAM_BUILD_LOG, size,
                                     buildLog.data(), nullptr);
            m_log.Error("Error happened during the build of OpenCL program.\nBuild log:%s",
                        buildLog.data());
        }
    }
    return rc;
}

// Only counts and logs the fault; running the checks again on the CPU is left to the caller.
void OclVqaEngine::ReportFault(const char* text, int frame) {
    ++m_faults;
    m_log.Error("%s (frame %d: its checks run again on the CPU)\n", text, frame);
}

// Makes a queue on first use and returns the same one afterwards. A negative slot means the main
// queue, number -1; otherwise slot 2, group 3 gives 15 * 2 + 3 = 33. Failure throws for a slot's
// queue but returns null for the main one, which SetupOpenCL reports as a failed setup.
cl_command_queue OclVqaEngine::GroupQueue(int slot, int group) {
    const int number = slot < 0 ? -1 : kGroupsPerSlot * slot + group;
    auto it = m_group_queues.find(number);
    if (it != m_group_queues.end()) return it->second;
    cl_int rc = CL_SUCCESS;
    cl_command_queue q = nullptr;
    if (m_version2) {
        const cl_queue_properties props[] = {CL_QUEUE_PROPERTIES, CL_QUEUE_PROFILING_ENABLE, 0};
        q = m_rt.CreateCommandQueueWithProperties(m_context, m_device, props, &rc);
    } else {
        q = m_rt.CreateCommandQueue(m_context, m_device, CL_QUEUE_PROFILING_ENABLE, &rc);
    }
    if (rc != CL_SUCCESS || !q) {
        m_log.Error("Error: clCreateCommandQueue() returned %s.\n", opencl_error_name(rc));
        if (slot >= 0)
            throw GpuError(rc == CL_SUCCESS ? -1 : rc, "VontrixVideoAnalysis_CpuGpu", 93);
        return nullptr;
    }
    m_group_queues[number] = q;
    return q;
}

// Gives the buffer of one slot and role, growing it when it is too small. Growing releases the old
// buffer with its content, so a handle kept from an earlier call may no longer be valid. Roles
// must stay below 64, or they would run into the next slot's keys.
cl_mem OclVqaEngine::Buffer(int slot, int role, size_t bytes) {
    DeviceBuffer& b = m_buffers[slot * 64 + role];
    if (b.mem && b.bytes >= bytes) return b.mem;
    if (b.mem) {
        const cl_int rc = m_rt.ReleaseMemObject(b.mem);
        // Cleared before the throw, so that the destructor does not release the same handle a
        // second time.
        b = DeviceBuffer{};
        if (rc != CL_SUCCESS) throw GpuError(rc, "trelmo_Buffers", 1013);
    }
    cl_int rc = CL_SUCCESS;
    // Rounds up to a multiple of 64: 100 bytes become 128. A request for 0 bytes still creates 64,
    // because OpenCL refuses an empty buffer.
    const size_t size = (bytes + 63) / 64 * 64;
    b.mem = m_rt.CreateBuffer(m_context, CL_MEM_READ_WRITE, size > 0 ? size : 64, nullptr, &rc);
    if (rc != CL_SUCCESS) throw GpuError(rc, "trelmo_Buffers", 962);
    if (!b.mem) throw std::runtime_error("Failed to create Output Buffer!");
    b.bytes = size;
    return b.mem;
}

// The write is queued without blocking, so the host memory must stay valid until Finish returns;
// after that the caller may reuse it. Finish also waits for whatever was queued earlier on `q`.
void OclVqaEngine::Write(cl_command_queue q, cl_mem mem, const void* host, size_t bytes) {
    cl_int rc = m_rt.EnqueueWriteBuffer(q, mem, CL_FALSE, 0, bytes, host, 0, nullptr, nullptr);
    if (rc == CL_SUCCESS) rc = m_rt.Finish(q);
    if (rc != CL_SUCCESS) throw GpuError(rc, "ocl_vqa_kernels_gpu_cpu_transfer", 39);
}

// The host data is complete only once Finish has returned. `bytes` must not exceed the buffer's
// size, or the enqueue fails and this throws.
void OclVqaEngine::Read(cl_command_queue q, cl_mem mem, void* host, size_t bytes) {
    cl_int rc = m_rt.EnqueueReadBuffer(q, mem, CL_FALSE, 0, bytes, host, 0, nullptr, nullptr);
    if (rc == CL_SUCCESS) rc = m_rt.Finish(q);
    if (rc != CL_SUCCESS) throw GpuError(rc, "ocl_vqa_kernels_gpu_cpu_transfer", 158);
}

cl_mem OclVqaEngine::Upload(cl_command_queue q, int slot, int role, const void* host,
                            size_t bytes) {
    // Written for every use: host memory and frame numbers alone cannot tell new content from
    // old (a remade buffer may take the old one's address).
    cl_mem mem = Buffer(slot, role, bytes);
    Write(q, mem, host, bytes);
    return mem;
}

// Values stay with the kernel object, which all slots share. The Arg calls and the Run that uses
// them therefore have to stay together, with no other caller setting arguments on the same kernel
// in between.
void OclVqaEngine::Arg(VqaKernel k, int index, size_t size, const void* value) {
    // A failed argument shows as the run's error.
    m_rt.SetKernelArg(m_kernels[k], cl_uint(index), size, value);
}

// Runs one kernel over the first `dims` of the sizes x, y and z and returns when it has finished;
// a null `q` means the main queue. The runtime chooses the work-group size, as no local size is
// given.
void OclVqaEngine::Run(VqaKernel k, cl_command_queue q, int dims, size_t x, size_t y, size_t z) {
    if (!q) q = m_main_queue;
    const size_t global[3] = {x, y, z};
    // Waits for earlier work first, so that its failure is reported apart from that of this
    // kernel.
    cl_int rc = m_rt.Finish(q);
    if (rc != CL_SUCCESS) throw GpuError(rc, "ExecuteKernels", 257);
    // A kernel marked as broken fails on purpose: zero dimensions are invalid in OpenCL, so the
    // enqueue below returns a real runtime error and takes the usual GpuError path. The Host case
    // throws a plain std::runtime_error instead, the same one as Buffer.
    if (k == m_broken && m_broken_by == BrokenBy::Runtime) dims = 0;
    if (k == m_broken && m_broken_by == BrokenBy::Host)
        throw std::runtime_error("Failed to create Output Buffer!");
    rc = m_rt.EnqueueNDRangeKernel(q, m_kernels[k], cl_uint(dims), nullptr, global, nullptr, 0,
                                   nullptr, nullptr);
    if (rc != CL_SUCCESS) throw GpuError(rc, "ExecuteKernels", 272);
    rc = m_rt.Finish(q);
    if (rc != CL_SUCCESS) throw GpuError(rc, "ExecuteKernels", 275);
}

}  // namespace vontrix::opencl
