/*
 * Translates a start request and the chosen streams into the fixed-layout records that the
 * analysis library takes. fillAnalysisRecords clears the records and runs the steps in an order
 * that matters: stream selection decides which checks can be switched on, the checks give the
 * analysis mode, and the mode sets the limit for chunks. Later steps overwrite words of earlier
 * ones, so the colour and run words come after the general settings table. A request that cannot
 * be run is refused with an exception, which leaves the records partly filled.
 */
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
// The library's status-output bit is what marks a live run here; fillRunWords adds it to the check
// bits.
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

// A change in the library's header or in structure packing stops the build here, instead of
// shifting fields at run time.
static_assert(sizeof(VontrixAnalysisSettings) == 35524);
static_assert(sizeof(VontrixCheckSelection) == 428);

// A text into a fixed field: at most size - 1 bytes and a terminator.
template <size_t N>
void putTerminated(char (&field)[N], const std::string& text) {
    // One byte is kept back for the terminator: a 10-byte text in an 8-byte field keeps 7 bytes
    // and a zero. The rest of the field is cleared, so nothing of an earlier text remains.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// strncpy semantics: no terminator when the text fills the field.
template <size_t N>
void putPadded(char (&field)[N], const std::string& text) {
    // A 10-byte text in an 8-byte field keeps 8 bytes and has no terminator; read such a field
    // with fieldText, not as a C string.
    const size_t n = std::min(text.size(), N);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// Reads a field written by either function above: it stops at the first zero or at the end of the
// field, whichever comes first.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// One row of the tables that turn a colour name into its number.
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

// Compares whole names without regard to case: "bt.709" finds its row, while "BT.709 " with a
// trailing space does not. An unknown name gives -1, which is no code of either table.
template <size_t N>
int32_t lookUp(const CodeName (&table)[N], const std::string& name) {
    for (const auto& row : table)
        if (Poco::icompare(name, std::string(row.name)) == 0) return row.code;
    return -1;
}

// Takes the streams of the requested program into the settings record and notes in videoTaken and
// audioTaken what was found; the later steps rely on these two. Streams of other programs are
// passed over silently, and an unknown kind is only logged.
void selectStreams(const StartValues& values, const std::vector<StreamChoice>& streams,
                   AnalysisRecords& records, Poco::Logger& logger) {
    VontrixAnalysisSettings& settings = records.settings;
    int audioCount = 0;
    int channelSum = 0;
    for (const auto& e : streams) {
        if (e.program != values.programId) continue;
        if (e.kind == 0) {
            // A later video stream of the same program replaces an earlier one.
            putTerminated(settings.video_sub_guid, e.subGuid);
            records.videoTaken = true;
        } else if (e.kind == 1) {
            // An ignored stream's channels stay counted.
            channelSum += e.channels;
            // Both limits drop the single stream and let the analysis go on. As the channel sum
            // keeps growing, once it is over the limit the audio streams that follow are ignored
            // too, however few channels they have.
            if (audioCount >= VONTRIX_MAX_AUDIO_SUB_STREAMS) {
                poco_error(logger, "Number of audio streams exceded on stream " +
                                       std::to_string(audioCount) + " ignoring stream");
            } else if (channelSum > kMaxAudioChannels) {
                poco_error(logger, "Number of audio channels exceded on stream " +
                                       std::to_string(audioCount) + " ignoring stream");
            } else {
                putTerminated(settings.audio_sub_guids[audioCount], e.subGuid);
                ++audioCount;
            }
        } else {
            poco_warning(logger, "Unknown codec_type " + std::to_string(e.kind));
        }
    }
    records.audioTaken = audioCount;
    // Audio streams that were all ignored count as none, so without video the request fails here
    // as well.
    if (!records.videoTaken && audioCount == 0) {
        poco_error(logger, "No streams found for program " + std::to_string(values.programId));
        throw StartValuesError(1, "The input has no video or audio stream in program " +
                                      std::to_string(values.programId) +
                                      ": choose another \"program_id\"");
    }
    if (audioCount > 0) {
        // A cut name would not match the result files GetResults looks for.
        if (values.audioProgramGuid.size() >= sizeof settings.audio_program_guid)
            throw StartValuesError(6, "Project id too long for audio analysis");
        putTerminated(settings.audio_program_guid, values.audioProgramGuid);
    }
    poco_information(logger, "Analyze");
}

// Switches on the requested checks and returns the mode bits for them. A bit is set only when a
// stream of that kind was taken and at least one of its checks is on, so a video stream without
// video checks adds nothing to the mode. Checks for a missing kind of stream are dropped without
// an error.
uint32_t selectChecks(const StartValues& values, AnalysisRecords& records) {
    VontrixCheckSelection& checks = records.checks;
    uint32_t mode = 0;
    if (records.videoTaken) {
        for (int id = 0; id < kVideoCheckCount; ++id) {
            if (!values.videoChecks[id]) continue;
            // 0 is off, 1 on and 2 on with the GPU. With checks 3 and 5 requested and 5 in
            // gpuChecks, word 3 becomes 1 and word 5 becomes 2; an entry in gpuChecks alone
            // switches nothing on.
            checks.video[id] = values.gpuChecks.count(id) ? 2 : 1;
            mode |= kModeAnalyseVideo;
        }
    }
    if (records.audioTaken > 0) {
        for (int id = 0; id < kAudioCheckCount; ++id) {
            if (!values.audioChecks[id]) continue;
            vontrixAudioCheckWord(checks, id) = 1;
            mode |= kModeAnalyseAudio;
        }
    }
    return mode;
}

void fillLoudnessPrograms(const StartValues& values, AnalysisRecords& records,
                          Poco::Logger& logger) {
    VontrixLoudnessPrograms programs{};
    // The smaller number is taken before the cast, so a very long list cannot wrap around.
    // Programs beyond the library's maximum are left out silently.
    programs.count = static_cast<int32_t>(
        std::min<size_t>(values.loudnessPrograms.size(), VONTRIX_MAX_LOUDNESS_PROGRAMS));
    for (int32_t j = 0; j < programs.count; ++j) {
        putPadded(programs.programs[j].front_channels, values.loudnessPrograms[j].front);
        putPadded(programs.programs[j].surround_channels, values.loudnessPrograms[j].surround);
    }
    // The settings record holds this block as plain storage, so the structure is built separately
    // and copied in whole, count included.
    std::memcpy(records.settings.audio_block, &programs, sizeof programs);
    // Logged as an error, yet the analysis goes on with a count of 0.
    if (programs.count == 0 && records.audioTaken > 0) {
        poco_error(logger, "No loudness programs configured for analysis");
    }
    // Skips building the texts when the level is off. All slots are listed, and the unused ones
    // show empty because the structure starts zeroed.
    if (!logger.information()) return;
    for (int j = 0; j < VONTRIX_MAX_LOUDNESS_PROGRAMS; ++j) {
        logger.information("loudness " + std::to_string(j) +
                               " front: " + fieldText(programs.programs[j].front_channels) +
                               " surround: " + fieldText(programs.programs[j].surround_channels),
                           __FILE__, __LINE__);
    }
}

// The request's settings that land in the records, as the settings table places them, and the
// fixed image words of the check selection.
void fillSettingWords(const StartValues& values, AnalysisRecords& records) {
    for (const auto& row : core::kStartSettingTable) {
        // A row without a member has no value in the request's settings to copy.
        if (!row.member) continue;
        const int32_t value = values.settings.*row.member;
        // Stands before the test for live input, so the check selection gets its values for both
        // kinds of input.
        if (row.selection) records.checks.*row.selection = value;
        // A live input runs with fixed words (fillRunWords).
        if (values.isDekTecInput) continue;
        if (row.runWord) records.settings.*row.runWord = value;
        // One setting can fill up to two words, and a negative index means no word. These words
        // take the value as startSettingWord converts it, whereas the selection and run words take
        // it unchanged.
        for (int32_t index : {row.qcWord, row.qcWord2})
            if (index >= 0)
                records.settings.qc_paramter_settings[index] = core::startSettingWord(row, value);
    }
    VontrixCheckSelection& checks = records.checks;
    checks.frame_store_mode = kEventImageStoreMode;
    checks.thumb_width = kEventImageWidth;
    checks.thumb_height = kEventImageHeight;
    checks.runtime_thumb_interval = kThumbIntervalFrames;
    checks.max_event_frames = kMaxEventImages;
}

// A still image that does not fit the record is refused rather than written past its slot.
void fillStillImages(const StartValues& values, AnalysisRecords& records) {
    VontrixStillImageDetails& still = records.stillImages;
    if (values.stillImages.size() > static_cast<size_t>(VONTRIX_MAX_STILL_IMAGES))
        throw StartValuesError(6, "At most 8 still images can be given");
    for (const auto& image : values.stillImages) {
        // Checked before the position serves as an index; a negative one would write in front of
        // the array.
        if (image.position < 0 || image.position >= VONTRIX_MAX_STILL_IMAGES)
            throw StartValuesError(
                6, "Still image position " + std::to_string(image.position) + " is outside 0-7");
        // The length counts UTF-16 units, so a character outside the basic plane counts as two.
        // Equality is refused too, because the terminator needs a unit.
        if (image.path.size() >= static_cast<size_t>(VONTRIX_STILL_IMAGE_PATH_UNITS))
            throw StartValuesError(6, "Still image path is longer than 261 characters");
        // The extra unit copies the terminator, and the size is given in bytes, two for each unit.
        std::memcpy(still.file_names[image.position], image.path.c_str(),
                    (image.path.size() + 1) * sizeof(char16_t));
    }
    still.num_of_inputs = static_cast<int32_t>(values.stillImages.size());
}

// Settles the two colour words from two sources: the names in the video file information, then the
// request's own settings, which win. If neither gives a value the word is 0; a name missing from
// the tables makes it -1.
void fillColour(const StartValues& values, AnalysisRecords& records, Poco::Logger& logger) {
    int32_t primaries = 0;
    int32_t transfer = 0;
    if (!values.hasJsonBody)
        throw StartValuesError(6, "Start needs a POST request with a JSON body");
    Poco::JSON::Object::Ptr info;
    if (!values.videoFileInfo.empty()) {
        Poco::JSON::Parser parser;
        // Text that is not valid JSON makes the parser throw, which fails the request. A JSON null
        // counts as no information.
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
    // Here -1 means "not given". If the file information says "BT.2020", primaries is 9; a request
    // setting of 1 then makes it 1, while -1 leaves the 9.
    if (values.settings.colorPrimaries != -1) primaries = values.settings.colorPrimaries;
    if (values.settings.transferCharacteristics != -1)
        transfer = values.settings.transferCharacteristics;
    records.settings.qc_paramter_settings[QC_SETTING_COLOR_PRIMARIES] = primaries;
    records.settings.qc_paramter_settings[QC_SETTING_TRANSFER_CHARACTERISTICS] = transfer;
}

// Writes the words that depend on the kind of input. It runs after fillSettingWords, so its values
// stand wherever both write the same word.
void fillRunWords(const StartValues& values, uint32_t checkMode, AnalysisRecords& records,
                  Poco::Logger& logger) {
    VontrixAnalysisSettings& settings = records.settings;
    if (values.isDekTecInput) {
        settings.analysis_mode = kModeRealtimeInput | checkMode;
        settings.decoding_eof_timeout_ms = kRealtimeTimeoutMs;
        settings.connection_timeout_ms = kRealtimeStartupTimeoutMs;
        settings.performance_priority = kRealtimePerformancePriority;
        // The offset, duration, priority-class and cache words are not written for a live input;
        // they keep the zeros of the initial clearing.
        return;
    }
    settings.analysis_mode = checkMode;
    settings.decoding_eof_timeout_ms = 0;
    // The part of the file to analyse: the first frame and the number of frames.
    settings.decoding_offset_frames = static_cast<int32_t>(values.first);
    settings.decoding_duration_frames = static_cast<int32_t>(values.count);
    settings.qc_paramter_settings[QC_SETTING_PROCESS_PRIORITY_CLASS] = values.threadPriority;
    settings.qc_paramter_settings[QC_SETTING_USE_CACHE] = values.useCache ? 1 : 0;
    poco_information(logger,
                     "QC_SETTING_CHUNKS_PER_FILE: " + std::to_string(values.settings.chunks));
}

// The library keeps 5 chunk keys, one of them for the audio sub-project when audio is analysed;
// a negative count would run an analysis of nothing.
void checkChunks(const StartValues& values, uint32_t checkMode) {
    if (values.isDekTecInput) return;
    // The mode decides, not the presence of an audio stream: with 5 keys, 5 chunks pass when no
    // audio check is on, but only 4 when one is. A count of 0 passes in both cases.
    const int32_t most =
        (checkMode & kModeAnalyseAudio) ? VONTRIX_MAX_CHUNK_GUIDS - 1 : VONTRIX_MAX_CHUNK_GUIDS;
    if (values.settings.chunks < 0 || values.settings.chunks > most)
        throw StartValuesError(
            VONTRIX_RESULT_WRONG_INPUT_PARAMETER,
            "chunks must be 0 to " + std::to_string(most) +
                (most < VONTRIX_MAX_CHUNK_GUIDS ? " when audio is analysed" : ""));
}

}  // namespace

int32_t colorPrimariesCode(const std::string& name) { return lookUp(kPrimaries, name); }

int32_t transferCharacteristicsCode(const std::string& name) { return lookUp(kTransfers, name); }

void fillAnalysisRecords(const StartValues& values, const std::vector<StreamChoice>& streams,
                         AnalysisRecords& records, Poco::Logger& logger) {
    // The steps below write only the words they need, so whatever they leave alone must read as 0,
    // also when the caller uses the same records again.
    std::memset(&records.settings, 0, sizeof records.settings);
    std::memset(&records.checks, 0, sizeof records.checks);
    std::memset(&records.stillImages, 0, sizeof records.stillImages);
    records.videoTaken = false;
    records.audioTaken = 0;

    selectStreams(values, streams, records, logger);
    // Needs videoTaken and audioTaken from the step before; its result goes to checkChunks and, at
    // the end, into the analysis mode.
    const uint32_t checkMode = selectChecks(values, records);
    checkChunks(values, checkMode);
    fillLoudnessPrograms(values, records, logger);
    fillSettingWords(values, records);
    fillStillImages(values, records);
    // After fillSettingWords, so that the colour words settled here are the ones that remain.
    fillColour(values, records, logger);
    fillRunWords(values, checkMode, records, logger);

    if (logger.debug()) {
        const auto& qc = records.settings.qc_paramter_settings;
        logger.debug(
            "Performance_priority: [" + std::to_string(values.settings.performancePriority) + "]",
            __FILE__, __LINE__);
        logger.debug("Colour Primaries:[" + std::to_string(qc[QC_SETTING_COLOR_PRIMARIES]) +
                         "] Transfer characteristics:[" +
                         std::to_string(qc[QC_SETTING_TRANSFER_CHARACTERISTICS]) + "]",
                     __FILE__, __LINE__);
    }
}

}  // namespace sarnel::projects
