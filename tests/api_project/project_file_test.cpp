// Project files of every layout and of bodies shorter than the current one load into the table;
// a worker named by a loaded file is never trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ChildProcess.h"
#include "VontrixAPI.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

// The array starts zeroed and only the text is copied, so the rest serves as terminator. The
// folder must be shorter than 300 characters for that.
struct FolderText {
    char16_t text[300] = {};
    explicit FolderText(const std::string& folder) {
        std::u16string w = pt::wide(folder);
        std::memcpy(text, w.data(), w.size() * 2);
    }
};

// Fields not set here keep the defaults of FixtureProject, among them the 25/1 frame rate that a
// test below expects.
pt::FixtureProject fixture(const std::string& key, const std::string& storedFolder) {
    pt::FixtureProject p;
    p.key = key;
    p.input = "/media/" + key + "/clip.mxf";
    p.folder = storedFolder;
    p.video_guid = key + "-v";
    p.chunks = 3;
    return p;
}

// Writes, opens, compares and terminates one project per layout. The folder stored in the file
// differs from the one the file lies in, so the reported output folder shows which of the two the
// library took.
TEST(ProjectFile, EveryLayoutLoads) {
    vt::TempDir stored("stored");
    vt::TempDir dir("layouts");
    struct Case {
        pt::Layout layout;
        const char* key;
        bool settingWords;  // the 128 setting bytes survive
        bool ownFolder;     // output folder is the folder the file was read from
    } cases[] = {
        {pt::Layout::V4, "v4", true, true},          {pt::Layout::V3, "v3", true, false},
        {pt::Layout::V2, "v2", true, false},         {pt::Layout::V1, "v1", false, false},
        {pt::Layout::V0, "v0", false, false},        {pt::Layout::Headerless, "vh", false, false},
        {pt::Layout::Short, "vshort", false, false},
    };
    FolderText folder(dir.dir());
    for (const Case& c : cases) {
        // Names the case in each failure message, as all cases share the same checks.
        SCOPED_TRACE(c.key);
        pt::FixtureProject p = fixture(c.key, stored.dir());
        pt::writeProjectFile(dir.dir() + c.key + "_project.bin", p, c.layout);
        auto info = std::make_unique<VontrixProjectInfo>();
        ASSERT_EQ(Vontrix_Project_Open(c.key, folder.text, info.get()), 0);
        EXPECT_STREQ(info->guid, c.key);
        EXPECT_EQ(pt::narrow(info->input), p.input);
        EXPECT_STREQ(info->format_name, p.format_name.c_str());
        EXPECT_EQ(info->file_size, p.file_size);
        EXPECT_EQ(info->num_of_video_streams, 1);
        EXPECT_EQ(info->num_of_audio_streams, 1);
        EXPECT_EQ(std::string(info->streams[0].sub_guid), p.video_guid);
        EXPECT_EQ(info->streams[0].frame_rate[0], 25);
        // slotImage() puts the video stream at index 0 and the audio stream, kind 1, at index 1.
        EXPECT_EQ(info->streams[1].kind, 1);

        auto details = std::make_unique<VontrixInputDetails>();
        ASSERT_EQ(Vontrix_GetInputDetails(c.key, details.get()), 0);
        const VontrixDecodingOptions& d = details->decoding_options;
        EXPECT_EQ(std::string(d.video_sub_guid), p.video_guid);
        EXPECT_EQ(d.processes_per_file, 3);
        EXPECT_EQ(d.chunk_index, -1);
        EXPECT_EQ(d.decoding_duration_frames, 4242);
        // slotImage() writes 77 into the first setting word. Where the table says the words do not
        // survive, the loaded value has to be 0 and not some neighbouring field.
        EXPECT_EQ(d.qc_paramter_settings[0], c.settingWords ? 77 : 0);
        EXPECT_EQ(pt::narrow(details->input), p.input);
        // Only the current layout is expected to take the folder it was read from; all others keep
        // the stored one.
        EXPECT_EQ(pt::narrow(details->output_folder), c.ownFolder ? dir.dir() : stored.dir());
        EXPECT_EQ(Vontrix_Project_Terminate(c.key), 0);
    }
}

TEST(ProjectFile, ShortBodiesAndUnknownVersions) {
    vt::TempDir dir("short");
    FolderText folder(dir.dir());
    // body counts the bytes after the 16-byte head, and 0 for body or version keeps the layout's
    // own. open is the expected result, 14 for a refused file. 200192 and 200191 lie on either
    // side of the shortest body that loads. With 798016 as the full length, 300000 leaves 498016
    // bytes to read as zero and 900000 carries 101984 too many.
    struct Case {
        const char* key;
        pt::Layout layout;
        size_t body;
        int32_t version;
        int32_t open;
    } cases[] = {
        {"body300k", pt::Layout::V4, 300000, 0, 0},  // the rest reads as zero
        {"body200192", pt::Layout::V4, 200192, 0, 0},
        {"body200191", pt::Layout::V4, 200191, 0, 14},  // too short to load
        {"v2body300k", pt::Layout::V2, 300000, 0, 0},
        {"v7full", pt::Layout::V4, 798016, 7, 14},     // unknown version of full length
        {"v7short", pt::Layout::Short, 500000, 7, 0},  // any other version, short body
        {"longfile", pt::Layout::V4, 900000, 0, 0},    // bytes past the body are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        pt::FixtureProject p = fixture(c.key, dir.dir());
        pt::writeProjectFile(dir.dir() + c.key + "_project.bin", p, c.layout, c.body, c.version);
        auto info = std::make_unique<VontrixProjectInfo>();
        ASSERT_EQ(Vontrix_Project_Open(c.key, folder.text, info.get()), c.open);
        // A refused file leaves no project to compare or terminate.
        if (c.open != 0) continue;
        EXPECT_STREQ(info->guid, c.key);
        EXPECT_EQ(std::string(info->streams[0].sub_guid), p.video_guid);
        EXPECT_EQ(Vontrix_Project_Terminate(c.key), 0);
    }
}

// Uses a live process of the test itself as the worker named in the file. If the library signalled
// that id on opening, status or termination, the process would be gone at the final check.
TEST(ProjectFile, AWorkerNamedByAFileIsNeverSignalled) {
    vt::TempDir dir("stale");
    // The sleep outlasts the test's few calls and ends by itself after 30 seconds.
    vt::ChildProcess bystander("sleep", {"30"});
    pt::FixtureProject p = fixture("stale", dir.dir());
    p.stale_pid = bystander.pid();
    // Makes the file describe an analysis of the video with a worker attached, so the id belongs
    // to a project that could plausibly have one.
    p.is_analysis_project = 1;
    p.analysis_mode = ANALYSE_VIDEO;
    pt::writeProjectFile(dir.dir() + "stale_project.bin", p, pt::Layout::V4);

    FolderText folder(dir.dir());
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_Project_Open("stale", folder.text, info.get()), 0);
    ASSERT_EQ(Vontrix_GetStatus("stale", info.get()), 0);
    // The process with the stored id does exist, so its mere existence must not count as a running
    // analysis.
    EXPECT_EQ(info->is_running, 0);
    EXPECT_EQ(Vontrix_Project_Terminate("stale"), 0);
    EXPECT_TRUE(bystander.running()) << "the bystander still runs";
    bystander.stop();

    // The save of the terminated project names no worker either.
    std::string file = vt::readFile(dir / "stale_project.bin");
    // The head is two 8-byte words and the slot follows. The size is asserted first because the
    // copy below would read past the end of a shorter file.
    ASSERT_EQ(file.size(), 16u + sizeof(VontrixProjectSlot));
    auto s = std::make_unique<VontrixProjectSlot>();
    std::memcpy(s.get(), file.data() + 16, sizeof *s);
    // The value is 4294967295, all bits set. Neither the bystander's id nor a plain zero would
    // pass.
    EXPECT_EQ(s->process_id, ~uint32_t{0});
}

}  // namespace
