// Searches and time codes over a project's frame index ("_video.bin.info").
#pragma once

#include <cstdint>

#include "vontrix/results.h"

namespace vontrix::results {

// Finds, in the open frame index, the frame whose CRC is position.checksum and whose seek
// position lies nearest below target (see Vontrix_GetCurFrameNumber); count is the frame
// number of the last record. Result 0, -1, -2 or 1.
int32_t findFrameByPosition(VontrixFileHandle index, int64_t count, VontrixFramePosition& position,
                            int64_t target, int64_t bound, bool exhaustive);

// Fills milliseconds, frame_code and time_code from frame, rate_num and rate_den.
// False (texts untouched) when the rate is not usable.
bool formatTimecode(VontrixTimecode& timecode);

}  // namespace vontrix::results
