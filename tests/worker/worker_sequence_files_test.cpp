// The frame table of an image sequence: name order, the stream over the files, the cache in
// the output folder (reused, rebuilt when stale, refused when it names other files).
#include <gtest/gtest.h>

#include <fstream>

#include "DpxSequence.h"
#include "test_support.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

namespace {

// One repeated letter per file lets a test tell from the bytes it reads back which file they came
// from.
void writeBytes(const vt::fs::path& path, size_t size, char fill) {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// The frames and the output folder are separate, so the cache file is written away from the folder
// that is searched for frames.
struct SequenceFolder {
    vt::TempDir frames{"frames"};
    vt::TempDir out{"out"};
    SequenceFolder() {
        // Written out of order; 100, 120 and 110 bytes in name order.
        writeBytes(frames / "a_0002.dpx", 120, 'b');
        writeBytes(frames / "a_0010.dpx", 110, 'c');
        writeBytes(frames / "a_0001.dpx", 100, 'a');
        // This one shares only the start of the name and the next only the ending; counting either
        // would break the 3 frames and 330 bytes expected below.
        writeBytes(frames / "a_notes.txt", 7, 'x');
        writeBytes(frames / "b_0001.dpx", 50, 'x');
    }
    // No such file exists: the path gives the common start and the ending, with the frame number
    // left out.
    std::string input() const { return (frames / "a_.dpx").string(); }
    std::string cache() const { return out.dir() + "a_.dpx.txt"; }
};

TEST(SequenceTable, FramesInNameOrderWithTheirStreamPositions) {
    SequenceFolder f;
    DpxSequence s;
    ASSERT_EQ(s.GetDpxFrameDetails(f.input(), f.out.dir()), 0);
    EXPECT_EQ(s.image_sequence_kind, 0);
    ASSERT_EQ(s.num_of_frames, 3);
    EXPECT_EQ(s.FrameArray[0].name, "a_0001.dpx");
    EXPECT_EQ(s.FrameArray[1].name, "a_0002.dpx");
    EXPECT_EQ(s.FrameArray[2].name, "a_0010.dpx");
    // The position is the sum of the sizes before it: 100 + 120.
    EXPECT_EQ(s.FrameArray[2].FilePos, 220);
    EXPECT_EQ(s.total_file_size, 330);
    // The third file covers bytes 220 to 329, so 250 and 329 both fall in it, while 99 is the last
    // byte of the first.
    EXPECT_EQ(s.GetFrameByFilePos(250), 2);
    EXPECT_EQ(s.GetFrameByFilePos(329), 2);
    EXPECT_EQ(s.GetFrameByFilePos(99), 0);
    // At or past the end is no frame, never the first one again.
    EXPECT_EQ(s.GetFrameByFilePos(330), -1);
    EXPECT_EQ(s.GetFrameByFilePos(-1), -1);
    // The gap counts once, though seven numbers are absent.
    EXPECT_EQ(s.missing_files, 1);  // 0003 to 0009
}

TEST(SequenceTable, AReadAcrossThreeFilesThenTheRestThenTheEnd) {
    SequenceFolder f;
    DpxSequence s;
    ASSERT_EQ(s.GetDpxFrameDetails(f.input(), f.out.dir()), 0);
    std::string buffer(300, '\0');
    int got = 0;
    // The return value is non-zero while there is data; 300 bytes take all of the first two files
    // and 80 of the third's 110.
    ASSERT_NE(s.ReadDpxData(reinterpret_cast<uint8_t*>(buffer.data()), 300, &got), 0);
    EXPECT_EQ(got, 300);
    EXPECT_EQ(buffer, std::string(100, 'a') + std::string(120, 'b') + std::string(80, 'c'));
    // A short read still succeeds: 330 - 300 leaves 30 bytes, and only the read after it returns
    // 0.
    ASSERT_NE(s.ReadDpxData(reinterpret_cast<uint8_t*>(buffer.data()), 300, &got), 0);
    EXPECT_EQ(got, 30);
    EXPECT_EQ(s.ReadDpxData(reinterpret_cast<uint8_t*>(buffer.data()), 300, &got), 0);
    EXPECT_EQ(got, 0);
    // Back into the middle of the second file; past the end stays the end.
    ASSERT_EQ(s.SetDpxFilePos(150, 0), 0);
    // Byte 150 lies 50 bytes into the second file, which covers 100 to 219.
    ASSERT_NE(s.ReadDpxData(reinterpret_cast<uint8_t*>(buffer.data()), 10, &got), 0);
    EXPECT_EQ(buffer.substr(0, 10), std::string(10, 'b'));
    // The call returns -1 yet still moves the position: had it stayed at 160, the next read would
    // deliver bytes.
    EXPECT_EQ(s.SetDpxFilePos(0, 2), -1);
    EXPECT_EQ(s.ReadDpxData(reinterpret_cast<uint8_t*>(buffer.data()), 10, &got), 0);
    // The probe sees the first file alone.
    s.setProbeOnly(true);
    EXPECT_EQ(s.streamSize(), 100);
}

TEST(SequenceTable, PacketsAreWholeFilesAndAGoneFileIsPassedOver) {
    SequenceFolder f;
    DpxSequence s;
    ASSERT_EQ(s.GetDpxFrameDetails(f.input(), f.out.dir()), 0);
    // Removed after the table was built, so its entry stays and the later frame keeps its number
    // and position.
    vt::fs::remove(f.frames / "a_0002.dpx");
    AVPacket* p = av_packet_alloc();
    ASSERT_EQ(s.ReadFramePacket(p), 0);
    EXPECT_EQ(p->size, 100);
    EXPECT_EQ(p->pts, 0);
    av_packet_unref(p);
    ASSERT_EQ(s.ReadFramePacket(p), 0);
    EXPECT_EQ(p->size, 110);
    // The timestamp is the index in the table, not a count of packets delivered, and the position
    // still includes the 120 bytes of the removed file.
    EXPECT_EQ(p->pts, 2);
    EXPECT_EQ(p->pos, 220);
    av_packet_unref(p);
    EXPECT_EQ(s.ReadFramePacket(p), AVERROR_EOF);
    // A seek beyond the table is not clamped to the last frame, and a later valid seek makes
    // reading work again.
    s.SeekToFrame(1000);
    EXPECT_EQ(s.ReadFramePacket(p), AVERROR_EOF);
    s.SeekToFrame(2);
    EXPECT_EQ(s.ReadFramePacket(p), 0);
    EXPECT_EQ(p->pts, 2);
    av_packet_free(&p);
}

TEST(SequenceTable, CacheIsReusedRebuiltWhenStaleAndRefusedWhenItNamesOtherFiles) {
    SequenceFolder f;
    {
        // Each object lives in its own block, so the next one can learn of the table only from the
        // file on disk.
        DpxSequence s;
        ASSERT_EQ(s.GetDpxFrameDetails(f.input(), f.out.dir()), 0);
        EXPECT_FALSE(s.from_cache);
    }
    // Names and sizes are enough to store, since positions follow from adding up the sizes.
    EXPECT_EQ(vt::readFile(f.cache()),
              "m_DPX_object.num_of_frames,3\na_0001.dpx,100\na_0002.dpx,120\na_0010.dpx,110\n");
    {
        DpxSequence s;
        ASSERT_EQ(s.GetDpxFrameDetails(f.input(), f.out.dir()), 0);
        EXPECT_TRUE(s.from_cache);
        EXPECT_EQ(s.num_of_frames, 3);
    }
    // A new frame (upper-case ending) makes the cache stale.
    writeBytes(f.frames / "a_0011.DPX", 90, 'd');
    {
        DpxSequence s;
        ASSERT_EQ(s.GetDpxFrameDetails(f.input(), f.out.dir()), 0);
        EXPECT_FALSE(s.from_cache);
        ASSERT_EQ(s.num_of_frames, 4);
        EXPECT_EQ(s.FrameArray[3].name, "a_0011.DPX");
    }
    // A cache naming a path outside the folder is never taken.
    std::ofstream(f.cache(), std::ios::trunc)
        << "m_DPX_object.num_of_frames,4\n../../etc/passwd,100\na_0002.dpx,120\n"
           "a_0010.dpx,110\na_0011.DPX,90\n";
    // The count of 4 and all the sizes agree with the folder, so only the foreign name can give
    // this cache away.
    DpxSequence s;
    ASSERT_EQ(s.GetDpxFrameDetails(f.input(), f.out.dir()), 0);
    EXPECT_FALSE(s.from_cache);
    EXPECT_EQ(s.FrameArray[0].name, "a_0001.dpx");
}

TEST(SequenceTable, KindsByEnding) {
    EXPECT_EQ(DpxSequence::KindOf("/x/shot_.DPX"), 0);
    EXPECT_EQ(DpxSequence::KindOf("/x/shot_.tiff"), 1);
    EXPECT_EQ(DpxSequence::KindOf("/x/shot_.TIF"), 1);
    EXPECT_EQ(DpxSequence::KindOf("/x/shot_.exr"), 2);
    // Only the ending of the last path component decides; a folder called x.dpx does not make its
    // contents a sequence.
    EXPECT_EQ(DpxSequence::KindOf("/x.dpx/clip.mov"), -1);
}

}  // namespace
