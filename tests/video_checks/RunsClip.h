// The clip of black and frozen runs that the video tests measure.
#pragma once

#include <string>

#include "test_support.h"

// 10 frames of test pattern, 10 black, 10 of test pattern of which the last is then held for
// 10 more frames: frames 10-19 are black, 11-19 and 30-39 repeat their predecessor.
// name gives the container, codec the encoder arguments.
inline vt::fs::path makeRunsClip(const std::string& name, const std::string& codec) {
    return vt::makeMedia(
        name,
        "-filter_complex \"testsrc2=s=320x240:r=25:d=0.4[a];color=black:s=320x240:r=25:d=0.4[b];"
        "testsrc2=s=320x240:r=25:d=0.4,tpad=stop_mode=clone:stop=10[c];"
        "[a][b][c]concat=n=3,format=yuv420p[v]\" -map \"[v]\" " +
            codec);
}
