// Start of a single-frame decoder project derived from a source project.
#include "project/single_frame_start.h"

#include <cstring>
#include <memory>

#include "project/project_table.h"
#include "vontrix/table.h"

namespace vontrix::project {

namespace {

// A thumbnail run reads nothing of its options but its stream, its mode and its target.
void replaceWithThumbnailOptions(const std::string& key, VontrixProjectSlot& s,
                                 const VontrixAnalysisSettings& settings) {
    // Value-initialised, so members not assigned below do not carry leftovers into the slot.
    std::unique_ptr<VontrixDecodingOptions> o(new VontrixDecodingOptions());
    o->analysis_mode = DECODE_SINGLE_FRAME;
    o->audio_pid = -1;
    // The lookup's result is not examined: if it writes no pid, video_pid stays -1.
    int32_t pid = -1;
    Vontrix_FindSubStream(key.c_str(), settings.video_sub_guid, &pid, nullptr);
    o->video_pid = pid;
    std::memcpy(o->video_sub_guid, settings.video_sub_guid, sizeof o->video_sub_guid);
    std::memcpy(o->audio_sub_guids[0], settings.audio_sub_guids[0], sizeof o->audio_sub_guids[0]);
    // Overwrites the whole record, including what Init put there. The caller therefore has to
    // write the target fields after this call.
    decodingOptions(s) = *o;
    analysisSettings(s) = settings;
}

}  // namespace

// Runs Create, Init and Start in that order and writes the target into the new slot between Init
// and Start, so that the options are complete before the project starts. From Init on, each
// failure that ends the run goes through giveUp, which frees the derived project.
int32_t startSingleFrameDecoder(const char* sourceKey, const SingleFrameTarget& target,
                                char* decoderKey) {
    int src = findSlot(sourceKey, false);
    if (src < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // A reference into the table, not a copy: the source's colour settings are read through it
    // further down, after Create and Init.
    VontrixProjectSlot& S = slot(src);
    const bool thumbnail = target.target_frame_num == kCreateFirstThumbnail;

    std::unique_ptr<VontrixAnalysisSettings> settings(new VontrixAnalysisSettings());
    VontrixCheckSelection selection{};
    settings->analysis_mode = DECODE_SINGLE_FRAME;
    settings->performance_priority = target.performance_priority;
    // Without an explicit stream the source's own video stream is decoded.
    std::memcpy(settings->video_sub_guid,
                target.video_sub_guid ? target.video_sub_guid : decodingOptions(S).video_sub_guid,
                sizeof settings->video_sub_guid);
    // Init receives settings through a non-const pointer. This copy, taken beforehand, lets a
    // thumbnail run store the settings exactly as they were prepared here.
    const std::unique_ptr<VontrixAnalysisSettings> prepared(new VontrixAnalysisSettings(*settings));

    std::unique_ptr<VontrixProjectInfo> info(new VontrixProjectInfo());
    // One character longer than the folder limit and zeroed.
    char16_t folder[VONTRIX_FOLDER_CHARS + 1] = {};
    std::memcpy(folder, S.output_folder, sizeof S.output_folder);
    // Create is handed the address of this local copy, so it does not work on the source slot's
    // record.
    VontrixRawInputParameter raw = S.raw_input_parameter;
    // A failed Create has freed its slot already.
    int32_t rc = Vontrix_Project_Create(S.input, folder, info.get(), nullptr, nullptr, &raw, src);
    if (rc != VONTRIX_RESULT_OK) return rc;
    // Create reports the new project's key in info; the key then leads to the slot it took.
    std::string key = keyText(info->guid);
    int d = findSlot(key.c_str(), false);
    if (d < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // A derived project that never runs would hold its slot for good.
    auto giveUp = [&](int32_t code) {
        Vontrix_Free_Project(key.c_str());
        return code;
    };
    rc = Vontrix_Project_Init(key.c_str(), settings.get(), &selection, nullptr);
    // A thumbnail run can go on after a failed Init because the next step replaces both the
    // decoding options and the analysis settings.
    if (rc != VONTRIX_RESULT_OK && !thumbnail) return giveUp(rc);
    if (thumbnail) replaceWithThumbnailOptions(key, slot(d), *prepared);

    // Taken after the possible replacement, so the values below land in the final options.
    VontrixDecodingOptions& o = decodingOptions(slot(d));
    // The source's colour signalling, so that frame images (CIE maps) are measured with the
    // colour tables its analysis used.
    for (const int setting :
         {QC_SETTING_COLOR_PRIMARIES, QC_SETTING_TRANSFER_CHARACTERISTICS,
          QC_SETTING_VIDEO_USE_HDR_FULL_RANGE, QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXCLL,
          QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXFALL})
        o.qc_paramter_settings[setting] = decodingOptions(S).qc_paramter_settings[setting];
    o.target_frame_num = target.target_frame_num;
    // The unsigned CRC goes into two signed 64-bit fields with the same value; a 32-bit CRC fits
    // without becoming negative.
    o.target_frame_crc_copy = static_cast<int64_t>(target.crc);
    o.target_frame_crc = static_cast<int64_t>(target.crc);
    o.seek_start_pos = target.seek_start_pos;
    o.frame_counter = 0;
    o.store_frame_mode = target.store_frame_mode;
    o.thumb_width = target.thumb_width;
    o.thumb_height = target.thumb_height;
    rc = Vontrix_Project_Start(key.c_str());
    if (rc != VONTRIX_RESULT_OK) return giveUp(rc);
    // Both keys are published only after a successful Start, so on failure decoderKey and the
    // header keep their previous contents.
    if (decoderKey) setKey(decoderKey, key.c_str());
    setKey(header().last_started_guid, key.c_str());
    return VONTRIX_RESULT_OK;
}

}  // namespace vontrix::project
