// Clips and helpers of the frame decoding tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WorkerProject.h"
#include "test_support.h"
#include "vontrix/decode_frame.h"

namespace dft {

constexpr int kWidth = 160, kHeight = 120;
constexpr uint32_t kTimeoutMs = 20000;
constexpr double kMatchDb = 30.0;  // only the frame asked for reaches this against ffmpeg's

// Moving pictures, 5 s of black, then the same moving pictures again (identical frames at
// other time stamps), 45 s in all.
inline const char* const kSource =
    "-f lavfi -i \"testsrc2=s=160x120:r=25:d=20[a];color=c=black:s=160x120:r=25:d=5[b];"
    "testsrc2=s=160x120:r=25:d=20[c];[a][b][c]concat=n=3[out0]\" -pix_fmt yuv420p ";

struct Clip {
    const char* name;
    const char* codec;
};
inline const Clip kClips[] = {
    {"x264_bf3_g50.mp4", "-c:v libx264 -preset ultrafast -bf 3 -g 50"},
    {"mpeg2_black.ts", "-c:v mpeg2video -q:v 3 -bf 2 -f mpegts"},
};

inline std::vector<uint8_t> readAll(const vt::fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// RGB24 pixels of an image file, or of one frame of a clip (filter selects it), by ffmpeg.
inline std::vector<uint8_t> rgbOf(const std::string& input, const std::string& filter,
                                  const vt::fs::path& out) {
    auto r = vt::run("ffmpeg -v error -y -i " + vt::shellQuote(input) + " " + filter +
                     " -frames:v 1 -pix_fmt rgb24 -f rawvideo " + vt::shellQuote(out.string()));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return readAll(out);
}

inline std::string utf8(const char16_t* wide) {
    std::string out;
    for (; *wide; ++wide) out += static_cast<char>(*wide);  // test folders are ASCII
    return out;
}

// Project analysed to its end, terminated (with its decoder projects) when done.
struct AnalysedClip {
    vt::TempDir dir{"decode"};
    wt::Project project;
    std::string clip;  // the media file

    // Makes the clip and analyses its video to the end under the project key.
    void analyse(const Clip& which, const std::string& key) {
        clip = vt::makeMedia(which.name, std::string(kSource) + which.codec).string();
        project = wt::createProject(clip, dir, key);
        ASSERT_EQ(project.create_result, 0);
        ASSERT_EQ(
            wt::runToEnd(project, wt::analysisSettings(project, ANALYSE_VIDEO), 120).is_finished,
            1);
    }
    ~AnalysedClip() {
        if (!project.key.empty()) Vontrix_Project_Terminate(project.key.c_str());
    }
};

}  // namespace dft
