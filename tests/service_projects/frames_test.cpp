// Frame images through the real service over HTTP: a clip analysed by a Start request, then
// its frames, thumbnails and waveform images asked for by number, and the errors of requests
// the library cannot serve.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include "service_client.h"
#include "test_support.h"

namespace {

using Poco::JSON::Object;

std::string body(const std::string& action, const std::string& extra = "") {
    return "{\"action\":\"" + action + "\",\"id\":\"frames\",\"program_id\":0" +
           (extra.empty() ? "" : "," + extra) + "}";
}

bool isJpeg(const std::string& bytes) {
    return bytes.size() > 100 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
}

Object::Ptr asObject(const std::string& text) {
    try {
        return Poco::JSON::Parser().parse(text).extract<Object::Ptr>();
    } catch (const Poco::Exception&) {
        ADD_FAILURE() << "not a JSON object: " << text.substr(0, 200);
        return new Object;
    }
}

class ServiceFrames : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_service = std::make_unique<vt::ProjectService>();
        const vt::fs::path clip = vt::makeMedia(
            "frames.mp4",
            "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -c:v libx264 -preset ultrafast "
            "-bf 3 -g 50 -pix_fmt yuv420p");
        const auto started = s_service->postObject(
            body("Start", "\"filename\":\"" + clip.string() + "\",\"video_parameters\":[7,8]," +
                              vt::kStartSettings));
        EXPECT_EQ(started->optValue<int>("result", -1), 0);
        const auto progress =
            s_service->waitForProgressEnd(body("GetProgress"), std::chrono::seconds(60));
        EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    }
    static void TearDownTestSuite() { s_service.reset(); }

    static std::unique_ptr<vt::ProjectService> s_service;
};

std::unique_ptr<vt::ProjectService> ServiceFrames::s_service;

TEST_F(ServiceFrames, AnswersImagesOfAnalysedFrames) {
    struct Case {
        const char* action;
        const char* extra;
    };
    // A frame far from the start, its thumbnail and waveform image (made with the frame image
    // by the first request), and the stream's first thumbnail.
    const Case cases[] = {
        {"DecodeFrame", "\"frame_number\":130"},
        {"DecodeThumbnail", "\"frame_number\":130,\"timeout\":10000"},
        {"DecodeWaveForm", "\"frame_number\":130,\"timeout\":10000"},
        {"DecodeFrame", "\"frame_number\":3"},
        {"DecodeThumbnail", "\"frame_number\":199,\"timeout\":10000"},
        {"GetThumbnail", ""},
    };
    for (const Case& c : cases) {
        const st::Reply reply = s_service->postRaw(body(c.action, c.extra));
        EXPECT_EQ(reply.status, 200) << c.action;
        EXPECT_TRUE(isJpeg(reply.body))
            << c.action << " " << c.extra << ": " << reply.body.substr(0, 200);
    }
    EXPECT_TRUE(vt::fs::exists(s_service->outDir() / "frames"));
}

TEST_F(ServiceFrames, AnswersTheLibrarysErrors) {
    struct Case {
        const char* what;
        const char* action;
        std::string extra;
        int code;
    };
    const Case cases[] = {
        {"frame past the end", "DecodeFrame", "\"frame_number\":5000", 23},
        {"negative frame", "DecodeFrame", "\"frame_number\":-7", 23},
        {"thumbnail past the end", "DecodeThumbnail", "\"frame_number\":200,\"timeout\":100", 23},
        {"thumbnail without its time-out", "DecodeThumbnail", "\"frame_number\":20", 500},
    };
    for (const Case& c : cases) {
        const st::Reply reply = s_service->postRaw(body(c.action, c.extra));
        const auto error = asObject(reply.body);
        EXPECT_EQ(error->optValue<int>("error_code", 0), c.code) << c.what;
        EXPECT_FALSE(error->optValue<std::string>("error_message", "").empty()) << c.what;
    }
    // The CIE image of the stream is not made by this analysis: an empty body, no error.
    const st::Reply cie = s_service->postRaw(body("GetGlobalCIE"));
    EXPECT_EQ(cie.status, 200);
    EXPECT_TRUE(cie.body.empty());
}

// A time-out of 0 looks once: an image not made yet answers "not finished" at once, where a
// missing time-out would wait DecodeFrame's 10 s.
TEST_F(ServiceFrames, ZeroTimeOutLooksOnce) {
    const std::pair<const char*, const char*> cases[] = {{"DecodeThumbnail", "61"},
                                                         {"DecodeWaveForm", "87"}};
    for (const auto& [action, frame] : cases) {
        const auto start = std::chrono::steady_clock::now();
        const auto error = asObject(
            s_service
                ->postRaw(body(action, std::string("\"frame_number\":") + frame + ",\"timeout\":0"))
                .body);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(error->optValue<int>("error_code", 0), 19) << action;
        EXPECT_LT(took, std::chrono::seconds(8)) << action;
    }
}

TEST_F(ServiceFrames, AnswersTheStreamsCieImageDrawnOnTheDiagram) {
    // The light-level checks count the stream's chromaticities; the image is the diagram with
    // the counted cells marked.
    auto cie = [](const std::string& action, const std::string& extra = "") {
        return "{\"action\":\"" + action + "\",\"id\":\"cie\",\"program_id\":0" +
               (extra.empty() ? "" : "," + extra) + "}";
    };
    const vt::fs::path clip = vt::makeMedia(
        "frames.mp4",
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -c:v libx264 -preset ultrafast "
        "-bf 3 -g 50 -pix_fmt yuv420p");
    const auto started = s_service->postObject(cie("Start", "\"filename\":\"" + clip.string() +
                                                                "\",\"video_parameters\":[45,46]," +
                                                                vt::kStartSettings));
    ASSERT_EQ(started->optValue<int>("result", -1), 0);
    const auto progress =
        s_service->waitForProgressEnd(cie("GetProgress"), std::chrono::seconds(60));
    ASSERT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    const st::Reply reply = s_service->postRaw(cie("GetGlobalCIE"));
    EXPECT_EQ(reply.status, 200);
    ASSERT_GT(reply.body.size(), 24u);
    EXPECT_EQ(reply.body.substr(0, 4), "\x89PNG");
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = v << 8 | uint8_t(reply.body[at + k]);
        return v;
    };
    EXPECT_EQ(be32(16), 800u);  // IHDR width and height
    EXPECT_EQ(be32(20), 900u);
}

}  // namespace
