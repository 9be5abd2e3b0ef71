// The stream's HDR light levels: the brightest frame average and pixel (RGB and luma) with
// the frame they occurred in, and the average of the frames' brightest pixel.
#pragma once

#include <cstdint>

#include "HdrLightLevels.h"
#include <vontrix/records.h>

// Adds frame n's statistics (the frame record of HdrColumnsOf) to the stream record.
// A negative frame number is ignored; equal values keep the earlier frame.
void vqa_add_frame_hdr_paramter(int64_t frame, const VontrixHdrStreamResults& frameStatistics,
                                VontrixHdrStreamResults& stream);

// Merges a chunk's record, whose frames start at firstFrame, into the stream record.
void vqa_merge_hdr_stream_paramter(VontrixHdrStreamResults& stream,
                                   const VontrixHdrStreamResults& chunk, int64_t firstFrame);

// Turns the average sums into averages with their code values and recomputes the CIE
// percentages.
void vqa_calc_avg_hdr_stream_paramter(VontrixHdrStreamResults& record,
                                      const LightLevelTable& table);
