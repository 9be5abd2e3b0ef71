// The frame buffer of an output port: format selection, the card's current frame, which writes
// it takes, and the whole frames it appends to the port's output file.
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "ChildProcess.h"
#include "platform/CardKit.h"
#include "platform/SdiFormat.h"
#include "test_support.h"

using namespace vontrix::platform;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int32_t k720p50 = 79;  // output codes
constexpr int32_t k1080i50 = 61;
constexpr int32_t k1080p50 = 50;

// A uyvy422 picture whose rows all differ, and from every other picture's.
Bytes picture(int width, int height, int salt) {
    Bytes bytes(size_t(width) * height * 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i / (size_t(width) * 2) * 3 + i % 251 + salt * 41);
    return bytes;
}

// Even rows in the first half, odd rows in the second, as a field writer hands them over.
Bytes fieldsOf(const Bytes& frame, int width, int height) {
    const size_t row = size_t(width) * 2;
    Bytes fields(frame.size());
    for (int y = 0; y < height; ++y) {
        const size_t to = (y % 2 == 0 ? y / 2 : height / 2 + y / 2) * row;
        std::copy_n(frame.begin() + y * row, row, fields.begin() + to);
    }
    return fields;
}

class CardKitFrameBufferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir / "kit.txt")
            << "backend=sim\ncard serial=7002 type=2174\n"
               "port number=1 direction=output caps=sdi,hdsdi frames=6 output="
            << (dir / "out.raw").string()
            << "\nport number=2 direction=input caps=sdi\n"
               "port number=3 direction=both caps=hdsdi\n";
        setenv("VONTRIX_CARDKIT_FILE", (dir / "kit.txt").c_str(), 1);
        ASSERT_EQ(dev.attachToSerial(7002), kCardKitOk);
    }
    void TearDown() override { unsetenv("VONTRIX_CARDKIT_FILE"); }

    // Attaches port 1 and starts it in the format.
    void startOutput(int32_t value, int32_t code) {
        ASSERT_EQ(fb.attachToOutput(dev, 1), kCardKitOk);
        ASSERT_EQ(fb.setIoConfig(kIoConfigIoStandard, value, code), kCardKitOk);
        ASSERT_EQ(fb.start(1), kCardKitOk);
    }
    int64_t cur() {
        int64_t frame = -1;
        EXPECT_EQ(fb.getCurFrame(&frame), kCardKitOk);
        return frame;
    }
    std::string output() const { return vt::readFile(dir / "out.raw"); }

    vt::TempDir dir{"cardkit_fb"};
    CardKitDevice dev;
    CardKitFrameBuffer fb;
};

TEST_F(CardKitFrameBufferTest, FormatByIoStandard) {
    EXPECT_EQ(fb.setIoConfig(kIoConfigIoStandard, kIoStandardSdi, kIoStd625), kCardKitNotAttached);
    EXPECT_EQ(fb.attachToOutput(dev, 2), kCardKitNotSupported);
    EXPECT_EQ(fb.attachToOutput(dev, 9), kCardKitNoSuchPort);
    ASSERT_EQ(fb.attachToOutput(dev, 1), kCardKitOk);
    EXPECT_EQ(fb.start(1), kCardKitInvalidArgument) << "no format yet";
    const struct {
        int32_t value, code, result;
    } cases[] = {
        {kIoStandardSdi, kIoStd625, kCardKitOk},
        {kIoStandardSdi, kIoStd525, kCardKitOk},
        {kIoStandardHdSdi, kIoStd625, kCardKitInvalidArgument},
        {kIoStandardHdSdi, k720p50, kCardKitOk},
        {kIoStandardHdSdi, k1080i50, kCardKitOk},
        {kIoStandardSdi, k1080i50, kCardKitInvalidArgument},
        {kIoStandard3gSdi, k1080p50, kCardKitOk},
        {kIoStandardHdSdi, k1080p50, kCardKitInvalidArgument},
        {kIoStandardSdi, 999, kCardKitInvalidArgument},
        {kIoStandardSdi, -1, kCardKitInvalidArgument},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fb.setIoConfig(kIoConfigIoStandard, c.value, c.code), c.result)
            << c.value << "/" << c.code;
    int32_t frames = 0;
    ASSERT_EQ(fb.getBufferInfo(&frames), kCardKitOk);
    EXPECT_EQ(frames, 6);
    ASSERT_EQ(fb.detach(), kCardKitOk);
    ASSERT_EQ(fb.attachToOutput(dev, 3), kCardKitOk);
    ASSERT_EQ(fb.getBufferInfo(&frames), kCardKitOk);
    EXPECT_EQ(frames, 8) << "default length";
}

// The card plays from frame 0 at its start; stopped, it takes no frame.
TEST_F(CardKitFrameBufferTest, CurrentFrameFollowsTheClock) {
    // At most the frames of the time a start and the query took (25 a second), plus one.
    auto startAndRead = [&] {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(fb.start(1), kCardKitOk);
        const int64_t frame = cur();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
        EXPECT_LE(frame, ms * 25 / 1000 + 1) << "a start begins at frame 0";
    };
    ASSERT_EQ(fb.attachToOutput(dev, 1), kCardKitOk);
    ASSERT_EQ(fb.setIoConfig(kIoConfigIoStandard, kIoStandardSdi, kIoStd625), kCardKitOk);
    startAndRead();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const int64_t later = cur();
    EXPECT_GE(later, 6) << "25 frames a second";
    EXPECT_LT(later, 250);
    ASSERT_EQ(fb.start(0), kCardKitOk);
    const Bytes frame(720 * 576 * 2);
    EXPECT_EQ(fb.writeVideo(0, frame.data(), int32_t(frame.size()), 1, kFrameDataUyvy8),
              kCardKitFrameOutOfWindow);
    startAndRead();
}

// Frames between the current one and a buffer ahead are taken, in whole frames or fields of
// the right size.
TEST_F(CardKitFrameBufferTest, WritesOnlyAheadOfTheCard) {
    startOutput(kIoStandardHdSdi, k720p50);
    const Bytes frame = picture(1280, 720, 0);
    const int32_t size = int32_t(frame.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t now = cur();
    ASSERT_GE(now, 1);
    const struct {
        int64_t frame;
        int32_t count, part, dataType, result;
    } cases[] = {
        {now - 1, size, 1, kFrameDataUyvy8, kCardKitFrameOutOfWindow},
        {now + 1000, size, 1, kFrameDataUyvy8, kCardKitFrameOutOfWindow},
        {now + 2, size - 2, 1, kFrameDataUyvy8, kCardKitInvalidArgument},
        {now + 2, size / 2, 2, kFrameDataUyvy8, kCardKitInvalidArgument},
        {now + 2, size, 3, kFrameDataUyvy8, kCardKitInvalidArgument},
        {now + 2, size, 1, 0x80, kCardKitInvalidArgument},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fb.writeVideo(c.frame, frame.data(), c.count, c.part, c.dataType), c.result)
            << c.frame - now << " part " << c.part;
    EXPECT_TRUE(output().empty());

    // The window's edges, measured while the card stands on one frame.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int64_t before = cur();
        const int32_t past = fb.writeVideo(before + 6, frame.data(), size, 1, kFrameDataUyvy8);
        const int32_t last = fb.writeVideo(before + 5, frame.data(), size, 1, kFrameDataUyvy8);
        if (cur() != before) continue;
        EXPECT_EQ(past, kCardKitFrameOutOfWindow);
        EXPECT_EQ(last, kCardKitOk);
        break;
    }
}

// Whole frames go to the output file in the order they became whole: progressive frames as
// written, interlaced ones once both fields landed, woven back into rows.
TEST_F(CardKitFrameBufferTest, WholeFramesReachTheOutputFile) {
    struct Case {
        int32_t value, code;
        int width, height;
        bool interlaced;
    };
    for (const Case& c : {Case{kIoStandardSdi, kIoStd625, 720, 576, true},
                          Case{kIoStandardHdSdi, k720p50, 1280, 720, false}}) {
        SCOPED_TRACE(c.code);
        const Bytes p1 = picture(c.width, c.height, 1), p2 = picture(c.width, c.height, 2),
                    p3 = picture(c.width, c.height, 3);
        const int32_t size = int32_t(p1.size());
        const Bytes f1 = fieldsOf(p1, c.width, c.height), f2 = fieldsOf(p2, c.width, c.height),
                    f3 = fieldsOf(p3, c.width, c.height);
        // A loaded machine may stall the writes past the card: then the card starts again.
        bool done = false;
        for (int attempt = 0; attempt < 20 && !done; ++attempt) {
            if (fb.attached()) {
                ASSERT_EQ(fb.detach(), kCardKitOk);
            }
            std::filesystem::remove(dir / "out.raw");
            startOutput(c.value, c.code);
            const int64_t base = cur();
            std::vector<int32_t> results;
            if (c.interlaced) {
                const uint8_t* second = f1.data() + size / 2;
                // Frame base+3 first, both fields; base+2 field 2 before field 1; base+4 one
                // field.
                results = {
                    fb.writeVideo(base + 3, f1.data(), size, 1, kFrameDataUyvy8),
                    fb.writeVideo(base + 3, second, size / 2, 2, kFrameDataUyvy8),
                    fb.writeVideo(base + 2, f2.data() + size / 2, size / 2, 2, kFrameDataUyvy8),
                    fb.writeVideo(base + 2, f2.data(), size, 1, kFrameDataUyvy8),
                    fb.writeVideo(base + 4, f3.data(), size, 1, kFrameDataUyvy8)};
            } else {
                results = {fb.writeVideo(base + 3, p1.data(), size, 1, kFrameDataUyvy8),
                           fb.writeVideo(base + 2, p2.data(), size, 1, kFrameDataUyvy8)};
            }
            if (cur() > base + 1) continue;
            done = true;
            EXPECT_EQ(results, std::vector<int32_t>(results.size(), kCardKitOk));
            const std::string text = output();
            const Bytes out(text.begin(), text.end());
            ASSERT_EQ(out.size(), 2 * size_t(size));
            EXPECT_TRUE(std::equal(p1.begin(), p1.end(), out.begin())) << "first frame";
            EXPECT_TRUE(std::equal(p2.begin(), p2.end(), out.begin() + size)) << "second frame";
        }
        EXPECT_TRUE(done) << "the card never stood still long enough";
        ASSERT_EQ(fb.detach(), kCardKitOk);
    }
}

// The frame buffer holds its port like a channel: another process finds it in use.
TEST_F(CardKitFrameBufferTest, SecondProcessFindsPortInUse) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    vt::ChildProcess holder([&] {
        CardKitDevice d;
        CardKitFrameBuffer held;
        if (d.attachToSerial(7002) != kCardKitOk || held.attachToOutput(d, 1) != kCardKitOk)
            return 1;
        char c = 'h';
        if (write(fromChild[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) return 2;
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    EXPECT_EQ(fb.attachToOutput(dev, 1), kCardKitInUse);
    EXPECT_FALSE(fb.attached());
    CardKitOutputChannel out;
    EXPECT_EQ(out.attachToPort(dev, 1), kCardKitInUse);
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(fb.attachToOutput(dev, 1), kCardKitOk);
    EXPECT_EQ(out.attachToPort(dev, 1), kCardKitOk) << "one process may hold a port twice";
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

}  // namespace
