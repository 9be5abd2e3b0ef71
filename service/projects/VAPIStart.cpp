// Start, resume and pause of a project's analysis.
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include "AnalysisSettings.h"
#include "Log.h"
#include "ResultCodes.h"
#include "VAPI.h"
#include "core/VAPIException.h"
#include "core/util/Utf16.h"
#include "storage/FilePaths.h"

namespace sarnel::projects {

using core::Request;
using core::Response;
using core::ResponsePtr;
using core::VAPIException;

namespace {

// Every type but bool is read as an int, so a setting of another kind needs its own branch.
template <typename T>
T configValue(const std::string& key, T fallback) {
    try {
        auto& config = Poco::Util::Application::instance().config();
        if constexpr (std::is_same_v<T, bool>)
            return config.getBool(key, fallback);
        else
            return config.getInt(key, fallback);
    } catch (const Poco::Exception&) {
        return fallback;  // no application (tools), or a value that is no number
    }
}

// The worker reads still images as it reads the input: through the resolver, and a FIFO,
// socket or device is refused here at once instead of holding the analysis at its start.
std::u16string stillImagePath(const std::u16string& clientPath) {
    // An empty path is passed on as it is and never reaches the resolver.
    if (clientPath.empty()) return clientPath;
    const std::string path = storage::localPath(util::toUtf8(clientPath));
    if (storage::isSpecialFile(path))
        throw VAPIException(VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE,
                            "A still image is not a regular file (a FIFO, socket or device)");
    return util::toUtf16(path);
}

// Collects all that a start needs from the request and the configuration into one plain value,
// without calling the library. It can still throw, because still image paths are resolved and
// checked on the way.
StartValues startValuesOf(const Request& request, const std::string& audioProgramGuid) {
    StartValues v;
    v.programId = request.programId();
    v.isDekTecInput = request.isDekTecInput();
    v.audioProgramGuid = audioProgramGuid;
    v.settings = request.startSettings();
    v.first = request.first();
    v.count = request.count();
    // These two come from the service's configuration, not from the request, and are looked up
    // again at each start.
    v.threadPriority = configValue<int>("thread_priority", 32768);
    v.useCache = configValue<bool>("use_cache", false);
    for (int id = 0; id < kVideoCheckCount; ++id)
        v.videoChecks[id] = request.videoParameter(id) != 0;
    for (int id = 0; id < kAudioCheckCount; ++id)
        v.audioChecks[id] = request.audioParameter(id) != 0;
    v.gpuChecks = request.gpuParameters();
    for (size_t i = 0; i < request.loudnessProgramCount(); ++i) {
        const auto program = request.loudnessProgram(i);
        v.loudnessPrograms.push_back({program.frontChannels, program.surroundChannels});
    }
    // Images the record has no slot for are refused by the record's own checks first.
    const auto& images = request.stillImages();
    // If the list is too long, no path in it is resolved. Otherwise only an image whose position
    // has no slot keeps the client's path, and the others are resolved.
    const bool fits = images.size() <= static_cast<size_t>(VONTRIX_MAX_STILL_IMAGES);
    for (const auto& image : images) {
        const bool placed = fits && image.position < VONTRIX_MAX_STILL_IMAGES;
        v.stillImages.push_back({image.position, placed ? stillImagePath(image.path) : image.path});
    }
    const auto& json = request.json();
    v.hasJsonBody = !json.isNull();
    // The null test has to come first, since a request without a JSON body has no object to look
    // into.
    if (v.hasJsonBody && json->has("video_file_info"))
        v.videoFileInfo = json->get("video_file_info").convert<std::string>();
    return v;
}

// Video and audio entries share one array, so the two counts are added to get its used length. The
// clamp keeps the loop inside the array if the counts are too large, and gives an empty list if
// their sum is negative.
std::vector<StreamChoice> streamsOf(const VontrixProjectInfo& info) {
    std::vector<StreamChoice> streams;
    const int count =
        std::clamp(info.num_of_video_streams + info.num_of_audio_streams, 0, VONTRIX_MAX_STREAMS);
    for (int i = 0; i < count; ++i) {
        const auto& e = info.streams[i];
        streams.push_back({std::string(e.sub_guid, strnlen(e.sub_guid, sizeof e.sub_guid)), e.kind,
                           e.program, e.channels});
    }
    return streams;
}

}  // namespace

// Works out why the library found nothing to analyze, going from the plainest cause to the rarest:
// no check selected, video checks without a video stream, audio checks without an audio stream,
// and last the library's general text.
std::string VAPIInstance::noAnalysisText(const Request& request) const {
    bool video = false, audio = false;
    for (int id = 0; id < kVideoCheckCount; ++id) video = video || request.videoParameter(id) != 0;
    for (int id = 0; id < kAudioCheckCount; ++id) audio = audio || request.audioParameter(id) != 0;
    if (!video && !audio)
        return "No check selected: list video check ids in \"video_parameters\" or audio check "
               "ids in \"audio_parameters\"";
    bool hasVideo = false, hasAudio = false;
    for (const auto& stream : streamsOf(*m_info)) {
        // Streams of other programs do not count: a video stream in program 2 does not help a
        // request for program 1.
        if (stream.program != request.programId()) continue;
        hasVideo = hasVideo || stream.kind == VONTRIX_STREAM_VIDEO;
        hasAudio = hasAudio || stream.kind == VONTRIX_STREAM_AUDIO;
    }
    const std::string program = " in program " + std::to_string(request.programId());
    // The hint to use audio checks is added only if the program has an audio stream, so the client
    // is not sent from one missing stream to another.
    if (video && !hasVideo)
        return "Video checks were selected but the input has no video stream" + program +
               (hasAudio ? ": select audio checks in \"audio_parameters\" instead" : "");
    if (audio && !hasAudio)
        return "Audio checks were selected but the input has no audio stream" + program +
               (hasVideo ? ": select video checks in \"video_parameters\" instead" : "");
    return resultCodeText(VONTRIX_RESULT_ERROR_INVALID_DECODING_MODE);
}

// Prepares an existing project for a new start. A running analysis is refused, a paused one is
// closed, deleted and left CLOSED so that start() creates it again, and a project in another state
// is left alone.
void VAPIInstance::restartIfPausedBefore() {
    // A worker of this project still runs: a second one on the same files would corrupt them.
    VontrixProjectInfo status{};
    // Both parts must hold: a failed status query does not refuse the start.
    if (Vontrix_GetStatus(m_key.c_str(), &status) == VONTRIX_RESULT_OK &&
        status.is_running == STATUS_RUNNING) {
        SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                   "Start of " + m_key + " refused: its analysis is running");
        throw VAPIException(1, "Analysis already running");
    }
    // The pause is read from the instance's own m_info, not from the status just queried.
    if (m_info->is_running != STATUS_PAUSE) return;
    SARNEL_LOG(m_logger, information, kInstanceLogSource,
               "Project was closed while in pause. Need to restart");
    // The project is closed before its deletion is requested.
    terminate();
    std::u16string folder = folderBuffer();
    const int32_t c = Vontrix_Project_Delete(m_key.c_str(), folder.data(), 0);
    // A failed delete is only logged, and the project is still marked CLOSED below.
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(
            m_logger, error, kInstanceLogSource,
            "Error on Vontrix_Project_Delete() " + std::to_string(c) + " " + resultCodeName(c));
    }
    // Created anew whatever the request's thresholds: they were applied to the old project.
    m_state = CLOSED;
}

// Runs the library's steps in their fixed order: project and rules, Vontrix_Project_Init with the
// filled records, then Vontrix_Project_Start. The state changes to ANALYZING only at the end, so a
// failure on the way never leaves the instance marked as analyzing.
ResponsePtr VAPIInstance::start(const Request& request) {
    if (m_state == CLOSED) {
        // The restart check closed the project: make it again and put the rules back.
        createProject(request);
        applyThresholds(request);
    }
    const int32_t program = request.programId();
    // 0 is a valid program number; only a negative one means that none was given.
    if (program < 0) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource, "No program specified");
        throw VAPIException(
            1, "No program specified: give \"program_id\" (an integer, 0 for the first program)");
    }
    SARNEL_LOG(m_logger, information, kInstanceLogSource,
               request.isDekTecInput() ? "Setting realtime analysis" : "Setting file analysis");
    auto records = std::make_unique<AnalysisRecords>();
    // Only StartValuesError is translated here, keeping its code and text. The VAPIException that
    // stillImagePath() throws already has the right form and passes through.
    try {
        fillAnalysisRecords(startValuesOf(request, audioSubGuid(program)), streamsOf(*m_info),
                            *records, m_logger);
    } catch (const StartValuesError& e) {
        throw VAPIException(e.code(), e.what());
    }
    SARNEL_LOG(m_logger, information, kInstanceLogSource, "Vontrix_Project_Init");
    int32_t c = Vontrix_Project_Init(m_info->guid, &records->settings, &records->checks,
                                     &records->stillImages);
    // This code alone gets a text built from the request, because the cause usually lies in the
    // selected checks or the chosen program.
    if (c == VONTRIX_RESULT_ERROR_INVALID_DECODING_MODE)
        fail("Vontrix_Project_Init", c, noAnalysisText(request));
    if (c != VONTRIX_RESULT_OK) fail("Vontrix_Project_Init", c);

    // The reason of an earlier run's failure is not this run's.
    Vontrix_SetErrorText(m_info->guid, nullptr);
    SARNEL_LOG(m_logger, information, kInstanceLogSource, "Vontrix_Project_Start");
    c = Vontrix_Project_Start(m_info->guid);
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(
            m_logger, error, kInstanceLogSource,
            "Error on Vontrix_Project_Start() " + std::to_string(c) + " " + resultCodeName(c));
        // Either limit logs the project list, which shows what takes up the places. Only the limit
        // on active projects goes on to refuseForLackOfSlots(), so the logging has to come before
        // it.
        if (c == VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED ||
            c == VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED)
            logProjectsStatus();
        if (c == VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED) refuseForLackOfSlots(c);
        throw VAPIException(c, resultCodeText(c));
    }
    SARNEL_LOG(m_logger, information, kInstanceLogSource, "done");
    m_state = ANALYZING;
    // Lets analysisStarted() answer at once, without asking the library for its project list.
    m_analysisStarted = true;
    Poco::AutoPtr<core::ResponseStart> reply(new core::ResponseStart(request.replyStream()));
    // Refused threshold rules do not stop the analysis; setThreshold() collected their texts, and
    // the client gets them as warnings.
    reply->setWarnings(m_refusedRules);
    return reply;
}

// Uses the same library call as pause(); the word passed in decides the direction.
ResponsePtr VAPIInstance::resume(const Request& request) {
    SARNEL_LOG(m_logger, information, kInstanceLogSource, "Paused trying to continue");
    int32_t word = STATUS_RUNNING;
    const int32_t c = Vontrix_ProjectPause(m_info->guid, &word);
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Vontrix_ProjectPause(" + m_key + ",STATUS_RUNNING) returned " +
                       std::to_string(c) + " " + resultCodeName(c));
        // Leaves before the state is changed, so a project that could not be resumed keeps its
        // former state.
        throw VAPIException(c, resultCodeText(c));
    }
    // Running again: the pool must not take it for an idle paused project.
    m_state = ANALYZING;
    return ResponsePtr(new Response(request.replyStream()));
}

// Marks the project PAUSED only after the library has accepted the request, so a refused pause
// leaves the state as it was.
ResponsePtr VAPIInstance::pause(const Request& request) {
    int32_t word = STATUS_PAUSE;
    const int32_t c = Vontrix_ProjectPause(m_info->guid, &word);
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Vontrix_ProjectPause(" + m_key + ",STATUS_PAUSE) returned " +
                       std::to_string(c) + " " + resultCodeName(c));
        // A pause without a running analysis gets a short text of its own instead of the
        // library's.
        if (c == VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING) throw VAPIException(c, "Not running");
        throw VAPIException(c, resultCodeText(c));
    }
    m_state = PAUSED;
    return ResponsePtr(new Response(request.replyStream()));
}

}  // namespace sarnel::projects
