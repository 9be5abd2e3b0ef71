// GetFileInfo2 and GetFileInfo through the real service: Debian's mediainfo, the fake MXF dump
// tool and metafier set in the installation's settings, the library's probe for GetFileInfo.
#include "InspectionSettings.h"
#include "service_client.h"
#include "test_support.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cmath>

#include <fstream>
#include <chrono>
#include <thread>

namespace {

// Sends GetFileInfo2 and GetFileInfo requests to a running service and compares the replies with
// what standard tools say about the same files: mediainfo for the track types, ffprobe for the
// start time, md5sum for the resource id. Each test has a service object of its own, so the
// settings given to one do not reach another. GetFileInfo2 replies are read as arrays of typed
// documents whose order matters, GetFileInfo replies as single objects.
Poco::JSON::Array::Ptr postArray(vt::ProjectService& service, const std::string& body) {
    const st::Reply reply = service.postRaw(body);
    EXPECT_EQ(reply.status, 200) << body;
    try {
        return Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Array::Ptr>();
    } catch (const Poco::Exception& e) {
        // The failure is recorded and an empty array returned, so the test runs on without a null
        // pointer. Even a caller that expects an empty array fails then, because of the recorded
        // failure.
        ADD_FAILURE() << "not a JSON array: " << reply.body;
        return new Poco::JSON::Array;
    }
}

// Nothing is escaped, so the text must not contain quotes or backslashes.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The resource id as md5sum gives it: three sampled blocks and the size text.
std::string expectedResourceId(const vt::fs::path& file) {
    const auto size = vt::fs::file_size(file);
    const std::string f = vt::shellQuote(file.string());
    // tail counts bytes from one, so offset 0 becomes "+1". The semicolon lets the blocks follow
    // each other inside one shell group.
    auto block = [&](std::uintmax_t offset, std::uintmax_t n) {
        return "tail -c +" + std::to_string(offset + 1) + " " + f + " 2>/dev/null | head -c " +
               std::to_string(n) + ";";
    };
    // The blocks are the first 16384 bytes, 16384 from the middle and the last 32768. For a file
    // of 100000 bytes they start at 0, 41808 and 67232, and the text "100000" follows without a
    // newline. The offsets are unsigned, so the file needs at least 32768 bytes.
    const auto r = vt::run("{ " + block(0, 16384) + block((size - 16384) / 2, 16384) +
                           block(size - 32768, 32768) + " printf " + std::to_string(size) +
                           "; } | md5sum | cut -c1-32");
    return "2:" + r.output.substr(0, 32);
}

}  // namespace

TEST(FileInfoHttp, GetFileInfo2OnMp4HoldsTheMediaInfoTracksOnly) {
    vt::ProjectService service;
    const auto mp4 = vt::makeMedia("clip.mp4",
                                   "-f lavfi -i testsrc2=s=642x362:r=25:d=1 "
                                   "-f lavfi -i sine=d=1 -c:v libx264 -c:a aac");
    // For an MP4 file full_info adds no document, and neither does a sidecar_type that names no
    // known handler. Both rounds expect the plain list of tracks.
    for (const char* full : {"false", "true"}) {
        const auto documents = postArray(
            service,
            "{\"action\":\"GetFileInfo2\",\"id\":\"\",\"filename\":" + quoted(mp4.string()) +
                ",\"full_info\":" + full + ",\"from_imf\":true,\"sidecar_type\":\"dolby\"}");
        EXPECT_EQ(it::typesOf(documents, "type"), it::mediaInfoTypes(mp4)) << full;
    }
    // A file that is not there: an empty array, not an error.
    EXPECT_EQ(postArray(service,
                        "{\"action\":\"GetFileInfo2\",\"id\":\"\",\"filename\":\"/no/such.mp4\"}")
                  ->size(),
              0u);
    // A folder has no tracks: MediaInfo never walks it (it ran to its time limit on a big one).
    EXPECT_EQ(postArray(service, "{\"action\":\"GetFileInfo2\",\"id\":\"\",\"filename\":" +
                                     quoted(mp4.parent_path().string()) + "}")
                  ->size(),
              0u);
}

TEST(FileInfoHttp, GetFileInfo2FullOnMxfAndOnAnImageSequence) {
    vt::TempDir dir;
    // The fake prints a fixed document, so the data member of the reply can be compared character
    // by character.
    const auto dump = it::writeScript(
        dir.path(), "mxfdump", "printf '<?xml version=\"1.0\"?><bmx><files size=\"1\"/></bmx>'");
    // The service is a process of its own, which setSetting() in the test would not reach, so its
    // settings are handed over at the start.
    vt::ProjectService service(
        {{"MxfDumpProgram", dump}, {"DolbyVisionProgram", it::toolsDir() + "/metafier"}});
    // The sidecar has to lie beside the media file under the same name, so the clip is copied into
    // this test's folder first.
    const auto mxf = dir / "clip.mxf";
    vt::fs::copy_file(
        vt::makeMedia("clip.mxf",
                      "-f lavfi -i testsrc2=s=640x360:r=25:d=1 "
                      "-f lavfi -i sine=d=1 -c:v mpeg2video -c:a pcm_s16le -ar 48000"),
        mxf);
    std::ofstream(dir / "clip.xml") << "<DolbyLabsMDF/>";
    // The request turns on two separate steps, dolby_root for the metadata inside the clip and
    // repository_root for the sidecar; hence two documents of the same type are expected.
    const auto documents = postArray(
        service, "{\"action\":\"GetFileInfo2\",\"id\":\"\",\"filename\":" + quoted(mxf.string()) +
                     ",\"full_info\":true,\"dolby_root\":\"on\",\"sidecar_type\":\"Dolby_Vision\","
                     "\"repository_root\":\"on\"}");
    auto expected = it::mediaInfoTypes(mxf);
    for (const char* type : {"Validation", "MxfInfo", "DolbyVisionInfo", "DolbyVisionInfo"})
        expected.push_back(type);
    // A wrong list has to stop the test here, because the lookups below count back from the end
    // and rely on this order.
    ASSERT_EQ(it::typesOf(documents, "type"), expected);
    // The last document belongs to the sidecar: its metadata is the exact content of clip.xml,
    // which was written without a newline.
    const auto last = documents->getObject(static_cast<unsigned>(documents->size() - 1));
    EXPECT_EQ(last->getValue<std::string>("metadata"), "<DolbyLabsMDF/>");
    EXPECT_EQ(last->getValue<std::string>("validation"),
              "OK validated in " + it::toolsDir() + "\n");
    // With three tracks there are seven documents, and size minus 3 gives index 4: tracks at 0 to
    // 2, Validation at 3, MxfInfo at 4.
    const auto info = documents->getObject(static_cast<unsigned>(documents->size() - 3));
    EXPECT_EQ(info->getValue<std::string>("data"),
              "<?xml version=\"1.0\"?><bmx><files size=\"1\"/></bmx>");

    // Frames of a DPX sequence, named by the sequence's prefix.
    ASSERT_EQ(vt::run("ffmpeg -v error -f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -c:v dpx " +
                      (dir / "frame_%04d.dpx").string())
                  .exit_code,
              0);
    // No file has this name. At 25 frames a second 0.12 seconds give three frames, frame_0001 to
    // frame_0003, and the service has to find them by the prefix.
    const auto sequence =
        postArray(service, "{\"action\":\"GetFileInfo2\",\"id\":\"\",\"filename\":" +
                               quoted((dir / "frame_.dpx").string()) + ",\"full_info\":true}");
    // The tracks expected are those of the first frame, with the sequence's own document in front
    // of them.
    auto expectedSequence = it::mediaInfoTypes(dir / "frame_0001.dpx");
    expectedSequence.insert(expectedSequence.begin(), "DpxInfo");
    ASSERT_EQ(it::typesOf(sequence, "type"), expectedSequence);
    EXPECT_TRUE(sequence->getObject(0)->getValue<bool>("valid"));
}

TEST(FileInfoHttp, GetFileInfoOfATwoProgramTransportStream) {
    vt::ProjectService service;
    const auto ts =
        vt::makeMedia("two.ts",
                      "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 "
                      "-f lavfi -i testsrc=s=320x240:r=25:d=2 -map 0:v -map 1:a -map 2:v "
                      "-c:v mpeg2video -c:a mp2 -program program_num=1:title=one:st=0:st=1 "
                      "-program program_num=2:title=two:st=2 -f mpegts");
    // No resource_id is sent, so the service has to compute it from the file; the second request
    // below sends one.
    const auto hashed = service.postObject(
        "{\"action\":\"GetFileInfo\",\"id\":\"ts1\",\"program_id\":0,"
        "\"filename\":" +
        quoted(ts.string()) + "}");
    ASSERT_TRUE(hashed);
    EXPECT_EQ(hashed->getValue<std::string>("resource_id"), expectedResourceId(ts));
    EXPECT_EQ(hashed->getValue<std::string>("container_format"), "mpegts");
    const auto programs = hashed->getArray("programs");
    // Program 1 was given the first video and the audio stream, program 2 the second video alone.
    // The count is asserted first because the lines below index both programs.
    ASSERT_EQ(programs->size(), 2u) << hashed->getArray("programs")->size();
    EXPECT_EQ(programs->getObject(0)->getArray("video_streams")->size(), 1u);
    EXPECT_EQ(programs->getObject(0)->getArray("audio_streams")->size(), 1u);
    EXPECT_EQ(programs->getObject(1)->getArray("video_streams")->size(), 1u);
    EXPECT_EQ(programs->getObject(0)
                  ->getArray("video_streams")
                  ->getObject(0)
                  ->getValue<std::string>("frame_rate"),
              "25/1");
    // stream starts in milliseconds, as ffprobe reads them (a TS starts past 1 s)
    const auto probed = vt::run(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=start_time -of csv=p=0 " +
        ts.string());
    // ffprobe prints seconds and the service gives whole milliseconds. The product is rounded, not
    // cut, since a decimal fraction such as 1.48 has no exact binary form.
    EXPECT_EQ(programs->getObject(0)
                  ->getArray("video_streams")
                  ->getObject(0)
                  ->getValue<Poco::Int64>("start"),
              std::llround(std::stod(probed.output) * 1000));

    const auto given = service.postObject(
        "{\"action\":\"GetFileInfo\",\"id\":\"ts2\",\"program_id\":0,"
        "\"filename\":" +
        quoted(ts.string()) + ",\"resource_id\":\"abc\"}");
    ASSERT_TRUE(given);
    // An id that comes with the request is returned as it is, not replaced by the computed one.
    EXPECT_EQ(given->getValue<std::string>("resource_id"), "abc");
    // The thumbnail decoders these started end on their own: none stays a zombie of the
    // service while nothing else is asked of it.
    auto zombies = [&] {
        // Lists the states of the service's direct children and counts those that begin with Z.
        // grep -c prints 0 when nothing matches, so the output is a number in either case.
        return vt::run("ps -o stat= --ppid " + std::to_string(service.pid()) + " | grep -c '^Z'")
            .output;
    };
    // Waits at most 300 times 100 ms, about 30 seconds, and sends the service no request
    // meanwhile, as one could prompt it to collect its children.
    for (int i = 0; i < 300 && zombies() != "0\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(zombies(), "0\n");
    for (const char* id : {"ts1", "ts2"})
        service.post(std::string("{\"action\":\"Delete\",\"id\":\"") + id + "\"}");
}
