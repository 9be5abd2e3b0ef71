// Start of a single-frame decoder project: a project derived from a source project whose worker
// serves frames of the source's decode list (on-demand frame images and thumbnails).
#pragma once

#include <cstdint>

namespace vontrix::project {

struct SingleFrameTarget {
    int64_t target_frame_num = -1;  // -1: frames come from the decode list
    uint64_t crc = 0;               // CRC-32 of the target frame
    int64_t seek_start_pos = 0;
    int32_t store_frame_mode = 0;   // VontrixFrameStoreMode bits
    int32_t thumb_width = 0;
    int32_t thumb_height = 0;
    int32_t performance_priority = 2;  // 2 single-frame decoder run, 1 thumbnail run
};

// Creates, initialises and starts the decoder project; its key goes to decoderKey (40 bytes)
// and to the header's last started key. Results 0, 14, or the failing step's code.
int32_t startSingleFrameDecoder(const char* sourceKey, const SingleFrameTarget& target, char* decoderKey);

}  // namespace vontrix::project
