// Progress, per-frame results and decoding errors of a project.
#include <Poco/Logger.h>

#include <algorithm>
#include <cstring>

#include "Log.h"
#include "ResultCodes.h"
#include "VAPI.h"
#include "core/ResponseGetProgress.h"
#include "core/ResponseGetResults.h"
#include "core/ResponseGetSyntaxErrors.h"
#include "core/VAPIException.h"

namespace sarnel::projects {

using core::Request;
using core::ResponsePtr;
using core::VAPIException;

namespace {

// Errors ask only for error lines inside frame blocks, one per block, message text alone.
constexpr uint32_t kSyntaxErrorSelection = VONTRIX_DECERR_ERRORS | VONTRIX_DECERR_SKIP_PREAMBLE |
                                           VONTRIX_DECERR_ONE_PER_BLOCK |
                                           VONTRIX_DECERR_MESSAGE_ONLY;
static_assert(kSyntaxErrorSelection == 57);

// Codes a worker may store that do not end the job (live-input conditions).
bool isNormalCode(int32_t code) {
    switch (code) {
        case 0:
        case 45:
        case 46:
        case 47:
        case 48:
        case 49:
        case 51:
        case 52:
        case 55:
        case 56:
            return true;
        default:
            return false;
    }
}

std::string named(int32_t code) { return std::to_string(code) + " " + resultCodeName(code); }

std::string fieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

bool VAPIInstance::analysisStarted() {
    if (m_analysisStarted) return true;
    auto status = std::make_unique<VontrixProjectsStatus>();
    if (Vontrix_GetProjectsStatus(status.get()) != VONTRIX_RESULT_OK) return true;
    const std::string key = fieldText(m_info->guid, sizeof m_info->guid);
    for (const auto& e : status->entries)
        if (fieldText(e.guid, sizeof e.guid) == key) m_analysisStarted = e.is_analysis_project == 1;
    return m_analysisStarted;
}

ResponsePtr VAPIInstance::getProgress(const Request& request) {
    SARNEL_LOG(m_logger, information, kInstanceLogSource,
               "GetProgress for " + std::to_string(request.programId()));
    Poco::AutoPtr<core::ResponseGetProgress> reply(
        new core::ResponseGetProgress(request.replyStream()));
    auto status = std::make_unique<VontrixProjectInfo>();
    const int32_t c = Vontrix_GetStatus(m_key.c_str(), status.get());
    const int32_t running = status->is_running;
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_GetStatus(" + m_key + ") " + named(c));
        reply->setProgress(core::AnalysisError, 0);
    } else {
        const int32_t e = status->error;
        const int32_t f = status->is_finished;
        const int32_t p = status->progress;
        if (e != 0)
            SARNEL_LOG(m_logger, error, kInstanceLogSource,
                       "Vontrix_GetStatus(" + m_key + ") reported error " + named(e));
        if (!isNormalCode(e) && e == VONTRIX_RESULT_ERROR_NO_VIDEO_OR_AUDIO_FOUND) {
            SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                       "Forcing to finished (although there was an analysis_error");
            reply->setProgress(core::Analyzed, 100);
        } else if (!isNormalCode(e)) {
            reply->setProgress(core::AnalysisError, p);
        } else if (running != 0) {
            reply->setProgress(core::Analyzing, p);
        } else if (f == 1 && analysisStarted()) {
            reply->setProgress(core::Analyzed, 100);
        } else if (f == 1) {
            // Finished is also what the format probe of a new project leaves behind.
            SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                       "Project " + m_key + " was created but its analysis never started");
            reply->setProgress(core::AnalysisError, 0);
        } else {
            reply->setProgress(core::AnalysisError, p);
        }
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "progress: is_finished:" + std::to_string(f) +
                       " is_running:" + std::to_string(running) + " error:" + std::to_string(e) +
                       " progress:" + std::to_string(p));
    }
    // A project that no longer runs is closed; the next request opens it again.
    if (running == 0) {
        terminate();
    } else if (!isNormalCode(status->error)) {
        logProjectsStatus();
        terminate();
    }
    return reply;
}

ResponsePtr VAPIInstance::getResults(const Request& request) {
    const int32_t program = request.programId();
    if (program < 0) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "No program on request " + std::to_string(program));
        throw VAPIException(1024, "Internal error");
    }
    const bool audio = request.isAudioStream();
    const std::string subGuid = audio ? audioSubGuid(program) : videoSubGuid(program);
    const uint32_t kind = audio ? VONTRIX_RESULT_AUDIO : VONTRIX_RESULT_VIDEO;

    auto record = std::make_unique<VontrixFrameResult>();
    record->kind = kind;
    int32_t c = Vontrix_GetNumOfFrames(subGuid.c_str(), record.get());
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_GetNumOfFrames (" + subGuid + "): " + named(c));
        throw VAPIException(500, "GetNumOfFrames");
    }
    const int64_t last = record->frame;
    // Frames are numbered from 0: a negative first starts there.
    const int64_t first = std::max<int64_t>(0, request.first());
    int64_t count = request.count();
    if (count == -1) count = last - first + 1;

    Poco::AutoPtr<core::ResponseGetResults> reply(
        new core::ResponseGetResults(request.replyStream(), request));
    if (count == 0) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource, "No decoded frames");
        return reply;
    }
    // The last frame asked for, without overflow: a count beyond the last frame means "to the
    // last frame".
    if (count < 0 || first > last) return reply;
    const int64_t bound = count - 1 >= last - first ? last : first + count - 1;
    *record = VontrixFrameResult{};
    record->kind = kind;
    for (int64_t i = first;; ++i) {
        // A client that is gone reads no more rows; the instance is free for others.
        if (reply->clientGone()) {
            SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                       "GetResults stopped at frame " + std::to_string(i) + ": the client is gone");
            break;
        }
        record->frame = i;
        c = Vontrix_GetFrameResult(subGuid.c_str(), record.get());
        if (c != VONTRIX_RESULT_OK) {
            SARNEL_LOG(m_logger, error, kInstanceLogSource,
                       "Error on GetFrameResults for frame " + std::to_string(i) + ":" + named(c));
            break;
        }
        // The result area is not aligned for 64-bit reads: copy it out.
        if (audio) {
            AudioFrameResult frame;
            std::memcpy(&frame, record->result, sizeof frame);
            const int32_t channels =
                std::clamp(frame.channels, 0, core::ResponseGetResults::AudioChannels);
            reply->writeAudioFrame(frame.frame_number, frame.timestamp_ms, channels, frame.values);
        } else {
            int64_t columns[VONTRIX_VIDEO_CHECKS];
            std::memcpy(columns, record->result, sizeof columns);
            reply->writeVideoFrame(columns);
        }
        if (i == bound) break;
    }
    return reply;
}

ResponsePtr VAPIInstance::getSyntaxErrors(const Request& request) {
    Poco::AutoPtr<core::ResponseGetSyntaxErrors> reply(
        new core::ResponseGetSyntaxErrors(request.replyStream()));
    auto record = std::make_unique<VontrixDecodingErrors>();
    record->flags = kSyntaxErrorSelection;
    record->index = -1;
    const int32_t c = Vontrix_GetDecodingErrors(m_key.c_str(), record.get());
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_GetDecodingErrors " + named(c));
        return reply;
    }
    const int32_t n = record->error_count;
    // A negative first would ask for the count again and add a stale entry.
    for (int32_t i = std::max<int32_t>(0, static_cast<int32_t>(request.first())); i < n; ++i) {
        record->index = i;
        const int32_t e = Vontrix_GetDecodingErrors(m_key.c_str(), record.get());
        if (e != VONTRIX_RESULT_OK) {
            SARNEL_LOG(m_logger, error, kInstanceLogSource,
                       "Vontrix_GetDecodingErrors(" + m_key + ") returned " + named(e));
            continue;
        }
        reply->addError(static_cast<int64_t>(record->frame),
                        std::string(record->text, strnlen(record->text, sizeof record->text)));
    }
    return reply;
}

}  // namespace sarnel::projects
