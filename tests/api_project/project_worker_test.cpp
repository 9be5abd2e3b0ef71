// Project life cycle with the real worker program: probe, reuse, analysis to the end, workers
// that die or are ended, and the plan of a chunked start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using pt::wide;

// The library may append a separator to the folder text it is given, so this is a writable array
// with room to spare, not a constant string. The buffer starts as zeros and the length is not
// checked, so a folder may take at most 299 UTF-16 units, which leaves one zero as the end mark.
struct FolderText {
    char16_t text[300] = {};
    explicit FolderText(const std::string& folder) {
        std::u16string w = wide(folder);
        std::memcpy(text, w.data(), w.size() * 2);
    }
};

class WorkerProjects : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the tests share one initialised library and
    // its project slots. That is why they end each project they open and compare slot counts with
    // an earlier reading, not with fixed numbers.
    static void SetUpTestSuite() {
        std::u16string dir = wide(vt::binDir().string() + "/");
        char16_t buffer[512] = {};
        std::memcpy(buffer, dir.data(), dir.size() * 2);
        ASSERT_EQ(Vontrix_Init_DLL(buffer), 0);
    }
};

// At 25 pictures per second the default gives 50 pictures, enough for an analysis that runs to its
// end. Tests that must catch a worker alive ask for 120 seconds, which is 3000 pictures.
fs::path mp4Clip(int seconds = 2) {
    return vt::makeMedia(
        "clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds) +
                        " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                        " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

// The -map order stores video, audio, subtitle, audio, so the second audio stream comes after a
// stream that is neither video nor audio. The inputs count from 0, which makes the subtitle file
// number 3.
fs::path mkvClip() {
    fs::path subs = vt::workDir() / "subs.srt";
    // The temporary stream is closed at the end of this statement, so the text is completely on
    // disk before ffmpeg reads it.
    if (!fs::exists(subs)) std::ofstream(subs) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
    return vt::makeMedia(
        "clip.mkv",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
        "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i sine=frequency=880:duration=2 "
        "-i " +
            vt::shellQuote(subs.string()) +
            " -map 0:v -map 1:a -map 3:s -map 2:a -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -c:a aac -c:s srt");
}

// The name serves as the project key, and the library's result is handed back unchecked so that a
// test can also expect a refusal. Reuse is switched on for each call, which is what lets a second
// project on the same input take over an earlier probe.
int32_t create(const fs::path& input, const vt::TempDir& dir, const std::string& name,
               VontrixProjectInfo* info) {
    FolderText folder(dir.path().string());
    std::u16string in = wide(input.string());
    return Vontrix_Project_Create(in.c_str(), folder.text, info, name.c_str(), nullptr, nullptr,
                                  VONTRIX_CREATE_WITH_REUSE);
}

// Selects streams from the probe result, then runs Init and Start in the order the library needs.
// A failed Init is returned at once and Start is not tried, so a caller sees the first error. With
// chunks left at 0 no split is requested.
int32_t initAndStart(const std::string& key, const VontrixProjectInfo& info, uint32_t mode,
                     int32_t chunks = 0) {
    auto settings = std::make_unique<VontrixAnalysisSettings>();
    std::memset(settings.get(), 0, sizeof *settings);
    int audio = 0;
    for (int i = 0; i < info.num_of_audio_streams + info.num_of_video_streams; ++i) {
        const VontrixStreamEntry& e = info.streams[i];
        // An empty first character means that no video stream has been chosen yet, so the first
        // one found wins and later ones are passed over.
        if (e.kind == 0 && !settings->video_sub_guid[0])
            std::memcpy(settings->video_sub_guid, e.sub_guid, 40);
        // The audio limit of 16 keeps the copy inside the settings array; further audio streams
        // are left out.
        if (e.kind == 1 && audio < 16)
            std::memcpy(settings->audio_sub_guids[audio++], e.sub_guid, 40);
    }
    settings->analysis_mode = mode;
    settings->qc_paramter_settings[QC_SETTING_CHUNKS_PER_FILE] = chunks;
    settings->qc_paramter_settings[QC_SETTING_PROCESS_PRIORITY_CLASS] = 0x8000;
    VontrixCheckSelection sel{};
    int32_t rc = Vontrix_Project_Init(key.c_str(), settings.get(), &sel, nullptr);
    if (rc != 0) return rc;
    return Vontrix_Project_Start(key.c_str());
}

// Our VontrixConsole children that still run (with zombies: also those not yet reaped).
std::vector<pid_t> liveWorkers(bool withZombies = false) {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        // Only directories whose names are all digits are processes; /proc also holds entries such
        // as "self" and "meminfo".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process can end between the directory listing and this read. Text without both
        // brackets is then skipped below and does not fail the test.
        std::string stat = vt::readFile(e.path() / "stat");
        // The program name stands in brackets and may itself hold spaces or brackets, so the first
        // opening and the last closing one mark its ends.
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = stat.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        // Parsing starts two characters after the bracket, past the bracket and a space: from "812
        // (VontrixConsole) S 77 ..." it reads state S and parent 77.
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
        // The kernel cuts this name to 15 characters, and "VontrixConsole" has 14, so the full
        // comparison works; a longer program name would not match. The parent check leaves out
        // workers started by other test processes running at the same time.
        if (comm == "VontrixConsole" && ppid == getpid() && (withZombies || state != 'Z'))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// Polls every 50 ms and looks at the clock only after a scan that found a worker, so even 0
// seconds gives one real scan. Workers that have ended but are not yet reaped count as gone here.
bool noWorkersWithin(int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!liveWorkers().empty()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST_F(WorkerProjects, CreateAnalyseTerminateDelete) {
    struct Case {
        const char* name;
        fs::path clip;
        int video;
        int audio;
    } cases[] = {
        {"mp4", mp4Clip(), 1, 1},
        {"mkv", mkvClip(), 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir(c.name);
        auto info = std::make_unique<VontrixProjectInfo>();
        ASSERT_EQ(create(c.clip, dir, c.name, info.get()), 0);
        // A fresh probe belongs to the project that ran it, so both keys are the same; the reuse
        // test below shows them differ when a probe is taken over.
        EXPECT_STREQ(info->guid, c.name);
        EXPECT_STREQ(info->format_guid, c.name);
        EXPECT_EQ(info->num_of_video_streams, c.video);
        EXPECT_EQ(info->num_of_audio_streams, c.audio);
        EXPECT_EQ(info->file_size, static_cast<int64_t>(fs::file_size(c.clip)));
        EXPECT_EQ(info->decoded_video_stream, -1);
        EXPECT_TRUE(fs::exists(dir / (std::string(c.name) + "_project.bin")));
        EXPECT_TRUE(fs::exists(dir / (std::string(c.name) + "_format.bin")));
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + "_format.bin.tmp")));

        ASSERT_EQ(initAndStart(c.name, *info, ANALYSE_VIDEO | ANALYSE_AUDIO), 0);
        // Finished and no longer running are two separate facts: the worker can report its result
        // while its process is still closing down. Each therefore has its own wait, and the final
        // values are checked again because a wait may also end by timeout.
        VontrixProjectInfo last = wt::waitForStatus(
            c.name, [](const VontrixProjectInfo& s) { return s.is_finished == 1; },
            std::chrono::seconds(60));
        EXPECT_EQ(last.is_finished, 1);
        EXPECT_EQ(last.progress, 100);
        EXPECT_EQ(last.error, 0);
        last = wt::waitForStatus(
            c.name, [](const VontrixProjectInfo& s) { return s.is_running == 0; },
            std::chrono::seconds(10));
        EXPECT_EQ(last.is_running, 0);

        // The project is closed before its files are deleted; Delete then works from the key and
        // the folder alone, without an open project.
        EXPECT_EQ(Vontrix_Project_Terminate(c.name), 0);
        FolderText folder(dir.dir());
        EXPECT_EQ(Vontrix_Project_Delete(c.name, folder.text, 0), 0);
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + "_project.bin")));
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + "_format.bin")));
    }
    EXPECT_TRUE(noWorkersWithin(5));
}

// Both projects stay open at once. The second gets its own key but points to the first one's
// format record, so the stream identifiers must agree between the two.
TEST_F(WorkerProjects, SecondCreateOfTheSameInputReusesTheProjectFile) {
    vt::TempDir dir("reuse");
    fs::path clip = mp4Clip();
    auto first = std::make_unique<VontrixProjectInfo>();
    auto second = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(create(clip, dir, "first", first.get()), 0);
    ASSERT_EQ(create(clip, dir, "second", second.get()), 0);
    EXPECT_STREQ(second->guid, "second");
    EXPECT_STREQ(second->format_guid, "first");
    for (int i = 0; i < first->num_of_audio_streams + first->num_of_video_streams; ++i)
        EXPECT_STREQ(second->streams[i].sub_guid, first->streams[i].sub_guid);
    // A reused probe must leave nothing behind under the second key, neither temporary files nor a
    // project file of its own.
    for (const char* gone : {"second_format.bin.tmp", "second_format.log.tmp", "second_format.bin",
                             "second_log.txt", "second_project.bin"})
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    // Reuse covers the probe of an input, not a key: while "first" is open, creating it again is
    // refused even with the same input and folder.
    EXPECT_EQ(create(clip, dir, "first", first.get()), VONTRIX_RESULT_ERROR_GUID_ALREADY_USED);
    EXPECT_EQ(Vontrix_Project_Terminate("first"), 0);
    EXPECT_EQ(Vontrix_Project_Terminate("second"), 0);
}

// A killed worker cannot report its own end, so the library has to notice that the process is
// gone. The pause is set first because a stored pause state could otherwise hide the death.
TEST_F(WorkerProjects, AKilledWorkerReadsAsNotRunningEvenWhenPaused) {
    vt::TempDir dir("killed");
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(create(mp4Clip(120), dir, "killed", info.get()), 0);
    ASSERT_EQ(initAndStart("killed", *info, ANALYSE_VIDEO | ANALYSE_AUDIO), 0);
    VontrixProjectInfo s = wt::waitForStatus(
        "killed", [](const VontrixProjectInfo& r) { return r.is_running == 1; },
        std::chrono::seconds(10));
    ASSERT_EQ(s.is_running, 1);
    // The request variable works both ways: STATUS_PAUSE asks for a pause, while STATUS_GET_PAUSE
    // is overwritten with the present state. It must be set again before each call.
    int32_t request = STATUS_PAUSE;
    ASSERT_EQ(Vontrix_ProjectPause("killed", &request), 0);
    request = STATUS_GET_PAUSE;
    ASSERT_EQ(Vontrix_ProjectPause("killed", &request), 0);
    EXPECT_EQ(request, STATUS_PAUSE);

    std::vector<pid_t> workers = liveWorkers();
    // Exactly one worker is required before the kill, so that the signal goes to this project's
    // process and not to one left by an earlier test.
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_EQ(kill(workers[0], SIGKILL), 0);
    s = wt::waitForStatus(
        "killed", [](const VontrixProjectInfo& r) { return r.is_running == 0; },
        std::chrono::seconds(10));
    EXPECT_EQ(s.is_running, 0);
    request = STATUS_PAUSE;
    EXPECT_EQ(Vontrix_ProjectPause("killed", &request), VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING);
    // Zombies are counted this time: an empty list proves that the parent has collected the exit
    // status, not merely that the process stopped running.
    EXPECT_TRUE(liveWorkers(true).empty()) << "the dead worker was reaped";
    EXPECT_EQ(Vontrix_Project_Terminate("killed"), 0);
}

// The chunk coordinator asks a chunk to stop and follows it with status queries until it has
// ended: a query before the worker's next look must not take the request back.
TEST_F(WorkerProjects, AStopRequestOutlivesStatusQueriesWhileItsWorkerLives) {
    vt::TempDir dir("stopped");
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(create(mp4Clip(120), dir, "stopped", info.get()), 0);
    ASSERT_EQ(initAndStart("stopped", *info, ANALYSE_VIDEO | ANALYSE_AUDIO), 0);
    VontrixProjectInfo s = wt::waitForStatus(
        "stopped", [](const VontrixProjectInfo& r) { return r.is_running == 1; },
        std::chrono::seconds(10));
    ASSERT_EQ(s.is_running, 1);
    int32_t request = STATUS_PAUSE;  // a paused worker lives on through the queries
    ASSERT_EQ(Vontrix_ProjectPause("stopped", &request), 0);
    request = STATUS_STOP;
    ASSERT_EQ(Vontrix_ProjectStopAnalysis("stopped", &request), 0);
    // Repeated queries matter here, since a status call that cleared the request would show it
    // once and lose it for the next reader. The running field carries the stop request itself
    // while the worker lives.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Vontrix_GetStatus("stopped", &s), 0);
        EXPECT_EQ(s.is_running, STATUS_STOP);
    }
    request = STATUS_GET_STOP;
    ASSERT_EQ(Vontrix_ProjectStopAnalysis("stopped", &request), 0);
    EXPECT_EQ(request, STATUS_STOP) << "the worker still finds the request";

    std::vector<pid_t> workers = liveWorkers();
    ASSERT_EQ(workers.size(), 1u);
    // The worker is still paused and has not acted on the stop, so it is killed to reach the
    // second half of the rule: once the process is gone, the pending request must give way to 0.
    ASSERT_EQ(kill(workers[0], SIGKILL), 0);
    s = wt::waitForStatus(
        "stopped", [](const VontrixProjectInfo& r) { return r.is_running == 0; },
        std::chrono::seconds(10));
    EXPECT_EQ(s.is_running, 0) << "a dead worker has no request pending";
    EXPECT_EQ(Vontrix_Project_Terminate("stopped"), 0);
}

// There is deliberately no wait for the running state, so Terminate meets a worker that may still
// be starting up. The key must be gone at once, while the process gets up to 5 seconds to
// disappear.
TEST_F(WorkerProjects, TerminateRightAfterStartEndsTheWorker) {
    vt::TempDir dir("early");
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(create(mp4Clip(120), dir, "early", info.get()), 0);
    ASSERT_EQ(initAndStart("early", *info, ANALYSE_VIDEO), 0);
    EXPECT_EQ(Vontrix_Project_Terminate("early"), 0);
    EXPECT_EQ(Vontrix_IsProjectOpened("early"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    EXPECT_TRUE(noWorkersWithin(5));
}

// Checks how a start divides the input. The plan sees 1000000 bytes and 2500 frames, so 4 chunks
// begin 250000 bytes and 625 frames apart. Expected frame offsets are even: 625 becomes 624, 1250
// stays and 1875 becomes 1874.
TEST_F(WorkerProjects, ChunkPlans) {
    fs::path clip = mp4Clip(4);
    struct Case {
        int32_t chunks;
        bool audio;
        int32_t result;
        std::vector<int64_t> bytes;   // by chunk index
        std::vector<int32_t> frames;  // by chunk index
    } cases[] = {
        {4, false, 0, {0, 250000, 500000, 750000}, {0, 624, 1250, 1874}},
        {2, true, 0, {0, 500000}, {0, 1250}},
        {1, false, 0, {0}, {0}},
        {5, true, VONTRIX_RESULT_WRONG_INPUT_PARAMETER, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunks);
        vt::TempDir dir("chunks");
        pt::FixtureProject p;
        p.key = "main";
        p.input = clip.string();
        p.folder = dir.dir();
        p.video_guid = "main-video";
        p.file_size = 1000000;  // 100 s at 25 frames per second, as the plan sees it
        // The project file is written by hand and then opened, not created by a probe, so that the
        // plan works from the round numbers above and not from the real size of the clip.
        pt::writeProjectFile(dir.dir() + "main_project.bin", p, pt::Layout::V4);
        FolderText folder(dir.dir());
        auto info = std::make_unique<VontrixProjectInfo>();
        ASSERT_EQ(Vontrix_Project_Open("main", folder.text, info.get()), 0);
        // This count already includes the main project. A start with 2 chunks and audio must
        // therefore raise it by 3, and ending the main project must leave it at one less.
        int before = Vontrix_GetNumOfActiveProjects();
        uint32_t mode = ANALYSE_VIDEO | (c.audio ? uint32_t{ANALYSE_AUDIO} : 0u);
        ASSERT_EQ(initAndStart("main", *info, mode, c.chunks), c.result);
        // A refused start must leave no sub-projects behind. The main project itself stays open
        // and has to be ended here, because the next case opens the same key again.
        if (c.result != 0) {
            EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), before);
            EXPECT_EQ(Vontrix_Project_Terminate("main"), 0);
            continue;
        }
        VontrixDecodingOptions main{};
        ASSERT_EQ(Vontrix_GetDecodingOptions("main", &main), 0);
        // Index -1 marks the main project, which is not a chunk; its sub-projects count from 0.
        EXPECT_EQ(main.chunk_index, -1);
        EXPECT_EQ(main.processes_per_file, c.chunks);
        EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), before + c.chunks + (c.audio ? 1 : 0));

        // Creation order: the audio sub-project first, then the chunks from the last to 0; each
        // took the lowest free slot.
        std::vector<std::string> order;
        // The audio sub-project's key is stored right after those of the chunks, so with 2 chunks
        // it is at index 2.
        if (c.audio) order.push_back(main.chunk_guids[c.chunks]);
        for (int i = c.chunks - 1; i >= 0; --i) order.push_back(main.chunk_guids[i]);
        std::vector<int> slots;
        for (const std::string& k : order) slots.push_back(Vontrix_FindProjectSlot(k.c_str(), 0));
        // Slots must rise strictly in creation order. For 2 chunks with audio that order is audio,
        // chunk 1, chunk 0, so chunk 0 ends up in the highest slot.
        for (size_t i = 1; i < slots.size(); ++i) EXPECT_LT(slots[i - 1], slots[i]);

        for (int i = 0; i < c.chunks; ++i) {
            VontrixDecodingOptions d{};
            ASSERT_EQ(Vontrix_GetDecodingOptions(main.chunk_guids[i], &d), 0) << i;
            EXPECT_EQ(d.chunk_index, i);
            EXPECT_EQ(d.decoding_stream_offset_bytes, c.bytes[i]) << i;
            EXPECT_EQ(d.decoding_offset_frames, c.frames[i]) << i;
            auto details = std::make_unique<VontrixInputDetails>();
            ASSERT_EQ(Vontrix_GetInputDetails(main.chunk_guids[i], details.get()), 0);
            EXPECT_EQ(details->analysis_mode, static_cast<uint32_t>(ANALYSE_VIDEO))
                << "a chunk analyses video only";
        }
        if (c.audio) {
            VontrixDecodingOptions a{};
            ASSERT_EQ(Vontrix_GetDecodingOptions(main.chunk_guids[c.chunks], &a), 0);
            EXPECT_EQ(a.analysis_mode, static_cast<uint32_t>(ANALYSE_AUDIO));
            // The audio sub-project is not split any further and has no video stream selected, so
            // it cannot repeat the work of the chunks.
            EXPECT_EQ(a.processes_per_file, 0);
            EXPECT_EQ(a.video_sub_guid[0], 0);
        }
        auto status = std::make_unique<VontrixProjectsStatus>();
        ASSERT_EQ(Vontrix_GetProjectsStatus(status.get()), 0);
        for (int e = 0; e < status->active_projects; ++e) {
            const VontrixProjectsStatusEntry& entry = status->entries[e];
            if (std::string(entry.guid) == "main") {
                EXPECT_EQ(entry.settings.analysis_mode, mode)
                    << "the main project's settings are given back";
                EXPECT_EQ(entry.is_sub_project, 0);
            }
        }
        // The main project takes its chunks and its audio sub-project with it.
        EXPECT_EQ(Vontrix_Project_Terminate("main"), 0);
        EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), before - 1);
        EXPECT_TRUE(noWorkersWithin(5));
    }
}

// Width, height of a picture file, read by ffprobe.
std::string pictureSize(const fs::path& file) {
    // This output format prints just "160x100" for a picture; cutting at the first line end
    // removes the line break. On failure the returned text holds ffprobe's output, so a failed
    // comparison shows the reason.
    vt::CommandResult r =
        vt::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x " +
                vt::shellQuote(file.string()));
    return r.exit_code == 0 ? r.output.substr(0, r.output.find_first_of("\r\n"))
                            : "ffprobe failed: " + r.output;
}

// PSNR (dB) of a picture against ffmpeg's own first picture of the input stream with that id.
double psnrAgainstFirstPicture(const fs::path& picture, const fs::path& input, int32_t streamId) {
    // PSNR needs two pictures of equal size and pixel format, so the stream's first picture is
    // scaled to the thumbnail's 160x100. The JPEG is converted from full to limited range, or a
    // correct picture would score too low. The filter prints its result on stderr at info level,
    // hence the redirection and the log level.
    vt::CommandResult r = vt::run("ffmpeg -v info -nostats -i " + vt::shellQuote(input.string()) +
                                  " -i " + vt::shellQuote(picture.string()) +
                                  " -filter_complex \"[0:i:" + std::to_string(streamId) +
                                  "]trim=end_frame=1,scale=160:100,format=yuv420p[a];[1:v]scale=in_"
                                  "range=full:out_range=tv,format=yuv420p[b];"
                                  "[a][b]psnr\" -f null - 2>&1");
    // The number follows the 8 characters of "average:". Without a result the function gives 0.0,
    // which fails the lower limit set for a stream's own picture.
    size_t at = r.output.find("average:");
    return at == std::string::npos ? 0.0 : std::atof(r.output.c_str() + at + 8);
}

TEST_F(WorkerProjects, FirstThumbnailOfEveryVideoStream) {
    // The two streams show a test pattern and plain blue, so a thumbnail taken from the wrong
    // stream scores clearly lower. Each stream sits in its own programme, which also checks that
    // the search is not limited to the first.
    fs::path twoProgrammes =
        vt::makeMedia("programmes.ts",
                      "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
                      "-f lavfi -i color=c=blue:size=320x240:rate=25:duration=1 -map 0:v -map 1:v "
                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                      "-program program_num=1:st=0 -program program_num=2:st=1");
    fs::path audioOnly =
        vt::makeMedia("tone.m4a", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac");
    struct Case {
        const char* name;
        fs::path clip;
        int video;
    } cases[] = {
        {"thumb_mp4", mp4Clip(), 1}, {"thumb_ts", twoProgrammes, 2}, {"thumb_audio", audioOnly, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir(c.name);
        auto info = std::make_unique<VontrixProjectInfo>();
        ASSERT_EQ(create(c.clip, dir, c.name, info.get()), 0);
        ASSERT_EQ(info->num_of_video_streams, c.video);
        const int before = Vontrix_GetNumOfActiveProjects();
        const VontrixThumbRequest request{15, 160, 100};
        EXPECT_EQ(Vontrix_Project_DecodeThumbs(c.name, &request), 0);

        std::vector<const VontrixStreamEntry*> video;
        for (int i = 0; i < info->num_of_video_streams + info->num_of_audio_streams; ++i)
            if (info->streams[i].kind == 0) video.push_back(&info->streams[i]);
        std::vector<double> own, other;
        for (const VontrixStreamEntry* e : video) {
            fs::path thumb = dir / (std::string(e->sub_guid) + "_Thumb.jpg");
            // The call returns before the pictures exist, because worker processes decode them.
            // Each file gets up to 10 seconds to appear.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!fs::exists(thumb) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(fs::exists(thumb)) << thumb;
            EXPECT_EQ(pictureSize(thumb), "160x100");
            EXPECT_FALSE(fs::exists(dir / (std::string(e->sub_guid) + "_video.bin")))
                << "no analysis results";
            // Every thumbnail is measured against every video stream. The file with two programmes
            // gives two values for the matching stream and two for the other, and the limits of 25
            // and 15 dB leave a gap between a match and a mismatch.
            for (const VontrixStreamEntry* s : video)
                (s == e ? own : other).push_back(psnrAgainstFirstPicture(thumb, c.clip, s->pid));
        }
        for (double p : own) EXPECT_GT(p, 25.0) << "the thumbnail is its stream's first picture";
        for (double p : other) EXPECT_LT(p, 15.0) << "and not another stream's";
        // Counting all JPEG files catches extra pictures as well as missing ones. For the input
        // with audio alone the request still succeeds and the count must be 0.
        int jpegs = 0;
        for (const auto& f : fs::directory_iterator(dir.path()))
            jpegs += f.path().extension() == ".jpg";
        EXPECT_EQ(jpegs, c.video);

        EXPECT_TRUE(noWorkersWithin(10)) << "each thumbnail run ends by itself";
        EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), before)
            << "the thumbnail projects' slots are free again";
        EXPECT_EQ(Vontrix_Project_Terminate(c.name), 0);
    }
    const VontrixThumbRequest request{15, 160, 100};
    EXPECT_EQ(Vontrix_Project_DecodeThumbs("no-such-project", &request),
              VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    // A null request is refused on a project that is open, so this result comes from the missing
    // request and not from an unknown key.
    vt::TempDir dir("thumb_norequest");
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(create(mp4Clip(), dir, "thumb_norequest", info.get()), 0);
    EXPECT_EQ(Vontrix_Project_DecodeThumbs("thumb_norequest", nullptr),
              VONTRIX_RESULT_WRONG_INPUT_PARAMETER);
    EXPECT_EQ(Vontrix_Project_Terminate("thumb_norequest"), 0);
}

}  // namespace
