// The input ring between a writing and a reading process: stream contents, wraps, joins,
// laps, the end mark, a new writer, request mode and raw-frame hand-overs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "platform/Process.h"
#include "platform/SharedEvent.h"
#include "ring_stream.h"
#include "table/SharedTable.h"
#include "test_support.h"
#include "vontrix/input_ring.h"

namespace {

constexpr int32_t kMiB = 0x100000;
constexpr int32_t kRing = 2 * kMiB;

using ringtest::streamByte;
using ringtest::streamBytes;

VontrixSharedHeader& hdr() { return *vontrix::table::header(); }

struct Reader {
    uint64_t position = 0;
    VontrixFeedState state{};
    int32_t read(std::vector<uint8_t>& out, int32_t size) {
        out.resize(static_cast<size_t>(size));
        return Vontrix_ReadDataFromInputBuffer(out.data(), &position, size, 0, &state);
    }
};

// Writes the stream's bytes [from, to) in blocks; each returned size must equal the block.
int writeStream(int64_t from, int64_t to, int32_t block) {
    for (int64_t n = from; n < to; n += block) {
        const int32_t size = static_cast<int32_t>(std::min<int64_t>(block, to - n));
        if (Vontrix_CopyData2InputBuffer(streamBytes(n, size).data(), size) != size) return 1;
    }
    return 0;
}

class InputRing : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(vontrix::table::header(), nullptr);
        ASSERT_NE(vontrix::table::inputMapping(), nullptr);
        Vontrix_SetRealtimeBufferMode(1);
    }
    void TearDown() override { Vontrix_SetRealtimeBufferMode(0); }
};

TEST_F(InputRing, TwentyMiBInRandomPacketBlocksArriveWhole) {
    vt::TempDir dir;
    const auto progress = dir / "progress";
    const auto sent = dir / "sent";
    const auto received = dir / "received";
    { std::ofstream(progress.string()) << std::string(8, '\0'); }
    constexpr int64_t kTotal = 20 * kMiB;
    vt::ChildProcess writer([&] {
        // Keeps at most 1 MiB ahead of the reader, whose count comes through a file.
        std::mt19937 rng(22);
        std::ofstream out(sent.string(), std::ios::binary);
        const int fd = ::open(progress.c_str(), O_RDONLY);
        std::vector<uint8_t> block;
        for (int64_t n = 0; n < kTotal;) {
            const int32_t size = static_cast<int32_t>(std::min<int64_t>(
                188 * std::uniform_int_distribution<int>(1, 2800)(rng), kTotal - n));
            int64_t readerAt = 0;
            for (;;) {
                if (::pread(fd, &readerAt, 8, 0) != 8) return 2;
                if (n + size - readerAt <= kMiB) break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            block.resize(static_cast<size_t>(size));
            for (auto& b : block) b = static_cast<uint8_t>(rng());
            if (Vontrix_CopyData2InputBuffer(block.data(), size) != size) return 3;
            out.write(reinterpret_cast<const char*>(block.data()), size);
            n += size;
        }
        return 0;
    });
    const int fd = ::open(progress.c_str(), O_WRONLY);
    std::ofstream out(received.string(), std::ios::binary);
    Reader r;
    std::mt19937 rng(7);
    std::vector<uint8_t> buf;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int64_t got = 0; got < kTotal;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stuck at " << got;
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(
            188 * std::uniform_int_distribution<int>(1, 5577)(rng), kTotal - got));
        const int32_t n = r.read(buf, want);
        if (n == -1) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        ASSERT_EQ(n, want);
        out.write(reinterpret_cast<const char*>(buf.data()), n);
        got += n;
        ASSERT_EQ(r.state.total_bytes, got);
        ASSERT_EQ(::pwrite(fd, &got, 8, 0), 8);
    }
    out.close();
    ::close(fd);
    ASSERT_EQ(writer.wait(), 0);
    const auto sums =
        vt::run("sha256sum " + vt::shellQuote(sent.string()) + " " +
                vt::shellQuote(received.string()) + " | cut -d' ' -f1 | uniq | wc -l");
    EXPECT_EQ(sums.output, "1\n");
    EXPECT_EQ(std::filesystem::file_size(sent), static_cast<uintmax_t>(kTotal));
}

TEST_F(InputRing, WrapsAtTheRingEndAndJoinsAtTheStart) {
    vt::ChildProcess writer([] {
        // 1 MiB, then 1.5 MiB wrapping at 1 MiB: 1 MiB to the end, 0.5 MiB from the start.
        if (writeStream(0, kMiB, kMiB) != 0) return 1;
        if (writeStream(kMiB, kMiB * 5 / 2, kMiB * 3 / 2) != 0) return 2;
        if (hdr().feed.total_bytes != kMiB * 5 / 2 || hdr().feed.bytes_since_wrap != kMiB / 2)
            return 3;
        // Ending exactly at the ring end does not wrap; the next write wraps with nothing first.
        if (writeStream(kMiB * 5 / 2, 4 * kMiB, kMiB * 3 / 2) != 0) return 4;
        if (hdr().feed.bytes_since_wrap != kRing) return 5;
        if (writeStream(4 * kMiB, 4 * kMiB + 188, 188) != 0) return 6;
        if (hdr().feed.bytes_since_wrap != 188) return 7;
        return 0;
    });
    ASSERT_EQ(writer.wait(), 0);
    EXPECT_EQ(hdr().feed.total_bytes, 4 * kMiB + 188);
    // 4 MiB on: a reader starting at 0 would read overwritten bytes, so it starts 1 MiB behind.
    Reader r;
    std::vector<uint8_t> buf;
    ASSERT_EQ(r.read(buf, kMiB), kMiB);
    EXPECT_EQ(r.state.total_bytes, 4 * kMiB + 188);
    EXPECT_EQ(buf, streamBytes(3 * kMiB + 188, kMiB));
    EXPECT_EQ(r.read(buf, 1), -1) << "nothing new yet";

    vt::ChildProcess fresh([] { return writeStream(0, kMiB / 2, kMiB / 2); });
    ASSERT_EQ(fresh.wait(), 0);
    // A joining reader while at most 2 MiB - 512 KiB were written may read all of it at once.
    Reader joiner;
    EXPECT_EQ(joiner.read(buf, kMiB / 2 + 1), -1);
    ASSERT_EQ(joiner.read(buf, kMiB / 2), kMiB / 2);
    EXPECT_EQ(buf, streamBytes(0, kMiB / 2));
    // The old reader is ahead of the new stream: it resyncs to the stream's start.
    ASSERT_EQ(r.read(buf, 188), 188);
    EXPECT_EQ(buf, streamBytes(0, 188));
}

TEST_F(InputRing, LappedReaderResyncsWithoutRepeatingBytes) {
    Reader r;
    std::vector<uint8_t> buf;
    vt::ChildProcess first([] { return writeStream(0, kMiB, 188 * 1000); });
    ASSERT_EQ(first.wait(), 0);
    // A second child is a new writer: the stream goes on from a child that keeps writing.
    vt::ChildProcess writer([] {
        if (writeStream(0, 3 * kMiB, 188 * 100) != 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return writeStream(3 * kMiB, 9 * kMiB, 188 * 100);
    });
    // Read a little, then fall a lap behind while the writer goes on.
    while (r.read(buf, 188) == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(writer.wait(), 0);
    int64_t last = r.state.total_bytes;
    ASSERT_EQ(r.read(buf, 188 * 10), 188 * 10);
    const int64_t from = r.state.total_bytes - 188 * 10;
    EXPECT_GE(from, 8 * kMiB) << "resynced 1 MiB behind the writer";
    EXPECT_GT(from, last);
    EXPECT_EQ(buf, streamBytes(from, 188 * 10));
    for (;;) {
        last = r.state.total_bytes;
        const int32_t n = r.read(buf, 188 * 500);
        if (n < 0) break;
        EXPECT_EQ(buf, streamBytes(last, n)) << "at " << last;
    }
    const int32_t rest = static_cast<int32_t>(9 * kMiB - r.state.total_bytes);
    last = r.state.total_bytes;
    ASSERT_EQ(r.read(buf, rest), rest);
    EXPECT_EQ(buf, streamBytes(last, rest));
}

// A reader placed 1 MiB behind the writer has room to catch up: the writer going on does not
// make it skip bytes that are still in the ring.
TEST_F(InputRing, AResyncedReaderLosesNothingWhileTheWriterGoesOn) {
    // An empty stream first: the counters of an earlier test's stream are gone.
    ASSERT_EQ(vt::ChildProcess([] { return Vontrix_CopyData2InputBuffer(nullptr, 0); }).wait(), 0);
    vt::ChildProcess writer([] {
        if (writeStream(0, 3 * kMiB, 188 * 100) != 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return writeStream(3 * kMiB, 3 * kMiB + 256 * 1024, 188 * 10);
    });
    Reader r;
    std::vector<uint8_t> buf;
    ASSERT_TRUE(vt::waitUntil([] { return hdr().feed.total_bytes >= 3 * kMiB; },
                              std::chrono::seconds(10), std::chrono::milliseconds(1)));
    ASSERT_EQ(r.read(buf, 188), 188);
    const int64_t joined = r.state.total_bytes - 188;
    EXPECT_EQ(buf, streamBytes(joined, 188));
    ASSERT_EQ(writer.wait(), 0);
    ASSERT_EQ(r.read(buf, kMiB), kMiB);
    EXPECT_EQ(r.state.total_bytes, joined + 188 + kMiB) << "no resync on the way";
    EXPECT_EQ(buf, streamBytes(joined + 188, kMiB));
}

TEST_F(InputRing, EndMarkEndsEveryReadUntilANewWriter) {
    std::vector<uint8_t> buf;
    vt::ChildProcess writer([] {
        if (writeStream(0, 188 * 10, 188 * 10) != 0) return 1;
        return Vontrix_CopyData2InputBuffer(nullptr, -1);
    });
    ASSERT_EQ(writer.wait(), 0);
    Reader a;
    EXPECT_EQ(a.read(buf, 188), -2);
    EXPECT_EQ(a.read(buf, 188), -2);
    vt::ChildProcess next([] { return writeStream(0, 376, 376); });
    ASSERT_EQ(next.wait(), 0);
    Reader b;
    ASSERT_EQ(b.read(buf, 376), 376);
    EXPECT_EQ(buf, streamBytes(0, 376));
}

TEST_F(InputRing, RefusesBlocksOverTheRingSize) {
    std::vector<uint8_t> big(kRing + 1);
    vt::ChildProcess writer(
        [&] { return Vontrix_CopyData2InputBuffer(big.data(), kRing + 1) == -1 ? 0 : 1; });
    EXPECT_EQ(writer.wait(), 0);
    Reader r;
    EXPECT_EQ(r.read(big, kRing + 1), -1);
}

TEST_F(InputRing, RequestModeAnswersOrGivesNothing) {
    Vontrix_SetRealtimeBufferMode(0);
    std::vector<uint8_t> buf;
    vt::ChildProcess host([] {
        auto* ask = vontrix::table::namedEvent("ReadEvent", false);
        auto* answer = vontrix::table::namedEvent("WriteEvent", false);
        for (int i = 0; i < 2; ++i) {
            if (!vontrix::platform::waitEvent(ask, 20000)) return 1;
            const int32_t size = hdr().read_request_size;
            std::memcpy(vontrix::table::inputMapping(), streamBytes(i * 1000, size).data(), size);
            vontrix::platform::setEvent(answer);
        }
        return 0;
    });
    Reader r;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(r.read(buf, 4096), 4096);
        EXPECT_EQ(buf, streamBytes(i * 1000, 4096));
    }
    ASSERT_EQ(host.wait(), 0);
    // No host: the wait ends and the stale ring start is not handed out.
    setenv("VONTRIX_REQUEST_WAIT_MS", "200", 1);
    EXPECT_EQ(r.read(buf, 4096), -1);
    unsetenv("VONTRIX_REQUEST_WAIT_MS");
}

void setKey(int32_t index, const std::string& key) {
    char* field = vontrix::table::slotAt(index)->guid;
    std::memset(field, 0, 40);
    std::memcpy(field, key.data(), std::min<size_t>(key.size(), 40));
}

struct RawFrameSlot {
    int32_t index = -1;
    std::string key = "raw-frame-project";
    RawFrameSlot() {
        EXPECT_EQ(vontrix::table::takeSlot(&index, vontrix::table::TakeMode::NewProject), 0);
        setKey(index, key);
    }
    ~RawFrameSlot() { vontrix::table::clearSlot(index); }
};

TEST_F(InputRing, RawFramesPassWholeOrNotAtAll) {
    RawFrameSlot slot;
    setenv("VONTRIX_RAW_FRAME_WAIT_MS", "3000", 1);
    constexpr int32_t kFrame = 720 * 576 * 2;
    // Host hands over a whole frame, an empty one, and one of another size.
    vt::ChildProcess host([&] {
        for (int32_t size : {kFrame, 0, kFrame - 2}) {
            std::vector<uint8_t> bytes = streamBytes(size, std::max(size, 1));
            VontrixRawFrame f{};
            f.address = reinterpret_cast<uint64_t>(bytes.data());
            f.size = size;
            if (Vontrix_AnalyseRawFrame(slot.key.c_str(), &f) != 0) return 1;
        }
        return 0;
    });
    std::vector<uint8_t> buf(kFrame);
    ASSERT_EQ(Vontrix_ReadRawFrameFromInputBuffer(slot.key.c_str(), buf.data(), kFrame), kFrame);
    EXPECT_EQ(buf, streamBytes(kFrame, kFrame));
    EXPECT_EQ(Vontrix_ReadRawFrameFromInputBuffer(slot.key.c_str(), buf.data(), kFrame), -1);
    EXPECT_EQ(Vontrix_ReadRawFrameFromInputBuffer(slot.key.c_str(), buf.data(), kFrame), -1);
    EXPECT_EQ(host.wait(), 0);
    // No host, no worker: both waits end.
    setenv("VONTRIX_RAW_FRAME_WAIT_MS", "200", 1);
    EXPECT_EQ(Vontrix_ReadRawFrameFromInputBuffer(slot.key.c_str(), buf.data(), kFrame), -1);
    vontrix::platform::resetEvent(
        vontrix::table::namedEvent(VONTRIX_READ_RAW_FRAME_EVENT_NAME, false));
    VontrixRawFrame f{};
    EXPECT_EQ(Vontrix_AnalyseRawFrame(slot.key.c_str(), &f),
              VONTRIX_RESULT_DECODING_NOT_FINISHED_YET);
    EXPECT_EQ(Vontrix_ReadRawFrameFromInputBuffer("no-such-project", buf.data(), kFrame),
              VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    unsetenv("VONTRIX_RAW_FRAME_WAIT_MS");
}

TEST(RingBinding, OneWriterPerMachineAndCountedReaders) {
    RawFrameSlot owner, other, reader;
    setKey(other.index, "other");
    setKey(reader.index, "reader");
    EXPECT_EQ(Vontrix_SetRingBufferProject("reader", 9, 2145, 1, 2), -1) << "no writer yet";
    ASSERT_EQ(Vontrix_SetRingBufferProject(owner.key.c_str(), 9, 2145, 1, 1), 0);
    EXPECT_EQ(Vontrix_SetRingBufferProject("other", 9, 2145, 2, 1),
              VONTRIX_RESULT_DTAPI_ERROR_PORT_ALREADY_IN_USE);
    ASSERT_EQ(Vontrix_SetRingBufferProject("reader", 9, 2145, 1, 2), 0);
    EXPECT_EQ(vontrix::table::slotAt(owner.index)->ring_owner, 2u);
    EXPECT_EQ(vontrix::table::slotAt(reader.index)->ring_user, 1u);
    EXPECT_EQ(Vontrix_DecrRingBufferUse(reader.index), owner.index);
    EXPECT_EQ(vontrix::table::slotAt(owner.index)->ring_owner, 1u);
    EXPECT_EQ(Vontrix_DecrRingBufferUse(reader.index), -1) << "detached once";
    EXPECT_EQ(Vontrix_SetRealtimeStatusInfo("reader", std::string(300, 'x').c_str()), 0);
    char text[208];
    ASSERT_EQ(Vontrix_GetRealtimeStatusInfo("reader", text), 0);
    EXPECT_EQ(std::string(text), std::string(207, 'x'));
}

uint32_t ringOwner(const RawFrameSlot& s) { return vontrix::table::slotAt(s.index)->ring_owner; }

TEST(RingBinding, AProjectJoinsOnceAndTheWritersRegistrationKeepsItsReaders) {
    RawFrameSlot owner, reader;
    setKey(reader.index, "reader");
    ASSERT_EQ(Vontrix_SetRingBufferProject(owner.key.c_str(), 9, 2145, 1, 1), 0);
    // The reader's format probe joins, then its run.
    ASSERT_EQ(Vontrix_SetRingBufferProject("reader", 9, 2145, 1, 2), 0);
    ASSERT_EQ(Vontrix_SetRingBufferProject("reader", 9, 2145, 1, 2), 0);
    EXPECT_EQ(ringOwner(owner), 2u);
    // The owner's run registers after its own probe.
    ASSERT_EQ(Vontrix_SetRingBufferProject(owner.key.c_str(), 9, 2145, 1, 1), 0);
    EXPECT_EQ(ringOwner(owner), 2u);
    EXPECT_EQ(Vontrix_DecrRingBufferUse(reader.index), owner.index);
    EXPECT_EQ(ringOwner(owner), 1u) << "one detach frees the owner";
}

TEST(RingBinding, FrameStoreRunsNeitherKeepNorServeARing) {
    RawFrameSlot owner, still;
    setKey(still.index, "still");
    vontrix::table::slotAt(still.index)->is_frame_store = 1;
    EXPECT_EQ(Vontrix_SetRingBufferProject("still", 9, 2145, 1, 2), -1) << "no writer yet";
    ASSERT_EQ(Vontrix_SetRingBufferProject(owner.key.c_str(), 9, 2145, 1, 1), 0);
    EXPECT_EQ(Vontrix_SetRingBufferProject("still", 9, 2145, 1, 2), 0);
    EXPECT_EQ(ringOwner(owner), 1u) << "a single-frame run never detaches";
    EXPECT_EQ(vontrix::table::slotAt(still.index)->ring_user, 0u);
    // A single-frame run that writes a ring has no readers.
    vontrix::table::slotAt(owner.index)->is_frame_store = 1;
    vontrix::table::slotAt(still.index)->is_frame_store = 0;
    EXPECT_EQ(Vontrix_SetRingBufferProject("still", 9, 2145, 1, 2), -1);
}

// A port's owner registers before it writes: from then on readers take neither the end nor
// the bytes of the stream before.
TEST_F(InputRing, ARegisteredWriterStartsANewStream) {
    RawFrameSlot owner;
    vt::ChildProcess earlier([] {
        if (writeStream(0, 1880, 1880) != 0) return 1;
        return Vontrix_CopyData2InputBuffer(nullptr, -1);
    });
    ASSERT_EQ(earlier.wait(), 0);
    std::vector<uint8_t> buf;
    Reader before;
    ASSERT_EQ(before.read(buf, 188), -2);
    vt::ChildProcess next(
        [&] { return Vontrix_SetRingBufferProject(owner.key.c_str(), 9, 2145, 1, 1); });
    ASSERT_EQ(next.wait(), 0);
    Reader after;
    EXPECT_EQ(after.read(buf, 188), -1);
    EXPECT_EQ(hdr().feed.total_bytes, 0);
}

// Reads of every size the ring accepts, up to its whole 2 MiB: from a stream that is there
// whole, and from one that comes in while the reader waits. (Before any test that makes this
// process a writer: its forked writers would not start streams of their own.)
TEST_F(InputRing, BlocksUpToTheRingSizeAreRead) {
    const int32_t sizes[] = {kMiB + kMiB / 2 + 188, kMiB + 3 * kMiB / 4, kRing};
    for (const int32_t size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(vt::ChildProcess([size] { return writeStream(0, size, 188 * 700); }).wait(), 0);
        Reader r;
        std::vector<uint8_t> buf;
        ASSERT_EQ(r.read(buf, size), size);
        EXPECT_EQ(r.state.total_bytes, size);
        EXPECT_TRUE(buf == streamBytes(0, size));
    }

    // A writer going on at its own pace: each block the reader gets is the stream at its place.
    vt::ChildProcess writer([] {
        for (int64_t n = 0; n < 24 * kMiB; n += 188 * 50) {
            if (writeStream(n, n + 188 * 50, 188 * 50) != 0) return 1;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return 0;
    });
    Reader r;
    std::vector<uint8_t> buf;
    int read = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int k = 0; read < 6 && std::chrono::steady_clock::now() < deadline; ++k) {
        const int32_t size = sizes[k % 3];
        const int32_t n = r.read(buf, size);
        if (n == -2) break;
        if (n == -1) continue;
        ASSERT_EQ(n, size);
        EXPECT_TRUE(buf == streamBytes(r.state.total_bytes - n, n)) << "at " << r.state.total_bytes;
        ++read;
    }
    EXPECT_EQ(read, 6);
    writer.stop();
}

TEST_F(InputRing, AWriterWhoseWorkerIsGoneLeavesItsReadersTheEndMark) {
    RawFrameSlot owner;
    ASSERT_EQ(Vontrix_SetRingBufferProject(owner.key.c_str(), 9, 2145, 1, 1), 0);
    vt::ChildProcess worker([] {
        if (writeStream(0, 1880, 1880) != 0) return 1;
        std::this_thread::sleep_for(std::chrono::seconds(600));
        return 0;
    });
    VontrixProjectSlot& s = *vontrix::table::slotAt(owner.index);
    s.process_id = static_cast<uint32_t>(worker.pid());
    s.process_handle = vontrix::platform::processStartTime(worker.pid());
    std::vector<uint8_t> buf;
    Reader r;
    vt::waitUntil([&] { return r.read(buf, 1880) != -1; }, std::chrono::seconds(20),
                  std::chrono::milliseconds(1));
    ASSERT_EQ(buf, streamBytes(0, 1880));
    // Starving while the worker lives: no end.
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(r.read(buf, 188), -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.stop();
    int32_t got = -1;
    for (int i = 0; i < 2000 && got == -1; ++i) {
        got = r.read(buf, 188);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(got, -2);
    Reader late;
    EXPECT_EQ(late.read(buf, 188), -2) << "the mark is the ring's, not the reader's";
}

}  // namespace
