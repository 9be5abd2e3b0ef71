// Sample rates as a base-rate code and a factor code (base code 8: 48 kHz; factor 0: x1,
// factor 64: the pull-down variant). Each library that includes this builds its own.
#pragma once

namespace Aud {

struct SampleRate {
    int baseCode;
    int factorCode;
};

static const SampleRate kSampleRate48k{8, 0};
static const SampleRate kSampleRate48kPulldown{8, 64};

}  // namespace Aud
