// Single-frame decoders and the project they serve: a decoder that cannot be made keeps no
// slot and tells its caller, and a running decoder does not count as the project's analysis.
#include <gtest/gtest.h>

#include <memory>

#include "decode_clips.h"

namespace {

using namespace dft;
using namespace std::chrono_literals;

std::unique_ptr<VontrixDecodeFrameRequest> thumbRequest(int64_t frame, uint32_t timeoutMs) {
    auto request = std::make_unique<VontrixDecodeFrameRequest>();
    request->frame_number = frame;
    request->store_frame_mode = VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG;
    request->thumb_width = 64;
    request->thumb_height = 48;
    request->timeout_ms = timeoutMs;
    return request;
}

int64_t lastFrame(const std::string& key) {
    VontrixFrameResult last{};
    EXPECT_EQ(Vontrix_GetNumOfFrames(key.c_str(), &last), 0);
    return last.frame;
}

// Without the project file no decoder project can be derived: 41 thumbnail requests (more than
// the table has slots) and a frame request all fail at once, and the project still starts.
TEST(DecoderSlots, FailedDecoderStartsKeepNoSlot) {
    AnalysedClip c;
    ASSERT_NO_FATAL_FAILURE(c.analyse(kClips[0], "lost"));
    const int64_t frames = lastFrame(c.project.key);
    ASSERT_TRUE(vt::fs::remove(c.dir / (c.project.key + "_project.bin")));

    const VontrixThumbRequest thumbs{15, 160, 100};
    for (int k = 0; k < 41; ++k)
        ASSERT_NE(Vontrix_Project_DecodeThumbs(c.project.key.c_str(), &thumbs), 0) << k;
    auto request = thumbRequest(300, kTimeoutMs);
    const auto asked = std::chrono::steady_clock::now();
    const int32_t rc = Vontrix_DecodeFrame(c.project.key.c_str(), request.get());
    EXPECT_NE(rc, VONTRIX_RESULT_OK);
    EXPECT_NE(rc, VONTRIX_RESULT_DECODING_NOT_FINISHED_YET);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kTimeoutMs));
    EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), 1);
    EXPECT_TRUE(vt::workerPids(c.project.key).empty());

    const VontrixProjectInfo again =
        wt::runToEnd(c.project, wt::analysisSettings(c.project, ANALYSE_VIDEO), 120);
    EXPECT_EQ(again.is_finished, 1);
    EXPECT_EQ(lastFrame(c.project.key), frames);
}

// While a decoder serves a finished project, the project reads "analyzed" (not running) and a
// new analysis of it starts and runs to its end.
TEST(DecoderSlots, DecodingFramesLeavesAFinishedProjectAnalyzed) {
    AnalysedClip c;
    ASSERT_NO_FATAL_FAILURE(c.analyse(kClips[0], "served"));
    const int64_t frames = lastFrame(c.project.key);
    auto request = thumbRequest(500, 0);
    const int32_t rc = Vontrix_DecodeFrame(c.project.key.c_str(), request.get());
    ASSERT_TRUE(rc == VONTRIX_RESULT_OK || rc == VONTRIX_RESULT_DECODING_NOT_FINISHED_YET) << rc;
    ASSERT_NE(request->decoder_guid[0], 0);

    VontrixProjectInfo decoder{}, project{};
    ASSERT_EQ(Vontrix_GetStatus(request->decoder_guid, &decoder), 0);
    ASSERT_EQ(Vontrix_GetStatus(c.project.key.c_str(), &project), 0);
    EXPECT_EQ(decoder.is_running, STATUS_RUNNING);  // the decoder serves the request meanwhile
    EXPECT_EQ(project.is_running, STATUS_NOT_RUNNING);
    EXPECT_EQ(project.is_finished, 1);
    ASSERT_EQ(Vontrix_Project_Start(c.project.key.c_str()), 0);
    const VontrixProjectInfo again = wt::waitForStatus(
        c.project.key, [](const VontrixProjectInfo& s) { return s.is_finished == 1; }, 120s);
    EXPECT_EQ(again.is_finished, 1);
    EXPECT_EQ(lastFrame(c.project.key), frames);
}

}  // namespace
