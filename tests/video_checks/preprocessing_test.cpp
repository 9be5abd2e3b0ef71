// Preprocessing of a slot: the Y/R/G/B planes from the colour tables, their EBU R 103 low-pass
// form, the 8-bit picture of a deeper source and the DC pictures, each against its
// definition applied sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "AnalysisThreadGroup.h"
#include "EngineHarness.h"
#include "WideLoops.h"
#include "YrgbPlanes.h"

namespace {

// Simple colour tables: R = Y + (Cr - 128), B = Y + (Cb - 128), G = Y - R / 5 - B / 10.
struct Tables {
    std::vector<int16_t> red, blue;
    std::vector<int32_t> gy, gr, gb;
    // Curved: weights that are no products of the code with a factor, and offsets that reach
    // past both ends of the code range.
    explicit Tables(int n, bool curved = false)
        : red(size_t(n)), blue(size_t(n)), gy(size_t(n)), gr(size_t(n)), gb(size_t(n)) {
        for (int c = 0; c < n; ++c) {
            red[size_t(c)] = int16_t(curved ? 3 * (c - n / 2) : c - n / 2);
            blue[size_t(c)] = int16_t(curved ? (n / 2 - c) * 2 : c - n / 2);
            gy[size_t(c)] = curved ? c * c * 40 + 7 : c * 10000;
            gr[size_t(c)] = curved ? c * 2000 + (c % 7) * 300 : c * 2000;
            gb[size_t(c)] = curved ? c * c * 3 : c * 1000;
        }
    }
    ColorLookupView view() const {
        return ColorLookupView{red.data(), blue.data(), gy.data(),
                               gr.data(),  gb.data(),   int32_t(red.size())};
    }
};

struct Prepared {
    std::unique_ptr<AnalysisSlotTable> slots = std::make_unique<AnalysisSlotTable>();
    CpuGpuAnalyzer engine;
};

// Takes picture n of the video into slot 0 and runs the preprocessing group on it.
void prepare(Prepared& p, const RawVideo& v, const EngineProjectSettings& s, const Tables& t,
             int depth) {
    p.engine.SetupCheckModes(s, false);
    p.engine.SelectPreprocessingSteps(s);
    p.engine.SetEngineSettings(s, p.slots.get(), t.view(), depth);
    AnalysisThreadGroup g;
    g.thread_count = p.engine.m_pre.thread_count;
    CreatePreprocessingGroupThreads(g, p.engine);
    ASSERT_GE(p.engine.TakePictureIntoSlot(v.picture(0), 0), 0.0);
    StartGroup(g, 0);
    bool all = false;
    CollectGroup(g, &all);
    ASSERT_TRUE(all);
}

int sampleOf(const VqaBuffer& b, int plane, int x, int y) {
    const uint8_t* row = b.planes[plane] + int64_t(y) * b.pitches[plane];
    return b.bytesPerSample() == 1 ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
}

}  // namespace

TEST(Preprocessing, YrgbPlanesAndTheirLowPassFollowTheirDefinitions) {
    for (const char* fmt : {"yuv444p", "yuv444p10le"}) {
        SCOPED_TRACE(fmt);
        const bool deep = std::string(fmt) != "yuv444p";
        RawVideo v = MakeRaw(std::string("yrgb_") + fmt + ".mkv",
                             std::string("-f lavfi -i \"testsrc2=s=64x40:r=25:d=0.04,format=") +
                                 fmt + "\" -c:v ffv1",
                             fmt, 64, 40);
        ASSERT_EQ(v.frames.size(), 1u);
        const int codes = deep ? 1024 : 256;
        Tables t(codes);
        EngineProjectSettings s = SettingsWith({33});  // gamut needs the Y/R/G/B planes
        s.lowpass_filter = 1;
        Prepared p;
        prepare(p, v, s, t, deep ? 10 : 8);
        const AnalysisSlot& slot = p.slots->slots[0];
        ASSERT_TRUE(slot.yrgb.exists());
        ASSERT_TRUE(slot.yrgb_filtered.exists());

        const int top = (deep ? 1024 : 256) - 1;  // the analysis buffer's maximum - 1
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x) {
                int Y = std::min(sampleOf(slot.analysis, 0, x, y), top);
                int R = std::clamp(sampleOf(slot.analysis, 2, x, y) - codes / 2 + Y, 0, top);
                int B = std::clamp(sampleOf(slot.analysis, 1, x, y) - codes / 2 + Y, 0, top);
                int G = std::clamp((Y * 10000 - R * 2000 - B * 1000) / 10000, 0, top);
                int want[4] = {Y, R, G, B};
                for (int pl = 0; pl < 4; ++pl)
                    ASSERT_EQ(sampleOf(slot.yrgb, pl, x, y), want[pl])
                        << pl << " " << x << "," << y;
            }

        // Low-pass: horizontal 7-tap, then half of it plus a quarter of the rows above and below.
        auto prod = [](int v, double f) { return float(v * f); };
        const double taps[7] = {0.0626, 0.125, 0.1875, 0.25, 0.1875, 0.125, 0.0626};
        for (int pl = 0; pl < 4; ++pl)
            for (int y = 4; y <= 40 - 5; ++y)
                for (int x = 4; x <= 64 - 5; ++x) {
                    float h = 0;
                    for (int k = 0; k < 7; ++k)
                        h += prod(sampleOf(slot.yrgb, pl, x - 3 + k, y), taps[k]);
                    int hv = int(int64_t(h) % (deep ? 65536 : 256));
                    float d = prod(hv, 0.5) + prod(sampleOf(slot.yrgb, pl, x, y - 1), 0.25) +
                              prod(sampleOf(slot.yrgb, pl, x, y + 1), 0.25);
                    ASSERT_EQ(sampleOf(slot.yrgb_filtered, pl, x, y), int(int64_t(d)))
                        << pl << " " << x << "," << y;
                }
        // Borders repeat the nearest filtered row and column.
        EXPECT_EQ(sampleOf(slot.yrgb_filtered, 0, 0, 0), sampleOf(slot.yrgb_filtered, 0, 4, 4));
        EXPECT_EQ(sampleOf(slot.yrgb_filtered, 0, 63, 39), sampleOf(slot.yrgb_filtered, 0, 59, 35));
    }
}

TEST(Preprocessing, DeepSourcesGetAnEightBitPictureAndDcPictures) {
    RawVideo v = MakeRaw(
        "deep_dc.mkv", "-f lavfi -i \"testsrc2=s=64x48:r=25:d=0.04,format=yuv420p10le\" -c:v ffv1",
        "yuv420p10le", 64, 48);
    ASSERT_EQ(v.frames.size(), 1u);
    Tables t(1024);
    EngineProjectSettings s = SettingsWith({17});  // flash needs the DC pictures
    Prepared p;
    prepare(p, v, s, t, 10);
    const AnalysisSlot& slot = p.slots->slots[0];
    ASSERT_EQ(slot.analysis8_ref, &slot.analysis8);
    for (int pl = 0; pl < 3; ++pl)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(sampleOf(slot.analysis8, pl, x, y),
                          std::min(sampleOf(slot.analysis, pl, x, y) >> 2, 255));
    // A DC value: the block's sum / 8 rounded (the 2-D DC coefficient), then divided by 8.
    ASSERT_TRUE(slot.dc[0].exists());
    for (int pl = 0; pl < 3; ++pl)
        for (int by = 0; by < 6; ++by)
            for (int bx = 0; bx < 8; ++bx) {
                int sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += sampleOf(slot.analysis8, pl, bx * 8 + x, by * 8 + y);
                EXPECT_EQ(sampleOf(slot.dc[0], pl, bx, by),
                          int(std::floor(sum / 8.0 + 0.499999)) / 8)
                    << pl << " " << bx << "," << by;
            }
}

// The processor's wide loops and the plain ones give the same planes, for linear and curved
// tables, 8 and 10 bits, and a width that leaves a tail past the last whole vector.
TEST(Preprocessing, YrgbPlanesOfWideAndPlainLoopsAreTheSame) {
    for (const char* fmt : {"yuv420p", "yuv444p10le"}) {
        SCOPED_TRACE(fmt);
        const bool deep = std::string(fmt) != "yuv420p";
        RawVideo v = MakeRaw(std::string("yrgb_wide_") + fmt + ".mkv",
                             std::string("-f lavfi -i \"testsrc2=s=78x40:r=25:d=0.04,format=") +
                                 fmt + "\" -c:v ffv1",
                             fmt, 78, 40);
        ASSERT_EQ(v.frames.size(), 1u);
        const int codes = deep ? 1024 : 256;
        for (bool curved : {false, true}) {
            SCOPED_TRACE(curved ? "curved tables" : "linear tables");
            Tables t(codes, curved);
            Prepared p;
            prepare(p, v, SettingsWith({33}), t, deep ? 10 : 8);
            AnalysisSlot& slot = p.slots->slots[0];
            ASSERT_TRUE(slot.yrgb.exists());
            YrgbPlanes(t.view(), slot.analysis, slot.yrgb);
            const std::vector<uint8_t> wide(slot.yrgb.host, slot.yrgb.host + slot.yrgb.size);
            VqaForcePlainLoops(true);
            std::fill_n(slot.yrgb.host, slot.yrgb.size, uint8_t(0x5a));
            YrgbPlanes(t.view(), slot.analysis, slot.yrgb);
            VqaForcePlainLoops(false);
            int clamped = 0;  // the curved tables must reach the clamps
            for (int pl = 0; pl < 4; ++pl)
                for (int y = 0; y < 40; ++y)
                    for (int x = 0; x < 78; ++x) {
                        const int plain = sampleOf(slot.yrgb, pl, x, y);
                        clamped += plain == 0 || plain == codes - 1;
                        const uint8_t* row = wide.data() + (slot.yrgb.planes[pl] - slot.yrgb.host) +
                                             int64_t(y) * slot.yrgb.pitches[pl];
                        const int w = deep ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
                        ASSERT_EQ(w, plain) << pl << " " << x << "," << y;
                    }
            if (curved) {
                EXPECT_GT(clamped, 0);
            }
        }
    }
}
