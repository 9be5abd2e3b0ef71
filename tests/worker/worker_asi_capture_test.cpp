// The ASI check and the port owner's reader thread with the library: a kit file names the
// card, whose port plays a transport stream made by ffmpeg, or a stream of this test that
// pauses at a chosen moment. The capture runs in a child process, the ring's writer as a
// worker would be; the test reads what reaches the input ring, the errors the project keeps
// and the end mark back through the library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AsiCapture.h"
#include "ChildProcess.h"
#include "VontrixAPI.h"
#include "WorkerDecoder.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace vontrix::platform;
using SteadyClock = std::chrono::steady_clock;

constexpr int64_t kSerial = 2145000042;
constexpr int32_t kType = 2145;
constexpr int64_t kBytesPerSecond = 2'500'000;  // 20 Mbit/s

uint8_t streamByte(int64_t n) { return static_cast<uint8_t>((n * 7 + n / 188) & 0xff); }

// When the stand-in's stream pauses, in ms after reception starts: [from, to).
std::atomic<int64_t> g_pauseFromMs{-1};
std::atomic<int64_t> g_pauseToMs{-1};

// Bytes due at a steady rate from when reception starts, none during the pause; read takes
// exactly what is asked or, after the time-out, nothing.
class SteadyStream : public CardKitPortMedia {
  public:
    int32_t ioStandard() override { return -1; }
    int64_t fifoLoad() override { return due() - m_taken; }
    int32_t read(uint8_t* buffer, int32_t bytes, int32_t timeoutMs) override {
        const auto giveUp = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (fifoLoad() < bytes) {
            if (timeoutMs > 0 && SteadyClock::now() >= giveUp) return kCardKitTimeOut;
            std::this_thread::sleep_for(1ms);
        }
        for (int32_t i = 0; i < bytes; ++i) buffer[i] = streamByte(m_taken + i);
        m_taken += bytes;
        return kCardKitOk;
    }

  private:
    int64_t due() const {
        int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - m_start)
                .count();
        const int64_t from = g_pauseFromMs.load(), to = g_pauseToMs.load();
        if (from >= 0 && ms > from) ms = ms < to ? from : ms - (to - from);
        return ms * kBytesPerSecond / 1000;
    }
    const SteadyClock::time_point m_start = SteadyClock::now();
    int64_t m_taken = 0;
};

struct FolderText {
    char16_t text[300] = {};
    explicit FolderText(const std::string& folder) {
        for (size_t i = 0; i < folder.size() && i < 298; ++i) text[i] = char16_t(folder[i]);
    }
};

class AsiCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        ts = vt::makeMedia("asi_capture.ts",
                           "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -c:v mpeg2video -b:v 1M "
                           "-muxrate 4000000 -f mpegts")
                 .string();
        kit.emplace("backend=sim\ncard serial=" + std::to_string(kSerial) +
                    " type=" + std::to_string(kType) + "\n" +
                    "port number=1 direction=input caps=asi ts=" + ts + " bitrate=20000000\n" +
                    "port number=2 direction=input caps=asi ts=" + ts + " bitrate=20000000\n");
        ASSERT_EQ(create("asi_capture"), 0);
        ASSERT_EQ(create("asi_other_port"), 0);
        std::strcpy(m_vontrix_decoder.key, "asi_capture");
        DektecDevice& d = m_vontrix_decoder.m_DektecDeviceIn;
        d.m_device_serial = kSerial;
        d.m_device_type = kType;
        d.m_device_port = 1;
        d.m_read_timeout = 10000;
        Vontrix_SetRealtimeBufferMode(1);
    }
    void TearDown() override {
        Vontrix_Project_Terminate("asi_other_port");
        Vontrix_Project_Terminate("asi_capture");
        setCardKitMediaFactory(nullptr);
    }
    int32_t create(const char* key) {
        FolderText folder(dir.dir());
        VontrixProjectInfo info;
        return Vontrix_Project_Create(u"DekTecInput", folder.text, &info, key, nullptr, nullptr,
                                      static_cast<int32_t>(DIRECT_DECODING));
    }
    static int32_t error() {
        VontrixProjectInfo info;
        Vontrix_GetStatus("asi_capture", &info);
        return info.error;
    }

    vt::TempDir dir{"asi_capture"};
    std::string ts;
    std::optional<vt::CardKitFile> kit;
};

// Until the owner's check has found the stream (it leaves the file): its ring is the owner's
// from then on.
bool waitForCapture(const vt::fs::path& capturing) {
    return vt::waitUntil([&] { return vt::fs::exists(capturing); }, 20s, 10ms);
}

// The owning worker's side: checks the port, then reads it into the ring for runFor and stops
// as an aborted run does. Exit code 0, or the step that failed.
int captureFor(std::chrono::milliseconds runFor, const vt::fs::path& capturing) {
    DektecDevice& d = m_vontrix_decoder.m_DektecDeviceIn;
    if (ConnectToDekTecDevice(d, true) != 0) return 1;
    int found = -1, aux = -1;
    if (CheckAsiInput(d, &found, &aux) != 0 || found != 1 || aux != 0) return 2;
    if (d.m_sdi_mode != kSdiModeAsi) return 3;
    d.m_DektecInChannel.detach();  // as detection leaves it
    InputState is;
    std::thread reader(read_dektec_buffer_thread, &is);
    std::ofstream{capturing};
    std::this_thread::sleep_for(runFor);
    is.abort_request = 1;
    reader.join();
    DetachDekTecDevice(d);
    return 0;
}

// Reads the ring until want bytes came, the end mark came (-2) or the limit passed.
struct RingReader {
    uint64_t position = 0;
    VontrixFeedState state{};
    std::vector<uint8_t> bytes;
    int64_t first = -1;  // stream offset of bytes[0]
    // Every byte read is the stream's byte at its offset.
    bool inStream(const std::function<uint8_t(int64_t)>& byteAt) const {
        for (size_t n = 0; n < bytes.size(); ++n)
            if (bytes[n] != byteAt(first + int64_t(n))) return false;
        return !bytes.empty();
    }
    int32_t take(int64_t want, std::chrono::milliseconds limit) {
        const auto giveUp = SteadyClock::now() + limit;
        std::vector<uint8_t> block(188 * 100);
        while (int64_t(bytes.size()) < want && SteadyClock::now() < giveUp) {
            const int32_t got = Vontrix_ReadDataFromInputBuffer(block.data(), &position,
                                                                int32_t(block.size()), 0, &state);
            if (got == -2) return -2;
            if (got > 0 && first < 0) first = state.total_bytes - got;
            if (got > 0) bytes.insert(bytes.end(), block.begin(), block.begin() + got);
            if (got < 0) std::this_thread::sleep_for(1ms);
        }
        return 0;
    }
};

TEST_F(AsiCapture, ThePortsStreamReachesTheRingByteForByteUntilTheEndMark) {
    const std::string file = vt::readFile(ts);
    ASSERT_FALSE(file.empty());
    const vt::fs::path capturing = dir.path() / "capturing";
    vt::ChildProcess owner([&] { return captureFor(4s, capturing); });
    ASSERT_TRUE(waitForCapture(capturing));
    RingReader ring;
    ASSERT_EQ(ring.take(3'000'000, 20s), 0);
    EXPECT_GT(int64_t(ring.bytes.size()), int64_t(file.size())) << "the port loops its file";
    EXPECT_TRUE(ring.inStream(
        [&](int64_t n) { return static_cast<uint8_t>(file[size_t(n) % file.size()]); }));
    EXPECT_EQ(ring.take(int64_t(ring.bytes.size()) + 100'000'000, 20s), -2);
    EXPECT_EQ(owner.wait(), 0);
    EXPECT_EQ(error(), 0);
}

TEST_F(AsiCapture, AStallKeeps52UntilBytesFlowAgain) {
    // The reader thread's channel starts receiving anew; it pauses 1.5 s to 4 s in.
    setCardKitMediaFactory([](const CardKitPort&) -> std::unique_ptr<CardKitPortMedia> {
        return std::make_unique<SteadyStream>();
    });
    g_pauseFromMs = 1500;
    g_pauseToMs = 4000;
    const vt::fs::path capturing = dir.path() / "capturing";
    vt::ChildProcess owner([&] { return captureFor(9s, capturing); });
    ASSERT_TRUE(waitForCapture(capturing));
    RingReader ring;
    // The ring is read all along: a reader a lap behind would lose bytes of its own doing.
    bool stalled = false, flowing = false;
    for (const auto giveUp = SteadyClock::now() + 30s;
         !(stalled && flowing) && SteadyClock::now() < giveUp;) {
        ASSERT_EQ(ring.take(int64_t(ring.bytes.size()) + 100'000'000, 100ms), 0);
        const int32_t e = error();
        stalled = stalled || e == kErrorCannotReadAsiInput;
        flowing = stalled && e == 0;
    }
    EXPECT_TRUE(stalled) << "a failed read stores 52";
    EXPECT_TRUE(flowing) << "a good read after the stall clears it";
    ASSERT_EQ(ring.take(int64_t(ring.bytes.size()) + 2'000'000, 20s), 0);
    EXPECT_TRUE(ring.inStream(streamByte)) << "no byte lost in the stall";
    EXPECT_EQ(ring.take(int64_t(ring.bytes.size()) + 100'000'000, 20s), -2);
    EXPECT_EQ(owner.wait(), 0);
}

// The machine has one ring: while another port's project writes it, the reader thread keeps
// out, stores 56 and stops its run.
TEST_F(AsiCapture, AnotherPortsWriterKeepsTheRing) {
    ASSERT_EQ(Vontrix_SetRingBufferProject("asi_other_port", kSerial, kType, 2, 1), 0);
    InputState is;
    EXPECT_EQ(read_dektec_buffer_thread(&is), kErrorPortAlreadyInUse);
    EXPECT_EQ(error(), kErrorPortAlreadyInUse);
    EXPECT_EQ(is.abort_request, 1);
}

}  // namespace
