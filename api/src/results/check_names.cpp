// Display names of the video and audio check ids, found by id.
#include "vontrix/results.h"

namespace {

// The position in the table is the id, so 0 is "Frame Nr" and 8 is "Freeze"; inserting a name in
// the middle renames each later id. The extra element holds "END". A list that is too short still
// compiles and leaves null pointers at its tail, while one that is too long is rejected.
constexpr const char* kVideoNames[VONTRIX_VIDEO_CHECKS + 1] = {
    "Frame Nr",
    "Timestamp",
    "IsKeyFrame",
    "Picture Coding Type",
    "Bytes Per Frame",
    "SeekAdress",
    "FrameAdress",
    "Blackness",
    "Freeze",
    "Blockiness",
    "Blurriness",
    "Digital Betacam Channel Condition Errors",
    "DV Format Artifacts",
    "Luminance Line Error",
    "Chrominance Line Error",
    "Interlacing Artifacts",
    "Field Order",
    "Flash/Strobe Artifacts",
    "Scene Cut Error",
    "Lowest Luminance Level",
    "Highest Luminance Level",
    "Highest Chroma Level",
    "Chroma Headroom Violations",
    "Super Black",
    "Luminance Headroom Violations",
    "Brightness",
    "Contrast",
    "SyntaxErr",
    "Noise",
    "TemporalComplexity",
    "Picture Quality Score",
    "MOS_Seq",
    "Dead_Pixel",
    "Gamut Error",
    "Test Pattern",
    "Color Frames",
    "PSE",
    "RESERVED_6",
    "Pillar Box",
    "Letter Box",
    "Blanking Top",
    "Blanking Bot",
    "Blanking Left",
    "Blanking Right",
    "Still Images",
    "HDR MaxFALL",
    "HDR MaxCLL",
    "DiffFrames",
    "END",
};

// Ordered by id like the video table, with "END" in the additional last element.
constexpr const char* kAudioNames[VONTRIX_AUDIO_CHECKS + 1] = {
    "dBFS",
    "Mute",
    "No Audio",
    "Clipping",
    "Sample Clipping",
    "Loudness M",
    "Loudness S",
    "Loudness I",
    "Loudness LRA",
    "PhaseCor1",
    "PhaseCor2",
    "PhaseCor3",
    "PhaseCor4",
    "PhaseCor5",
    "PhaseCor6",
    "PhaseCor7",
    "PhaseCor8",
    "PhaseCor9",
    "PhaseCor10",
    "PhaseCor11",
    "PhaseCor12",
    "PhaseCor13",
    "PhaseCor14",
    "PhaseCor15",
    "PhaseCor16",
    "DominatingFrequencyIdx",
    "TruePeak",
    "Loudness TP Max",
    "Audio Noise",
    "END",
};

}  // namespace

extern "C" {

// An id equal to the number of checks is accepted and gives "END"; a negative or larger one gives
// null. The text has static storage, so callers must not free it.
VONTRIX_EXPORT const char* Vontrix_GetVideoCheckName(int32_t id) {
    return id >= 0 && id <= VONTRIX_VIDEO_CHECKS ? kVideoNames[id] : nullptr;
}

// The same bounds as for video, but the id counts through the audio table: 1 is "Mute" here and
// "Timestamp" there.
VONTRIX_EXPORT const char* Vontrix_GetAudioCheckName(int32_t id) {
    return id >= 0 && id <= VONTRIX_AUDIO_CHECKS ? kAudioNames[id] : nullptr;
}
}
