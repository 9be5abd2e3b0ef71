/*
 * Prepares single-frame runs and passes the wanted picture to the frame store. init_seek_frame
 * must run first, because serve_single_frames does nothing until it has set active. From there a
 * thumbnail run takes the first queued picture, while other runs go through the seeker, which
 * calls back into check_for_single_frame_store once a picture matches. The target and its CRC in
 * m_SeekFrame are shared: the seeker sets them for each request, and storing clears the target.
 */
#include "SingleFrameStore.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "AnalysisPicture.h"
#include "FrameCieMeasure.h"
#include "StoreFrame.h"
#include "WorkerDecoder.h"

using vontrix::worker::AnalysisPictureInfo;
using vontrix::worker::FrameImageSource;
using vontrix::worker::FrameStoreRequest;

bool entry_image_source(const PictureQueueEntry& entry, FrameImageSource& out) {
    // Without a usable picture, out stays untouched and the caller must not store it.
    const AnalysisPictureInfo* info = vontrix::worker::checkedPicture(entry.pictures);
    if (!info) return false;
    const AnalysisPictureInfo& p = *info;
    const int strides[3] = {p.luma_stride, p.chroma_stride, p.chroma_stride};
    for (int k = 0; k < 3; ++k) {
        out.plane[k] = p.plane[k];
        out.stride[k] = strides[k];
    }
    out.width = p.width;
    out.height = p.height;
    out.format = p.format;
    out.color_space = p.color_space;
    out.full_range = p.full_range;
    return true;
}

namespace {

std::string video_result_name(const WorkerDecoder* d) {
    const char* guid = d->decoding_options().video_sub_guid;
    // The length is bounded by the field, so a name that fills it without a terminator is not read
    // past its end.
    return std::string(guid, strnlen(guid, sizeof d->decoding_options().video_sub_guid));
}

}  // namespace

int is_single_frame_job(const WorkerDecoder* d) {
    // Without input details the answer is 0, even if the options ask for the first thumbnail.
    if (!d->vontrix_input_details) return 0;
    return (d->vontrix_input_details->analysis_mode & DECODE_SINGLE_FRAME) ||
           d->decoding_options().target_frame_num == CREATE_FIRST_THUMBNAIL;
}

void init_seek_frame(WorkerDecoder* d) {
    const VontrixDecodingOptions& opt = d->decoding_options();
    SeekFrame& s = d->m_SeekFrame;
    s.seek_start_pos = opt.seek_start_pos;
    s.target_frame_num = opt.target_frame_num;
    s.target_frame_crc = opt.target_frame_crc;
    s.seek_mode = kSeekByBytes;
    s.seek_in_progress = 0;
    // The values above are copied for every run; this flag alone decides whether they are acted
    // on.
    s.active = d->vontrix.single_frame_run;
    if (!d->vontrix.single_frame_run) return;
    WorkerLog("STARTING SINGLE FRAME DECODER");
    WorkerLog("==> m_SeekFrame.seek_start_pos = %" PRId64, opt.seek_start_pos);
    WorkerLog("==> m_SeekFrame.target_frame_num = %" PRId64, opt.target_frame_num);
    WorkerLog("==> m_SeekFrame.target_frame_crc = %" PRId64, opt.target_frame_crc);
    WorkerLog("==> StoreFrameMode  = %d", opt.store_frame_mode);
}

void serve_single_frames(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry) {
    SeekFrame& s = d->m_SeekFrame;
    if (!s.active) return;
    // A thumbnail run needs no request; the others are served by seeking.
    if (s.target_frame_num == CREATE_FIRST_THUMBNAIL) {
        if (entry) check_for_single_frame_store(d, is, entry);
        return;
    }
    s.seeker.serve(d, is, entry);
}

// Asks the options, not m_SeekFrame, whose target changes with each request and is cleared after
// each store.
int serves_decode_list(const WorkerDecoder* d) {
    return d->vontrix.single_frame_run &&
           d->decoding_options().target_frame_num != CREATE_FIRST_THUMBNAIL;
}

// Returns 1 when the request is finished, also if the entry had no analysis picture to store, and
// 0 when the CRC differs. Only the CRC is compared here; the seeker has checked the time stamp
// before calling.
int check_for_single_frame_store(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry) {
    SeekFrame& s = d->m_SeekFrame;
    const int64_t target = s.target_frame_num;
    const int64_t frame = entry->result[0];
    const int64_t crc = entry->result[6];
    WorkerLog("check_for_single_frame_store:  m_SeekFrame.target_frame_crc %" PRId64
              ",  m_SeekFrame.target_frame_num: %" PRId64 ",   curFrame: %" PRId64
              ",   curCRC: %" PRId64,
              s.target_frame_crc.load(), target, frame, crc);
    if (target == CREATE_FIRST_THUMBNAIL) {
        WorkerLog(
            "check_for_single_frame_store: target_frame_num == CREATE_FIRST_THUMBNAIL, Frame: "
            "%" PRId64,
            frame);
    } else {
        if (crc != s.target_frame_crc) return 0;
        // The picture is stored under the requested number, whatever number it carried itself.
        entry->result[0] = target;
        WorkerLog(
            "check_for_single_frame_store: [FRAMEINFO_FRAME_CRC] == m_SeekFrame.target_frame_crc,  "
            "m_SeekFrame.target_frame_num: %" PRId64 ",   curFrame: %" PRId64,
            target, frame);
    }
    s.seek_in_progress = 0;
    WorkerLog("check_for_single_frame_store: vontrix_StoreFrame ()");
    const VontrixDecodingOptions& opt = d->decoding_options();
    FrameStoreRequest request;
    request.mode = static_cast<uint32_t>(opt.store_frame_mode);
    request.width = opt.thumb_width;
    request.height = opt.thumb_height;
    FrameImageSource picture;
    if (entry_image_source(*entry, picture)) {
        use_run_tables_for_frame_cie(d);
        const bool thumbnail = target == CREATE_FIRST_THUMBNAIL || target == CREATE_RUNTIME_THUMBS;
        vontrix::worker::vontrix_StoreFrame(picture, entry->result[0], request, d->output_folder,
                                            video_result_name(d), thumbnail);
    } else {
        WorkerLog("check_for_single_frame_store: no analysis picture, Frame: %" PRId64, frame);
    }
    if (target == CREATE_FIRST_THUMBNAIL) {
        // The thumbnail was this run's only job.
        is->abort_request = 1;
        // The flags are set before the notify so that a woken waiter finds them. Clearing active
        // matters too: the target is reset below, and a later serve_single_frames would otherwise
        // turn to the seeker.
        is->input_ended = 1;
        s.active = 0;
        is->continue_read_cond.notify_all();
    }
    // Cleared for thumbnail and seek runs alike; the seeker's next fetch sets a new target and
    // CRC.
    s.target_frame_num = kNoFrameRequest;
    return 1;
}
