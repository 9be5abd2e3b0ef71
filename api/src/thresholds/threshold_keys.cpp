/*
 * Maps the textual key of a threshold condition to a numeric check id and to its kind, video or
 * audio. The prefix of the key picks one of two constant tables, the remainder is searched there
 * by plain comparison, and the numbered audio phase keys are computed instead of listed. The
 * tables are constants, so lookups share no changing state.
 */
#include "thresholds/threshold_keys.h"

#include <string>

namespace vontrix::thresholds {
namespace {

struct KeyName {
    std::string_view name;
    int32_t id;
};

// Video ids 0, 1, 5, 6, 27, 31, 45, 46 and 47 have no key.
constexpr KeyName kVideoKeys[] = {
    {"PIC_CODING_TYPE", 3},
    {"IS_KEYFRAME", 2},
    {"BYTES_PER_FRAME", 4},
    {"BLACK", 7},
    {"FREEZE", 8},
    {"BLOCKING", 9},
    {"BLURRING", 10},
    {"DIGIBETA_ERR", 11},
    {"DV_ERR", 12},
    {"LINE_ERR", 13},
    {"VIDEO_LEVEL_MIN", 19},
    {"VIDEO_LEVEL_MAX", 20},
    {"CHROMA_LEVEL", 21},
    {"LINE_ERR_CHROMA", 14},
    {"INTERLACE_ARTIFACTS", 15},
    {"BRIGHTNESS", 25},
    {"CONTRAST", 26},
    {"SUPER_BLACK", 23},
    {"SUPER_WHITE", 24},
    {"SUPER_CHROMA", 22},
    {"FIELD_ORDER", 16},
    {"FRAME_FIELD_ERROR", 18},
    {"FLASH_STROBE_ERROR", 17},
    {"TEMPORAL_COMPLEXITY", 29},
    {"DEAD_PIXEL", 32},
    {"GAMUT_ERROR", 33},
    {"VIDEO_QUALITY", 30},
    {"TEST_PATTERN", 34},
    {"COLOR_FRAMES", 35},
    {"PSE", 36},
    {"NOISE_DETECTION", 28},
    {"RESERVED_6", 37},
    {"PILLAR_BOX", 38},
    {"LETTER_BOX", 39},
    {"BLANKING_TOP", 40},
    {"BLANKING_BOT", 41},
    {"BLANKING_LEFT", 42},
    {"BLANKING_RIGHT", 43},
    {"STILL_IMAGE_DETECTION", 44},
};

// Audio ids 26 and 28 have no key; AUDIO_PHASE_1..16 are handled apart.
constexpr KeyName kAudioKeys[] = {
    {"LEVEL_DBFS", 0},       {"MUTE", 1},
    {"NO_AUDIO", 2},         {"FRAME_CLIPPING", 3},
    {"SAMPLE_CLIPPING", 4},  {"LOUDNESS_M", 5},
    {"LOUDNESS_S", 6},       {"LOUDNESS_I", 7},
    {"LOUDNESS_LRA", 8},     {"LOUDNESS_TRUE_PEAK_MAX", 27},
    {"AUDIO_TEST_TONE", 25},
};

// Each prefix ends in its underscore, so what follows it is the bare name as the tables hold it.
constexpr std::string_view kVideoPrefix = "VONTRIX_VIDEO_PARAMETER_";
constexpr std::string_view kAudioPrefix = "VONTRIX_AUDIO_PARAMETER_";
constexpr std::string_view kPhasePrefix = "AUDIO_PHASE_";

}  // namespace

// Returns false and leaves out untouched when nothing matches.
bool findParameterKey(std::string_view key, ParameterKey& out) {
    if (key.starts_with(kVideoPrefix)) {
        const std::string_view name = key.substr(kVideoPrefix.size());
        for (const auto& k : kVideoKeys)
            if (k.name == name) {
                out = {k.id, false};
                return true;
            }
        return false;
    }
    if (!key.starts_with(kAudioPrefix)) return false;
    const std::string_view name = key.substr(kAudioPrefix.size());
    for (const auto& k : kAudioKeys)
        if (k.name == name) {
            out = {k.id, true};
            return true;
        }
    if (name.starts_with(kPhasePrefix)) {
        const std::string_view n = name.substr(kPhasePrefix.size());
        // Comparing with the written number accepts just 1 to 16 without leading zeros: 01, 17 and
        // an empty rest match nothing. Channel 1 gives id 9 and channel 16 gives id 24, which
        // fills the gap between LOUDNESS_LRA at 8 and AUDIO_TEST_TONE at 25.
        for (int channel = 1; channel <= 16; ++channel)
            if (n == std::to_string(channel)) {
                out = {8 + channel, true};
                return true;
            }
    }
    return false;
}

}  // namespace vontrix::thresholds
