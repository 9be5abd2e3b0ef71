// The project file: a 16-byte head and the slot image, in the project's output folder, named
// after the project key followed by "_project.bin". Older layouts are converted on load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vontrix/records.h"

namespace vontrix::project {

constexpr uint64_t kProjectFileMagic = 0xFFAAFFAAFFBBFFBBull;
constexpr int32_t kProjectFileVersion = 4;
constexpr size_t kProjectFileHeadSize = 16;
constexpr size_t kSlotImageSize = 798016;
constexpr size_t kVersion3BodySize = 790840;
constexpr size_t kVersion2ImageSize = 781864;
constexpr size_t kShortBodyLimit = 781584;     // bodies below this go through the short conversion
constexpr size_t kHeaderlessV0Limit = 794080;  // headless files below this are version 0
constexpr size_t kMinimumBodySize = 200192;    // shorter bodies do not load
constexpr size_t kOutputFolderOffset = 53928;  // place of `output_folder` in the slot image
constexpr const char* kProjectFileSuffix = "_project.bin";

// Writes the slot's project file when the slot runs an analysis or when forced. The file is
// written beside and renamed over the old one, so a reader never meets a torn file.
// key: the slot's key or a sub-stream GUID of it; the file is named after the slot's key.
// Results 0, 14, 25.
int32_t saveProjectFile(const char* key, bool force);

// Reads folder + fileName into slotImage (798,016 bytes, owned by the caller) and its project
// info into info. folder ends with a separator. Results 0, 14 (cannot open), 53 (too short,
// unknown version, or a stored key that is empty, invalid or not the one fileName names).
int32_t loadProjectFile(const std::string& folder, const std::string& fileName, uint8_t* slotImage,
                        VontrixProjectInfo* info);

// Conversions of older bodies (project_file_convert.cpp).
void convertProjectV3(const uint8_t* body, uint8_t* slotImage);
void convertProjectV2(const uint8_t* v2Image, uint8_t* slotImage);
void convertProjectV1(const uint8_t* body, uint8_t* v2Image);
void convertProjectV0(const uint8_t* body, uint8_t* v2Image);
void convertProjectHeaderless(const uint8_t* body, uint8_t* v2Image);
void convertProjectShort(const uint8_t* body, uint8_t* v2Image);

}  // namespace vontrix::project
