// Request parsing: the body form, the path form and the record's defaults.
#include "core/Request.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

using sarnel::core::RepositoryType;
using sarnel::core::Request;

namespace {

// The stream is declared before the request because members are built in declaration order and the
// request takes the stream. The verdict is kept instead of asserted, so tests can also look at the
// fields of a refused body.
struct Parsed {
    std::ostringstream reply;
    Request request{reply};
    bool ok = false;
    explicit Parsed(const std::string& body) { ok = request.parseBody(body.data(), body.size()); }
};

// A Start body with every key the Start chain requires.
std::string startBody(const std::string& extra = "") {
    // The extra text goes in just before the closing brace, so it must begin with a comma, as in
    // ,"gpu_parameters":[3,3].
    return R"({"action":"Start","id":"p1","analysis_line_offset":0,"analysis_interval":1,
      "audio_integration_time":40,"performance_priority":2,"loudness_duration_ms":-1,
      "loudness_start_offset_ms":-1,"use_filter":0,"hdr_range":2,"hdr_maxfall_maxcll":1,"chunks":0,
      "use_gpu_preproc":0,"use_cpu_preproc":0,"blanking_level":20,"dead_pixel_min_deviation":50,
      "dead_pixel_max_deviation":10,"dead_pixel_distance_surrounding":3,"dead_pixel_complexity":4,
      "dead_pixel_single_frame_check":0,"color_primaries":-1,"transfer_characteristics":-1,"pse_standard":0)" +
           extra + "}";
}

}  // namespace

TEST(Request, DefaultsBeforeParsing) {
    std::ostringstream reply;
    Request r(reply);
    // These values also remain when a key is present but its value is not taken: a count of 2.5
    // leaves -1, as BodyFieldsByType checks.
    EXPECT_EQ(r.count(), -1);
    EXPECT_EQ(r.programId(), -1);
    EXPECT_EQ(r.startSettings().startUpTimeout, 300000);
    EXPECT_EQ(r.startSettings().lumaHeadroomLevel, 966);
    EXPECT_EQ(r.listType(), 1);
    EXPECT_EQ(r.startSettings().deadPixelMinDeviation, 50);
    EXPECT_EQ(r.startSettings().colorPrimaries, -1);
    EXPECT_EQ(r.startSettings().transferCharacteristics, -1);
    EXPECT_EQ(r.streamType(), 0);
    EXPECT_FALSE(r.isDekTecInput());
    // BodyFieldsByType later expects 1 at these two indexes, which proves something only because
    // they start at 0.
    EXPECT_EQ(r.audioParameter(28), 0);
    EXPECT_EQ(r.videoParameter(47), 0);
    EXPECT_FALSE(r.json());
    EXPECT_FALSE(r.isRepositoryType(RepositoryType::FileSystem, false));
}

// Covers the shape of the body, the form of the id and the keys that single actions require. The
// expectations do not stop the loop, so one run reports each row that differs.
TEST(Request, BodyAcceptance) {
    struct Case {
        const char* what;
        std::string body;
        bool ok;
    };
    // The two long ids mark the limit: 40 characters pass and 41 fail, while the GUID with its
    // braces has 38. "Start without chunks" cuts the body at that key, which also drops the keys
    // after it; the added "x" follows the comma left behind, so the text is still valid JSON and
    // is refused for its missing keys, not its syntax.
    const Case cases[] = {
        {"id as text", R"({"action":"GetProgress","id":"abc"})", true},
        {"id as number", R"({"action":"GetProgress","id":5})", false},
        {"action in lower case", R"({"action":"getprogress","id":"abc"})", false},
        {"no action", R"({"id":"abc"})", false},
        {"top level array", R"([1,2])", false},
        {"syntax error", R"({"action":)", false},
        {"id naming the parent folder", R"({"action":"Delete","id":".."})", false},
        {"id with a path", R"({"action":"Delete","id":"a/b"})", false},
        {"id too long", R"({"action":"Delete","id":")" + std::string(41, 'a') + "\"}", false},
        {"id of 40 characters", R"({"action":"Delete","id":")" + std::string(40, 'a') + "\"}",
         true},
        {"GUID id", R"({"action":"Delete","id":"{0f8fad5b-d9cb-469f-a165-70867728950e}"})", true},
        {"Start without chunks",
         startBody().substr(0, startBody().find(R"("chunks")")) + R"("x":0})", false},
        {"complete Start", startBody(), true},
        {"Start, repeated GPU id", startBody(R"(,"gpu_parameters":[3,3])"), false},
        {"Start, still image position 300",
         startBody(R"(,"still_images":[{"position":300,"path":"a"}])"), false},
        {"Start, still image without path", startBody(R"(,"still_images":[{"position":1}])"),
         false},
        {"audio_parameters as text", R"({"action":"GetResults","id":"a","audio_parameters":"1"})",
         false},
        {"threshold without id",
         R"({"action":"GetProgress","id":"a","thresholds":[{"setting":"s","severity":"e","parameter":"p"}]})",
         false},
        {"DecodeFrame without frame", R"({"action":"DecodeFrame","id":"a"})", false},
        {"CopyFile without destination", R"({"action":"CopyFile","id":"a"})", false},
        {"GetFileReady with type only",
         R"({"action":"GetFileReady","id":"a","fready_type":"size"})", false},
        {"GetFileReady with both",
         R"({"action":"GetFileReady","id":"a","fready_type":"size","fready_period":5})", true},
    };
    for (const auto& c : cases) {
        // A new request for each row keeps fields of an earlier body from affecting the next
        // verdict.
        Parsed p(c.body);
        EXPECT_EQ(p.ok, c.ok) << c.what;
    }
}

// Values of the wrong type for count, recursive and stream_type do not refuse the body; the field
// just keeps its default. This differs from audio_parameters given as text, which BodyAcceptance
// expects to fail.
TEST(Request, BodyFieldsByType) {
    Parsed p(R"({"action":"GetResults","id":"k","count":2.5,"first":true,"recursive":1,
        "stream_type":"Audio","video_parameters":[0,47,99],"audio_parameters":[28],
        "thresholds":[],"repo_type":"fs","dst_type":"S3","password":"pw"})");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.request.action(), Request::GetResults);
    EXPECT_STREQ(p.request.actionName(), "GetResults");
    EXPECT_EQ(p.request.count(), -1);  // a fraction is not taken
    EXPECT_EQ(p.request.first(), 1);   // true reads as 1
    // The conversion works one way only: true is taken for a number, but the number 1 is not taken
    // for a flag.
    EXPECT_FALSE(p.request.recursive());
    EXPECT_EQ(p.request.streamType(), 0);  // "Audio" is no stream type
    // The list holds indexes, not values: [0,47,99] sets entries 0 and 47 to 1 and leaves entry 1
    // at 0. The 99 does not make the body fail.
    EXPECT_EQ(p.request.videoParameter(0), 1);
    EXPECT_EQ(p.request.videoParameter(47), 1);
    EXPECT_EQ(p.request.videoParameter(1), 0);
    EXPECT_EQ(p.request.audioParameter(28), 1);
    // An empty list counts as no thresholds, the same as leaving the key out.
    EXPECT_FALSE(p.request.hasThresholds());
    EXPECT_TRUE(p.request.isRepositoryType(RepositoryType::FileSystem, false));
    EXPECT_FALSE(p.request.isRepositoryType(RepositoryType::S3, true));  // names are exact
    EXPECT_EQ(p.request.password(), "pw");
    EXPECT_TRUE(p.request.json());
}

TEST(Request, FileNames) {
    // This Start body lacks the keys that Start requires, so its verdict is not checked; the file
    // name must be readable all the same.
    Parsed dektec(R"({"action":"Start","id":"a","filename":"DekTec://1234567890123:2"})");
    EXPECT_TRUE(dektec.request.isDekTecInput());
    // The serial number is larger than 32 bits can hold, so it needs a 64-bit type throughout. The
    // number after the last colon is the port.
    EXPECT_EQ(dektec.request.dekTecSerial(), 1234567890123);
    EXPECT_EQ(dektec.request.dekTecPort(), 2);

    Parsed lower(R"({"action":"GetFile","id":"a","filename":"dektec://1234567890123:2"})");
    // The scheme is matched by exact case, so this is an ordinary file name and the serial number
    // stays at -1.
    EXPECT_FALSE(lower.request.isDekTecInput());
    EXPECT_EQ(lower.request.dekTecSerial(), -1);

    // JSON turns the doubled backslash into a single one, which becomes a slash because the name
    // is a URL. The scheme is recognised in capitals and keeps its spelling.
    Parsed url(R"({"action":"GetFile","id":"a","filename":"HTTPS://host/a\\b.mxf"})");
    EXPECT_EQ(url.request.filename(), "HTTPS://host/a/b.mxf");
    Parsed windows(R"({"action":"GetFile","id":"a","filename":"C:\\media\\a.mxf"})");
    // A drive letter is not a URL scheme, so the backslashes of a Windows path must survive.
    EXPECT_EQ(windows.request.filename(), "C:\\media\\a.mxf");
}

TEST(Request, PathForm) {
    std::ostringstream reply;
    Request full(reply);
    // The parts after the action are id, file name, program and frame, in that order. The escapes
    // %3A and %5C decode to a colon and a backslash, giving C:\media\a.mxf.
    ASSERT_TRUE(full.parsePath("/vapi/GetThumbnail/key1/C%3A%5Cmedia%5Ca.mxf/2/100"));
    EXPECT_EQ(full.action(), Request::GetThumbnail);
    EXPECT_EQ(full.id(), "key1");
    EXPECT_EQ(full.filename(), "C:\\media\\a.mxf");
    EXPECT_EQ(full.programId(), 2);
    EXPECT_EQ(full.frameNumber(), 100);
    EXPECT_FALSE(full.json());

    Request shortForm(reply);
    ASSERT_TRUE(shortForm.parsePath("/vapi/GetGpuDevices"));
    // Parts left off the end are no error here; the id is just empty.
    EXPECT_EQ(shortForm.id(), "");

    Request alone(reply);
    EXPECT_FALSE(alone.parsePath("/vapi"));
    Request unknown(reply);
    EXPECT_FALSE(unknown.parsePath("/vapi/gethdrresults/k"));
    Request parent(reply);
    // The escapes decode to "..", so the id has to be checked after decoding, or this path would
    // pass the rule that refuses the same id in a body.
    EXPECT_FALSE(parent.parsePath("/vapi/Delete/%2E%2E"));
    Request letters(reply);
    // Letters in place of the program number throw instead of returning false, so callers of
    // parsePath must handle both kinds of failure.
    EXPECT_THROW(letters.parsePath("/vapi/GetThumbnail/k/f/abc"), Poco::SyntaxException);
}
