// Fills the three records a Start hands to Vontrix_Project_Init: the analysis settings, the
// check selection and the reference still images, field by field as the library names them.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "VontrixAPI.h"
#include "core/StartSettings.h"

namespace Poco {
class Logger;
}

namespace sarnel::projects {

constexpr int kVideoCheckCount = VONTRIX_VIDEO_CHECK_END;
constexpr int kAudioCheckCount = VONTRIX_AUDIO_CHECK_END;
constexpr int kMaxAudioChannels = 16;  // channels over all analysed audio streams

// One stream of the project as the format probe described it.
struct StreamChoice {
    std::string subGuid;
    int32_t kind = -1;  // 0 video, 1 audio, other media types keep their own number
    int32_t program = 0;
    int32_t channels = 0;
};

struct LoudnessProgramText {
    std::string front;
    std::string surround;
};

struct StillImageRef {
    int64_t position = 0;  // slot 0-7
    std::u16string path;
};

// Everything of a Start request that goes into the records.
struct StartValues {
    int32_t programId = -1;
    bool isDekTecInput = false;
    std::string audioProgramGuid;  // id + "_" + program + "_A"
    core::StartSettings settings = core::defaultStartSettings();
    int64_t first = 0;
    int64_t count = -1;
    int32_t threadPriority = 32768;  // configuration "thread_priority"
    bool useCache = false;           // configuration "use_cache"
    bool videoChecks[kVideoCheckCount] = {};
    bool audioChecks[kAudioCheckCount] = {};
    std::set<int32_t> gpuChecks;  // video check ids to run on the GPU
    std::vector<LoudnessProgramText> loudnessPrograms;
    std::vector<StillImageRef> stillImages;
    bool hasJsonBody = true;
    std::string videoFileInfo;  // the body's "video_file_info" as text; empty when absent
};

// A Start that cannot be put into the records; code and message go to the client.
class StartValuesError : public std::runtime_error {
  public:
    StartValuesError(int32_t code, const std::string& message)
        : std::runtime_error(message), m_code(code) {}
    int32_t code() const { return m_code; }

  private:
    int32_t m_code;
};

struct AnalysisRecords {
    VontrixAnalysisSettings settings;
    VontrixCheckSelection checks;
    VontrixStillImageDetails stillImages;
    bool videoTaken = false;
    int audioTaken = 0;
};

// Zeroes and fills the records. Throws StartValuesError when the program has no stream to
// analyse or a still image does not fit its record, and Poco's JSON errors for a
// "video_file_info" that is not a JSON object.
void fillAnalysisRecords(const StartValues& values, const std::vector<StreamChoice>& streams,
                         AnalysisRecords& records, Poco::Logger& logger);

// Colour code points of a "video_file_info" text ("BT.709" -> 1, ...); -1 when unknown.
int32_t colorPrimariesCode(const std::string& name);
int32_t transferCharacteristicsCode(const std::string& name);

}  // namespace sarnel::projects
