// Faulty inputs over HTTP, through the real service, library and worker: a transport stream
// whose packets were overwritten with dd (the demuxer's warnings about them reach
// GetSyntaxErrors as whole messages, and the frames' SyntaxErr column counts them), and a UDP
// address that never sends (the opening error, and no second probe for a later query).
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

constexpr int kDamagedPackets = 12;

// 8 s of test pattern in a transport stream; a dozen packets after the first quarter are
// overwritten with zeros, so that the demuxer meets broken continuity and flags the packets
// that follow as corrupt.
vt::fs::path damagedTs() {
    const vt::fs::path clean =
        vt::makeMedia("damage_source.ts",
                      "-f lavfi -i testsrc2=s=320x240:r=25:d=8 -c:v mpeg2video -g 12 -f mpegts");
    const vt::fs::path damaged = clean.parent_path() / "damaged_packets.ts";
    vt::fs::copy_file(clean, damaged, vt::fs::copy_options::overwrite_existing);
    const uint64_t packets = vt::fs::file_size(damaged) / 188;
    for (int k = 0; k < kDamagedPackets; ++k) {
        const uint64_t packet = packets / 4 + k * (packets / 2 / kDamagedPackets);
        const auto r =
            vt::run("dd if=/dev/zero of=" + vt::shellQuote(damaged.string()) +
                    " bs=188 count=1 conv=notrunc seek=" + std::to_string(packet) + " 2>&1");
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
    return damaged;
}

std::string body(const std::string& action, const std::string& id, const std::string& extra) {
    return "{\"action\":\"" + action + "\",\"id\":\"" + id + "\",\"program_id\":0," + extra + "}";
}

}  // namespace

class InputFaults : public ::testing::Test {
  protected:
    // The silent address is one of this machine's: the service may reach it only when told.
    static void SetUpTestSuite() {
        s_service = std::make_unique<vt::ProjectService>(
            std::vector<std::pair<std::string, std::string>>{{"OutboundAllowed", "127.0.0.1"}});
    }
    static void TearDownTestSuite() { s_service.reset(); }
    static std::unique_ptr<vt::ProjectService> s_service;
};

std::unique_ptr<vt::ProjectService> InputFaults::s_service;

TEST_F(InputFaults, DemuxerWarningsReachSyntaxErrorsAndTheFramesCountThem) {
    vt::ProjectService& service = *s_service;
    const vt::fs::path file = damagedTs();
    const auto started = service.postObject(body(
        "Start", "damaged",
        "\"filename\":\"" + file.string() + "\",\"video_parameters\":[27]," + vt::kStartSettings));
    ASSERT_EQ(started->optValue<int>("result", -1), 0);
    const auto progress = service.waitForProgressEnd(body("GetProgress", "damaged", "\"first\":0"),
                                                     std::chrono::seconds(120));
    EXPECT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");

    const auto errors =
        service.post(body("GetSyntaxErrors", "damaged", "\"first\":0")).extract<Array::Ptr>();
    int corrupt = 0;
    for (size_t i = 0; i < errors->size(); ++i) {
        const std::string text = errors->getArray(unsigned(i))->getElement<std::string>(1);
        // One entry per message: never a message glued to the next entry's heading.
        EXPECT_EQ(text.find("Frame#"), std::string::npos) << text;
        if (text.find("Packet corrupt") != std::string::npos) {
            ++corrupt;
            EXPECT_NE(text.find(")."), std::string::npos) << "message without its end: " << text;
        }
    }
    EXPECT_GT(corrupt, 0) << "no demuxer warning among " << errors->size() << " syntax errors";

    // [timestamp, frame number, SyntaxErr] per frame: the column counts at least what is listed.
    const auto frames = service
                            .post(body("GetResults", "damaged",
                                       "\"stream_type\":\"video\",\"video_parameters\":[27]"))
                            .extract<Array::Ptr>();
    ASSERT_GT(frames->size(), 150u);
    int64_t counted = 0;
    for (size_t i = 0; i < frames->size(); ++i)
        counted += frames->getArray(unsigned(i))->getElement<int64_t>(2);
    EXPECT_GE(counted, int64_t(errors->size()));
}

TEST_F(InputFaults, SilentUdpAddressFailsOnceAndLaterQueriesProbeNoMore) {
    vt::ProjectService& service = *s_service;
    // A UDP port of ours that nobody sends to.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    close(fd);

    const std::string file = "\"filename\":\"" + url + "\"";
    const auto started = service.postObject(
        body("Start", "silent", file + ",\"start_up_timeout\":4000," + vt::kStartSettings));
    EXPECT_EQ(started->optValue<int>("error_code", 0), 7);  // ERROR_OPENING_INPUT_FILE
    for (int query = 0; query < 2; ++query) {
        // the stored failure while the instance lasts; once the pool dropped it, a query makes
        // no project either ("no such project"): never a second probe
        const auto progress = service.postObject(body("GetProgress", "silent", file));
        const int code = progress->optValue<int>("error_code", 0);
        EXPECT_TRUE(code == 7 || code == 14) << query << ": " << code;
    }
    // One probe of the address: the service made the project once, and the refused Start took
    // its folder (with the probe's log) away again.
    const std::string log = service.log();
    size_t runs = 0;
    for (size_t at = log.find("Creating file project silent"); at != std::string::npos;
         at = log.find("Creating file project silent", at + 1))
        ++runs;
    EXPECT_EQ(runs, 1u) << log;
    EXPECT_FALSE(vt::fs::exists(service.outDir() / "silent"));
}
