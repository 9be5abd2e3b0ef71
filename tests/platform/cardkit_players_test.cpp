// The card kit's input players: capture files played as SDI frames in real time, one file after
// another with their standards, gaps and refused files; a transport stream played as ASI bytes
// at its bit rate. Timing checks are loose: they only ask what must hold on a busy machine.
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "platform/CaptureFile.h"
#include "platform/CardKit.h"
#include "platform/SdiFormat.h"
#include "test_support.h"

using namespace vontrix::platform;
using Words = std::vector<uint16_t>;

namespace {

constexpr int k625 = 1;  // capture standard codes
constexpr int k525 = 2;
constexpr int32_t kFrame625 = 2160000;  // bytes of a full 625-line frame at 16 bits a word
constexpr int32_t kCapacity = 14 << 20;

struct CaptureKind {
    int code;
    SampleWidth width;
    int frames;
};

// Writes a capture file whose frames differ from each other and from every other file's.
void writeCapture(const vt::fs::path& path, const CaptureKind& kind, int salt) {
    CaptureHead head;
    head.standard = kind.code;
    head.flags = captureFlags(true, kind.width);
    CaptureFileWriter writer;
    ASSERT_TRUE(writer.open(path, head));
    Words words(size_t(frameSamples(ioStandardOfCaptureCode(kind.code), true)));
    for (int f = 0; f < kind.frames; ++f) {
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = uint16_t((i * 37 + (i >> 9) + f * 101 + salt * 577) & 0x3FF);
        ASSERT_TRUE(writer.writeFrame(words.data(), words.size()));
    }
    ASSERT_TRUE(writer.close());
}

// The file's frames as its reader and unpacking give them.
std::vector<Words> unpackedFrames(const vt::fs::path& path) {
    CaptureFileReader reader;
    EXPECT_GT(reader.open(path), 0);
    std::vector<Words> frames;
    std::vector<uint8_t> bytes(size_t(reader.frameBytes()));
    size_t count = 0;
    while (reader.readFrame(bytes.data(), bytes.size(), count) == 0) {
        Words words(size_t(reader.frameSamples()));
        unpackSamples(bytes.data(), count, reader.head().width(), words.data(), words.size());
        frames.push_back(std::move(words));
    }
    return frames;
}

Words wordsOf(const std::vector<uint8_t>& bytes, int32_t count) {
    Words words(size_t(count) / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

// The frame of `frames` that the bytes read hold, -1 for none. Compared in place (the words are
// little-endian on this machine): a reader slower than the card loses frames to its queue.
int frameIndex(const std::vector<Words>& frames, const std::vector<uint8_t>& bytes, int32_t count) {
    static_assert(std::endian::native == std::endian::little);
    for (size_t i = 0; i < frames.size(); ++i)
        if (size_t(count) == frames[i].size() * 2 &&
            std::memcmp(frames[i].data(), bytes.data(), size_t(count)) == 0)
            return int(i);
    return -1;
}

int32_t latched(CardKitInputChannel& in) {
    int32_t flags = -1, latchedFlags = -1;
    EXPECT_EQ(in.getFlags(&flags, &latchedFlags), kCardKitOk);
    return latchedFlags;
}

class CardKitPlayerTest : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("VONTRIX_CARDKIT_FILE"); }
    // A card 7001 with the given port lines.
    void useKit(const std::string& ports) {
        std::ofstream(dir / "kit.txt") << "backend=sim\ncard serial=7001 type=2174\n" << ports;
        setenv("VONTRIX_CARDKIT_FILE", (dir / "kit.txt").c_str(), 1);
        ASSERT_EQ(dev.attachToSerial(7001), kCardKitOk);
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    void receive(CardKitInputChannel& in, int32_t port) {
        ASSERT_EQ(in.attachToPort(dev, port), kCardKitOk);
        ASSERT_EQ(in.setRxControl(kRxControlReceive), kCardKitOk);
    }

    vt::TempDir dir{"cardkit_players"};
    CardKitDevice dev;
};

// Frames come in file order, then the sequence starts over; the standard follows the file.
// A stalled reader loses frames, so the test looks for one whole cycle in sequence.
TEST_F(CardKitPlayerTest, CaptureFramesPlayInSequence) {
    const CaptureKind kinds[] = {{k625, SampleWidth::Bits10, 3},
                                 {k525, SampleWidth::Bits8, 2},
                                 {k625, SampleWidth::Bits16, 2}};
    std::string ports = "port number=1 direction=input caps=sdi";
    std::vector<Words> cycle;
    std::vector<int32_t> standards;
    for (int i = 0; i < 3; ++i) {
        const std::string path = file("f" + std::to_string(i) + ".dtsdi");
        writeCapture(path, kinds[i], i);
        for (Words& w : unpackedFrames(path)) {
            cycle.push_back(std::move(w));
            standards.push_back(ioStandardOfCaptureCode(kinds[i].code));
        }
        ports += " capture=" + path;
    }
    ASSERT_EQ(cycle.size(), 7u);
    useKit(ports + "\n");

    CardKitInputChannel in;
    receive(in, 1);
    std::vector<uint8_t> buffer(kCapacity);
    std::set<int32_t> detected;
    int previous = -1, inSequence = 0, run = 0;
    // A loaded machine may stall the reader past the queue and drop frames; then reading goes
    // on until a whole cycle came in sequence and both standards were seen.
    for (int n = 0; n < 20 * int(cycle.size()); ++n) {
        if (inSequence >= int(cycle.size()) && detected.size() == 2) break;
        int32_t bytes = kCapacity;
        ASSERT_EQ(in.readFrame(buffer.data(), &bytes, 1000), kCardKitOk) << n;
        const int index = frameIndex(cycle, buffer, bytes);
        ASSERT_GE(index, 0) << "frame " << n << " is none of the files' frames";
        const bool dropped = latched(in) & kRxFlagOverflow;
        if (dropped) {
            ASSERT_EQ(in.clearFlags(-1), kCardKitOk);
        }
        if (n == 0 && !dropped) {
            EXPECT_EQ(index, 0) << "the first frame after the attach";
        }
        run = previous >= 0 && index == (previous + 1) % int(cycle.size()) ? run + 1 : 0;
        inSequence = std::max(inSequence, run);
        previous = index;
        int32_t value = 0, sub = 0;
        if (in.detectIoStd(&value, &sub) == kCardKitOk) detected.insert(sub);
    }
    EXPECT_GE(inSequence, int(cycle.size()));
    EXPECT_EQ(detected, (std::set<int32_t>{kIoStd525, kIoStd625}));

    // A new attach starts again at the first frame of the first file.
    ASSERT_EQ(in.detach(), kCardKitOk);
    receive(in, 1);
    int32_t bytes = kCapacity;
    ASSERT_EQ(in.readFrame(buffer.data(), &bytes, 1000), kCardKitOk);
    if (!(latched(in) & kRxFlagOverflow)) {
        EXPECT_TRUE(wordsOf(buffer, bytes) == cycle[0]);
    }
}

// A file the reader refuses keeps a carrier on the wire but shows no standard and no frames.
TEST_F(CardKitPlayerTest, RefusedFileShowsCarrierWithoutStandard) {
    std::ofstream(file("bad_head.dtsdi")) << "DekTec.nothing of a capture file";
    CaptureHead compressed;
    compressed.standard = k625;
    compressed.flags = captureFlags(true, SampleWidth::Bits10) | kCaptureCompressed;
    const std::vector<uint8_t> head = encodeCaptureHead(compressed);
    std::ofstream(file("compressed.dtsdi"), std::ios::binary)
        << std::string(head.begin(), head.end()) << std::string(4096, '\x11');
    CaptureHead plain;
    plain.standard = k625;
    const std::vector<uint8_t> headOnly = encodeCaptureHead(plain);
    std::ofstream(file("head_only.dtsdi"), std::ios::binary)
        << std::string(headOnly.begin(), headOnly.end()) << std::string(100, '\0');
    const char* names[] = {"missing.dtsdi", "bad_head.dtsdi", "compressed.dtsdi",
                           "head_only.dtsdi"};
    std::string ports;
    for (int i = 0; i < 4; ++i)
        ports += "port number=" + std::to_string(i + 1) +
                 " direction=input caps=sdi capture=" + file(names[i]) + "\n";
    useKit(ports);

    std::vector<uint8_t> buffer(kCapacity);
    for (int i = 0; i < 4; ++i) {
        CardKitInputChannel in;
        receive(in, i + 1);
        int32_t carrier = -1, value = 0, sub = 0;
        ASSERT_EQ(in.getStatus(&carrier), kCardKitOk);
        EXPECT_EQ(carrier, 1) << names[i];
        EXPECT_EQ(in.detectIoStd(&value, &sub), kCardKitNoStandard) << names[i];
        EXPECT_EQ(sub, -1);
        int32_t bytes = kCapacity;
        EXPECT_EQ(in.readFrame(buffer.data(), &bytes, 100), kCardKitTimeOut) << names[i];
        EXPECT_EQ(bytes, 0);
        int64_t load = -1;
        ASSERT_EQ(in.getFifoLoad(&load), kCardKitOk);
        EXPECT_EQ(load, 0) << names[i];
    }
}

// gap= puts a stretch without signal after every file; the refused file's second comes
// after the good one's gap.
TEST_F(CardKitPlayerTest, GapShowsNoSignal) {
    writeCapture(file("a.dtsdi"), {k625, SampleWidth::Bits8, 2}, 0);
    useKit("port number=1 direction=input caps=sdi gap=150 capture=" + file("a.dtsdi") +
           " capture=" + file("missing.dtsdi") + "\n");
    CardKitInputChannel in;
    receive(in, 1);
    // One cycle: 80 ms of frames, 150 ms gap, 1 s refused file, 150 ms gap.
    std::set<std::tuple<int32_t, int32_t, int32_t>> seen;  // carrier, detection, standard
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        int32_t carrier = -1, value = 0, sub = 0;
        ASSERT_EQ(in.getStatus(&carrier), kCardKitOk);
        seen.insert({carrier, in.detectIoStd(&value, &sub), sub});
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const std::set<std::tuple<int32_t, int32_t, int32_t>> want = {
        {1, kCardKitOk, kIoStd625}, {0, kCardKitNoSignal, -1}, {1, kCardKitNoStandard, -1}};
    // Carrier and detection are read one after the other, so a change in between may mix them.
    for (const auto& state : want) EXPECT_TRUE(seen.count(state)) << std::get<1>(state);
}

// The queue keeps the newest four frames; older ones are dropped with the overflow flag
// latched until cleared. Nothing is queued while the channel is idle.
TEST_F(CardKitPlayerTest, FrameQueueOverflowLatches) {
    writeCapture(file("a.dtsdi"), {k625, SampleWidth::Bits16, 3}, 0);
    const std::vector<Words> frames = unpackedFrames(file("a.dtsdi"));
    useKit("port number=1 direction=input caps=sdi capture=" + file("a.dtsdi") + "\n");
    CardKitInputChannel in;
    ASSERT_EQ(in.attachToPort(dev, 1), kCardKitOk);
    // Frames that can have arrived since `from` (25 a second): a loaded machine is slow
    // between two calls.
    auto arrivedSince = [](std::chrono::steady_clock::time_point from) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - from)
                            .count();
        return int64_t{kFrame625} * (ms * 25 / 1000 + 1);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto since = std::chrono::steady_clock::now();
    ASSERT_EQ(in.setRxControl(kRxControlReceive), kCardKitOk);
    int64_t load = -1;
    ASSERT_EQ(in.getFifoLoad(&load), kCardKitOk);
    EXPECT_LE(load, arrivedSince(since)) << "frames passed while idle are not queued";
    EXPECT_EQ(latched(in), 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // 7 frames at 25 a second
    ASSERT_EQ(in.getFifoLoad(&load), kCardKitOk);
    EXPECT_EQ(load, 4 * kFrame625);
    EXPECT_EQ(latched(in), kRxFlagOverflow);
    EXPECT_EQ(latched(in), kRxFlagOverflow) << "stays latched";
    since = std::chrono::steady_clock::now();
    ASSERT_EQ(in.clearFifo(), kCardKitOk);
    ASSERT_EQ(in.clearFlags(-1), kCardKitOk);
    EXPECT_EQ(latched(in), 0);
    ASSERT_EQ(in.getFifoLoad(&load), kCardKitOk);
    EXPECT_LE(load, arrivedSince(since));

    // Too small a buffer leaves the frame queued for the next read.
    std::vector<uint8_t> buffer(kCapacity);
    int32_t bytes = kFrame625 - 2;
    EXPECT_EQ(in.readFrame(buffer.data(), &bytes, 1000), kCardKitBufferTooSmall);
    EXPECT_EQ(bytes, 0);
    ASSERT_EQ(in.getFifoLoad(&load), kCardKitOk);
    EXPECT_GE(load, kFrame625);
    bytes = kCapacity;
    ASSERT_EQ(in.readFrame(buffer.data(), &bytes, 1000), kCardKitOk);
    EXPECT_EQ(bytes, kFrame625);
    EXPECT_NE(std::find(frames.begin(), frames.end(), wordsOf(buffer, bytes)), frames.end());

    ASSERT_EQ(in.setRxControl(kRxControlIdle), kCardKitOk);
    bytes = kCapacity;
    EXPECT_EQ(in.readFrame(buffer.data(), &bytes, 100), kCardKitTimeOut);
}

std::string randomBytes(size_t count) {
    std::mt19937 random(7);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

// The stream's bytes come in file order and wrap at the file's end; a read that cannot be
// served within its time takes nothing.
TEST_F(CardKitPlayerTest, StreamBytesFollowTheFile) {
    const std::string ts = randomBytes(300'000);
    std::ofstream(file("a.ts"), std::ios::binary) << ts;
    useKit("port number=1 direction=input caps=asi ts=" + file("a.ts") + " bitrate=40000000\n");
    CardKitInputChannel in;
    ASSERT_EQ(in.attachToPort(dev, 1), kCardKitOk);
    int32_t carrier = -1, value = 0, sub = 0;
    ASSERT_EQ(in.getStatus(&carrier), kCardKitOk);
    EXPECT_EQ(carrier, 1);
    EXPECT_EQ(in.detectIoStd(&value, &sub), kCardKitNoStandard) << "ASI has no SDI standard";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(in.setRxControl(kRxControlReceive), kCardKitOk);

    std::vector<uint8_t> buffer(6 << 20);
    // 6 MiB take over a second at 5 MB/s.
    EXPECT_EQ(in.read(buffer.data(), 6 << 20, 100), kCardKitTimeOut);
    EXPECT_EQ(in.read(buffer.data(), (8 << 20) + 1, 0), kCardKitInvalidArgument);
    std::string got;
    for (int32_t chunk : {1, 187, 262144, 262144, 400000}) {
        ASSERT_EQ(in.read(buffer.data(), chunk, chunk == 400000 ? 0 : 2000), kCardKitOk) << chunk;
        got.append(buffer.begin(), buffer.begin() + chunk);
    }
    std::string want;
    while (want.size() < got.size()) want += ts;
    want.resize(got.size());
    EXPECT_TRUE(got == want) << "bytes differ from the file's, looped";
}

TEST_F(CardKitPlayerTest, StreamQueueOverflowLatches) {
    std::ofstream(file("a.ts"), std::ios::binary) << randomBytes(1 << 20);
    useKit("port number=1 direction=input caps=asi ts=" + file("a.ts") + " bitrate=160000000\n");
    CardKitInputChannel in;
    receive(in, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // 12 MB at 20 MB/s
    int64_t load = -1;
    ASSERT_EQ(in.getFifoLoad(&load), kCardKitOk);
    EXPECT_EQ(load, 8 << 20);
    EXPECT_EQ(latched(in), kRxFlagOverflow);
    ASSERT_EQ(in.clearFifo(), kCardKitOk);
    ASSERT_EQ(in.clearFlags(kRxFlagOverflow), kCardKitOk);
    EXPECT_EQ(latched(in), 0);
    ASSERT_EQ(in.getFifoLoad(&load), kCardKitOk);
    EXPECT_LT(load, 8 << 20);
}

// A stream port without a file or without a bit rate has a carrier and never a byte.
TEST_F(CardKitPlayerTest, SilentStreamPortTimesOut) {
    std::ofstream(file("a.ts"), std::ios::binary) << randomBytes(4096);
    std::ofstream(file("empty.ts"), std::ios::binary);
    useKit("port number=1 direction=input caps=asi ts=" + file("missing.ts") +
           " bitrate=1000000\n"
           "port number=2 direction=input caps=asi ts=" +
           file("a.ts") +
           "\n"
           "port number=3 direction=input caps=asi ts=" +
           file("empty.ts") + " bitrate=1000000\n");
    std::vector<uint8_t> buffer(188);
    for (int32_t port : {1, 2, 3}) {
        CardKitInputChannel in;
        receive(in, port);
        int32_t carrier = -1;
        ASSERT_EQ(in.getStatus(&carrier), kCardKitOk);
        EXPECT_EQ(carrier, 1) << port;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(in.read(buffer.data(), 188, 150), kCardKitTimeOut) << port;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
        EXPECT_EQ(in.read(buffer.data(), 0, 100), kCardKitOk)
            << "nothing asked, nothing to wait for";
        int64_t load = -1;
        ASSERT_EQ(in.getFifoLoad(&load), kCardKitOk);
        EXPECT_EQ(load, 0) << port;
    }
}

}  // namespace
