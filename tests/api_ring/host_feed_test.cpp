// A host program's feed of the input ring, run in its own process: its data function fills the
// ring in realtime mode and answers a reader's requests in request mode; "SharedRead_Mutex"
// keeps host processes apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ring_stream.h"
#include "table/SharedTable.h"
#include "test_support.h"
#include "vontrix/input_ring.h"

namespace {

using ringtest::streamBytes;
using namespace std::chrono_literals;

constexpr int32_t kMiB = 0x100000;

VontrixSharedHeader& hdr() { return *vontrix::table::header(); }

// State of the host process's data function.
int64_t g_hostNext = 0;
int g_readerProgress = -1;  // file with the reader's count, for pacing the realtime feed

void realtimeData(uint8_t* buffer, int32_t size, VontrixFeedState* state) {
    if (state != nullptr) std::abort();
    // At most the block ahead of the reader, so that it is never lapped.
    for (int64_t readerAt = -1; readerAt < g_hostNext;) {
        if (::pread(g_readerProgress, &readerAt, 8, 0) != 8) std::abort();
        std::this_thread::sleep_for(200us);
    }
    const auto bytes = streamBytes(g_hostNext, size);
    std::copy(bytes.begin(), bytes.end(), buffer);
    g_hostNext += size;
}

// Request n is answered with the stream from n * 1000; the third one marks the end of input.
void requestData(uint8_t* buffer, int32_t size, VontrixFeedState* state) {
    const auto bytes = streamBytes(static_cast<int64_t>(state->host_value) * 1000, size);
    std::copy(bytes.begin(), bytes.end(), buffer);
    if (++state->host_value == 3) state->end_of_input = 1;
}

TEST(HostFeed, RealtimeFeedDeliversTheHostsStreamInOrder) {
    vt::TempDir dir;
    const auto progress = dir / "progress";
    { std::ofstream(progress.string()) << std::string(8, '\0'); }
    Vontrix_SetRealtimeBufferMode(1);
    vt::ChildProcess host([&] {
        g_readerProgress = ::open(progress.c_str(), O_RDONLY);
        SetCallback(realtimeData);
        SetCallback(nullptr);  // ignored: the data function stays
        return WaitForCallbackData() == -1 ? 2 : 1;
    });
    const int fd = ::open(progress.c_str(), O_WRONLY);
    uint64_t position = 0;
    VontrixFeedState mine{};
    std::vector<uint8_t> buf;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    constexpr int64_t kTotal = 6 * kMiB;
    for (int64_t got = 0; got < kTotal;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stuck at " << got;
        ASSERT_TRUE(host.running());
        // Blocks that divide 1 MiB: the host writes its next block once the last one is read.
        const int32_t want = 0x10000;
        buf.resize(static_cast<size_t>(want));
        const int32_t n = Vontrix_ReadDataFromInputBuffer(buf.data(), &position, want, 0, &mine);
        if (n == -1) {
            std::this_thread::sleep_for(200us);
            continue;
        }
        ASSERT_EQ(n, want);
        ASSERT_EQ(buf, streamBytes(got, n)) << "at " << got;
        got += n;
        ASSERT_EQ(::pwrite(fd, &got, 8, 0), 8);
    }
    ::close(fd);
    host.stop();
    Vontrix_SetRealtimeBufferMode(0);
}

TEST(HostFeed, RequestModeFeedAnswersEachRequestUntilItsEndMark) {
    Vontrix_SetRealtimeBufferMode(0);
    // The host starts before any reader asked: it waits for the first request.
    vt::ChildProcess host([] {
        SetCallback(requestData);
        return WaitForCallbackData() == -1 ? 2 : 1;
    });
    std::this_thread::sleep_for(100ms);
    setenv("VONTRIX_REQUEST_WAIT_MS", "20000", 1);
    uint64_t position = 0;
    VontrixFeedState mine{};
    std::vector<uint8_t> buf(4000);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_EQ(Vontrix_ReadDataFromInputBuffer(buf.data(), &position, 4000, 0, &mine), 4000);
        EXPECT_EQ(buf, streamBytes(static_cast<int64_t>(i) * 1000, 4000));
        EXPECT_EQ(mine.host_value, i + 1) << "the reader sees the host's value";
    }
    EXPECT_EQ(Vontrix_ReadDataFromInputBuffer(buf.data(), &position, 4000, 0, &mine), -2);
    unsetenv("VONTRIX_REQUEST_WAIT_MS");
    host.stop();
    hdr().feed.end_of_input = 0;
}

TEST(HostFeed, WithoutADataFunctionTheFeedReturnsAtOnce) {
    vt::ChildProcess host([] { return WaitForCallbackData(); });
    EXPECT_EQ(host.wait(10s), 255);  // -1
    EXPECT_EQ(GetInputData(), 0);
}

TEST(HostFeed, SharedReadMutexHasOneHolderAndOutlivesADeadOne) {
    ASSERT_EQ(CreateEventCallbackData(), 0u);
    EXPECT_NE(hdr().shared_read_mutex, 0u);
    vt::ChildProcess waiter([] {
        if (CreateEventCallbackData() != 0) return 1;
        return GetCallbackData();
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(waiter.running()) << "the second host waits while the first holds it";
    EXPECT_EQ(GetCallbackData(), 0);
    EXPECT_EQ(waiter.wait(10s), 0);
    // A holder that dies holding it does not block the next host.
    vt::ChildProcess dies([] { return CreateEventCallbackData() == 0 ? 0 : 1; });
    ASSERT_EQ(dies.wait(10s), 0);
    EXPECT_EQ(CreateEventCallbackData(), 0u);
    EXPECT_EQ(GetCallbackData(), 0);
}

}  // namespace
