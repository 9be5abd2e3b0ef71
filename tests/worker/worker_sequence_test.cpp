// Image-sequence inputs: folders of DPX and TIFF frames made by ffmpeg, analysed by the real
// worker, give the records of the same pictures analysed from one video file (the frames
// copied into a MOV without re-coding). The folder holds what a delivery brings: a frame
// missing in the middle, a cut last file, files of other kinds and upper-case endings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "WorkerRun.h"
#include "vontrix/decode_frame.h"

namespace {

using wt::RunRequest;
using wt::runWorker;

const std::vector<int> kLevelChecks{
    VONTRIX_VIDEO_CHECK_BLACKNESS,       VONTRIX_VIDEO_CHECK_LOWEST_LUMA,
    VONTRIX_VIDEO_CHECK_HIGHEST_LUMA,    VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA,
    VONTRIX_VIDEO_CHECK_CHROMA_HEADROOM, VONTRIX_VIDEO_CHECK_SUPER_BLACK,
    VONTRIX_VIDEO_CHECK_LUMA_HEADROOM};
constexpr int kCrcColumn = 6;
constexpr int kTimeColumn = 1;

struct SequenceCase {
    const char* name;
    const char* extension;  // of the frame files
    const char* pixel_format;
};

void ffmpeg(const std::string& args) {
    const auto r = vt::run("ffmpeg -v error -y " + args + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << args << "\n" << r.output;
}

// Twelve frames f_0001... of a moving pattern with a ramp (levels change per frame).
void makeFrames(const vt::fs::path& dir, const SequenceCase& c) {
    ffmpeg("-f lavfi -i testsrc2=s=642x362:r=25:d=0.48 -pix_fmt " + std::string(c.pixel_format) +
           " " + vt::shellQuote((dir / (std::string("f_%04d") + c.extension)).string()));
}

// The listed frames, in this order, copied into one MOV file.
vt::fs::path videoOf(const vt::fs::path& dir, const std::vector<std::string>& frames) {
    const auto list = dir / "list";
    vt::fs::create_directories(list);
    int n = 1;
    // One ending for ffmpeg's pattern, whatever case the frames' names use.
    std::string extension = vt::fs::path(frames.front()).extension().string();
    for (const auto& f : frames) {
        char name[32];
        snprintf(name, sizeof name, "v_%04d", n++);
        vt::fs::copy_file(dir / f, list / (name + extension));
    }
    const auto out = dir / "same.mov";
    ffmpeg("-framerate 25 -i " + vt::shellQuote((list / ("v_%04d" + extension)).string()) +
           " -c:v copy " + vt::shellQuote(out.string()));
    return out;
}

RunRequest levelRequest() {
    RunRequest req;
    req.video_checks = kLevelChecks;
    return req;
}

void expectSameRecords(const wt::WorkerRun& sequence, const wt::WorkerRun& video, size_t frames) {
    const auto a = sequence.video(), b = video.video();
    ASSERT_EQ(a.size(), frames);
    ASSERT_EQ(b.size(), frames);
    for (size_t n = 0; n < frames; ++n) {
        EXPECT_EQ(a[n].columns[0], int64_t(n));
        EXPECT_EQ(a[n].columns[kTimeColumn], b[n].columns[kTimeColumn]) << n;
        EXPECT_EQ(a[n].columns[kCrcColumn], b[n].columns[kCrcColumn]) << "frame " << n;
        for (int id : kLevelChecks)
            EXPECT_EQ(a[n].columns[id], b[n].columns[id]) << "frame " << n << " check " << id;
    }
}

class Sequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequences, AnalyseLikeTheSamePicturesInAVideoFile) {
    const SequenceCase& c = GetParam();
    vt::TempDir dir(std::string("seq_") + c.name);
    makeFrames(dir.path(), c);
    std::vector<std::string> frames;
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        snprintf(name, sizeof name, "f_%04d%s", i, c.extension);
        frames.push_back(name);
    }
    const auto video = videoOf(dir.path(), frames);
    // A stranger in the folder: another kind of file and a name without the common start.
    std::ofstream(dir / "notes.txt") << "delivery notes";
    std::ofstream(dir / (std::string("readme") + c.extension)) << "not a frame";

    auto seq = runWorker(std::string("seq_") + c.name,
                         (dir / (std::string("f_") + c.extension)).string(), levelRequest());
    auto vid = runWorker(std::string("vid_") + c.name, video.string(), levelRequest());
    ASSERT_TRUE(seq->finished && vid->finished);
    EXPECT_EQ(seq->status.error, 0);
    EXPECT_EQ(seq->status.progress, 100);
    expectSameRecords(*seq, *vid, frames.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, Sequences,
                         ::testing::Values(SequenceCase{"dpx8", ".dpx", "rgb24"},
                                           SequenceCase{"dpx10", ".dpx", "gbrp10le"},
                                           SequenceCase{"dpx16", ".dpx", "rgb48le"},
                                           SequenceCase{"tiff", ".tif", "rgb24"},
                                           SequenceCase{"tiff16", ".tiff", "rgb48le"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SequenceGaps, MissingMiddleFrameCutLastFileAndUpperCaseNamesAreHandled) {
    const SequenceCase c{"gaps", ".dpx", "rgb24"};
    vt::TempDir dir("seq_gaps");
    makeFrames(dir.path(), c);
    // Frame 5 is missing, frame 12 is cut in half, frame 11 carries an upper-case ending.
    vt::fs::remove(dir / "f_0005.dpx");
    vt::fs::rename(dir / "f_0011.dpx", dir / "f_0011.DPX");
    vt::fs::resize_file(dir / "f_0012.dpx", vt::fs::file_size(dir / "f_0012.dpx") / 2);
    std::vector<std::string> whole;
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 10}) {
        char name[32];
        snprintf(name, sizeof name, "f_%04d.dpx", i);
        whole.push_back(name);
    }
    whole.push_back("f_0011.DPX");
    const auto video = videoOf(dir.path(), whole);

    auto seq = runWorker("seq_gaps", (dir / "f_.dpx").string(), levelRequest());
    auto vid = runWorker("vid_gaps", video.string(), levelRequest());
    ASSERT_TRUE(seq->finished && vid->finished);
    // The cut file costs its own frame only; the numbering has no hole.
    const auto a = seq->video(), b = vid->video();
    ASSERT_EQ(a.size(), whole.size());
    ASSERT_EQ(b.size(), whole.size());
    for (size_t n = 0; n < whole.size(); ++n) {
        EXPECT_EQ(a[n].columns[0], int64_t(n));
        EXPECT_EQ(a[n].columns[kCrcColumn], b[n].columns[kCrcColumn]) << "frame " << n;
        for (int id : kLevelChecks)
            EXPECT_EQ(a[n].columns[id], b[n].columns[id]) << "frame " << n << " check " << id;
    }
}

TEST(SequenceFrames, DecodeFrameServesAnyFrameOfTheFolderForwardAndBack) {
    const SequenceCase c{"decode", ".dpx", "rgb24"};
    vt::TempDir dir("seq_decode");
    makeFrames(dir.path(), c);
    auto seq = runWorker("seq_decode", (dir / "f_.dpx").string(), levelRequest());
    ASSERT_TRUE(seq->finished);
    for (int64_t n : {7, 2, 11, 0}) {
        SCOPED_TRACE(n);
        auto request = std::make_unique<VontrixDecodeFrameRequest>();
        request->frame_number = n;
        request->store_frame_mode = VONTRIX_STORE_FRAME | VONTRIX_STORE_PNG;
        request->timeout_ms = 20000;
        ASSERT_EQ(Vontrix_DecodeFrame(seq->project.key.c_str(), request.get()), 0);
        std::string image;
        for (const char16_t* w = request->frame_file_name; *w; ++w) image += char(*w);
        char source[32];
        snprintf(source, sizeof source, "f_%04d.dpx", int(n) + 1);
        const std::string ours = vt::imageRgb(image), right = vt::imageRgb(dir / source);
        // The stored frame is padded to 648 columns: compare the frame's own columns.
        ASSERT_EQ(ours.size(), 648u * 362u * 3u);
        std::string cropped;
        for (int row = 0; row < 362; ++row) cropped += ours.substr(size_t(row) * 648 * 3, 642 * 3);
        const double match = vt::psnr(cropped, right);
        EXPECT_GT(match, 30);
        char neighbour[32];
        snprintf(neighbour, sizeof neighbour, "f_%04d.dpx", int(n) + (n == 11 ? 0 : 2));
        EXPECT_LT(vt::psnr(cropped, vt::imageRgb(dir / neighbour)), match - 3);
    }
}

}  // namespace
