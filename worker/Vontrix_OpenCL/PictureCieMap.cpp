/*
 * Runs one picture through a short-lived engine with a single thread and slot, then turns the
 * counted chromaticities into a map. SetEngineSettings has to precede TakePictureIntoSlot, which
 * refuses pictures without a slot table.
 */
#include "PictureCieMap.h"

#include <memory>

#include "checks/CieStatistics.h"

std::vector<uint8_t> CieMapOfPicture(const EnginePicture& picture, const ColorLookupView& lookup) {
    const int depth = VqaDepthOfPixelFormat(picture.pixel_format);
    if (depth == 0 || !lookup.xyz[8] || lookup.entries <= 0) return {};
    // An engine of its own with the one step the map needs, on one slot.
    auto slots = std::make_unique<AnalysisSlotTable>();
    CpuGpuAnalyzer engine;
    EngineProjectSettings settings;
    // MaxCLL alone makes Y/R/G/B the only active step, and a single thread has every flag, so
    // thread 0 does it below.
    settings.video_modes[VONTRIX_VIDEO_CHECK_HDR_MAXCLL] = VQA_MODE_CPU;
    engine.SetupCheckModes(settings, false);
    engine.SelectPreprocessingSteps(settings);
    engine.SetEngineSettings(settings, slots.get(), lookup, depth);
    constexpr int kSlot = 0;
    if (engine.TakePictureIntoSlot(picture, kSlot) < 0) return {};
    engine.RunPreprocessingSteps(kSlot, 0);
    const AnalysisSlot& slot = slots->slots[kSlot];
    if (!slot.yrgb.exists()) return {};
    AccumulateChromaticity(*slots, engine.LookupForDepth(depth), slot.yrgb);
    return CieStreamMap(*slots);
}
