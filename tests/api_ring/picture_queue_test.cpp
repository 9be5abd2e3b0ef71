// The shared picture queue between a producing and a consuming process, and a host player's
// settings in the slot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "table/SharedTable.h"
#include "test_project.h"
#include "test_support.h"
#include "vontrix/picture_queue.h"
#include "vontrix/player.h"

namespace {

using namespace std::chrono_literals;

// An odd broadcast size in planar 4:2:2: chroma planes are half as wide.
constexpr int32_t kWidth = 642, kHeight = 362;
// Planar 4:2:2 holds one full plane and two of half the width, so a picture takes two bytes per
// pixel: 642 * 362 = 232404 bytes of Y, 116202 each of U and V, 464808 in all.
constexpr int32_t kFrameBytes = kWidth * kHeight * 2;
constexpr int kFrames = 10;

// The shared header as this process maps it. What a test writes here goes straight into the table,
// past the library's calls.
VontrixSharedHeader& hdr() { return *vontrix::table::header(); }

// Ten pictures of ffmpeg's test source, one after the other in a raw file.
std::string framesFile() {
    // 0.4 s at 25 pictures a second gives the ten pictures of kFrames.
    return vt::makeMedia("queue_frames.yuv",
                         "-f lavfi -i testsrc2=s=642x362:r=25:d=0.4 "
                         "-pix_fmt yuv422p -f rawvideo")
        .string();
}

// Gives each test a project and a queue of four entries. The project member is built before SetUp
// runs, so SetUp can only check that it succeeded. The tests' entry indices and fill levels rest
// on the size of four.
class PictureQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(vontrix::table::header(), nullptr);
        ASSERT_EQ(Vontrix_SetPicQueueSize(4), 0);
        ASSERT_TRUE(project.ok());
    }
    vt::TestProject project{"player-project", ""};
};

// The child fills entries while this process empties them, both working through the same four.
// With ten pictures the ring wraps twice, so entries are reused and the producer has to wait
// whenever the consumer falls behind. Byte comparison against the source file shows a picture that
// was lost, swapped or overwritten too early.
TEST_F(PictureQueue, TenPicturesPassExactlyFromAnotherProcess) {
    const std::string all = vt::readFile(framesFile());
    ASSERT_EQ(all.size(), static_cast<size_t>(kFrameBytes) * kFrames);
    // Each return value names the step that failed: 1 for reserving, 2 for the details, 3 for the
    // fill level. The parent sees it as the exit code.
    vt::ChildProcess producer([&] {
        for (int i = 0; i < kFrames; ++i) {
            uint64_t address = 0;
            uint32_t entry = 0;
            // An entry is reserved first, then filled and described, and published last by
            // Vontrix_PutFrame2Queue. Publishing earlier would let the consumer read a
            // half-written picture.
            if (Vontrix_GetFrameQueue(&address, &entry, 20000) != 0 || address == 0) return 1;
            std::memcpy(reinterpret_cast<void*>(address), all.data() + i * kFrameBytes,
                        kFrameBytes);
            // Index 0 is luma, index 1 chroma: 642 and 321 bytes a line, with the same number of
            // rows, since 4:2:2 halves the width alone.
            const int32_t lines[2] = {kWidth, kWidth / 2};
            const int32_t rows[2] = {kHeight, kHeight};
            VontrixPictureDetails d{};
            d.producer_value_64 = 1000 + i;
            std::snprintf(d.text, sizeof d.text, "picture %d", i);
            if (Vontrix_SetDecFrameDetails(project.key(), static_cast<int32_t>(entry), nullptr,
                                           lines, rows, kFrameBytes, 7, &d) != 0)
                return 2;
            uint32_t fill = 0;
            Vontrix_PutFrame2Queue(&fill);
            // The level reported counts the picture just put, so it is at least 1 and at most the
            // queue size.
            if (fill < 1 || fill > 4) return 3;
        }
        return 0;
    });
    std::vector<uint8_t> picture(kFrameBytes);
    for (int i = 0; i < kFrames; ++i) {
        VontrixPictureDetails d{};
        // The caller states the geometry it expects before the call; a mismatch is refused with
        // 19, as the next test shows.
        d.luma_line_size = kWidth;
        d.luma_rows = kHeight;
        // Odd pictures are read in place and even ones copied out, so both ways of reading
        // alternate on one queue. A last argument of 0 leaves the entry queued until it is
        // removed; with 1 and a buffer the call takes it off itself.
        if (i % 2 == 1) {
            // Planes in place: this process's view of the entry's buffer.
            ASSERT_EQ(Vontrix_GetDecodedFrame(picture.data(), &d, 20000, 0, nullptr, 0, 0), 0);
            const auto* y = reinterpret_cast<const uint8_t*>(d.planes[0]);
            const auto* v = reinterpret_cast<const uint8_t*>(d.planes[2]);
            const char* want = all.data() + i * kFrameBytes;
            EXPECT_EQ(std::memcmp(y, want, kWidth * kHeight), 0) << "Y of picture " << i;
            // V follows Y and U, so it starts at 232404 + 116202 = 348606, which is width * height
            // * 3 / 2.
            EXPECT_EQ(std::memcmp(v, want + kWidth * kHeight * 3 / 2, kWidth * kHeight / 2), 0)
                << "V of picture " << i;
            // Only after the comparisons: the planes point into the entry, and once it is removed
            // the producer may write the next picture there.
            Vontrix_RemoveDecodedFrameFromQueue();
        } else {
            uint32_t next = 99;
            ASSERT_EQ(Vontrix_GetDecodedFrame(picture.data(), &d, 20000, 0, &next, 0, 1), 0);
            EXPECT_EQ(std::memcmp(picture.data(), all.data() + i * kFrameBytes, kFrameBytes), 0)
                << "picture " << i;
            // The index of the entry after this one, modulo the queue size: picture 2 reports 3,
            // picture 4 sits in entry 0 again and reports 1. The starting 99 can't pass for an
            // index.
            EXPECT_EQ(next, static_cast<uint32_t>((i + 1) % 4));
        }
        EXPECT_EQ(d.picture_size, kFrameBytes);
        EXPECT_EQ(d.producer_value_64, static_cast<uint64_t>(1000 + i));
        EXPECT_EQ(std::string(d.text), "picture " + std::to_string(i));
    }
    EXPECT_EQ(producer.wait(30s), 0);
    // Starting values differ from the expected ones, so a call that wrote nothing would fail the
    // checks.
    uint32_t fill = 9, size = 0;
    Vontrix_GetFrameQueueStatus(&fill, &size);
    EXPECT_EQ(fill, 0u);
    EXPECT_EQ(size, 4u);
}

// Works through the refusals in sequence on one queue, each part building on the state left by the
// one before: empty, then full, then reset. Result 19 stands for a wait without success, 6 for bad
// sizes and 14 for an unknown key or index.
TEST_F(PictureQueue, WaitsEndAndBadRequestsAreRefused) {
    VontrixPictureDetails d{};
    std::vector<uint8_t> picture(64);
    EXPECT_EQ(Vontrix_GetDecodedFrame(picture.data(), &d, -1, 0, nullptr, 0, 1), 19) << "empty";
    EXPECT_EQ(Vontrix_GetDecodedFrame(picture.data(), &d, 20, 0, nullptr, 0, 1), 19);
    // A strict wait with room but no continue flag.
    hdr().continue_flag = 0;
    EXPECT_EQ(Vontrix_WaitForFrameQueue(10, 1), 19);
    EXPECT_EQ(Vontrix_WaitForFrameQueue(10, 0), 0);
    // Four reserved and published, the fifth finds no room.
    const int32_t lines[2] = {16, 8}, rows[2] = {2, 2};
    // The geometry adds up to the stated 64 bytes: 16 * 2 of luma and twice 8 * 2 of chroma.
    for (int i = 0; i < 4; ++i) {
        uint32_t entry = 0;
        ASSERT_EQ(Vontrix_GetFrameQueue(nullptr, &entry, 100), 0);
        EXPECT_EQ(entry, static_cast<uint32_t>(i));
        ASSERT_EQ(
            Vontrix_SetDecFrameDetails(project.key(), i, nullptr, lines, rows, 64, 0, nullptr), 0);
        Vontrix_PutFrame2Queue(nullptr);
    }
    uint32_t entry = 0;
    EXPECT_EQ(Vontrix_GetFrameQueue(nullptr, &entry, 50), 19);
    // Details alone, without waiting.
    EXPECT_EQ(Vontrix_GetDecodedFrame(nullptr, &d, -1, 0, nullptr, 0, 1), 0);
    EXPECT_EQ(d.luma_line_size, 16);
    // Another geometry than the caller expects: 19, and the entry stays.
    d.luma_line_size = 32;
    EXPECT_EQ(Vontrix_GetDecodedFrame(picture.data(), &d, 100, 0, nullptr, 0, 1), 19);
    // The refused call still writes the entry's real geometry over the caller's 32, so the caller
    // can learn it and ask again.
    EXPECT_EQ(d.luma_line_size, 16);
    uint32_t fill = 0;
    Vontrix_GetFrameQueueStatus(&fill, nullptr);
    // Still four: neither the details-only read nor the refused one took an entry off.
    EXPECT_EQ(fill, 4u);
    // Pictures larger than an entry's buffer, unknown keys and indices.
    const int32_t uhdLines[2] = {3840, 1920}, uhdRows[2] = {2160, 2160};
    const int32_t tooWide[2] = {3842, 1921};
    const char* key = project.key();
    EXPECT_EQ(Vontrix_SetDecFrameDetails(key, 0, nullptr, uhdLines, uhdRows,
                                         VONTRIX_PIC_QUEUE_ENTRY_BYTES, 0, nullptr),
              0);
    // Two columns more are refused although the stated size is only 64, so the geometry is checked
    // apart from the size. The next call tests the reverse, small planes with a size one byte too
    // large.
    EXPECT_EQ(Vontrix_SetDecFrameDetails(key, 0, nullptr, tooWide, uhdRows, 64, 0, nullptr), 6);
    EXPECT_EQ(Vontrix_SetDecFrameDetails(key, 0, nullptr, lines, rows,
                                         VONTRIX_PIC_QUEUE_ENTRY_BYTES + 1, 0, nullptr),
              6);
    // With four entries the last index is 3.
    EXPECT_EQ(Vontrix_SetDecFrameDetails(key, 4, nullptr, lines, rows, 64, 0, nullptr), 14);
    EXPECT_EQ(Vontrix_SetDecFrameDetails("nobody", 0, nullptr, lines, rows, 64, 0, nullptr), 14);
    uint64_t address = 0;
    EXPECT_EQ(Vontrix_GetPicBuffer(key, &address, 3), 0);
    EXPECT_NE(address, 0u);
    EXPECT_EQ(Vontrix_GetPicBuffer(key, &address, -1), 14);
    // Only the value at offset 64 changes with two all-ones words.
    VontrixPictureDetails only{};
    only.producer_value_64 = 77;
    only.producer_value_72 = 88;
    ASSERT_EQ(Vontrix_SetDecFrameDetails(key, 1, nullptr, nullptr, nullptr, 0xFFFFFFFFu,
                                         0xFFFFFFFFu, &only),
              0);
    EXPECT_EQ(hdr().decoded_pictures[1].producer_value_64, 77u);
    // The 88 must not arrive; the 0 and the line size of 16 are left from the loop above.
    EXPECT_EQ(hdr().decoded_pictures[1].producer_value_72, 0u);
    EXPECT_EQ(hdr().decoded_pictures[1].luma_line_size, 16);
    // Reset forgets the published entries; removing from an empty queue changes nothing.
    EXPECT_EQ(Vontrix_ResetFrameQueue(), 0);
    Vontrix_RemoveDecodedFrameFromQueue();
    Vontrix_GetFrameQueueStatus(&fill, nullptr);
    EXPECT_EQ(fill, 0u);
    EXPECT_EQ(Vontrix_GetDecodedFrame(nullptr, &d, -1, 0, nullptr, 0, 1), 19);
    // The accepted sizes end at 30. That value stays in the shared table until the fixture sets
    // four again.
    for (int32_t size : {0, 31}) EXPECT_EQ(Vontrix_SetPicQueueSize(size), 5) << size;
    EXPECT_EQ(Vontrix_SetPicQueueSize(30), 0);
}

// Uses distinct values throughout, so that two fields exchanged on the way through the slot would
// show.
TEST_F(PictureQueue, PlayerSettingsKeepTheirValuesInOrder) {
    const char* key = project.key();
    const uint32_t a = 3, b = 1, c = 2;
    ASSERT_EQ(Vontrix_SetRendererMode(key, &a, &b, &c), 0);
    uint32_t x = 0, y = 0, z = 0;
    ASSERT_EQ(Vontrix_GetRendererMode(key, &x, &y, &z), 0);
    EXPECT_EQ((std::vector<uint32_t>{x, y, z}), (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(Vontrix_GetRendererMode("nobody", &x, &y, &z), 14);

    VontrixVideoOutput window{1, 10, 20, 642, 362, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(Vontrix_SetVideoOutput(key, &window, 19), 0);
    VontrixVideoOutput back{};
    uint32_t changed = 0;
    ASSERT_EQ(Vontrix_GetVideoOutput(key, &back, &changed, 19), 0);
    EXPECT_EQ(std::memcmp(&back, &window, sizeof back), 0);
    // The first read after a set reports a change and clears the mark, so the second read gives 0.
    EXPECT_EQ(changed, 1u);
    ASSERT_EQ(Vontrix_GetVideoOutput(key, &back, &changed, 19), 0);
    EXPECT_EQ(changed, 0u) << "reported once";
    VontrixVideoOutput negative = window;
    negative.value = -1;
    // Each row has a single fault, so its result can't come from another check. Index 19 was
    // accepted above, which makes 20 the first one out of range.
    const struct {
        const VontrixVideoOutput* record;
        int32_t index;
        const char* key;
        int32_t result;
    } cases[] = {
        {&negative, 0, key, 6}, {&window, 20, key, 6},      {&window, -1, key, 6},
        {nullptr, 0, key, 6},   {&window, 0, "nobody", 14},
    };
    for (const auto& t : cases)
        EXPECT_EQ(Vontrix_SetVideoOutput(t.key, t.record, t.index), t.result) << t.index;
    EXPECT_EQ(Vontrix_GetVideoOutput(key, &back, &changed, 20), 6);
}

}  // namespace
