/*
 * Gives the tests their shared groundwork: folders, generated media, shell commands, ports, worker
 * lookup and picture comparison. Folders and cached media lie under workDir, which is separate for
 * each test program. makeMedia and imageRgb build ffmpeg command lines with shellQuote and pass
 * them to run. The waiting functions poll: waitForWorkerPid is waitUntil around a search of /proc.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <mutex>
#include <random>
#include <set>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt {

fs::path binDir() { return fs::path(VONTRIX_TEST_BUILD_DIR) / "install" / "bin"; }

fs::path sourceDir() { return VONTRIX_TEST_SOURCE_TREE; }

// <build>/testwork/<test program name>
fs::path workDir() {
    // The error code overload does not throw; when the link cannot be read, the folder is named
    // "unknown".
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    fs::path p =
        fs::path(VONTRIX_TEST_BUILD_DIR) / "testwork" / (ec ? "unknown" : exe.filename().string());
    fs::create_directories(p);
    return p;
}

// mkdtemp replaces the six X in place and creates the folder, so it needs a writable, terminated
// buffer. Tag "inst" gives a name such as inst.a1B2c3.
TempDir::TempDir(const std::string& tag) {
    fs::path base = workDir();
    std::string pattern = (base / (tag + ".XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = buf.data();
}

// Setting the variable to any value, even an empty one, keeps the folder for inspection. Errors go
// into ec because a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ec;
    if (!std::getenv("VONTRIX_KEEP_TEST_FILES")) fs::remove_all(m_path, ec);
}

// The text is written before the variable names the file. The environment belongs to the whole
// process and the destructor unsets the variable without restoring an older value, so keep one
// such object alive at a time.
CardKitFile::CardKitFile(const std::string& text) {
    append(text);
    setenv("VONTRIX_CARDKIT_FILE", file().c_str(), 1);
}

CardKitFile::~CardKitFile() { unsetenv("VONTRIX_CARDKIT_FILE"); }

void CardKitFile::append(const std::string& text) const {
    std::ofstream(file(), std::ios::app) << text;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'. Empty text becomes '', still one argument.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The added redirection binds to the last command of a list, so in "a; b" only b's error output is
// caught. The output is read to its end before pclose, so the command can write all of it.
// exit_code is -1 when the shell did not exit normally.
CommandResult run(const std::string& command) {
    CommandResult r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    int status = pclose(pipe);
    r.exit_code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

// The hash of arguments and name picks the folder, so changed arguments make a new file and equal
// ones reuse the old. ffmpegArgs reaches the shell as it is; callers quote what needs it. After a
// failure the returned path does not exist.
fs::path makeMedia(const std::string& name, const std::string& ffmpegArgs) {
    fs::path cache = workDir() / "media";
    fs::create_directories(cache);
    size_t key = std::hash<std::string>{}(ffmpegArgs + "|" + name);
    fs::path dir = cache / std::to_string(key);
    fs::path out = dir / name;
    if (fs::exists(out)) return out;
    fs::create_directories(dir);
    // ffmpeg writes under another name, and the rename follows only on success, so an interrupted
    // run never leaves half a file in the cache. The prefix keeps the extension, from which ffmpeg
    // chooses the format.
    fs::path part = dir / ("part." + name);
    CommandResult r = run("ffmpeg -hide_banner -loglevel error -nostdin -y " + ffmpegArgs + " " +
                          shellQuote(part.string()));
    if (r.exit_code != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << name << ": " << r.output;
        return out;
    }
    fs::rename(part, out);
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int freeServerPort() {
    int low = 32768;  // the usual start of the client range
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1) low = 32768;
        std::fclose(f);
    }
    // Stays below the range from which the kernel serves outgoing connections, so none of them
    // takes the port before the server binds it. With low = 32768 the choice is 16768 to 32767.
    const int first = std::max(1025, low - 16000), count = std::max(1, low - first);
    static std::mutex mutex;
    static std::set<int> given;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = first + static_cast<int>(random() % static_cast<unsigned>(count));
        // The probe below releases the port again, so this set is what keeps a second call from
        // giving it out too.
        if (given.count(port)) continue;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (!free) continue;
        given.insert(port);
        return port;
    }
    ADD_FAILURE() << "no free loopback port below " << low;
    return 0;
}

// The condition is checked before the clock, so one that already holds succeeds even with no time
// left, and a change during the last pause still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

std::vector<pid_t> workerPids(const std::string& key) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the entries with all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends meanwhile reads as empty.
        const std::string all = readFile(entry.path() / "cmdline");
        std::vector<std::string> args;
        std::stringstream split(all);
        // cmdline ends each argument with a zero byte. A worker shows exactly two, its program
        // path and the key, so the key must match as a whole.
        for (std::string arg; std::getline(split, arg, '\0');) args.push_back(arg);
        if (args.size() == 2 && fs::path(args[0]).filename() == "VontrixConsole" && args[1] == key)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

pid_t workerPid(const std::string& key) {
    const std::vector<pid_t> pids = workerPids(key);
    return pids.empty() ? -1 : pids.front();
}

// One frame as packed red, green and blue bytes without a header: a 4x2 picture gives 24 bytes.
std::string imageRgb(const fs::path& image) {
    return run("ffmpeg -v error -i " + shellQuote(image.string()) +
               " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
        .output;
}

// Pictures of different size, or empty ones, score 0, and identical ones 99 in place of infinity.
// If every byte is off by one, the result is 10 log10(65025), about 48.1 dB.
double psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        // Through uint8_t, because a signed char would read 255 as -1.
        const double d = double(uint8_t(a[k])) - double(uint8_t(b[k]));
        se += d * d;
    }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// The port field stays 0, so the kernel picks a free port and getsockname reads it back. The
// socket is returned listening and the caller must close it; *port is written only on success.
int listenOnLoopback(int* port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// pid holds the result of the latest search, so it is -1 after a timeout.
pid_t waitForWorkerPid(const std::string& key, std::chrono::milliseconds limit) {
    pid_t pid = -1;
    waitUntil([&] { return (pid = workerPid(key)) > 0; }, limit, std::chrono::milliseconds(10));
    return pid;
}

}  // namespace vt
