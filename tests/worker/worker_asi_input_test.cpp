// ASI input on simulated card ports, analysed by the real worker through the library: the
// port's owner copies the transport stream into the machine's input ring, a second project
// on the same port reads that ring, and projects that cannot have the ring are refused.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WorkerProject.h"
#include "platform/CardKit.h"
#include "vontrix/results.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kSerial = 2145000017;
constexpr int32_t kType = 2145;
constexpr int64_t kMuxRate = 8000000;  // bits per second: 2 MiB queue within the check's 5 s
// Port 5 delivers its stream so slowly that the demuxer cannot open it within the time-out.
constexpr int64_t kTrickleRate = 1504;

class AsiInput : public ::testing::Test {
  protected:
    void SetUp() override {
        wt::initLibrary();
        const std::string ts =
            vt::makeMedia("asi_input.ts",
                          "-f lavfi -i testsrc2=s=352x288:r=25:d=20 -c:v mpeg2video "
                          "-b:v 2M -g 12 -pix_fmt yuv420p -muxrate " +
                              std::to_string(kMuxRate) + " -f mpegts")
                .string();
        // Port 1 and 2 carry the stream; port 3 has a carrier but its file is missing: silent.
        const std::string bitrate = " bitrate=" + std::to_string(kMuxRate) + "\n";
        kit.emplace("backend=sim\ncard serial=" + std::to_string(kSerial) +
                    " type=" + std::to_string(kType) + " name=DTA-2145\n" +
                    "port number=1 direction=input caps=asi ts=" + ts + bitrate +
                    "port number=2 direction=input caps=asi ts=" + ts + bitrate +
                    "port number=3 direction=input caps=asi ts=" + ts + ".missing" + bitrate +
                    "port number=5 direction=input caps=asi ts=" + ts +
                    " bitrate=" + std::to_string(kTrickleRate) + "\n");
    }

    // A project on a port of the card, format probe included.
    wt::Project onPort(int32_t port, const std::string& key, const vt::TempDir& dir,
                       int32_t connectionTimeoutMs = 20000) {
        VontrixRawInputParameter raw{};
        raw.input_serial = kSerial;
        raw.input_card_type = kType;
        raw.input_port = port;
        return wt::createProject("DekTecInput", dir, key, &connectionTimeoutMs, &raw);
    }

    std::optional<vt::CardKitFile> kit;
};

void start(const wt::Project& p) {
    ASSERT_EQ(wt::initProject(p, wt::analysisSettings(p, ANALYSE_VIDEO, 3000)), 0);
    ASSERT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
}

int64_t framesAnalysed(const std::string& key) {
    VontrixFrameResult r{};
    r.kind = 0;
    return Vontrix_GetNumOfFrames(key.c_str(), &r) == 0 ? r.frame : 0;
}

bool waitForFrames(const std::string& key, int64_t frames, std::chrono::seconds limit) {
    return vt::waitUntil([&] { return framesAnalysed(key) >= frames; }, limit, 200ms);
}

// The frame CRCs of the project's video results, in frame order.
std::vector<int64_t> frameCrcs(const wt::Project& p) {
    auto details = std::make_unique<VontrixInputDetails>();
    EXPECT_EQ(Vontrix_GetInputDetails(p.key.c_str(), details.get()), 0);
    const char* guid = details->decoding_options.video_sub_guid;
    const std::string bytes =
        vt::readFile(p.folder + std::string(guid, strnlen(guid, 40)) + "_video.bin");
    std::vector<int64_t> crcs(bytes.size() / sizeof(VontrixVideoFrameRecord));
    for (size_t n = 0; n < crcs.size(); ++n) {
        VontrixVideoFrameRecord r;
        std::memcpy(&r, bytes.data() + n * sizeof r, sizeof r);
        crcs[n] = r.columns[6];
    }
    return crcs;
}

TEST_F(AsiInput, AReaderProjectJoinsTheOwnersRingAndEndsWithIt) {
    vt::TempDir ownerDir("asi_owner"), readerDir("asi_reader");
    const wt::Project owner = onPort(1, "asi_owner", ownerDir);
    ASSERT_EQ(owner.create_result, 0);
    ASSERT_EQ(owner.allOfKind(0).size(), 1u);
    EXPECT_EQ(owner.allOfKind(0).front()->width, 352);
    start(owner);
    ASSERT_TRUE(waitForFrames(owner.key, 25, 60s)) << "the owner analyses the port's stream";

    // The port is the owner's: the second project reads the owner's ring.
    const wt::Project reader = onPort(1, "asi_reader", readerDir);
    ASSERT_EQ(reader.create_result, 0);
    ASSERT_EQ(reader.allOfKind(0).size(), 1u);
    EXPECT_EQ(reader.allOfKind(0).front()->height, 288);
    start(reader);
    ASSERT_TRUE(waitForFrames(reader.key, 50, 60s));
    // The reader saw the owner's stream from wherever it joined: a second of its frames follows
    // each other in the owner's results once the owner has written them. A reader held up on a
    // loaded machine is resynced behind the writer, so the second need not be its first.
    const bool inOwners = vt::waitUntil(
        [&] {
            const std::vector<int64_t> theirs = frameCrcs(reader), ours = frameCrcs(owner);
            for (size_t n = 0; n + 25 <= theirs.size(); n += 5)
                if (std::search(ours.begin(), ours.end(), theirs.begin() + n,
                                theirs.begin() + n + 25) != ours.end())
                    return true;
            return false;
        },
        60s, 500ms);
    EXPECT_TRUE(inOwners);
    EXPECT_EQ(Vontrix_Project_Terminate(owner.key.c_str()), 2) << "a reader still uses its ring";

    // The owner's worker goes without marking the end of its stream: the reader's run ends.
    for (pid_t pid : vt::workerPids(owner.key)) ::kill(pid, SIGTERM);
    const VontrixProjectInfo st = wt::waitForStatus(
        reader.key, [](const VontrixProjectInfo& s) { return s.is_finished == 1; }, 60s);
    EXPECT_EQ(st.is_finished, 1);
    EXPECT_EQ(st.error, 0);

    EXPECT_EQ(Vontrix_Project_Terminate(reader.key.c_str()), 0);
    EXPECT_EQ(Vontrix_Project_Terminate(owner.key.c_str()), 0);
}

// Projects that cannot have the machine's ring: a port of the card while another port's owner
// holds the ring, and a port another program holds.
TEST_F(AsiInput, ProjectsWithoutTheRingAreRefused) {
    vt::TempDir ownerDir("asi_owner"), otherDir("asi_other"), outsideDir("asi_outside");
    const wt::Project owner = onPort(1, "asi_ring_owner", ownerDir);
    ASSERT_EQ(owner.create_result, 0);
    const wt::Project other = onPort(2, "asi_second_port", otherDir);
    EXPECT_EQ(other.create_result, VONTRIX_RESULT_DTAPI_ERROR_PORT_ALREADY_IN_USE);
    EXPECT_EQ(Vontrix_Project_Terminate(owner.key.c_str()), 0);

    vontrix::platform::CardKitDevice holder;
    ASSERT_EQ(holder.attachToSerial(kSerial), 0);
    ASSERT_EQ(holder.setIoConfig(2, vontrix::platform::kIoConfigDirection,
                                 vontrix::platform::kIoDirectionInput,
                                 vontrix::platform::kIoDirectionInput),
              0);
    const wt::Project outside = onPort(2, "asi_outside", outsideDir);
    EXPECT_EQ(outside.create_result, VONTRIX_RESULT_DTAPI_ERROR_PORT_ALREADY_IN_USE);
}

// A stream whose file was cut inside a packet: each loop of the port brings a broken packet
// and a jump back in time, and the run goes on through them.
TEST_F(AsiInput, AStreamCutInsideAPacketIsAnalysedAcrossTheCut) {
    vt::TempDir dir("asi_cut");
    const std::string whole =
        vt::readFile(vt::makeMedia("asi_cut.ts",
                                   "-f lavfi -i testsrc2=s=352x288:r=25:d=2 -c:v mpeg2video "
                                   "-b:v 2M -g 12 -pix_fmt yuv420p -muxrate " +
                                       std::to_string(kMuxRate) + " -f mpegts"));
    ASSERT_GT(whole.size(), 188u * 100);
    const vt::fs::path cut = dir / "cut.ts";
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 188 * 188 - 100);
    kit->append("port number=4 direction=input caps=asi ts=" + cut.string() +
                " bitrate=" + std::to_string(kMuxRate) + "\n");
    const wt::Project p = onPort(4, "asi_cut", dir);
    ASSERT_EQ(p.create_result, 0);
    start(p);
    EXPECT_TRUE(waitForFrames(p.key, 3 * 50, 90s)) << "three plays of the 2 s file";
    VontrixProjectInfo st{};
    EXPECT_EQ(Vontrix_GetStatus(p.key.c_str(), &st), 0);
    EXPECT_EQ(st.is_finished, 0);
    EXPECT_EQ(st.error, 0);
    EXPECT_EQ(Vontrix_Project_Terminate(p.key.c_str()), 0);
}

// A port with a carrier and no bytes never shows a stream: the probe gives up when its
// connection time-out strikes, with no valid signal.
TEST_F(AsiInput, ASilentPortEndsByTheConnectionTimeOut) {
    vt::TempDir dir("asi_silent");
    const wt::Project p = onPort(3, "asi_silent", dir, 8000);
    EXPECT_EQ(p.create_result, 51);
}

TEST_F(AsiInput, AnOpenEndedByTheConnectionTimeOutIsNoSignal) {
    vt::TempDir dir("asi_trickle");
    const wt::Project p = onPort(5, "asi_trickle", dir, 4000);
    EXPECT_EQ(p.create_result, 51);  // DTAPI_ERROR_INVALID_INPUT_SIGNAL, never "no stream"
}

}  // namespace
