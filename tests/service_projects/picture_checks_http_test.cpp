// The picture checks' columns reach a client over HTTP: a Start with the letter-box and test
// pattern checks on a clip of a letter-boxed picture and then colour bars, and GetResults.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <regex>

#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;

TEST(ServicePictureChecks, LetterBoxAndTestPatternColumnsReachTheClient) {
    vt::ProjectService service;
    // Frames 0-9: 36 black rows above and below the picture; 10-19: full colour bars.
    const vt::fs::path clip = vt::makeMedia(
        "boxbars.mp4",
        "-filter_complex \"testsrc2=s=352x216:r=25:d=0.4,pad=352:288:0:36[a];"
        "pal100bars=s=352x288:r=25:d=0.4[b];[a][b]concat=n=2,format=yuv420p[v]\" -map \"[v]\" "
        "-c:v libx264 -preset ultrafast -qp 0");
    // Luma below 80 / 4 = 20 (8 bits) counts as blanking: the pad colour is 16.
    const std::string settings = std::regex_replace(
        vt::kStartSettings, std::regex("\"blanking_level\":20"), "\"blanking_level\":80");
    const std::string columns = "\"video_parameters\":[34,39,40,41]";
    const auto started = service.postObject(
        "{\"action\":\"Start\",\"id\":\"boxbars\",\"program_id\":0,\"filename\":\"" +
        clip.string() + "\"," + columns + ",\"audio_parameters\":[]," + settings + "}");
    ASSERT_EQ(started->optValue<int>("result", -1), 0);
    const auto progress = service.waitForProgressEnd(
        "{\"action\":\"GetProgress\",\"id\":\"boxbars\",\"program_id\":0}",
        std::chrono::seconds(60));
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    const auto rows = service
                          .post(
                              "{\"action\":\"GetResults\",\"id\":\"boxbars\",\"program_id\":0,"
                              "\"stream_type\":\"video\"," +
                              columns + ",\"first\":0,\"count\":100}")
                          .extract<Array::Ptr>();
    ASSERT_EQ(rows->size(), 20u);
    for (unsigned n = 0; n < rows->size(); ++n) {
        SCOPED_TRACE(n);
        // [timestamp, frame, test pattern, letter box, blanking top, blanking bottom]
        const Array::Ptr row = rows->getArray(n);
        EXPECT_EQ(row->getElement<int>(1), int(n));
        const bool boxed = n < 10;
        EXPECT_EQ(row->getElement<int>(2), boxed ? 0 : 100);
        EXPECT_EQ(row->getElement<int>(3), boxed ? 12 : 0);
        EXPECT_EQ(row->getElement<int>(4), boxed ? 36 : 0);
        EXPECT_EQ(row->getElement<int>(5), boxed ? 36 : 0);
    }
}
