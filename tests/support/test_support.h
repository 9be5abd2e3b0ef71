// Helpers shared by the test programs: scratch folders, shell commands, media made by ffmpeg.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// Reads a whole file.
std::string readFile(const fs::path& path);

}  // namespace vt
