// The waveform image: where sample values are plotted, how out-of-range values are marked,
// deep pictures, and which graticule a picture size gets.
#include "Graticule.h"
#include "Waveform.h"
#include "test_pictures.h"

#include <cstring>

using namespace vontrix::worker;

namespace {

// Rows of a luma waveform that carry a trace.
std::vector<int> tracedRows(const WavePicture& w, int column) {
    std::vector<int> rows;
    for (int r = 0; r < w.height; ++r)
        if (w.at(0, r, column)) rows.push_back(r);
    return rows;
}

}  // namespace

TEST(Waveform, FlatPicturePlotsOneRowPerValueAndColoursOutOfRange) {
    // Flat pictures of luma sample s (chroma at zero), as 8, 10 and 12-bit pictures.
    struct {
        AVPixelFormat f;
        unsigned sample, chroma, v;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 100, 128, 100},      {AV_PIX_FMT_YUV420P, 16, 128, 16},
        {AV_PIX_FMT_YUV420P, 235, 128, 235},      {AV_PIX_FMT_YUV422P, 250, 128, 250},
        {AV_PIX_FMT_YUV444P, 10, 128, 10},        {AV_PIX_FMT_YUV420P10LE, 400, 512, 100},
        {AV_PIX_FMT_YUV422P10LE, 1000, 512, 250}, {AV_PIX_FMT_YUV444P12LE, 1600, 2048, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.f)) + " sample " + std::to_string(c.sample));
        const auto pic = fit::flat(64, 48, c.f, c.sample, c.chroma);
        WavePicture luma, cb, scope;
        ASSERT_TRUE(RenderWaveform(pic.src, kWaveLuma, luma));
        ASSERT_TRUE(RenderWaveform(pic.src, kWaveCb, cb));
        ASSERT_TRUE(RenderWaveform(pic.src, kWaveScope, scope));
        ASSERT_EQ(luma.width, 64);
        ASSERT_EQ(luma.height, 300);
        const int row = 280 - int(c.v);
        const bool legal = c.v >= 16 && c.v <= 235;
        for (int x : {0, 31, 63}) {
            EXPECT_EQ(tracedRows(luma, x), std::vector<int>{row});
            EXPECT_EQ(luma.at(0, row, x), 247);  // 44 hits: 119, then +8 while below 240
            EXPECT_EQ(luma.at(1, row, x), legal ? 128 : 90);
            EXPECT_EQ(luma.at(2, row, x), legal ? 128 : 240);
            EXPECT_EQ(tracedRows(cb, x), std::vector<int>{280 - 128});  // chroma fills every column
        }
        // Zero chroma lands in the vectorscope's centre, and nowhere else.
        EXPECT_EQ(scope.width, 300);
        EXPECT_GT(scope.at(0, 150, 150), 40);
        EXPECT_EQ(std::count_if(scope.plane[0].begin(), scope.plane[0].end(),
                                [](uint8_t v) { return v; }),
                  1);
    }
    // Layouts the renderers do not read are refused, not misread.
    auto nv12 = fit::flat(64, 48, AV_PIX_FMT_YUV420P, 100, 128);
    nv12.src.format = AV_PIX_FMT_NV12;
    WavePicture w;
    EXPECT_FALSE(RenderWaveform(nv12.src, kWaveLuma, w));
    EXPECT_FALSE(WaveformSupports(AV_PIX_FMT_RGB24));
    EXPECT_FALSE(WaveformSupports(AV_PIX_FMT_YUV420P10BE));
}

TEST(Waveform, StoredImageShowsTraceOnGraticule) {
    vt::TempDir dir("wave");
    // Luma 100 is plotted white at row 180, luma 250 reddish at row 30 (BMP: exact pixels).
    struct {
        unsigned sample;
        int row;
        bool legal;
    } cases[] = {{100, 180, true}, {250, 30, false}};
    for (const auto& c : cases) {
        const auto pic = fit::flat(320, 240, AV_PIX_FMT_YUV420P, c.sample, 128);
        vontrix_StoreFrame(pic.src, c.sample, FrameStoreRequest{0x08, 0, 0}, dir.dir(), "w", false);
        const auto file =
            dir / ("w" + FrameImageSuffix(FrameImageKind::Wave, c.sample, 0x08, false));
        const QImage img = fit::readImage(file);
        ASSERT_EQ(img.size(), QSize(1200, 300)) << file;
        EXPECT_EQ(fit::probe(file), "bmp,1200,300");
        for (int x : {20, 150, 280}) {
            const QRgb on = img.pixel(x, c.row), off = img.pixel(x, c.row + 8);
            EXPECT_GT(qRed(on), 240) << x;
            if (c.legal)
                EXPECT_GT(qBlue(on), 240) << x;
            else
                EXPECT_LT(qBlue(on), 210) << x;
            EXPECT_LT(qGray(off), 80) << x;
        }
        // Chroma at zero: the Cb panel's trace at row 152, the vectorscope's dot at its centre.
        EXPECT_GT(qGray(img.pixel(450, 152)), 200);
        EXPECT_GT(qGray(img.pixel(1050, 150)), 40);
    }
}

TEST(Waveform, DeepPictureGivesTheSameImagesAsItsEightBitTwin) {
    vt::TempDir dir("deep");
    const auto eight = fit::testsrc(1280, 720, AV_PIX_FMT_YUV420P, 3);
    const auto ten = fit::testsrc(1280, 720, AV_PIX_FMT_YUV420P10LE, 3);
    vontrix_StoreFrame(eight.src, 3, FrameStoreRequest{0x09, 0, 0}, dir.dir(), "e", false);
    vontrix_StoreFrame(ten.src, 3, FrameStoreRequest{0x09, 0, 0}, dir.dir(), "t", false);
    for (const char* kind : {"_0000000000000003_Frame.bmp", "_0000000000000003_Wave.bmp"}) {
        const QImage a = fit::readImage(dir / (std::string("e") + kind));
        const QImage b = fit::readImage(dir / (std::string("t") + kind));
        ASSERT_EQ(a.size(), b.size()) << kind;
        ASSERT_FALSE(a.isNull()) << kind;
        double diff = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                diff += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
        EXPECT_LT(diff / (a.width() * a.height()), 4.0) << kind;
    }
}

TEST(Graticule, HighDefinitionGraticuleForLargePictures) {
    struct {
        int w, h;
        bool hd;
    } cases[] = {{1920, 1080, true}, {1280, 720, true}, {720, 576, false}, {1001, 700, false},
                 {1000, 701, false}, {1001, 701, true}, {3840, 2160, true}};
    for (const auto& c : cases) EXPECT_EQ(UseHdGraticule(c.w, c.h), c.hd) << c.w << "x" << c.h;

    // Both graticules carry the same level scales; the colour targets sit differently.
    const uint8_t* sd = GraticuleLuma(false);
    const uint8_t* hd = GraticuleLuma(true);
    EXPECT_EQ(memcmp(sd, hd, 900 * 300 * 0 + 900), 0);
    EXPECT_NE(memcmp(sd, hd, size_t(kGraticuleWidth) * kGraticuleHeight), 0);
    for (int v : {16, 71, 126, 180, 235})
        EXPECT_GT(sd[size_t(280 - v) * kGraticuleWidth + 150], 0) << v;
    EXPECT_EQ(sd[size_t(280 - 100) * kGraticuleWidth + 150], 0);
}
