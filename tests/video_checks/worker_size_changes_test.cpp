// A stream whose pictures change size, depth or chroma layout mid-way, with every video check
// selected, through the worker program: the run completes (no check reads a smaller earlier
// picture past its end) and every check column of each part equals that part analysed alone,
// since a change starts every cross-frame history again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "WorkerVideoRun.h"

namespace {

struct Segment {
    const char* size;
    const char* format;
    int frames;
};

struct SizeChange {
    const char* name;
    Segment first, second;
};

// Big pictures stay few: every check runs on them, under a sanitizer too.
const SizeChange kChanges[] = {
    {"Up", {"320x240", "yuv420p", 8}, {"1920x1080", "yuv420p", 6}},
    {"Down", {"1920x1080", "yuv422p10le", 6}, {"320x240", "yuv420p", 8}},
    {"Depth", {"320x240", "yuv420p", 8}, {"320x240", "yuv420p10le", 8}},
    {"Chroma", {"320x240", "yuv420p", 8}, {"320x240", "yuv422p", 8}},
    {"DepthAndChromaDown", {"352x288", "yuv422p10le", 8}, {"320x240", "yuv420p", 8}},
};

constexpr double kFramesPerSecond = 25.0;

// One part as a transport stream of its own, lossless, starting `offset` seconds in.
std::string segmentClip(const Segment& s, int index, double offset) {
    const std::string seconds = std::to_string(s.frames / kFramesPerSecond);
    return vt::makeMedia("part" + std::to_string(index) + ".ts",
                         "-f lavfi -i \"testsrc2=s=" + std::string(s.size) + ":r=25:d=" + seconds +
                             ",format=" + s.format +
                             "\" -c:v libx264 -preset ultrafast -qp 0 -output_ts_offset " +
                             std::to_string(offset) + " -f mpegts")
        .string();
}

std::vector<VontrixVideoFrameRecord> recordsOf(const std::string& bin) {
    std::vector<VontrixVideoFrameRecord> r(bin.size() / sizeof(VontrixVideoFrameRecord));
    std::memcpy(r.data(), bin.data(), r.size() * sizeof r[0]);
    return r;
}

std::vector<int> everyCheck() {
    std::vector<int> ids;
    for (int id = VONTRIX_VIDEO_CHECK_BLACKNESS; id < VONTRIX_VIDEO_CHECK_END; ++id)
        ids.push_back(id);
    return ids;
}

void PrintTo(const SizeChange& c, std::ostream* out) { *out << c.name; }

class SizeChanges : public ::testing::TestWithParam<SizeChange> {};

TEST_P(SizeChanges, TheRunCompletesAndEachPartMatchesItsOwnRun) {
    wt::initLibrary();
    const SizeChange& c = GetParam();
    const std::string first = segmentClip(c.first, 1, 0);
    const std::string second = segmentClip(c.second, 2, c.first.frames / kFramesPerSecond);
    const std::string joined =
        vt::makeMedia(
            std::string("joined_") + c.name + ".ts",
            "-i " + vt::shellQuote("concat:" + first + "|" + second) + " -c copy -f mpegts")
            .string();

    std::string log;
    const auto whole = recordsOf(
        wt::runVideo(joined, 1, everyCheck(), {},
                     [&](const std::string& key, const std::string& folder, const std::string&) {
                         log = vt::readFile(folder + key + "_log.txt");
                     }));
    const std::string change =
        "from frame " + std::to_string(c.first.frames) + ": histories start again";
    EXPECT_NE(log.find(change), std::string::npos) << log;
    const auto alone1 = recordsOf(wt::runVideo(first, 1, everyCheck()));
    const auto alone2 = recordsOf(wt::runVideo(second, 1, everyCheck()));
    ASSERT_EQ(alone1.size(), size_t(c.first.frames));
    ASSERT_EQ(alone2.size(), size_t(c.second.frames));
    ASSERT_EQ(whole.size(), alone1.size() + alone2.size());

    for (size_t n = 0; n < whole.size(); ++n) {
        const bool inFirst = n < alone1.size();
        const VontrixVideoFrameRecord& own = inFirst ? alone1[n] : alone2[n - alone1.size()];
        EXPECT_EQ(whole[n].columns[VONTRIX_VIDEO_CHECK_FRAME_NR], int64_t(n));
        for (int id = VONTRIX_VIDEO_CHECK_BLACKNESS; id < VONTRIX_VIDEO_CHECK_END; ++id)
            EXPECT_EQ(whole[n].columns[id], own.columns[id])
                << "frame " << n << " column " << id
                << (inFirst ? " (first part)" : " (second part)");
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SizeChanges, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
