// One plane set or result array of the check engine: host memory aligned to 4,096 bytes and,
// with a GPU analyser, a device buffer over the same memory.
#pragma once

#include <cstdint>

// Layouts of a buffer's planes.
enum VqaLayout : int32_t {
    VQA_LAYOUT_YUV444 = 1,   // 3 planar, all full size
    VQA_LAYOUT_PACKED3 = 2,  // 1 plane, three samples per pixel
    VQA_LAYOUT_YRGB = 3,     // 4 planar, full size (Y, R, G, B)
    VQA_LAYOUT_SINGLE = 4,   // 1 plane; chroma geometry unchanged
    VQA_LAYOUT_YUV422 = 5,   // 3 planar, chroma half width
    VQA_LAYOUT_YUV420 = 6,   // 3 planar, chroma half width and half height
    VQA_LAYOUT_PACKED4 = 7,  // 1 plane, four samples per pixel
};

enum : uint32_t {
    VQA_BUFFER_HOST = 1u,    // make host memory
    VQA_BUFFER_DEVICE = 2u,  // make a device buffer (only with a GPU analyser)
};

// Handed to the GPU kernels next to their buffers, hence 8 x 32 bits in this order.
struct VqaGeometry {
    int32_t width = 0;  // samples of plane 0
    int32_t height = 0;
    int32_t chroma_width = 0;  // samples of planes 1 and 2
    int32_t chroma_height = 0;
    int32_t bytes_per_sample = 0;  // 1, 2, 4 or 8; 0 counts as 1
    int32_t bit_depth = 0;         // 8, 10 or 12 for pictures
    int32_t maximum = 0;           // sample range value of the content
    int32_t layout_copy = 0;       // layout as made
};
static_assert(sizeof(VqaGeometry) == 32);

// A descriptor owns its host memory (when it asked for it) and releases it when destroyed; it
// is moved, never copied, so that no two descriptors free the same memory.
struct VqaBuffer {
    void* device = nullptr;     // cl_mem; null without a GPU analyser
    uint8_t* host = nullptr;    // start of the planes
    int64_t size = 0;           // bytes of the whole buffer
    int32_t pixel_format = -1;  // AV_PIX_FMT_* of the content, -1 unknown
    int32_t layout = 0;         // VqaLayout
    uint32_t flags = 0;         // VQA_BUFFER_*; 0: the buffer is not made
    int32_t queue_number = -1;  // analysis slot whose queue carries its transfers; -1 main queue
    int32_t frame_number = 0;   // picture the content belongs to
    VqaGeometry geo;
    uint8_t* planes[4] = {};
    int32_t pitches[4] = {};   // bytes from one row of a plane to the next
    bool owns_host = false;    // host was allocated here (else it views foreign memory)
    int64_t mapped_bytes = 0;  // host is a mapping of this length (large buffers), else 0

    VqaBuffer() = default;
    ~VqaBuffer();
    VqaBuffer(const VqaBuffer&) = delete;
    VqaBuffer& operator=(const VqaBuffer&) = delete;
    VqaBuffer(VqaBuffer&& other) noexcept;
    VqaBuffer& operator=(VqaBuffer&& other) noexcept;

    bool exists() const { return host != nullptr; }
    int width() const { return geo.width; }
    int height() const { return geo.height; }
    int bytesPerSample() const { return geo.bytes_per_sample < 1 ? 1 : geo.bytes_per_sample; }
};

// Fills chroma geometry, pitches, planes and size from the caller's width, height, layout,
// flags, bytes per sample, depth and maximum; allocates zeroed host memory with flag bit 0.
// Returns the size in bytes, or -1 for an unknown layout (the flags are then cleared).
int64_t MakeVqaBuffer(VqaBuffer& buffer, bool withGpu);

// Frees the host memory it owns and forgets the device buffer; the geometry stays.
void ReleaseVqaBuffer(VqaBuffer& buffer);

// Layout of a planar YUV input picture by its pixel format; 0 for any other format.
int32_t VqaLayoutOfPixelFormat(int32_t pixelFormat);

// Bit depth of a planar YUV input pixel format (8, 10 or 12); 0 for any other format.
int32_t VqaDepthOfPixelFormat(int32_t pixelFormat);
