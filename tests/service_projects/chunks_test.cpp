// A chunked Start over HTTP: four workers on stretches of one file and the main project's
// coordinator give the client the results of one worker over the whole file.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdlib>
#include <regex>

#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

const std::string kColumns = "\"video_parameters\":[7,8,9,10,19,20,21,22,23,24,25,26,29,30]";

std::string body(const std::string& action, const std::string& id, const std::string& extra) {
    return "{\"action\":\"" + action + "\",\"id\":\"" + id + "\",\"program_id\":0," + extra + "}";
}

}  // namespace

TEST(ServiceChunks, AChunkedStartGivesTheResultsOfAnUnchunkedOne) {
    // The coordinator's waits, shortened; the service and its workers inherit them.
    setenv("VONTRIX_CHUNK_POLL_MS", "200", 1);
    setenv("VONTRIX_CHUNK_STOP_WAIT_MS", "100", 1);
    setenv("VONTRIX_CHUNK_FINISH_WAIT_MS", "100", 1);
    setenv("VONTRIX_CHUNK_IDLE_CYCLES", "300", 1);
    vt::ProjectService service;
    const vt::fs::path clip =
        vt::makeMedia("chunks.ts",
                      "-f lavfi -i testsrc2=s=320x240:r=25:d=40 -vf "
                      "\"drawbox=c=black:t=fill:enable='between(n,240,260)',format=yuv420p\" "
                      "-c:v libx264 -preset ultrafast -g 50");
    std::string results[2];
    for (int chunks : {0, 4}) {
        const std::string id = "chunks" + std::to_string(chunks);
        const std::string settings = std::regex_replace(
            vt::kStartSettings, std::regex("\"chunks\":0"), "\"chunks\":" + std::to_string(chunks));
        const auto started =
            service.postObject(body("Start", id,
                                    "\"filename\":\"" + clip.string() + "\"," + kColumns +
                                        ",\"audio_parameters\":[]," + settings));
        ASSERT_EQ(started->optValue<int>("result", -1), 0) << id;
        const auto progress = service.waitForProgressEnd(
            body("GetProgress", id, "\"stream_type\":\"video\""), std::chrono::seconds(120));
        EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed") << id;
        const auto rows =
            service
                .post(body("GetResults", id,
                           "\"stream_type\":\"video\"," + kColumns + ",\"first\":0,\"count\":2000"))
                .extract<Array::Ptr>();
        ASSERT_EQ(rows->size(), 1000u) << id;
        results[chunks ? 1 : 0] = Poco::Dynamic::Var(rows).toString();
        // The chunked project really ran its four chunk workers.
        int chunkFiles = 0;
        for (const auto& item : vt::fs::directory_iterator(service.outDir() / id))
            chunkFiles += std::regex_search(item.path().filename().string(),
                                            std::regex("_video_sub_[0-3]\\.bin$"));
        EXPECT_EQ(chunkFiles, chunks) << id;
    }
    EXPECT_EQ(results[1], results[0]);
}
