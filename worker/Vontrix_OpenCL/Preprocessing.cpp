// Preprocessing stage on the CPU: the decoded picture into the slot's analysis planes (4:4:4
// at source depth and at 8 bits), the Y/R/G/B planes, their EBU R 103 low-pass form, and the
// DCT and DC pictures.
#include <algorithm>
#include <cstring>

#include "CpuGpuAnalyzer.h"
#include "VqaHotLoop.h"
#include "YrgbPlanes.h"
#include "checks/CheckStep.h"
#include "opencl/GpuChecks.h"
#include "opencl/OclVqaEngine.h"

namespace {

constexpr int kLogConversionEvery = 25;

int32_t maximumOfDepth(int depth) { return depth == 8 ? 256 : depth == 10 ? 1024 : 4095; }

// Ebu R 103 low-pass factors; the first is 0.0626, not 0.0625, as the filter was specified.
constexpr double kEbu103Factors[5] = {0.0626, 0.125, 0.1875, 0.25, 0.5};

// Any earlier buffer is released before its descriptor is cleared, otherwise the pointer to its
// memory would be lost. The geometry has to be filled in before MakeVqaBuffer is called. A buffer
// without host memory counts as a failure, since the CPU steps write through its planes.
bool makeBuffer(VqaBuffer& b, int layout, int w, int h, int depth, int maximum, int slot,
                uint32_t flags = VQA_BUFFER_HOST) {
    ReleaseVqaBuffer(b);
    b = VqaBuffer{};
    b.layout = layout;
    b.flags = flags;
    b.queue_number = slot;
    b.geo.width = w;
    b.geo.height = h;
    b.geo.bit_depth = depth;
    b.geo.bytes_per_sample = depth > 8 ? 2 : 1;
    b.geo.maximum = maximum;
    return MakeVqaBuffer(b, false) >= 0 && b.host != nullptr;
}

// Doubles every sample of a row: out[2i] = out[2i + 1] = in[i].
template <typename T>
void doubleRow(const T* s, T* d, int w) {
    // Pairs come first, then the single last sample of an odd width: w = 5 gives source samples 0,
    // 0, 1, 1, 2. The source row must hold (w + 1) / 2 samples.
    int x = 0;
    for (; x + 1 < w; x += 2) d[x] = d[x + 1] = s[x >> 1];
    if (x < w) d[x] = s[x >> 1];
}

// The untemplated form carries the hot loop mark for one-byte samples; upsamplePlane uses the
// plain template for wider ones.
VQA_HOT_LOOP void doubleRow8(const uint8_t* s, uint8_t* d, int w) { doubleRow(s, d, w); }

// Nearest-sample conversion of one plane to full size: every output sample takes the source
// sample that covers it. Works on samples of type T; no scaling of values. Output rows that
// share a source row are copied from the first of them.
template <typename T>
void upsamplePlane(const uint8_t* src, int srcPitch, int hShift, int vShift, uint8_t* dst,
                   int dstPitch, int w, int h) {
    for (int y = 0; y < h; ++y) {
        T* d = reinterpret_cast<T*>(dst + int64_t(y) * dstPitch);
        // Rows go from top to bottom, so the even row above is complete when the odd row copies
        // it. Output rows 0 and 1 both show source row 0.
        if (vShift && (y & 1)) {
            std::memcpy(d, dst + int64_t(y - 1) * dstPitch, size_t(w) * sizeof(T));
            continue;
        }
        // Shifts are 0 or 1 only: any non-zero hShift doubles the samples.
        const T* s = reinterpret_cast<const T*>(src + int64_t(y >> vShift) * srcPitch);
        if (hShift == 0)
            std::memcpy(d, s, size_t(w) * sizeof(T));
        else if constexpr (sizeof(T) == 1)
            doubleRow8(s, d, w);
        else
            doubleRow(s, d, w);
    }
}

// Deep samples to 8 bits by dropping the low bits; samples beyond the depth saturate.
void reduceTo8(const uint8_t* src, int srcPitch, int shift, uint8_t* dst, int dstPitch, int w,
               int h) {
    for (int y = 0; y < h; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src + int64_t(y) * srcPitch);
        uint8_t* d = dst + int64_t(y) * dstPitch;
        // At 10 bits the shift is 2: 940 becomes 235 and 1023 becomes 255. A stray word of 2000
        // would give 500 and is held at 255 instead of wrapping in the byte.
        for (int x = 0; x < w; ++x) d[x] = uint8_t(std::min(s[x] >> shift, 255));
    }
}

// The source layout is left out on purpose of the comparison: the analysis planes are 4:4:4
// whatever comes in, so a change from 4:2:0 to 4:2:2 at the same size and depth keeps the buffers.
bool sameGeometry(const VqaBuffer& made, int w, int h, int depth) {
    return made.exists() && made.geo.width == w && made.geo.height == h &&
           made.geo.bit_depth == depth;
}

// (Re)makes every buffer of the slot for the picture's geometry.
bool prepareSlotBuffers(CpuGpuAnalyzer& e, AnalysisSlot& s, int w, int h, int depth) {
    const int slot = s.slot_index;
    const int maxByDepth = maximumOfDepth(depth);
    // After the first failure the `ok &&` chain makes no further buffers, and buffers_made ends up
    // false, so the next picture for this slot tries again.
    bool ok = makeBuffer(s.analysis, VQA_LAYOUT_YUV444, w, h, depth, maxByDepth, slot);
    s.analysis.pixel_format = depth == 8 ? 5 : depth == 10 ? 78 : 308;
    if (depth > 8) {
        ok = ok && makeBuffer(s.analysis8, VQA_LAYOUT_YUV444, w, h, 8, 256, slot);
        s.analysis8_ref = &s.analysis8;
    } else {
        // At 8 bits the analysis picture already is the 8-bit picture. The reference points at it
        // and no second copy is kept, so readers should go through analysis8_ref and not through
        // analysis8.
        ReleaseVqaBuffer(s.analysis8);
        s.analysis8 = VqaBuffer{};
        s.analysis8_ref = &s.analysis;
    }
    // An unwanted buffer is released, not just left alone, because the steps use exists() to tell
    // whether they have anything to fill.
    auto optional = [&](VqaBuffer& b, bool wanted, int layout, int bw, int bh, int bd, int mx) {
        if (wanted) return makeBuffer(b, layout, bw, bh, bd, mx, slot);
        ReleaseVqaBuffer(b);
        b = VqaBuffer{};
        return true;
    };
    const bool yrgb = e.m_pre.yrgb.active;
    ok = ok && optional(s.yrgb, yrgb, VQA_LAYOUT_YRGB, w, h, depth, maxByDepth);
    ok = ok && optional(s.yrgb_filtered, yrgb && e.m_pre.ebu103.active, VQA_LAYOUT_YRGB, w, h,
                        depth, maxByDepth);
    ok = ok && optional(s.dct, e.m_pre.dct.active, VQA_LAYOUT_YUV444, w, h, 8, 256);
    // The first DC picture is made whenever the step is active, the other two only for slots with
    // field_flag set. Sizes round down here, so an incomplete block at the right or bottom edge
    // has no DC value.
    for (int f = 0; f < 3; ++f)
        ok = ok && optional(s.dc[f], e.m_pre.dc.active && (f == 0 || s.field_flag),
                            VQA_LAYOUT_YUV444, w / 8, h / 8, 8, 256);
    // Block maps round up, so that partial blocks at the edges keep their own counters.
    ok = ok && makeBuffer(s.blocking_map, VQA_LAYOUT_YUV444, BlockMapWidth(w, 8),
                          BlockMapHeight(h, 8), 8, 255, slot);
    ok = ok && makeBuffer(s.blurring_map, VQA_LAYOUT_SINGLE, BlockMapWidth(w, 16),
                          BlockMapHeight(h, 16), 8, 255, slot);
    ok = ok && makeBuffer(s.difference_map, VQA_LAYOUT_SINGLE, BlockMapWidth(w, 8),
                          BlockMapHeight(h, 8), 8, 255, slot);
    ok = ok && optional(s.dead_pixel_map, e.m_modes[VONTRIX_VIDEO_CHECK_DEAD_PIXEL] != VQA_MODE_OFF,
                        VQA_LAYOUT_SINGLE, w, h, 8, 256);
    s.buffers_made = ok;
    return ok;
}

// Each sample value has its five products side by side at v * 5 + k, which replaces the
// multiplications in the filter loop. For v = 100 they are 6.26, 12.5, 18.75, 25 and 50. A change
// of depth changes the size and so rebuilds the table. It belongs to one engine copy; two threads
// must not share an engine here.
const float* ebuTable(CpuGpuAnalyzer& e, int entries) {
    if (int(e.m_ebu103_table.size()) != entries * 5) {
        e.m_ebu103_table.resize(size_t(entries) * 5);
        for (int v = 0; v < entries; ++v)
            for (int k = 0; k < 5; ++k)
                e.m_ebu103_table[size_t(v) * 5 + k] = float(v * kEbu103Factors[k]);
    }
    return e.m_ebu103_table.data();
}

// Filters each interior sample with seven samples across and then three down, from src into a
// separate dst. Filtering in place would break it, because neighbours to the left and above would
// be read after they had been replaced.
template <typename T>
void ebuFilterPlane(const float* tab, const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch,
                    int w, int h, int entries) {
    auto S = [&](int x, int y) {
        return int(reinterpret_cast<const T*>(src + int64_t(y) * srcPitch)[x]);
    };
    auto D = [&](int y) { return reinterpret_cast<T*>(dst + int64_t(y) * dstPitch); };
    // A two-byte sample can exceed its depth; it then uses the products of the highest code and
    // does not read past the table.
    auto P = [&](int v, int k) { return tab[size_t(std::min(v, entries - 1)) * 5 + k]; };
    const uint32_t wrap = sizeof(T) == 1 ? 256u : 65536u;
    for (int y = 4; y <= h - 5; ++y) {
        T* d = D(y);
        for (int x = 4; x <= w - 5; ++x) {
            // The seven weights add up to 1.0002, so a flat area of 100 gives 100.02, cut to 100
            // in the next step. Even full scale stays in range: 255 gives 255.05, cut to 255.
            float hs = P(S(x - 3, y), 0) + P(S(x - 2, y), 1) + P(S(x - 1, y), 2) + P(S(x, y), 3) +
                       P(S(x + 1, y), 2) + P(S(x + 2, y), 1) + P(S(x + 3, y), 0);
            int hv = int(uint32_t(int64_t(hs)) % wrap);
            // Only the centre row has been filtered across; the rows above and below enter as
            // source samples. Weights 0.5, 0.25 and 0.25 keep a flat area level: 50 + 25 + 25 =
            // 100.
            float v = P(hv, 4) + P(S(x, y - 1), 3) + P(S(x, y + 1), 3);
            d[x] = T(int64_t(v));
        }
    }
    if (w < 9 || h < 9) return;  // no interior: the border has nothing to copy from
    // These rows are copied with their side columns still unset. The column loop below covers all
    // h rows, so the corners too end up with the nearest interior sample.
    for (int y = 0; y < 4; ++y) std::memcpy(D(y), D(4), size_t(w) * sizeof(T));
    for (int y = h - 4; y < h; ++y) std::memcpy(D(y), D(h - 5), size_t(w) * sizeof(T));
    for (int y = 0; y < h; ++y) {
        T* d = D(y);
        for (int x = 0; x < 4; ++x) d[x] = d[4];
        for (int x = w - 4; x < w; ++x) d[x] = d[w - 5];
    }
}

// A preprocessing step on the GPU when there is one: whatever fails there is logged and the
// step runs on the CPU. True when the GPU did it.
// Each pixel of a packed RGB picture (8 bits) into the 8-bit 4:4:4 analysis planes.
void packedRgbToYuv444(const RgbToYuvBlock& k, const VqaBuffer& in, VqaBuffer& a) {
    // The order of red, green and blue within a pixel comes from the format, so the loop serves
    // both orders of packed picture.
    const PackedRgbArgs p = PackedRgbArgsOf(in.pixel_format, in.pitches[0]);
    for (int y = 0; y < in.geo.height; ++y) {
        const uint8_t* row = in.planes[0] + int64_t(y) * p.pitch;
        uint8_t* out[3];
        for (int c = 0; c < 3; ++c) out[c] = a.planes[c] + int64_t(y) * a.pitches[c];
        for (int x = 0; x < in.geo.width; ++x) {
            const uint8_t* px = row + x * p.step;
            const Ycc v = RgbToYcc(px[p.red], px[p.green], px[p.blue], k);
            out[0][x] = uint8_t(v.y);
            out[1][x] = uint8_t(v.cb);
            out[2][x] = uint8_t(v.cr);
        }
    }
}

// Luma by the block's weights, and the picture's own red, green and blue.
void packedRgbToYrgb(const RgbToYuvBlock& k, const VqaBuffer& in, VqaBuffer& out) {
    // Packed samples are bytes and are stored one per output byte, so only 8-bit output planes can
    // take them.
    if (out.bytesPerSample() != 1) return;
    const PackedRgbArgs p = PackedRgbArgsOf(in.pixel_format, in.pitches[0]);
    for (int y = 0; y < in.geo.height; ++y) {
        const uint8_t* row = in.planes[0] + int64_t(y) * p.pitch;
        uint8_t* o[4];
        for (int c = 0; c < 4; ++c) o[c] = out.planes[c] + int64_t(y) * out.pitches[c];
        for (int x = 0; x < in.geo.width; ++x) {
            const uint8_t* px = row + x * p.step;
            // Luma goes to limited range while the colours stay as they came: white (255, 255,
            // 255) is stored as Y 235 with R, G and B at 255.
            o[0][x] = uint8_t(RgbToYcc(px[p.red], px[p.green], px[p.blue], k).y);
            o[1][x] = px[p.red];
            o[2][x] = px[p.green];
            o[3][x] = px[p.blue];
        }
    }
}

template <typename Step>
bool onGpuOrCpu(CpuGpuAnalyzer& e, const AnalysisSlot& s, Step step) {
    // False means that the caller must do the step on the CPU, whether there is no GPU, this
    // picture is in its CPU pass, the step itself declined or it threw. The CPU code then writes
    // the whole output again, so a half-finished GPU result does not matter.
    if (!e.m_gpu || e.m_cpu_only) return false;
    try {
        return step();
    } catch (const std::exception& fault) {
        e.m_gpu->ReportFault(fault.what(), s.frame_number);
    } catch (...) {
        e.m_gpu->ReportFault("unknown failure on the GPU path", s.frame_number);
    }
    return false;
}

}  // namespace

// Views the picture's planes, places it in a run, makes buffers if needed and fills the analysis
// planes. Besides an unusable format, -1 also stands for a missing slot table, a slot index out of
// range, a missing plane or buffers that could not be made.
double CpuGpuAnalyzer::TakePictureIntoSlot(const EnginePicture& pic, int slotIndex) {
    if (!m_slots || slotIndex < 0 || slotIndex >= kAnalysisSlots) return -1;
    const double start = VqaClockSeconds();
    AnalysisSlot& s = m_slots->slots[slotIndex];
    s.frame_number = pic.frame_number;
    s.codec_mark = pic.codec_mark;
    m_log_switch = pic.frame_number % 100 == 0;
    for (int i = 0; i < 7; ++i) s.result.columns[i] = pic.columns[i];
    // Cleared before the first possible refusal below, so a slot that fails halfway is passed over
    // by preprocessing and checks instead of showing its previous picture.
    s.has_picture = false;
    s.starts_run = false;

    // The input descriptor views the queue entry's planes; the entry outlives the slot's use.
    VqaBuffer& in = s.input;
    int32_t layout = VqaLayoutOfPixelFormat(pic.pixel_format);
    int32_t depth = VqaDepthOfPixelFormat(pic.pixel_format);
    // A host that hands packed RGB itself (the decoding pipeline hands planar YUV only).
    const bool packed = layout == 0 && VqaPackedLayoutOfPixelFormat(pic.pixel_format) != 0;
    // The packed layouts are all 8-bit with three samples per pixel, so the depth is set here and
    // not taken from the planar lookup.
    if (packed) {
        layout = VqaPackedLayoutOfPixelFormat(pic.pixel_format);
        depth = 8;
    }
    if (layout == 0 || pic.width <= 0 || pic.height <= 0 || !pic.planes[0] ||
        (!packed && (!pic.planes[1] || !pic.planes[2])))
        return -1;
    in.flags = 0;
    in.layout = in.geo.layout_copy = layout;
    in.pixel_format = pic.pixel_format;
    in.frame_number = pic.frame_number;
    in.geo.width = pic.width;
    in.geo.height = pic.height;
    // For 1920x1080 the chroma planes are 960x540 in 4:2:0 and 960x1080 in 4:2:2. Odd sizes round
    // down; Input_2_Analysis_Frame fills the remaining column or row.
    in.geo.chroma_width = layout == VQA_LAYOUT_YUV444 || packed ? pic.width : pic.width / 2;
    in.geo.chroma_height = layout == VQA_LAYOUT_YUV420 ? pic.height / 2 : pic.height;
    in.geo.bit_depth = depth;
    in.geo.bytes_per_sample = depth > 8 ? 2 : 1;
    in.geo.maximum = depth == 8 ? 255 : depth == 10 ? 1023 : 4095;
    for (int p = 0; p < 3; ++p) {
        in.planes[p] = packed && p > 0 ? nullptr : const_cast<uint8_t*>(pic.planes[p]);
        in.pitches[p] = packed && p > 0 ? 0 : pic.pitches[p];
    }

    // Pictures come here in stream order: a new kind starts a run that no check looks past.
    const PictureKind kind{pic.width, pic.height, depth, layout};
    // A frame number before the start of the run also begins a new one: after a run from 500,
    // picture 0 of the same kind starts a run at 0.
    s.starts_run = !(kind == m_run_kind) || pic.frame_number < m_run_start;
    if (s.starts_run) {
        m_run_kind = kind;
        m_run_start = pic.frame_number;
    }
    s.kind = kind;
    // Each slot keeps its own run start, because m_run_start may already belong to a later picture
    // when a pool thread gets to this one.
    s.run_start = m_run_start;

    // Buffers stay with the slot from picture to picture and are made again only after a change of
    // size or depth, or after a failed attempt.
    if (!s.buffers_made || !sameGeometry(s.analysis, pic.width, pic.height, depth)) {
        if (!prepareSlotBuffers(*this, s, pic.width, pic.height, depth)) return -1;
    }
    Input_2_Analysis_Frame(*this, s);
    // Set last, once the analysis planes are filled, since the pool methods take this flag as
    // leave to read them.
    s.has_picture = true;
    return (VqaClockSeconds() - start) * 1000.0;
}

// Brings the picture to full-size 4:4:4, on the GPU if possible, derives the 8-bit form, and links
// the slot to its predecessors. It needs the input descriptor and the buffers that
// TakePictureIntoSlot prepares.
double Input_2_Analysis_Frame(CpuGpuAnalyzer& e, AnalysisSlot& s) {
    const double start = VqaClockSeconds();
    const VqaBuffer& in = s.input;
    VqaBuffer& a = s.analysis;
    s.frame_number = in.frame_number;
    const int w = in.geo.width, h = in.geo.height;
    const int hShift = in.layout == VQA_LAYOUT_YUV444 ? 0 : 1;
    const int vShift = in.layout == VQA_LAYOUT_YUV420 ? 1 : 0;
    // Chroma of odd-sized 4:2:x pictures: the last column/row reuses the last chroma sample.
    const int cw = in.geo.chroma_width, ch = in.geo.chroma_height;
    // Stays false when the GPU is absent, declines or throws, and each of these leads into the CPU
    // conversion below.
    bool onGpu = false;
    if (e.m_gpu) {
        try {
            onGpu = GpuInputToAnalysis(e, s);
        } catch (const std::exception& fault) {
            e.m_gpu->ReportFault(fault.what(), in.frame_number);
            onGpu = false;
        }
    }
    if (!onGpu && in.layout == VQA_LAYOUT_PACKED3) {
        packedRgbToYuv444(e.m_rgb_to_yuv, in, a);
    }
    for (int p = 0; p < 3 && !onGpu && in.layout != VQA_LAYOUT_PACKED3; ++p) {
        int ph = p == 0 ? 0 : hShift, pv = p == 0 ? 0 : vShift;
        // A picture one sample wide or high can have a chroma size of 1 / 2 = 0, which leaves no
        // last sample to repeat.
        if (p > 0 && (cw <= 0 || ch <= 0)) continue;
        // Rows and columns past the chroma plane (odd sizes) repeat its last sample.
        int fullW = p == 0 ? w : std::min(w, cw << ph);
        int fullH = p == 0 ? h : std::min(h, ch << pv);
        if (in.geo.bytes_per_sample == 1)
            upsamplePlane<uint8_t>(in.planes[p], in.pitches[p], ph, pv, a.planes[p], a.pitches[p],
                                   fullW, fullH);
        else
            upsamplePlane<uint16_t>(in.planes[p], in.pitches[p], ph, pv, a.planes[p], a.pitches[p],
                                    fullW, fullH);
        const int bps = a.bytesPerSample();
        for (int y = 0; y < fullH; ++y) {
            // At 1919 columns in 4:2:0 there are 959 chroma samples covering 1918 columns, so
            // column 1918 repeats column 1917.
            uint8_t* row = a.planes[p] + int64_t(y) * a.pitches[p];
            for (int x = fullW; x < w; ++x)
                std::memcpy(row + x * bps, row + (fullW - 1) * bps, size_t(bps));
        }
        // This has to follow the column loop: the last covered row is copied at full width and
        // must already have its right edge filled.
        for (int y = fullH; y < h; ++y)
            std::memcpy(a.planes[p] + int64_t(y) * a.pitches[p],
                        a.planes[p] + int64_t(fullH - 1) * a.pitches[p], size_t(w) * bps);
    }
    a.frame_number = in.frame_number;
    double ms = (VqaClockSeconds() - start) * 1000.0;
    if (in.frame_number % kLogConversionEvery == 0)
        e.Log("Input_2_Analysis_Frame.............(%s %d)  %2.2f", onGpu ? "GPU" : "CPU",
              in.frame_number, ms);

    // The 8-bit planes are made from the 4:4:4 planes, so chroma is enlarged only once. This runs
    // on the CPU even after a GPU conversion, which therefore has to leave its result in the host
    // planes.
    if (in.geo.bit_depth > 8) {
        const double t8 = VqaClockSeconds();
        VqaBuffer& a8 = s.analysis8;
        for (int p = 0; p < 3; ++p)
            reduceTo8(a.planes[p], a.pitches[p], in.geo.bit_depth - 8, a8.planes[p], a8.pitches[p],
                      w, h);
        a8.frame_number = in.frame_number;
        s.analysis8_ref = &a8;
        double ms8 = (VqaClockSeconds() - t8) * 1000.0;
        if (in.frame_number % kLogConversionEvery == 0)
            e.Log("YUV444_2_YUV444_8B_AnalysisFrame...(CPU %d)  %2.2f", in.frame_number, ms8);
        ms += ms8;
    } else {
        s.analysis8_ref = &s.analysis;
    }

    // window[0] is this slot and window[k] the slot k places back in the ring; adding
    // kAnalysisSlots keeps the index from going negative, so one place back from slot 0 is the
    // last slot. These are places, not pictures: whether an earlier picture is there depends on
    // slots being filled in turn.
    for (int k = 0; k < kWindowPictures; ++k)
        s.window[k] = &e.m_slots->slots[(s.slot_index - k + kAnalysisSlots) % kAnalysisSlots];
    // The numbers are set before the steps have filled these buffers, so a matching number does
    // not show that the content is ready.
    for (VqaBuffer* b : {&s.yrgb, &s.yrgb_filtered, &s.dct, &s.dc[0], &s.dc[1], &s.dc[2]})
        b->frame_number = in.frame_number;
    return ms;
}

double Input_2_yrgb_Frame(CpuGpuAnalyzer& e, AnalysisSlot& s, int worker) {
    if (worker < 0 || worker >= kPreprocessingThreadsMax || !e.m_step_flags[worker].yrgb) return 0;
    // Taken by this picture's depth, since a stream may change depth partway and the codes index
    // the tables directly.
    const ColorLookupView lut = e.LookupForDepth(s.analysis.geo.bit_depth);
    if (!s.yrgb.exists() || !lut.red_offset_by_cr || lut.entries <= 0) return 0;
    const double start = VqaClockSeconds();
    // Packed RGB input gives its red, green and blue as they are; luma by the block's weights.
    const bool packed = s.input.layout == VQA_LAYOUT_PACKED3;
    const bool onGpu = onGpuOrCpu(
        e, s, [&] { return packed ? GpuPackedRgbToYrgb(e, s) : GpuInputToYrgb(e, s, lut); });
    if (!onGpu && packed) {
        packedRgbToYrgb(e.m_rgb_to_yuv, s.input, s.yrgb);
    } else if (!onGpu) {
        // Reads the 4:4:4 analysis planes at source depth and not the input, so every output
        // sample has its own Y, Cb and Cr.
        YrgbPlanes(lut, s.analysis, s.yrgb);
    }
    s.yrgb.frame_number = s.analysis.frame_number;
    double ms = (VqaClockSeconds() - start) * 1000.0;
    if (onGpu)
        e.Log("Input_2_yrgb_Frame.................(GPU %d)  %2.2f", s.frame_number, ms);
    else
        e.Log("Input_2_yrgb_Frame.................(CPU.%d)  %2.2f", worker, ms);
    return ms;
}

double EBU103_Filter_yrgb_Frame(CpuGpuAnalyzer& e, AnalysisSlot& s, int worker) {
    if (worker < 0 || worker >= kPreprocessingThreadsMax || !e.m_step_flags[worker].ebu103)
        return 0;
    // Relies on Input_2_yrgb_Frame having run for this slot; RunPreprocessingSteps calls it just
    // before, in the same thread.
    if (!s.yrgb.exists() || !s.yrgb_filtered.exists()) return 0;
    const double start = VqaClockSeconds();
    const int entries = s.yrgb.geo.bit_depth == 8 ? 256 : s.yrgb.geo.bit_depth == 10 ? 1024 : 4096;
    const float* tab = ebuTable(e, entries);
    // The GPU gets the same product table as the CPU loop, so both work from identical factors.
    const bool onGpu = onGpuOrCpu(e, s, [&] { return GpuEbu103Filter(e, s, tab, entries); });
    // All four planes are filtered, luma included, each independently of the others.
    for (int p = 0; p < 4 && !onGpu; ++p) {
        if (s.yrgb.bytesPerSample() == 1)
            ebuFilterPlane<uint8_t>(tab, s.yrgb.planes[p], s.yrgb.pitches[p],
                                    s.yrgb_filtered.planes[p], s.yrgb_filtered.pitches[p],
                                    s.yrgb.geo.width, s.yrgb.geo.height, entries);
        else
            ebuFilterPlane<uint16_t>(tab, s.yrgb.planes[p], s.yrgb.pitches[p],
                                     s.yrgb_filtered.planes[p], s.yrgb_filtered.pitches[p],
                                     s.yrgb.geo.width, s.yrgb.geo.height, entries);
    }
    s.yrgb_filtered.frame_number = s.yrgb.frame_number;
    double ms = (VqaClockSeconds() - start) * 1000.0;
    if (onGpu)
        e.Log("EBU103_Filter_yrgb_Frame...........(GPU %d)   %2.2f", s.frame_number, ms);
    else
        e.Log("EBU103_Filter_yrgb_Frame...........(CPU.%d)  %2.2f", worker, ms);
    return ms;
}

// Both results are taken from the 8-bit picture at any source depth. The DCT covers luma only, the
// DC pictures all three planes. The thread flag decides who does DC, but on the CPU path not who
// does the DCT.
double Perform_DC_and_DCT(CpuGpuAnalyzer& e, AnalysisSlot& s, int worker) {
    if (worker < 0 || worker >= kPreprocessingThreadsMax || !s.analysis8_ref) return 0;
    const VqaBuffer& pic = *s.analysis8_ref;
    double total = 0;
    // The block DCT is the longest step: every thread of the group takes a share of its block
    // rows (each block stands alone, so the picture is the same however it is shared).
    if (e.m_pre.dct.active && s.dct.exists() && e.m_gpu && e.m_gpu->HasDoubles()) {
        // On the GPU the thread that has the step does the whole picture (the CPU too, when
        // the device fails).
        if (e.m_step_flags[worker].dct) {
            // Only one thread gets here, so if the GPU fails it does the DCT as share 0 of 1, the
            // whole picture. Asking for a smaller share would leave block rows unwritten.
            const double start = VqaClockSeconds();
            const bool onGpu = onGpuOrCpu(e, s, [&] { return GpuPerformDct(e, s); });
            if (!onGpu)
                PerformDct(*e.m_dct, PlaneOf(pic, 0), s.dct.planes[0], s.dct.pitches[0], 0, 1);
            double ms = (VqaClockSeconds() - start) * 1000.0;
            if (onGpu)
                e.Log("Perform_DC_and_DCT.................(GPU %d)   %2.2f", s.frame_number, ms);
            else
                e.Log("PerformDct........................ (CPU.%d)  %2.2f", worker, ms);
            total += ms;
        }
    } else if (e.m_pre.dct.active && worker < e.m_pre.thread_count && s.dct.exists()) {
        // Also taken with a GPU that lacks doubles. With three threads, workers 0, 1 and 2 each do
        // their own share, so the slot's DCT picture is complete only when all of them have
        // returned.
        const double start = VqaClockSeconds();
        PerformDct(*e.m_dct, PlaneOf(pic, 0), s.dct.planes[0], s.dct.pitches[0], worker,
                   e.m_pre.thread_count);
        double ms = (VqaClockSeconds() - start) * 1000.0;
        e.Log("PerformDct........................ (CPU.%d)  %2.2f", worker, ms);
        total += ms;
    }
    if (e.m_pre.dc.active && e.m_step_flags[worker].dc) {
        // The same rule as in prepareSlotBuffers: three DC pictures with field_flag set, otherwise
        // just the first.
        for (int field = 0; field < (s.field_flag ? 3 : 1); ++field) {
            VqaBuffer& dc = s.dc[field];
            if (!dc.exists()) continue;
            const double start = VqaClockSeconds();
            for (int p = 0; p < 3; ++p)
                PerformDcOnly(*e.m_dct, PlaneOf(pic, p), field, dc.planes[p], dc.pitches[p]);
            total += (VqaClockSeconds() - start) * 1000.0;
            e.Log("cpu_PerformDC_only................ (CPU.%d)  %2.2f", worker, total);
        }
    }
    return total;
}
