// Analysis projects over HTTP: the real service, the real library and worker processes, clips
// made by ffmpeg. Start, progress, results and paging, threshold events, syntax errors, pause
// and resume, stop, delete, a killed worker, and the pool's limit of 20 instances.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "VontrixAPI.h"
#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

constexpr int kFps = 25;
// 2 s of test pattern, 1 s of black, 1 s of one frozen picture: frames 0-49, 50-74, 75-99.
constexpr int kClipFrames = 100;

vt::fs::path blackAndFrozenClip() {
    return vt::makeMedia(
        "black_frozen.nut",
        "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i color=c=black:s=320x240:r=25:d=1 "
        "-f lavfi -i testsrc2=s=320x240:r=25:d=0.04,loop=loop=24:size=1:start=0,setpts=N/25/TB "
        "-filter_complex \"[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p\" -c:v ffv1");
}

// Long enough that pause, stop and a killed worker happen while it runs.
vt::fs::path longClip() {
    return vt::makeMedia(
        "long.ts",
        "-f lavfi -i testsrc2=s=1280x720:r=25:d=60 -c:v mpeg2video -q:v 10 -g 25 -f mpegts");
}

// A transport stream with packets garbled in its middle: the decoder reports errors there.
vt::fs::path corruptedTs() {
    const vt::fs::path clean = vt::makeMedia(
        "clean.ts", "-f lavfi -i testsrc2=s=320x240:r=25:d=4 -c:v mpeg2video -g 12 -f mpegts");
    const vt::fs::path broken = clean.parent_path() / "corrupted.ts";
    if (vt::fs::exists(broken)) return broken;
    std::string bytes = vt::readFile(clean);
    // Garble the payload (not the sync byte or header) of every 7th packet in the middle third.
    for (size_t packet = bytes.size() / 188 / 3; packet < bytes.size() / 188 * 2 / 3; packet += 7)
        for (size_t i = packet * 188 + 8; i < packet * 188 + 188; ++i)
            bytes[i] = static_cast<char>(bytes[i] * 31 + 7);
    std::ofstream(broken, std::ios::binary) << bytes;
    return broken;
}

// Black above 50 and Freeze above 90: events from frames 50, 51 and 76 of the clip above.
const std::string kBlackAndFreezeRules =
    "{\"id\":1,\"severity\":\"ALARM\",\"parameter\":\"VONTRIX_VIDEO_PARAMETER_BLACK\",\"setting\":"
    "\">,50\"},"
    "{\"id\":2,\"severity\":\"WARNING\",\"parameter\":\"VONTRIX_VIDEO_PARAMETER_FREEZE\","
    "\"setting\":\">,90\","
    "\"message\":\"Standbild\"}";

std::string body(const std::string& action, const std::string& id, const std::string& extra = "") {
    std::string text = "{\"action\":\"" + action + "\",\"id\":\"" + id + "\"";
    if (extra.find("\"program_id\"") == std::string::npos) text += ",\"program_id\":0";
    if (!extra.empty()) text += "," + extra;
    return text + "}";
}

std::string startBody(const std::string& id, const vt::fs::path& file,
                      const std::string& extra = "") {
    std::string more =
        "\"filename\":\"" + file.string() + "\",\"video_parameters\":[7,8]," + vt::kStartSettings;
    if (!extra.empty()) more += "," + extra;
    return body("Start", id, more);
}

void expectOk(const Object::Ptr& reply) {
    EXPECT_TRUE(reply->has("result")) << vt::shellQuote(Poco::Dynamic::Var(reply).toString());
    EXPECT_EQ(reply->optValue<int>("result", -1), 0);
}

void expectError(const Object::Ptr& reply, int code, const std::string& message) {
    EXPECT_EQ(reply->optValue<int>("error_code", 0), code);
    EXPECT_EQ(reply->optValue<std::string>("error_message", ""), message);
}

class Projects : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { s_service = std::make_unique<vt::ProjectService>(); }
    static void TearDownTestSuite() { s_service.reset(); }
    vt::ProjectService& service() { return *s_service; }

    Object::Ptr analyse(const std::string& id, const vt::fs::path& file,
                        const std::string& extra = "") {
        expectOk(service().postObject(startBody(id, file, extra)));
        return service().waitForProgressEnd(body("GetProgress", id), std::chrono::seconds(60));
    }

    static std::unique_ptr<vt::ProjectService> s_service;
};

std::unique_ptr<vt::ProjectService> Projects::s_service;

TEST_F(Projects, AnalysesAFileToTheEnd) {
    const auto progress =
        analyse("ended", blackAndFrozenClip(), "\"thresholds\":[" + kBlackAndFreezeRules + "]");
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    EXPECT_EQ(progress->optValue<int>("progress", -1), 100);
    // The poll closed the finished project; the next request opens it again from its folder.
    EXPECT_TRUE(vt::fs::exists(service().outDir() / "ended" / "ended_0_project.bin"));
    const auto again = service().postObject(body("GetProgress", "ended"));
    EXPECT_EQ(again->optValue<std::string>("progress_status", ""), "analyzed");
    EXPECT_EQ(again->optValue<int>("progress", -1), 100);
    // Results are arrays of frames; none past the end.
    EXPECT_EQ(service().post(body("GetResults", "ended", "\"stream_type\":\"video\"")).type(),
              typeid(Array::Ptr));
    const auto past = service().post(
        body("GetResults", "ended", "\"stream_type\":\"video\",\"first\":500,\"count\":3"));
    ASSERT_EQ(past.type(), typeid(Array::Ptr));
    EXPECT_EQ(past.extract<Array::Ptr>()->size(), 0u);
}

TEST_F(Projects, ResultsCoverEveryFrameAndPage) {
    const std::string kVideoColumns = "\"stream_type\":\"video\",\"video_parameters\":[7,8]";
    const auto clip = blackAndFrozenClip();
    const auto progress = analyse("clip", clip, "\"thresholds\":[" + kBlackAndFreezeRules + "]");
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    EXPECT_EQ(progress->optValue<int>("progress", -1), 100);

    // Every frame: [timestamp, frame number, Blackness, Freeze].
    const auto all =
        service().post(body("GetResults", "clip", kVideoColumns)).extract<Array::Ptr>();
    ASSERT_EQ(all->size(), static_cast<size_t>(kClipFrames));
    for (size_t i = 0; i < all->size(); ++i) {
        const auto row = all->getArray(static_cast<unsigned>(i));
        ASSERT_EQ(row->size(), 4u);
        const int64_t frame = static_cast<int64_t>(i);
        EXPECT_EQ(row->getElement<int64_t>(1), frame);
        EXPECT_EQ(row->getElement<int64_t>(0), frame * 1000 / kFps) << "frame " << i;
        // Black from frame 50 to 74; a frame equal to the one before it from 51 to 74 and 76 to 99.
        const bool black = frame >= 50 && frame <= 74;
        const bool frozen = (frame >= 51 && frame <= 74) || frame >= 76;
        EXPECT_EQ(row->getElement<int64_t>(2) > 0, black) << "frame " << i;
        EXPECT_EQ(row->getElement<int64_t>(3) == 100, frozen) << "frame " << i;
    }

    const struct {
        const char* paging;
        int64_t firstFrame;
        size_t rows;
    } pages[] = {
        {"\"first\":10,\"count\":5", 10, 5},
        {"\"first\":95,\"count\":50", 95, 5},
        {"\"first\":99", 99, 1},
        {"\"first\":100", 0, 0},
        {"\"first\":500,\"count\":3", 0, 0},
    };
    for (const auto& page : pages) {
        const auto rows = service()
                              .post(body("GetResults", "clip", kVideoColumns + "," + page.paging))
                              .extract<Array::Ptr>();
        ASSERT_EQ(rows->size(), page.rows) << page.paging;
        for (size_t i = 0; i < rows->size(); ++i)
            EXPECT_EQ(rows->getArray(static_cast<unsigned>(i))->getElement<int64_t>(1),
                      page.firstFrame + static_cast<int64_t>(i))
                << page.paging;
    }

    // The project stays on disk and answers again after the poll closed it.
    EXPECT_TRUE(vt::fs::exists(service().outDir() / "clip"));
    const auto again = service().postObject(body("GetProgress", "clip"));
    EXPECT_EQ(again->optValue<std::string>("progress_status", ""), "analyzed");
}

// Width x height of an image as ffprobe reads it.
std::string imageSize(const vt::fs::path& image) {
    const auto probe = vt::run(
        "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x " +
        vt::shellQuote(image.string()));
    EXPECT_EQ(probe.exit_code, 0) << probe.output;
    return probe.output.substr(0, probe.output.find_first_of("\r\n"));
}

TEST_F(Projects, ThresholdEventsStoreImagesOfTheirFirstFrames) {
    // Black holds on frames 50-74: one event from 50. Freeze holds on 51-74 and 76-99: events
    // from 51 and from 76. A rule that never holds stores nothing.
    const std::string thresholds = "\"thresholds\":[" + kBlackAndFreezeRules +
                                   ",{\"id\":3,\"severity\":\"LOGGING\",\"parameter\":\"VONTRIX_"
                                   "VIDEO_PARAMETER_BLACK\",\"setting\":\">,101\"}]";
    const auto progress = analyse("events", blackAndFrozenClip(), thresholds);
    ASSERT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");

    const vt::fs::path folder = service().outDir() / "events";
    const std::regex perFrame(R"((.+)_(\d{16})_(Frame|Thumb|Wave)\.jpg)");
    std::map<std::string, std::set<int64_t>> framesByKind;
    std::set<std::string> prefixes;
    std::vector<vt::fs::path> streamThumbs;
    for (const auto& item : vt::fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        std::smatch m;
        if (std::regex_match(name, m, perFrame)) {
            prefixes.insert(m[1]);
            framesByKind[m[3]].insert(std::stoll(m[2]));
        } else if (name.size() > 10 && name.ends_with("_Thumb.jpg")) {
            streamThumbs.push_back(item.path());
        }
        EXPECT_FALSE(name.ends_with(".bmp")) << "temporary image left: " << name;
    }
    const std::set<int64_t> expected{50, 51, 76};
    for (const char* kind : {"Frame", "Thumb", "Wave"})
        EXPECT_EQ(framesByKind[kind], expected) << kind;
    ASSERT_EQ(prefixes.size(), 1u);
    const std::string base = (folder / *prefixes.begin()).string();
    EXPECT_EQ(imageSize(base + "_0000000000000050_Frame.jpg"), "320x240");
    EXPECT_EQ(imageSize(base + "_0000000000000050_Thumb.jpg"), "160x100");
    EXPECT_EQ(imageSize(base + "_0000000000000076_Wave.jpg"), "1200x300");
    // The stream's own thumbnail comes from frame 0 while the analysis runs.
    ASSERT_EQ(streamThumbs.size(), 1u);
    EXPECT_EQ(streamThumbs[0].string(), base + "_Thumb.jpg");
    EXPECT_EQ(imageSize(streamThumbs[0]), "160x100");
}

TEST_F(Projects, ReportsDecodingErrorsOfACorruptedStream) {
    const auto progress = analyse("broken", corruptedTs());
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    const auto errors = service().post(body("GetSyntaxErrors", "broken")).extract<Array::Ptr>();
    ASSERT_GT(errors->size(), 0u);
    int64_t previous = -1;
    for (size_t i = 0; i < errors->size(); ++i) {
        const auto entry = errors->getArray(static_cast<unsigned>(i));
        ASSERT_EQ(entry->size(), 2u);
        const int64_t frame = entry->getElement<int64_t>(0);
        EXPECT_GE(frame, previous);
        EXPECT_FALSE(entry->getElement<std::string>(1).empty());
        previous = frame;
    }
    // Paging past the last entry gives an empty list.
    const auto none =
        service()
            .post(body("GetSyntaxErrors", "broken", "\"first\":" + std::to_string(errors->size())))
            .extract<Array::Ptr>();
    EXPECT_EQ(none->size(), 0u);
}

TEST_F(Projects, PauseResumeAndStop) {
    const auto clip = longClip();
    expectOk(service().postObject(startBody("long", clip)));
    // A second Start must not launch a second worker on the same files.
    expectError(service().postObject(startBody("long", clip)), 1, "Analysis already running");

    // The run state the worker reads between frames, as the shared project table holds it.
    auto runState = [] {
        int32_t state = STATUS_GET_PAUSE;
        EXPECT_EQ(Vontrix_ProjectPause("long_0", &state), 0);
        return state;
    };
    expectOk(service().postObject(body("Pause", "long")));
    EXPECT_EQ(runState(), STATUS_PAUSE);
    // A paused analysis is still in progress.
    EXPECT_EQ(service()
                  .postObject(body("GetProgress", "long"))
                  ->optValue<std::string>("progress_status", ""),
              "analyzing");

    // Start on a paused project resumes it.
    expectOk(service().postObject(startBody("long", clip)));
    EXPECT_EQ(runState(), STATUS_RUNNING);
    EXPECT_EQ(service()
                  .postObject(body("GetProgress", "long"))
                  ->optValue<std::string>("progress_status", ""),
              "analyzing");

    ASSERT_GT(vt::waitForWorkerPid("long_0"), 0);
    expectOk(service().postObject(body("Stop", "long")));
    EXPECT_EQ(vt::workerPid("long_0"), -1);
    // Stopping again is harmless; a stopped project has no worker to pause.
    expectOk(service().postObject(body("Stop", "long")));
    expectError(service().postObject(body("Pause", "long")), 44, "Not running");
}

// A Stop names a project by its own key only: given the stream GUID of a running project
// (GetFileInfo hands GUIDs out) while another project is open too, it answers that no such
// project exists and ends nothing, also after a query read the running project by that GUID.
// The running project ends with every row.
TEST_F(Projects, StopByAnotherProjectsStreamGuidEndsNothing) {
    constexpr int kRunningFrames = 60 * kFps;
    const auto clip = longClip();
    analyse("stop_done", blackAndFrozenClip());
    expectOk(service().postObject(startBody("stop_run", clip)));
    // Held in pause by its own key, so that it still runs whatever the machine's pace.
    expectOk(service().postObject(body("Pause", "stop_run")));
    const pid_t worker = vt::workerPid("stop_run_0");
    ASSERT_GT(worker, 0);

    auto streamGuid = [&](const std::string& id, const vt::fs::path& file) {
        const auto info =
            service().postObject(body("GetFileInfo", id, "\"filename\":\"" + file.string() + "\""));
        const auto programs = info->getArray("programs");
        EXPECT_TRUE(programs && programs->size() > 0);
        if (!programs || programs->size() == 0) return std::string();
        const auto videos = programs->getObject(0)->getArray("video_streams");
        EXPECT_TRUE(videos && videos->size() > 0);
        if (!videos || videos->size() == 0) return std::string();
        return videos->getObject(0)->optValue<std::string>("guid", "");
    };
    const std::string running = streamGuid("stop_run", clip);
    ASSERT_FALSE(running.empty());
    ASSERT_FALSE(streamGuid("stop_done", blackAndFrozenClip()).empty());

    const std::string byGuid = "\"program_id\":-1";
    auto stopByGuid = [&] {
        EXPECT_EQ(
            service().postObject(body("Stop", running, byGuid))->optValue<int>("error_code", 0),
            VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
        EXPECT_EQ(vt::workerPid("stop_run_0"), worker) << "the running project was ended";
    };
    stopByGuid();
    // A query by the GUID reads the running project; the Stop that follows still ends nothing.
    EXPECT_EQ(service()
                  .postObject(body("GetProgress", running, byGuid))
                  ->optValue<std::string>("progress_status", ""),
              "analyzing");
    stopByGuid();
    EXPECT_EQ(service().postObject(body("Pause", running, byGuid))->optValue<int>("error_code", 0),
              VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    expectOk(service().postObject(startBody("stop_run", clip)));  // resumes

    const auto progress =
        service().waitForProgressEnd(body("GetProgress", "stop_run"), std::chrono::seconds(240));
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    EXPECT_EQ(progress->optValue<int>("progress", -1), 100);
    const auto rows = service().post(body(
        "GetResults", "stop_run",
        "\"stream_type\":\"video\",\"first\":0,\"count\":" + std::to_string(kRunningFrames + 10)));
    ASSERT_EQ(rows.type(), typeid(Array::Ptr));
    EXPECT_EQ(rows.extract<Array::Ptr>()->size(), size_t(kRunningFrames));
}

TEST_F(Projects, AKilledWorkerIsAnAnalysisError) {
    expectOk(service().postObject(startBody("killed", longClip())));
    const pid_t worker = vt::waitForWorkerPid("killed_0");
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    const auto progress =
        service().waitForProgressEnd(body("GetProgress", "killed"), std::chrono::seconds(10));
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analysis_error");
}

TEST_F(Projects, DeleteRemovesOnlyTheProjectFolder) {
    const auto clip = blackAndFrozenClip();
    analyse("gone", clip);
    analyse("kept", clip);
    ASSERT_TRUE(vt::fs::exists(service().outDir() / "gone"));
    expectOk(service().postObject(body("Delete", "gone")));
    EXPECT_FALSE(vt::fs::exists(service().outDir() / "gone"));
    EXPECT_TRUE(vt::fs::exists(service().outDir() / "kept"));
    // Deleting what is not there succeeds; an id that names no project folder is refused.
    expectOk(service().postObject(body("Delete", "gone")));
    EXPECT_NE(service().postObject(body("Delete", ""))->optValue<int>("error_code", 0), 0);
    EXPECT_TRUE(vt::fs::exists(service().outDir() / "kept"));
}

TEST_F(Projects, RefusedRequestsAnswerWithCodeAndText) {
    const auto clip = blackAndFrozenClip();
    const struct {
        std::string request;
        int code;
        const char* message;
    } cases[] = {
        {body("Start", "noprog",
              "\"filename\":\"" + clip.string() + "\",\"program_id\":-1," + vt::kStartSettings),
         1, "No program specified: give \"program_id\" (an integer, 0 for the first program)"},
        {startBody("still", clip, "\"still_images\":[{\"position\":9,\"path\":\"/tmp/a.png\"}]"), 6,
         "Still image position 9 is outside 0-7"},
        {body("GetResults", "clip2", "\"filename\":\"" + clip.string() + "\",\"program_id\":5"),
         1015, "internal error"},
        {body("GetResults", "clip3", "\"filename\":\"" + clip.string() + "\",\"program_id\":5"), 14,
         "no such project"},
    };
    // a program the file does not have: a file description makes the project, results fail
    service().postObject(
        body("GetFileInfo", "clip2", "\"filename\":\"" + clip.string() + "\",\"program_id\":5"));
    for (const auto& c : cases) expectError(service().postObject(c.request), c.code, c.message);

    // A file that cannot be read fails with the library's code and its short text.
    const auto missing = service().postObject(startBody("missing", "/nonexistent/clip.mp4"));
    EXPECT_NE(missing->optValue<int>("error_code", 0), 0);
    EXPECT_FALSE(missing->optValue<std::string>("error_message", "").empty());
}

TEST_F(Projects, StartLeavesTheFirstThumbnailInTheProjectFolder) {
    const auto progress = analyse("thumbs", blackAndFrozenClip());
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    // Named after the video stream, whose results the analysis wrote beside it.
    auto prefixes = [](const vt::fs::path& folder, const std::string& ending) {
        std::vector<std::string> found;
        for (const auto& f : vt::fs::directory_iterator(folder)) {
            const std::string name = f.path().filename().string();
            if (name.size() > ending.size() &&
                name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                found.push_back(name.substr(0, name.size() - ending.size()));
        }
        return found;
    };
    const auto folder = service().outDir() / "thumbs";
    const auto thumbs = prefixes(folder, "_Thumb.jpg");
    ASSERT_EQ(thumbs.size(), 1u);
    EXPECT_EQ(thumbs, prefixes(folder, "_video.bin"));
    const auto size =
        vt::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x " +
                vt::shellQuote((folder / (thumbs[0] + "_Thumb.jpg")).string()));
    EXPECT_EQ(size.output, "160x100\n");
    EXPECT_NE(service().log().find("Vontrix_Project_DecodeThumbs returned ok"), std::string::npos);
}

}  // namespace
