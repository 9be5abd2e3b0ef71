// What a user who gets a request wrong reads back, through the real service, library and worker:
// each refusal names what to fix (the key and the type it needs, the action, the place in the
// JSON, the id rule, the input and why it cannot be opened), the log carries the same text, and a
// refused Start leaves no project folder behind. Threshold rules the library refuses are named in
// the Start's reply; an id that holds an analysis keeps it against a Start of another input.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// The integer keys a Start must carry, as vt::kStartSettings gives them.
const char* const kStartKeys[] = {
    "analysis_line_offset",
    "analysis_interval",
    "audio_integration_time",
    "performance_priority",
    "loudness_duration_ms",
    "loudness_start_offset_ms",
    "use_filter",
    "hdr_range",
    "hdr_maxfall_maxcll",
    "chunks",
    "use_gpu_preproc",
    "use_cpu_preproc",
    "blanking_level",
    "dead_pixel_min_deviation",
    "dead_pixel_max_deviation",
    "dead_pixel_distance_surrounding",
    "dead_pixel_complexity",
    "dead_pixel_single_frame_check",
    "color_primaries",
    "transfer_characteristics",
    "pse_standard",
};

// Adds the quotes only; a quote or backslash inside the text would not be escaped.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Unlike a full Start, this adds no program_id, so requests that need one carry it in extra. Extra
// is a run of ready JSON members without a comma at either end, and an empty one leaves just the
// action and the id.
std::string body(const std::string& action, const std::string& id, const std::string& extra) {
    return "{\"action\":\"" + action + "\",\"id\":\"" + id + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

// Start settings with one key left out, or given as the text "0".
std::string settingsWith(const std::string& key, bool asText) {
    std::string settings = vt::kStartSettings;
    // The quotes and the colon belong to the search text, so a key cannot match inside a longer
    // name or as a value.
    const std::string field = quoted(key) + ":";
    const auto at = settings.find(field);
    EXPECT_NE(at, std::string::npos) << key;
    // The field is taken to end at the next comma, which holds because the values are plain
    // integers. The last field has no comma after it and runs to the end of the string.
    auto end = settings.find(',', at);
    if (end == std::string::npos) end = settings.size();
    // Only the field itself is replaced, so the comma after it stays: "chunks":2, becomes
    // "chunks":"0", with the rest untouched.
    if (asText) return settings.replace(at, end - at, field + "\"0\"");
    // Leave out the key together with one of the commas around it.
    if (end < settings.size()) return settings.erase(at, end + 1 - at);
    // The last field takes the comma before it instead. Either way the JSON stays well formed, so
    // the service has to complain about the key and not about the syntax. This branch counts on
    // another field standing before the last one.
    return settings.erase(at - 1, end - at + 1);
}

// Fixes program_id at 0 and puts a comma on both sides of extra, so extra must hold at least one
// member; an empty one would leave two commas in a row and make the JSON invalid.
std::string startOf(const std::string& id, const vt::fs::path& file, const std::string& extra) {
    return body("Start", id,
                "\"program_id\":0,\"filename\":" + quoted(file.string()) + "," + extra + "," +
                    vt::kStartSettings);
}

}  // namespace

// All tests of this fixture talk to one service and share its projects and log. A project left by
// one test is still there for the next, so each test that runs an analysis uses ids of its own.
class StartErrors : public ::testing::Test {
  protected:
    // Runs once, before the first test of the fixture. The inputs are made first and the service
    // is started last.
    static void SetUpTestSuite() {
        // 2 s at 25 frames per second give 50 frames; the row count and the frame range in the
        // tests below rest on this length.
        s_clip = vt::makeMedia("errors_clip.mp4",
                               "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i "
                               "sine=f=440:d=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
        // Half as long as the first clip, 25 frames, so that results taken from the wrong input
        // would show in the number of rows.
        s_otherClip = vt::makeMedia("errors_other.mp4",
                                    "-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v libx264 "
                                    "-pix_fmt yuv420p");
        // Sound without any picture, for the Start that asks for video checks on it.
        s_wav = vt::makeMedia("errors_tone.wav", "-f lavfi -i sine=f=440:d=1");
        const vt::fs::path dir = vt::workDir() / "errors_inputs";
        // Makes the parent directory too, which the two files below need.
        vt::fs::create_directories(dir / "a_folder");
        s_folder = dir / "a_folder";
        s_text = dir / "notes.txt";
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // anything reads it.
        std::ofstream(s_text) << "These are notes, not a picture or a sound.\n";
        s_random = dir / "noise.bin";
        std::mt19937 bytes(38);  // the same bytes every run
        std::ofstream noise(s_random, std::ios::binary);
        // Writes 64 KiB, the low byte of each draw. The stream is closed when this function
        // returns, before a test can send the file to the service.
        for (int i = 0; i < 65536; ++i) noise.put(static_cast<char>(bytes() & 0xff));
        s_service = std::make_unique<vt::ProjectService>();
    }
    // Ends the service with the suite; the static pointer would otherwise hold it until the test
    // program exits.
    static void TearDownTestSuite() { s_service.reset(); }

    // Waits until the service's log holds the text (its lines may reach the file late).
    static bool logged(const std::string& text) {
        // Looks up to 100 times, 200 ms apart, so a text that never comes costs about 20 seconds
        // before the answer is false. A text that is already there returns at once.
        for (int i = 0; i < 100; ++i) {
            if (s_service->log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    static vt::fs::path s_clip, s_otherClip, s_wav, s_folder, s_text, s_random;
    static std::unique_ptr<vt::ProjectService> s_service;
};

// Static members need a definition outside the class. They stay empty until SetUpTestSuite fills
// them, so nothing may use them in a static initializer.
vt::fs::path StartErrors::s_clip, StartErrors::s_otherClip, StartErrors::s_wav,
    StartErrors::s_folder, StartErrors::s_text, StartErrors::s_random;
std::unique_ptr<vt::ProjectService> StartErrors::s_service;

TEST_F(StartErrors, UserMistakesAnswerTextsThatSayWhatToFix) {
    // One wrong request and the answer it must get. The code is the "error_code" inside the
    // reply's JSON, not the HTTP status, which is not checked here.
    struct Case {
        std::string what;
        std::string method;  // POST body, or GET path
        std::string request;
        int code;
        std::vector<std::string> says;  // each part the message must hold
        std::string startedId = {};     // a Start that must leave no folder
    };
    std::vector<Case> cases = {
        {"empty body", "POST", "", 500, {"The request body is empty"}},
        {"invalid JSON",
         "POST",
         "{\"action\":\"Start\",\n\"id\":\"a\" \"x\":1}",
         500,
         {"Invalid JSON at line 2, column 10: "}},
        {"unfinished JSON", "POST", "{\"action\":", 500, {"Invalid JSON at line 1, column 11"}},
        {"array body", "POST", "[1,2]", 500, {"must be a JSON object, not an array"}},
        {"no action", "POST", "{\"id\":\"a\"}", 500, {"Missing key \"action\" (a string"}},
        {"action typo",
         "POST",
         body("Strat", "a", ""),
         500,
         {"Unknown action \"Strat\"", "did you mean \"Start\""}},
        {"action in lower case",
         "POST",
         body("getprogress", "a", ""),
         500,
         {"Unknown action \"getprogress\"", "\"GetProgress\""}},
        {"action of another kind",
         "POST",
         "{\"action\":4,\"id\":\"a\"}",
         500,
         {"Key \"action\" must be a string naming the action, not an integer"}},
        {"no id", "POST", "{\"action\":\"GetProgress\"}", 500, {"Missing key \"id\""}},
        {"id as number",
         "POST",
         "{\"action\":\"GetProgress\",\"id\":7}",
         500,
         {"Key \"id\" must be a string naming the project, not an integer"}},
        {"id with a slash",
         "POST",
         body("GetProgress", "a/b", ""),
         500,
         {"Invalid project id \"a/b\"", "holds '/'"}},
        {"id climbing up", "POST", body("GetProgress", "..", ""), 500, {"holds \"..\""}},
        {"id of a dot", "POST", body("GetProgress", ".", ""), 500, {"is \".\" alone"}},
        {"id too long",
         "POST",
         body("GetProgress", std::string(41, 'k'), ""),
         500,
         {"41 characters long (at most 40)"}},
        {"checks as text",
         "POST",
         startOf("t", s_clip, "\"video_parameters\":\"7,8\""),
         500,
         {"Key \"video_parameters\" must be an array, not a string"}},
        {"check id of letters",
         "POST",
         startOf("t", s_clip, "\"audio_parameters\":[1,\"x\"]"),
         500,
         {"Key \"audio_parameters\" element 1 must be an integer, not a string"}},
        {"GPU check twice",
         "POST",
         startOf("t", s_clip, "\"gpu_parameters\":[3,3]"),
         500,
         {"Key \"gpu_parameters\" lists check 3 twice"}},
        {"rule without id",
         "POST",
         startOf("t", s_clip,
                 "\"thresholds\":[{\"setting\":\">,5\",\"severity\":\"ALARM\","
                 "\"parameter\":\"VONTRIX_VIDEO_PARAMETER_BLACK\"}]"),
         500,
         {"thresholds element 0: Missing key \"id\" (an integer)"}},
        {"still image out of range",
         "POST",
         startOf("t", s_clip, "\"still_images\":[{\"position\":300,\"path\":\"/x.png\"}]"),
         500,
         {"still_images element 0: \"position\" 300 is out of the range 0 to 255"}},
        {"decode without frame",
         "POST",
         body("DecodeFrame", "a", ""),
         500,
         {"Missing key \"frame_number\" (an integer)"}},
        {"path without action", "GET", "/vapi", 500, {"The path names no action"}},
        {"path action typo",
         "GET",
         "/vapi/GetProgres/a",
         500,
         {"Unknown action \"GetProgres\"", "\"GetProgress\""}},
        {"missing file",
         "POST",
         startOf("in1", "/no/such/clip.mxf", "\"video_parameters\":[27]"),
         7,
         {"Cannot open the input \"/no/such/clip.mxf\": No such file or directory"},
         "in1"},
        {"folder",
         "POST",
         startOf("in2", s_folder, "\"video_parameters\":[27]"),
         7,
         {"Cannot open the input \"" + s_folder.string() + "\": Is a directory"},
         "in2"},
        {"text file",
         "POST",
         startOf("in3", s_text, "\"video_parameters\":[27]"),
         7,
         {"Cannot open the input \"" + s_text.string() +
          "\": Invalid data found when processing input"},
         "in3"},
        {"random bytes",
         "POST",
         startOf("in4", s_random, "\"video_parameters\":[27]"),
         7,
         {"Cannot open the input \"" + s_random.string() +
          "\": Invalid data found when processing input"},
         "in4"},
        {"no checks",
         "POST",
         startOf("in5", s_clip, "\"name\":\"x\""),
         34,
         {"No check selected: list video check ids in \"video_parameters\""},
         "in5"},
        {"video checks on a WAV",
         "POST",
         startOf("in6", s_wav, "\"video_parameters\":[27]"),
         34,
         {"Video checks were selected but the input has no video stream in program 0",
          "select audio checks in \"audio_parameters\" instead"},
         "in6"},
        {"no program",
         "POST",
         body("Start", "in7",
              "\"program_id\":-1,\"video_parameters\":[27],\"filename\":" +
                  quoted(s_clip.string()) + "," + vt::kStartSettings),
         1,
         {"No program specified: give \"program_id\""},
         "in7"},
    };
    // Two cases for each key, one without it and one with text in its place, so a key added to the
    // list is covered both ways.
    for (const char* key : kStartKeys) {
        // The file name is that of no input made here. Expecting the missing key in the answer,
        // and not a file that cannot be opened, also pins that the settings are checked before the
        // input.
        cases.push_back(
            {std::string("missing ") + key,
             "POST",
             body("Start", "t",
                  "\"program_id\":0,\"filename\":\"/x.mxf\"," + settingsWith(key, false)),
             500,
             {"Missing key \"" + std::string(key) + "\" (an integer)"}});
        // The text is "0", which could be converted to a number; the case therefore demands that
        // the type itself is checked and no conversion is made.
        cases.push_back(
            {std::string("text for ") + key,
             "POST",
             body("Start", "t",
                  "\"program_id\":0,\"filename\":\"/x.mxf\"," + settingsWith(key, true)),
             500,
             {"Key \"" + std::string(key) + "\" must be an integer, not a string"}});
    }

    // Filled in the order of cases, so that index i means the same request in both when the log is
    // searched afterwards. Searching after the last request gives late log lines time to arrive.
    std::vector<std::string> messages;
    for (const Case& c : cases) {
        // For GET the request field is the path. For POST it is sent just as written, which the
        // empty and the broken bodies depend on.
        const st::Reply reply =
            c.method == "GET"
                ? st::httpRequest(s_service->installation().httpPort(), "GET", c.request)
                : s_service->postRaw(c.request);
        Poco::JSON::Object::Ptr doc;
        // Even the answer to a broken request must itself be a JSON object. The test stops here if
        // it is not, because doc would be null in the lines below.
        ASSERT_NO_THROW(doc = Poco::JSON::Parser().parse(reply.body).extract<Object::Ptr>())
            << c.what << ": " << reply.body;
        // The default of 0 is a code that no case expects, so an answer without "error_code" fails
        // here.
        EXPECT_EQ(doc->optValue<int>("error_code", 0), c.code) << c.what << ": " << reply.body;
        const std::string message = doc->optValue<std::string>("error_message", "");
        // Only the listed parts are compared, so the words around them may change without breaking
        // the test.
        for (const std::string& part : c.says)
            EXPECT_NE(message.find(part), std::string::npos)
                << c.what << ": \"" << message << "\" lacks \"" << part << "\"";
        // A project's folder is named after its id. Only cases that give a startedId are checked
        // for one.
        if (!c.startedId.empty()) {
            EXPECT_FALSE(vt::fs::exists(s_service->outDir() / c.startedId))
                << c.what << ": the refused Start left its folder";
        }
        messages.push_back(message);
    }
    // Each text reaches the log as the client read it.
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_TRUE(logged(messages[i])) << cases[i].what << ": " << messages[i];
}

TEST_F(StartErrors, RefusedRulesAreNamedInTheStartReply) {
    // Rules 1 to 3 are wrong in one field each: the result name, the setting, the severity. That
    // leaves no doubt which fault each warning must name. Rule 4 is valid and shows that good
    // rules draw no warning.
    const std::string rules =
        "\"video_parameters\":[27],\"thresholds\":["
        "{\"id\":1,\"severity\":\"ALARM\",\"parameter\":\"VONTRIX_VIDEO_PARAMETER_BLAK\","
        "\"setting\":\">,50\"},"
        "{\"id\":2,\"severity\":\"ALARM\",\"parameter\":\"VONTRIX_VIDEO_PARAMETER_BLACK\","
        "\"setting\":\"more than 50\"},"
        "{\"id\":3,\"severity\":\"CRITICAL\",\"parameter\":\"VONTRIX_VIDEO_PARAMETER_BLACK\","
        "\"setting\":\">,50\"},"
        "{\"id\":4,\"severity\":\"ALARM\",\"parameter\":\"VONTRIX_VIDEO_PARAMETER_BLACK\","
        "\"setting\":\">,50\"}]";
    const auto reply = s_service->postObject(startOf("rules", s_clip, rules));
    ASSERT_EQ(reply->optValue<int>("result", -1), 0)
        << "a refused rule does not refuse the Start: " << reply->optValue<int>("error_code", 0)
        << " " << reply->optValue<std::string>("error_message", "");
    const Array::Ptr warnings = reply->getArray("warnings");
    // getArray gives a null pointer when the key is absent, so this must hold before the size is
    // read.
    ASSERT_TRUE(warnings);
    // Three warnings for four rules, in the order of the request; the loop below pairs them with
    // the expected texts by index.
    ASSERT_EQ(warnings->size(), 3u);
    // Each text repeats the rule as severity:name;setting, so rule 1 with ALARM and ">,50" reads
    // (ALARM:VONTRIX_VIDEO_PARAMETER_BLAK;>,50).
    const char* expected[] = {
        "threshold rule 1 (ALARM:VONTRIX_VIDEO_PARAMETER_BLAK;>,50) refused: unknown result name "
        "\"VONTRIX_VIDEO_PARAMETER_BLAK\"",
        "threshold rule 2 (ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;more than 50) refused: malformed "
        "setting \"more than 50\"",
        "threshold rule 3 (CRITICAL:VONTRIX_VIDEO_PARAMETER_BLACK;>,50) refused: unknown "
        "severity \"CRITICAL\" (LOGGING, WARNING or ALARM)",
    };
    for (unsigned i = 0; i < 3; ++i) {
        const std::string warning = warnings->getElement<std::string>(i);
        // rfind with start 0 can only match at the very beginning, so this is a "starts with"
        // test; the warning may go on after the expected text.
        EXPECT_EQ(warning.rfind(expected[i], 0), 0u) << warning;
        EXPECT_TRUE(logged(expected[i])) << expected[i];
    }
    // The Start was accepted, so an analysis is running; it is waited for before the next one is
    // started.
    s_service->waitForProgressEnd(body("GetProgress", "rules", "\"program_id\":0"),
                                  std::chrono::seconds(120));
    // A Start whose rules all hold says nothing more than before.
    const auto clean = s_service->postObject(
        startOf("clean", s_clip, "\"video_parameters\":[27],\"thresholds\":[]"));
    EXPECT_EQ(clean->optValue<int>("result", -1), 0);
    // The key must be absent altogether; an empty array would fail.
    EXPECT_FALSE(clean->has("warnings"));
    s_service->waitForProgressEnd(body("GetProgress", "clean", "\"program_id\":0"),
                                  std::chrono::seconds(120));
}

TEST_F(StartErrors, AnAnalysedIdKeepsItsInputAndNamesItsFrames) {
    // Shared by both GetResults calls, so that their row counts can be compared.
    const std::string columns =
        "\"program_id\":0,\"stream_type\":\"video\",\"video_parameters\":[27]";
    ASSERT_EQ(s_service->postObject(startOf("kept", s_clip, "\"video_parameters\":[27]"))
                  ->optValue<int>("result", -1),
              0);
    const auto end = s_service->waitForProgressEnd(body("GetProgress", "kept", "\"program_id\":0"),
                                                   std::chrono::seconds(120));
    // The wait also ends on a failed run, so the status must be checked before the rows mean
    // anything.
    ASSERT_EQ(end->optValue<std::string>("progress_status", ""), "analyzed");
    const auto rows = s_service->post(body("GetResults", "kept", columns)).extract<Array::Ptr>();
    ASSERT_EQ(rows->size(), 50u);  // 2 s at 25 frames per second

    // Same id, other file. The refusal must name both inputs, the one the project holds and the
    // one asked for, and tell the user the way out.
    const auto refused =
        s_service->postObject(startOf("kept", s_otherClip, "\"video_parameters\":[27]"));
    EXPECT_EQ(refused->optValue<int>("error_code", 0), 50);
    const std::string message = refused->optValue<std::string>("error_message", "");
    // The third part is spelled as a std::string because all elements of a braced list in a
    // range-for must have the same type.
    for (const std::string& part :
         {"\"" + s_clip.string() + "\"", "\"" + s_otherClip.string() + "\"",
          std::string("Delete the project first")})
        EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_TRUE(logged(message));
    // The results are still the first clip's.
    EXPECT_EQ(s_service->post(body("GetResults", "kept", columns)).extract<Array::Ptr>()->size(),
              50u);
    // The same input may be started again.
    EXPECT_EQ(s_service->postObject(startOf("kept", s_clip, "\"video_parameters\":[27]"))
                  ->optValue<int>("result", -1),
              0);
    // The repeated run must be over before the frame request below, whose answer states the range
    // of analysed frames.
    s_service->waitForProgressEnd(body("GetProgress", "kept", "\"program_id\":0"),
                                  std::chrono::seconds(120));

    // Frames count from 0, so 50 analysed frames end at number 49 and 5000 lies far outside.
    const auto outside = s_service->postObject(
        body("DecodeFrame", "kept", "\"program_id\":0,\"frame_number\":5000"));
    EXPECT_EQ(outside->optValue<int>("error_code", 0), 23);
    EXPECT_EQ(outside->optValue<std::string>("error_message", ""),
              "Frame 5000 is outside the analysed frames: the valid range is 0 to 49");
}

TEST_F(StartErrors, ARunThatCannotOpenItsInputSaysWhyInItsProgress) {
    // The project is made while the file is there; the analysis starts after it went.
    const vt::fs::path file = vt::workDir() / "errors_inputs" / "vanishing.mp4";
    // Works on a copy, since the file is deleted below and the shared clip must survive.
    // Overwriting lets the test run again in a work directory that still holds the copy from an
    // earlier run.
    vt::fs::copy_file(s_otherClip, file, vt::fs::copy_options::overwrite_existing);
    const std::string input = "\"program_id\":0,\"filename\":" + quoted(file.string());
    // This request has to come before the file is removed: it makes the project while the input
    // can still be opened.
    ASSERT_FALSE(s_service->postObject(body("GetFileInfo", "vanish", input))->has("error_code"));
    vt::fs::remove(file);
    // The Start is accepted although the file is gone, because the project already exists. In the
    // table above the same mistake with a new id is refused at once with code 7; here the reason
    // can only come through the progress.
    ASSERT_EQ(s_service->postObject(startOf("vanish", file, "\"video_parameters\":[27]"))
                  ->optValue<int>("result", -1),
              0);
    const auto end = s_service->waitForProgressEnd(body("GetProgress", "vanish", input),
                                                   std::chrono::seconds(120));
    // A failed run ends the wait as well, with a status of its own.
    EXPECT_EQ(end->optValue<std::string>("progress_status", ""), "analysis_error");
    const std::string expected =
        "Cannot open the input \"" + file.string() + "\": No such file or directory";
    // Compared as a whole, and worded just like the refusal of a Start whose file is missing.
    EXPECT_EQ(end->optValue<std::string>("error_message", ""), expected);
    EXPECT_TRUE(logged(expected));
    // The answer stays while nothing changes; a run that succeeds again drops it.
    EXPECT_EQ(s_service->postObject(body("GetProgress", "vanish", input))
                  ->optValue<std::string>("error_message", ""),
              expected);
    // Put back under the same path, because an id that holds a project may refuse a Start with
    // another input.
    vt::fs::copy_file(s_otherClip, file, vt::fs::copy_options::overwrite_existing);
    // Starts again without a Delete in between, so a failed run must not block its id.
    ASSERT_EQ(s_service->postObject(startOf("vanish", file, "\"video_parameters\":[27]"))
                  ->optValue<int>("result", -1),
              0);
    const auto again = s_service->waitForProgressEnd(body("GetProgress", "vanish", input),
                                                     std::chrono::seconds(120));
    EXPECT_EQ(again->optValue<std::string>("progress_status", ""), "analyzed");
    // The old message has to vanish as a key; an empty text left in its place would fail.
    EXPECT_FALSE(again->has("error_message"));
}
