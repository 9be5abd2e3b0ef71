// Project initialisation: the service's settings and check selection become the slot's decoding
// options, check parameters and result-file names; and the read-back of those records.
#include <cstring>

#include "project/project_init.h"

#include "project/project_file.h"
#include "project/project_table.h"
#include "vontrix/strings.h"

using namespace vontrix::project;

namespace {

// Turns a caller's settings and check selection into what a project slot holds for its run, and
// reads those records back. Vontrix_Project_Init builds the decoding options in a local record,
// finds stream PIDs through Vontrix_FindSubStream, refuses modes whose streams are missing, and
// then fills the slot. Vontrix_SetResultFileNames reads the stored options, so it has to run after
// that. Vontrix_GetAnalysisSettings opens the project before reading and terminates it afterwards.
// Selections are handled as 107 words addressed by position, so storeCheckParameters and
// storedSelection must agree on the numbering.
constexpr uint32_t kVideoRunBits =
    DECODE_SINGLE_FRAME | ANALYSE_VIDEO | DISPLAY_VIDEO | ANALYSIS_MODE_VIDEO_RUN;

// A value outside lo..hi is replaced by otherwise, not by the nearer bound: with 0, 1024 and 966,
// an input of 2000 gives 966, while 0 and 1024 pass unchanged.
int32_t clampWord(int32_t v, int32_t lo, int32_t hi, int32_t otherwise) {
    return (v < lo || v > hi) ? otherwise : v;
}

// Turns the caller's check selection into the slot's check parameters; the caller's record
// stays as it was.
void storeCheckParameters(VontrixProjectSlot& s, const VontrixCheckSelection& selection) {
    int32_t w[107];
    // The record is read by position: words 0..47 are video checks, 48..57 video values, 58
    // onwards audio checks and 106 the integration time. Reordering fields of
    // VontrixCheckSelection would silently shift them all.
    std::memcpy(w, &selection, sizeof w);
    // An integration time of zero or less falls back to 10.
    if (w[106] < 1) w[106] = 10;
    for (int k : {48, 49, 54})
        if (w[k] < 1) w[k] = 0;
    if (w[53] < 0) w[53] = 0;
    w[55] = clampWord(w[55], 0, 1024, 966);
    w[56] = clampWord(w[56], 0, 1024, 55);
    w[57] = clampWord(w[57], 0, 1024, 474);

    VontrixAnalysisOptions& o = analysisOptions(s);
    o.video.frame_filter = w[48];
    o.video.analysis_setting = w[49];
    o.video.store_mode = w[50];
    o.video.thumb_width = w[51];
    o.video.thumb_height = w[52];
    o.video.thumb_interval = w[53];
    o.video.max_event_images = w[54];
    o.video.luma_headroom_level = w[55];
    o.video.luma_footroom_level = w[56];
    o.video.chroma_headroom_level = w[57];

    int32_t* v = o.video.check_words;
    // From here w keeps the caller's choice, apart from the corrections above, and v collects the
    // result. The rules below mostly test w, so a check that was only switched on by a rule does
    // not set off further rules.
    for (int k = 0; k < 48; ++k) v[k] = w[k];
    v[0] = v[1] = 1;  // frame number and timestamp are always measured
    v[37] = 0;
    v[31] = w[30];  // the sequence score follows the picture-quality score
    // Checks that need the results of others switch those on.
    if ((w[18] == 1 || w[17] == 1) && w[15] == 0) v[15] = 1;
    // Only the value 1 triggers this. The score needs checks 21 and 10; one that was already
    // chosen keeps its value, so a 2 in word 21 stays 2.
    if (w[30] == 1) {
        v[21] = w[21] == 0 ? 1 : w[21];
        if (w[10] == 0) v[10] = 1;
    }
    // Word 21 is tested in v because the block above may already have set it; 19 and 20 are set
    // nowhere else, so the caller's words are enough.
    if (w[12] == 1) {
        if (v[21] == 0) v[21] = 1;
        if (w[20] == 0) v[20] = 1;
        if (w[19] == 0) v[19] = 1;
    }
    // Runs last so that it also covers words set by the rules: negative becomes 0, 0 to 2 stay,
    // and anything larger becomes 1, so 3 ends as 1.
    for (int k = 0; k < 48; ++k) v[k] = v[k] < 0 ? 0 : (v[k] > 2 ? 1 : v[k]);

    int32_t* a = o.audio.check_words;
    // Only words 0..28 are filled below; 29..47 stay zero.
    std::memset(a, 0, 48 * sizeof(int32_t));
    for (int k = 0; k <= 8; ++k) a[k] = w[58 + k];
    int32_t phase = 0;
    // Sixteen selection words act as one switch. If three of them are 1 the sum is 3, which the
    // final loop cuts to 1, so audio words 9..24 are on or off together.
    for (int k = 67; k <= 82; ++k) phase += w[k];
    if (phase < 0) phase = 1;
    for (int k = 9; k <= 24; ++k) a[k] = phase;
    for (int k = 25; k <= 28; ++k) a[k] = w[83 + (k - 25)];
    // Audio checks have no level 2, unlike the video words: whatever is above 1 becomes 1.
    for (int k = 0; k < 48; ++k) a[k] = a[k] < 0 ? 0 : (a[k] > 1 ? 1 : a[k]);
    o.audio.audio_integration_time = w[106];
}

}  // namespace

namespace vontrix::project {

// What comes back is the corrected selection, not the one the caller passed: a word 55 given as
// 2000 reads back as 966, and checks switched on by a rule show as chosen. Audio word k returns at
// 58 + k, the place it came from, e.g. 25 at 83.
void storedSelection(VontrixProjectSlot& s, VontrixCheckSelection& selection) {
    int32_t* w = reinterpret_cast<int32_t*>(&selection);
    std::memset(w, 0, sizeof selection);
    const VontrixAnalysisOptions& o = analysisOptions(s);
    for (int k = 0; k < 48; ++k) w[k] = o.video.check_words[k];
    w[48] = o.video.frame_filter;
    w[49] = o.video.analysis_setting;
    w[50] = o.video.store_mode;
    w[51] = o.video.thumb_width;
    w[52] = o.video.thumb_height;
    w[53] = o.video.thumb_interval;
    w[54] = o.video.max_event_images;
    w[55] = o.video.luma_headroom_level;
    w[56] = o.video.luma_footroom_level;
    w[57] = o.video.chroma_headroom_level;
    for (int k = 0; k < 48; ++k) w[58 + k] = o.audio.check_words[k];
    w[106] = o.audio.audio_integration_time;
}

}  // namespace vontrix::project

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_FindSubStream(const char* key, const char* sub_guid, int32_t* pid,
                                             int32_t* index) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // Both outputs become -1 once the project is known. An empty sub_guid therefore returns OK
    // with -1, and an unknown one returns an error with -1; with an unknown key they are not
    // touched.
    if (pid) *pid = -1;
    if (index) *index = -1;
    if (emptyKey(sub_guid)) return VONTRIX_RESULT_OK;
    const VontrixProjectInfo& pi = slot(i).info;
    const int k = vontrix::table::findStreamEntry(pi, sub_guid);
    if (k < 0) return VONTRIX_RESULT_ERROR_SUB_GUID_NOT_FOUND;
    if (pid) *pid = pi.streams[k].pid;
    if (index) *index = k;
    return VONTRIX_RESULT_OK;
}

// The stream entry's own kind decides between video and audio names; the kind argument matters
// only when it is 2, which adds the header file name. A GUID that matches no entry changes nothing
// and still returns OK.
VONTRIX_EXPORT int32_t Vontrix_SetResultFileNames(const char* key, const char* sub_guid,
                                                  int32_t kind) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (emptyKey(sub_guid)) return VONTRIX_RESULT_OK;
    VontrixProjectSlot& s = slot(i);
    const VontrixDecodingOptions& d = decodingOptions(s);
    std::string slotKey = keyText(s.guid);
    const int n = vontrix::table::storedStreams(s.info);
    for (int k = 0; k < n; ++k) {
        const VontrixStreamEntry& e = s.info.streams[k];
        if (!sameKey(e.sub_guid, sub_guid)) continue;
        if (e.kind != VONTRIX_STREAM_VIDEO && e.kind != VONTRIX_STREAM_AUDIO) continue;
        bool video = e.kind == VONTRIX_STREAM_VIDEO;
        // An audio result is named after the audio program GUID when one was given, otherwise
        // after the stream. Both values come from the slot's decoding options, so those must be
        // stored before this call.
        std::string base =
            keyText(!video && d.audio_program_guid_given ? d.audio_program_guid : e.sub_guid);
        if (video) {
            setWide(s.video_file, VONTRIX_FOLDER_CHARS, toWide(base + "_video.bin"));
            s.info.decoded_video_stream = k;
            if (kind == 2)
                setWide(s.header_file, VONTRIX_FOLDER_CHARS, toWide(base + "_header.bin"));
        } else {
            setWide(s.audio_file, VONTRIX_FOLDER_CHARS, toWide(base + "_audio.bin"));
            s.info.decoded_audio_stream = k;
        }
        // Without force this writes a file only for an analysis project.
        saveProjectFile(slotKey.c_str(), false);
    }
    return VONTRIX_RESULT_OK;
}

// Missing settings or selection give the same result as an unknown key. The new decoding options
// and mode reach the slot only after the stream checks, so a refused call leaves the stored ones
// as they were.
VONTRIX_EXPORT int32_t Vontrix_Project_Init(const char* key, VontrixAnalysisSettings* settings,
                                            const VontrixCheckSelection* selection,
                                            const VontrixStillImageDetails* still) {
    int i = findSlot(key, false);
    if (i < 0 || !settings || !selection) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& s = slot(i);
    std::string slotKey = keyText(s.guid);
    VontrixAnalysisSettings& S = *settings;
    // Values of -1 and -2 pass; -3 and below become 0. The correction is made in the caller's
    // record, which the caller can see.
    if (S.decoding_eof_timeout_ms < -2) S.decoding_eof_timeout_ms = 0;
    const uint32_t m = S.analysis_mode;
    // The status-output bit alone gives nothing to decode; combined with other bits it is
    // accepted.
    if (m == 0 || m == ANALYSIS_MODE_STATUS_OUTPUT)
        return VONTRIX_RESULT_ERROR_INVALID_DECODING_MODE;

    VontrixDecodingOptions O;
    // Fields of modes that were not asked for must read as zero: without an audio bit the audio
    // GUIDs stay empty, and the naming calls further down return at once.
    std::memset(&O, 0, sizeof O);
    if (m & ANALYSE_AUDIO) {
        O.analyse_audio = 1;
        std::memcpy(O.audio_program_guid, S.audio_program_guid, sizeof O.audio_program_guid);
        std::memcpy(O.audio_block, S.audio_block, sizeof O.audio_block);
        O.audio_program_guid_given = S.audio_program_guid[0] != 0;
    }
    O.single_frame = (m & DECODE_SINGLE_FRAME) != 0;
    O.analyse_video = (m & ANALYSE_VIDEO) != 0;
    O.display_video = (m & DISPLAY_VIDEO) != 0;
    O.display_audio = (m & DISPLAY_AUDIO) != 0;
    O.flag_0x40 = (m & 0x40) != 0;
    O.flag_0x100 = (m & 0x100) != 0;
    O.streaming_input = (m & STREAMING_INPUT) != 0;
    O.flag_0x200 = (m & 0x200) != 0;
    // -1 stands for no stream found, and the checks below rely on it.
    O.video_pid = -1;
    O.audio_pid = -1;

    // A project taken without format probe knows none of its streams: its worker picks the
    // video stream itself. Results and frame images need a stream name all the same; it gets
    // a GUID of its own (never the project's key, which must stay apart from stream GUIDs).
    const bool unprobed = (m & DIRECT_DECODING) && vontrix::table::storedStreams(s.info) == 0;
    // One of the four run bits is enough to need the video stream's GUID and PID.
    if (m & kVideoRunBits) {
        std::memcpy(O.video_sub_guid, S.video_sub_guid, sizeof O.video_sub_guid);
        // The new GUID goes into O alone. The caller's settings, and the copy of them kept in the
        // slot, still hold the empty GUID.
        if (unprobed && (m & ANALYSE_VIDEO) && emptyKey(O.video_sub_guid)) {
            char guid[40] = {};
            CreateNewGUID(guid);
            setKey(O.video_sub_guid, guid);
        }
        int32_t pid = -1;
        // An empty GUID also returns 0, but with pid -1, so video_pid then stays at -1.
        if (Vontrix_FindSubStream(slotKey.c_str(), O.video_sub_guid, &pid, nullptr) == 0)
            O.video_pid = pid;
        if (m & DISPLAY_VIDEO) {
            s.video_output[0] = S.video_output;
            s.video_output_changed[0] = 1;
        }
    }
    if (m & (ANALYSE_AUDIO | DISPLAY_AUDIO)) {
        // All the audio GUIDs are kept, but only the first one is looked up and supplies
        // audio_pid.
        std::memcpy(O.audio_sub_guids, S.audio_sub_guids, sizeof O.audio_sub_guids);
        int32_t pid = -1;
        if (Vontrix_FindSubStream(slotKey.c_str(), O.audio_sub_guids[0], &pid, nullptr) == 0)
            O.audio_pid = pid;
    }
    // With direct decoding a PID of -1 is allowed through. Otherwise analysing video and audio
    // with neither stream found gives the combined error, and a missing video stream is reported
    // before a missing audio stream that is only to be displayed. Displaying video alone is not
    // refused here.
    if (!(m & DIRECT_DECODING)) {
        if (O.analyse_video && O.video_pid == -1)
            return (O.analyse_audio && O.audio_pid == -1)
                       ? VONTRIX_RESULT_ERROR_VIDEO_AND_AUDIO_SUB_GUID_NOT_FOUND
                       : VONTRIX_RESULT_ERROR_VIDEO_SUB_GUID_NOT_FOUND;
        if ((O.analyse_audio || O.display_audio) && O.audio_pid == -1)
            return VONTRIX_RESULT_ERROR_AUDIO_SUB_GUID_NOT_FOUND;
    }

    O.analysis_mode = m;
    O.decoding_eof_timeout_ms = S.decoding_eof_timeout_ms;
    O.connection_timeout_ms = S.connection_timeout_ms;
    O.reserved_zero = 0;
    O.decoding_offset_frames = S.decoding_offset_frames;
    O.decoding_duration_frames = S.decoding_duration_frames;
    // Without a probe no stream is known to be missing.
    if (!unprobed) {
        // These clear only the flags; analysis_mode keeps the bits as requested, so the two can
        // differ.
        if (s.info.num_of_audio_streams == 0) O.analyse_audio = O.display_audio = 0;
        if (s.info.num_of_video_streams == 0) O.analyse_video = O.display_video = 0;
    }
    O.performance_priority = S.performance_priority;
    // Has to follow the clearing above: a project without video streams gets 0 here even when
    // video analysis was requested.
    O.processes_per_file = O.analyse_video ? S.qc_paramter_settings[QC_SETTING_CHUNKS_PER_FILE] : 0;
    O.one = 1;
    std::memcpy(O.qc_paramter_settings, S.qc_paramter_settings, sizeof O.qc_paramter_settings);

    s.analysis_mode = m;
    // The naming calls below read these options from the slot, so the store cannot move after
    // them.
    decodingOptions(s) = O;
    VontrixAnalysisSettings& copy = s.analysis_settings;
    std::memcpy(copy.video_sub_guid, S.video_sub_guid, sizeof copy.video_sub_guid);
    std::memcpy(copy.audio_sub_guids, S.audio_sub_guids, sizeof copy.audio_sub_guids);
    std::memcpy(copy.audio_program_guid, S.audio_program_guid, sizeof copy.audio_program_guid);
    copy.analysis_mode = m;
    copy.performance_priority = S.performance_priority;

    storeCheckParameters(s, *selection);
    // A record with a count outside 0..8 is passed over without an error, and the slot keeps the
    // still-image details it had.
    if (still && still->num_of_inputs >= 0 && still->num_of_inputs <= 8) stillImages(s) = *still;

    // The first call names the video file, the second the audio file, and the third repeats the
    // video name and adds the header file.
    Vontrix_SetResultFileNames(slotKey.c_str(), O.video_sub_guid, 0);
    Vontrix_SetResultFileNames(slotKey.c_str(), O.audio_sub_guids[0], 1);
    Vontrix_SetResultFileNames(slotKey.c_str(), O.video_sub_guid, 2);
    if (unprobed && O.analyse_video && !emptyKey(O.video_sub_guid)) {
        // No stream entry to name them by: the names the worker writes under.
        const std::string base = keyText(O.video_sub_guid);
        setWide(s.video_file, VONTRIX_FOLDER_CHARS, toWide(base + "_video.bin"));
        setWide(s.header_file, VONTRIX_FOLDER_CHARS, toWide(base + "_header.bin"));
    }
    // The naming calls left the matched stream indexes in these fields. Resetting them must come
    // after those calls and before the last save, so that the file stored for an analysis project
    // carries -1.
    s.info.decoded_video_stream = -1;
    s.info.decoded_audio_stream = -1;
    saveProjectFile(slotKey.c_str(), false);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetInputDetails(const char* key, VontrixInputDetails* details) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // With a known key a null details is no error, so the call can serve to ask whether the
    // project exists.
    if (!details) return VONTRIX_RESULT_OK;
    VontrixProjectSlot& s = slot(i);
    std::memcpy(details->input, s.input, sizeof details->input);
    std::memcpy(details->output_folder, s.output_folder, sizeof details->output_folder);
    details->analysis_mode = s.analysis_mode;
    details->analysis_options = analysisOptions(s);
    details->decoding_options = decodingOptions(s);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetDecodingOptions(const char* key,
                                                  VontrixDecodingOptions* options) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (options) *options = decodingOptions(slot(i));
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetStillImageDetails(const char* key,
                                                    VontrixStillImageDetails* still) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // Gives the record last accepted by Init, which need not be from the latest call.
    if (still) *still = stillImages(slot(i));
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetAnalysisSettings(const char* key, char16_t* folder,
                                                   VontrixCheckSelection* selection,
                                                   int32_t* selection_tail, uint32_t* mode) {
    VontrixProjectInfo info;
    int32_t rc = Vontrix_Project_Open(key, folder, &info);
    if (rc != VONTRIX_RESULT_OK) return rc;
    // The key may be a sub-stream GUID, so the lookup includes sub-streams. If no slot is found
    // the selection and mode outputs stay untouched, though the result is still OK.
    int i = findSlot(key, true);
    if (i >= 0) {
        VontrixCheckSelection stored;
        storedSelection(slot(i), stored);
        const int32_t* w = reinterpret_cast<const int32_t*>(&stored);
        // selection receives only words 0..57. selection_tail counts from word 58, so the
        // integration time, word 106, lands at index 48 and the caller's buffer needs at least 49
        // words; the audio check words between are not written.
        if (selection) std::memcpy(selection, w, 58 * sizeof(int32_t));
        if (selection_tail) selection_tail[106 - 58] = w[106];
        if (mode) *mode = slot(i).analysis_mode;
    }
    // Balances the open above, preferring the project's own key to a sub-stream GUID the caller
    // may have passed. The temporary string lives until the call has returned.
    Vontrix_Project_Terminate(info.guid[0] ? keyText(info.guid).c_str() : key);
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
