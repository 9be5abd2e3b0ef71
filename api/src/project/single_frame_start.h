// Start of a single-frame decoder project: a project derived from a source project whose worker
// serves frames of the source's decode list (on-demand frame images) or stores the first frame
// of one video stream as its thumbnail.
#pragma once

#include <cstdint>

namespace vontrix::project {

// target_frame_num of a run that stores the first picture as the stream's thumbnail.
constexpr int64_t kCreateFirstThumbnail = -10;

struct SingleFrameTarget {
    int64_t target_frame_num = -1;  // -1: frames come from the decode list; kCreateFirstThumbnail
    uint64_t crc = 0;               // CRC-32 of the target frame
    int64_t seek_start_pos = 0;
    int32_t store_frame_mode = 0;  // VontrixFrameStoreMode bits
    int32_t thumb_width = 0;
    int32_t thumb_height = 0;
    int32_t performance_priority = 2;      // 2 single-frame decoder run, 1 thumbnail run
    const char* video_sub_guid = nullptr;  // stream to decode; null: the source's video stream
};

// Creates, initialises and starts the decoder project; once it runs its key goes to decoderKey
// (40 bytes, may be null) and to the header's last started key. A project that cannot be made
// or started leaves no slot taken and no worker. A thumbnail run (kCreateFirstThumbnail) gets
// decoding options that hold only its stream, mode and target, and ignores a failing Init.
// Results 0, 14, or the failing step's code.
int32_t startSingleFrameDecoder(const char* sourceKey, const SingleFrameTarget& target,
                                char* decoderKey);

}  // namespace vontrix::project
