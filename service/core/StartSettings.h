// The settings of a Start request in one table: each JSON key with the member that holds it,
// its default, whether the settings chain requires it, and where the analysis records take it.
// The request parser, the defaults and the record writer all walk this table.
#pragma once

#include <cstdint>

#include "VontrixAPI.h"

namespace sarnel::core {

// The longest format probe a request may ask for (a negative time, "none", gets it too).
inline constexpr int32_t kMaxStartUpTimeoutMs = 600000;

// Every integer setting of a Start, at its default until the request names it.
struct StartSettings {
    int32_t lumaHeadroomLevel;    // 10-bit scale
    int32_t lumaFootroomLevel;    // 10-bit scale
    int32_t chromaHeadroomLevel;  // 10-bit scale
    int32_t startUpTimeout;       // ms the format probe may take, at most kMaxStartUpTimeoutMs
    int32_t analysisLineOffset;
    int32_t analysisInterval;
    int32_t audioIntegrationTime;  // ms
    int32_t performancePriority;
    int32_t loudnessDurationMs;     // -1: to the end
    int32_t loudnessStartOffsetMs;  // -1: from the start
    int32_t useFilter;
    int32_t hdrRange;          // 1 full range
    int32_t hdrMaxfallMaxcll;  // 2 on the Y channel
    int32_t chunks;            // worker processes per file; 0 not chunked
    int32_t useGpuPreproc;
    int32_t useCpuPreproc;
    int32_t blankingLevel;
    int32_t deadPixelMinDeviation;
    int32_t deadPixelMaxDeviation;
    int32_t deadPixelDistanceSurrounding;
    int32_t deadPixelComplexity;
    int32_t deadPixelSingleFrameCheck;
    int32_t colorPrimaries;           // -1: from "video_file_info"
    int32_t transferCharacteristics;  // -1: from "video_file_info"
    int32_t pseStandard;
};

enum class StartSettingKind {
    Integer,      // a JSON integer (or true/false as 1/0) into the member
    StillImages,  // the "still_images" array of the request
    GpuChecks,    // the "gpu_parameters" array of the request
};

// How a setting word of the analysis settings is made from the value.
enum class StartSettingWord {
    AsGiven,
    OneWhenOne,  // 1 when the value is 1, else 0
    OneWhenTwo,  // 1 when the value is 2, else 0
};

struct StartSettingRow {
    const char* key;
    StartSettingKind kind;
    int32_t StartSettings::*member;  // Integer rows
    int32_t fallback;                // the default
    // Part of the settings chain: a Start must carry every chain key in this order, and the
    // first one missing ends parsing (the request is refused). Other rows are read alone.
    bool chained;
    bool everyAction;  // read for every action (a project may be created by any of them)
    // Where the record writer puts the value (null or -1: not there).
    int32_t VontrixCheckSelection::*selection;
    int32_t VontrixAnalysisSettings::*runWord;  // file input only
    int32_t qcWord;                             // file input only
    int32_t qcWord2;
    StartSettingWord word;
};

namespace start_setting_rows {
using S = StartSettings;
using Sel = VontrixCheckSelection;
using Run = VontrixAnalysisSettings;
using Kind = StartSettingKind;
using Word = StartSettingWord;

// In chain order for the chained rows.
inline constexpr StartSettingRow kRows[] = {
    {"luma_headroom_level", Kind::Integer, &S::lumaHeadroomLevel, 966, false, false,
     &Sel::luma_headroom_level, nullptr, -1, -1, Word::AsGiven},
    {"luma_footroom_level", Kind::Integer, &S::lumaFootroomLevel, 55, false, false,
     &Sel::luma_footroom_level, nullptr, -1, -1, Word::AsGiven},
    {"chroma_headroom_level", Kind::Integer, &S::chromaHeadroomLevel, 470, false, false,
     &Sel::chroma_headroom_level, nullptr, -1, -1, Word::AsGiven},
    {"start_up_timeout", Kind::Integer, &S::startUpTimeout, 300000, false, true, nullptr,
     &Run::connection_timeout_ms, -1, -1, Word::AsGiven},
    {"analysis_line_offset", Kind::Integer, &S::analysisLineOffset, 0, true, false,
     &Sel::analysis_setting_49, nullptr, -1, -1, Word::AsGiven},
    {"analysis_interval", Kind::Integer, &S::analysisInterval, 0, true, false,
     &Sel::analysis_frame_filter, nullptr, -1, -1, Word::AsGiven},
    {"audio_integration_time", Kind::Integer, &S::audioIntegrationTime, 0, true, false,
     &Sel::audio_integration_time, nullptr, -1, -1, Word::AsGiven},
    {"performance_priority", Kind::Integer, &S::performancePriority, 0, true, false, nullptr,
     &Run::performance_priority, -1, -1, Word::AsGiven},
    {"loudness_duration_ms", Kind::Integer, &S::loudnessDurationMs, -1, true, false, nullptr,
     nullptr, QC_SETTING_AUDIO_LOUDNESS_DURATION_MS, -1, Word::AsGiven},
    {"loudness_start_offset_ms", Kind::Integer, &S::loudnessStartOffsetMs, -1, true, false, nullptr,
     nullptr, QC_SETTING_AUDIO_LOUDNESS_START_OFFSET_MS, -1, Word::AsGiven},
    {"use_filter", Kind::Integer, &S::useFilter, 0, true, false, nullptr, nullptr,
     QC_SETTING_VIDEO_ACTIVATE_EBU103V2_LOWPASS_FILTER, -1, Word::AsGiven},
    {"hdr_range", Kind::Integer, &S::hdrRange, 2, true, false, nullptr, nullptr,
     QC_SETTING_VIDEO_USE_HDR_FULL_RANGE, -1, Word::OneWhenOne},
    {"hdr_maxfall_maxcll", Kind::Integer, &S::hdrMaxfallMaxcll, 1, true, false, nullptr, nullptr,
     QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXFALL, QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXCLL,
     Word::OneWhenTwo},
    {"still_images", Kind::StillImages, nullptr, 0, true, false, nullptr, nullptr, -1, -1,
     Word::AsGiven},
    {"chunks", Kind::Integer, &S::chunks, 0, true, false, nullptr, nullptr,
     QC_SETTING_CHUNKS_PER_FILE, -1, Word::AsGiven},
    {"use_gpu_preproc", Kind::Integer, &S::useGpuPreproc, 0, true, false, nullptr, nullptr,
     QC_SETTING_USE_GPU_PREPROCESSING, -1, Word::AsGiven},
    {"use_cpu_preproc", Kind::Integer, &S::useCpuPreproc, 0, true, false, nullptr, nullptr, -1, -1,
     Word::AsGiven},
    {"blanking_level", Kind::Integer, &S::blankingLevel, 20, true, false, nullptr, nullptr,
     QC_SETTING_BLANKING_LEVEL, -1, Word::AsGiven},
    {"gpu_parameters", Kind::GpuChecks, nullptr, 0, true, false, nullptr, nullptr, -1, -1,
     Word::AsGiven},
    {"dead_pixel_min_deviation", Kind::Integer, &S::deadPixelMinDeviation, 50, true, false, nullptr,
     nullptr, QC_SETTING_DEAD_PIXEL_4_MIN_DEVIATION_DP_vs_SURROUNDING, -1, Word::AsGiven},
    {"dead_pixel_max_deviation", Kind::Integer, &S::deadPixelMaxDeviation, 10, true, false, nullptr,
     nullptr, QC_SETTING_DEAD_PIXEL_3_MAX_NEIGHBOURING_DEVIATION, -1, Word::AsGiven},
    {"dead_pixel_distance_surrounding", Kind::Integer, &S::deadPixelDistanceSurrounding, 3, true,
     false, nullptr, nullptr, QC_SETTING_DEAD_PIXEL_2_PIXEL_DISTANCE, -1, Word::AsGiven},
    {"dead_pixel_complexity", Kind::Integer, &S::deadPixelComplexity, 4, true, false, nullptr,
     nullptr, QC_SETTING_DEAD_PIXEL_1_COMPLEXITY, -1, Word::AsGiven},
    {"dead_pixel_single_frame_check", Kind::Integer, &S::deadPixelSingleFrameCheck, 0, true, false,
     nullptr, nullptr, QC_SETTING_DEAD_PIXEL_5_SINGLE_FRAME_CHECK, -1, Word::AsGiven},
    // The colour words come from "video_file_info" unless these name them (both inputs).
    {"color_primaries", Kind::Integer, &S::colorPrimaries, -1, true, false, nullptr, nullptr, -1,
     -1, Word::AsGiven},
    {"transfer_characteristics", Kind::Integer, &S::transferCharacteristics, -1, true, false,
     nullptr, nullptr, -1, -1, Word::AsGiven},
    {"pse_standard", Kind::Integer, &S::pseStandard, 0, true, false, nullptr, nullptr,
     QC_SETTING_PSE_STANDARD, -1, Word::AsGiven},
};
}  // namespace start_setting_rows

inline constexpr const auto& kStartSettingTable = start_setting_rows::kRows;

// Every member at its default.
inline StartSettings defaultStartSettings() {
    StartSettings settings{};
    for (const auto& row : kStartSettingTable)
        if (row.member) settings.*row.member = row.fallback;
    return settings;
}

// The setting word a row writes for the value.
inline int32_t startSettingWord(const StartSettingRow& row, int32_t value) {
    switch (row.word) {
        case StartSettingWord::OneWhenOne:
            return value == 1 ? 1 : 0;
        case StartSettingWord::OneWhenTwo:
            return value == 2 ? 1 : 0;
        default:
            return value;
    }
}

}  // namespace sarnel::core
