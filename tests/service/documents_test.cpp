// Reply documents as clients read them.
#include "core/ReplyStream.h"
#include "core/Request.h"
#include "core/ResponseDecodeFrame.h"
#include "core/ResponseError.h"
#include "core/ResponseGetDeadPixelCoordinates.h"
#include "core/ResponseGetDekTecDevices.h"
#include "core/ResponseGetFileInfo.h"
#include "core/ResponseGetFiles.h"
#include "core/ResponseGetGpuDevices.h"
#include "core/ResponseGetProgress.h"
#include "core/ResponseGetResults.h"
#include "core/ResponseGetSyntaxErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace sarnel::core;

namespace {

// The document a reply writes after fill() prepared it.
template <class R>
std::string document(const std::function<void(R&)>& fill = {}) {
    std::ostringstream out;
    Poco::AutoPtr<R> reply(new R(out));
    if (fill) fill(*reply);
    reply->write();
    return out.str();
}

}  // namespace

TEST(Documents, SmallReplies) {
    std::ostringstream out;
    ResponsePtr plain(new Response(out));
    plain->write();
    EXPECT_EQ(out.str(), R"({"result":0})");

    std::ostringstream err;
    ResponsePtr error(new ResponseError(err, -7, "a \"quoted\" text"));
    error->write();
    EXPECT_EQ(err.str(), R"({"error_code":-7,"error_message":"a \"quoted\" text"})");

    const std::pair<int, const char*> statuses[] = {
        {0, "analyzed"}, {1, "analyzing"}, {2, "analysis_error"}, {7, "analysis_error"}};
    for (auto [status, text] : statuses)
        EXPECT_EQ(document<ResponseGetProgress>([&](auto& r) { r.setProgress(status, 40); }),
                  std::string(R"({"progress":40,"progress_status":")") + text + "\"}");
}

TEST(Documents, Lists) {
    EXPECT_EQ(document<ResponseGetFiles>(), "[]");
    EXPECT_EQ(document<ResponseGetGpuDevices>(), "[]");
    EXPECT_EQ(document<ResponseGetDeadPixelCoordinates>(), "{}");
    EXPECT_EQ(document<ResponseGetDekTecDevices>(), R"({"inputs":[],"outputs":[]})");
    EXPECT_EQ(document<ResponseGetSyntaxErrors>([](auto& r) { r.addError(12, "bad slice"); }),
              R"([[12,"bad slice"]])");

    EXPECT_EQ(
        document<ResponseGetFiles>([](auto& r) {
            r.addFile("/m/a.mxf", "/m/", "a.mxf", 10, false, "");
            r.addFile("/m/b", "/m/", "b", 0, true, "inode/directory");
            EXPECT_FALSE(r.markSingleReady());
        }),
        R"([{"filepath":"/m/a.mxf","filename":"a.mxf","basepath":"/m/","size":10,"is_dir":false,)"
        R"("is_ready":false,"package_id":"","imf_uuid":""},{"filepath":"/m/b","filename":"b",)"
        R"("basepath":"/m/","size":0,"is_dir":true,"is_ready":false,"package_id":"","imf_uuid":"",)"
        R"("mime":"inode/directory"}])");

    EXPECT_EQ(document<ResponseGetGpuDevices>([](auto& r) {
                  r.addDevice(3, "first");
                  r.addDevice(1, "one");
                  r.addDevice(3, "second");
              }),
              R"([{"id":1,"name":"one"},{"id":3,"name":"first"}])");

    EXPECT_EQ(document<ResponseGetDeadPixelCoordinates>([](auto& r) {
                  r.addFrame(12, u"(1,2)");
                  r.addFrame(7, u"(10,20);(30,40)");
                  r.addFrame(7, u"(5,5)");
              }),
              R"({"7":[{"x":10,"y":20},{"x":30,"y":40}],"12":[{"x":1,"y":2}]})");

    EXPECT_EQ(
        document<ResponseGetFileInfo>([](auto& r) {
            r.setContainerFormat("mxf");
            r.addProgram(1);
            FileInfoVideoStream v;
            v.frameRate = {30000, 1001};
            r.addVideoStream(v);
            r.addProgram(2);
        }),
        R"({"guid":"","resource_id":"","container_format":"mxf","format_profile":"","format_version":"",)"
        R"("start":0,"programs":[{"program_id":1,"video_streams":[{"guid":"","codec_id":0,"codec_name":"",)"
        R"("duration":0,"width":0,"height":0,"frame_rate":"30000/1001","bitrate":0,)"
        R"("display_aspect_ratio":"0/0","coded_aspect_ratio":"0/0","pixel_format_id":0,"pixel_format":"",)"
        R"("start":0}],"audio_streams":[]},{"program_id":2,"video_streams":[],"audio_streams":[]}]})");
}

TEST(Documents, ResultRows) {
    std::ostringstream none;
    Request plain(none);
    Request selected(none);
    std::string body =
        R"({"action":"GetResults","id":"k","video_parameters":[1,5],"audio_parameters":[0,3,28]})";
    ASSERT_TRUE(selected.parseBody(body.data(), body.size()));

    std::ostringstream out;
    {
        Poco::AutoPtr<ResponseGetResults> rows(new ResponseGetResults(out, plain));
        rows->write();
    }
    EXPECT_EQ(out.str(), "[]");

    std::ostringstream video;
    {
        Poco::AutoPtr<ResponseGetResults> rows(new ResponseGetResults(video, selected));
        std::int64_t columns[48] = {};
        for (int i = 0; i < 48; ++i) columns[i] = 100 + i;
        rows->writeVideoFrame(columns);
        rows->writeVideoFrame(columns);
        rows->write();
    }
    EXPECT_EQ(video.str(), "[[101,100,101,105],[101,100,101,105]]");

    std::ostringstream audio;
    {
        Poco::AutoPtr<ResponseGetResults> rows(new ResponseGetResults(audio, selected));
        std::int16_t values[16][29] = {};
        values[0][0] = -3;
        values[1][28] = 9;
        rows->writeAudioFrame(4, 160, 2, values);
        rows->write();
    }
    EXPECT_EQ(audio.str(), "[[160,4,-3,0,0,0,0,9]]");
}

TEST(Documents, ReplyStreamKeepsDocumentsWhole) {
    std::ostringstream client;
    ReplyStream reply;
    reply.attach(client);
    reply << "{\"half\":";
    EXPECT_EQ(client.str(), "");  // nothing reaches the client before commit
    reply.discard();
    reply << "{}";
    reply.commit();
    EXPECT_EQ(client.str(), "{}");

    std::ostringstream streamed;
    ReplyStream rows;
    rows.attach(streamed);
    std::ostringstream unused;
    Request request(unused);
    Poco::AutoPtr<ResponseGetResults> results(new ResponseGetResults(rows, request));
    EXPECT_TRUE(rows.streaming());
    EXPECT_EQ(streamed.str(), "[");
    EXPECT_EQ(rows.closer(), "]");
}

TEST(Documents, FileBytesAndMissingFile) {
    std::ostringstream out;
    Poco::AutoPtr<ResponseDecodeFrame> missing(new ResponseDecodeFrame(out));
    missing->setFilePath("/nonexistent/frame.jpg");
    missing->write();
    EXPECT_EQ(out.str(), "");
}
