// SDI output: the rate fit on its own, and worker runs whose output cannot open on a simulated
// output port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "SdiOutput.h"
#include "WorkerDecoder.h"
#include "WorkerProject.h"
#include "platform/SdiFormat.h"

namespace {

namespace fs = std::filesystem;

TEST(SdiRepeatPattern, FitsTheInputRateToTheOutputRate) {
    struct Case {
        AVRational in;
        int out;
        std::vector<int32_t> want;  // empty: only size and total are known
        size_t size;
        int total;  // output frames per second of input
    };
    auto every = [](size_t n, int32_t v) { return std::vector<int32_t>(n, v); };
    std::vector<int32_t> halved(50, 1), thirty(25, 1), ntsc(29, 1);
    for (size_t i = 0; i < halved.size(); i += 2) halved[i] = 0;
    for (size_t i : {0, 5, 10, 15, 20}) thirty[i] = 2;
    ntsc[0] = 2;
    for (const Case& c : std::vector<Case>{
             {{25, 1}, 25, every(25, 1), 25, 25},
             {{25, 1}, 50, every(25, 2), 25, 50},
             {{50, 1}, 25, halved, 50, 25},
             {{25, 1}, 30, thirty, 25, 30},
             {{24, 1}, 60, every(24, 2), 24, 48},  // coinciding adjustments count once
             {{0, 0}, 50, every(25, 2), 25, 50},   // rate not known: 25
             {{30000, 1001}, 30, ntsc, 29, 30},
             {{120, 1}, 50, {}, 120, 50},  // beyond 100 a second: the pattern still fits
             {{1, 2}, 25, {}, 1, 2},       // under one a second: one entry
         }) {
        const std::vector<int32_t> p = SdiRepeatPattern(c.in, c.out);
        const std::string label = std::to_string(c.in.num) + "/" + std::to_string(c.in.den) +
                                  " -> " + std::to_string(c.out);
        EXPECT_EQ(p.size(), c.size) << label;
        EXPECT_EQ(std::accumulate(p.begin(), p.end(), 0), c.total) << label;
        if (!c.want.empty()) {
            EXPECT_EQ(p, c.want) << label;
        }
        for (int32_t n : p) EXPECT_GE(n, 0) << label;
    }
}

constexpr int64_t kSerial = 2174000777;
constexpr int32_t kPort = 3;

// A card set with one output port writing to out.uyvy in the folder.
class SdiOutputPort : public ::testing::Test {
  protected:
    void SetUp() override {
        wt::initLibrary();
        std::ofstream(dir / "kit.txt")
            << "backend=sim\ncard serial=" << kSerial << " type=2174\nport number=" << kPort
            << " direction=output caps=sdi,hdsdi output=" << (dir / "out.uyvy").string() << "\n";
        setenv("VONTRIX_CARDKIT_FILE", (dir / "kit.txt").c_str(), 1);
    }
    void TearDown() override { unsetenv("VONTRIX_CARDKIT_FILE"); }

    static VontrixRawInputParameter output(int32_t format_index, int64_t serial = kSerial,
                                           int32_t type = 2174) {
        VontrixRawInputParameter raw{};
        raw.output_serial = static_cast<uint64_t>(serial);
        raw.output_card_type = type;
        raw.output_port = kPort;
        raw.output_format_index = format_index;
        return raw;
    }
    size_t framesWritten(int format_index) const {
        const vontrix::platform::SdiFormat& f = vontrix::platform::sdiFormat(format_index);
        std::error_code ec;
        const auto bytes = fs::file_size(dir / "out.uyvy", ec);
        return ec ? 0 : bytes / (size_t(f.activeWidth()) * 2 * f.height());
    }

    vt::TempDir dir{"sdi_output"};
};

fs::path playOutClip() {
    return vt::makeMedia("sdi_out_clip.mkv",
                         "-f lavfi -i testsrc2=s=352x288:r=25:d=2 -pix_fmt yuv420p -c:v ffv1");
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

VontrixProjectInfo runWorker(const wt::Project& p, uint32_t mode, std::string* log) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(p.create_result, 0);
    const VontrixProjectInfo end =
        wt::runToEnd(p, wt::analysisSettings(p, mode | ANALYSIS_MODE_SDI_OUTPUT), 120);
    *log = vt::readFile(fs::path(p.folder) / (p.key + "_log.txt"));
    Vontrix_Project_Terminate(p.key.c_str());
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
    return end;
}

TEST_F(SdiOutputPort, AnOutputThatCannotOpenStoresItsErrorAndTheRunGoesOn) {
    struct Case {
        const char* name;
        VontrixRawInputParameter raw;
        int error;
    };
    for (const Case& c :
         {Case{"sdi_fmt0", output(0), kErrorInvalidOutputFormat},
          Case{"sdi_fmt22", output(22), kErrorInvalidOutputFormat},
          Case{"sdi_nocard", output(8, kSerial + 1, 2175), kErrorCannotConnectToOutputDevice}}) {
        SCOPED_TRACE(c.name);
        const wt::Project p =
            wt::createProject(playOutClip().string(), dir, c.name, nullptr, &c.raw);
        std::string log;
        const VontrixProjectInfo end = runWorker(p, DISPLAY_VIDEO, &log);
        EXPECT_TRUE(end.is_finished) << log;
        EXPECT_EQ(end.error, c.error) << log;
        EXPECT_EQ(framesWritten(8), 0u);
        // Every picture tries again.
        EXPECT_GT(occurrences(log, "<- DekTec_AttachToOutputDevice: ret"), 1) << log;
    }
}

}  // namespace
