// A probe stores every stream it finds, subtitles and data among them, while the record counts
// only video and audio: every function that looks streams up walks all stored entries and
// picks by kind, so an audio stream stored after a subtitle stream is found.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "VontrixAPI.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

constexpr int32_t kSubtitle = 3;  // another media type keeps its own number

struct Entry {
    int32_t kind;
    int32_t pid;
    const char* guid;
};
// Video, audio, subtitle, audio: the second audio stream lies beyond the two counts.
constexpr Entry kStored[] = {{VONTRIX_STREAM_VIDEO, 1, "v1"},
                             {VONTRIX_STREAM_AUDIO, 2, "a1"},
                             {kSubtitle, 3, "s1"},
                             {VONTRIX_STREAM_AUDIO, 4, "a2"}};

// Writes one entry for each row of kStored, so the target must have room for at least four. The
// prefix changes only the identifiers: "old-" turns "a2" into "old-a2", while codec, kind, pid and
// rate stay equal for comparisons.
void fill(VontrixStreamEntry* entries, const std::string& prefix) {
    for (size_t i = 0; i < std::size(kStored); ++i) {
        VontrixStreamEntry& e = entries[i];
        std::memset(&e, 0, sizeof e);
        std::snprintf(e.sub_guid, sizeof e.sub_guid, "%s%s", prefix.c_str(), kStored[i].guid);
        // The codec name is built from the pid, so the two audio entries differ in more than one
        // field and cannot be taken for each other.
        std::snprintf(e.codec_name, sizeof e.codec_name, "codec%d", kStored[i].pid);
        e.kind = kStored[i].kind;
        e.pid = kStored[i].pid;
        e.frame_rate[0] = 25;
        e.frame_rate[1] = 1;
    }
}

// Each test starts with an open project "four" whose stream list was handed in and not probed, so
// no media file is needed. Create must come before SetStreamInfo, which looks the project up by
// its key.
class StreamEntries : public ::testing::Test {
  protected:
    void SetUp() override {
        pt::FolderText folder(m_dir.path().string());
        auto info = std::make_unique<VontrixProjectInfo>();
        ASSERT_EQ(Vontrix_Project_Create(u"/media/four.mkv", folder.text, info.get(), "four",
                                         nullptr, nullptr, static_cast<int32_t>(DIRECT_DECODING)),
                  0);
        VontrixStreamEntry entries[4];
        fill(entries, "");
        auto probe = std::make_unique<VontrixStreamInfo>();
        std::memset(probe.get(), 0, sizeof *probe);
        probe->num_of_streams = 4;
        probe->file_size = 1000;
        probe->streams = entries;
        ASSERT_EQ(Vontrix_SetStreamInfo("four", probe.get()), 0);
    }
    // Runs even when an assertion ended the test early, which frees the key "four" for the next
    // test.
    void TearDown() override { Vontrix_Project_TerminateAll(); }

    VontrixProjectInfo status() {
        VontrixProjectInfo info{};
        EXPECT_EQ(Vontrix_GetStatus("four", &info), 0);
        return info;
    }

    vt::TempDir m_dir{"streams"};
};

// The counts add up to 1 + 2 = 3, but the second audio stream is stored at index 3. A search that
// stopped at the sum would end at index 2, so each call here proves that its own loop goes
// further.
TEST_F(StreamEntries, EveryLookUpFindsTheSecondAudioStream) {
    ASSERT_EQ(status().num_of_audio_streams, 2);
    int32_t pid = 0, index = 0;
    ASSERT_EQ(Vontrix_FindSubStream("four", "a2", &pid, &index), 0);
    EXPECT_EQ(pid, 4);
    EXPECT_EQ(index, 3);

    ASSERT_EQ(Vontrix_SetResultFileNames("four", "a2", 1), 0);
    EXPECT_EQ(status().decoded_audio_stream, 3);
    // Selecting pid 2 first moves the choice to index 1, so the following call with pid 4 has to
    // change it back to 3 and cannot pass on the old value.
    ASSERT_EQ(Vontrix_SetDecodedSubStreamPID("four", 1, 2), 0);
    EXPECT_EQ(status().decoded_audio_stream, 1);
    ASSERT_EQ(Vontrix_SetDecodedSubStreamPID("four", 1, 4), 0);
    EXPECT_EQ(status().decoded_audio_stream, 3);
    // The call reports success for the subtitle's pid but leaves the choice alone; a caller cannot
    // tell from the result whether the stream changed.
    ASSERT_EQ(Vontrix_SetDecodedSubStreamPID("four", 1, 3), 0);
    EXPECT_EQ(status().decoded_audio_stream, 3) << "a subtitle stream is no audio stream";

    auto table = std::make_unique<VontrixStreamTable>();
    std::memset(table.get(), 0, sizeof *table);
    fill(table->streams, "");
    // Only the identifiers are wiped. The other fields remain as the description by which
    // GetSubGuid can recognise each stream and fill its identifier in again.
    for (VontrixStreamEntry& e : table->streams) std::memset(e.sub_guid, 0, sizeof e.sub_guid);
    table->num_of_video_streams = 1;
    table->num_of_audio_streams = 2;
    EXPECT_EQ(Vontrix_GetSubGuid("four", table.get()), 1);
    EXPECT_STREQ(table->streams[3].sub_guid, "a2");

    // The analysis of the second audio stream: Init finds it and its time code uses its rate.
    auto settings = std::make_unique<VontrixAnalysisSettings>();
    std::memset(settings.get(), 0, sizeof *settings);
    settings->analysis_mode = ANALYSE_AUDIO;
    std::strcpy(settings->audio_sub_guids[0], "a2");
    VontrixCheckSelection selection{};
    ASSERT_EQ(Vontrix_Project_Init("four", settings.get(), &selection, nullptr), 0);
    VontrixDecodingOptions options{};
    ASSERT_EQ(Vontrix_GetDecodingOptions("four", &options), 0);
    EXPECT_EQ(options.audio_pid, 4);
    VontrixTimecode tc{};
    // At 100 audio frames per second, 150 frames are 1500 ms. The entry's own rate of 25 would
    // give 6000 ms, so the result shows which rate was used.
    tc.frame = 150;
    ASSERT_EQ(Vontrix_ConvertFrames2Timecode("a2", &tc), 0);
    EXPECT_EQ(tc.kind, 1u);
    EXPECT_EQ(tc.rate_num, 100) << "audio frames of the 10 ms integration time";
    EXPECT_EQ(tc.milliseconds, 1500);
}

// The stored record differs from the fresh one only in its identifiers. A match returns 1 and
// writes the stored identifiers into the fresh record, so results saved under the old names can be
// found again.
TEST_F(StreamEntries, FormatsCompareOverEveryStoredEntry) {
    VontrixProjectInfo stored = status();
    fill(stored.streams, "old-");
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // A new copy is taken for each mode because a successful comparison changes the
        // identifiers in it.
        auto fresh = std::make_unique<VontrixProjectInfo>(status());
        // Mode 1 must match streams whatever their order. After the swap "a2" stands at index 1,
        // so "old-a2" is expected there and not at index 3.
        if (mode == 1) std::swap(fresh->streams[1], fresh->streams[3]);
        ASSERT_EQ(Vontrix_CompareFormats(fresh.get(), &stored, mode), 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::string(fresh->streams[i].sub_guid).substr(0, 4), "old-") << i;
        EXPECT_STREQ(fresh->streams[mode == 1 ? 1 : 3].sub_guid, "old-a2");
    }
    // A stored record whose fourth stream differs is another input.
    stored.streams[3].pid = 99;
    auto fresh = std::make_unique<VontrixProjectInfo>(status());
    EXPECT_EQ(Vontrix_CompareFormats(fresh.get(), &stored, 0), 0);
    EXPECT_EQ(Vontrix_CompareFormats(fresh.get(), &stored, 1), 0);
}

}  // namespace
