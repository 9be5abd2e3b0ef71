// Frame conversion: analysis and deep pictures for the check engine, across changes of
// picture size and pixel format within one stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AnalysisPicture.h"
#include "OwnedFrame.h"
#include "test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

using namespace vontrix::worker;

namespace {

// A frame of one pixel format filled with a value in every sample.
Frame flatFrame(int w, int h, AVPixelFormat format, uint16_t luma) {
    Frame f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = format;
    // A failed allocation only marks the test as failed, because ASSERT_EQ cannot be used in a
    // function that returns a value.
    EXPECT_EQ(av_frame_get_buffer(f.get(), 32), 0);
    const int depth = bitDepthOf(format);
    // Planes are filled up to the first missing one: three for planar YUV, two for NV12, one for
    // packed RGBA.
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        // Planes 1 and 2 have the subsampled height, rounded up so that an odd last line keeps its
        // chroma. Plane 3 is alpha and as tall as the luma.
        const int rows =
            p == 0 || p == 3 ? h : AV_CEIL_RSHIFT(h, av_pix_fmt_desc_get(format)->log2_chroma_h);
        for (int y = 0; y < rows; ++y) {
            uint8_t* line = f->data[p] + ptrdiff_t(y) * f->linesize[p];
            // Planes other than the first get the middle of the range, which is neutral chroma:
            // 128 at 8 bits, 512 at 10.
            const uint16_t v = p == 0 ? luma : uint16_t(1 << (depth - 1));
            // Whole lines are filled, padding included, so no chroma width has to be worked out.
            // Above 8 bits a sample takes two bytes and memset could not write it.
            if (depth > 8)
                for (int x = 0; x < f->linesize[p] / 2; ++x) std::memcpy(line + 2 * x, &v, 2);
            else
                std::memset(line, v, size_t(f->linesize[p]));
        }
    }
    return f;
}

TEST(FrameConversion, AnalysisFormatsFollowTheSource) {
    const struct {
        AVPixelFormat source;
        AVPixelFormat analysis;
        int chroma_format;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, kChroma420},
        {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P, kChroma420},
        {AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_YUV444P, kChroma444},
        {AV_PIX_FMT_YUVA444P, AV_PIX_FMT_YUV444P, kChroma444},
        {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P, kChroma422},
        {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV422P, kChroma422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.source));
        EXPECT_EQ(analysisFormatFor(c.source), c.analysis);
        // Each case gets a new entry and converter, so no result can come from buffers or settings
        // left by the case before.
        EntryPictures entry;
        FrameConverter converter;
        Frame f = flatFrame(64, 36, c.source, c.source == AV_PIX_FMT_YUV420P10LE ? 512 : 100);
        ASSERT_EQ(converter.toAnalysis(f.get(), entry), 0);
        const AnalysisPictureInfo& info = entry.analysis_info;
        EXPECT_EQ(info.format, c.analysis);
        EXPECT_EQ(info.chroma_format, c.chroma_format);
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 36);
        // NV12 shows why the sizes follow the analysis format and not the source: its chroma is
        // 32x18, but as 4:2:2 it must come out as 32x36.
        EXPECT_EQ(info.chroma_width, c.chroma_format == kChroma444 ? 64 : 32);
        EXPECT_EQ(info.chroma_height, c.chroma_format == kChroma420 ? 18 : 36);
        EXPECT_EQ(info.bit_depth, 8);
        EXPECT_EQ(info.ready, 1);
        if (c.source == AV_PIX_FMT_YUV420P10LE) {
            EXPECT_EQ(info.plane[0][64 * 20 + 7], 128);  // 10-bit 512 is 8-bit 128
        }
        // With source and analysis format the same, the samples must arrive unchanged.
        if (c.source == AV_PIX_FMT_YUV420P) {
            EXPECT_EQ(info.plane[0][5], 100);
        }
    }
}

TEST(FrameConversion, DeepPictureForMoreThanEightBits) {
    EntryPictures entry;
    FrameConverter converter;
    Frame ten = flatFrame(48, 32, AV_PIX_FMT_YUV420P10LE, 940);
    // The entry and converter are shared by the three frames below, so each step also has to
    // replace the depth and format that the previous one left. The analysis picture is made before
    // the deep one each time.
    ASSERT_EQ(converter.toAnalysis(ten.get(), entry), 0);
    ASSERT_EQ(converter.toDeep(ten.get(), entry), 0);
    EXPECT_EQ(entry.bit_depth, 10);
    EXPECT_EQ(entry.deep_info.format, AV_PIX_FMT_YUV420P10LE);
    EXPECT_EQ(entry.deep_info.bit_depth, 10);
    uint16_t sample = 0;
    // Sample 10 starts at byte 20, as deep samples take two bytes. Copying the bytes avoids
    // reading a uint16_t through a byte pointer.
    std::memcpy(&sample, entry.deep_info.plane[0] + 2 * 10, 2);
    EXPECT_EQ(sample, 940);

    // Sources of 16 bits are brought down to 12, so the deep format differs from the source format
    // here.
    Frame twelve = flatFrame(48, 32, AV_PIX_FMT_YUV444P16LE, 60000);
    ASSERT_EQ(converter.toAnalysis(twelve.get(), entry), 0);
    ASSERT_EQ(converter.toDeep(twelve.get(), entry), 0);
    EXPECT_EQ(entry.bit_depth, 12);
    EXPECT_EQ(entry.deep_info.format, AV_PIX_FMT_YUV444P12LE);

    Frame eight = flatFrame(48, 32, AV_PIX_FMT_YUV420P, 50);
    ASSERT_EQ(converter.toAnalysis(eight.get(), entry), 0);
    ASSERT_EQ(converter.toDeep(eight.get(), entry), 0);
    EXPECT_EQ(entry.bit_depth, 8);
    // At 8 bits the deep picture is the analysis picture itself: both point to the same plane, so
    // the deep one is valid only as long as that buffer is.
    EXPECT_EQ(entry.deep_info.plane[0], entry.analysis_info.plane[0]);

    // Ten-bit samples need two bytes, so a plane takes 48 x 32 x 2 = 3072 bytes. The planes lie
    // back to back in one block, which puts plane 3 three plane sizes after the start.
    ASSERT_TRUE(allocSampleBuffers(entry, 48, 32, 10, true));
    EXPECT_EQ(entry.plane_bytes, 48u * 32u * 2u);
    EXPECT_EQ(entry.sample_planes[3], entry.samples + 3 * entry.plane_bytes);
    EXPECT_NE(entry.lowpass_planes[0], nullptr);
}

TEST(FrameConversion, SizeAndFormatChangesMidStream) {
    // One entry and one converter live through the whole sequence. It grows the picture, changes
    // only the format, moves to RGB, then shrinks again, so stale sizes, buffers or conversion
    // settings would show.
    EntryPictures entry;
    FrameConverter converter;
    const struct {
        int w, h;
        AVPixelFormat format;
    } sequence[] = {{720, 576, AV_PIX_FMT_YUV420P},       {1920, 1080, AV_PIX_FMT_YUV420P},
                    {1920, 1080, AV_PIX_FMT_YUV422P10LE}, {320, 240, AV_PIX_FMT_RGBA},
                    {1280, 720, AV_PIX_FMT_YUV420P},      {720, 576, AV_PIX_FMT_YUV420P}};
    for (const auto& s : sequence) {
        Frame f = flatFrame(s.w, s.h, s.format, s.format == AV_PIX_FMT_RGBA ? 200 : 90);
        ASSERT_EQ(converter.toAnalysis(f.get(), entry), 0);
        ASSERT_EQ(converter.toDeep(f.get(), entry), 0);
        EXPECT_EQ(entry.analysis_info.width, s.w);
        EXPECT_EQ(entry.analysis_info.height, s.h);
        EXPECT_EQ(entry.analysis_info.color_model, s.format == AV_PIX_FMT_RGBA ? 2 : 0);
        // The last line of the picture is there and converted.
        const uint8_t* last =
            entry.analysis_info.plane[0] + ptrdiff_t(s.h - 1) * entry.analysis_info.luma_stride;
        // Only this format passes through without conversion and keeps its exact value. The 10-bit
        // 90, for example, would become about 22 at 8 bits.
        if (s.format == AV_PIX_FMT_YUV420P) {
            EXPECT_EQ(last[s.w - 1], 90);
        }
    }
}

// Decodes every video frame of a file into the converter.
int convertFile(const std::string& path, std::vector<std::pair<int, int>>& sizes) {
    AVFormatContext* fmt = nullptr;
    // An input that cannot be opened gives -1, which tells it apart from a file with no converted
    // frames, which gives 0.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Both outlast the decoding loop, so a size change inside the file meets the buffers of the
    // earlier size.
    EntryPictures entry;
    FrameConverter converter;
    int frames = 0;
    auto drain = [&] {
        // One packet can yield no frame or several, so frames are taken until the decoder wants
        // more input or has ended.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (converter.toAnalysis(frame, entry) == 0 && converter.toDeep(frame, entry) == 0) {
                ++frames;
                // A size is noted only when it differs from the last one noted: 25 SD frames
                // followed by 25 HD frames give two entries, not fifty.
                if (sizes.empty() || sizes.back() != std::make_pair(frame->width, frame->height))
                    sizes.emplace_back(frame->width, frame->height);
            }
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        // A packet the decoder refuses is skipped and reading goes on, so damage at the join of
        // two recordings does not end the run.
        if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) == 0) drain();
        av_packet_unref(pkt);
    }
    // A null packet tells the decoder that the input has ended. The drain that follows fetches
    // frames it still held back for reordering, which would otherwise be missing from the count.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return frames;
}

TEST(FrameConversion, TransportStreamThatSwitchesFromSdToHd) {
    const auto sd = vt::makeMedia("sd.ts",
                                  "-f lavfi -i testsrc2=size=720x576:rate=25:duration=1 "
                                  "-c:v mpeg2video -pix_fmt yuv420p -f mpegts");
    // The second part changes the chroma format to 4:2:2 as well as the size.
    const auto hd = vt::makeMedia("hd.ts",
                                  "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=1 "
                                  "-c:v mpeg2video -pix_fmt yuv422p -f mpegts");
    const auto both = vt::workDir() / "sd_hd.ts";
    // Transport streams are sequences of fixed-size packets, so plain concatenation gives a file
    // that can still be read.
    ASSERT_EQ(vt::run("cat " + vt::shellQuote(sd.string()) + " " + vt::shellQuote(hd.string()) +
                      " > " + vt::shellQuote(both.string()))
                  .exit_code,
              0);
    std::vector<std::pair<int, int>> sizes;
    // The two parts hold 25 frames each. Asking for 40 of the 50 leaves room for frames lost
    // around the join.
    EXPECT_GE(convertFile(both.string(), sizes), 40);
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes.front(), std::make_pair(720, 576));
    EXPECT_EQ(sizes.back(), std::make_pair(1920, 1080));
}

}  // namespace
