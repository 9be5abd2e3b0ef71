// The GPU forms of the check steps' measurements. Each runs its kernel under the engine's GPU
// lock on the slot's check-group queue and gives the same statistics as the CPU routine it
// stands in for; false when there is no GPU analyser (the caller measures on the CPU). An
// OpenCL failure throws vontrix::opencl::GpuError.
#pragma once

#include <cstdint>

#include "CpuGpuAnalyzer.h"
#include "checks/BlankingChecks.h"
#include "checks/FreezeCheck.h"
#include "checks/GamutCheck.h"
#include "checks/LineErrors.h"

bool GpuMeasureLevels(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& pic,
                      const LevelParams& p, LevelStatistics& out);
bool GpuMeasureFreeze(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& cur,
                      const VqaBuffer& prev, int lineOffset, FreezeStatistics& out);
bool GpuMeasureGamut(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& planes,
                     const GamutLimits& limits, GamutCounts& out);
bool GpuMeasureBlanking(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& pic,
                        int blackLevel, BlankingCounts& out);
bool GpuMeasureLineErrors(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& pic,
                          const LineScanWhat& what, LineRecord& out);
// Fills the slot's blocking and blurring maps as the CPU does and gives their sums.
bool GpuMeasureBlockingBlurring(CpuGpuAnalyzer& e, AnalysisSlot& slot, const VqaBuffer& pic,
                                const BlockingParams& p, BlockingSums& out);
bool GpuDiffFrames(CpuGpuAnalyzer& e, const AnalysisSlot& slot, const VqaBuffer& dc, int64_t& out);
// The slot's decoded picture into its 4:4:4 analysis picture at the same depth (chroma by the
// nearest sample, odd sizes repeating the last one), as the CPU conversion does.
bool GpuInputToAnalysis(CpuGpuAnalyzer& e, AnalysisSlot& slot);

// Preprocessing: the slot's Y/R/G/B planes from its analysis picture by the colour tables;
// their EBU R 103 low-pass form (`table`: 5 products per code, `entries` codes); the block
// DCT of its 8-bit luma. Each gives what its CPU routine gives; false when it stays with the
// CPU (no GPU analyser, a picture it does not take, no doubles for the DCT).
bool GpuInputToYrgb(CpuGpuAnalyzer& e, AnalysisSlot& slot, const ColorLookupView& lut);
// Luma, red, green and blue planes of a packed RGB input picture (kernel_rgb_2_yrgb_frame).
bool GpuPackedRgbToYrgb(CpuGpuAnalyzer& e, AnalysisSlot& slot);
bool GpuEbu103Filter(CpuGpuAnalyzer& e, AnalysisSlot& slot, const float* table, int entries);
bool GpuPerformDct(CpuGpuAnalyzer& e, AnalysisSlot& slot);

// Fills the slot's dead-pixel candidate map from the 8-bit luma of `pic`.
bool GpuDetectDeadPixels(CpuGpuAnalyzer& e, AnalysisSlot& slot, const VqaBuffer& pic,
                         const DeadPixelSettings& s);
