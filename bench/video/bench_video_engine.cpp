// Runs the video check engine the way the analysis threads do (preprocessing group, then one
// analysis group per picture in flight) and prints the pictures per second, either over a
// media file decoded in the same process as the worker does, or over raw frames on stdin:
//   bench_video_engine clip.mp4 [groups threads]
//   ffmpeg -i clip -f rawvideo -pix_fmt yuv420p - | bench_video_engine 1920 1080 [groups threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "AnalysisThreadGroup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Decodes a file picture by picture with the decoder's own threads.
class FileDecoder {
  public:
    // Any failure returns early with m_ok still false, so ok() has to be checked before next() is
    // called. Whatever was opened by then is left to the destructor.
    explicit FileDecoder(const char* path) {
        if (avformat_open_input(&m_fmt, path, nullptr, nullptr) < 0) return;
        if (avformat_find_stream_info(m_fmt, nullptr) < 0) return;
        const AVCodec* codec = nullptr;
        m_stream = av_find_best_stream(m_fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (m_stream < 0) return;
        m_ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(m_ctx, m_fmt->streams[m_stream]->codecpar);
        // Zero lets libavcodec choose the number of threads itself.
        m_ctx->thread_count = 0;
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) return;
        m_pkt = av_packet_alloc();
        m_ok = true;
    }
    // These calls accept null pointers, so a decoder that failed halfway through construction is
    // released the same way.
    ~FileDecoder() {
        av_packet_free(&m_pkt);
        avcodec_free_context(&m_ctx);
        avformat_close_input(&m_fmt);
    }
    bool ok() const { return m_ok; }
    // Next picture into `frame`; false at the end.
    bool next(AVFrame* frame) {
        // Asks for a picture first and feeds a packet only when none is ready, since one packet
        // may yield no picture yet, and held-back pictures may come out later.
        for (;;) {
            int r = avcodec_receive_frame(m_ctx, frame);
            if (r == 0) return true;
            if (r == AVERROR_EOF) return false;
            // With no input left to feed, any result other than a picture ends the loop instead of
            // repeating it for ever.
            if (m_drained) return false;
            if (av_read_frame(m_fmt, m_pkt) < 0) {
                // A null packet puts the decoder into draining, so the pictures it still holds for
                // reordering come out before the end is reported.
                avcodec_send_packet(m_ctx, nullptr);
                m_drained = true;
                continue;
            }
            // Packets of other streams are dropped, but every packet read is unreferenced, or its
            // data would leak.
            if (m_pkt->stream_index == m_stream) avcodec_send_packet(m_ctx, m_pkt);
            av_packet_unref(m_pkt);
        }
    }

  private:
    AVFormatContext* m_fmt = nullptr;
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    int m_stream = -1;
    bool m_ok = false;
    bool m_drained = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s (file | width height) [analysis-groups threads-per-group]\n",
                     argv[0]);
        return 2;
    }
    // atoi gives 0 for text such as "clip.mp4", so raw input is chosen only when both leading
    // arguments are positive numbers.
    const bool fromStdin = argc > 2 && std::atoi(argv[1]) > 0 && std::atoi(argv[2]) > 0;
    std::unique_ptr<FileDecoder> decoder;
    if (!fromStdin) {
        decoder = std::make_unique<FileDecoder>(argv[1]);
        if (!decoder->ok()) {
            std::fprintf(stderr, "cannot decode %s\n", argv[1]);
            return 1;
        }
    }
    // Optional arguments start after the file name or after the size: "clip.mp4 8 3" means 8
    // groups of 3 threads, while "1920 1080" alone keeps 4 groups of 6.
    const int argBase = fromStdin ? 3 : 2;
    const int w = fromStdin ? std::atoi(argv[1]) : 0, h = fromStdin ? std::atoi(argv[2]) : 0;
    const int groupsCount = argc > argBase ? std::atoi(argv[argBase]) : 4;
    const int threads = argc > argBase + 1 ? std::atoi(argv[argBase + 1]) : 6;
    // Both sizes are zero for a file, where the ring below stays empty and the decoder's frames
    // are used instead.
    const size_t lumaBytes = size_t(w) * h, chromaBytes = size_t(w / 2) * (h / 2);
    const size_t frameBytes = lumaBytes + 2 * chromaBytes;

    EngineProjectSettings settings;
    for (int id : {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30})
        settings.video_modes[id] = 1;
    auto slots = std::make_unique<AnalysisSlotTable>();
    CpuGpuAnalyzer engine;
    engine.SetupCheckModes(settings, false);
    engine.SelectPreprocessingSteps(settings);
    engine.SetEngineSettings(settings, slots.get(), ColorLookupView{}, 8);

    // One preprocessing group per slot; the thread count is read from the engine, so the engine's
    // setup must come first.
    std::unique_ptr<AnalysisThreadGroup> pre[kAnalysisSlots];
    for (auto& g : pre) {
        g = std::make_unique<AnalysisThreadGroup>();
        g->thread_count = engine.m_pre.thread_count;
        CreatePreprocessingGroupThreads(*g, engine);
    }
    std::vector<std::unique_ptr<AnalysisThreadGroup>> groups(static_cast<size_t>(groupsCount));
    for (auto& g : groups) {
        g = std::make_unique<AnalysisThreadGroup>();
        g->thread_count = threads;
        CreateAnalysisGroupThreads(*g, engine);
    }
    // Decoded frames stay alive while their picture is in flight, as queue entries do.
    std::vector<std::vector<uint8_t>> ring(fromStdin ? kAnalysisSlots : 0,
                                           std::vector<uint8_t>(frameBytes));
    AVFrame* frames_[kAnalysisSlots] = {};
    for (auto& f : frames_) f = av_frame_alloc();
    std::vector<bool> busy(groups.size(), false);
    int64_t blackSum = 0, frames = 0;
    // Takes the finished picture's result out of its slot and frees the group. The busy flag skips
    // groups that have not been given a picture, as in the first round and at the end.
    auto collect = [&](size_t a) {
        if (!busy[a]) return;
        bool all = false;
        int job = CollectGroup(*groups[a], &all);
        blackSum += slots->slots[job].result.columns[7];
        busy[a] = false;
    };
    auto start = std::chrono::steady_clock::now();
    // Slots and groups are both handed out in turn. With 4 groups, picture 5 goes to group 1, once
    // the result of picture 1 has been collected from it.
    for (int n = 0;; ++n) {
        int slot = n % kAnalysisSlots;
        size_t a = size_t(n) % groups.size();
        collect(a);
        EnginePicture p;
        p.frame_number = n;
        if (fromStdin) {
            std::vector<uint8_t>& buf = ring[size_t(slot)];
            // A partial last picture ends the run and is not counted.
            if (std::fread(buf.data(), 1, frameBytes, stdin) != frameBytes) break;
            p.pixel_format = AV_PIX_FMT_YUV420P;
            p.width = w;
            p.height = h;
            p.planes[0] = buf.data();
            p.planes[1] = buf.data() + lumaBytes;
            p.planes[2] = buf.data() + lumaBytes + chromaBytes;
            p.pitches[0] = w;
            p.pitches[1] = p.pitches[2] = w / 2;
        } else {
            AVFrame* f = frames_[slot];
            // Lets go of the picture this slot held one round earlier, so the decoder can reuse
            // its buffer.
            av_frame_unref(f);
            if (!decoder->next(f)) break;
            p.pixel_format = f->format;
            p.width = f->width;
            p.height = f->height;
            for (int i = 0; i < 3; ++i) {
                p.planes[i] = f->data[i];
                p.pitches[i] = f->linesize[i];
            }
        }
        engine.TakePictureIntoSlot(p, slot);
        StartGroup(*pre[size_t(slot)], slot);
        bool all = false;
        // Preprocessing is collected before analysis starts on the same slot, as the analysis
        // works on what it leaves there. The analysis group is then left running while the next
        // picture is fetched.
        CollectGroup(*pre[size_t(slot)], &all);
        StartGroup(*groups[a], slot);
        busy[a] = true;
        ++frames;
    }
    // The last pictures are still in flight when input ends. They are collected before their
    // frames are freed and before the clock is read, so the rate includes their work.
    for (size_t a = 0; a < groups.size(); ++a) collect(a);
    for (auto& f : frames_) av_frame_free(&f);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate covers fetching pictures as well as checking them, so a slow decoder or pipe lowers
    // it.
    std::printf("frames %lld  seconds %.2f  fps %.1f  (blackness sum %lld)\n", (long long)frames, s,
                frames / s, (long long)blackSum);
    return 0;
}
