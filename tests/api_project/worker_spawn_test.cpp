// What a worker inherits from the process that starts it: nothing but its key. Started from a
// thread that blocks SIGTERM (as the service's threads do) it still ends with 123 on SIGTERM,
// and it holds none of its starter's descriptors, sockets least of all.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "VontrixAPI.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Our VontrixConsole children started for the key.
std::vector<pid_t> workers(const std::string& key) {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        // Only directories named entirely in digits are processes; the other entries of /proc are
        // passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = vt::readFile(e.path() / "stat");
        // The name in stat stands in parentheses and may hold spaces or parentheses itself, so the
        // last ')' closes it. The state letter follows two characters later, then the parent's
        // pid.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
        const std::string cmdline = vt::readFile(e.path() / "cmdline");
        // Arguments in cmdline are separated by NUL bytes, so a NUL in front of the key finds an
        // argument that begins with it, not the key in the middle of a path. A longer key with the
        // same beginning would match too. Zombies are left out because they have ended and only
        // wait to be reaped.
        if (stat.substr(open + 1, close - open - 1) == "VontrixConsole" && ppid == getpid() &&
            state != 'Z' && cmdline.find(std::string(1, '\0') + key) != std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// The "SigBlk:" or "SigIgn:" mask of a process, as hex text.
std::string signalMask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    // Reached when the status file cannot be read, for example because the process is gone, or
    // lacks the field. Callers must test for it before they parse the text as hex.
    return "?";
}

TEST(WorkerSpawn, AWorkerStartsWithDefaultSignalsAndNoInheritedDescriptors) {
    char16_t install[512] = {};
    const std::u16string bin = pt::wide(vt::binDir().string() + "/");
    // The array starts zeroed, so the copied path is terminated as long as it stays under 512
    // units; each unit takes two bytes.
    std::memcpy(install, bin.data(), bin.size() * 2);
    ASSERT_EQ(Vontrix_Init_DLL(install), 0);
    const fs::path clip =
        vt::makeMedia("long.mp4",
                      "-f lavfi -i testsrc=size=640x360:rate=25:duration=300 -c:v libx264 "
                      "-preset ultrafast -pix_fmt yuv420p");
    vt::TempDir dir("spawn");
    pt::FolderText folder(dir.path().string());
    auto info = std::make_unique<VontrixProjectInfo>();
    const std::u16string input = pt::wide(clip.string());
    ASSERT_EQ(Vontrix_Project_Create(input.c_str(), folder.text, info.get(), "spawned", nullptr,
                                     nullptr, VONTRIX_CREATE_WITH_REUSE),
              0);
    auto settings = std::make_unique<VontrixAnalysisSettings>();
    std::memset(settings.get(), 0, sizeof *settings);
    std::memcpy(settings->video_sub_guid, info->streams[0].sub_guid, 40);
    settings->analysis_mode = ANALYSE_VIDEO;
    VontrixCheckSelection selection{};
    ASSERT_EQ(Vontrix_Project_Init("spawned", settings.get(), &selection, nullptr), 0);

    // A listening socket and a pipe that a careless start would hand on.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and parallel runs do not collide.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    int channel[2];
    // Neither the socket nor the pipe is marked close-on-exec, so a plain fork and exec would pass
    // them to the worker. They stay open until the start call has returned.
    ASSERT_EQ(pipe(channel), 0);

    int32_t started = -1;
    // The signal mask belongs to a thread, and a child takes that of the thread that forks it. A
    // thread of its own gives the start a mask with SIGTERM and SIGINT blocked, while the test's
    // main thread keeps its own.
    std::thread starter([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGINT);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        started = Vontrix_Project_Start("spawned");
    });
    starter.join();
    close(listener);
    close(channel[0]);
    close(channel[1]);
    ASSERT_EQ(started, 0);
    std::vector<pid_t> running = workers("spawned");
    ASSERT_EQ(running.size(), 1u);
    const pid_t worker = running[0];

    EXPECT_EQ(signalMask(worker, "SigBlk"), "0000000000000000");
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(worker) + "/fd")) {
        // A descriptor may close between the listing and the reading of its link; the error code
        // keeps that from throwing and leaves an empty target.
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        const int number = std::stoi(fd.path().filename().string());
        EXPECT_EQ(target.find("socket:"), std::string::npos) << number << " " << target;
        EXPECT_EQ(target.find("pipe:"), std::string::npos) << number << " " << target;
        if (number <= 2) {
            EXPECT_EQ(target, "/dev/null") << number;
        }
    }

    // SIGTERM once the worker has set up its handler (SigCgt: signals with a handler).
    for (int i = 0; i < 1000; ++i) {
        const std::string caught = signalMask(worker, "SigCgt");
        // Bit n-1 stands for signal n, so SIGTERM (15) is 0x4000. Sent before the handler is
        // there, the signal would kill the worker by default action and the exit code below could
        // not appear.
        if (caught != "?" && (std::stoull(caught, nullptr, 16) & (1ull << (SIGTERM - 1))) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(kill(worker, SIGTERM), 0);
    int status = 0;
    pid_t ended = 0;
    // Polling with WNOHANG limits the wait to about 10 seconds, so a worker that ignores the
    // signal fails the test instead of hanging it.
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = waitpid(worker, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) kill(worker, SIGKILL);
    ASSERT_EQ(ended, worker) << "SIGTERM did not end the worker";
    // True only for a worker that exited by itself; one killed directly by the signal would have
    // no exit code to compare.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 123);
    EXPECT_EQ(Vontrix_Project_Terminate("spawned"), 0);
}

}  // namespace
