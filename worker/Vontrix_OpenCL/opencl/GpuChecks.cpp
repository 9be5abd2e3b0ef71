/*
 * Runs the picture checks and colour conversions as OpenCL kernels on the buffers of an analysis
 * slot. Each entry point first tests whether the picture suits the kernel and returns false, with
 * its outputs untouched, if not. A GpuStep then holds the engine lock while buffers are filled,
 * arguments set, the kernel run and results read back. Statistics kernels write one record per row
 * or column, which the CPU merges; the others return whole maps or pictures to host memory.
 */
#include "opencl/GpuChecks.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "AnalysisThreadGroup.h"
#include "checks/DeadPixelCheck.h"
#include "checks/DiffFrameCheck.h"
#include "opencl/OclVqaEngine.h"

using vontrix::opencl::OclVqaEngine;
using namespace vontrix::opencl;

namespace {

// Row records are found at y * kRowValues, so this stride must equal the one the kernels write
// with, even where only a few of the values are used.
constexpr int kRowValues = 40;  // values of one statistics row

// Device buffers of a slot, by what they hold.
enum Role : int {
    // Together with the slot index a role selects the device buffer, so ranges must not overlap:
    // picture roles use 0 to 7, input planes 16 to 18 and tables 20 to 26.
    kPictureRole = 0,  // role + 0..7: the picture buffers below
    kRowsRole = 10,
    kColumnsRole = 11,
    kBlockingMapRole = 12,
    kBlurringMapRole = 13,
    kDeadPixelMapRole = 14,
    kInputPlaneRole = 16,  // + 0..2: the decoded picture's planes
    kTableRole = 20,       // + 0..6: colour tables, filter products, DCT basis
};

struct PlaneLayout {
    int64_t offset[4];
    int32_t pitch[4];
};
// The struct is passed to the kernels as raw bytes: four 8-byte offsets and four 4-byte pitches
// make 48 with no padding. A size change here has to be matched in the program.
static_assert(sizeof(PlaneLayout) == 48);

PlaneLayout layoutOf(const VqaBuffer& b) {
    PlaneLayout l{};
    for (int p = 0; p < 4; ++p) {
        // Offsets count from the start of the host block, because the device gets the block as one
        // buffer and host pointers mean nothing there. An absent plane gets offset 0.
        l.offset[p] = b.planes[p] ? int64_t(b.planes[p] - b.host) : 0;
        l.pitch[p] = b.pitches[p];
    }
    return l;
}

// Argument blocks, laid out as the program's structs.
struct LevelArgs {
    // Field order and width are part of the kernel interface: a field added or moved here must
    // change in the program's struct too, or the kernel reads the wrong values.
    int32_t first_row, end_row, shift, footroom, headroom, chroma_zero, chroma_limit, chroma_rows;
};
struct RowArgs {
    int32_t first_row, end_row, width, unused;
};
struct GamutArgs {
    int32_t low, high, first_row, last_row;
};
struct LineArgs {
    int32_t first_row, end_row, interlace, luma_lines;
};
struct BlockArgs {
    int32_t edge_step, flatness, side_margin, top_margin, row_step, blur_min_rise,
        blur_boundary_step, unused;
};
struct BlockPlane {
    // The offsets locate one plane in the picture and one map in the shared map buffer, so a
    // single kernel can serve several planes.
    int32_t width, height, block, map_pitch;
    int64_t plane_offset, map_offset;
};
static_assert(sizeof(BlockPlane) == 32);
struct ConversionArgs {
    int32_t pitch[3];
    int32_t h_shift, v_shift, chroma_width_covered, chroma_height_covered, chroma_present;
};
struct DeadPixelArgs {
    int32_t distance, neighbour_deviation, pixel_deviation, tests;
    int32_t extra[3];
    int32_t eight[3];
};

// The picture buffer's role: which of the slot's buffers it is.
int pictureRole(const AnalysisSlot& s, const VqaBuffer& b) {
    // Compares addresses, not contents, so b must be the slot's own member and not a copy. Any
    // other buffer, such as the DCT output, takes role 7, and two such buffers of one slot would
    // share a device buffer.
    const VqaBuffer* list[] = {&s.analysis, &s.analysis8, &s.yrgb, &s.yrgb_filtered, &s.dc[0]};
    for (int i = 0; i < 5; ++i)
        if (list[i] == &b) return kPictureRole + i;
    return kPictureRole + 7;
}

// The run of one step: the engine under its lock and the slot's queue of the check group.
struct GpuStep {
    // Member order matters, since members are initialised in declaration order: the lock has to be
    // held before GroupQueue is called on the engine. It is released when the step goes out of
    // scope, after the results are read.
    OclVqaEngine& g;
    std::lock_guard<std::recursive_mutex> lock;
    cl_command_queue q;
    int slot;

    GpuStep(CpuGpuAnalyzer& e, const AnalysisSlot& s, int checkId)
        : g(*e.m_gpu),
          lock(*e.m_gpu_lock),
          q(g.GroupQueue(s.slot_index, checkId < 0 ? 0 : std::max(0, CheckGroupOf(checkId)))),
          slot(s.slot_index) {}

    // The buffer's content on the device.
    cl_mem picture(const AnalysisSlot& owner, const VqaBuffer& b) {
        // The owner may be another slot than the step's, as for the previous picture in the freeze
        // check: the buffer is then looked up under the owner's index but filled through this
        // step's queue.
        return g.Upload(q, owner.slot_index, pictureRole(owner, b), b.host, size_t(b.size));
    }
    // One record is 40 values of 8 bytes, 320 bytes; 1080 rows need 345600 bytes.
    cl_mem rows(size_t count) { return g.Buffer(slot, kRowsRole, count * kRowValues * 8); }
    std::vector<int64_t> readRows(cl_mem mem, size_t count) {
        std::vector<int64_t> out(count * kRowValues);
        g.Read(q, mem, out.data(), out.size() * 8);
        return out;
    }
    // Sets the common argument order: input, output, two geometries, parameter block. Conversion
    // kernels take the output geometry as the second one; measuring kernels have no output
    // picture, so they get the input geometry twice.
    template <typename T>
    void args(VqaKernel k, cl_mem in, cl_mem out, const VqaGeometry& geo, const T& block) {
        g.Arg(k, 0, in);
        g.Arg(k, 1, out);
        g.Arg(k, 2, sizeof geo, &geo);
        g.Arg(k, 3, sizeof geo, &geo);
        g.Arg(k, 4, sizeof block, &block);
    }
};

bool usable(const CpuGpuAnalyzer& e, const VqaBuffer& b) {
    return e.m_gpu && b.exists() && b.geo.width > 0 && b.geo.height > 0;
}

}  // namespace

bool GpuMeasureLevels(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& pic,
                      const LevelParams& p, LevelStatistics& s) {
    // Tested before the step is created, so an unsuitable picture costs neither the lock nor an
    // upload.
    if (!usable(e, pic)) return false;
    GpuStep step(e, slot, VONTRIX_VIDEO_CHECK_HIGHEST_LUMA);
    const int h = pic.geo.height;
    const RowRange rows = AnalysedRows(h, p.line_offset);
    const LevelArgs a{rows.first,
                      rows.end,
                      p.bit_depth > 8 ? p.bit_depth - 8 : 0,
                      p.footroom,
                      p.headroom,
                      p.chroma_zero,
                      p.chroma_headroom,
                      pic.geo.chroma_height};
    // Sized and run for the full height, not just the analysed rows, so a record's index is the
    // picture row itself.
    cl_mem out = step.rows(size_t(h));
    step.args(K_BASEBAND, step.picture(slot, pic), out, pic.geo, a);
    step.g.Run(K_BASEBAND, step.q, 1, size_t(h));
    const std::vector<int64_t> r = step.readRows(out, size_t(h));
    // Clears what the caller passed in, so that the maxima, minima and sums below cover this
    // picture alone.
    s = LevelStatistics{};
    for (int y = rows.first; y < rows.end; ++y) {
        const int64_t* o = &r[size_t(y) * kRowValues];
        s.luma_max = std::max(s.luma_max, o[0]);
        s.luma_min = std::min(s.luma_min, o[1]);
        s.footroom_count += o[3];
        s.headroom_count += o[4];
        s.luma_sum += o[5];
        s.luma_square_sum += o[6];
        s.pixel_count += o[7];
        // Value 9 marks rows whose chroma values count; elsewhere values 2 and 8 are left out, so
        // they cannot affect the chroma maximum or count.
        if (o[9]) {
            s.chroma_max = std::max(s.chroma_max, o[2]);
            s.chroma_count += o[8];
        }
    }
    return true;
}

bool GpuMeasureFreeze(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& cur,
                      const VqaBuffer& prev, int lineOffset, FreezeStatistics& s) {
    // The previous picture belongs to the slot before this one in the window; without that slot
    // there is no index under which to find its device buffer.
    const AnalysisSlot* before = slot.window[1];
    if (!usable(e, cur) || !usable(e, prev) || !before) return false;
    GpuStep step(e, slot, VONTRIX_VIDEO_CHECK_FREEZE);
    // The compared area is the part both pictures share, so a size change between frames does not
    // make the row limits exceed the smaller picture.
    const int h = std::min(cur.geo.height, prev.geo.height);
    const RowRange rows = AnalysedRows(h, lineOffset);
    const RowArgs a{rows.first, rows.end, std::min(cur.geo.width, prev.geo.width), 0};
    cl_mem c = step.picture(slot, cur);
    cl_mem p = step.picture(*before, prev);
    // The global size below is the current picture's height, so the buffer needs that many rows
    // even when the compared area is shorter.
    cl_mem out = step.rows(size_t(cur.geo.height));
    step.g.Arg(K_FREEZE, 0, c);
    step.g.Arg(K_FREEZE, 1, p);
    step.g.Arg(K_FREEZE, 2, out);
    step.g.Arg(K_FREEZE, 3, sizeof cur.geo, &cur.geo);
    step.g.Arg(K_FREEZE, 4, sizeof cur.geo, &cur.geo);
    step.g.Arg(K_FREEZE, 5, sizeof a, &a);
    step.g.Run(K_FREEZE, step.q, 1, size_t(cur.geo.height));
    const std::vector<int64_t> r = step.readRows(out, size_t(cur.geo.height));
    s = FreezeStatistics{};
    for (int y = rows.first; y < rows.end; ++y) {
        const int64_t* o = &r[size_t(y) * kRowValues];
        s.signed_sum += o[0];
        s.absolute_sum += o[1];
        s.largest_difference = std::max(s.largest_difference, o[2]);
        s.pixel_count += o[3];
    }
    return true;
}

bool GpuMeasureGamut(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& b,
                     const GamutLimits& lim, GamutCounts& c) {
    if (!usable(e, b) || b.layout != VQA_LAYOUT_YRGB) return false;
    GpuStep step(e, slot, VONTRIX_VIDEO_CHECK_GAMUT_ERROR);
    const int h = b.geo.height;
    // Leaves out rows at the top and bottom: a height of 1080 gives the limits 4 and 1075.
    const GamutArgs a{lim.low, lim.high, 4, h - 5};
    cl_mem out = step.rows(size_t(h));
    step.args(K_GAMUT, step.picture(slot, b), out, b.geo, a);
    step.g.Run(K_GAMUT, step.q, 1, size_t(h));
    const std::vector<int64_t> r = step.readRows(out, size_t(h));
    c = GamutCounts{};
    // Unlike the level merge this adds the records of all rows, so what the kernel writes for rows
    // outside the limits counts as well.
    for (int y = 0; y < h; ++y) {
        c.out_of_gamut += r[size_t(y) * kRowValues];
        c.visited += r[size_t(y) * kRowValues + 1];
    }
    return true;
}

bool GpuMeasureBlanking(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& pic,
                        int black, BlankingCounts& c) {
    if (!usable(e, pic) || pic.bytesPerSample() != 1) return false;
    GpuStep step(e, slot, VONTRIX_VIDEO_CHECK_LETTER_BOX);
    const int w = pic.geo.width, h = pic.geo.height;
    cl_mem in = step.picture(slot, pic);
    // These kernels return a single 8-byte count per row or column, not a 40-value record, so the
    // buffers are sized here instead of through rows().
    cl_mem rowsMem = step.g.Buffer(step.slot, kRowsRole, size_t(h) * 8);
    cl_mem colsMem = step.g.Buffer(step.slot, kColumnsRole, size_t(w) * 8);
    const int32_t level = black;
    step.args(K_BLANKING_TOP_BOT, in, rowsMem, pic.geo, level);
    step.g.Run(K_BLANKING_TOP_BOT, step.q, 1, size_t(h));
    step.args(K_BLANKING_LEFT_RIGHT, in, colsMem, pic.geo, level);
    step.g.Run(K_BLANKING_LEFT_RIGHT, step.q, 1, size_t(w));
    // The vectors must outlive the FinishBlanking call, because its lambdas read the counts from
    // them by reference.
    std::vector<int64_t> rowDark(static_cast<size_t>(h)), colDark(static_cast<size_t>(w));
    step.g.Read(step.q, rowsMem, rowDark.data(), rowDark.size() * 8);
    step.g.Read(step.q, colsMem, colDark.data(), colDark.size() * 8);
    c = FinishBlanking(
        w, h, [&](int y) { return rowDark[size_t(y)]; }, [&](int x) { return colDark[size_t(x)]; });
    return true;
}

bool GpuMeasureLineErrors(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& pic,
                          const LineScanWhat& what, LineRecord& rec) {
    if (!usable(e, pic) || pic.bytesPerSample() != 1 || pic.layout != VQA_LAYOUT_YUV444)
        return false;
    GpuStep step(e, slot, VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR);
    const int h = pic.geo.height;
    // At least four rows are left out at each end, even when the configured offset is smaller.
    const RowRange rows = AnalysedRows(h, std::max(4, what.line_offset));
    const LineArgs a{rows.first, rows.end, what.interlace ? 1 : 0, what.luma_lines ? 1 : 0};
    cl_mem out = step.rows(size_t(h));
    step.args(K_LINE_ERRORS, step.picture(slot, pic), out, pic.geo, a);
    step.g.Run(K_LINE_ERRORS, step.q, 1, size_t(h));
    const std::vector<int64_t> r = step.readRows(out, size_t(h));
    // The merge asks for rows by picture number, within the analysed range only. The seven values
    // are narrowed to 32 bits to fit the record type of the merge.
    rec = MergeLineRows(rows.first, rows.end, [&](int y) {
        const int64_t* o = &r[size_t(y) * kRowValues];
        return LineRowRecord{int32_t(o[0]), int32_t(o[1]), int32_t(o[2]), int32_t(o[3]),
                             int32_t(o[4]), int32_t(o[5]), int32_t(o[6])};
    });
    return true;
}

bool GpuMeasureBlockingBlurring(CpuGpuAnalyzer& e, AnalysisSlot& slot, const VqaBuffer& pic,
                                const BlockingParams& p, BlockingSums& s) {
    VqaBuffer& blocking = slot.blocking_map;
    VqaBuffer& blurring = slot.blurring_map;
    if (!usable(e, pic) || pic.bytesPerSample() != 1 || pic.layout != VQA_LAYOUT_YUV444 ||
        !blocking.exists() || !blurring.exists())
        return false;
    GpuStep step(e, slot, VONTRIX_VIDEO_CHECK_BLOCKINESS);
    const int w = pic.geo.width, h = pic.geo.height;
    const BlockArgs a{p.edge_step, p.flatness,      p.side_margin,        p.top_margin,
                      p.row_step,  p.blur_min_rise, p.blur_boundary_step, 0};
    cl_mem in = step.picture(slot, pic);
    cl_mem blockMem = step.g.Buffer(step.slot, kBlockingMapRole, size_t(blocking.size));
    cl_mem blurMem = step.g.Buffer(step.slot, kBlurringMapRole, size_t(blurring.size));
    // The host maps go to the device first because they are read back whole: cells that the
    // kernels do not write return with the values they had.
    step.g.Write(step.q, blockMem, blocking.host, size_t(blocking.size));
    step.g.Write(step.q, blurMem, blurring.host, size_t(blurring.size));
    // The blur map has 16-pixel cells like the two chroma blocking maps, and its pitch is used for
    // those as well, so the three must have equal pitches.
    const int32_t chromaPitch = blurring.pitches[0];
    const int64_t plane = int64_t(w) * h;
    // One entry per kernel run: three blocking runs for luma, Cb and Cr, and one blurring run on
    // luma. The same table later drives the summing, so each run's cells reach the right total.
    struct Map {
        VqaKernel kernel;
        cl_mem mem;
        int block, pitch, plane;
        uint8_t* cells;
        int64_t* sum;
    } maps[] = {
        {K_BLOCKING, blockMem, 8, blocking.pitches[0], 0, blocking.planes[0], &s.luma},
        {K_BLOCKING, blockMem, 16, chromaPitch, 1, blocking.planes[1], &s.cb},
        {K_BLOCKING, blockMem, 16, chromaPitch, 2, blocking.planes[2], &s.cr},
        {K_BLURRING, blurMem, 16, chromaPitch, 0, blurring.planes[0], &s.blur},
    };
    for (const Map& m : maps) {
        uint8_t* base = m.kernel == K_BLURRING ? blurring.host : blocking.host;
        // Planes are taken to follow one another without row padding: at 1920 x 1080 Cb starts at
        // 2073600 and Cr at 4147200. The map offset counts from the block that holds the cells.
        const BlockPlane q{w, h, m.block, m.pitch, m.plane * plane, int64_t(m.cells - base)};
        step.g.Arg(m.kernel, 0, in);
        step.g.Arg(m.kernel, 1, m.mem);
        step.g.Arg(m.kernel, 2, sizeof pic.geo, &pic.geo);
        step.g.Arg(m.kernel, 3, sizeof pic.geo, &pic.geo);
        step.g.Arg(m.kernel, 4, sizeof a, &a);
        step.g.Arg(m.kernel, 5, sizeof q, &q);
        // An enqueued kernel keeps the argument values of that moment, so the next pass can safely
        // set new ones on the same kernel.
        step.g.Run(m.kernel, step.q, 2, size_t(m.pitch), size_t(BlockMapHeight(h, m.block)));
    }
    step.g.Read(step.q, blockMem, blocking.host, size_t(blocking.size));
    step.g.Read(step.q, blurMem, blurring.host, size_t(blurring.size));
    // Resets s in place; the sum pointers in maps refer to its members and stay valid.
    s = BlockingSums{};
    for (const Map& m : maps) {
        // Covers the full pitch of each map, the same range the kernel ran over, so cells beyond
        // the picture's width are summed too.
        const int64_t cells = int64_t(m.pitch) * BlockMapHeight(h, m.block);
        for (int64_t i = 0; i < cells; ++i) *m.sum += m.cells[i];
    }
    return true;
}

bool GpuDiffFrames(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& dc,
                   int64_t& value) {
    if (!usable(e, dc)) return false;
    GpuStep step(e, slot, VONTRIX_VIDEO_CHECK_DIFF_FRAMES);
    const int h = dc.geo.height;
    cl_mem out = step.rows(size_t(h));
    cl_mem in = step.picture(slot, dc);
    step.g.Arg(K_DIFF_FRAME, 0, in);
    step.g.Arg(K_DIFF_FRAME, 1, out);
    step.g.Arg(K_DIFF_FRAME, 2, sizeof dc.geo, &dc.geo);
    step.g.Arg(K_DIFF_FRAME, 3, sizeof dc.geo, &dc.geo);
    step.g.Run(K_DIFF_FRAME, step.q, 1, size_t(h));
    const std::vector<int64_t> r = step.readRows(out, size_t(h));
    int64_t largest = 0, sum = 0, n = 0;
    for (int y = 0; y < h; ++y) {
        const int64_t* o = &r[size_t(y) * kRowValues];
        // The largest difference is combined with max, the sum and count by addition; mixing them
        // up would make the result depend on the number of rows.
        largest = std::max(largest, o[0]);
        sum += o[1];
        n += o[2];
    }
    value = DiffFramesOfSums(largest, sum, n);
    return true;
}

bool GpuDetectDeadPixels(CpuGpuAnalyzer& e, AnalysisSlot& slot, const VqaBuffer& pic,
                         const DeadPixelSettings& s) {
    VqaBuffer& map = slot.dead_pixel_map;
    if (!usable(e, pic) || pic.bytesPerSample() != 1 || !map.exists() ||
        map.pitches[0] != pic.geo.width)
        return false;
    GpuStep step(e, slot, VONTRIX_VIDEO_CHECK_DEAD_PIXEL);
    DeadPixelArgs a{};
    a.distance = s.distance;
    a.neighbour_deviation = s.neighbour_deviation;
    a.pixel_deviation = s.pixel_deviation;
    // The test selection comes back as bools, but the argument block holds 32-bit integers, so
    // each is converted before the block is passed.
    bool eight[3] = {};
    a.tests = DeadPixelTestsOf(s.complexity, a.extra, eight);
    for (int i = 0; i < 3; ++i) a.eight[i] = eight[i] ? 1 : 0;
    const int w = pic.geo.width, h = pic.geo.height;
    cl_mem mapMem = step.g.Buffer(step.slot, kDeadPixelMapRole, size_t(map.size));
    step.args(K_DEAD_PIXEL, step.picture(slot, pic), mapMem, pic.geo, a);
    step.g.Run(K_DEAD_PIXEL, step.q, 2, size_t(w), size_t(h));
    step.g.Read(step.q, mapMem, map.host, size_t(w) * size_t(h));
    return true;
}

namespace {

// The packed picture on the device: its rows' samples only.
cl_mem uploadPacked(GpuStep& step, const VqaBuffer& in) {
    // The last row counts only its samples, since the source memory may end there. Width 1920,
    // height 1080 and pitch 5888 give 5888 * 1079 + 5760 = 6358912 bytes, 128 fewer than full
    // rows. The height must be at least 1, or the row count wraps.
    const size_t bytes =
        size_t(in.pitches[0]) * size_t(in.geo.height - 1) + size_t(in.geo.width) * 3;
    cl_mem mem = step.g.Buffer(step.slot, kInputPlaneRole, bytes);
    step.g.Write(step.q, mem, in.planes[0], bytes);
    return mem;
}

// Runs one of the packed RGB kernels from the input picture into out and reads out back.
void runPacked(CpuGpuAnalyzer& e, AnalysisSlot& slot, VqaKernel k, VqaBuffer& out, int role) {
    const VqaBuffer& in = slot.input;
    GpuStep step(e, slot, -1);
    cl_mem src = uploadPacked(step, in);
    cl_mem o = step.g.Buffer(step.slot, role, size_t(out.size));
    // The pixel format is turned into plain numbers, together with the pitch, so that one kernel
    // can serve several packed orders.
    const PackedRgbArgs args = PackedRgbArgsOf(in.pixel_format, in.pitches[0]);
    const PlaneLayout lo = layoutOf(out);
    step.g.Arg(k, 0, src);
    step.g.Arg(k, 1, o);
    step.g.Arg(k, 2, sizeof in.geo, &in.geo);
    step.g.Arg(k, 3, sizeof out.geo, &out.geo);
    step.g.Arg(k, 4, sizeof e.m_rgb_to_yuv, &e.m_rgb_to_yuv);
    step.g.Arg(k, 5, sizeof args, &args);
    step.g.Arg(k, 6, sizeof lo, &lo);
    step.g.Run(k, step.q, 2, size_t(in.geo.width), size_t(in.geo.height));
    step.g.Read(step.q, o, out.host, size_t(out.size));
}

bool packedUsable(const CpuGpuAnalyzer& e, const VqaBuffer& in, const VqaBuffer& out) {
    // The input is tested field by field because usable() covers only the output here. Equal sizes
    // are needed since the global range comes from the input while the kernel writes into the
    // output.
    return usable(e, out) && in.layout == VQA_LAYOUT_PACKED3 && in.planes[0] && in.geo.height > 0 &&
           out.geo.width == in.geo.width && out.geo.height == in.geo.height &&
           out.bytesPerSample() == 1;
}

}  // namespace

bool GpuPackedRgbToYrgb(CpuGpuAnalyzer& e, AnalysisSlot& slot) {
    VqaBuffer& out = slot.yrgb;
    if (!packedUsable(e, slot.input, out) || out.layout != VQA_LAYOUT_YRGB) return false;
    // The role comes from the buffer's address, so later steps that ask for this slot's yrgb
    // picture use the same device buffer.
    runPacked(e, slot, K_RGB_2_YRGB, out, pictureRole(slot, out));
    return true;
}

bool GpuInputToAnalysis(CpuGpuAnalyzer& e, AnalysisSlot& slot) {
    const VqaBuffer& in = slot.input;
    VqaBuffer& a = slot.analysis;
    if (in.layout == VQA_LAYOUT_PACKED3) {
        if (!packedUsable(e, in, a)) return false;
        // kPictureRole is what pictureRole returns for slot.analysis, so the result lands in the
        // buffer the later checks look up.
        runPacked(e, slot, K_RGB_2_YUV, a, kPictureRole);
        return true;
    }
    // Without chroma planes the CPU keeps the earlier chroma: that stays with the CPU.
    if (!usable(e, a) || in.geo.width != a.geo.width || in.geo.height != a.geo.height ||
        in.geo.chroma_width <= 0 || in.geo.chroma_height <= 0)
        return false;
    GpuStep step(e, slot, -1);
    const int bps = in.bytesPerSample();
    const int w = in.geo.width, h = in.geo.height;
    // The shifts are the chroma subsampling as powers of two: 4:4:4 gives 0 and 0, 4:2:0 gives 1
    // and 1, and other layouts halve the width only.
    const int hShift = in.layout == VQA_LAYOUT_YUV444 ? 0 : 1;
    const int vShift = in.layout == VQA_LAYOUT_YUV420 ? 1 : 0;
    const int cw = in.geo.chroma_width, ch = in.geo.chroma_height;
    const ConversionArgs args{in.pitches[0],
                              in.pitches[1],
                              in.pitches[2],
                              hShift,
                              vShift,
                              std::min(w, cw << hShift),
                              std::min(h, ch << vShift),
                              1};
    cl_mem planes[3];
    for (int p = 0; p < 3; ++p) {
        // Each row's samples only: the last row of a plane may end at its samples.
        const int rows = p == 0 ? h : ch;
        const int rowBytes = (p == 0 ? w : cw) * bps;
        const size_t bytes =
            rows > 0 ? size_t(in.pitches[p]) * size_t(rows - 1) + size_t(rowBytes) : 1;
        // The input planes may lie in separate host blocks, so each gets its own role and upload;
        // a single plane layout could not describe them.
        planes[p] = step.g.Buffer(step.slot, kInputPlaneRole + p, bytes);
        if (rows > 0) step.g.Write(step.q, planes[p], in.planes[p], bytes);
    }
    cl_mem out = step.g.Buffer(step.slot, kPictureRole, size_t(a.size));
    for (int p = 0; p < 3; ++p) step.g.Arg(K_YUV_2_YUV444, p, planes[p]);
    step.g.Arg(K_YUV_2_YUV444, 3, out);
    step.g.Arg(K_YUV_2_YUV444, 4, sizeof a.geo, &a.geo);
    step.g.Arg(K_YUV_2_YUV444, 5, sizeof a.geo, &a.geo);
    step.g.Arg(K_YUV_2_YUV444, 6, sizeof args, &args);
    step.g.Run(K_YUV_2_YUV444, step.q, 2, size_t(w), size_t(h));
    step.g.Read(step.q, out, a.host, size_t(a.size));
    return true;
}

bool GpuInputToYrgb(CpuGpuAnalyzer& e, AnalysisSlot& slot, const ColorLookupView& lut) {
    const VqaBuffer& a = slot.analysis;
    VqaBuffer& out = slot.yrgb;
    // Of the tables only the first pointer is tested, so a caller that sets it has to supply the
    // other four with the same number of entries.
    if (!usable(e, a) || !out.exists() || out.layout != VQA_LAYOUT_YRGB ||
        out.geo.width != a.geo.width || out.geo.height != a.geo.height ||
        out.bytesPerSample() != a.bytesPerSample() || lut.entries <= 0 || !lut.red_offset_by_cr)
        return false;
    GpuStep step(e, slot, -1);
    const size_t n = size_t(lut.entries);
    // Highest value the kernel may use, bounded by both sample range and table length so that
    // lookups stay inside the tables: a maximum of 1024 with 1024 entries gives 1023.
    const int32_t top = std::min(out.geo.maximum - 1, lut.entries - 1);
    cl_mem in = step.picture(slot, a);
    // The byte counts must match the tables' element sizes: 2 bytes per entry for the two offset
    // tables and 4 for the three weight tables.
    cl_mem tables[5] = {
        step.g.Upload(step.q, step.slot, kTableRole + 0, lut.red_offset_by_cr, n * 2),
        step.g.Upload(step.q, step.slot, kTableRole + 1, lut.blue_offset_by_cb, n * 2),
        step.g.Upload(step.q, step.slot, kTableRole + 2, lut.green_weight_by_y, n * 4),
        step.g.Upload(step.q, step.slot, kTableRole + 3, lut.green_weight_by_r, n * 4),
        step.g.Upload(step.q, step.slot, kTableRole + 4, lut.green_weight_by_b, n * 4)};
    cl_mem o = step.g.Buffer(step.slot, pictureRole(slot, out), size_t(out.size));
    const PlaneLayout li = layoutOf(a), lo = layoutOf(out);
    step.g.Arg(K_YUV_2_YRGB, 0, in);
    step.g.Arg(K_YUV_2_YRGB, 1, o);
    step.g.Arg(K_YUV_2_YRGB, 2, sizeof a.geo, &a.geo);
    step.g.Arg(K_YUV_2_YRGB, 3, sizeof out.geo, &out.geo);
    // The five tables take arguments 4 to 8 in array order, so reordering the array would hand the
    // kernel the wrong table.
    for (int i = 0; i < 5; ++i) step.g.Arg(K_YUV_2_YRGB, 4 + i, tables[i]);
    step.g.Arg(K_YUV_2_YRGB, 9, sizeof top, &top);
    step.g.Arg(K_YUV_2_YRGB, 10, sizeof li, &li);
    step.g.Arg(K_YUV_2_YRGB, 11, sizeof lo, &lo);
    step.g.Run(K_YUV_2_YRGB, step.q, 2, size_t(a.geo.width), size_t(a.geo.height));
    step.g.Read(step.q, o, out.host, size_t(out.size));
    return true;
}

bool GpuEbu103Filter(CpuGpuAnalyzer& e, AnalysisSlot& slot, const float* table, int entries) {
    const VqaBuffer& in = slot.yrgb;
    VqaBuffer& out = slot.yrgb_filtered;
    const int w = in.geo.width, h = in.geo.height;
    // Pictures without an inside keep the host's rule (nothing is written there).
    if (!usable(e, in) || !out.exists() || w < 9 || h < 9 || out.geo.width != w ||
        out.geo.height != h || out.bytesPerSample() != in.bytesPerSample() || !table ||
        entries <= 0)
        return false;
    GpuStep step(e, slot, -1);
    cl_mem src = step.picture(slot, in);
    // Each table entry has five floats, and the kernel is told the number of entries, not of
    // floats.
    cl_mem tab = step.g.Upload(step.q, step.slot, kTableRole + 5, table,
                               size_t(entries) * 5 * sizeof(float));
    // The filtered planes are read back whole: what the kernel does not write is kept.
    cl_mem o = step.picture(slot, out);
    const PlaneLayout li = layoutOf(in), lo = layoutOf(out);
    const int32_t count = entries;
    step.g.Arg(K_EBU103_FILTER, 0, src);
    step.g.Arg(K_EBU103_FILTER, 1, o);
    step.g.Arg(K_EBU103_FILTER, 2, sizeof in.geo, &in.geo);
    step.g.Arg(K_EBU103_FILTER, 3, sizeof out.geo, &out.geo);
    step.g.Arg(K_EBU103_FILTER, 4, tab);
    step.g.Arg(K_EBU103_FILTER, 5, sizeof count, &count);
    step.g.Arg(K_EBU103_FILTER, 6, sizeof li, &li);
    step.g.Arg(K_EBU103_FILTER, 7, sizeof lo, &lo);
    // The third dimension runs over the four planes Y, R, G and B, so one launch filters all of
    // them.
    step.g.Run(K_EBU103_FILTER, step.q, 3, size_t(w), size_t(h), 4);
    step.g.Read(step.q, o, out.host, size_t(out.size));
    return true;
}

bool GpuPerformDct(CpuGpuAnalyzer& e, AnalysisSlot& slot) {
    const VqaBuffer* pic = slot.analysis8_ref;
    VqaBuffer& out = slot.dct;
    if (!pic || !usable(e, *pic) || pic->bytesPerSample() != 1 || !out.exists() ||
        !e.m_gpu->HasDoubles() || !e.m_dct)
        return false;
    GpuStep step(e, slot, -1);
    const int w = pic->geo.width, h = pic->geo.height;
    cl_mem in = step.picture(slot, *pic);
    cl_mem basis = step.g.Upload(step.q, step.slot, kTableRole + 6, &e.m_dct->basis[0][0],
                                 sizeof e.m_dct->basis);
    // The coefficients are uploaded before the run and read back whole, so any value the kernel
    // leaves alone keeps its host content.
    cl_mem o = step.picture(slot, out);
    const PlaneLayout li = layoutOf(*pic), lo = layoutOf(out);
    step.g.Arg(K_PERFORM_DCT, 0, in);
    step.g.Arg(K_PERFORM_DCT, 1, o);
    step.g.Arg(K_PERFORM_DCT, 2, sizeof pic->geo, &pic->geo);
    step.g.Arg(K_PERFORM_DCT, 3, sizeof out.geo, &out.geo);
    step.g.Arg(K_PERFORM_DCT, 4, basis);
    step.g.Arg(K_PERFORM_DCT, 5, sizeof li, &li);
    step.g.Arg(K_PERFORM_DCT, 6, sizeof lo, &lo);
    // One work item per 8 x 8 block, rounded up so that a partial block at the edge gets its own:
    // a height of 1080 gives 135, and 1082 gives 136.
    step.g.Run(K_PERFORM_DCT, step.q, 2, size_t((w + 7) / 8), size_t((h + 7) / 8));
    step.g.Read(step.q, o, out.host, size_t(out.size));
    return true;
}
