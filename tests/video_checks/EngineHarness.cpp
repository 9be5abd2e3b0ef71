/*
 * Turns clips into raw frames held in memory and drives the check engine over them. The clip
 * makers end in DecodeRaw, which has ffmpeg write a raw file and cuts it into equal frames;
 * RawVideo::picture then describes one frame as the engine's input. RunEngine configures the
 * engine first, then puts each picture into a slot, preprocesses it and hands the slot to an
 * analysis group. Slots and groups are reused in rotation, so an old result has to be collected
 * before its group starts again.
 */
#include "EngineHarness.h"

#include "ColorLookupOf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "AnalysisThreadGroup.h"
#include "ColorTables.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

// The planes point into frames[n] and nothing is copied, so the RawVideo must stay alive and
// unchanged while the picture is in use. n must be a valid frame index.
EnginePicture RawVideo::picture(int n) const {
    EnginePicture p;
    const uint8_t* base = frames[size_t(n)].data();
    p.frame_number = n;
    p.pixel_format = pixel_format;
    p.width = width;
    p.height = height;
    p.planes[0] = base;
    // The planes follow each other without padding. In a 320 x 240 8-bit 4:2:0 frame, Cb starts at
    // byte 76800 and Cr at 76800 + 160 * 120 = 96000.
    p.planes[1] = base + size_t(width) * height * bytes_per_sample;
    p.planes[2] = p.planes[1] + size_t(chroma_width) * chroma_height * bytes_per_sample;
    p.pitches[0] = width * bytes_per_sample;
    p.pitches[1] = p.pitches[2] = chroma_width * bytes_per_sample;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pixel_format));
    if (d && !(d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->nb_components >= 3) {
        // Packed samples: one plane of whole pixels.
        p.planes[1] = p.planes[2] = nullptr;
        p.pitches[0] = width * d->comp[0].step;
        p.pitches[1] = p.pitches[2] = 0;
    }
    p.columns[0] = n;
    p.columns[1] = n * 40;
    return p;
}

RawVideo DecodeRaw(const vt::fs::path& media, const std::string& pixFmt, int width, int height) {
    RawVideo v;
    AVPixelFormat fmt = av_get_pix_fmt(pixFmt.c_str());
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    // An unknown format marks the test as failed and gives a video without frames, for which
    // RunEngine returns an empty list.
    if (!d) {
        ADD_FAILURE() << "unknown pixel format " << pixFmt;
        return v;
    }
    v.width = width;
    v.height = height;
    v.pixel_format = fmt;
    v.bytes_per_sample = d->comp[0].depth > 8 ? 2 : 1;
    // Negating before and after the shift rounds up, so an odd size keeps its last chroma column:
    // width 321 with a shift of 1 gives 161, not 160.
    v.chroma_width = -((-width) >> d->log2_chroma_w);
    v.chroma_height = -((-height) >> d->log2_chroma_h);
    const size_t frameBytes =
        (size_t(width) * height + 2 * size_t(v.chroma_width) * v.chroma_height) *
        v.bytes_per_sample;

    vt::fs::path raw = media;
    raw += "." + pixFmt + ".raw";
    // A raw file that already exists is read as it is, without running ffmpeg again.
    if (!vt::fs::exists(raw)) {
        vt::CommandResult r = vt::run("ffmpeg -hide_banner -loglevel error -nostdin -y -i " +
                                      vt::shellQuote(media.string()) + " -f rawvideo -pix_fmt " +
                                      pixFmt + " -s " + std::to_string(width) + "x" +
                                      std::to_string(height) + " " + vt::shellQuote(raw.string()));
        if (r.exit_code != 0) {
            ADD_FAILURE() << "decoding " << media << " failed: " << r.output;
            return v;
        }
    }
    std::ifstream in(raw, std::ios::binary);
    for (;;) {
        std::vector<uint8_t> f(frameBytes);
        // A short read ends the loop, so an incomplete frame at the end of the file is dropped.
        if (!in.read(reinterpret_cast<char*>(f.data()), std::streamsize(frameBytes))) break;
        v.frames.push_back(std::move(f));
    }
    return v;
}

RawVideo MakeRaw(const std::string& name, const std::string& args, const std::string& pixFmt,
                 int width, int height) {
    return DecodeRaw(vt::makeMedia(name, args), pixFmt, width, height);
}

RawVideo GeqClip(const std::string& name, const std::string& geq, double seconds,
                 const std::string& pixFmt) {
    // The format filter stands before geq so that the expression works on samples of pixFmt and
    // its values are in that format's range.
    return MakeRaw(name,
                   "-f lavfi -i \"color=c=black:s=320x240:r=25:d=" + std::to_string(seconds) +
                       ",format=" + pixFmt + ",geq=" + geq + "\" -c:v ffv1",
                   pixFmt, 320, 240);
}

EngineProjectSettings SettingsWith(std::initializer_list<int> ids, int mode) {
    EngineProjectSettings s;
    for (int id : ids) s.video_modes[id] = mode;
    return s;
}

std::vector<VqaFrameResult> RunEngine(const RawVideo& video, const EngineProjectSettings& settings,
                                      const EngineRun& run) {
    std::vector<VqaFrameResult> results(video.frames.size());
    if (video.frames.empty()) return results;
    auto slots = std::make_unique<AnalysisSlotTable>();
    CpuGpuAnalyzer engine;
    engine.m_timing_log_path = run.timing_log;
    engine.m_gpu = run.gpu;
    engine.SetupCheckModes(settings, run.gpu != nullptr);
    const int minFreeSlots = engine.SelectPreprocessingSteps(settings);
    const int depth = av_pix_fmt_desc_get(AVPixelFormat(video.pixel_format))->comp[0].depth;
    vontrix::worker::ColorTables tables;
    ColorLookupView lookup = run.lookup;
    // Without tables from the caller, they are built here for the clip's bit depth. The tables
    // object is declared outside this branch so that it lives as long as the engine run that uses
    // the view.
    if (!lookup.red_offset_by_cr) {
        vontrix::worker::InitColorMatrices2(tables, run.colour_space, vontrix::worker::kSdr, depth,
                                            {});
        lookup = ColorLookupOf(tables);
    }
    engine.SetEngineSettings(settings, slots.get(), lookup, depth);
    engine.TakeStillImages(run.still_images, video.width, video.height);

    for (AnalysisSlot& s : slots->slots) {
        s.transfer_kind = run.transfer_kind;
        s.primaries_kind = run.primaries_kind;
        // Both conditions are needed: an HLG or PQ transfer with BT.709 primaries leaves the flag
        // off.
        s.hdr_flag = run.transfer_kind > 0 && run.primaries_kind > 1;
    }
    constexpr int kPreGroups = kAnalysisSlots;
    std::unique_ptr<AnalysisThreadGroup> pre[kPreGroups];
    for (auto& g : pre) {
        g = std::make_unique<AnalysisThreadGroup>();
        g->thread_count = std::min(engine.m_pre.thread_count, run.preprocessing_threads_cap);
        CreatePreprocessingGroupThreads(*g, engine);
    }
    // As in the worker, a picture goes into a slot only while the minimum of slots stays free,
    // so that the pictures before the ones in the checks are still there to be compared with.
    const int inFlight = std::max(1, std::min(run.analysis_groups, kAnalysisSlots - minFreeSlots));
    std::vector<std::unique_ptr<AnalysisThreadGroup>> groups(static_cast<size_t>(inFlight));
    for (auto& g : groups) {
        g = std::make_unique<AnalysisThreadGroup>();
        g->thread_count = run.threads_per_group;
        CreateAnalysisGroupThreads(*g, engine);
    }
    // Pictures in flight: one per analysis group; a group is collected before it is reused,
    // so results come back in picture order.
    std::vector<int> pictureOfGroup(groups.size(), -1);
    auto collect = [&](size_t a) {
        // A value of -1 marks a group with nothing to collect, as in the first round and when
        // there are fewer pictures than groups.
        if (pictureOfGroup[a] < 0) return;
        bool all = false;
        int job = CollectGroup(*groups[a], &all);
        EXPECT_TRUE(all);
        results[size_t(pictureOfGroup[a])] = slots->slots[job].result;
        pictureOfGroup[a] = -1;
    };
    const int n = int(video.frames.size());
    for (int i = 0; i < n; ++i) {
        int slot = i % kAnalysisSlots;
        size_t a = size_t(i) % groups.size();
        // Collecting first frees the group and also protects the slot: there are no more groups
        // than slots, so the picture that last used this slot has been collected by now.
        collect(a);
        EXPECT_GE(engine.TakePictureIntoSlot(video.picture(i), slot), 0.0);
        AnalysisThreadGroup& pg = *pre[size_t(i) % kPreGroups];
        StartGroup(pg, slot);
        bool all = false;
        // Preprocessing is collected before the analysis group starts on the same slot, because
        // the analysis works on what preprocessing leaves there.
        CollectGroup(pg, &all);
        EXPECT_TRUE(all);
        StartGroup(*groups[a], slot);
        pictureOfGroup[a] = i;
    }
    // The remaining groups are emptied oldest picture first. With 10 pictures and 3 groups the
    // walk starts at group 1, which holds picture 7, then takes 8 and 9.
    for (size_t k = 0; k < groups.size(); ++k) collect((size_t(n) + k) % groups.size());
    if (run.cie_map) *run.cie_map = CieStreamMap(*slots);
    return results;
}

std::string FfmpegFilterLog(const vt::fs::path& media, const std::string& filter) {
    vt::CommandResult r =
        vt::run("ffmpeg -hide_banner -nostdin -i " + vt::shellQuote(media.string()) + " -vf " +
                vt::shellQuote(filter) + " -f null -");
    // A failing ffmpeg run fails the test but doesn't stop it; the caller still gets the log.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}
