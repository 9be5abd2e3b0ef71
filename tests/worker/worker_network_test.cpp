// The worker on network inputs (HTTP from a loopback server of the test, a UDP stream to
// 127.0.0.1, a connection that never comes up, a UDP address that never sends) and its end on
// SIGTERM, while it waits for data and while it analyses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "WorkerProject.h"

namespace {

const char* kClip =
    "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
    "sine=frequency=1000:duration=3 "
    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest";

// A free loopback port of the given socket type (bound once, then released).
int freePort(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Serves one file over HTTP/1.1 on 127.0.0.1 with byte ranges, one request per connection.
class LoopbackHttpServer {
  public:
    explicit LoopbackHttpServer(std::string body) : m_body(std::move(body)) {
        m_fd = vt::listenOnLoopback(&m_port, 16);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }

  private:
    void serve() {
        while (!m_stop) {
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) break;
            std::thread([this, c] { answer(c); }).detach();
        }
    }
    void answer(int c) {
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, n);
        }
        size_t start = 0;
        size_t r = req.find("Range: bytes=");
        if (r != std::string::npos) start = std::stoull(req.substr(r + 13));
        start = std::min(start, m_body.size());
        std::string head =
            "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\n"
            "Accept-Ranges: bytes\r\nConnection: close\r\nContent-Range: bytes " +
            std::to_string(start) + "-" + std::to_string(m_body.size() - 1) + "/" +
            std::to_string(m_body.size()) +
            "\r\nContent-Length: " + std::to_string(m_body.size() - start) + "\r\n\r\n";
        std::string out = head + (req.rfind("HEAD", 0) == 0 ? "" : m_body.substr(start));
        for (size_t off = 0; off < out.size();) {
            ssize_t n = send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += n;
        }
        close(c);
    }

    std::string m_body;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sends a transport stream to udp://127.0.0.1:port in real time, looping, until its owner
// ends it.
std::unique_ptr<vt::ChildProcess> startUdpSender(const vt::fs::path& file, int port) {
    return std::make_unique<vt::ChildProcess>(
        "ffmpeg", std::vector<std::string>{
                      "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-stream_loop", "-1",
                      "-i", file.string(), "-c", "copy", "-f", "mpegts",
                      "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316"});
}

// A project over a 2 s test-pattern stream sent from ts_name to a free loopback UDP port;
// the sender keeps running until *sender ends it.
wt::Project udpProject(const std::string& ts_name, const vt::TempDir& dir, const std::string& key,
                       std::unique_ptr<vt::ChildProcess>* sender) {
    vt::fs::path ts = vt::makeMedia(
        ts_name, "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v mpeg2video -f mpegts");
    int port = freePort(SOCK_DGRAM);
    *sender = startUdpSender(ts, port);
    int32_t connect_ms = 10000;
    return wt::createProject("udp://127.0.0.1:" + std::to_string(port), dir, key, &connect_ms);
}

}  // namespace

TEST(WorkerNetwork, HttpInputIsProbedAndAnalysedWithoutCredentialsInTheLogs) {
    vt::fs::path file = vt::makeMedia("http_clip.mp4", kClip);
    LoopbackHttpServer server(vt::readFile(file));
    vt::TempDir dir("http");
    std::string url = "http://viewer:secret@127.0.0.1:" + std::to_string(server.port()) +
                      "/clip.mp4?token=hidden";
    wt::Project p = wt::createProject(url, dir, "http_input");
    ASSERT_EQ(p.create_result, 0);
    EXPECT_EQ(p.info.num_of_video_streams, 1);
    EXPECT_EQ(p.info.num_of_audio_streams, 1);
    VontrixProjectInfo st =
        wt::runToEnd(p, wt::analysisSettings(p, ANALYSE_VIDEO | ANALYSE_AUDIO), 60);
    EXPECT_EQ(st.is_finished, 1);
    EXPECT_EQ(st.progress, 100);
    EXPECT_EQ(st.error, 0);
    for (const char* name : {"http_input_log.txt", "http_input_format.log"}) {
        std::string text = vt::readFile(dir / name);
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.find("secret"), std::string::npos) << name;
        EXPECT_EQ(text.find("hidden"), std::string::npos) << name;
    }
    Vontrix_Project_Terminate(p.key.c_str());
}

TEST(WorkerNetwork, UdpStreamIsAnalysedUntilItStops) {
    vt::TempDir dir("udp");
    std::unique_ptr<vt::ChildProcess> sender;
    wt::Project p = udpProject("udp_clip.ts", dir, "udp_input", &sender);
    ASSERT_EQ(p.create_result, 0);
    ASSERT_EQ(p.info.num_of_video_streams, 1);

    ASSERT_EQ(wt::initProject(p, wt::analysisSettings(p, ANALYSE_VIDEO, 2000)), 0);
    ASSERT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
    VontrixProjectInfo st = wt::waitForStatus(
        p.key, [](const VontrixProjectInfo& s) { return s.current_frame >= 50; },
        std::chrono::seconds(30));
    EXPECT_GE(st.current_frame, 50);
    sender->stop();  // the stream stops; the end-of-input time-out ends the run

    st = wt::waitForStatus(
        p.key, [](const VontrixProjectInfo& s) { return s.is_finished != 0; },
        std::chrono::seconds(30));
    EXPECT_EQ(st.is_finished, 1);
    EXPECT_EQ(st.progress, 100);
    EXPECT_EQ(st.error, 0);
    Vontrix_Project_Terminate(p.key.c_str());
}

TEST(WorkerNetwork, ConnectionThatNeverComesUpGivesTheConnectionError) {
    vt::TempDir dir("noconnect");
    int32_t connect_ms = 2000;
    std::string url = "rtmp://127.0.0.1:" + std::to_string(freePort(SOCK_STREAM)) + "/live/none";
    auto start = std::chrono::steady_clock::now();
    wt::Project p = wt::createProject(url, dir, "never_connects", &connect_ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(p.create_result, 7);  // the probe stored ERROR_OPENING_INPUT_FILE
    EXPECT_LT(took, std::chrono::seconds(20));
    Vontrix_Project_Terminate(p.key.c_str());
}

TEST(WorkerNetwork, SilentUdpPortEndsWithTheOpeningErrorBeforeTheProbeWait) {
    vt::TempDir dir("silent_udp");
    // The service's default start-up time-out equals the library's probe wait (300 s); the
    // worker still gives up on an address that sends nothing well before that.
    int32_t connect_ms = 300000;
    std::string url = "udp://127.0.0.1:" + std::to_string(freePort(SOCK_DGRAM));
    auto start = std::chrono::steady_clock::now();
    wt::Project p = wt::createProject(url, dir, "silent_udp", &connect_ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(p.create_result, 7);  // ERROR_OPENING_INPUT_FILE
    EXPECT_LT(took, std::chrono::seconds(150));
    Vontrix_Project_Terminate(p.key.c_str());
}

TEST(WorkerProcess, SigtermEndsTheWorkerWithCode123) {
    vt::TempDir dir("term");
    std::unique_ptr<vt::ChildProcess> sender;
    wt::Project p = udpProject("term_clip.ts", dir, "term_run", &sender);
    sender->stop();
    ASSERT_EQ(p.create_result, 0);
    // No stream and no time-outs: the worker waits for data until it is told to end.
    ASSERT_EQ(wt::initProject(p, wt::analysisSettings(p, ANALYSE_VIDEO, 0)), 0);
    vt::ChildProcess worker((vt::binDir() / "VontrixConsole").string(), {p.key}, {},
                            dir / "console.txt");
    // Once its reading thread has started (the probe's was the first), the worker is waiting
    // for the stream.
    auto started = [&] {
        std::string log = vt::readFile(dir / "term_run_log.txt");
        size_t first = log.find("Start Thread");
        return first != std::string::npos &&
               log.find("Start Thread", first + 1) != std::string::npos;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!started() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    worker.kill(SIGTERM);
    EXPECT_EQ(worker.wait(std::chrono::seconds(30)), 123) << "128 + n: ended by signal n";
    Vontrix_Project_Terminate(p.key.c_str());
}

TEST(WorkerProcess, SigtermEndsAnAnalysingWorkerAtOnce) {
    vt::TempDir dir("term_analysis");
    // Long enough that the analysis still runs when the signal comes, under any load.
    const vt::fs::path clip = vt::makeMedia(
        "term_analysis.mp4",
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=60 -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p");
    wt::Project p = wt::createProject(clip.string(), dir, "term_analysis");
    ASSERT_EQ(p.create_result, 0);
    VontrixCheckSelection checks{};
    checks.video[VONTRIX_VIDEO_CHECK_BLACKNESS] = 1;
    checks.video[VONTRIX_VIDEO_CHECK_BLOCKINESS] = 1;
    ASSERT_EQ(wt::initProject(p, wt::analysisSettings(p, ANALYSE_VIDEO), &checks), 0);
    ASSERT_EQ(wt::startWithSigtermBlocked(p), 0);
    auto analysed = [&] {
        VontrixFrameResult r{};
        r.kind = VONTRIX_RESULT_VIDEO;
        return Vontrix_GetNumOfFrames(p.key.c_str(), &r) == 0 && r.frame >= 25;
    };
    ASSERT_TRUE(vt::waitUntil(analysed, std::chrono::seconds(60), std::chrono::milliseconds(50)));
    const pid_t pid = vt::workerPid(p.key);
    ASSERT_GT(pid, 0) << "the analysis ended before the signal";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Far below the rest of the analysis: the run does not finish its frames first.
    EXPECT_TRUE(vt::waitUntil([&] { return vt::workerPid(p.key) != pid; }, std::chrono::seconds(10),
                              std::chrono::milliseconds(50)));
    VontrixProjectInfo st{};
    Vontrix_GetStatus(p.key.c_str(), &st);
    EXPECT_LT(st.progress, 100);
    Vontrix_Project_Terminate(p.key.c_str());
}
