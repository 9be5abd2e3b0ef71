// HDR light levels and CIE statistics: per-picture MaxFALL/MaxCLL on clips made by ffmpeg
// against the ST 2084 / HLG / SDR light of their codes, letter-box bars left out, the stream
// statistics, and the chromaticity map with its gamut counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "ColorLookupOf.h"
#include "ColorTables.h"
#include "EngineHarness.h"
#include "checks/CieStatistics.h"
#include "checks/HdrLightLevels.h"
#include "checks/HdrStreamStatistics.h"
#include "checks/PseLuminanceTables.h"

using namespace vontrix::worker;

namespace {

constexpr int kMaxFall = VONTRIX_VIDEO_CHECK_HDR_MAXFALL, kMaxCll = VONTRIX_VIDEO_CHECK_HDR_MAXCLL;

// Light of a signal by the standards' formulas, as the flash check's tables (checked
// against their printed rows) compute it; HLG without the system gamma, as the colour tables
// take it.
double pqNits(double e) { return PqLight(e); }
double hlgNits(double e) { return 1000.0 * std::pow(HlgLight(e) / 1000.0, 1 / 1.2); }

struct Tables {
    ColorTables t;
    Tables(int space, int transfer, int depth) {
        InitColorMatrices2(t, space, transfer, depth, ColorSettings{});
    }
    ColorLookupView view() const { return ColorLookupOf(t); }
};

std::vector<VqaFrameResult> runHdr(const RawVideo& v, const Tables& tables,
                                   std::vector<uint8_t>* cie = nullptr) {
    EngineRun run;
    run.lookup = tables.view();
    run.cie_map = cie;
    run.analysis_groups = 2;
    return RunEngine(v, SettingsWith({kMaxFall, kMaxCll}), run);
}

VontrixHdrStreamResults frameStatistics(const VqaFrameResult& r) {
    VontrixHdrStreamResults f;
    std::memcpy(&f, r.measures, sizeof f);
    return f;
}

}  // namespace

TEST(HdrLightLevels, SdrWhiteFullHdIsExactlyOneHundredNits) {
    // Float sums of 2,073,600 pixels at 100 cd/m2 drift visibly; the columns must not.
    RawVideo v = MakeRaw("white1080.mkv",
                         "-f lavfi -i \"color=c=white:s=1920x1080:r=25:d=0.08,format=yuv420p\" "
                         "-c:v ffv1",
                         "yuv420p", 1920, 1080);
    ASSERT_EQ(v.frames.size(), 2u);
    Tables sdr(kBt709, kSdr, 8);
    for (const VqaFrameResult& r : runHdr(v, sdr)) {
        EXPECT_EQ(r.columns[kMaxFall], 10000);
        EXPECT_EQ(r.columns[kMaxCll], 10000);
        VontrixHdrStreamResults f = frameStatistics(r);
        EXPECT_EQ(f.max_cll_y.code_value, 235);
        EXPECT_EQ(f.max_fall_y.code_value, 234);  // the largest code below white at or under 100
        EXPECT_FLOAT_EQ(f.max_cll_y.pq, 1.0f);
        EXPECT_FLOAT_EQ(f.min_cll_y.pq, -16.0f / 219.0f);  // normalised value of code 0
    }
}

TEST(HdrLightLevels, TenBitPqAndHlgCodesGiveTheirStandardLight) {
    // A grey ramp of 10-bit codes: the brightest column holds the peak, the left half sets
    // the first maximum position.
    struct Case {
        const char* name;
        const char* trc;
        int transfer;
        double (*nits)(double);
    };
    const Case cases[] = {{"pq", "smpte2084", kPq, pqNits}, {"hlg", "arib-std-b67", kHlg, hlgNits}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = 700;  // 10-bit luma of the bright block
        const std::string args =
            std::string("-f lavfi -i \"color=c=black:s=256x128:r=25:d=0.08,format=yuv444p10le,") +
            "geq=lum='if(gt(X,199)*lt(Y,64)," + std::to_string(code) +
            ",64)':cb=512:cr=512\" -color_trc " + c.trc +
            " -color_primaries bt2020 -colorspace bt2020nc -c:v ffv1";
        RawVideo v =
            MakeRaw(std::string("grey10_") + c.name + ".mkv", args, "yuv444p10le", 256, 128);
        ASSERT_EQ(v.frames.size(), 2u);
        Tables t(kBt2020, c.transfer, 10);
        const double peak = c.nits((code - 64) / 876.0);
        const double mean = peak * (56.0 * 64) / (256.0 * 128);  // black is 0 cd/m2
        for (const VqaFrameResult& r : runHdr(v, t)) {
            EXPECT_NEAR(double(r.columns[kMaxCll]), peak * 100, peak * 0.01 + 1);
            EXPECT_NEAR(double(r.columns[kMaxFall]), mean * 100, mean * 0.01 + 1);
            VontrixHdrStreamResults f = frameStatistics(r);
            EXPECT_EQ(f.max_cll_rgb.code_value, code);
            EXPECT_EQ(f.max_cll_y.x, 200);  // first pixel in row order
            EXPECT_EQ(f.max_cll_y.y, 0);
        }
    }
}

TEST(HdrLightLevels, LetterBoxBarsAreLeftOutUpToThirtyPercent) {
    // 100 x 100 picture: white inside, black bars of 20 rows at top and bottom.
    std::vector<uint8_t> plane(100 * 100, 16);
    for (int y = 20; y < 80; ++y) std::memset(&plane[size_t(y) * 100], 235, 100);
    PlaneView p{plane.data(), 100, 100, 100, 1};
    Tables sdr(kBt709, kSdr, 8);
    const LightLevelTable table{sdr.t.luminance.data(), int32_t(sdr.t.luminance.size()), 16, 235};
    struct Case {
        int64_t letter, top, bot;
        double mean;
    };
    const Case cases[] = {
        {0, 20, 20, 60.0},   // no letter box found: whole picture
        {1, 20, 25, 100.0},  // smaller bar left out at both ends
        {1, 31, 31, 60.0},   // bars above 30 % are no bars
    };
    for (const Case& c : cases) {
        int64_t cols[48] = {};
        cols[VONTRIX_VIDEO_CHECK_LETTER_BOX] = c.letter;
        cols[VONTRIX_VIDEO_CHECK_BLANKING_TOP] = c.top;
        cols[VONTRIX_VIDEO_CHECK_BLANKING_BOT] = c.bot;
        HdrPictureStatistics s = MeasureHdrPicture(p, p, p, p, HdrMarginsOf(cols, 100, 100), table);
        EXPECT_DOUBLE_EQ(s.sum_y / double(s.pixels), c.mean) << c.top;
    }
}

TEST(HdrStreamStatistics, BrightestFramesWinAndAveragesFindTheirCodes) {
    Tables sdr(kBt709, kSdr, 8);
    const LightLevelTable table{sdr.t.luminance.data(), int32_t(sdr.t.luminance.size()), 16, 235};
    auto frame = [&](int code) {
        VontrixHdrStreamResults f{};
        f.max_cll_rgb.code_value = f.max_cll_y.code_value = code;
        f.max_cll_rgb.nits = f.max_cll_y.nits = table.level(code);
        f.max_fall_rgb.code_value = code / 2;
        return f;
    };
    VontrixHdrStreamResults s{};
    vqa_add_frame_hdr_paramter(-1, frame(235), s);  // negative frames are ignored
    EXPECT_EQ(s.avg_cll_rgb.frame_count, 0);
    vqa_add_frame_hdr_paramter(0, frame(0), s);  // black never replaces the zero groups
    EXPECT_EQ(s.max_cll_rgb.frame, 0);
    vqa_add_frame_hdr_paramter(3, frame(200), s);
    vqa_add_frame_hdr_paramter(4, frame(200), s);  // equal: the earlier frame stays
    vqa_add_frame_hdr_paramter(5, frame(100), s);
    EXPECT_EQ(s.max_cll_rgb.code_value, 200);
    EXPECT_EQ(s.max_cll_rgb.frame, 3);
    EXPECT_EQ(s.max_fall_rgb.frame, 3);
    EXPECT_EQ(s.avg_cll_rgb.frame_count, 4);
    vqa_calc_avg_hdr_stream_paramter(s, table);
    const double avg = (0 + 2 * table.level(200) + table.level(100)) / 4.0;
    EXPECT_NEAR(s.avg_cll_rgb.nits, avg, 1e-3);
    EXPECT_LE(table.level(s.avg_cll_rgb.code_value), avg);
    EXPECT_GT(table.level(s.avg_cll_rgb.code_value + 1), avg);
    EXPECT_EQ(s.min_cll_rgb.code_value, 0);

    // An average of 0 gives the black code; one above every level the code below white.
    VontrixHdrStreamResults z{};
    z.avg_cll_y.frame_count = 1;
    z.avg_cll_rgb.frame_count = 1;
    z.avg_cll_rgb.nits = 1e6f;
    vqa_calc_avg_hdr_stream_paramter(z, table);
    EXPECT_EQ(z.avg_cll_y.code_value, 16);
    EXPECT_FLOAT_EQ(z.avg_cll_y.pq, 0.0f);
    EXPECT_EQ(z.avg_cll_rgb.code_value, 234);
}

TEST(CieStatistics, TrianglesCountTheirBordersAndSharedVertex) {
    const int32_t a = CiePoint(148, 58), b = CiePoint(299, 603), c = CiePoint(645, 330);
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{300, 300, true},  {148, 58, true},   {645, 330, true},
                          {700, 300, false}, {100, 800, false}, {0, 0, false}};
    for (const Case& k : cases)
        EXPECT_EQ(vqa_point_in_triangle(CiePoint(k.x, k.y), a, b, c), k.inside)
            << k.x << "," << k.y;
    // Points on an edge count as inside.
    const int32_t o = CiePoint(0, 0), x = CiePoint(10, 0), y = CiePoint(0, 10);
    EXPECT_TRUE(vqa_point_in_triangle(CiePoint(5, 5), o, x, y));
    EXPECT_TRUE(vqa_point_in_triangle(CiePoint(5, 0), o, x, y));
    EXPECT_FALSE(vqa_point_in_triangle(CiePoint(6, 5), o, x, y));

    // Cells by gamut: two inside BT.709 (one on the shared vertex), one in P3 only, one outside.
    std::vector<uint8_t> map(size_t(kCieMapWidth) * kCieMapHeight, 0);
    auto cell = [&](int x, int y) -> uint8_t& {
        return map[size_t(kCieMapHeight - 1 - y) * kCieMapWidth + size_t(x)];
    };
    cell(300, 300) = 7;
    cell(148, 58) = 250;
    cell(270, 680) = 1;
    cell(100, 800) = 3;
    CieLoggingResult r;
    vqa_add_frame_cie_2_logging(r, map);
    EXPECT_EQ(r.cells_709, 2);
    EXPECT_EQ(r.cells_p3, 1);
    EXPECT_EQ(r.cells_outside, 1);
    // Every covered cell goes up by one per call, and stops at 250.
    const size_t vertex = size_t(kCieMapHeight - 1 - 58) * kCieMapWidth + 148;
    EXPECT_EQ(r.cie_buffer[vertex], 1);
    r.cie_buffer[vertex] = 250;
    CieLoggingResult again = r;
    vqa_add_frame_cie_2_logging(again, map);
    EXPECT_EQ(again.cie_buffer[vertex], 250);
    EXPECT_EQ(again.cie_buffer[size_t(kCieMapHeight - 1 - 300) * kCieMapWidth + 300], 2);
    EXPECT_EQ(again.cells_709, 4);  // the counts add up over calls
    const int64_t counts[3] = {r.cells_709, r.cells_p3, r.cells_outside};
    int32_t percent[3] = {};
    CiePercentages(counts, percent);
    EXPECT_EQ(percent[0], 50);
    EXPECT_EQ(percent[1], 25);
    EXPECT_EQ(percent[2], 25);
}

TEST(CieStatistics, BroadcastBarsLandInsideTheirGamutAndCountsSaturate) {
    // 60 pictures of the same bars: every covered cell reaches the stream limit.
    RawVideo v = MakeRaw(
        "hdbars.mkv", "-f lavfi -i \"smptehdbars=s=320x180:r=25:d=2.4,format=yuv444p\" -c:v ffv1",
        "yuv444p", 320, 180);
    ASSERT_EQ(v.frames.size(), 60u);
    Tables sdr(kBt709, kSdr, 8);
    std::vector<uint8_t> map;
    runHdr(v, sdr, &map);
    ASSERT_EQ(map.size(), size_t(kCieMapWidth) * kCieMapHeight);
    CieLoggingResult r;
    vqa_add_frame_cie_2_logging(r, map);
    EXPECT_GT(r.cells_709, 5);
    EXPECT_EQ(r.cells_p3 + r.cells_outside, 0) << "bars of BT.709 primaries outside BT.709";
    int full = 0;
    for (uint8_t c : map) {
        EXPECT_LE(c, kCieLoggingCellLimit);
        full += c == kCieLoggingCellLimit;
    }
    EXPECT_GT(full, 0);
}

// Every pixel lands in the cell of its chromaticity, for pictures of many colours (more than
// the recent colours kept, so that they displace each other) at 8 and 10 bits: the map of one
// picture against the cells computed pixel by pixel.
TEST(CieStatistics, EveryPixelCountsInTheCellOfItsChromaticity) {
    for (const char* fmt : {"gbrp", "gbrp10le"}) {
        SCOPED_TRACE(fmt);
        const bool deep = std::string(fmt) != "gbrp";
        const std::string geq =
            deep ? "r='X*3':g='Y*5':b='mod(X*Y,1024)'" : "r='mod(X,256)':g='Y+40':b='mod(X*Y,256)'";
        RawVideo v = MakeRaw(std::string("cie_") + fmt + ".mkv",
                             std::string("-f lavfi -i \"nullsrc=s=320x180:r=25:d=0.04,format=") +
                                 fmt + ",geq=" + geq + "\" -c:v ffv1",
                             fmt, 320, 180);
        ASSERT_EQ(v.frames.size(), 1u);
        const EnginePicture pic = v.picture(0);
        Tables tables(kBt709, kSdr, deep ? 10 : 8);
        const ColorLookupView lut = tables.view();
        VqaBuffer yrgb;
        yrgb.layout = VQA_LAYOUT_YRGB;
        yrgb.flags = VQA_BUFFER_HOST;
        yrgb.geo.width = 320;
        yrgb.geo.height = 180;
        yrgb.geo.bytes_per_sample = deep ? 2 : 1;
        yrgb.geo.maximum = deep ? 1024 : 256;
        ASSERT_GT(MakeVqaBuffer(yrgb, false), 0);
        // gbrp keeps G, B, R in planes 0, 1, 2.
        const int from[4] = {0, 2, 0, 1};
        for (int p = 0; p < 4; ++p)
            for (int y = 0; y < 180; ++y)
                std::memcpy(yrgb.planes[p] + int64_t(y) * yrgb.pitches[p],
                            pic.planes[from[p]] + int64_t(y) * pic.pitches[from[p]],
                            size_t(320) * yrgb.geo.bytes_per_sample);
        auto slots = std::make_unique<AnalysisSlotTable>();
        AccumulateChromaticity(*slots, lut, yrgb);
        const std::vector<uint8_t> map = CieStreamMap(*slots);

        std::vector<int> want(map.size(), 0);
        std::vector<int> colours;
        const int top = yrgb.geo.maximum - 1;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                auto at = [&](int p) {
                    const uint8_t* row = yrgb.planes[p] + int64_t(y) * yrgb.pitches[p];
                    return std::min(
                        top, deep ? int(reinterpret_cast<const uint16_t*>(row)[x]) : int(row[x]));
                };
                const int r = at(1), g = at(2), b = at(3);
                colours.push_back((r << 20) | (g << 10) | b);
                const float X = lut.xyz[0][r] + lut.xyz[1][g] + lut.xyz[2][b];
                const float Y = lut.xyz[3][r] + lut.xyz[4][g] + lut.xyz[5][b];
                const float Z = lut.xyz[6][r] + lut.xyz[7][g] + lut.xyz[8][b];
                const float S = X + Y + Z;
                if (S == 0.0f) continue;
                const float half = deep ? 0.0f : 0.5f;
                const float cx = float(double(X) / double(S)) * 1000.0f + half;
                const float cy = float(double(Y) / double(S)) * 1000.0f + half;
                if (cx < 0 || cy < 0 || int(cx) >= kCieMapWidth || int(cy) >= kCieMapHeight)
                    continue;
                ++want[size_t(kCieMapHeight - 1 - int(cy)) * kCieMapWidth + size_t(int(cx))];
            }
        std::sort(colours.begin(), colours.end());
        EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 4096);
        int cells = 0;
        for (size_t i = 0; i < map.size(); ++i) {
            cells += want[i] > 0;
            ASSERT_EQ(map[i], std::min(want[i], kCieLoggingCellLimit)) << i;
        }
        EXPECT_GT(cells, 50);
    }
}
