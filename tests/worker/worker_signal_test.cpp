// SIGTERM ends the worker at once with 123 in every state a run can block in: opening an input
// nobody writes, reading one that went silent, playing to a window; what it wrote stays
// readable.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WorkerProject.h"

namespace {

using namespace std::chrono_literals;

// Far more than a loaded machine needs to end a process, far less than any run would take.
constexpr auto kEndLimit = std::chrono::seconds(20);

vt::fs::path longTs() {
    return vt::makeMedia("signal_clip.ts",
                         "-f lavfi -i testsrc2=size=320x240:rate=25:duration=60 -c:v mpeg2video "
                         "-q:v 4 -f mpegts");
}

// Serves one file over HTTP on 127.0.0.1 (byte ranges too); once told to stall, a connection
// that reads from the start gets only the file's first `limit` bytes, then stays open and
// silent until the client leaves.
class StallingHttpServer {
  public:
    explicit StallingHttpServer(std::string body)
        : m_body(std::move(body)), m_limit(m_body.size()) {
        m_fd = vt::listenOnLoopback(&m_port, 16);
        m_thread = std::thread([this] { accept_loop(); });
    }
    ~StallingHttpServer() {
        m_stop = true;
        m_thread.join();
        for (std::thread& t : m_connections) t.join();
        close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/clip.ts"; }
    // From now on, connections that read from the start get nothing more.
    void stall() { m_limit = 0; }
    // Connections that received everything they will get.
    int stalled() const { return m_stalled; }

  private:
    void accept_loop() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(m_fd, nullptr, nullptr);
            if (c >= 0) m_connections.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        std::string request;
        char buf[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            const int ready = m_stop ? -1 : poll(&p, 1, 50);
            if (ready == 0) continue;
            const ssize_t n = ready > 0 ? recv(c, buf, sizeof buf, 0) : -1;
            if (n <= 0) {
                close(c);
                return;
            }
            request.append(buf, size_t(n));
        }
        size_t from = 0;
        const size_t range = request.find("Range: bytes=");
        if (range != std::string::npos) from = std::stoull(request.substr(range + 13));
        const size_t size = m_body.size();
        std::string head = range == std::string::npos
                               ? "HTTP/1.1 200 OK\r\n"
                               : "HTTP/1.1 206 Partial Content\r\n"
                                 "Content-Range: bytes " +
                                     std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                     std::to_string(size) + "\r\n";
        head += "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(size - from) +
                "\r\nConnection: close\r\n\r\n";
        bool open = send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        // A look at the end (the length of the recording) gets its answer; the stream itself
        // stalls when told to. It is paced, so that the run is still reading when it stalls.
        bool stalled = false;
        for (size_t at = from; open && !m_stop && at < size;) {
            if (from == 0 && at >= m_limit.load()) {
                stalled = true;
                break;
            }
            const ssize_t n =
                send(c, m_body.data() + at, std::min<size_t>(size - at, 32768), MSG_NOSIGNAL);
            open = n > 0;
            at += open ? size_t(n) : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (open && stalled) m_stalled++;
        // Silent until the client goes or the test ends.
        while (open && !m_stop) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && recv(c, buf, sizeof buf, 0) <= 0) break;
        }
        close(c);
    }
    std::string m_body;
    std::atomic<size_t> m_limit;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_stalled{0};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
};

// The project's input replaced by a FIFO after its probe: the worker's run then reads that.
void replaceByFifo(const std::string& input) {
    ASSERT_EQ(unlink(input.c_str()), 0);
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
}

int64_t framesWritten(const std::string& key) {
    VontrixFrameResult r{};
    r.kind = VONTRIX_RESULT_VIDEO;
    return Vontrix_GetNumOfFrames(key.c_str(), &r) == 0 ? r.frame : -1;
}

// Starts the worker, waits until ready() holds, sends SIGTERM and expects the worker gone
// within the limit, not counted as finished.
void expectEndsOnSigterm(const wt::Project& p, const vt::TempDir& dir,
                         const std::function<bool()>& ready) {
    ASSERT_EQ(wt::startWithSigtermBlocked(p), 0);
    ASSERT_TRUE(vt::waitUntil(ready, 60s, 50ms)) << vt::readFile(dir / (p.key + "_log.txt"));
    std::this_thread::sleep_for(300ms);  // well into the blocking call
    const pid_t pid = vt::workerPid(p.key);
    ASSERT_GT(pid, 0) << "the run ended before the signal";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(vt::waitUntil([&] { return vt::workerPid(p.key) != pid; }, kEndLimit, 50ms))
        << vt::readFile(dir / (p.key + "_log.txt"));
    VontrixProjectInfo st{};
    Vontrix_GetStatus(p.key.c_str(), &st);
    EXPECT_EQ(st.is_running, 0);
    EXPECT_NE(st.is_finished, 1);
    EXPECT_LT(st.progress, 100);
}

// The reading thread of the run (the probe's was the first) has started.
std::function<bool()> readingThreadStarted(const vt::TempDir& dir, const std::string& key) {
    return [&dir, key] {
        const std::string log = vt::readFile(dir / (key + "_log.txt"));
        const size_t first = log.find("Start Thread");
        return first != std::string::npos &&
               log.find("Start Thread", first + 1) != std::string::npos;
    };
}

TEST(WorkerSignal, SigtermEndsARunOpeningAFifoNobodyWrites) {
    vt::TempDir dir("signal_fifo");
    const std::string input = (dir / "input.ts").string();
    vt::fs::copy_file(longTs(), input);
    wt::Project p = wt::createProject(input, dir, "fifo_run_" + std::to_string(getpid()));
    ASSERT_EQ(p.create_result, 0);
    ASSERT_EQ(wt::initProject(p, wt::analysisSettings(p, ANALYSE_VIDEO)), 0);
    // Its run then waits in the opening of the input for a writer that never comes.
    replaceByFifo(input);
    expectEndsOnSigterm(p, dir, readingThreadStarted(dir, p.key));
    Vontrix_Project_Terminate(p.key.c_str());
}

TEST(WorkerSignal, SigtermEndsARunWhoseInputWentSilentAndItsRecordsStayReadable) {
    const std::string data = vt::readFile(longTs());
    StallingHttpServer server(data);
    vt::TempDir dir("signal_http");
    wt::Project p = wt::createProject(server.url(), dir, "silent_run_" + std::to_string(getpid()));
    ASSERT_EQ(p.create_result, 0);
    VontrixCheckSelection checks{};
    checks.video[VONTRIX_VIDEO_CHECK_BLACKNESS] = 1;
    // No time-outs: without the signal the run would wait for data for ever.
    ASSERT_EQ(wt::initProject(p, wt::analysisSettings(p, ANALYSE_VIDEO), &checks), 0);
    // Waiting for data: once the run has analysed past its probe, its connection gets nothing
    // more, and the frame count stands. Stalling at a fixed point could catch a loaded run
    // still probing, where FFmpeg waits for data before any frame.
    int64_t frames = 0;
    expectEndsOnSigterm(p, dir, [&] {
        if (server.stalled() == 0) {
            if (framesWritten(p.key) > 100) server.stall();
            return false;
        }
        const int64_t now = framesWritten(p.key);
        const bool standing = now > 100 && now == frames;
        frames = now;
        if (!standing) std::this_thread::sleep_for(500ms);
        return standing;
    });
    // Every record counted is there to read.
    frames = framesWritten(p.key);
    ASSERT_GT(frames, 100);
    VontrixFrameResult last{};
    last.kind = VONTRIX_RESULT_VIDEO;
    last.frame = frames - 1;
    EXPECT_EQ(Vontrix_GetFrameResult(p.key.c_str(), &last), 0);
    int64_t number = -1;
    std::memcpy(&number, last.result, sizeof number);
    EXPECT_EQ(number, frames - 1);
    Vontrix_Project_Terminate(p.key.c_str());
}

TEST(WorkerSignal, SigtermEndsAPlayingRun) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const vt::fs::path clip = vt::makeMedia(
        "signal_play.mkv",
        "-f lavfi -i testsrc2=s=320x240:r=25:d=60 -f lavfi -i sine=frequency=440:d=60 -c:v ffv1 "
        "-c:a pcm_s16le");
    vt::TempDir dir("signal_play");
    wt::Project p = wt::createProject(clip.string(), dir, "play_run_" + std::to_string(getpid()));
    ASSERT_EQ(p.create_result, 0);
    ASSERT_EQ(wt::initProject(p, wt::analysisSettings(p, DISPLAY_VIDEO | DISPLAY_AUDIO |
                                                             ANALYSIS_MODE_STATUS_OUTPUT)),
              0);
    // Playing: the status line reports a running clock.
    expectEndsOnSigterm(p, dir, [&] {
        char text[256] = {};
        return Vontrix_GetRealtimeStatusInfo(p.key.c_str(), text) == 0 &&
               std::string(text).rfind("clock: 0:0", 0) == 0;
    });
    Vontrix_Project_Terminate(p.key.c_str());
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
