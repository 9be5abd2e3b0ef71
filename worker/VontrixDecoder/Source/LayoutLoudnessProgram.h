// The loudness program of an audio whose project names none: every channel of its layout,
// weighted as ITU-R BS.1770 weighs them.
#pragma once

#include <string>

#include "LoudnessProgram.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

// Fills `list` with one program over the first `channels` channels of `layout`: side and back
// surrounds as surround channels (weight 1.41), LFE left out, every other channel front. A
// layout without known positions is read as the default layout of its channel count. Returns
// the program as "front: 1,2,3 surround: 5,6 left out: 4" for the log.
std::string layout_loudness_program(const AVChannelLayout& layout, int channels,
                                    vontrix::audio::LoudnessProgramList& list);
