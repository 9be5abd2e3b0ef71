// The per-picture result record as the engine fills it.
#pragma once

#include <vontrix/records.h>

// Measures of the record beyond the HDR statistics (values 162 + index).
constexpr int kVqaQualityScoreMeasure = 30;   // picture quality score of this picture
constexpr int kVqaSequenceScoreMeasure = 31;  // sequence score (MOS_Seq) from the sequence stage
