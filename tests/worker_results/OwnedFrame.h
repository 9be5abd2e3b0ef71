// An FFmpeg frame owned by the test that made it.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
