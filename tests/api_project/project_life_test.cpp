// Project life cycle through the library's exported functions, on paths that need no worker run:
// creation without probe, refusals, initialisation, use counts, slot limits, worker reports,
// run-state requests and deletion of a project's files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "VontrixAPI.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

using pt::wide;

// make_unique value-initialises the record, so its fields don't start out with leftover heap
// content. The caller owns it, and a test may pass the same record to several calls, each of which
// fills it again.
std::unique_ptr<VontrixProjectInfo> newInfo() { return std::make_unique<VontrixProjectInfo>(); }

// Folder text in a buffer with room for the separator the library appends.
struct FolderText {
    // The zero fill also ends the text: the constructor copies the characters without a
    // terminator. A folder may take at most 298 of the 300 units, which leaves one for the
    // separator and one for the terminating zero.
    char16_t text[300] = {};
    explicit FolderText(const std::string& folder) {
        std::u16string w = wide(folder);
        // The size is in bytes, two for each UTF-16 unit. Nothing checks it against the buffer, so
        // the temporary folder's path has to stay short.
        std::memcpy(text, w.data(), w.size() * 2);
    }
};

// Takes a slot without touching the input, so the clip need not exist. The library appends its
// separator to the local buffer, which is gone on return; a test that looks at the changed folder
// text must call the export itself. Success leaves one use that the test has to give back with
// Terminate.
int32_t createDirect(const vt::TempDir& dir, const std::string& name, VontrixProjectInfo* info) {
    FolderText folder(dir.path().string());
    return Vontrix_Project_Create(u"/media/clip.mp4", folder.text, info, name.c_str(), nullptr,
                                  nullptr, static_cast<int32_t>(DIRECT_DECODING));
}

// A project file of the fixture layout in dir, opened into the table.
pt::FixtureProject openFixture(const vt::TempDir& dir, const std::string& key,
                               uint32_t mode = ANALYSE_VIDEO | ANALYSE_AUDIO) {
    // Leaves the project open with one use, which the calling test must end with Terminate. With
    // key "init-1" the file is init-1_project.bin and its video sub-stream is "init-1-video", the
    // names the tests build again by hand.
    pt::FixtureProject p;
    p.key = key;
    p.input = "/media/" + key + ".mp4";
    p.folder = dir.dir();
    p.video_guid = key + "-video";
    p.analysis_mode = mode;
    pt::writeProjectFile(dir.dir() + key + "_project.bin", p, pt::Layout::V4);
    FolderText folder(dir.dir());
    auto info = newInfo();
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and so can't
    // be used in a function that returns the fixture. A failed open is reported here, and the test
    // then runs on without the project.
    EXPECT_EQ(Vontrix_Project_Open(key.c_str(), folder.text, info.get()), 0);
    return p;
}

// Value-initialised, so a test states just the checks and levels it cares about and the rest don't
// hold stack leftovers.
VontrixCheckSelection selection() {
    VontrixCheckSelection sel{};
    return sel;
}

// The rows pair near neighbours: 40 characters pass and 41 don't, and the single dot in
// "{job_1}.v-2" passes while the double dot in "a..b" doesn't. The last row is UTF-8 text with two
// accented letters, so being printable is not enough to be a key.
TEST(ProjectKeys, OnlySafeFileNameTextsAreKeys) {
    struct Case {
        const char* name;
        int32_t valid;
    } cases[] = {
        {"abc", 1},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", 1},
        {"{job_1}.v-2", 1},
        {"1234567890123456789012345678901234567890", 1},   // 40 characters
        {"12345678901234567890123456789012345678901", 0},  // 41
        {"", 0},
        {"..", 0},
        {"a..b", 0},
        {"a/b", 0},
        {"a b", 0},
        {"a\\b", 0},
        {"\xc3\xa9t\xc3\xa9", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Vontrix_IsValidProjectKey(c.name), c.valid) << c.name;
    EXPECT_EQ(Vontrix_IsValidProjectKey(nullptr), 0);
}

TEST(ProjectCreate, RefusesBadInputFolderAndNames) {
    vt::TempDir dir("create");
    pt::FixtureProject taken;
    taken.key = "taken";
    taken.video_guid = "taken-video";
    // Only the file is written and the project is never opened. The last row's result 50 therefore
    // comes from the name being in use on disk, not from an entry in the table.
    pt::writeProjectFile(dir.dir() + "taken_project.bin", taken, pt::Layout::V4);
    struct Case {
        const char16_t* input;
        std::string folder;
        const char* name;
        int32_t result;
    } cases[] = {
        {u"", dir.path().string(), "a", 6},
        {u"/media/x.mp4", "", "a", 6},
        {u"/media/x.mp4", dir.dir() + "missing", "a", 6},
        {u"/media/x.mp4", dir.path().string(), "12345678901234567890123456789012345678901", 6},
        {u"/media/x.mp4", dir.path().string(), "../escape", 6},
        {u"/media/x.mp4", dir.path().string(), "a/b", 6},
        {u"/media/x.mp4", dir.path().string(), "taken", 50},
    };
    // Compared as a difference, not with 0, so that projects already in the table when this test
    // starts don't matter.
    int before = Vontrix_GetNumOfActiveProjects();
    // Each row spoils one argument of a call that is otherwise well formed, so its result can be
    // put down to that argument. The "missing" row shows that the folder must exist already:
    // creation refuses it and does not make it.
    for (const Case& c : cases) {
        FolderText folder(c.folder);
        auto info = newInfo();
        EXPECT_EQ(
            Vontrix_Project_Create(c.input, folder.text, info.get(), c.name, nullptr, nullptr, -1),
            c.result)
            << c.name << " in " << c.folder;
        EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), before) << "a refused creation keeps no slot";
    }
}

TEST(ProjectCreate, DirectDecodingTakesASlotWithoutProbe) {
    vt::TempDir dir("direct");
    FolderText folder(dir.path().string());
    auto info = newInfo();
    // A negative timeout other than -1, to show that it is normalised: the input details below
    // give back -1, not -20.
    int32_t timeout = -20;
    ASSERT_EQ(Vontrix_Project_Create(u"/media/clip.mp4", folder.text, info.get(), "direct-1",
                                     &timeout, nullptr, static_cast<int32_t>(DIRECT_DECODING)),
              0);
    EXPECT_STREQ(info->guid, "direct-1");
    EXPECT_EQ(pt::narrow(folder.text), dir.dir()) << "the caller's folder gets its separator";
    // 0 is the answer for a project that is open; the same call gives the GUID-not-found code once
    // Terminate has freed the slot.
    EXPECT_EQ(Vontrix_IsProjectOpened("direct-1"), 0);
    auto twin = newInfo();
    EXPECT_EQ(createDirect(dir, "direct-1", twin.get()), VONTRIX_RESULT_ERROR_GUID_ALREADY_USED)
        << "a key already in the table";

    auto details = std::make_unique<VontrixInputDetails>();
    ASSERT_EQ(Vontrix_GetInputDetails("direct-1", details.get()), 0);
    EXPECT_EQ(details->analysis_mode, static_cast<uint32_t>(DIRECT_DECODING));
    EXPECT_EQ(details->decoding_options.connection_timeout_ms, -1);
    EXPECT_EQ(pt::narrow(details->input), "/media/clip.mp4");
    EXPECT_EQ(pt::narrow(details->output_folder), dir.dir());
    // Until now the project lives in the shared table alone; creation in this mode writes no
    // project file.
    EXPECT_FALSE(std::filesystem::exists(dir / "direct-1_project.bin"));

    EXPECT_EQ(Vontrix_Project_Terminate("direct-1"), 0);
    EXPECT_EQ(Vontrix_IsProjectOpened("direct-1"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

TEST(ProjectTerminate, ARingReaderDetachesSoTheRingOwnerCanEnd) {
    vt::TempDir dir("ring");
    auto info = newInfo();
    ASSERT_EQ(createDirect(dir, "ring-owner", info.get()), 0);
    ASSERT_EQ(createDirect(dir, "ring-reader", info.get()), 0);
    // Both calls pass the same 1234, 2145 and 1. They differ in the key and in the last argument,
    // which is 1 for the owner and 2 for the reader.
    ASSERT_EQ(Vontrix_SetRingBufferProject("ring-owner", 1234, 2145, 1, 1), 0);
    ASSERT_EQ(Vontrix_SetRingBufferProject("ring-reader", 1234, 2145, 1, 2), 0);
    // The refusal must leave the owner in the table, because the same call has to succeed two
    // lines later, once the reader has gone. The order owner, reader, owner is the point of the
    // test.
    EXPECT_EQ(Vontrix_Project_Terminate("ring-owner"), 2) << "a reader still uses its ring";
    EXPECT_EQ(Vontrix_Project_Terminate("ring-reader"), 0);
    EXPECT_EQ(Vontrix_Project_Terminate("ring-owner"), 0);
    EXPECT_EQ(Vontrix_IsProjectOpened("ring-owner"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

// The owner's and the reader's format probes register before their runs do: one Terminate of
// the reader still lets the owner end.
TEST(ProjectTerminate, AReaderThatJoinedAtProbeAndRunDetachesOnce) {
    vt::TempDir dir("ring_twice");
    auto info = newInfo();
    ASSERT_EQ(createDirect(dir, "ring-owner", info.get()), 0);
    ASSERT_EQ(createDirect(dir, "ring-reader", info.get()), 0);
    // Registers both projects twice with the same values. If each call counted as another reader,
    // the reader's one Terminate would leave a count of 1 and the owner's last Terminate would
    // still answer 2.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Vontrix_SetRingBufferProject("ring-owner", 1234, 2145, 1, 1), 0);
        ASSERT_EQ(Vontrix_SetRingBufferProject("ring-reader", 1234, 2145, 1, 2), 0);
    }
    EXPECT_EQ(Vontrix_Project_Terminate("ring-owner"), 2);
    EXPECT_EQ(Vontrix_Project_Terminate("ring-reader"), 0);
    EXPECT_EQ(Vontrix_Project_Terminate("ring-owner"), 0);
}

TEST(ProjectInit, MapsSettingsAndCheckSelection) {
    vt::TempDir dir("init");
    // Opened with analysis mode 0, so the mode read back further down can only have come from
    // Init.
    pt::FixtureProject p = openFixture(dir, "init-1", 0);
    auto settings = std::make_unique<VontrixAnalysisSettings>();
    *settings = {};
    VontrixCheckSelection sel = selection();

    // Neither no mode at all nor the status output flag alone gives Init something to analyse;
    // both end in 34.
    settings->analysis_mode = 0;
    EXPECT_EQ(Vontrix_Project_Init("init-1", settings.get(), &sel, nullptr), 34);
    settings->analysis_mode = ANALYSIS_MODE_STATUS_OUTPUT;
    EXPECT_EQ(Vontrix_Project_Init("init-1", settings.get(), &sel, nullptr), 34);

    struct Case {
        const char* video;
        const char* audio;
        int32_t result;
    } guids[] = {
        {"nope", "init-1-audio", 30},
        {"init-1-video", "nope", 29},
        {"nope", "nope", 31},
    };
    // The results tell which GUID the project doesn't hold: 30 for the video, 29 for the audio, 31
    // for both. A refused Init leaves the project usable, so one open serves all the rows and the
    // calls after them.
    for (const Case& c : guids) {
        settings->analysis_mode = ANALYSE_VIDEO | ANALYSE_AUDIO;
        std::strcpy(settings->video_sub_guid, c.video);
        std::strcpy(settings->audio_sub_guids[0], c.audio);
        EXPECT_EQ(Vontrix_Project_Init("init-1", settings.get(), &sel, nullptr), c.result)
            << c.video << " " << c.audio;
    }
    // The settings still hold "nope" for both streams from the last row. The added flag is the
    // only difference between this success and the 31 before it.
    settings->analysis_mode = ANALYSE_VIDEO | ANALYSE_AUDIO | DIRECT_DECODING;
    EXPECT_EQ(Vontrix_Project_Init("init-1", settings.get(), &sel, nullptr), 0)
        << "direct decoding does not insist";

    std::strcpy(settings->video_sub_guid, "init-1-video");
    std::strcpy(settings->audio_sub_guids[0], "init-1-audio");
    settings->analysis_mode = ANALYSE_VIDEO | ANALYSE_AUDIO;
    // From here on the values are chosen so that the stored options differ from the input wherever
    // Init corrects or derives something: -7 becomes 0, 5 and 3 become 1, and an integration time
    // of 0 becomes 10.
    settings->decoding_eof_timeout_ms = -7;
    settings->connection_timeout_ms = 1234;
    settings->qc_paramter_settings[QC_SETTING_CHUNKS_PER_FILE] = 3;
    sel.video[3] = 5;
    sel.video[30] = 1;
    // The levels cover both outcomes: 2000 and -1 are replaced by 966 and 474, while the footroom
    // of 1024 is kept as given.
    sel.luma_headroom_level = 2000;
    sel.luma_footroom_level = 1024;
    sel.chroma_headroom_level = -1;
    // One entry is enough to switch on the whole block of 16 audio words, 9 to 24, not just one
    // word at a matching position.
    sel.phase_correlation[7] = 1;
    sel.audio_0_8[0] = 3;
    sel.audio_integration_time = 0;
    ASSERT_EQ(Vontrix_Project_Init("init-1", settings.get(), &sel, nullptr), 0);
    EXPECT_EQ(settings->decoding_eof_timeout_ms, 0) << "corrected in the caller's record";
    // Init corrects the settings record in place but works out the check selection on the side. A
    // caller can therefore pass the same selection again, as the still image calls below do.
    EXPECT_EQ(sel.luma_headroom_level, 2000) << "the caller's selection stays as it was";

    auto details = std::make_unique<VontrixInputDetails>();
    ASSERT_EQ(Vontrix_GetInputDetails("init-1", details.get()), 0);
    const VontrixDecodingOptions& d = details->decoding_options;
    const VontrixAnalysisOptions& o = details->analysis_options;
    EXPECT_EQ(details->analysis_mode, static_cast<uint32_t>(ANALYSE_VIDEO | ANALYSE_AUDIO));
    // The settings named the streams by GUID alone, so the numbers 1 and 2 show that Init looked
    // them up in the opened project.
    EXPECT_EQ(d.video_pid, 1);
    EXPECT_EQ(d.audio_pid, 2);
    EXPECT_EQ(d.analyse_video, 1);
    EXPECT_EQ(d.analyse_audio, 1);
    EXPECT_EQ(d.connection_timeout_ms, 1234);
    EXPECT_EQ(d.processes_per_file, 3);
    EXPECT_EQ(d.one, 1);
    // This word is on although the selection left video[0] at zero.
    EXPECT_EQ(o.video.check_words[0], 1);
    EXPECT_EQ(o.video.check_words[3], 1) << "above 2 counts as on";
    EXPECT_EQ(o.video.check_words[31], 1) << "sequence score follows picture quality";
    EXPECT_EQ(o.video.check_words[10], 1) << "picture quality needs blurriness";
    EXPECT_EQ(o.video.luma_headroom_level, 966);
    EXPECT_EQ(o.video.luma_footroom_level, 1024);
    EXPECT_EQ(o.video.chroma_headroom_level, 474);
    for (int k = 9; k <= 24; ++k) EXPECT_EQ(o.audio.check_words[k], 1) << "phase correlation " << k;
    EXPECT_EQ(o.audio.check_words[0], 1);
    EXPECT_EQ(o.audio.audio_integration_time, 10);

    VontrixStillImageDetails still{};
    still.num_of_inputs = 9;
    // 18 bytes are the eight characters of the name and the terminator, two bytes each.
    std::memcpy(still.file_names[0], u"/ref.png", 18);
    ASSERT_EQ(Vontrix_Project_Init("init-1", settings.get(), &sel, &still), 0);
    VontrixStillImageDetails back{};
    ASSERT_EQ(Vontrix_GetStillImageDetails("init-1", &back), 0);
    EXPECT_EQ(back.num_of_inputs, 0) << "a list of 9 images is ignored";
    // The same record with nothing but the count changed, so the count alone decides whether the
    // list is taken. The 0 read back before makes the 1 below proof of a new value.
    still.num_of_inputs = 1;
    ASSERT_EQ(Vontrix_Project_Init("init-1", settings.get(), &sel, &still), 0);
    ASSERT_EQ(Vontrix_GetStillImageDetails("init-1", &back), 0);
    EXPECT_EQ(back.num_of_inputs, 1);
    EXPECT_EQ(Vontrix_Project_Terminate("init-1"), 0);
}

TEST(ProjectInit, NamesResultFilesAndTerminateSavesAnalysisProjects) {
    vt::TempDir dir("names");
    openFixture(dir, "names-1", 0);
    auto settings = std::make_unique<VontrixAnalysisSettings>();
    *settings = {};
    VontrixCheckSelection sel = selection();
    settings->analysis_mode = ANALYSE_VIDEO | ANALYSE_AUDIO;
    std::strcpy(settings->video_sub_guid, "names-1-video");
    std::strcpy(settings->audio_sub_guids[0], "names-1-audio");
    std::strcpy(settings->audio_program_guid, "program-7");
    ASSERT_EQ(Vontrix_Project_Init("names-1", settings.get(), &sel, nullptr), 0);
    // Start marks it an analysis project; with no worker program the start itself fails.
    Vontrix_Project_Start("names-1");
    // With the old file gone, the one read below must have been written by Terminate.
    std::filesystem::remove(dir / "names-1_project.bin");
    ASSERT_EQ(Vontrix_Project_Terminate("names-1"), 0);

    std::string file = vt::readFile(dir / "names-1_project.bin");
    // The file is a 16-byte header followed by the slot as it lies in memory. A change to the
    // slot's layout therefore changes the file format too.
    ASSERT_EQ(file.size(), 16u + sizeof(VontrixProjectSlot));
    auto s = std::make_unique<VontrixProjectSlot>();
    // Copied into a real slot object instead of casting the text buffer, which need not be aligned
    // for it.
    std::memcpy(s.get(), file.data() + 16, sizeof *s);
    EXPECT_EQ(pt::narrow(s->video_file), "names-1-video_video.bin");
    EXPECT_EQ(pt::narrow(s->header_file), "names-1-video_header.bin");
    // The audio sub-stream is "names-1-audio", but a program GUID that is set takes its place in
    // the name. The video and header files keep the video sub-stream's GUID.
    EXPECT_EQ(pt::narrow(s->audio_file), "program-7_audio.bin") << "named after the audio program";
    // A save must leave no temporary file beside the finished one.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(ProjectOpen, EachOpenIsOneUserAndTheLastTerminateFreesTheSlot) {
    vt::TempDir dir("open");
    openFixture(dir, "twice");
    FolderText folder(dir.dir());
    auto info = newInfo();
    // The second use, as openFixture already opened the project once. The first Terminate below
    // drops the count from 2 to 1 and reports the other user, the second frees the slot, and the
    // third finds nothing.
    ASSERT_EQ(Vontrix_Project_Open("twice", folder.text, info.get()), 0);
    EXPECT_STREQ(info->guid, "twice");
    EXPECT_EQ(Vontrix_Project_Terminate("twice"),
              VONTRIX_RESULT_ERROR_PROJECT_IN_USE_BY_OTHER_PROCESS);
    EXPECT_EQ(Vontrix_IsProjectOpened("twice"), 0);
    EXPECT_EQ(Vontrix_Project_Terminate("twice"), 0);
    EXPECT_EQ(Vontrix_Project_Terminate("twice"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);

    // A sub-stream GUID finds the project file that holds it.
    ASSERT_EQ(Vontrix_Project_Open("twice-video", folder.text, info.get()), 0);
    // The record carries the project's own key, not the GUID that was asked for, and Terminate is
    // then called with that key.
    EXPECT_STREQ(info->guid, "twice");
    EXPECT_EQ(Vontrix_Project_Terminate("twice"), 0);
    EXPECT_EQ(Vontrix_Project_Open("nobody", folder.text, info.get()),
              VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

TEST(ProjectSlots, FullTableRefusesCreateAndStart) {
    vt::TempDir dir("full");
    // The table holds 40 projects. Counting from what is in use now fills it exactly, even if an
    // earlier test left a project open.
    int free = 40 - Vontrix_GetNumOfActiveProjects();
    std::vector<std::string> keys;
    for (int i = 0; i < free; ++i) {
        auto info = newInfo();
        std::string key = "full-" + std::to_string(i);
        ASSERT_EQ(createDirect(dir, key, info.get()), 0) << key;
        keys.push_back(key);
    }
    auto info = newInfo();
    EXPECT_EQ(createDirect(dir, "one-more", info.get()),
              VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED);
    // A full table refuses Start even for a project that already has its slot, and with a
    // different code from the one Create gives.
    EXPECT_EQ(Vontrix_Project_Start(keys.front().c_str()),
              VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED);

    auto status = std::make_unique<VontrixProjectsStatus>();
    ASSERT_EQ(Vontrix_GetProjectsStatus(status.get()), 0);
    EXPECT_EQ(status->active_projects, 40);
    EXPECT_EQ(status->free_projects, 0);
    for (const std::string& k : keys) EXPECT_EQ(Vontrix_Project_Terminate(k.c_str()), 0);

    // The same record as before, when it described 40 projects. The -1 values checked next must
    // thus have been written by this call, in the first five 32-bit fields of each entry past the
    // active ones.
    ASSERT_EQ(Vontrix_GetProjectsStatus(status.get()), 0);
    EXPECT_EQ(status->active_projects, Vontrix_GetNumOfActiveProjects());
    for (int i = status->active_projects; i < 40; ++i)
        for (int w = 0; w < 5; ++w)
            EXPECT_EQ(reinterpret_cast<int32_t*>(&status->entries[i])[w], -1);
}

TEST(WorkerReports, ProgressOnlyRisesAndIsClamped) {
    vt::TempDir dir("progress");
    auto info = newInfo();
    ASSERT_EQ(createDirect(dir, "progress-1", info.get()), 0);
    struct Step {
        int64_t frame;
        int32_t percent;
        int32_t progress;  // stored afterwards
        int32_t current;
    } steps[] = {
        {100, 10, 10, 100},
        {200, 150, 100, 200},
        {300, -5, 100, 300},
        {400, 50, 100, 400},
        {(int64_t{1} << 32) + 7, 100, 100, 7},
    };
    // Traced in order, 10 rises to 150, which is cut to 100; then -5 and 50 can't lower it. The
    // frame follows each report, but just its low 32 bits are kept, so 2^32 + 7 reads back as 7.
    for (const Step& s : steps) {
        Vontrix_SetProgress("progress-1", s.frame, s.percent);
        ASSERT_EQ(Vontrix_GetStatus("progress-1", info.get()), 0);
        EXPECT_EQ(info->progress, s.progress) << s.percent;
        EXPECT_EQ(info->current_frame, s.current) << s.frame;
    }
    Vontrix_SetProgress("unknown-key", 1, 1);  // ignored

    Vontrix_SetAnalysisFps("progress-1", 250);
    // Mode 1 records the error in both the error and the probe status and leaves the project
    // unfinished. Mode 2, further down, also sets the finished flag.
    EXPECT_EQ(Vontrix_SetError("progress-1", 7, 1), 0);
    ASSERT_EQ(Vontrix_GetStatus("progress-1", info.get()), 0);
    EXPECT_EQ(info->analysis_fps, 250u);
    EXPECT_EQ(info->error, 7);
    EXPECT_EQ(info->probe_status, 7);
    EXPECT_EQ(info->is_finished, 0);
    EXPECT_EQ(Vontrix_SetError("progress-1", 13, 2), 0);
    ASSERT_EQ(Vontrix_GetStatus("progress-1", info.get()), 0);
    EXPECT_EQ(info->is_finished, 1) << "mode 2 also finishes";
    EXPECT_EQ(Vontrix_SetError("unknown-key", 1, 0), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    // The record still holds a progress of 100 from the call before, so the 0 expected next shows
    // that a failed lookup clears it.
    EXPECT_EQ(Vontrix_GetStatus("unknown-key", info.get()), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    EXPECT_EQ(info->progress, 0) << "an unknown key gives a zeroed record";
    EXPECT_EQ(Vontrix_Project_Terminate("progress-1"), 0);
}

TEST(RunState, RequestsWithoutALiveWorker) {
    vt::TempDir dir("runstate");
    auto info = newInfo();
    ASSERT_EQ(createDirect(dir, "idle-1", info.get()), 0);
    // The request is both input and output. The pause and stop values ask for a change and are
    // refused without a worker; the two GET values ask for the state, succeed on an idle project
    // and are overwritten with the answer, here 0.
    int32_t request = STATUS_PAUSE;
    EXPECT_EQ(Vontrix_ProjectPause("idle-1", &request), VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING);
    request = STATUS_STOP;
    EXPECT_EQ(Vontrix_ProjectStopAnalysis("idle-1", &request),
              VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING);
    request = STATUS_GET_PAUSE;
    EXPECT_EQ(Vontrix_ProjectPause("idle-1", &request), 0);
    EXPECT_EQ(request, 0);
    request = STATUS_GET_STOP;
    EXPECT_EQ(Vontrix_ProjectStopAnalysis("idle-1", &request), 0);
    EXPECT_EQ(request, 0);
    EXPECT_EQ(Vontrix_ProjectPause("unknown-key", &request), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    // The stop refused above must not linger as a request that a later worker would see.
    EXPECT_EQ(Vontrix_IsTerminationRequested("idle-1"), 0);
    EXPECT_EQ(Vontrix_Project_Terminate("idle-1"), 0);
}

TEST(ProjectDelete, RemovesTheFilesOfThatKeyOnly) {
    vt::TempDir dir("delete");
    pt::FixtureProject p;
    p.key = "p1";
    p.folder = dir.dir();
    // Unlike the key, so that files named after the key and files named after the stream can be
    // told apart.
    p.video_guid = "vg1";
    p.analysis_mode = ANALYSE_VIDEO;
    pt::writeProjectFile(dir.dir() + "p1_project.bin", p, pt::Layout::V4);
    // The decoder log is named after the video stream, never after the key.
    const std::set<std::string> kept = {"p10_log.txt",    "p1x.txt",   "vg1_video.bin.info",
                                        "vg10_video.bin", "other.txt", "p1.ERROR.log"};
    // Each name here has a near twin in the kept set: p1_log.txt and p10_log.txt, vg1_video.bin
    // and vg10_video.bin, vg1.ERROR.log and p1.ERROR.log. Matching by prefix alone would delete
    // too much. Delete is given just "p1", so it has to learn "vg1" from the project itself.
    const std::set<std::string> removed = {"p1_log.txt", "p1_format.bin", "p1_format.log",
                                           "vg1_video.bin", "vg1.ERROR.log"};
    for (const auto& names : {kept, removed})
        for (const std::string& n : names) std::ofstream(dir / n) << "x";

    FolderText folder(dir.dir());
    auto info = newInfo();
    ASSERT_EQ(Vontrix_Project_Open("p1", folder.text, info.get()), 0);
    // While the project has a user, Delete must refuse. The same call works after Terminate.
    EXPECT_EQ(Vontrix_Project_Delete("p1", folder.text, 0),
              VONTRIX_RESULT_ERROR_CANNOT_DELETE_ACTIVE_PROJECT);
    ASSERT_EQ(Vontrix_Project_Terminate("p1"), 0);

    ASSERT_EQ(Vontrix_Project_Delete("p1", folder.text, 0), 0);
    for (const std::string& n : kept) EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
    for (const std::string& n : removed) EXPECT_FALSE(std::filesystem::exists(dir / n)) << n;
    EXPECT_FALSE(std::filesystem::exists(dir / "p1_project.bin"));
    // The project file was what made the key known in this folder, so a second Delete has nothing
    // to find.
    EXPECT_EQ(Vontrix_Project_Delete("p1", folder.text, 0), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    EXPECT_EQ(Vontrix_IsProjectOpened("p1"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

TEST(FormatComparison, OrderMattersOnlyInMode0) {
    auto stored = std::make_unique<VontrixProjectInfo>();
    std::memset(stored.get(), 0, sizeof *stored);
    // 24 bytes are the 11 characters of the path and the terminator, two bytes each.
    std::memcpy(stored->input, u"/media/a.ts", 24);
    stored->file_size = 5000;
    stored->num_of_video_streams = 1;
    stored->num_of_audio_streams = 1;
    std::strcpy(stored->format_guid, "earlier");
    VontrixStreamEntry& v = stored->streams[0];
    std::strcpy(v.sub_guid, "stored-v");
    std::strcpy(v.codec_name, "mpeg2video");
    v.pid = 256;
    v.width = 720;
    VontrixStreamEntry& a = stored->streams[1];
    std::strcpy(a.sub_guid, "stored-a");
    std::strcpy(a.codec_name, "mp2");
    a.kind = 1;
    a.pid = 257;

    // Builds a new record equal to the stored one except for size and GUIDs. The GUIDs are set
    // before the swap, so "new-0" always travels with the video stream and "new-1" with the audio
    // stream.
    auto fresh = [&](bool swapped, int64_t size) {
        auto n = std::make_unique<VontrixProjectInfo>(*stored);
        n->file_size = size;
        std::strcpy(n->format_guid, "new");
        std::strcpy(n->streams[0].sub_guid, "new-0");
        std::strcpy(n->streams[1].sub_guid, "new-1");
        if (swapped) std::swap(n->streams[0], n->streams[1]);
        return n;
    };
    struct Case {
        bool swapped;
        int64_t size;
        int32_t mode;
        int32_t same;
    } cases[] = {
        {false, 5000, 0, 1}, {true, 5000, 0, 0},  {true, 5000, 1, 1},
        {false, -1, 0, 1},   {false, 4999, 0, 0},
    };
    // A size of -1 matches the stored 5000, while 4999 does not. In the swapped mode 1 row the
    // video entry sits at index 1, so "stored-v" must arrive there: GUIDs are handed over by
    // matching stream, not by position.
    for (const Case& c : cases) {
        auto n = fresh(c.swapped, c.size);
        EXPECT_EQ(Vontrix_CompareFormats(n.get(), stored.get(), c.mode), c.same)
            << c.swapped << c.size << c.mode;
        // On a match the first record is changed: it takes over the stored format and stream
        // GUIDs. That is why each row needs a fresh copy.
        if (c.same) {
            EXPECT_STREQ(n->format_guid, "earlier");
            EXPECT_STREQ(n->streams[c.swapped ? 1 : 0].sub_guid, "stored-v");
        } else {
            EXPECT_STREQ(n->format_guid, "new") << "a record that does not match stays as it was";
            EXPECT_STREQ(n->streams[0].sub_guid, c.swapped ? "new-1" : "new-0");
        }
    }
}

TEST(ProjectTerminate, AFrameStoreProjectFreedOnTheWayReportsSuccess) {
    vt::TempDir dir("framestore");
    auto info = newInfo();
    ASSERT_EQ(createDirect(dir, "frames-1", info.get()), 0);
    auto settings = std::make_unique<VontrixAnalysisSettings>();
    *settings = {};
    // The direct decoding flag lets Init accept "frames-video", a GUID this project, created
    // without a probe, does not hold.
    settings->analysis_mode = DECODE_SINGLE_FRAME | DIRECT_DECODING;
    std::strcpy(settings->video_sub_guid, "frames-video");
    VontrixCheckSelection sel = selection();
    ASSERT_EQ(Vontrix_Project_Init("frames-1", settings.get(), &sel, nullptr), 0);
    Vontrix_Project_Start("frames-1");  // marks the frame-store run; no worker program here
    // The slot may already be freed by the time Terminate finishes. The caller must still get 0,
    // not the not-found code, and the next line confirms that the project is gone.
    EXPECT_EQ(Vontrix_Project_Terminate("frames-1"), 0);
    EXPECT_EQ(Vontrix_IsProjectOpened("frames-1"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

}  // namespace
