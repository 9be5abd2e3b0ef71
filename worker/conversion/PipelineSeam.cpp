// The frame conversion's side of the pipeline seam (AnalysisSeam.h): frame identity,
// conversion, per-entry pictures and the run's colour tables.
#include <cstdio>
#include <cstring>
#include <memory>

#include "AnalysisPicture.h"
#include "AnalysisSeam.h"
#include "FrameBookkeeping.h"
#include "RunColorTables.h"
#include "StreamColour.h"
#include "WorkerDecoder.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace vontrix::worker {
namespace {

// Per-run state of the video decoding thread (the only thread that runs these steps).
struct RunFrames {
    const InputState* owner = nullptr;  // the run the state belongs to
    FrameBookkeeper book;
    FrameConverter converter;
};

// Holds the state of one run at a time. A different InputState pointer discards the old bookkeeper
// and converter, with its scalers, and starts new ones, so frame identity does not carry over
// between runs.
RunFrames& runFrames(const InputState* is) {
    static std::unique_ptr<RunFrames> state;
    if (!state || state->owner != is) {
        state = std::make_unique<RunFrames>();
        state->owner = is;
    }
    return *state;
}

SegmentWindow windowOf(const InputState* is) {
    SegmentWindow w;
    // INT64_MIN marks a segment without a start, which the window treats as starting at 0.
    w.start_us = is->segment_start == INT64_MIN ? 0 : is->segment_start;
    w.duration_us = is->segment_duration;
    return w;
}

// Without input details each setting reads as 0, so callers get "off" rather than a null access.
int32_t qcSetting(const WorkerDecoder* d, int index) {
    return d->vontrix_input_details ? d->decoding_options().qc_paramter_settings[index] : 0;
}

ColorSettings colorSettingsOf(const WorkerDecoder* d) {
    ColorSettings s;
    // Only exactly 1 switches full range on, so a setting of -1 does not count as full range here.
    // The two Y channel settings below accept each nonzero value.
    s.full_range = qcSetting(d, QC_SETTING_VIDEO_USE_HDR_FULL_RANGE) == 1;
    s.y_channel_maxcll = qcSetting(d, QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXCLL) != 0;
    s.y_channel_maxfall = qcSetting(d, QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXFALL) != 0;
    return s;
}

int tableDepth(int bit_depth) { return bit_depth <= 8 ? 8 : bit_depth == 10 ? 10 : 12; }

// The run's colour, chosen on its first converted frame; every later table of the run (other
// depths, the CIE map) follows the same choice.
struct RunColour {
    bool chosen = false;
    ColourChoice choice;
};

RunColour& runColour() {
    static RunColour colour;
    return colour;
}

// Before a choice exists this falls back to the raw settings words, where -1 ends up as BT.601 and
// SDR in the table codes. Callers that want the stream's tags must run chooseRunColour first.
ColourChoice settingsColour(const WorkerDecoder* d) {
    const RunColour& run = runColour();
    if (run.chosen) return run.choice;
    ColourChoice c;
    c.primaries = qcSetting(d, QC_SETTING_COLOR_PRIMARIES);
    c.transfer = qcSetting(d, QC_SETTING_TRANSFER_CHARACTERISTICS);
    c.full_range = colorSettingsOf(d).full_range;
    return c;
}

// Settings of -1 (no video file information) leave the colour to the stream's own tags: the
// decoded frame's where it has them, else the stream parameters'.
void chooseRunColour(const WorkerDecoder* d, const InputState* is, const AVFrame* frame) {
    // The first call decides and later calls return at once, so what that call passes matters: a
    // null frame leaves only the stream parameters to supply tags.
    RunColour& run = runColour();
    if (run.chosen) return;
    StreamColourTags tags;
    if (is && is->video_st && is->video_st->codecpar) {
        const AVCodecParameters* par = is->video_st->codecpar;
        tags.primaries = par->color_primaries;
        tags.transfer = par->color_trc;
        tags.matrix = par->color_space;
        tags.full_range = par->color_range == AVCOL_RANGE_JPEG;
    }
    if (frame) {
        // A frame tag replaces the stream's only when it is specified. With stream primaries 9 and
        // an unspecified frame, 9 stays; a frame tagged 1 changes it to 1.
        if (frame->color_primaries != AVCOL_PRI_UNSPECIFIED)
            tags.primaries = frame->color_primaries;
        if (frame->color_trc != AVCOL_TRC_UNSPECIFIED) tags.transfer = frame->color_trc;
        if (frame->colorspace != AVCOL_SPC_UNSPECIFIED) tags.matrix = frame->colorspace;
        if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
            tags.full_range = frame->color_range == AVCOL_RANGE_JPEG;
    }
    run.choice = chooseColour(qcSetting(d, QC_SETTING_COLOR_PRIMARIES),
                              qcSetting(d, QC_SETTING_TRANSFER_CHARACTERISTICS),
                              colorSettingsOf(d).full_range, tags);
    run.chosen = true;
    if (run.choice.primaries_from_stream || run.choice.transfer_from_stream)
        WorkerLog("colour of the stream's tags: %s", describe(run.choice).c_str());
}

// The range comes from the caller, not the settings word, because the run's choice may have taken
// it from the stream's tags.
void buildTables(WorkerDecoder* d, ColorTables& t, int space, int transfer, int bit_depth,
                 bool full_range) {
    ColorSettings settings = colorSettingsOf(d);
    settings.full_range = full_range;
    InitColorMatrices2(t, space, transfer, tableDepth(bit_depth), settings);
}

// Builds the colour tables of a depth once; the first depth's codes go into the run's HDR
// results.
void ensureColorTables(WorkerDecoder* d, InputState* is, int bit_depth, const AVFrame* frame) {
    ColorTables& t = RunColorTables(bit_depth);
    if (t.is_initialised) return;
    // Has to be worked out before buildTables, which marks this depth as initialised and would
    // make the first build look like a later one.
    bool first = true;
    for (const int depth : {8, 10, 12})
        if (RunColorTables(depth).is_initialised) first = false;
    WorkerLog(
        "InitColorMatrices2:  qc_paramter_settings[QC_SETTING_COLOR_PRIMARIES]          = %d  ",
        qcSetting(d, QC_SETTING_COLOR_PRIMARIES));
    WorkerLog(
        "InitColorMatrices2:  qc_paramter_settings[QC_SETTING_TRANSFER_CHARACTERISTICS] = %d  ",
        qcSetting(d, QC_SETTING_TRANSFER_CHARACTERISTICS));
    // The choice must precede settingsColour, which would otherwise return the raw settings words.
    chooseRunColour(d, is, frame);
    const ColourChoice colour = settingsColour(d);
    const int space = colorSpaceFromPrimaries(colour.primaries);
    const int transfer = transferFromCharacteristics(colour.transfer);
    WorkerLog(
        "InitColorMatrices2:  color_space_601_709_2020:%d, hdr_format_SDR_HLG_PQ_SLOG:%d, "
        "bit_depth:%d",
        space, transfer, bit_depth);
    buildTables(d, t, space, transfer, bit_depth, colour.full_range);
    if (!first) return;
    // Writes 12 bytes at the start of hdr_results: table codes for space and transfer, then the
    // bit depth as passed in. A 10-bit BT.2020 PQ picture gives 2, 2, 10.
    const int32_t codes[3] = {space, transfer, bit_depth};
    std::memcpy(is->hdr_results, codes, sizeof codes);
}

}  // namespace

// One static slot each for 8, 10 and 12 bits; other depths above 8 share the 12-bit slot. The
// reference stays valid for the life of the process, and the caller must look at is_initialised
// before indexing the vectors.
ColorTables& RunColorTables(int bit_depth) {
    static ColorTables tables[3];
    const int depth = tableDepth(bit_depth);
    return tables[depth == 8 ? 0 : depth == 10 ? 1 : 2];
}

// Rebuilds without looking at is_initialised, so it must not run while other threads read this
// depth. Afterwards ensureColorTables returns at once for the depth, and so neither chooses the
// run's colour nor writes the codes into hdr_results.
void InitColorMatricesFromSettings(WorkerDecoder* d, int bit_depth) {
    const ColourChoice colour = settingsColour(d);
    buildTables(d, RunColorTables(bit_depth), colorSpaceFromPrimaries(colour.primaries),
                transferFromCharacteristics(colour.transfer), bit_depth, colour.full_range);
}

ColourChoice RunColourChoice(const WorkerDecoder* d, const InputState* is) {
    chooseRunColour(d, is, nullptr);
    return runColour().choice;
}

// Takes space and transfer as given and only the range from the run's colour. A space outside 0 to
// 3 is clamped when the tables are built.
void InitColorMatricesFromCodes(WorkerDecoder* d, int color_space, int transfer, int bit_depth) {
    buildTables(d, RunColorTables(bit_depth), color_space, transfer, bit_depth,
                settingsColour(d).full_range);
}

}  // namespace vontrix::worker

using namespace vontrix::worker;

// Gives a decoded frame its identity columns and moves the run's frame counter on. Progress is
// reported with the counter as it stood before this frame.
void ComputeFrameCRC32(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry, AVFrame* frame) {
    RunFrames& run = runFrames(is);
    const int64_t n = is->m_FrameCounter;
    // A rate of 0/1 stands for "no video stream" in both the progress and the frame facts.
    AVRational rate{0, 1};
    if (is->video_st) rate = is->video_st->r_frame_rate;

    if (progressDue(n)) {
        ProgressSource p;
        p.frame = n;
        p.position = entry->pos;
        p.input_size = is->ic && is->ic->pb ? avio_size(is->ic->pb) : 0;
        p.processes_per_file = d->vontrix.processes_per_file;
        p.chunk_start = d->vontrix.decoding_stream_offset_bytes;
        // Searching backwards from position 0 can match only there, so this is a prefix test.
        p.dektec = d->input_name.rfind("DekTecInput", 0) == 0;
        p.frame_rate = rate;
        p.image_sequence = is->image_sequence_input != 0;
        p.sequence_frames = is->image_sequence_frames;
        Vontrix_SetProgress(d->key, n, progressPercent(p));
    }

    FrameFacts facts;
    facts.pts_seconds = entry->pts;
    facts.packet_size = frame->pkt_size;
    facts.position = entry->pos;
    facts.frame_rate = rate;
    // The counter lives in InputState and is lent to the bookkeeper: set before identify, copied
    // back after it. Reading it back earlier would lose whatever identify changed.
    run.book.setFrameCounter(n);
    const FrameIdentity id = run.book.identify(frame, facts, windowOf(is));
    // Sent for the first 100 identified frames only; without usable timestamps the value is
    // uint32_t(-1), which is 4294967295.
    if (run.book.calls() <= 100) Vontrix_SetAnalysisFps(d->key, id.used_pts ? 1u : uint32_t(-1));
    for (int c = 0; c < 7; ++c) entry->result[c] = id.column[c];
    entry->interlaced = id.interlaced;
    is->m_FrameCounter = run.book.frameCounter();
    const int64_t counted = run.book.frameCounter();
    if (d->vontrix.single_frame_run)
        std::printf("Decode Frame #: %lld\n", static_cast<long long>(counted));
    // Logs the index before the counter: a counter of 200 prints 199.
    if (counted % 100 == 0) WorkerLog("Decode Frame #: %lld", static_cast<long long>(counted - 1));
}

void ConvertDecodedFrame(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry,
                         AVFrame* frame) {
    if (!entry->pictures) entry->pictures = new EntryPictures;
    RunFrames& run = runFrames(is);
    EntryPictures& pictures = *entry->pictures;
    // toAnalysis has to run first, since for 8-bit sources toDeep copies the analysis_info it
    // fills. The bit depth is read after both and then sizes the sample buffers and selects the
    // colour tables.
    run.converter.toAnalysis(frame, pictures);
    run.converter.toDeep(frame, pictures);
    entry->bit_depth = pictures.bit_depth;
    allocSampleBuffers(pictures, frame->width, frame->height, pictures.bit_depth,
                       qcSetting(d, QC_SETTING_VIDEO_ACTIVATE_EBU103V2_LOWPASS_FILTER) != 0);
    ensureColorTables(d, is, pictures.bit_depth, frame);
}

// Creates only the empty holder; the picture planes are allocated once a frame is converted.
void AllocAnalysisPictures(WorkerDecoder*, InputState*, PictureQueueEntry* entry) {
    if (!entry->pictures) entry->pictures = new EntryPictures;
}

void AllocAnalysisBuffers(WorkerDecoder* d, InputState*, PictureQueueEntry* entry) {
    if (!entry->pictures) entry->pictures = new EntryPictures;
    // An entry whose depth is still 0 gets 8-bit buffers.
    const int depth = entry->bit_depth > 8 ? entry->bit_depth : 8;
    allocSampleBuffers(*entry->pictures, entry->width, entry->height, depth,
                       qcSetting(d, QC_SETTING_VIDEO_ACTIVATE_EBU103V2_LOWPASS_FILTER) != 0);
}

// Releases the analysis planes alone; the holder, deep picture and sample buffers stay until
// FreeAnalysisBuffers.
void FreeAnalysisPictures(WorkerDecoder*, InputState*, PictureQueueEntry* entry) {
    if (entry->pictures) entry->pictures->analysis.release();
}

void FreeAnalysisBuffers(WorkerDecoder*, InputState*, PictureQueueEntry* entry) {
    delete entry->pictures;
    // Clearing the pointer lets a later call make a new holder and makes a second free harmless.
    entry->pictures = nullptr;
}
