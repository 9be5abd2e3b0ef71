// Analysis projects under a client fleet and a hostile network, against the real service,
// library and workers over HTTP on loopback: paging at the edges of 64-bit numbers, settings
// out of range, inputs that never answer, secrets in addresses, and more Starts than the pool
// holds.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "service_client.h"
#include "WorkerProject.h"
#include "test_support.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kClipFrames = 25;

vt::fs::path clip(int frames = kClipFrames) {
    return vt::makeMedia("clip" + std::to_string(frames) + ".nut",
                         "-f lavfi -i testsrc2=s=160x120:r=25:d=" + std::to_string(frames / 25.0) +
                             " -frames:v " + std::to_string(frames) + " -c:v ffv1");
}

std::string body(const std::string& action, const std::string& id, const std::string& extra = "") {
    std::string text = "{\"action\":\"" + action + "\",\"id\":\"" + id + "\",\"program_id\":0";
    return text + (extra.empty() ? "" : "," + extra) + "}";
}

std::string startBody(const std::string& id, const std::string& file,
                      const std::string& extra = "") {
    std::string more =
        "\"filename\":\"" + file + "\",\"video_parameters\":[7]," + vt::kStartSettings;
    // A later key wins in the parsed body: extra settings replace the usual ones.
    return body("Start", id, more + (extra.empty() ? "" : "," + extra));
}

int errorCode(const Object::Ptr& reply) { return reply->optValue<int>("error_code", 0); }

std::string text(const Poco::Dynamic::Var& value) { return value.toString(); }

// Frame numbers (the second value of each row) of a GetResults reply.
std::vector<long long> frameNumbers(const Poco::Dynamic::Var& reply) {
    std::vector<long long> frames;
    if (reply.type() != typeid(Array::Ptr)) {
        ADD_FAILURE() << "not an array: " << text(reply);
        return frames;
    }
    const auto rows = reply.extract<Array::Ptr>();
    for (unsigned i = 0; i < rows->size(); ++i)
        frames.push_back(rows->getArray(i)->getElement<long long>(1));
    return frames;
}

std::vector<long long> range(long long first, long long last) {
    std::vector<long long> frames;
    for (long long f = first; f <= last; ++f) frames.push_back(f);
    return frames;
}

// Runs each call on a thread of its own and waits for all of them.
void concurrently(int n, const std::function<void(int)>& call) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(call, i);
    for (auto& t : threads) t.join();
}

class ServiceHardening : public ::testing::Test {
  protected:
    // The stalled and closed inputs are loopback servers of the test.
    static void SetUpTestSuite() {
        s_service = std::make_unique<vt::ProjectService>(
            std::vector<std::pair<std::string, std::string>>{{"OutboundAllowed", "127.0.0.1"}});
    }
    static void TearDownTestSuite() { s_service.reset(); }
    vt::ProjectService& service() { return *s_service; }

    void analyse(const std::string& id, const vt::fs::path& file) {
        EXPECT_EQ(service().postObject(startBody(id, file.string()))->optValue<int>("result", -1),
                  0);
        const auto end =
            service().waitForProgressEnd(body("GetProgress", id), std::chrono::seconds(60));
        ASSERT_EQ(end->optValue<std::string>("progress_status", ""), "analyzed") << id;
    }

    static std::unique_ptr<vt::ProjectService> s_service;
};

std::unique_ptr<vt::ProjectService> ServiceHardening::s_service;

TEST_F(ServiceHardening, PagingAtTheEdgesOfSixtyFourBits) {
    analyse("paged", clip());
    const long long last = kClipFrames - 1;
    struct Case {
        const char* first;
        const char* count;
        std::vector<long long> frames;
    };
    const Case cases[] = {
        {"0", "-1", range(0, last)},
        {"-5", "3", range(0, 2)},
        {"-9223372036854775808", "2", range(0, 1)},
        {"-9223372036854775808", "-1", range(0, last)},
        {"0", "9223372036854775807", range(0, last)},
        {"20", "9223372036854775807", range(20, last)},
        {"9223372036854775807", "9223372036854775807", {}},
        {"9223372036854775807", "-1", {}},
        {"3", "-9223372036854775808", {}},
        {"24", "1", {24}},
        {"25", "-1", {}},
    };
    for (const auto& c : cases) {
        const auto reply = service().post(body("GetResults", "paged",
                                               std::string("\"stream_type\":\"video\",\"first\":") +
                                                   c.first + ",\"count\":" + c.count));
        EXPECT_EQ(frameNumbers(reply), c.frames) << "first " << c.first << " count " << c.count;
    }
}

TEST_F(ServiceHardening, PollingAFinishedProjectLeavesItsFileAlone) {
    analyse("polled", clip());
    const auto file = service().outDir() / "polled" / "polled_0_project.bin";
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // Each poll opens the closed project and closes it again; nothing in it changes.
    for (int i = 0; i < 3; ++i) {
        const auto reply = service().postObject(body("GetProgress", "polled"));
        EXPECT_EQ(reply->optValue<std::string>("progress_status", ""), "analyzed");
    }
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the project file was written again";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Polls of one project answer from what they read before; every change of the project must
// show in the next reply, and a running analysis's progress must move.
TEST_F(ServiceHardening, PollsFollowEveryChangeOfTheProject) {
    analyse("followed", clip(1500));
    const std::string poll = body("GetProgress", "followed");
    auto reply = [&] { return service().postRaw(poll).body; };
    const std::string finished = reply();
    EXPECT_EQ(finished, R"({"progress":100,"progress_status":"analyzed"})");
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(milliseconds(60));
        EXPECT_EQ(reply(), finished) << "poll " << i;
    }

    // The project file changed in place (same size, same inode): the project no longer opens.
    const auto file = service().outDir() / "followed" / "followed_0_project.bin";
    const std::string stored = vt::readFile(file);
    const auto rewrite = [&](const std::string& bytes) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    };
    rewrite(std::string(stored.size(), '\0'));
    const std::string broken = reply();
    EXPECT_NE(broken.find("error_code"), std::string::npos) << broken;
    EXPECT_EQ(reply(), broken);
    rewrite(stored);
    EXPECT_EQ(reply(), finished);
    EXPECT_EQ(reply(), finished);

    // Started again: the running analysis is reported as it goes, then its end.
    EXPECT_EQ(service()
                  .postObject(startBody("followed", clip(1500).string()))
                  ->optValue<int>("result", -1),
              0);
    std::set<int> seen;
    std::string last;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
        const auto progress = service().postObject(poll);
        last = progress->optValue<std::string>("progress_status", "");
        if (last != "analyzing") break;
        seen.insert(progress->optValue<int>("progress", -1));
    }
    EXPECT_EQ(last, "analyzed");
    EXPECT_GE(seen.size(), 2u) << "the progress of the running analysis did not move";
    EXPECT_EQ(reply(), finished);
}

// Many clients polling one running project all get answers, each seeing its progress only grow.
TEST_F(ServiceHardening, ConcurrentPollsOfARunningProjectSeeItsProgressGrow) {
    EXPECT_EQ(service()
                  .postObject(startBody("crowded", clip(1500).string()))
                  ->optValue<int>("result", -1),
              0);
    const std::string poll = body("GetProgress", "crowded");
    std::atomic<int> analyzing{0}, backwards{0}, bad{0};
    concurrently(16, [&](int) {
        int previous = -1;
        for (std::string status = "analyzing"; status == "analyzing";) {
            const auto reply = service().postObject(poll);
            status = reply->optValue<std::string>("progress_status", "");
            const int progress = reply->optValue<int>("progress", -1);
            if (status == "analyzing") ++analyzing;
            if (status == "analyzing" && progress < previous) ++backwards;
            if (status != "analyzing" && (status != "analyzed" || progress != 100)) ++bad;
            previous = progress;
        }
    });
    EXPECT_GT(analyzing.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(ServiceHardening, ChunksOutsideTheirRangeAreRefusedAndNothingRuns) {
    const auto file = clip().string();
    for (const char* chunks : {"-1", "6", "2147483647"}) {
        const std::string id = std::string("chunks") + (chunks[0] == '-' ? "neg" : chunks);
        const auto reply =
            service().postObject(startBody(id, file, std::string("\"chunks\":") + chunks));
        EXPECT_EQ(errorCode(reply), 6) << chunks << ": " << text(reply);
        // The project made for the refused Start is gone again, with its folder.
        EXPECT_FALSE(vt::fs::exists(service().outDir() / id)) << chunks;
        const auto progress = service().postObject(body("GetProgress", id));
        EXPECT_EQ(errorCode(progress), 14) << chunks << ": " << text(progress);
        EXPECT_EQ(progress->optValue<std::string>("error_message", ""), "no such project")
            << chunks;
    }
}

// Accepts connections and never answers, like a stalled origin server.
class StallingServer {
  public:
    StallingServer() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (!m_socket.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                    continue;
                std::lock_guard lock(m_mutex);
                m_held.push_back(m_socket.acceptConnection());
            }
        });
    }
    ~StallingServer() { release(); }
    // Closes every held connection and stops accepting.
    void release() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard lock(m_mutex);
        for (auto& s : m_held) s.close();
        m_held.clear();
        m_socket.close();
    }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(m_socket.address().port()) + "/" + name;
    }

  private:
    Poco::Net::ServerSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Poco::Net::StreamSocket> m_held;
    std::thread m_thread;
};

TEST_F(ServiceHardening, InputsThatNeverAnswerHoldNoOtherClient) {
    analyse("bystander", clip());
    const std::string poll = body("GetProgress", "bystander");

    // FIFOs are refused at once, before anything waits on them.
    vt::TempDir fifos("fifos");
    concurrently(16, [&](int i) {
        const auto path = fifos / ("pipe" + std::to_string(i));
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        const auto reply =
            service().postObject(startBody("fifo" + std::to_string(i), path.string()));
        EXPECT_EQ(errorCode(reply), 7) << text(reply);
    });

    // Starts whose format probe waits on a stalled server keep their threads to themselves.
    StallingServer stall;
    std::vector<Object::Ptr> replies(16);
    std::thread starts([&] {
        concurrently(16, [&](int i) {
            replies[i] = service().postObject(startBody(
                "stalled" + std::to_string(i), stall.url("s" + std::to_string(i) + ".ts")));
        });
    });
    std::this_thread::sleep_for(milliseconds(1500));
    for (int i = 0; i < 5; ++i) {
        const auto begin = Clock::now();
        const auto reply = service().postObject(poll);
        EXPECT_EQ(reply->optValue<std::string>("progress_status", ""), "analyzed");
        // A poll held behind the stalls waits until they are released; seconds are load.
        EXPECT_LT(Clock::now() - begin, milliseconds(5000)) << "a poll waited behind the stalls";
        std::this_thread::sleep_for(milliseconds(200));
    }
    stall.release();  // the probes fail now and the Starts return
    starts.join();
    for (const auto& reply : replies)
        EXPECT_TRUE(reply && reply->has("error_code")) << (reply ? text(reply) : "no reply");
}

TEST_F(ServiceHardening, SecretsOfInputAddressesStayOutOfEveryLog) {
    // Nothing listens on the port: the project is created and its probe fails.
    Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
    const int port = closed.address().port();
    closed.close();
    const std::string address =
        "http://operator:Pl4ntedPassw0rd@127.0.0.1:" + std::to_string(port) +
        "/clip.ts?X-Amz-Signature=Pl4ntedS1gnature&token=Pl4ntedT0ken";
    service().postObject(startBody("secret", address));
    service().postObject(body("GetProgress", "secret", "\"filename\":\"" + address + "\""));

    // Every file the installation holds, the service's console output among them.
    std::vector<vt::fs::path> files;
    for (const auto& entry : vt::fs::recursive_directory_iterator(service().installation().root()))
        if (entry.is_regular_file() && entry.path().parent_path().filename() != "bin")
            files.push_back(entry.path());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::string content = vt::readFile(file);
        for (const char* secret : {"Pl4ntedPassw0rd", "Pl4ntedS1gnature", "Pl4ntedT0ken"})
            EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << file;
    }
    EXPECT_NE(service().log().find("operator:******@127.0.0.1"), std::string::npos)
        << "the masked address is still logged";
}

// More Starts than the pool holds: every accepted analysis runs to its end with its own
// results; the others are refused clearly and start nothing.
void startCrowd(vt::ProjectService& service, const std::string& prefix, int n) {
    const int lengths[] = {10, 15, 20};
    std::vector<Object::Ptr> replies(static_cast<size_t>(n));
    concurrently(n, [&](int i) {
        // A crowd of Starts probes its inputs at once: on a busy machine the last ones wait
        // longer than an ordinary client would.
        const st::Reply reply = st::httpRequest(
            service.installation().httpPort(), "POST", "/vapi",
            startBody(prefix + std::to_string(i), clip(lengths[i % 3]).string()), 180);
        try {
            replies[i] = Poco::JSON::Parser().parse(reply.body).extract<Object::Ptr>();
        } catch (const Poco::Exception&) {
            ADD_FAILURE() << "reply is not a JSON object: [" << reply.body << "]";
            replies[i] = new Poco::JSON::Object;
        }
    });
    int accepted = 0, slotRefusals = 0;
    for (int i = 0; i < n; ++i) {
        const std::string id = prefix + std::to_string(i);
        if (replies[i]->optValue<int>("result", -1) == 0) {
            ++accepted;
            continue;
        }
        const std::string message = replies[i]->optValue<std::string>("error_message", "");
        EXPECT_EQ(errorCode(replies[i]), 20) << id << ": " << text(replies[i]);
        EXPECT_NE(message.find("retry later"), std::string::npos) << text(replies[i]);
        // the thumbnail decoders of the accepted Starts hold library slots for a moment
        if (message.find("slot") != std::string::npos) ++slotRefusals;
        EXPECT_FALSE(vt::fs::exists(service.outDir() / id)) << id << " was refused but made";
    }
    EXPECT_GE(accepted + slotRefusals, 20) << "the pool holds 20 analyses";
    EXPECT_GE(accepted, 10);
    for (int i = 0; i < n; ++i) {
        if (replies[i]->optValue<int>("result", -1) != 0) continue;
        const std::string id = prefix + std::to_string(i);
        const auto end =
            service.waitForProgressEnd(body("GetProgress", id), std::chrono::seconds(60));
        EXPECT_EQ(end->optValue<std::string>("progress_status", ""), "analyzed") << id;
        const auto rows = service.post(body("GetResults", id, "\"stream_type\":\"video\""));
        EXPECT_EQ(frameNumbers(rows), range(0, lengths[i % 3] - 1)) << id;
    }
}

TEST(ServicePoolCrowd, AcceptedAnalysesAreNeverStoppedToMakeRoom) {
    for (int length : {10, 15, 20}) clip(length);  // made before the crowd arrives
    vt::ProjectService service;
    startCrowd(service, "crowd", 25);
    startCrowd(service, "throng", 45);
}

// The library's slots are all held by projects of another process: the Start is refused with
// "retry later" whether the project cannot be made at all or made but not started, leaves no
// folder, and a Start after the slots come free runs.
TEST(ServicePoolCrowd, AStartWithoutAFreeLibrarySlotIsRefusedAndLeavesNothing) {
    vt::ProjectService service;
    vt::TempDir heldFolder("held");
    std::vector<wt::Project> held;
    auto hold = [&](int n) {
        while (static_cast<int>(held.size()) < n) {
            held.push_back(wt::createProject(clip(10).string(), heldFolder,
                                             "held" + std::to_string(held.size())));
            ASSERT_EQ(held.back().create_result, VONTRIX_RESULT_OK);
        }
    };
    // 39 held: the project is made in the last slot but cannot start; 40: it cannot be made
    for (const int slots : {VONTRIX_MAX_PROJECTS - 1, VONTRIX_MAX_PROJECTS}) {
        SCOPED_TRACE(slots);
        hold(slots);
        const std::string id = "seatless" + std::to_string(slots);
        const auto reply = service.postObject(startBody(id, clip(10).string()));
        // 20: no slot to run in; 2: no slot for the project at all
        EXPECT_EQ(errorCode(reply), slots == VONTRIX_MAX_PROJECTS ? 2 : 20) << text(reply);
        EXPECT_NE(reply->optValue<std::string>("error_message", "").find("retry later"),
                  std::string::npos)
            << text(reply);
        EXPECT_FALSE(vt::fs::exists(service.outDir() / id)) << id << " was refused but made";
    }
    std::u16string folder = wt::toU16(heldFolder.dir());
    folder.resize(folder.size() + 2, u'\0');
    for (const wt::Project& p : held) {
        EXPECT_EQ(Vontrix_Project_Terminate(p.key.c_str()), VONTRIX_RESULT_OK) << p.key;
        Vontrix_Project_Delete(p.key.c_str(), folder.data(), 0);
    }
    const auto reply = service.postObject(startBody("seated", clip(10).string()));
    EXPECT_EQ(reply->optValue<int>("result", -1), 0) << text(reply);
    const auto end =
        service.waitForProgressEnd(body("GetProgress", "seated"), std::chrono::seconds(60));
    EXPECT_EQ(end->optValue<std::string>("progress_status", ""), "analyzed");
}

}  // namespace
