#include "StillImageReferences.h"

#include <memory>

#include "InitDecoder.h"
#include "WorkerDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kPathUnits = 262;

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The first picture of an image file, as 8-bit 4:4:4 planes of width x height.
bool readImage(const std::string& path, int width, int height, StillImagePlanes& out) {
    // A reference is a local file: no other protocol may be opened through its name.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    const AVCodecParameters* par = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 ||
        avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    bool have = false;
    while (!have && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(ctx.get(), packet.get()) >= 0)
            have = avcodec_receive_frame(ctx.get(), frame.get()) >= 0;
        av_packet_unref(packet.get());
    }
    if (!have && avcodec_send_packet(ctx.get(), nullptr) >= 0)
        have = avcodec_receive_frame(ctx.get(), frame.get()) >= 0;
    if (!have || frame->width <= 0 || frame->height <= 0) return false;

    std::unique_ptr<SwsContext, ScalerCloser> scaler(
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, height,
                       AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    const size_t plane = size_t(width) * size_t(height);
    out.y.assign(plane, 0);
    out.cb.assign(plane, 128);
    out.cr.assign(plane, 128);
    uint8_t* dst[4] = {out.y.data(), out.cb.data(), out.cr.data(), nullptr};
    int pitches[4] = {width, width, width, 0};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, dst, pitches);
    out.loaded = true;
    return true;
}

}  // namespace

int vontrix_load_still_image_ref_picture(const WorkerDecoder* d, int width, int height,
                                         std::vector<StillImagePlanes>& out) {
    out.clear();
    VontrixStillImageDetails still{};
    const int32_t rc = Vontrix_GetStillImageDetails(d->key, &still);
    if (rc != 0) return rc;
    int count = 0;
    for (int i = 0; i < kStillImageReferences; ++i)
        if (still.file_names[i][0]) count = i + 1;
    out.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (!still.file_names[i][0]) continue;
        const std::string path = Utf16ToUtf8(still.file_names[i], kPathUnits);
        if (!readImage(path, width, height, out[size_t(i)]))
            WorkerLog("vontrix_load_still_image_ref_picture: FAILED to open image #%d: %s ", i,
                      path.c_str());
    }
    return 0;
}
