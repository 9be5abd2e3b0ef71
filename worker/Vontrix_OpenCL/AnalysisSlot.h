// The engine's eight analysis slots: one preprocessed picture each, its planes, its result.
#pragma once

#include <cstdint>
#include <mutex>

#include "VqaBuffer.h"
#include "VqaResult.h"
#include "checks/CieStatistics.h"
#include "checks/StillImageCheck.h"

constexpr int kAnalysisSlots = 8;
constexpr int kWindowPictures = 5;  // this picture and the four before it

// Slot and picture states of the hand-over.
enum : int32_t {
    VQA_STATE_FREE = 0,
    VQA_STATE_READY = 1,  // preprocessed, ready for the checks
    VQA_STATE_IN_CHECKS = 2,
    VQA_STATE_DECODED = 3,
    VQA_STATE_IN_PREPROCESSING = 4,
    VQA_STATE_RESULTS_TAKEN = 5,
};

// What a picture is made of. Pictures of different kinds are never compared with each other:
// a stream whose size, depth or chroma layout changes starts every cross-frame history again.
struct PictureKind {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bit_depth = 0;
    int32_t layout = 0;  // VqaLayout of the decoded picture
    bool operator==(const PictureKind&) const = default;
};

struct AnalysisSlot {
    int32_t state = VQA_STATE_FREE;  // guarded by the analysis mutex of the input
    int32_t slot_index = 0;
    int32_t frame_number = 0;
    uint32_t codec_mark = 0;     // 2 when the stream is H.264
    int32_t hdr_flag = -1;       // -1 until the slot is first used
    int32_t field_flag = 0;      // picture analysed as two fields too
    int32_t transfer_kind = 0;   // 0 SDR, 1 HLG, 2 PQ
    int32_t primaries_kind = 0;  // 0 other, 1 BT.709, 2 BT.2020, 3 DCI-P3
    int32_t frame_rate = 30;     // whole pictures per second
    VqaFrameResult result{};
    PictureKind kind;         // of the picture it holds
    int32_t run_start = 0;    // frame number where the pictures of this kind began
    bool starts_run = false;  // this picture is the first of its kind (a history starts again)

    // Picture buffers, made when the slot takes its first picture and remade when the
    // picture's size, layout or depth changes.
    VqaBuffer input;          // the decoded picture (views the queue entry's planes on the CPU)
    VqaBuffer analysis;       // 4:4:4 at source depth
    VqaBuffer analysis8;      // 4:4:4 at 8 bits, when the source is deeper
    VqaBuffer yrgb;           // luma, red, green, blue
    VqaBuffer yrgb_filtered;  // the same after the EBU R 103 low-pass filter
    VqaBuffer dct;            // 8 x 8 DCT magnitudes of luma
    VqaBuffer dc[3];          // DC pictures: frame, first field, second field
    VqaBuffer blocking_map;   // luma (8 x 8 blocks), Cb and Cr (16 x 16 blocks)
    VqaBuffer blurring_map;   // 16 x 16 blocks
    VqaBuffer difference_map;
    VqaBuffer dead_pixel_map;
    VqaBuffer* analysis8_ref = nullptr;  // analysis8, or analysis itself for 8-bit sources
    AnalysisSlot* window[kWindowPictures] = {};
    bool buffers_made = false;
    bool has_picture = false;  // the picture could be analysed; else the steps skip it
};

// The picture `back` pictures before the slot's own (0: the slot itself) when it is exactly
// that picture, of the same kind and run; null otherwise, so that no check compares pictures
// of different sizes or reads past a smaller picture's planes.
inline const AnalysisSlot* PictureBefore(const AnalysisSlot& s, int back) {
    if (back < 0 || back >= kWindowPictures) return nullptr;
    const AnalysisSlot* w = s.window[back];
    if (!w || !w->has_picture || w->frame_number != s.frame_number - back ||
        w->frame_number < s.run_start || w->run_start != s.run_start || !(w->kind == s.kind))
        return nullptr;
    return w;
}

struct StillImageReferences {
    int32_t count = 0;  // references named by the project (0..8)
    StillImageReference images[kStillImageReferences];
};

struct AnalysisSlotTable {
    int32_t count = kAnalysisSlots;
    AnalysisSlot slots[kAnalysisSlots];
    bool still_images_loaded = false;
    StillImageReferences still_images;  // written before the first picture's checks
    CieAccumulation cie;  // the stream's chromaticities, shared by every analysis worker

    AnalysisSlotTable() {
        for (int i = 0; i < kAnalysisSlots; ++i) slots[i].slot_index = i;
    }
};
