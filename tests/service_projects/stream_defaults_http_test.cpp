// What a Start measures when the user leaves the stream-dependent settings open: loudness
// without "loudness_programs" measures the first stream's channels by their layout, and colour
// settings of -1 without video file information follow the stream's own colour tags. Real
// service, real workers, media made by ffmpeg.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <cmath>
#include <regex>

#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;

namespace {

class StreamDefaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service = new vt::ProjectService; }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    // Starts an analysis of `clip` and waits for its end.
    static void analyse(const std::string& id, const vt::fs::path& clip,
                        const std::string& checks) {
        const auto started = service->postObject(
            "{\"action\":\"Start\",\"id\":\"" + id + "\",\"program_id\":0,\"filename\":\"" +
            clip.string() + "\"," + checks + "," + vt::kStartSettings + "}");
        ASSERT_EQ(started->optValue<int>("result", -1), 0) << service->log();
        const auto progress = service->waitForProgressEnd(
            "{\"action\":\"GetProgress\",\"id\":\"" + id + "\",\"program_id\":0}",
            std::chrono::seconds(180));
        ASSERT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed")
            << service->log();
    }

    // The worker's log of a project.
    static std::string projectLog(const std::string& id) {
        return vt::readFile(service->outDir() / id / (id + "_0_log.txt"));
    }

    static vt::ProjectService* service;
};

vt::ProjectService* StreamDefaults::service = nullptr;

// Integrated loudness of the whole file by ffmpeg's own meter, LUFS.
double ffmpegIntegrated(const vt::fs::path& clip) {
    const auto r = vt::run("ffmpeg -hide_banner -nostats -nostdin -i " +
                           vt::shellQuote(clip.string()) + " -af ebur128 -f null - 2>&1");
    std::smatch m;
    const std::string summary = r.output.substr(r.output.rfind("Summary:"));
    EXPECT_TRUE(std::regex_search(summary, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) << r.output;
    return m.empty() ? 0.0 : std::stod(m[1]);
}

struct LoudnessCase {
    const char* name;
    const char* layout;  // of the file, as ffmpeg's pan filter names it
    int channels;
};

}  // namespace

TEST_F(StreamDefaults, LoudnessWithoutProgramsMeasuresTheStreamByItsLayout) {
    // A 997 Hz tone, -23 LUFS in stereo; in 5.1 the same tone in every channel: the surrounds
    // weigh 1.41 and the LFE is left out, as in ffmpeg's meter.
    const LoudnessCase cases[] = {{"stereo", "stereo|c0=c0|c1=c0", 2},
                                  {"five_one", "5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vt::fs::path clip = vt::makeMedia(
            std::string(c.name) + ".wav",
            "-f lavfi -i sine=frequency=997:sample_rate=48000:duration=12 -af \"pan=" +
                std::string(c.layout) + ",volume=-4.94dB\" -c:a pcm_s16le");
        const double reference = ffmpegIntegrated(clip);
        if (c.channels == 2) {
            EXPECT_NEAR(reference, -23.0, 0.1);
        }

        analyse(c.name, clip, "\"video_parameters\":[],\"audio_parameters\":[7]");
        const auto rows = service
                              ->post("{\"action\":\"GetResults\",\"id\":\"" + std::string(c.name) +
                                     "\",\"program_id\":0,\"stream_type\":\"audio\","
                                     "\"video_parameters\":[],\"audio_parameters\":[7]}")
                              .extract<Array::Ptr>();
        ASSERT_GT(rows->size(), 100u);
        // [timestamp, frame, I of each channel], tenths of LUFS; the last row holds the
        // integrated loudness of the whole file.
        const Array::Ptr last = rows->getArray(static_cast<unsigned>(rows->size() - 1));
        ASSERT_EQ(last->size(), 2u + c.channels);
        const double integrated = last->getElement<int>(2) / 10.0;
        EXPECT_NEAR(integrated, reference, 0.1);
        EXPECT_GT(integrated, -60.0);  // never the -125 of an unmeasured program
        EXPECT_NE(projectLog(c.name).find("no loudness_programs given"), std::string::npos);
    }
}

TEST_F(StreamDefaults, ColourSettingsOfMinusOneFollowTheStreamTags) {
    // White in 10 bits: 10,000 cd/m2 under PQ, 1,000 under HLG, where SDR would read 100.
    struct Case {
        const char* name;
        const char* transfer;
        int transferCode;  // colourtransfer: 1 HLG, 2 PQ
        double low, high;  // MaxCLL, cd/m2
    };
    const Case cases[] = {{"hdr10", "smpte2084", 2, 5000, 10001},
                          {"hlg", "arib-std-b67", 1, 500, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vt::fs::path clip = vt::makeMedia(
            std::string(c.name) + ".mkv",
            "-f lavfi -i \"color=c=white:s=320x180:r=25:d=0.2,format=yuv420p10le\" -c:v ffv1 "
            "-color_primaries bt2020 -colorspace bt2020nc -color_range tv -color_trc " +
                std::string(c.transfer));
        analyse(c.name, clip, "\"video_parameters\":[45,46],\"audio_parameters\":[]");
        const auto hdr = service->postObject("{\"action\":\"GetHdrResults\",\"id\":\"" +
                                             std::string(c.name) + "\",\"program_id\":0}");
        EXPECT_EQ(hdr->optValue<int>("colourspace", -1), 2);  // BT.2020
        EXPECT_EQ(hdr->optValue<int>("colourtransfer", -1), c.transferCode);
        EXPECT_EQ(hdr->optValue<int>("bit_depth", -1), 10);
        const double maxCll = hdr->optValue<double>("max_cll_nits_rgb", 0);
        EXPECT_GT(maxCll, c.low);
        EXPECT_LT(maxCll, c.high);
        EXPECT_NE(projectLog(c.name).find("colour of the stream's tags"), std::string::npos);
    }
}
