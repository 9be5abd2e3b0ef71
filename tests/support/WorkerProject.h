// Drives one project through the library as the service does: create (with its format
// probe), initialise, start and wait for the worker VontrixConsole.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "VontrixAPI.h"
#include "test_support.h"

namespace wt {

// Initialises the library once per test program with the build's installation folder.
void initLibrary();

struct Project {
    std::string key;
    std::string folder;  // output folder, with trailing '/'
    VontrixProjectInfo info{};
    int create_result = -1;

    std::vector<const VontrixStreamEntry*> allOfKind(int kind) const;
};

// Creates a project for input in folder (probe included). connection_timeout_ms: null = none;
// raw: the raw-input record of a live or raw-frame input, or none.
Project createProject(const std::string& input, const vt::TempDir& folder, const std::string& name,
                      const int32_t* connection_timeout_ms = nullptr,
                      const VontrixRawInputParameter* raw = nullptr);

// Settings analysing the first video stream and every audio stream (those the mode asks for).
VontrixAnalysisSettings analysisSettings(const Project& p, uint32_t mode, int eof_timeout_ms = 0);

// Initialises the project with the settings and the check selection (none: every check off);
// Init's result.
int initProject(const Project& p, const VontrixAnalysisSettings& settings,
                const VontrixCheckSelection* selection = nullptr);

// Starts the project's worker the way the service does: from a thread that blocks SIGTERM.
// Start's result.
int startWithSigtermBlocked(const Project& p);

// Polls the project's status until done(status) holds or limit passes; the last status.
VontrixProjectInfo waitForStatus(const std::string& key,
                                 const std::function<bool(const VontrixProjectInfo&)>& done,
                                 std::chrono::milliseconds limit);

// Initialises with the selection (none: every check off) and starts; waits until finished or
// until timeout_s. Returns the last status.
VontrixProjectInfo runToEnd(const Project& p, const VontrixAnalysisSettings& settings,
                            int timeout_s, const VontrixCheckSelection* selection = nullptr);

std::u16string toU16(const std::string& s);

}  // namespace wt
