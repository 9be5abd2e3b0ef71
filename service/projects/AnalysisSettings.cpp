#include "AnalysisSettings.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace sarnel::projects {

namespace {

// Mode bits as the library names them.
constexpr uint32_t kModeAnalyseVideo = ANALYSE_VIDEO;
constexpr uint32_t kModeAnalyseAudio = ANALYSE_AUDIO;
constexpr uint32_t kModeRealtimeInput = ANALYSIS_MODE_STATUS_OUTPUT;

// Live input: fixed time-outs (ms) and priority.
constexpr int32_t kRealtimeTimeoutMs = 10000;
constexpr int32_t kRealtimeStartupTimeoutMs = 10000;
constexpr int32_t kRealtimePerformancePriority = 10;

// Images of the check selection: JPEG thumbnails of 160 x 100 every 201 frames (runtime
// thumbnails), and at most 200 event images a run.
constexpr int32_t kEventImageStoreMode = VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG;
constexpr int32_t kEventImageWidth = 160;
constexpr int32_t kEventImageHeight = 100;
constexpr int32_t kThumbIntervalFrames = 200;
constexpr int32_t kMaxEventImages = 200;

// Byte offsets of the analysis settings, from the library's record.
constexpr size_t kVideoSubGuid = offsetof(VontrixAnalysisSettings, video_sub_guid);
constexpr size_t kAudioSubGuids = offsetof(VontrixAnalysisSettings, audio_sub_guids);
constexpr size_t kSubGuidSize = sizeof(VontrixAnalysisSettings::video_sub_guid);
constexpr size_t kAudioProgramGuid = offsetof(VontrixAnalysisSettings, audio_program_guid);
constexpr size_t kAudioProgramGuidRoom = sizeof(VontrixAnalysisSettings::audio_program_guid);
constexpr size_t kLoudnessProgramCount = offsetof(VontrixAnalysisSettings, audio_block);
constexpr size_t kLoudnessPrograms = kLoudnessProgramCount + 4;
constexpr size_t kLoudnessBlockSize = 135;  // front, surround, excluded: 45 bytes each
constexpr size_t kLoudnessTextSize = 45;
constexpr size_t kAnalysisMode = offsetof(VontrixAnalysisSettings, analysis_mode);
constexpr size_t kRealtimeTimeout = offsetof(VontrixAnalysisSettings, decoding_eof_timeout_ms);
constexpr size_t kStartupTimeout = offsetof(VontrixAnalysisSettings, connection_timeout_ms);
constexpr size_t kPerformancePriority = offsetof(VontrixAnalysisSettings, performance_priority);
constexpr size_t kFirstFrame = offsetof(VontrixAnalysisSettings, decoding_offset_frames);
constexpr size_t kFrameCount = offsetof(VontrixAnalysisSettings, decoding_duration_frames);
constexpr size_t kQcSettings = offsetof(VontrixAnalysisSettings, qc_paramter_settings);

// Setting words by index.
enum QcWord : size_t {
    kQcLoudnessStartOffset = QC_SETTING_AUDIO_LOUDNESS_START_OFFSET_MS,
    kQcLoudnessDuration = QC_SETTING_AUDIO_LOUDNESS_DURATION_MS,
    kQcLowpassFilter = QC_SETTING_VIDEO_ACTIVATE_EBU103V2_LOWPASS_FILTER,
    kQcHdrFullRange = QC_SETTING_VIDEO_USE_HDR_FULL_RANGE,
    kQcHdrMaxfallY = QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXFALL,
    kQcHdrMaxcllY = QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXCLL,
    kQcChunksPerFile = QC_SETTING_CHUNKS_PER_FILE,
    kQcGpuPreprocessing = QC_SETTING_USE_GPU_PREPROCESSING,
    kQcBlankingLevel = 9,
    kQcPriorityClass = QC_SETTING_PROCESS_PRIORITY_CLASS,
    kQcDeadPixelComplexity = 11,
    kQcDeadPixelDistance = 12,
    kQcDeadPixelMaxDeviation = 13,
    kQcDeadPixelMinDeviation = 14,
    kQcDeadPixelSingleFrame = 15,
    kQcUseCache = 16,
    kQcPseStandard = 17,
    kQcColorPrimaries = QC_SETTING_COLOR_PRIMARIES,
    kQcTransferCharacteristics = QC_SETTING_TRANSFER_CHARACTERISTICS,
};

// Check selection words by index.
enum SelectionWord : size_t {
    kSelVideoFirst = 0,  // 48 words by video check id
    kSelAnalysisInterval = offsetof(VontrixCheckSelection, analysis_frame_filter) / 4,
    kSelAnalysisLineOffset = 49,
    kSelStoreMode = 50,
    kSelThumbWidth = 51,
    kSelThumbHeight = 52,
    kSelThumbInterval = 53,
    kSelMaxEventImages = 54,
    kSelLumaHeadroom = offsetof(VontrixCheckSelection, luma_headroom_level) / 4,
    kSelLumaFootroom = 56,
    kSelChromaHeadroom = 57,
    kSelAudioFirst = offsetof(VontrixCheckSelection, audio_0_8) / 4,  // 29 words by audio check id
    kSelAudioIntegrationTime = offsetof(VontrixCheckSelection, audio_integration_time) / 4,
};

// Still images: 8 slots of 262 UTF-16 units, then the count.
constexpr size_t kStillImageCount = 4192;

static_assert(sizeof(VontrixAnalysisSettings) == 35524);
static_assert(sizeof(VontrixCheckSelection) == 428);
static_assert(sizeof(StillImageRecord) == 4200);  // 4,196 bytes and alignment padding

// Writes into a record's bytes at the offsets above.
class RecordBytes {
  public:
    template <typename Record>
    explicit RecordBytes(Record& record)
        : m_bytes(reinterpret_cast<uint8_t*>(&record)), m_size(sizeof record) {}

    void word(size_t offset, int32_t value) {
        std::memcpy(at(offset, sizeof value), &value, sizeof value);
    }
    int32_t word(size_t offset) const {
        int32_t value;
        std::memcpy(&value, m_bytes + offset, sizeof value);
        return value;
    }
    // At most size - 1 bytes and a terminator.
    void terminated(size_t offset, size_t size, const std::string& text) {
        const size_t n = std::min(text.size(), size - 1);
        uint8_t* field = at(offset, size);
        std::memcpy(field, text.data(), n);
        std::memset(field + n, 0, size - n);
    }
    // strncpy semantics: no terminator when the text fills the field.
    void padded(size_t offset, size_t size, const std::string& text) {
        const size_t n = std::min(text.size(), size);
        uint8_t* field = at(offset, size);
        std::memcpy(field, text.data(), n);
        std::memset(field + n, 0, size - n);
    }
    std::string text(size_t offset, size_t size) const {
        const auto* begin = reinterpret_cast<const char*>(m_bytes + offset);
        return std::string(begin, strnlen(begin, size));
    }
    void wide(size_t offset, const std::u16string& text) {
        uint8_t* field = at(offset, (text.size() + 1) * sizeof(char16_t));
        std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    }

  private:
    uint8_t* at(size_t offset, size_t size) {
        if (offset + size > m_size) throw std::out_of_range("record field out of range");
        return m_bytes + offset;
    }
    uint8_t* m_bytes;
    size_t m_size;
};

struct CodeName {
    const char* name;
    int32_t code;
};

// ITU-T H.273 code points; the older 601/470/240M names all map to the 601 primaries.
constexpr CodeName kPrimaries[] = {
    {"BT.601 PAL", 6},        {"BT.601 NTSC", 6}, {"BT.601", 6},      {"BT.470 System M", 6},
    {"BT.470 System B/G", 6}, {"SMPTE 240M", 6},  {"SMPTE 274M", 1},  {"BT.709", 1},
    {"BT.2020", 9},           {"DCI P3", 11},     {"Display P3", 12},
};
constexpr CodeName kTransfers[] = {
    {"PQ", 16},
    {"HLG", 18},
    {"BT.709", 1},
    {"SMPTE 274M", 1},
    {"BT.601 PAL", 1},
    {"BT.601 NTSC", 1},
    {"BT.601", 1},
    {"BT.470 System M", 1},
    {"BT.470 System B/G", 1},
};

template <size_t N>
int32_t lookUp(const CodeName (&table)[N], const std::string& name) {
    for (const auto& row : table)
        if (Poco::icompare(name, std::string(row.name)) == 0) return row.code;
    return -1;
}

void selectStreams(const StartValues& values, const std::vector<StreamChoice>& streams,
                   AnalysisRecords& records, Poco::Logger& logger) {
    RecordBytes settings(records.settings);
    int audioCount = 0;
    int channelSum = 0;
    for (const auto& e : streams) {
        if (e.program != values.programId) continue;
        if (e.kind == 0) {
            // A later video stream of the same program replaces an earlier one.
            settings.terminated(kVideoSubGuid, kSubGuidSize, e.subGuid);
            records.videoTaken = true;
        } else if (e.kind == 1) {
            // An ignored stream's channels stay counted.
            channelSum += e.channels;
            if (audioCount >= kMaxAudioStreams) {
                poco_error(logger, "Number of audio streams exceded on stream " +
                                       std::to_string(audioCount) + " ignoring stream");
            } else if (channelSum > kMaxAudioChannels) {
                poco_error(logger, "Number of audio channels exceded on stream " +
                                       std::to_string(audioCount) + " ignoring stream");
            } else {
                settings.terminated(kAudioSubGuids + kSubGuidSize * audioCount, kSubGuidSize,
                                    e.subGuid);
                ++audioCount;
            }
        } else {
            poco_warning(logger, "Unknown codec_type " + std::to_string(e.kind));
        }
    }
    records.audioTaken = audioCount;
    if (!records.videoTaken && audioCount == 0) {
        poco_error(logger, "No streams found for program " + std::to_string(values.programId));
        throw StartValuesError(1, "internal error");
    }
    if (audioCount > 0) {
        // A cut name would not match the result files GetResults looks for.
        if (values.audioProgramGuid.size() >= kAudioProgramGuidRoom)
            throw StartValuesError(6, "Project id too long for audio analysis");
        settings.terminated(kAudioProgramGuid, kAudioProgramGuidRoom, values.audioProgramGuid);
    }
    poco_information(logger, "Analyze");
}

uint32_t selectChecks(const StartValues& values, AnalysisRecords& records) {
    RecordBytes checks(records.checks);
    uint32_t mode = 0;
    if (records.videoTaken) {
        for (int id = 0; id < kVideoCheckCount; ++id) {
            if (!values.videoChecks[id]) continue;
            checks.word(4 * (kSelVideoFirst + id), values.gpuChecks.count(id) ? 2 : 1);
            mode |= kModeAnalyseVideo;
        }
    }
    if (records.audioTaken > 0) {
        for (int id = 0; id < kAudioCheckCount; ++id) {
            if (!values.audioChecks[id]) continue;
            checks.word(4 * (kSelAudioFirst + id), 1);
            mode |= kModeAnalyseAudio;
        }
    }
    return mode;
}

void fillLoudnessPrograms(const StartValues& values, AnalysisRecords& records,
                          Poco::Logger& logger) {
    RecordBytes settings(records.settings);
    const int32_t n = static_cast<int32_t>(
        std::min<size_t>(values.loudnessPrograms.size(), kMaxLoudnessPrograms));
    settings.word(kLoudnessProgramCount, n);
    for (int32_t j = 0; j < n; ++j) {
        const size_t block = kLoudnessPrograms + kLoudnessBlockSize * j;
        settings.padded(block, kLoudnessTextSize, values.loudnessPrograms[j].front);
        settings.padded(block + kLoudnessTextSize, kLoudnessTextSize,
                        values.loudnessPrograms[j].surround);
    }
    if (n == 0 && records.audioTaken > 0) {
        poco_error(logger, "No loudness programs configured for analysis");
    }
    if (!logger.information()) return;
    for (int j = 0; j < kMaxLoudnessPrograms; ++j) {
        const size_t block = kLoudnessPrograms + kLoudnessBlockSize * j;
        logger.information(
            "loudness " + std::to_string(j) + " front: " + settings.text(block, kLoudnessTextSize) +
                " surround: " + settings.text(block + kLoudnessTextSize, kLoudnessTextSize),
            __FILE__, __LINE__);
    }
}

void fillSelectionWords(const StartValues& values, AnalysisRecords& records) {
    RecordBytes checks(records.checks);
    const std::pair<size_t, int32_t> words[] = {
        {kSelAnalysisInterval, values.analysisInterval},
        {kSelAnalysisLineOffset, values.analysisLineOffset},
        {kSelStoreMode, kEventImageStoreMode},
        {kSelThumbWidth, kEventImageWidth},
        {kSelThumbHeight, kEventImageHeight},
        {kSelThumbInterval, kThumbIntervalFrames},
        {kSelMaxEventImages, kMaxEventImages},
        {kSelLumaHeadroom, values.lumaHeadroomLevel},
        {kSelLumaFootroom, values.lumaFootroomLevel},
        {kSelChromaHeadroom, values.chromaHeadroomLevel},
        {kSelAudioIntegrationTime, values.audioIntegrationTime},
    };
    for (const auto& [index, value] : words) checks.word(4 * index, value);
}

// A still image that does not fit the record is refused rather than written past its slot.
void fillStillImages(const StartValues& values, AnalysisRecords& records) {
    RecordBytes still(records.stillImages);
    if (values.stillImages.size() > static_cast<size_t>(kMaxStillImages))
        throw StartValuesError(6, "At most 8 still images can be given");
    for (const auto& image : values.stillImages) {
        if (image.position < 0 || image.position >= kMaxStillImages)
            throw StartValuesError(
                6, "Still image position " + std::to_string(image.position) + " is outside 0-7");
        if (image.path.size() >= kStillImagePathUnits)
            throw StartValuesError(6, "Still image path is longer than 261 characters");
        still.wide(image.position * kStillImagePathUnits * sizeof(char16_t), image.path);
    }
    still.word(kStillImageCount, static_cast<int32_t>(values.stillImages.size()));
}

void fillColour(const StartValues& values, AnalysisRecords& records, Poco::Logger& logger) {
    RecordBytes settings(records.settings);
    int32_t primaries = 0;
    int32_t transfer = 0;
    if (!values.hasJsonBody)
        throw StartValuesError(6, "Start needs a POST request with a JSON body");
    Poco::JSON::Object::Ptr info;
    if (!values.videoFileInfo.empty()) {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(values.videoFileInfo);
        // Anything but an object (an array, a number) fails the request here.
        if (!parsed.isEmpty()) info = parsed.extract<Poco::JSON::Object::Ptr>();
    }
    if (!info) {
        poco_warning(logger, "Analysis starting without extra video file information.");
    } else {
        if (info->has("Color_primaries"))
            primaries = colorPrimariesCode(info->get("Color_primaries").convert<std::string>());
        if (info->has("Transfer_characteristics"))
            transfer = transferCharacteristicsCode(
                info->get("Transfer_characteristics").convert<std::string>());
    }
    if (values.colorPrimaries != -1) primaries = values.colorPrimaries;
    if (values.transferCharacteristics != -1) transfer = values.transferCharacteristics;
    settings.word(kQcSettings + 4 * kQcColorPrimaries, primaries);
    settings.word(kQcSettings + 4 * kQcTransferCharacteristics, transfer);
}

void fillRunWords(const StartValues& values, uint32_t checkMode, AnalysisRecords& records,
                  Poco::Logger& logger) {
    RecordBytes settings(records.settings);
    if (values.isDekTecInput) {
        settings.word(kAnalysisMode, static_cast<int32_t>(kModeRealtimeInput | checkMode));
        settings.word(kRealtimeTimeout, kRealtimeTimeoutMs);
        settings.word(kStartupTimeout, kRealtimeStartupTimeoutMs);
        settings.word(kPerformancePriority, kRealtimePerformancePriority);
        return;
    }
    settings.word(kAnalysisMode, static_cast<int32_t>(checkMode));
    settings.word(kRealtimeTimeout, 0);
    settings.word(kStartupTimeout, values.startUpTimeout);
    settings.word(kPerformancePriority, values.performancePriority);
    settings.word(kFirstFrame, static_cast<int32_t>(values.first));
    settings.word(kFrameCount, static_cast<int32_t>(values.count));
    const std::pair<QcWord, int32_t> qc[] = {
        {kQcLoudnessStartOffset, values.loudnessStartOffsetMs},
        {kQcLoudnessDuration, values.loudnessDurationMs},
        {kQcLowpassFilter, values.useFilter},
        {kQcHdrFullRange, values.hdrRange == 1 ? 1 : 0},
        {kQcHdrMaxfallY, values.hdrMaxfallMaxcll == 2 ? 1 : 0},
        {kQcHdrMaxcllY, values.hdrMaxfallMaxcll == 2 ? 1 : 0},
        {kQcChunksPerFile, values.chunks},
        {kQcGpuPreprocessing, values.useGpuPreproc},
        {kQcBlankingLevel, values.blankingLevel},
        {kQcPriorityClass, values.threadPriority},
        {kQcDeadPixelComplexity, values.deadPixelComplexity},
        {kQcDeadPixelDistance, values.deadPixelDistanceSurrounding},
        {kQcDeadPixelMaxDeviation, values.deadPixelMaxDeviation},
        {kQcDeadPixelMinDeviation, values.deadPixelMinDeviation},
        {kQcDeadPixelSingleFrame, values.deadPixelSingleFrameCheck},
        {kQcUseCache, values.useCache ? 1 : 0},
        {kQcPseStandard, values.pseStandard},
    };
    for (const auto& [index, value] : qc) settings.word(kQcSettings + 4 * index, value);
    poco_information(logger, "QC_SETTING_CHUNKS_PER_FILE: " + std::to_string(values.chunks));
}

}  // namespace

int32_t colorPrimariesCode(const std::string& name) { return lookUp(kPrimaries, name); }

int32_t transferCharacteristicsCode(const std::string& name) { return lookUp(kTransfers, name); }

void fillAnalysisRecords(const StartValues& values, const std::vector<StreamChoice>& streams,
                         AnalysisRecords& records, Poco::Logger& logger) {
    std::memset(&records.settings, 0, sizeof records.settings);
    std::memset(&records.checks, 0, sizeof records.checks);
    std::memset(&records.stillImages, 0, sizeof records.stillImages);
    records.videoTaken = false;
    records.audioTaken = 0;

    selectStreams(values, streams, records, logger);
    const uint32_t checkMode = selectChecks(values, records);
    fillLoudnessPrograms(values, records, logger);
    fillSelectionWords(values, records);
    fillStillImages(values, records);
    fillColour(values, records, logger);
    fillRunWords(values, checkMode, records, logger);

    if (logger.debug()) {
        const RecordBytes settings(records.settings);
        logger.debug("Performance_priority: [" + std::to_string(values.performancePriority) + "]",
                     __FILE__, __LINE__);
        logger.debug(
            "Colour Primaries:[" +
                std::to_string(settings.word(kQcSettings + 4 * kQcColorPrimaries)) +
                "] Transfer characteristics:[" +
                std::to_string(settings.word(kQcSettings + 4 * kQcTransferCharacteristics)) + "]",
            __FILE__, __LINE__);
    }
}

}  // namespace sarnel::projects
