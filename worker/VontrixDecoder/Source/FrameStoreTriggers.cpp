/*
 * Decides for one output picture whether its images are stored, either because a threshold rule
 * has just begun to hold or because the frame number falls on the thumbnail step. Both checks take
 * the frame number from result[0] and end in storeEntry, which builds the name and passes the
 * image on. The event check carries state from picture to picture in d->event_frames, so it needs
 * the pictures in order, each once.
 */
#include "FrameStoreTriggers.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "SingleFrameStore.h"
#include "StoreFrame.h"
#include "WorkerDecoder.h"

namespace {

using vontrix::worker::FrameImageSource;
using vontrix::worker::FrameStoreRequest;

int storeEntry(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry,
               const FrameStoreRequest& request, bool full_mode) {
    FrameImageSource source;
    if (!entry_image_source(*entry, source)) return 0;
    std::string prefix(is->video_result_name,
                       strnlen(is->video_result_name, sizeof is->video_result_name));
    if (prefix.empty()) return 0;
    // A chunk numbers its frames from its own start: its event images keep a name of their
    // own until the coordinator gives them the project's frame numbers.
    const auto& opt = d->decoding_options();
    // Only event images get the chunk suffix: chunk 2 turns name into name_sub_2, while a
    // thumbnail keeps the plain name.
    if (!full_mode && opt.processes_per_file != 0 && opt.chunk_index >= 0)
        prefix += ChunkImagePrefix(opt.chunk_index);
    return vontrix::worker::vontrix_StoreFrame(source, entry->result[0], request, d->output_folder,
                                               prefix, full_mode);
}

}  // namespace

std::string ChunkImagePrefix(int chunk_index) { return "_sub_" + std::to_string(chunk_index); }

int check_for_event_frame_store(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry) {
    int32_t levelHits[3] = {};
    int32_t ruleFlags[VONTRIX_MAX_THRESHOLD_ENTRIES] = {};
    VontrixThumbRequest request{};
    const int32_t asks =
        Vontrix_CheckThresholdsNew(d->key, nullptr, entry->result, VONTRIX_THRESHOLD_VIDEO, -1,
                                   levelHits, nullptr, ruleFlags, &request, 0, 0);
    if (asks == VONTRIX_RESULT_ERROR_GUID_NOT_FOUND) return 0;

    EventFrameState& state = d->event_frames;
    const int32_t limit = d->vontrix_input_details->analysis_options.video.max_event_images;
    bool store = false;
    for (int rule = 0; rule < VONTRIX_MAX_THRESHOLD_ENTRIES; ++rule) {
        // The counter is the length of the current streak: 1 on the first frame, 2 on the second,
        // back to 0 when the rule fails.
        if (!ruleFlags[rule]) {
            state.counters[rule] = 0;
        } else if (state.counters[rule] == 0) {
            // Counts events, not images: with a limit of 3 and 2 events so far, two rules starting
            // on one frame raise the count to 4, and that frame is still stored.
            if (++state.events_started <= limit) store = true;
            state.counters[rule] = 1;
        } else {
            ++state.counters[rule];
        }
    }
    if (!store || asks != 1) return 0;
    WorkerLog("check_for_event_frame_store: store_current_frame=1, Frame: %" PRId64,
              entry->result[0]);
    const FrameStoreRequest r{request.mode, int32_t(request.width), int32_t(request.height)};
    return storeEntry(d, is, entry, r, false);
}

int check_for_runtime_thumb_store(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry) {
    if (d->vontrix.single_frame_run) return 0;
    const auto& video = d->vontrix_input_details->analysis_options.video;
    const int64_t interval = video.thumb_interval;
    if (interval <= 0) return 0;
    const int64_t frame = entry->result[0];
    // An interval of 24 picks frames 0, 25, 50.
    if (frame < 0 || frame % (interval + 1) != 0) return 0;
    WorkerLog("check_for_runtime_thumb_store: store_current_frame=1, Frame: %" PRId64, frame);
    WorkerLog("CREATE_RUNTIME_THUMBS Frame: %" PRId64, frame);
    const FrameStoreRequest r{uint32_t(video.store_mode), video.thumb_width, video.thumb_height};
    return storeEntry(d, is, entry, r, true);
}
