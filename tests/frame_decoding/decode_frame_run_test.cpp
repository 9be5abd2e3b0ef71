// Many requests served by one decoder run: each is served, however many came before it.
#include <gtest/gtest.h>

#include "decode_clips.h"

namespace {

using namespace dft;

// Many requests of one decoder run: each is served, however many came before it.
TEST(DecodeFrameRun, ServesSixtyOneRequestsInOneRun) {
    const vt::fs::path file =
        vt::makeMedia("x264_bf3_g50.mp4", std::string(kSource) + kClips[0].codec);
    AnalysedClip c;
    c.project = wt::createProject(file.string(), c.dir, "many");
    ASSERT_EQ(c.project.create_result, 0);
    ASSERT_EQ(
        wt::runToEnd(c.project, wt::analysisSettings(c.project, ANALYSE_VIDEO), 120).is_finished,
        1);
    std::string decoder;
    for (int k = 0; k < 61; ++k) {
        auto request = std::make_unique<VontrixDecodeFrameRequest>();
        request->frame_number = (k * 367) % 1100;  // jumps forward and back
        request->store_frame_mode = VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG;
        request->thumb_width = 64;
        request->thumb_height = 48;
        request->timeout_ms = kTimeoutMs;
        ASSERT_EQ(Vontrix_DecodeFrame(c.project.key.c_str(), request.get()), 0) << "request " << k;
        EXPECT_TRUE(vt::fs::exists(utf8(request->thumb_file_name)));
    }
}

}  // namespace
