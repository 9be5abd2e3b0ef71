// Every stored image kind through the real worker: a 642x362 clip analysed, then frames asked
// for with Vontrix_DecodeFrame in each encoder and image kind. Each file is checked by its
// magic, its size as ffprobe reads it, and for the CIE image by where the frame's red lands.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "decode_clips.h"

namespace {

constexpr int kClipWidth = 642, kClipHeight = 362;
constexpr int64_t kRedFrame = 10;  // within the first second: flat BT.709 red

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string probe(const std::string& file) {
    vt::CommandResult r = vt::run(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
        "-of csv=p=0 " +
        vt::shellQuote(file));
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r'))
        r.output.pop_back();
    return r.output;
}

// Luma (grey) samples of an image, decoded by ffmpeg.
std::string greyOf(const std::string& file) {
    return vt::run("ffmpeg -v error -i " + vt::shellQuote(file) +
                   " -f rawvideo -pix_fmt gray - 2>/dev/null")
        .output;
}

struct Format {
    uint32_t bit;
    const char* extension;
    const char* codec;
    std::string magic;
};

struct Kind {
    uint32_t bit;
    const char* suffix;
    int width, height;
};

class ImageKinds : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_clip = std::make_unique<dft::AnalysedClip>();
        const std::string media =
            vt::makeMedia("red_then_pattern_709.mp4",
                          "-f lavfi -i \"color=c=red:s=642x362:r=25:d=1[a];"
                          "testsrc2=s=642x362:r=25:d=1[b];[a][b]concat=n=2[out0]\" "
                          "-vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv420p "
                          "-c:v libx264 -preset ultrafast -qp 0 "
                          "-colorspace bt709 -color_primaries bt709 -color_trc bt709")
                .string();
        s_clip->clip = media;
        s_clip->project = wt::createProject(media, s_clip->dir, "kinds");
        ASSERT_EQ(s_clip->project.create_result, 0);
        const VontrixAnalysisSettings settings =
            wt::analysisSettings(s_clip->project, ANALYSE_VIDEO);
        s_guid = std::string(settings.video_sub_guid, strnlen(settings.video_sub_guid, 40));
        ASSERT_EQ(wt::runToEnd(s_clip->project, settings, 120).is_finished, 1);
    }
    static void TearDownTestSuite() { s_clip.reset(); }

    // Asks for frame n in the mode; the file name of each kind as the library names it.
    std::string decode(int64_t n, uint32_t mode) {
        auto request = std::make_unique<VontrixDecodeFrameRequest>();
        request->frame_number = n;
        request->store_frame_mode = mode;
        request->thumb_width = 160;
        request->thumb_height = 100;
        request->timeout_ms = dft::kTimeoutMs;
        EXPECT_EQ(Vontrix_DecodeFrame(s_clip->project.key.c_str(), request.get()), 0) << mode;
        char number[24];
        snprintf(number, sizeof number, "_%016" PRId64, n);
        return s_clip->dir.dir() + s_guid + number;
    }

    static std::unique_ptr<dft::AnalysedClip> s_clip;
    static std::string s_guid;  // the video stream's result name
};

std::unique_ptr<dft::AnalysedClip> ImageKinds::s_clip;
std::string ImageKinds::s_guid;

TEST_F(ImageKinds, EachKindInEachEncoderHasItsMagicAndSize) {
    const Format formats[] = {
        {VONTRIX_STORE_JPEG, ".jpg", "mjpeg", "\xFF\xD8\xFF"},
        {VONTRIX_STORE_PNG, ".png", "png", "\x89PNG"},
        {0, ".bmp", "bmp", "BM"},
        // Both encoder bits: JPEG, and the name says so.
        {VONTRIX_STORE_JPEG | VONTRIX_STORE_PNG, ".jpg", "mjpeg", "\xFF\xD8\xFF"},
    };
    // The stored frame's rows are padded to a multiple of 8 pixels.
    const Kind kinds[] = {{VONTRIX_STORE_FRAME, "_Frame", 648, kClipHeight},
                          {VONTRIX_STORE_THUMB, "_Thumb", 160, 100},
                          {VONTRIX_STORE_WAVE, "_Wave", 1200, 300},
                          {VONTRIX_STORE_CIE_FRAME, "_Cie", 800, 900}};
    int64_t frame = 20;
    for (const Format& f : formats) {
        uint32_t mode = f.bit | VONTRIX_STORE_CIE_MARKING;
        for (const Kind& k : kinds) mode |= k.bit;
        const std::string base = decode(++frame, mode);
        for (const Kind& k : kinds) {
            const std::string file = base + k.suffix + f.extension;
            SCOPED_TRACE(file);
            const std::string bytes = readBytes(file);
            ASSERT_GT(bytes.size(), f.magic.size());
            EXPECT_EQ(bytes.substr(0, f.magic.size()), f.magic);
            EXPECT_EQ(probe(file), std::string(f.codec) + "," + std::to_string(k.width) + "," +
                                       std::to_string(k.height));
        }
        EXPECT_FALSE(vt::fs::exists(base + "_Frame.tmp"));
    }
}

TEST_F(ImageKinds, TheCieImageOfARedFrameMarksRedOnly) {
    // BT.709 red is x 0.64, y 0.33: column 640, row 569 of the 800 x 900 image.
    auto brightest = [](const std::string& grey, int row, int col, int reach) {
        int top = 0;
        for (int r = row - reach; r <= row + reach; ++r)
            for (int c = col - reach; c <= col + reach; ++c)
                top = std::max(top, int(uint8_t(grey[size_t(r) * 800 + size_t(c)])));
        return top;
    };
    struct Style {
        const char* what;
        uint32_t bits;
        bool quiet_black;  // an interior cell no pixel has is dark
    } styles[] = {{"plain", 0, false},
                  {"marking", VONTRIX_STORE_CIE_MARKING, true},
                  {"marking on black", VONTRIX_STORE_CIE_MARKING_BLACK, true}};
    int64_t frame = kRedFrame;
    for (const Style& s : styles) {
        SCOPED_TRACE(s.what);
        const std::string file =
            decode(++frame, VONTRIX_STORE_CIE_FRAME | VONTRIX_STORE_PNG | s.bits) + "_Cie.png";
        const std::string grey = greyOf(file);
        ASSERT_EQ(grey.size(), 800u * 900u);
        // Grey near D65: coloured diagram in the plain style, dark where marking.
        const int quiet = brightest(grey, 899 - 330, 312, 2);
        if (s.quiet_black)
            EXPECT_LT(quiet, 20);
        else
            EXPECT_GT(quiet, 80);
        // In the black style only the marks show, so the red mark is the brightest spot.
        if (s.bits == VONTRIX_STORE_CIE_MARKING_BLACK) {
            EXPECT_GT(brightest(grey, 569, 640, 8), 40);
            EXPECT_LT(brightest(grey, 899 - 600, 300, 8), 10) << "BT.709 green corner";
        }
    }
}

}  // namespace
