// Drives one project through the library as the service does: create (with its format
// probe), initialise, start and wait for the worker VontrixConsole.
#pragma once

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

// Creates a project for input in folder (probe included). connection_timeout_ms: null = none.
Project createProject(const std::string& input, const vt::TempDir& folder, const std::string& name,
                      const int32_t* connection_timeout_ms = nullptr);

// Settings analysing the first video stream and every audio stream (those the mode asks for).
VontrixAnalysisSettings analysisSettings(const Project& p, uint32_t mode, int eof_timeout_ms = 0);

// Initialises the project with the settings and an empty check selection; Init's result.
int initProject(const Project& p, const VontrixAnalysisSettings& settings);

// Initialises and starts; waits until finished or until timeout_s. Returns the last status.
VontrixProjectInfo runToEnd(const Project& p, const VontrixAnalysisSettings& settings,
                            int timeout_s);

std::u16string toU16(const std::string& s);

}  // namespace wt
