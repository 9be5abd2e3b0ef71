// Reading result files back through the library: records written by the worker's writers,
// frame counts, frame index records, audio unpacking, frames found by position, time codes,
// and files past 2 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "ResultFiles.h"
#include "test_project.h"
#include "test_support.h"
#include "VontrixAPI.h"

using namespace vontrix::worker;
namespace fs = std::filesystem;

namespace {

// Builds a record whose columns all depend on the frame, so a shifted or swapped read shows up in
// a comparison. Frame 17 has 17 in column 0, its time 680 ms (40 ms per frame) in column 1 and
// 1702 in column 2. The 48 columns of 8 bytes make the 384 bytes of a stored record; the index
// keeps only the first 56 bytes, columns 0 to 6, which is why the seek position and CRC sit at 5
// and 6.
VontrixVideoFrameRecord recordFor(int64_t frame, int64_t seek = 0, int64_t crc = 0) {
    VontrixVideoFrameRecord r{};
    for (int i = 0; i < 48; ++i) r.columns[i] = frame * 100 + i;
    r.columns[0] = frame;
    r.columns[1] = frame * 40;
    r.columns[5] = seek;
    r.columns[6] = crc;
    return r;
}

// Writes frames 0..count-1 with the worker's writers into <key>_video.bin and its index.
void writeVideo(const vt::TempDir& dir, const std::string& key, int64_t count,
                int64_t (*seek)(int64_t) = nullptr, int64_t (*crc)(int64_t) = nullptr) {
    ResultRunInfo run;
    run.output_folder = dir.dir();
    run.project_key = key;
    VideoResultStream stream;
    stream.result_name = key;
    // The files must exist before the first batch is written. ASSERT returns from this helper
    // only, so a test goes on after a failure here and fails at its own checks.
    ASSERT_EQ(CreateVideoResultFiles(stream, run), 1);
    for (int64_t n = 0; n < count; ++n) {
        stream.push(recordFor(n, seek ? seek(n) : n * 1000, crc ? crc(n) : n));
        // Batches go out whenever the queue passes the threshold, which keeps long runs such as
        // 30,000 frames from piling up in memory. The write after the loop is needed for the
        // frames still queued.
        if (stream.queued() > kVideoBatchThreshold) {
            ASSERT_GE(WriteVideoResults(stream, run, SegmentWindow{}, {}, nullptr), 0);
        }
    }
    ASSERT_GE(WriteVideoResults(stream, run, SegmentWindow{}, {}, nullptr), 0);
}

TEST(ResultReaders, VideoRecordsRoundTrip) {
    vt::TempDir dir("video");
    vt::TestProject project("reader-video", dir.dir());
    ASSERT_TRUE(project.ok());
    writeVideo(dir, "reader-video", 50);
    // The worker registered the name under its key when it created the file.
    project.setVideoSubGuid("video-sub-guid");
    EXPECT_EQ(fs::file_size(dir / "reader-video_video.bin") % 384, 0u);
    // The index holds exactly one 56-byte entry per frame.
    EXPECT_EQ(fs::file_size(dir / "reader-video_video.bin.info"), 50u * 56u);

    VontrixFrameResult count{};
    count.kind = 0;
    ASSERT_EQ(Vontrix_GetNumOfFrames(project.key(), &count), 0);
    // Despite the call's name, this is the number of the last frame: 50 frames numbered from 0
    // give 49.
    EXPECT_EQ(count.frame, 49);
    EXPECT_EQ(count.last_index, 48);

    // Index -2 means the last record, and -7 reads the first. Index -1 and the first index past
    // the end, 50, are refused with 23.
    const struct {
        int64_t index;
        int32_t result;
        int64_t frame;
    } reads[] = {{0, 0, 0},  {17, 0, 17},  {49, 0, 49}, {-2, 0, 49},
                 {-7, 0, 0}, {50, 23, -1}, {-1, 23, -1}};
    for (const auto& r : reads) {
        VontrixFrameResult fr{};
        fr.frame = r.index;
        fr.kind = 0;
        // By the project's key and by its video sub-stream key alike.
        for (const char* key : {project.key(), "video-sub-guid"}) {
            ASSERT_EQ(Vontrix_GetFrameResult(key, &fr), r.result) << r.index;
            if (r.result != 0) continue;
            const VontrixVideoFrameRecord expected = recordFor(r.frame, r.frame * 1000, r.frame);
            EXPECT_EQ(std::memcmp(fr.result, &expected, 384), 0) << r.index;
            // The result buffer is larger than a video record; everything after its 384 bytes must
            // read as zero.
            for (size_t i = 384; i < 1024; ++i) ASSERT_EQ(fr.result[i], 0) << i;
        }
    }

    VontrixFrameInfo info{};
    // Unlike most readers here, this call returns 1 for success and 0 for failure. It also takes
    // -1, which the record reader above refuses.
    ASSERT_EQ(Vontrix_GetFrameInfo(project.key(), -1, 0, &info, 0), 1);  // -1 reads the first
    EXPECT_EQ(info.frame_number, 0);
    ASSERT_EQ(Vontrix_GetFrameInfo(project.key(), -2, 0, &info, 0), 1);
    EXPECT_EQ(info.frame_number, 49);
    EXPECT_EQ(info.seek_address, 49000);
    EXPECT_EQ(Vontrix_GetFrameInfo(project.key(), 50, 0, &info, 0), 0);
    // Kind 1 asks for audio, which this project does not have.
    EXPECT_EQ(Vontrix_GetFrameInfo(project.key(), 0, 1, &info, 0), 0);

    uint8_t out[1024];
    EXPECT_EQ(Vontrix_GetFrameResultInternal(project.key(), -1, 0, out, 0, 0, 0), 0);
    // With a caller's handle, left open for further reads.
    VontrixFileHandle handle = 0;
    ASSERT_EQ(Vontrix_OpenLogfileByGuid(project.key(), 0, &handle, 0, 0), 0);
    EXPECT_EQ(Vontrix_GetFrameResultInternal(project.key(), 3, 0, out, 0, 0, handle), 1);
    EXPECT_EQ(Vontrix_GetFrameResultInternal(project.key(), 4, 0, out, 0, 0, handle), 1);
    // The reads leave a handle passed in open, so whoever opened it has to close it.
    Vontrix_CloseLogfile(handle);

    // A record still being appended is not read: -2 gives the last whole one.
    {
        // 100 bytes are less than one record, so the file holds 50 whole records and a fragment.
        // Counting back from the raw end of the file would start in the middle of frame 49.
        std::ofstream tail(dir / "reader-video_video.bin", std::ios::binary | std::ios::app);
        tail << std::string(100, '\x7f');
    }
    VontrixFrameResult last{};
    last.frame = -2;
    ASSERT_EQ(Vontrix_GetFrameResult(project.key(), &last), 0);
    int64_t frame = -1;
    std::memcpy(&frame, last.result, 8);
    EXPECT_EQ(frame, 49);
}

TEST(ResultReaders, RegisteredNamesAreSavedWithTheProject) {
    vt::TempDir dir("register");
    vt::TestProject project("reader-register", dir.dir());
    ASSERT_TRUE(project.ok());
    Vontrix_SetLogfile(project.key(), u"a_audio.bin", 1);
    EXPECT_EQ(std::u16string(project.slot().audio_file), u"a_audio.bin");
    EXPECT_FALSE(fs::exists(dir / "reader-register_project.bin"));  // no analysis running

    // From here on the slot counts as an analysis project, and registering a name also writes the
    // project file. Before, the name was only kept in memory.
    project.slot().is_analysis_project = 1;
    Vontrix_SetLogfile(project.key(), u"v_video.bin", 0);
    Vontrix_SetLogfile(project.key(), u"other.bin", 3);  // no such kind: nothing stored
    Vontrix_SetLogfile("no-such-project", u"x.bin", 0);
    // Still the name given for kind 0: neither the unknown kind nor the unknown project has
    // replaced it.
    EXPECT_EQ(std::u16string(project.slot().video_file), u"v_video.bin");
    EXPECT_TRUE(fs::exists(dir / "reader-register_project.bin"));
}

TEST(ResultReaders, MissingEmptyAndUnknown) {
    vt::TempDir dir("missing");
    vt::TestProject project("reader-missing", dir.dir());
    ASSERT_TRUE(project.ok());
    project.setVideoFile("reader-missing_video.bin");
    VontrixFrameResult fr{};
    EXPECT_EQ(Vontrix_GetFrameResult(project.key(), &fr), 23);
    VontrixFileHandle handle = 0;
    // The same missing file is 36 when opened directly but 23 when a frame is read from it. The
    // handle is set to the invalid value, so it cannot be taken for an open one.
    EXPECT_EQ(Vontrix_OpenLogfileByGuid(project.key(), 0, &handle, 0, 0), 36);
    EXPECT_EQ(handle, VONTRIX_INVALID_FILE_HANDLE);
    EXPECT_EQ(Vontrix_OpenLogfileBySubGuid("no-such-project", 0, &handle), 14);

    // Empty files: count 0, and a quick position search fails its first read.
    std::ofstream(dir / "reader-missing_video.bin").close();
    std::ofstream(dir / "reader-missing_video.bin.info").close();
    // Both fields are preset to nonzero values, so the zeros expected below must have been written
    // by the call.
    fr.frame = 5;
    fr.last_index = 9;
    ASSERT_EQ(Vontrix_GetNumOfFrames(project.key(), &fr), 0);
    EXPECT_EQ(fr.frame, 0);
    EXPECT_EQ(fr.last_index, 0);
    VontrixFramePosition pos{0, 7, 0};
    EXPECT_EQ(Vontrix_GetCurFrameNumber(project.key(), &pos, 1000, -1, 0), 1);
    // The exhaustive search on the same empty files reports -1, nothing found, where the quick one
    // reports 1.
    EXPECT_EQ(Vontrix_GetCurFrameNumber(project.key(), &pos, 1000, -1, 1), -1);

    EXPECT_EQ(Vontrix_GetFrameResult("no-such-project", &fr), 14);
    EXPECT_EQ(Vontrix_GetNumOfFrames("", &fr), 14);
    EXPECT_EQ(Vontrix_GetCurFrameNumber("no-such-project", &pos, 0, -1, 0), 14);
    VontrixTimecode tc{};
    EXPECT_EQ(Vontrix_ConvertFrames2Timecode("no-such-project", &tc), 14);
}

TEST(ResultReaders, AudioRecordsUnpack) {
    vt::TempDir dir("audio");
    vt::TestProject project("reader-audio", dir.dir());
    ASSERT_TRUE(project.ok());
    ResultRunInfo run;
    run.output_folder = dir.dir();
    run.project_key = "reader-audio";
    std::string path;
    ASSERT_EQ(CreateAudioLogfileBin(run, "reader-audio", &path), 1);  // registers the name

    // 20 channels exceed the 16 that a record can hold; 2 leave most of the blocks unused.
    for (int channels : {20, 2}) {
        SCOPED_TRACE(channels);
        // Creating the file again starts it empty, so the size below counts only this round's
        // three records.
        ASSERT_EQ(CreateAudioLogfileBin(run, "reader-audio", &path), 1);
        for (int64_t n = 0; n < 3; ++n) {
            AudioFrameResult r{};
            r.frame_number = n;
            r.timestamp_ms = n * 30;
            r.input_position = -5;
            r.channels = channels;
            // Column 0 gets values below -300, which need 16 bits, and column 2 a negative value
            // that fits in 8. The rest stay between 0 and 35, so they survive either width.
            for (int c = 0; c < 16; ++c)
                for (int id = 0; id < 29; ++id)
                    r.values[c][id] = int16_t(id == 0 ? -300 - c : id == 2 ? -7 : n * 10 + c);
            ASSERT_EQ(WriteAudioResultBin(r, path, -1), 1);
        }
        // A record is a 24-byte head and 38 bytes per stored channel. 20 channels are cut to 16
        // and give 3 * 632 = 1896 bytes; 2 channels give 3 * 100 = 300.
        EXPECT_EQ(fs::file_size(path), 3 * (24 + 38 * size_t(std::min(channels, 16))));

        VontrixFrameResult fr{};
        fr.kind = 1;
        fr.frame = -2;
        ASSERT_EQ(Vontrix_GetFrameResult(project.key(), &fr), 0);
        AudioFrameResult a{};
        // Copied out because the result is a plain byte buffer. The reader has already widened the
        // packed channel blocks into the full structure.
        std::memcpy(&a, fr.result, sizeof a);
        EXPECT_EQ(a.frame_number, 2);
        EXPECT_EQ(a.timestamp_ms, 60);
        EXPECT_EQ(a.input_position, -5);
        EXPECT_EQ(a.channels, channels);  // as stored, not limited to 16
        const int blocks = std::min(channels, 16);
        for (int c = 0; c < 16; ++c) {
            // Channels without a stored block read as zero. With 2 channels, only c = 0 and c = 1
            // carry values.
            EXPECT_EQ(a.values[c][0], c < blocks ? -300 - c : 0);
            EXPECT_EQ(a.values[c][2], c < blocks ? -7 : 0);      // 8-bit, sign-widened
            EXPECT_EQ(a.values[c][4], c < blocks ? 20 + c : 0);  // Sample Clipping round trips
            EXPECT_EQ(a.values[c][24], c < blocks ? 20 + c : 0);
        }

        VontrixFrameResult count{};
        count.kind = 1;
        ASSERT_EQ(Vontrix_GetNumOfFrames(project.key(), &count), 0);
        EXPECT_EQ(count.frame, 2);
    }
}

int64_t seekOf(int64_t n) { return 188 * 10 * (n / 12); }   // one seek point per 12 frames
int64_t crcOf(int64_t n) { return 0xABC00000 + n % 1000; }  // CRCs repeat every 1,000 frames

TEST(ResultReaders, FramesFoundByPositionInALongIndex) {
    vt::TempDir dir("position");
    vt::TestProject project("reader-position", dir.dir());
    ASSERT_TRUE(project.ok());
    constexpr int64_t kFrames = 30000;
    writeVideo(dir, "reader-position", kFrames, seekOf, crcOf);

    // Frames near the start, in the middle and at the very end; quick and exhaustive search must
    // agree on each.
    for (int64_t wanted : {int64_t(7), int64_t(12345), int64_t(29999), int64_t(20000)}) {
        for (uint8_t exhaustive : {0, 1}) {
            SCOPED_TRACE(std::to_string(wanted) + (exhaustive ? " exhaustive" : ""));
            VontrixFramePosition pos{0, crcOf(wanted), 0};
            // The caller decodes from somewhat after the frame's seek point.
            const int64_t target = seekOf(wanted) + 50;
            // For frame 12345 the seek point is 1880 * 1028 = 1,932,640 and the target 50 more.
            // Frame 13345 has the same CRC, but its seek point of 2,090,560 lies above the target,
            // and 11345 is farther below. The margin of 50 is smaller than the step of 1880
            // between seek points, so the next group of 12 frames stays out of reach.
            ASSERT_EQ(Vontrix_GetCurFrameNumber(project.key(), &pos, target, -1, exhaustive), 0);
            // The same CRC appears every 1,000 frames; the one nearest below target wins.
            EXPECT_EQ(pos.frame_number, wanted);
            EXPECT_EQ(pos.position, seekOf(wanted));
            EXPECT_EQ(pos.checksum, crcOf(wanted));
        }
    }
    // A seek position equal to target never matches; none below: -1.
    VontrixFramePosition pos{0, crcOf(0), 0};
    EXPECT_EQ(Vontrix_GetCurFrameNumber(project.key(), &pos, 0, -1, 1), -1);
    // The first frame's timestamp (0) beyond a bound of -5 ms.
    EXPECT_EQ(Vontrix_GetCurFrameNumber(project.key(), &pos, 5000, -5, 0), -2);
}

TEST(ResultReaders, FilesBeyondTwoGiB) {
    vt::TempDir dir("large");
    vt::TestProject project("reader-large", dir.dir());
    ASSERT_TRUE(project.ok());
    project.setVideoFile("reader-large_video.bin");
    // Sparse files: frame 6,000,000 of the records starts at 2.3 GB, frame 60,000,000 of the
    // index at 3.36 GB.
    const int64_t videoIndex = 6'000'000, infoIndex = 60'000'000;
    // Writes one record at its place in a new file. The space before it becomes a hole that reads
    // as zeros and takes hardly any disk. Both factors are widened to off_t first, so the offset
    // is computed in 64 bits.
    auto place = [&](const fs::path& p, int64_t index, size_t size, const void* data) {
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, data, size, off_t(index) * off_t(size)), ssize_t(size));
        ::close(fd);
    };
    const VontrixVideoFrameRecord big = recordFor(videoIndex, 77, 88);
    place(dir / "reader-large_video.bin", videoIndex, sizeof big, &big);
    const VontrixVideoFrameRecord info = recordFor(infoIndex, 99, 11);
    // Only the first 56 bytes are written, the size of an index entry. Its offset of 3,360,000,000
    // is past the signed 32-bit limit but within the unsigned one, so a sign error would show
    // here.
    place(dir / "reader-large_video.bin.info", infoIndex, 56, &info);

    VontrixFrameResult fr{};
    fr.frame = videoIndex;
    ASSERT_EQ(Vontrix_GetFrameResult(project.key(), &fr), 0);
    EXPECT_EQ(std::memcmp(fr.result, &big, sizeof big), 0);
    // The last record is found from the file's size, which is itself beyond 2 GiB.
    fr.frame = -2;
    ASSERT_EQ(Vontrix_GetFrameResult(project.key(), &fr), 0);
    EXPECT_EQ(std::memcmp(fr.result, &big, sizeof big), 0);

    VontrixFrameInfo read{};
    ASSERT_EQ(Vontrix_GetFrameInfo(project.key(), infoIndex, 0, &read, 0), 1);
    EXPECT_EQ(read.frame_number, infoIndex);
    EXPECT_EQ(read.frame_address, 11);
    VontrixFrameResult count{};
    ASSERT_EQ(Vontrix_GetNumOfFrames(project.key(), &count), 0);
    // The count follows the index file, not the records: it gives 60,000,000 although the record
    // file ends at frame 6,000,000.
    EXPECT_EQ(count.frame, infoIndex);
}

TEST(ResultReaders, TimeCodes) {
    vt::TempDir dir("timecode");
    vt::TestProject project("reader-timecode", dir.dir());
    ASSERT_TRUE(project.ok());
    VontrixProjectSlot& s = project.slot();
    s.info.num_of_video_streams = 1;
    s.info.num_of_audio_streams = 1;
    std::strcpy(s.info.streams[0].sub_guid, "tc-video");
    s.info.streams[0].kind = 0;
    s.info.streams[0].frame_rate[0] = 25;
    s.info.streams[0].frame_rate[1] = 1;
    std::strcpy(s.info.streams[1].sub_guid, "tc-audio");
    s.info.streams[1].kind = 1;
    project.setVideoSubGuid("tc-video");
    project.setAudioSubGuid("tc-audio");
    project.setCheck(54604, 30);  // 30 ms audio analysis frames

    // A rate of 0/0 uses the stream's own; one zero alone is refused with 17 and leaves both codes
    // empty. Video frame 30 at 25 per second is 1200 ms, or one second and 5 frames. Audio frame
    // 100 is (100 + 1) * 30 = 3030 ms; its rate is 1000 / 30 = 33, so the frame code is 3 seconds
    // and 1. At 30000/1001, frame 1001 is 33,400 ms, but its frame code counts 30 to the second:
    // 33 * 30 + 11.
    const struct {
        uint32_t kind;
        int64_t frame;
        int32_t num, den;
        int32_t result;
        int64_t ms;
        const char* frame_code;
        const char* time_code;
        int32_t rate_num;
    } cases[] = {
        {0, 30, 0, 0, 0, 1200, "00:00:01:05", "00:00:01.200", 25},
        {0, 90000, 0, 0, 0, 3600000, "01:00:00:00", "01:00:00.000", 25},
        {1, 100, 0, 0, 0, 3030, "00:00:03:01", "00:00:03.030", 33},
        {0, 1001, 30000, 1001, 0, 33400, "00:00:33:11", "00:00:33.400", 30000},
        {0, 5, 25, 0, 17, 0, "", "", 25},
        {0, 5, 0, 1, 17, 0, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        VontrixTimecode tc{};
        tc.kind = c.kind;
        tc.frame = c.frame;
        tc.rate_num = c.num;
        tc.rate_den = c.den;
        ASSERT_EQ(Vontrix_ConvertFrames2Timecode(project.key(), &tc), c.result);
        EXPECT_EQ(tc.milliseconds, c.ms);
        EXPECT_STREQ(tc.frame_code, c.frame_code);
        EXPECT_STREQ(tc.time_code, c.time_code);
        EXPECT_EQ(tc.rate_num, c.rate_num);
    }
    // A sub-stream key names the stream directly.
    VontrixTimecode tc{};
    // Audio is asked for on purpose: the video sub-stream key overrides it, and the call writes
    // the kind back as 0.
    tc.kind = 1;
    tc.frame = 30;
    ASSERT_EQ(Vontrix_ConvertFrames2Timecode("tc-video", &tc), 0);
    EXPECT_EQ(tc.kind, 0u);
    EXPECT_STREQ(tc.frame_code, "00:00:01:05");
}

}  // namespace
