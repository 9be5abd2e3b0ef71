// Chunked start: the audio sub-project first (when audio is analysed), then the video chunks
// from the last to chunk 0, then the main project's coordinator.
#include "project/chunks.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "project/project_init.h"
#include "project/project_table.h"
#include "project/worker_process.h"

namespace vontrix::project {

// Cuts one input into processes_per_file byte ranges and gives each its own sub-project and
// worker, with one more for audio when that is analysed. startChunkedAnalysis uses the main slot's
// settings and decoding options as a scratch area: each pass writes one sub-project's values there
// and hands copies on. The two offset functions supply where a chunk starts, in bytes and in
// frames. On success the settings are restored, but the decoding options stay changed because they
// now hold the sub-project keys. A failure ends the sub-projects made so far and restores both.
int64_t chunkByteOffset(int64_t fileSize, int32_t count, int32_t index) {
    // Dividing first keeps all steps equal: 1003 bytes in 10 chunks gives starts 0, 100, up to
    // 900, and the 3 left-over bytes lie behind the last start.
    return count > 0 ? (fileSize / count) * index : 0;
}

int32_t chunkFrameOffset(int32_t durationSeconds, int32_t rateNum, int32_t rateDen, int32_t count,
                         int32_t index) {
    if (count <= 0) return 0;
    // A zero denominator gives rate 0, so every chunk then starts at frame 0 instead of dividing
    // by zero.
    float rate = rateDen != 0 ? static_cast<float>(rateNum) / static_cast<float>(rateDen) : 0.0f;
    int32_t frames = static_cast<int32_t>(static_cast<float>(durationSeconds) * rate);
    int32_t start = (frames / count) * index;
    // An odd start moves down by one. 10 s at 30000/1001 is 299 whole frames; in 5 chunks that is
    // 59 each, so chunk 1 starts at 58 and chunk 2 at 118.
    return (start % 2 != 0) ? start - 1 : start;
}

namespace {

// Selection for a sub-project from the main project's stored check parameters.
VontrixCheckSelection subProjectSelection(VontrixProjectSlot& main, bool video) {
    VontrixCheckSelection stored;
    storedSelection(main, stored);
    const int32_t* s = reinterpret_cast<const int32_t*>(&stored);
    VontrixCheckSelection sel;
    int32_t* w = reinterpret_cast<int32_t*>(&sel);
    // Words not copied below stay 0, so a check that belongs to the other kind of sub-project is
    // not selected.
    std::memset(w, 0, sizeof sel);
    if (video) {
        // The selection is handled as an array of 32-bit words, so these indexes depend on its
        // layout: a field inserted in the structure shifts them all.
        for (int k = 0; k < 48; ++k) w[k] = s[k];
        for (int k : {48, 55, 56, 57}) w[k] = s[k];
    }
    for (int k = 58; k <= 105; ++k) w[k] = s[k];
    w[49] = 1;
    return sel;
}

void endAll(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) Vontrix_Project_Terminate(k.c_str());
}

}  // namespace

// processes_per_file must lie within maxChunks, because it is used unchecked as an index into
// chunk_guids.
int32_t startChunkedAnalysis(const char* key) {
    int mi = findSlot(key, false);
    if (mi < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& M = slot(mi);
    VontrixDecodingOptions& dM = decodingOptions(M);
    const std::string mainKey = keyText(M.guid);
    const int32_t C = dM.processes_per_file;
    // With 4 processes and audio, i runs 4, 3, 2, 1, 0 and 4 is the audio sub-project; without
    // audio it starts at 3.
    const int32_t first = dM.analyse_audio ? C : C - 1;

    int v = -1;
    const int streams = vontrix::table::storedStreams(M.info);
    for (int k = 0; k < streams; ++k)
        if (M.info.streams[k].kind == VONTRIX_STREAM_VIDEO) v = k;
    const int32_t duration = M.info.streams[0].duration_s;
    const int32_t rateNum = v >= 0 ? M.info.streams[v].frame_rate[0] : 0;
    const int32_t rateDen = v >= 0 ? M.info.streams[v].frame_rate[1] : 0;
    // Chunk 0 keeps this offset. It must be saved because the later chunks, handled first,
    // overwrite the field with their estimates.
    const int32_t rememberedOffset = dM.decoding_offset_frames;

    // The loop borrows the main project's settings for each sub-project; they are given back.
    std::unique_ptr<VontrixAnalysisSettings> savedSettings(
        new VontrixAnalysisSettings(M.analysis_settings));
    std::unique_ptr<VontrixDecodingOptions> savedOptions(new VontrixDecodingOptions(dM));
    std::vector<std::string> created;
    auto fail = [&](int32_t code) {
        endAll(created);
        M.analysis_settings = *savedSettings;
        dM = *savedOptions;
        return code;
    };

    for (int32_t i = first; i >= 0; --i) {
        // A fresh copy for each pass, since the creation returns the new key in it.
        std::unique_ptr<VontrixProjectInfo> info(new VontrixProjectInfo(M.info));
        char16_t folder[VONTRIX_FOLDER_CHARS + 1] = {};
        std::memcpy(folder, M.output_folder, sizeof M.output_folder);
        VontrixRawInputParameter raw = M.raw_input_parameter;
        int32_t rc =
            Vontrix_Project_Create(M.input, folder, info.get(), nullptr, nullptr, &raw, mi);
        std::string subKey = keyText(info->guid);
        // Noted before the result is checked, so that a creation that failed but left a slot
        // behind is ended too.
        if (!subKey.empty() && findSlot(subKey.c_str(), false) >= 0) created.push_back(subKey);
        if (rc != VONTRIX_RESULT_OK) return fail(rc);
        int di = findSlot(subKey.c_str(), false);
        if (di < 0) return fail(VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
        VontrixProjectSlot& D = slot(di);

        VontrixAnalysisSettings& settings = M.analysis_settings;
        settings.qc_paramter_settings[QC_SETTING_CHUNKS_PER_FILE] = 0;
        if (i == C) {  // the audio sub-project, over the whole input
            settings.analysis_mode = ANALYSE_AUDIO;
            dM.decoding_stream_offset_bytes = 0;
            dM.chunk_index = 0;
            // The key goes into the main options before they are copied to the sub-project, so the
            // copy also contains the sub-project's own key.
            setKey(dM.chunk_guids[C], subKey.c_str());
            VontrixCheckSelection sel = subProjectSelection(M, false);
            std::unique_ptr<VontrixAnalysisSettings> s(new VontrixAnalysisSettings(settings));
            Vontrix_Project_Init(subKey.c_str(), s.get(), &sel, nullptr);
            std::memcpy(D.analysis_options, M.analysis_options, sizeof D.analysis_options);
            VontrixDecodingOptions& dD = decodingOptions(D);
            dD = dM;
            std::memset(dD.video_sub_guid, 0, sizeof dD.video_sub_guid);
            dD.analysis_mode = ANALYSE_AUDIO;
            dD.decoding_stream_offset_bytes = 0;
            dD.chunk_index = 0;
            dD.video_pid = -1;
            dD.processes_per_file = 0;
        } else {  // video chunk i
            settings.analysis_mode = ANALYSE_VIDEO;
            dM.decoding_stream_offset_bytes = chunkByteOffset(M.info.file_size, C, i);
            dM.decoding_offset_frames =
                i == 0 ? rememberedOffset : chunkFrameOffset(duration, rateNum, rateDen, C, i);
            dM.chunk_index = i;
            setKey(dM.chunk_guids[i], subKey.c_str());
            VontrixCheckSelection sel = subProjectSelection(M, true);
            std::unique_ptr<VontrixAnalysisSettings> s(new VontrixAnalysisSettings(settings));
            std::unique_ptr<VontrixStillImageDetails> still(
                new VontrixStillImageDetails(stillImages(M)));
            Vontrix_Project_Init(subKey.c_str(), s.get(), &sel, still.get());
            std::memcpy(D.analysis_options, M.analysis_options, sizeof D.analysis_options);
            decodingOptions(D) = dM;
        }
        // Each sub-project evaluates the project's threshold rules on what it analyses.
        std::memcpy(D.thresholds, M.thresholds, sizeof D.thresholds);
        D.is_analysis_project = 1;
        rc = startProjectWorker(subKey.c_str());
        if (rc != VONTRIX_RESULT_OK) return fail(rc);
    }

    // Chunks count from 0, so -1 tells the coordinator's options apart from theirs.
    dM.chunk_index = -1;
    // Only the settings go back here; restoring the decoding options as well would lose the chunk
    // keys just before the coordinator starts.
    M.analysis_settings = *savedSettings;
    setKey(header().last_started_guid, mainKey.c_str());
    int32_t rc = startProjectWorker(mainKey.c_str());
    if (rc != VONTRIX_RESULT_OK) {
        endAll(created);
        dM = *savedOptions;
        return rc;
    }
    return VONTRIX_RESULT_OK;
}

}  // namespace vontrix::project
