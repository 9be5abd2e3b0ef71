// DekTec cards over HTTP: the service's scan runs the worker on the card kit the environment
// names and offers each free port under its DekTec address; a Start on an SDI port's address
// analyses the live signal until it is stopped.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>

#include "SdiCapture.h"
#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

const std::string kRequest = R"({"action":"GetDekTecDevices","id":""})";

// A request on the live project: a port's project is named by the port's address too.
std::string liveRequest(const std::string& action, const std::string& url,
                        const std::string& extra = "") {
    return R"({"action":")" + action + R"(","id":"live","program_id":0,"filename":")" + url + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

// Rows of GetResults for the live project's stream, from the first frame; none while the
// stream has no result file yet (the reply is an error then).
Array::Ptr results(vt::ProjectService& service, const std::string& url,
                   const std::string& streamType, const std::string& columns) {
    const Poco::Dynamic::Var reply = service.post(liveRequest(
        "GetResults", url,
        R"("stream_type":")" + streamType + "\"," + columns + R"(,"first":0,"count":100000)"));
    if (reply.type() == typeid(Array::Ptr)) return reply.extract<Array::Ptr>();
    std::cerr << streamType << ": " << reply.toString() << "\n";
    return new Array;
}

}  // namespace

TEST(ServiceDekTecDevices, TheScanOffersEachFreePort) {
    vt::TempDir dir("dektec_http");
    std::ofstream(dir / "kit.txt") << R"(backend=sim
card serial=2174000077 type=2174 pci_slot=6 name=DTA-2174
port number=1 direction=input caps=asi,sdi
port number=2 direction=input caps=asi,sdi
port number=3 direction=output caps=asi,sdi
port number=4 direction=output caps=hdsdi,sdi
)";
    ::setenv("VONTRIX_CARDKIT_FILE", (dir / "kit.txt").c_str(), 1);
    {
        vt::ProjectService service;
        const Object::Ptr doc = service.postObject(kRequest);
        const Array::Ptr inputs = doc->getArray("inputs");
        const Array::Ptr outputs = doc->getArray("outputs");
        ASSERT_EQ(inputs->size(), 2u);
        ASSERT_EQ(outputs->size(), 2u);
        const Object::Ptr in2 = inputs->getObject(1);
        EXPECT_EQ(in2->getValue<std::string>("type"), "ASI/SDI");
        EXPECT_EQ(in2->getValue<std::string>("name"), "DTA-2174");
        EXPECT_EQ(in2->getValue<int>("pci_slot"), 6);
        EXPECT_EQ(in2->getValue<int64_t>("serial_number"), 2174000077);
        EXPECT_EQ(in2->getValue<int>("port"), 2);
        EXPECT_EQ(in2->getValue<std::string>("url"), "DekTec://2174000077:2");
        EXPECT_EQ(outputs->getObject(0)->getValue<std::string>("url"), "DekTec://2174000077:3");
        EXPECT_EQ(outputs->getObject(1)->getValue<std::string>("type"), "HD-SDI");
        // The GPU list keeps its own form beside it.
        EXPECT_TRUE(service.post(R"({"action":"GetGpuDevices","id":""})").isArray());
    }
    ::setenv("VONTRIX_CARDKIT_FILE", (dir / "missing.txt").c_str(), 1);
    vt::ProjectService service;
    const st::Reply reply = service.postRaw(kRequest);
    EXPECT_EQ(reply.body, R"({"inputs":[],"outputs":[]})");
    ::unsetenv("VONTRIX_CARDKIT_FILE");
}

TEST(ServiceDekTecDevices, AnSdiPortIsAnalysedLiveUntilStopped) {
    vt::TempDir dir("dektec_live");
    const vt::fs::path capture = dir / "bars625.dtsdi";
    vt::makeSdiCapture(capture, {1, vontrix::platform::SampleWidth::Bits10, 5});
    const vt::CardKitFile kit(
        "backend=sim\n"
        "card serial=2174000078 type=2174 name=DTA-2174\n"
        "port number=1 direction=input caps=asi,sdi capture=" +
        capture.string() + "\n");
    vt::ProjectService service;
    const Array::Ptr inputs = service.postObject(kRequest)->getArray("inputs");
    ASSERT_EQ(inputs->size(), 1u);
    const std::string url = inputs->getObject(0)->getValue<std::string>("url");
    ASSERT_EQ(url, "DekTec://2174000078:1");

    // One 40 ms audio frame per picture; the dominating frequency of every channel.
    const std::string settings =
        std::regex_replace(vt::kStartSettings, std::regex("\"audio_integration_time\":0"),
                           "\"audio_integration_time\":40");
    const std::string audioColumns = R"("audio_parameters":[25])";
    const std::string videoColumns = R"("video_parameters":[7,8])";
    // The signal goes on without end: results grow while the project runs. A sanitizer build on
    // a loaded machine may take minutes for the first 50 pictures. It may also take longer than
    // the 10 s the service gives a live input to connect; that run ends on its connection
    // time-out, says so in its log, and is started again.
    const vt::fs::path log = service.outDir() / "live" / "live_log.txt";
    Array::Ptr video, audio;
    auto enough = [&] { return video->size() >= 50 && audio->size() >= 50; };
    for (int attempt = 1;; ++attempt) {
        const std::size_t logStart = vt::readFile(log).size();
        const auto started = service.postObject(
            liveRequest("Start", url, videoColumns + "," + audioColumns + "," + settings));
        ASSERT_EQ(started->optValue<int>("result", -1), 0);
        bool workerSeen = false;
        vt::waitUntil(
            [&] {
                video = results(service, url, "video", videoColumns);
                audio = results(service, url, "audio", audioColumns);
                if (enough()) return true;
                const bool running = vt::workerPid("live") > 0;
                workerSeen = workerSeen || running;
                return workerSeen && !running;
            },
            std::chrono::seconds(300), std::chrono::milliseconds(500));
        if (enough()) break;
        const std::string all = vt::readFile(log);
        const std::string runLog = all.size() > logStart ? all.substr(logStart) : all;
        if (attempt < 3 && vt::workerPid("live") < 0 &&
            runLog.find("watch_dog_connection_timeout_reached = 1") != std::string::npos) {
            std::cerr << "attempt " << attempt << " ended on its connection time-out\n";
            continue;
        }
        std::cerr << "progress: " << service.post(liveRequest("GetProgress", url)).toString()
                  << ", worker: " << vt::workerPid("live") << "\n";
        std::cerr << "worker log:\n" << runLog << "\nservice log:\n" << service.log() << "\n";
        break;
    }
    ASSERT_GE(video->size(), 50u);
    ASSERT_GE(audio->size(), 50u);
    for (unsigned n = 0; n < 50; ++n) EXPECT_EQ(video->getArray(n)->getElement<int>(1), int(n));
    const auto progress = service.postObject(liveRequest("GetProgress", url));
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzing");
    // [timestamp, frame, then the dominating frequency of channels 1 to 16]
    for (unsigned n = 0; n < audio->size(); ++n) {
        const Array::Ptr row = audio->getArray(n);
        ASSERT_EQ(row->size(), 18u) << n;
        for (int ch = 0; ch < 16; ++ch) {
            EXPECT_NEAR(vt::measuredHz(row->getElement<int>(2 + ch)), vt::sdiToneHz(ch),
                        vt::kSpectralLineHz)
                << "row " << n << " channel " << ch;
        }
    }

    ASSERT_GT(vt::workerPid("live"), 0);
    EXPECT_EQ(service.postObject(liveRequest("Stop", url))->optValue<int>("result", -1), 0);
    EXPECT_EQ(vt::workerPid("live"), -1);
}
