// The worker's result files: names per run kind, record layouts and sizes, the CSV twins,
// the segment window, and whole records even when writes fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "ResultFiles.h"
#include "test_support.h"

using namespace vontrix::worker;
namespace fs = std::filesystem;

namespace {

// Column i holds frame * 1000 + i, so a value in a wrong column or row shows itself: column 7 of
// frame 2 is 2007. Columns 0, 1 and 44 are overwritten after that.
VontrixVideoFrameRecord recordFor(int64_t frame, int64_t timestamp_ms) {
    VontrixVideoFrameRecord r{};
    for (int i = 0; i < 48; ++i) r.columns[i] = frame * 1000 + i;
    r.columns[0] = frame;
    r.columns[1] = timestamp_ms;
    // 31 reads as 1f in the CSV line checked below, which tells a hexadecimal column from a
    // decimal one.
    r.columns[44] = 31;
    return r;
}

// The defaults, 0 processes and chunk -1, give a plain run; passing 4 and 2 gives the _sub_2
// names. The two check words set here are what puts the Blackness and Still Images columns into
// the CSV.
ResultRunInfo runIn(const vt::TempDir& dir, int32_t processes = 0, int32_t chunk = -1) {
    ResultRunInfo run;
    run.output_folder = dir.dir();
    run.project_key = "results-test-key";
    run.processes_per_file = processes;
    run.chunk_index = chunk;
    run.video_check_words[7] = 1;   // Blackness
    run.video_check_words[44] = 2;  // Still Images on the GPU
    return run;
}

std::vector<std::string> linesOf(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string suffixesIn(const fs::path& dir, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(name))
            found.push_back(e.path().filename().string().substr(name.size()));
    // Directory order is unspecified, hence the sorting. A space follows each suffix, so the
    // expected strings end in one.
    std::sort(found.begin(), found.end());
    std::string joined;
    for (const auto& f : found) joined += f + " ";
    return joined;
}

// The dead-pixel history of the check engine: frames 3 and 5 have positions.
struct History {
    std::map<int64_t, DeadPixelRecord> records;
    History() {
        DeadPixelRecord r{};
        r.examined = 1;
        r.count = 2;
        r.frame_number = 3;
        r.positions[0] = {10, 20, 1};
        r.positions[1] = {11, 21, 4};
        records[3] = r;
        // The same record is reused, so the second position of frame 3 is still in frame 5's
        // record. With a count of 1 it must not be printed: the log line is 5:(10,20); alone.
        r.count = 1;
        r.frame_number = 5;
        records[5] = r;
        // Examined but without dead pixels: frame 6 must leave neither a log line nor a binary
        // record.
        r.count = 0;
        r.frame_number = 6;
        records[6] = r;
    }
    DeadPixelLookup lookup() {
        // Captures this, so the History must outlive the returned function. A frame without a
        // record gives null; the pointers given out stay valid because map nodes do not move.
        return [this](int64_t f) -> const DeadPixelRecord* {
            auto it = records.find(f);
            return it == records.end() ? nullptr : &it->second;
        };
    }
};

TEST(ResultFiles, PlainRunWritesRecordsIndexAndTexts) {
    vt::TempDir dir("plain");
    const ResultRunInfo run = runIn(dir);
    VideoResultStream stream;
    stream.result_name = "video-guid";
    ASSERT_EQ(CreateVideoResultFiles(stream, run), 1);
    std::string audioPath, audioCsv;
    ASSERT_EQ(CreateAudioLogfileBin(run, "audio-guid", &audioPath), 1);
    ASSERT_EQ(CreateAudioLogfileCsv(run, "audio-guid", 2, &audioCsv), 1);
    EXPECT_EQ(suffixesIn(dir.path(), "video-guid"),
              "_dead_pixel.log _video.bin _video.bin.info _video.log ");
    EXPECT_TRUE(fs::exists(dir / "audio-guid_audio.bin"));
    EXPECT_TRUE(fs::exists(dir / "audio-guid_audio.log"));

    History history;
    for (int64_t n = 0; n < 30; ++n) stream.push(recordFor(n, 40 * n));
    EXPECT_EQ(stream.queued(), 30u);
    bool passed = false;
    // An unset window lets all 30 records through and has no end to pass, so passed stays false.
    EXPECT_EQ(WriteVideoResults(stream, run, SegmentWindow{}, history.lookup(), &passed), 1);
    EXPECT_FALSE(passed);
    EXPECT_EQ(stream.queued(), 0u);

    const std::string bin = vt::readFile(stream.video_bin);
    const std::string info = vt::readFile(stream.video_info);
    ASSERT_EQ(bin.size(), 30u * 384u);
    // An index record is the first 56 bytes of the video record, columns 0 to 6, in the same order
    // of frames.
    ASSERT_EQ(info.size(), 30u * 56u);
    for (size_t n = 0; n < 30; ++n) {
        VontrixVideoFrameRecord r;
        std::memcpy(&r, bin.data() + 384 * n, 384);
        const VontrixVideoFrameRecord expected = recordFor(int64_t(n), 40 * int64_t(n));
        EXPECT_EQ(std::memcmp(&r, &expected, 384), 0);
        EXPECT_EQ(std::memcmp(info.data() + 56 * n, bin.data() + 384 * n, 56), 0);
    }

    const auto csv = linesOf(stream.video_csv);
    ASSERT_EQ(csv.size(), 31u);
    EXPECT_EQ(csv[0],
              "Frame Nr,Timestamp,Picture Coding Type,Bytes Per Frame,Blackness,Still Images");
    // Index 3 is frame 2, as the header takes index 0. The line holds columns 0, 1, 3 and 4, then
    // the selected checks 7 and 44.
    EXPECT_EQ(csv[3], "2,80,2003,2004,2007,1f");
    EXPECT_EQ(
        linesOf(stream.dead_pixel_csv),
        (std::vector<std::string>{"Frame#:(x,y);(x,y)...", "3:(10,20);(11,21);", "5:(10,20);"}));
}

TEST(ResultFiles, ChunkRunNamesAndNoIndexRecords) {
    vt::TempDir dir("chunk");
    const ResultRunInfo run = runIn(dir, 4, 2);
    VideoResultStream stream;
    stream.result_name = "v";
    ASSERT_EQ(CreateVideoResultFiles(stream, run), 1);
    std::string path;
    ASSERT_EQ(CreateAudioLogfileBin(run, "v", &path), 1);
    ASSERT_EQ(CreateAudioLogfileCsv(run, "v", 1, &path), 1);
    VontrixHdrStreamResults hdr{};
    ASSERT_EQ(CreateHdrLogfileBin(run, "v", hdr), 0);

    History history;
    for (int64_t n = 0; n < 8; ++n) stream.push(recordFor(n, 40 * n));
    EXPECT_EQ(WriteVideoResults(stream, run, SegmentWindow{}, history.lookup(), nullptr), 1);
    // The index file's name is the main project's, which the chunk coordinator fills: a chunk
    // neither makes nor empties it.
    EXPECT_EQ(suffixesIn(dir.path(), "v"),
              "_audio_sub_2.bin _audio_sub_2.log _dead_pixel_sub_2.bin _hdr_sub_2.bin "
              "_video_sub_2.bin _video_sub_2.log ");
    EXPECT_EQ(fs::file_size(dir / "v_video_sub_2.bin"), 8u * 384u);
    // Of frames 0 to 7, only 3 and 5 have positions, so two whole records are stored. A chunk
    // keeps them in binary where a plain run writes text.
    EXPECT_EQ(fs::file_size(dir / "v_dead_pixel_sub_2.bin"), 2u * sizeof(DeadPixelRecord));
    EXPECT_EQ(fs::file_size(dir / "v_hdr_sub_2.bin"), 240u);
}

TEST(ResultFiles, SegmentWindowKeepsItsRecords) {
    vt::TempDir dir("segment");
    const ResultRunInfo run = runIn(dir);
    VideoResultStream stream;
    stream.result_name = "s";
    ASSERT_EQ(CreateVideoResultFiles(stream, run), 1);
    // Fifteen records from 9,000 to 16,000 ms. The window takes its start and duration in
    // microseconds and both ends count: 10,000, 10,500 and so on up to 15,000 ms makes 11 records.
    // The one at 15,500 ms lies past the end and sets passed.
    for (int64_t ms = 9'000; ms <= 16'000; ms += 500) stream.push(recordFor(ms / 500, ms));
    bool passed = false;
    EXPECT_EQ(WriteVideoResults(stream, run, SegmentWindow{10'000'000, 5'000'000}, {}, &passed), 1);
    EXPECT_TRUE(passed);
    const std::string bin = vt::readFile(stream.video_bin);
    ASSERT_EQ(bin.size(), 11u * 384u);  // 10,000 to 15,000 ms
    int64_t first = 0, last = 0;
    std::memcpy(&first, bin.data() + 8, 8);
    std::memcpy(&last, bin.data() + 10 * 384 + 8, 8);
    EXPECT_EQ(first, 10'000);
    EXPECT_EQ(last, 15'000);
}

TEST(ResultFiles, MissingFilesLeaveRecordsQueued) {
    vt::TempDir dir("missing");
    const ResultRunInfo run = runIn(dir);
    VideoResultStream stream;
    stream.result_name = "m";
    // The folder nowhere does not exist, so the file cannot be opened. The write has to find that
    // out before it takes records off the queue, or this one would be lost with nothing on disk.
    stream.video_bin = (dir / "nowhere" / "m_video.bin").string();
    stream.push(recordFor(0, 0));
    EXPECT_EQ(WriteVideoResults(stream, run, SegmentWindow{}, {}, nullptr), -1);
    EXPECT_EQ(stream.queued(), 1u);
    ResultRunInfo elsewhere = run;
    elsewhere.output_folder = dir.dir() + "nowhere/";
    EXPECT_EQ(CreateVideoLogfileBin("m", elsewhere, nullptr), -1);

    ResultRunInfo single = run;
    // A single-frame run leaves no result file. That is reported as 0, apart from the -1 of a
    // failed creation.
    single.single_frame = true;
    std::string path;
    EXPECT_EQ(CreateVideoLogfileBin("x", single, &path), 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST(ResultFiles, AudioRecordsByChannelCountAndClamps) {
    vt::TempDir dir("audio");
    const ResultRunInfo run = runIn(dir);
    std::string bin, csv;
    ASSERT_EQ(CreateAudioLogfileBin(run, "a", &bin), 1);
    ASSERT_EQ(CreateAudioLogfileCsv(run, "a", 2, &csv), 1);

    AudioFrameResult r{};
    r.frame_number = 7;
    r.timestamp_ms = 210;
    r.input_position = 123456789012;
    r.channels = 2;
    for (int c = 0; c < 2; ++c)
        for (int id = 0; id < 29; ++id) r.values[c][id] = int16_t(c * 100 + id);
    r.values[0][26] = -1500;  // TruePeak
    r.values[1][27] = 300;    // Loudness TP Max
    r.values[1][28] = -5;     // Audio Noise
    r.values[0][1] = 0x1FF;   // Mute: only the low byte is stored
    // The values are clamped in r itself, not just in the stored record: -1500 becomes -1000, 300
    // becomes 100 and -5 becomes 0. The CSV line is written afterwards and so shows the clamped
    // numbers; channel 1 ends in 125,100,100,0 because its 126 at index 26 is clamped as well.
    ASSERT_EQ(WriteAudioResultBin(r, bin, -1), 1);
    EXPECT_EQ(r.values[0][26], -1000);
    EXPECT_EQ(r.values[1][27], 100);
    EXPECT_EQ(r.values[1][28], 0);
    FILE* f = OpenResultFileCsv(csv);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(WriteAudioResultCsv(r, f), 1);
    CloseResultFile(f);
    // A null file is no error: nothing is written and the result is 0, so the CSV keeps its two
    // lines.
    EXPECT_EQ(WriteAudioResultCsv(r, nullptr), 0);

    std::string data = vt::readFile(bin);
    ASSERT_EQ(data.size(), 100u);
    VontrixAudioFrameRecord stored{};
    std::memcpy(&stored, data.data(), data.size());
    EXPECT_EQ(stored.head.frame_number, 7);
    EXPECT_EQ(stored.head.timestamp_ms, 210);
    EXPECT_EQ(stored.head.extra, 123456789012);
    EXPECT_EQ(stored.head.channels, 2);
    // 0x1FF keeps its low byte 0xFF, which is -1 as a signed byte; the CSV line shows the full
    // 511.
    EXPECT_EQ(stored.channel[0].mute, -1);
    EXPECT_EQ(stored.channel[0].sample_clipping, 4);  // column 4 stored as given
    EXPECT_EQ(stored.channel[0].true_peak, -1000);
    EXPECT_EQ(stored.channel[1].loudness[2], 107);
    EXPECT_EQ(stored.channel[1].phase[15], int8_t(124));
    EXPECT_EQ(stored.channel[1].audio_noise, 0);

    const auto lines = linesOf(csv);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("AudioFrameNr,Timestamp,dBFS[0],Mute[0],No Audio[0]"));
    EXPECT_TRUE(lines[0].ends_with(",Loudness TP Max[1],Audio Noise[1]"));
    EXPECT_TRUE(lines[1].starts_with("7,210,0,511,2,3,4,"));
    EXPECT_TRUE(lines[1].ends_with(",125,100,100,0")) << lines[1];

    // 20 channels hold 16 blocks.
    ASSERT_EQ(CreateAudioLogfileBin(run, "b", &bin), 1);
    r.channels = 20;
    ASSERT_EQ(WriteAudioResultBin(r, bin, -1), 1);
    ASSERT_EQ(WriteAudioResultBin(r, bin, -1), 1);
    // A record is 24 bytes of head and 38 per channel: 100 for the stereo record above, 24 + 16 *
    // 38 = 632 here. The second call appends.
    EXPECT_EQ(fs::file_size(bin), 2u * 632u);
    EXPECT_EQ(WriteAudioResultBin(r, (dir / "absent.bin").string(), -1), -1);
}

TEST(ResultFiles, FailedWritesLeaveWholeRecords) {
    vt::TempDir dir("short");
    const std::string path = (dir / "r_video.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(384 * 2 + 100, 'x');  // two records and a torn one
    }
    const int fd = OpenResultFileBin(path);
    ASSERT_GE(fd, 0);
    // The file starts at 868 bytes. The 100 torn bytes have to go before the append, or this
    // record would start off its boundary: 768 + 384 = 1152.
    EXPECT_TRUE(WriteVideoResultBin(recordFor(2, 80), fd));
    EXPECT_EQ(fs::file_size(path), 3u * 384u);

    // A file size limit makes the next record's write fall short.
    std::signal(SIGXFSZ, SIG_IGN);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write reports
    // its failure instead.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 1152 bytes are there already, so 200 of the next 384 fit. The hard limit stays as it was,
    // which lets the process raise the soft one again.
    small.rlim_cur = 384 * 3 + 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteVideoResultBin(recordFor(3, 120), fd);
    // Restored before the expectations, since the limit holds for whatever file this process
    // writes.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_EQ(fs::file_size(path), 3u * 384u);

    EXPECT_TRUE(WriteVideoResultBin(recordFor(4, 160), fd));
    CloseResultHandle(fd);
    const std::string data = vt::readFile(path);
    ASSERT_EQ(data.size(), 4u * 384u);
    int64_t frame = 0;
    std::memcpy(&frame, data.data() + 3 * 384, 8);
    EXPECT_EQ(frame, 4);
}

}  // namespace
