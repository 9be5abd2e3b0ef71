// Helpers shared by the test programs: scratch folders, card kit files, shell commands, media
// made by ffmpeg, waits and the worker processes of a project.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace vt {

namespace fs = std::filesystem;

// A fresh folder below the test program's work folder, removed when it goes out of scope.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }
    // Folder text with a trailing '/', as the library stores folders.
    std::string dir() const { return m_path.string() + "/"; }

  private:
    fs::path m_path;
};

// A card kit file (the simulated cards and ports) in a folder of its own, named by
// VONTRIX_CARDKIT_FILE while the object lives.
class CardKitFile {
  public:
    explicit CardKitFile(const std::string& text);
    ~CardKitFile();
    CardKitFile(const CardKitFile&) = delete;
    CardKitFile& operator=(const CardKitFile&) = delete;
    // Adds lines to the file.
    void append(const std::string& text) const;

  private:
    fs::path file() const { return m_dir / "kit.txt"; }
    TempDir m_dir{"cardkit"};
};

struct CommandResult {
    int exit_code = -1;  // -1 when the command could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs a shell command and collects its output.
CommandResult run(const std::string& command);

// Quotes a text for the shell.
std::string shellQuote(const std::string& text);

// Makes a media file with the ffmpeg command: "ffmpeg -y <args> <out>"; fails the test on error.
// The file is kept in a cache folder shared by the test program, keyed by args and name,
// so that several tests can ask for the same clip.
fs::path makeMedia(const std::string& name, const std::string& ffmpegArgs);

// Folder where the built programs and the library lie.
fs::path binDir();

// Folder of the current test program's scratch files.
fs::path workDir();

// The source tree the test programs were built from.
fs::path sourceDir();

// Reads a whole file.
std::string readFile(const fs::path& path);

// A loopback TCP port free now for a server this test starts soon after. It lies below the
// range the system hands out to client sockets, which other tests open all the time and which
// can take a port between a probe and the server's own listen. Never the same twice in a process.
int freeServerPort();

// Polls until done() holds, every `poll`, or until `limit` passed; whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll);

// The worker processes running for a project key: their command line is the worker program
// and the key.
std::vector<pid_t> workerPids(const std::string& key);

// RGB24 pixels of an image file as ffmpeg decodes it (empty when it cannot).
std::string imageRgb(const fs::path& image);

// PSNR of two equally sized 8-bit pixel strings in dB (99 when equal, 0 when sizes differ).
double psnr(const std::string& a, const std::string& b);

// A TCP socket listening on 127.0.0.1 at a port the system chose (written to *port), or -1.
int listenOnLoopback(int* port, int backlog);

// The pid of the worker running for a project key, or -1.
pid_t workerPid(const std::string& key);

// The pid of a project's worker once it runs its own program, or -1 after `limit`. A Start
// answers once the child is made, which on a loaded machine can be before it runs the worker.
pid_t waitForWorkerPid(const std::string& key,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vt
