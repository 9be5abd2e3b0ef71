// Project files of every layout the library has written, made by the test from the documented
// layouts, and small helpers for project tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VontrixAPI.h"

namespace pt {

std::u16string wide(const std::string& text);
std::string narrow(const char16_t* text);

// A folder text in a buffer with room for the separator the library appends.
struct FolderText {
    char16_t text[300] = {};
    explicit FolderText(const std::string& folder);
};

// What a fixture project holds.
struct FixtureProject {
    std::string key;
    std::string input;
    std::string folder;      // stored output folder, ending with "/"
    std::string video_guid;  // decoding options' video sub-stream GUID
    std::string format_name = "mov,mp4,m4a,3gp,3g2,mj2";
    int64_t file_size = 1000000;
    int32_t duration_s = 100;
    int32_t rate_num = 25;
    int32_t rate_den = 1;
    int32_t chunks = 0;          // decoding options processes_per_file
    uint32_t analysis_mode = 0;  // slot and decoding options mode
    uint32_t is_analysis_project = 0;
    int32_t stale_pid = 0;  // a worker id left in the file
};

// The current slot image of a fixture project: one video stream (video_guid) and one audio stream.
std::vector<uint8_t> slotImage(const FixtureProject& p);

// Layouts a project file can have.
enum class Layout { V4, V3, V2, V1, V0, Headerless, Short };

// Writes the project file of p in the given layout to path. bodyLength 0: the layout's own.
void writeProjectFile(const std::string& path, const FixtureProject& p, Layout layout,
                      size_t bodyLength = 0, int32_t headVersion = 0);

}  // namespace pt
