// Making and releasing the check engine's buffers.
#include "VqaBuffer.h"

#include "PackedRgb.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

constexpr int64_t kHostAlignment = 4096;  // lets an OpenCL runtime use the memory in place
constexpr int64_t kDeviceSizeStep = 64;   // device buffers are whole multiples of this

int64_t roundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// Picture planes of a slot are several megabytes each. Touched page by page they cost a fault
// per page, which dominates a slot's first picture; a mapping filled in one call costs a
// tenth of that, and fresh mappings are zero already.
constexpr int64_t kMappedFrom = int64_t(1) << 20;

uint8_t* mapZeroed(int64_t bytes) {
    void* m = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
}

// Geometry of each layout: chroma size as a shift of the picture size (-1: left as given),
// samples per pixel of plane 0, and how many planes follow it at the chroma pitch.
struct LayoutRule {
    int32_t layout;
    int32_t chroma_shift_w, chroma_shift_h;
    int32_t samples_per_pixel;
    int32_t chroma_planes;
};

constexpr LayoutRule kLayoutRules[] = {
    {VQA_LAYOUT_YUV444, 0, 0, 1, 2},  {VQA_LAYOUT_PACKED3, 0, 0, 3, 0},
    {VQA_LAYOUT_YRGB, 0, 0, 1, 3},    {VQA_LAYOUT_SINGLE, -1, -1, 1, 0},
    {VQA_LAYOUT_YUV422, 1, 0, 1, 2},  {VQA_LAYOUT_YUV420, 1, 1, 1, 2},
    {VQA_LAYOUT_PACKED4, 0, 0, 4, 0},
};

}  // namespace

VqaBuffer::~VqaBuffer() { ReleaseVqaBuffer(*this); }

VqaBuffer::VqaBuffer(VqaBuffer&& other) noexcept { *this = std::move(other); }

VqaBuffer& VqaBuffer::operator=(VqaBuffer&& other) noexcept {
    if (this == &other) return *this;
    ReleaseVqaBuffer(*this);
    device = std::exchange(other.device, nullptr);
    host = std::exchange(other.host, nullptr);
    owns_host = std::exchange(other.owns_host, false);
    mapped_bytes = std::exchange(other.mapped_bytes, 0);
    size = other.size;
    pixel_format = other.pixel_format;
    layout = other.layout;
    flags = other.flags;
    queue_number = other.queue_number;
    frame_number = other.frame_number;
    geo = other.geo;
    for (int i = 0; i < 4; ++i) {
        planes[i] = std::exchange(other.planes[i], nullptr);
        pitches[i] = other.pitches[i];
    }
    return *this;
}

int64_t MakeVqaBuffer(VqaBuffer& b, bool withGpu) {
    if (b.geo.bytes_per_sample == 0) b.geo.bytes_per_sample = 1;
    b.geo.layout_copy = b.layout;
    const int32_t w = b.geo.width, h = b.geo.height, bps = b.geo.bytes_per_sample;
    for (int i = 0; i < 4; ++i) b.planes[i] = nullptr;
    const LayoutRule* rule = nullptr;
    for (const LayoutRule& r : kLayoutRules)
        if (r.layout == b.layout) rule = &r;
    if (!rule) {
        b.flags = 0;
        return -1;
    }
    if (rule->chroma_shift_w >= 0) {
        b.geo.chroma_width = w >> rule->chroma_shift_w;
        b.geo.chroma_height = h >> rule->chroma_shift_h;
    }
    b.pitches[0] = rule->samples_per_pixel * w * bps;
    const int32_t chromaPitch = rule->chroma_planes ? (b.geo.chroma_width * bps) : 0;
    b.pitches[1] = b.pitches[2] = chromaPitch;
    b.pitches[3] = rule->chroma_planes == 3 ? chromaPitch : 0;
    if (b.flags == 0) return b.size;

    int64_t size = (int64_t(b.pitches[3]) + 2 * int64_t(b.pitches[1])) * b.geo.chroma_height +
                   int64_t(b.pitches[0]) * h;
    if (withGpu) size = roundUp(size, kDeviceSizeStep);
    b.size = size;

    if (b.flags & VQA_BUFFER_HOST) {
        // aligned_alloc wants a multiple of the alignment; an empty picture still gets one page.
        int64_t bytes = roundUp(size > 0 ? size : 1, kHostAlignment);
        b.mapped_bytes = 0;
        if (bytes >= kMappedFrom) {
            b.host = mapZeroed(bytes);
            if (b.host) b.mapped_bytes = bytes;
        } else {
            b.host = static_cast<uint8_t*>(std::aligned_alloc(kHostAlignment, size_t(bytes)));
            if (b.host) std::memset(b.host, 0, size_t(bytes));
        }
        b.owns_host = b.host != nullptr;
    }
    if (b.host) {
        b.planes[0] = b.host;
        if (b.pitches[1] != 0) {
            b.planes[1] = b.planes[0] + int64_t(b.pitches[0]) * h;
            b.planes[2] = b.planes[1] + int64_t(b.pitches[1]) * b.geo.chroma_height;
        }
        if (b.pitches[3] != 0)
            b.planes[3] = b.planes[2] + int64_t(b.pitches[2]) * b.geo.chroma_height;
    }
    // Device buffers belong to the OpenCL host code; without it none is made.
    b.device = nullptr;
    return size;
}

void ReleaseVqaBuffer(VqaBuffer& b) {
    b.device = nullptr;
    if (b.owns_host && b.mapped_bytes > 0)
        munmap(b.host, size_t(b.mapped_bytes));
    else if (b.owns_host)
        std::free(b.host);
    b.host = nullptr;
    b.owns_host = false;
    b.mapped_bytes = 0;
    for (auto& p : b.planes) p = nullptr;
}

int32_t VqaLayoutOfPixelFormat(int32_t f) {
    switch (f) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV420P10LE:
        case AV_PIX_FMT_YUV420P12LE:
            return VQA_LAYOUT_YUV420;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUV422P10LE:
        case AV_PIX_FMT_YUV422P12LE:
            return VQA_LAYOUT_YUV422;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUV444P10LE:
        case AV_PIX_FMT_YUV444P12LE:
            return VQA_LAYOUT_YUV444;
        default:
            return 0;
    }
}

int32_t VqaPackedLayoutOfPixelFormat(int32_t f) {
    return f == AV_PIX_FMT_RGB24 || f == AV_PIX_FMT_BGR24 ? VQA_LAYOUT_PACKED3 : 0;
}

PackedRgbArgs PackedRgbArgsOf(int32_t f, int32_t pitch) {
    const bool bgr = f == AV_PIX_FMT_BGR24;
    return {pitch, 3, bgr ? 2 : 0, 1, bgr ? 0 : 2};
}

int32_t VqaDepthOfPixelFormat(int32_t f) {
    switch (f) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUV444P:
            return 8;
        case AV_PIX_FMT_YUV420P10LE:
        case AV_PIX_FMT_YUV422P10LE:
        case AV_PIX_FMT_YUV444P10LE:
            return 10;
        case AV_PIX_FMT_YUV420P12LE:
        case AV_PIX_FMT_YUV422P12LE:
        case AV_PIX_FMT_YUV444P12LE:
            return 12;
        default:
            return 0;
    }
}
