// The frame store as the worker uses it: names, sizes and formats of the written images, when
// images are (not) rewritten, and what happens with bad folders, names and encodes.
#include "test_pictures.h"

#include <sys/stat.h>

using namespace vontrix::worker;
using fit::listFolder;
using fit::probe;
using fit::readImage;

namespace {

const std::string kPrefix = "0b2c6a4e-1f3d-4c55-9a7e-2d8f1c3b5a60";

// GoogleTest builds a new fixture for each test, so a test starts with a folder of its own; the
// exact folder listings below depend on that. out is initialised from dir, so it has to stay
// declared after it.
struct StoreFrameTest : ::testing::Test {
    vt::TempDir dir{"store"};
    std::string out = dir.dir();
    // The tests expect 1 both after a successful store and after a refused one, so the result does
    // not tell whether anything was written; the folder has to be looked at.
    int store(const fit::OwnedPicture& p, int64_t frame, uint32_t mode, int w = 0, int h = 0,
              bool full = false, const std::string& prefix = kPrefix) {
        return vontrix_StoreFrame(p.src, frame, FrameStoreRequest{mode, w, h}, out, prefix, full);
    }
};

// Keeps the nanoseconds, so that two stores within the same second can be told apart. If stat
// fails, the zeroed struct gives time 0.
timespec mtimeOf(const vt::fs::path& f) {
    struct stat st {};
    stat(f.c_str(), &st);
    return st.st_mtim;
}

}  // namespace

TEST_F(StoreFrameTest, JpegRequestWritesFrameThumbAndWaveUnderTheLibraryNames) {
    const auto pic = fit::testsrc(1920, 1080, AV_PIX_FMT_YUV420P);
    // As the tests here use the mode, 0x01 asks for the frame image, 0x02 for the thumbnail and
    // 0x08 for the waveform, while 0x04 selects JPEG; 0x0F therefore gives three images in one
    // format.
    EXPECT_EQ(store(pic, 7, 0x0F), 1);

    const std::string base = kPrefix + "_0000000000000007";
    // listFolder sorts, so the expected names stand in alphabetical order. Comparing the whole
    // list also shows that no other file was left.
    EXPECT_EQ(
        listFolder(dir.path()),
        (std::vector<std::string>{base + "_Frame.jpg", base + "_Thumb.jpg", base + "_Wave.jpg"}));
    struct {
        std::string suffix;
        int w, h;
    } expected[] = {{"_Frame.jpg", 1920, 1080}, {"_Thumb.jpg", 152, 104}, {"_Wave.jpg", 1200, 300}};
    for (const auto& e : expected) {
        const auto file = dir / (base + e.suffix);
        EXPECT_EQ(readImage(file).size(), QSize(e.w, e.h)) << e.suffix;
        // The name proves nothing about the content; ffprobe reports the codec it finds in the
        // file itself.
        EXPECT_EQ(probe(file), "mjpeg," + std::to_string(e.w) + "," + std::to_string(e.h))
            << e.suffix;
    }
    // The stored frame shows the picture: testsrc2's frame is far from flat.
    const QImage frame = readImage(dir / (base + "_Frame.jpg"));
    EXPECT_NE(frame.pixel(200, 540), frame.pixel(1700, 540));
}

TEST_F(StoreFrameTest, ThumbnailSizeFollowsTheRequest) {
    // Heights come down to a multiple of four (150 to 148, 103 to 100). A zero or negative value
    // on one side replaces both sides with 152x104, as 200x0 and -8x100 show.
    struct {
        int w, h, out_w, out_h;
    } cases[] = {{200, 150, 200, 148}, {0, 0, 152, 104},   {160, 100, 160, 100},
                 {161, 103, 160, 100}, {200, 0, 152, 104}, {-8, 100, 152, 104}};
    const auto pic = fit::testsrc(720, 576, AV_PIX_FMT_YUV422P);
    int64_t frame = 0;
    for (const auto& c : cases) {
        const ImageSize s = ThumbnailSize(FrameStoreRequest{0x02, c.w, c.h});
        EXPECT_EQ(s.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.out_h) << c.w << "x" << c.h;
        store(pic, ++frame, 0x06, c.w, c.h);
        const auto file =
            dir / (kPrefix + FrameImageSuffix(FrameImageKind::Thumb, frame, 0x06, false));
        EXPECT_EQ(readImage(file).size(), QSize(c.out_w, c.out_h)) << c.w << "x" << c.h;
    }
}

TEST_F(StoreFrameTest, FormatBitsChooseEncoderAndExtension) {
    struct {
        uint32_t mode;
        const char* ext;
        const char* codec;
    } cases[] = {{0x03, ".bmp", "bmp"},
                 {0x13, ".png", "png"},
                 {0x07, ".jpg", "mjpeg"},
                 {0x17, ".jpg", "mjpeg"}};  // both bits: JPEG, as the library looks for ".jpg"
    const auto pic = fit::testsrc(640, 360, AV_PIX_FMT_YUV444P);
    int64_t frame = 100;
    for (const auto& c : cases) {
        // Modes 0x07 and 0x17 both write ".jpg" names. With a shared frame number the second would
        // meet the first one's frame image, which is not rewritten.
        store(pic, ++frame, c.mode, 160, 100);
        for (const char* kind : {"_Frame", "_Thumb"}) {
            char number[32];
            snprintf(number, sizeof number, "_%016lld", static_cast<long long>(frame));
            const auto file = dir / (kPrefix + number + kind + c.ext);
            // kind[1] is 'F' or 'T': the frame image keeps the picture's 640x360, the thumbnail
            // has the requested 160x100.
            const int w = kind[1] == 'F' ? 640 : 160, h = kind[1] == 'F' ? 360 : 100;
            EXPECT_EQ(probe(file),
                      std::string(c.codec) + "," + std::to_string(w) + "," + std::to_string(h))
                << file;
        }
    }
    // Four modes with two images each.
    EXPECT_EQ(listFolder(dir.path()).size(), 8u);  // no temporary file stays behind
}

TEST_F(StoreFrameTest, WidthNotDivisibleByEightIsPaddedWithBlack) {
    const auto pic = fit::flat(100, 60, AV_PIX_FMT_YUV444P, 180, 128);
    // BMP and PNG keep pixels exactly, so the padding can be compared with pure black; JPEG would
    // blur the edge.
    for (uint32_t mode : {0x01u, 0x11u}) {
        vt::TempDir sub("pad");
        vontrix_StoreFrame(pic.src, 3, FrameStoreRequest{mode, 0, 0}, sub.dir(), kPrefix, false);
        const auto file = sub / (kPrefix + FrameImageSuffix(FrameImageKind::Frame, 3, mode, false));
        const QImage img = readImage(file);
        // 100 goes up to 104, the next multiple of eight. This is an ASSERT because the pixel
        // reads below need an image of that size.
        ASSERT_EQ(img.size(), QSize(104, 60)) << file;
        for (int y : {0, 30, 59}) {
            EXPECT_GT(qGray(img.pixel(99, y)), 150) << "picture column, row " << y;
            // The mask drops the alpha byte of the QRgb value and leaves red, green and blue.
            for (int x = 100; x < 104; ++x)
                EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
        }
    }
}

TEST_F(StoreFrameTest, SecondStoreKeepsFrameImageButRewritesThumbnail) {
    const auto first = fit::testsrc(320, 240, AV_PIX_FMT_YUV420P);
    const auto second = fit::flat(320, 240, AV_PIX_FMT_YUV420P, 40, 200);
    store(first, 5, 0x07);
    const auto frame_file = dir / (kPrefix + "_0000000000000005_Frame.jpg");
    const auto thumb_file = dir / (kPrefix + "_0000000000000005_Thumb.jpg");
    const std::string frame_bytes = vt::readFile(frame_file),
                      thumb_bytes = vt::readFile(thumb_file);
    const timespec frame_time = mtimeOf(frame_file);

    store(second, 5, 0x07);
    EXPECT_EQ(vt::readFile(frame_file), frame_bytes);
    const timespec after = mtimeOf(frame_file);
    // The second picture differs, so equal bytes already show that the old image stayed; the equal
    // time also rules out a rewrite with the same content.
    EXPECT_TRUE(after.tv_sec == frame_time.tv_sec && after.tv_nsec == frame_time.tv_nsec);
    EXPECT_NE(vt::readFile(thumb_file), thumb_bytes);
}

TEST_F(StoreFrameTest, FullModeUsesFixedNamesAndAlwaysRewrites) {
    const auto first = fit::testsrc(320, 240, AV_PIX_FMT_YUV420P);
    const auto second = fit::flat(320, 240, AV_PIX_FMT_YUV420P, 40, 200);
    store(first, 9, 0x0F, 160, 100, true);  // the waveform has no full-mode name
    EXPECT_EQ(listFolder(dir.path()),
              (std::vector<std::string>{kPrefix + "_Full.jpg", kPrefix + "_Thumb.jpg"}));
    EXPECT_EQ(readImage(dir / (kPrefix + "_Thumb.jpg")).size(), QSize(160, 100));
    const std::string full = vt::readFile(dir / (kPrefix + "_Full.jpg"));
    // Another frame number, yet the same file name: the full-mode name carries no number, so this
    // store has to replace the image of frame 9.
    store(second, 10, 0x07, 160, 100, true);
    EXPECT_NE(vt::readFile(dir / (kPrefix + "_Full.jpg")), full);
}

TEST_F(StoreFrameTest, RefusedOrFailingStoresWriteNothing) {
    const auto pic = fit::testsrc(320, 240, AV_PIX_FMT_YUV420P);
    // Compared again at the end, to show that "../escaped" put nothing beside the test folder.
    const auto before_parent = listFolder(dir.path().parent_path());

    // A folder that does not exist, and a file where the folder should be.
    EXPECT_EQ(vontrix_StoreFrame(pic.src, 1, {0x0F, 0, 0}, out + "missing/", kPrefix, false), 1);
    vt::run("touch " + vt::shellQuote((dir / "plain").string()));
    EXPECT_EQ(vontrix_StoreFrame(pic.src, 1, {0x0F, 0, 0}, out + "plain/", kPrefix, false), 1);
    // Prefixes that would lead out of the folder, and a name over the limit.
    EXPECT_EQ(store(pic, 1, 0x0F, 0, 0, false, "../escaped"), 1);
    EXPECT_EQ(store(pic, 1, 0x0F, 0, 0, false, "sub/name"), 1);
    EXPECT_EQ(store(pic, 1, 0x0F, 0, 0, false, std::string(300, 'k')), 1);
    // A picture without its chroma planes.
    auto broken = pic;
    // Copying an OwnedPicture copies the plane pointers as they are, so broken still points into
    // pic's bytes and pic has to stay alive. Clearing the pointer here leaves pic itself intact.
    broken.src.plane[2] = nullptr;
    EXPECT_EQ(store(broken, 1, 0x0F), 1);
    // Only CIE images asked for: there is nothing to write them with.
    EXPECT_EQ(store(pic, 1, 0x20 | 0x40 | 0x04), 1);

    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"plain"});
    EXPECT_EQ(listFolder(dir.path().parent_path()), before_parent);

    // With a CIE bit the other images are still written.
    store(pic, 2, 0x20 | 0x02 | 0x04);
    EXPECT_TRUE(vt::fs::exists(dir / (kPrefix + "_0000000000000002_Thumb.jpg")));
}

TEST_F(StoreFrameTest, FailedEncodeLeavesNoFile) {
    std::vector<std::string> log;
    // The handler holds a reference to the local log, so it must not stay installed longer than
    // that vector lives.
    SetFrameImageLog([&](const char* line) { log.emplace_back(line); });
    // JPEG cannot hold a picture wider than 65500 pixels; BMP can.
    const int w = 70000, h = 2;
    std::vector<uint8_t> bgr(size_t(w) * 3 * h, 0x80);
    EXPECT_EQ(SaveFrameImage(bgr.data(), w * 3, w, h, (dir / "wide.jpg").string(), kFrameImageJpeg),
              -1);
    EXPECT_TRUE(listFolder(dir.path()).empty());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("CImage save failed with:"), std::string::npos) << log.back();

    // The same buffer succeeds as BMP, which ties the failure above to the JPEG format and not to
    // the pixels or the stride.
    EXPECT_EQ(SaveFrameImage(bgr.data(), w * 3, w, h, (dir / "wide.bmp").string(), kFrameImageBmp),
              0);
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"wide.bmp"});
    EXPECT_EQ(SaveFrameImage(bgr.data(), w * 3, w, h, out + "missing/x.bmp", kFrameImageBmp), -1);
    SetFrameImageLog(nullptr);
}
