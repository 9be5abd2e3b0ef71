// Exports of the threshold rules: adding, resetting and evaluating a project's rules.
#include <cstring>
#include <string>

#include "results/slot_fields.h"
#include "table/SharedTable.h"
#include "thresholds/threshold_rules.h"
#include "vontrix/results.h"
#include "vontrix/thresholds.h"

using namespace vontrix::thresholds;
namespace slot = vontrix::results::slot;

namespace {

// Adds, clears and evaluates the threshold rules kept inside a project's slot, where the other
// processes attached to the table see them too. The exports look up the slot by key first, except
// Vontrix_CheckVideoAudioThresholds, which is handed rules and options and needs the key only to
// read stored frame results; Vontrix_CheckThresholdsNew feeds it from the slot. The cast here
// views the slot's raw bytes in place, so a change through the reference changes the shared rules
// themselves.
VontrixThresholdBlock& rulesOf(VontrixProjectSlot& s) {
    return *reinterpret_cast<VontrixThresholdBlock*>(s.thresholds);
}

// Clears the rule-derived state the check options keep per level in each half.
void clearRuleState(uint8_t* options) {
    for (size_t half : {size_t(0), slot::kOptionsHalf}) {
        // The three ranges adjoin: 192 + 12 = 204, 204 + 8640 = 8844, and the last ends at 8844 +
        // 16704 = 25548. Changing one size means moving the offsets after it. Options outside
        // these ranges keep their values.
        std::memset(options + half + 192, 0, 3 * 4);
        std::memset(options + half + 204, 0, 144 * 60);
        std::memset(options + half + 8844, 0, 144 * 116);
    }
}

void resetCounter(VontrixProjectSlot& s, int32_t is_audio, int32_t level) {
    if (level < 0 || level > 2) return;
    (is_audio ? s.info.audio_events : s.info.video_events)[level] = 0;
    // The total and the last event frame are shared by both kinds and all levels, so resetting a
    // single level restarts them as well. -1 is also what takeSlot stores for a new project.
    s.info.event_total = 0;
    s.last_event_frame = -1;
}

void resetAllCounters(VontrixProjectSlot& s) {
    for (int32_t level = 0; level < 3; ++level) {
        resetCounter(s, 0, level);
        resetCounter(s, 1, level);
    }
}

}  // namespace

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_SetThresholdsNEW(const char* key, VontrixThresholdSetting* setting) {
    try {
        // With true, the key may also be one of the slot's sub-stream GUIDs; the rule is then
        // added to the project that owns the stream.
        VontrixProjectSlot* s = vontrix::table::findProject(key, true);
        if (!s) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
        if (!setting) return VONTRIX_RESULT_ERROR_WRONG_THRESHOLD_SETTING;
        return addRule(rulesOf(*s), *setting);
    } catch (...) {
        // Exceptions are turned into a result code here, so none crosses the C interface.
        return VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION;
    }
}

VONTRIX_EXPORT int32_t Vontrix_ResetThresholds(const char* key) {
    try {
        VontrixProjectSlot* s = vontrix::table::findProject(key, true);
        if (!s) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
        clearRules(rulesOf(*s));
        clearRuleState(s->analysis_options);
        resetAllCounters(*s);
        // A file handled by more than one process has further slots, found through the chunk
        // GUIDs; they are reset along with the main one.
        if (slot::get<int32_t>(s->decoding_options, slot::kProcessesPerFile) > 1) {
            for (size_t i = 0; i < slot::kChunkGuidCount; ++i) {
                const std::string chunk = slot::keyText(reinterpret_cast<const char*>(
                    s->decoding_options + slot::kChunkGuids + i * VONTRIX_KEY_SIZE));
                VontrixProjectSlot* sub =
                    chunk.empty() ? nullptr : vontrix::table::findProject(chunk.c_str(), false);
                // Chunks without a slot are skipped, and so is an entry naming this very slot,
                // which would make the copy below overlap itself.
                if (!sub || sub == s) continue;
                resetAllCounters(*sub);
                // Copies the whole options block, not just the cleared ranges, so it has to come
                // after clearRuleState for the chunks to receive the cleared state.
                std::memcpy(sub->analysis_options, s->analysis_options, sizeof s->analysis_options);
            }
        }
        return 0;
    } catch (...) {
        return VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION;
    }
}

VONTRIX_EXPORT void Vontrix_ResetEventCounter(const char* key, int32_t is_audio, int32_t level) {
    // An unknown key is silently ignored, as there is no result to report it with.
    if (VontrixProjectSlot* s = vontrix::table::findProject(key, false))
        resetCounter(*s, is_audio, level);
}

constexpr size_t kVideoRecordBytes = VONTRIX_VIDEO_CHECKS * sizeof(int64_t);  // 384
// Guarantees that copying a video record of 48 * 8 = 384 bytes into an AudioFrameResult stays
// inside it.
static_assert(sizeof(AudioFrameResult) >= kVideoRecordBytes);

VONTRIX_EXPORT int32_t Vontrix_CheckVideoAudioThresholds(
    const char* key, int64_t* frame_select, const void* values, const void* check_options,
    const VontrixThresholdBlock* threshold_block, uint32_t selector, int32_t level_filter,
    int32_t* level_hits, void* event_list, int32_t* rule_flags, VontrixThumbRequest* store_request,
    VontrixFileHandle video_handle, VontrixFileHandle audio_handle) {
    try {
        // Returns before any output is written, so a caller that passes a null here finds its
        // other buffers unchanged.
        if (!check_options || !threshold_block || !level_hits || !rule_flags || !store_request)
            return 0;
        // Selector 0 takes video alone and 1 audio alone, while the BOTH and ALL values turn on
        // both flags.
        const bool useVideo = selector == 0 || selector == VONTRIX_THRESHOLD_VIDEO ||
                              selector == VONTRIX_THRESHOLD_BOTH ||
                              selector == VONTRIX_THRESHOLD_ALL;
        const bool useAudio = selector == 1 || selector == VONTRIX_THRESHOLD_AUDIO ||
                              selector == VONTRIX_THRESHOLD_BOTH ||
                              selector == VONTRIX_THRESHOLD_ALL;
        FrameValues frame;
        uint8_t videoRecord[1024];
        AudioFrameResult audioRecord;
        // Without a frame number the caller's values are judged directly; with one, the stored
        // results of that frame are fetched through the file handles.
        if (!frame_select) {
            if (useVideo) frame.video = static_cast<const int64_t*>(values);
            if (useAudio && useVideo) {
                // Both kinds from one record: the caller's is a 48-value video record, and the
                // audio view reads no further than it; the rest reads as zero.
                std::memset(&audioRecord, 0, sizeof audioRecord);
                if (values) std::memcpy(&audioRecord, values, kVideoRecordBytes);
                frame.audio = reinterpret_cast<const uint8_t*>(&audioRecord);
            } else if (useAudio) {
                frame.audio = static_cast<const uint8_t*>(values);
            }
        } else {
            frame.from_files = true;
            if (useVideo) {
                frame.video_found =
                    Vontrix_GetFrameResultInternal(key, *frame_select, VONTRIX_RESULT_VIDEO,
                                                   videoRecord, 0, 0, video_handle) == 1;
                // The frame only points into the local buffers, which therefore have to live until
                // evaluate returns. When nothing was found the pointer is left unset.
                if (frame.video_found) frame.video = reinterpret_cast<const int64_t*>(videoRecord);
            }
            if (useAudio) {
                frame.audio_found =
                    Vontrix_GetFrameResultInternal(key, *frame_select, VONTRIX_RESULT_AUDIO,
                                                   &audioRecord, 0, 0, audio_handle) == 1;
                if (frame.audio_found) frame.audio = reinterpret_cast<const uint8_t*>(&audioRecord);
            }
            // Only the single-kind selectors 0 and 1 stop here when their record is missing, with
            // hits, store request and frame number zeroed. For the other selectors evaluate still
            // runs and gets the found flags.
            if ((selector == 0 && !frame.video_found) || (selector == 1 && !frame.audio_found)) {
                std::fill(level_hits, level_hits + 3, 0);
                *store_request = VontrixThumbRequest{};
                *frame_select = 0;
                return 0;
            }
        }
        Evaluation out{level_hits, rule_flags, store_request};
        const int32_t result =
            evaluate(*threshold_block, static_cast<const uint8_t*>(check_options), selector,
                     level_filter, frame, out);
        // A frame number set to 0 tells the caller that evaluate examined nothing; otherwise the
        // number stays as passed in.
        if (frame_select && !out.any_examined) *frame_select = 0;
        return result;
    } catch (...) {
        return 0;
    }
}

VONTRIX_EXPORT int32_t Vontrix_CheckThresholdsNew(const char* key, int64_t* frame_select,
                                                  const void* values, uint32_t selector,
                                                  int32_t level_filter, int32_t* level_hits,
                                                  void* event_list, int32_t* rule_flags,
                                                  VontrixThumbRequest* store_request,
                                                  VontrixFileHandle video_handle,
                                                  VontrixFileHandle audio_handle) {
    VontrixProjectSlot* s = vontrix::table::findProject(key, false);
    if (!s) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // Cleared up front because the call below can return at its null checks without touching the
    // hits.
    if (level_hits) std::fill(level_hits, level_hits + 3, 0);
    if (event_list) std::memset(event_list, 0, VONTRIX_THRESHOLD_EVENT_LIST_BYTES);
    return Vontrix_CheckVideoAudioThresholds(
        key, frame_select, values, s->analysis_options, &rulesOf(*s), selector, level_filter,
        level_hits, event_list, rule_flags, store_request, video_handle, audio_handle);
}

}  // extern "C"
