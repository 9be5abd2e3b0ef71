// Whole worker runs: the result files a run leaves are whole records that the library reads
// back, also when the input changes its picture size mid-stream.
#include <gtest/gtest.h>

#include <cstring>

#include "VontrixAPI.h"
#include "WorkerProject.h"

namespace fs = std::filesystem;

namespace {

// Filled before the project is terminated, so that the tests can check the values after it is
// gone. The sizes stay 0 when the run left no video file.
struct RunFiles {
    std::string video_guid;
    uint64_t video_bytes = 0, index_bytes = 0;
    VontrixFrameResult count{};
    VontrixFrameInfo first{}, last{};
    int32_t first_read = 0, last_read = 0;
};

// Runs the analysis and reads the results back while the project is still open.
RunFiles runAndRead(const std::string& media, const vt::TempDir& dir, const std::string& name,
                    uint32_t mode, VontrixProjectInfo* status) {
    RunFiles out;
    wt::Project p = wt::createProject(media, dir, name);
    EXPECT_EQ(p.create_result, 0);
    const VontrixAnalysisSettings s = wt::analysisSettings(p, mode);
    *status = wt::runToEnd(p, s, 120);
    // The length is bounded by 40 bytes, so a guid without a terminating zero is taken whole.
    out.video_guid.assign(s.video_sub_guid, strnlen(s.video_sub_guid, 40));
    const fs::path video = fs::path(dir.dir()) / (out.video_guid + "_video.bin");
    if (fs::exists(video)) {
        out.video_bytes = fs::file_size(video);
        out.index_bytes = fs::file_size(video.string() + ".info");
    }
    // The frame value that comes back is the number of the last frame, one less than the count of
    // records: 50 records give 49.
    out.count.kind = 0;
    EXPECT_EQ(Vontrix_GetNumOfFrames(p.key.c_str(), &out.count), 0);
    // Frame 0 asks for the first record and -2 for the last; a return of 1 means it was read.
    out.first_read = Vontrix_GetFrameInfo(p.key.c_str(), 0, 0, &out.first, 0);
    out.last_read = Vontrix_GetFrameInfo(p.key.c_str(), -2, 0, &out.last, 0);
    Vontrix_Project_Terminate(p.key.c_str());
    return out;
}

TEST(WorkerRun, ResultFilesHoldWholeRecordsTheLibraryReads) {
    wt::initLibrary();
    const auto media = vt::makeMedia(
        "av.mp4",
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p -c:a aac -shortest");
    vt::TempDir dir("av");
    VontrixProjectInfo status{};
    const RunFiles r =
        runAndRead(media.string(), dir, "results-av", ANALYSE_VIDEO | ANALYSE_AUDIO, &status);
    EXPECT_TRUE(status.is_finished);

    ASSERT_GT(r.video_bytes, 0u);
    EXPECT_EQ(r.video_bytes % 384, 0u);
    EXPECT_EQ(r.index_bytes % 56, 0u);
    const int64_t frames = int64_t(r.video_bytes / 384);
    EXPECT_EQ(int64_t(r.index_bytes / 56), frames);
    // Two seconds at 25 frames give about 50 pictures; the bound leaves room for two missing ones.
    EXPECT_GE(frames, 48);
    EXPECT_EQ(r.count.frame, frames - 1);
    ASSERT_EQ(r.first_read, 1);
    ASSERT_EQ(r.last_read, 1);
    EXPECT_EQ(r.first.frame_number, 0);
    EXPECT_EQ(r.first.timestamp_ms, 0);
    EXPECT_EQ(r.first.is_keyframe, 1);
    EXPECT_EQ(r.last.frame_number, frames - 1);
    // At 25 pictures a second they are 40 ms apart, so with 50 frames the last is at 49 * 40 =
    // 1960 ms.
    EXPECT_EQ(r.last.timestamp_ms, (frames - 1) * 40);
    EXPECT_NE(r.first.frame_address, r.last.frame_address);  // testsrc2 moves: CRCs differ

    // Every audio result file of the run holds whole records of its channel count.
    int audioFiles = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string file = e.path().filename().string();
        if (!file.ends_with("_audio.bin")) continue;
        ++audioFiles;
        const std::string data = vt::readFile(e.path());
        // Byte 16 of the first record is its channel count, from which the record size follows,
        // such as 100 bytes for stereo. The length is asserted first so that the byte is there to
        // read.
        ASSERT_GE(data.size(), 24u) << file;
        const size_t record = vontrix_audio_record_size(static_cast<uint8_t>(data[16]));
        EXPECT_EQ(data.size() % record, 0u) << file;
    }
    // Keeps the loop from succeeding without having looked at a file.
    EXPECT_GE(audioFiles, 1);
}

TEST(WorkerRun, TransportStreamThatSwitchesFromSdToHd) {
    wt::initLibrary();
    const auto sd = vt::makeMedia("sd.ts",
                                  "-f lavfi -i testsrc2=size=720x576:rate=25:duration=1 "
                                  "-c:v mpeg2video -pix_fmt yuv420p -f mpegts");
    const auto hd = vt::makeMedia("hd.ts",
                                  "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=1 "
                                  "-c:v mpeg2video -pix_fmt yuv422p -f mpegts");
    vt::TempDir dir("switch");
    const std::string both = dir.dir() + "sd_hd.ts";
    // Transport streams can be joined byte by byte, so cat makes one input whose picture goes from
    // 720x576 4:2:0 to 1920x1080 4:2:2 after one second.
    ASSERT_EQ(vt::run("cat " + vt::shellQuote(sd.string()) + " " + vt::shellQuote(hd.string()) +
                      " > " + vt::shellQuote(both))
                  .exit_code,
              0);
    VontrixProjectInfo status{};
    const RunFiles r = runAndRead(both, dir, "results-switch", ANALYSE_VIDEO, &status);
    EXPECT_TRUE(status.is_finished);
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(r.video_bytes % 384, 0u);
    // The SD part holds 25 frames, so 40 can be reached only if frames after the switch were
    // analysed too.
    EXPECT_GE(r.video_bytes / 384, 40u);
    EXPECT_EQ(r.count.frame, int64_t(r.video_bytes / 384) - 1);
}

}  // namespace
