// Progress, per-frame results and decoding errors of a project.
#include <Poco/Logger.h>

#include <algorithm>
#include <cstring>
#include <shared_mutex>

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
// A flag whose bit changes in the library header stops the build here instead of silently changing
// which errors are listed.
static_assert(kSyntaxErrorSelection == 57);

// Codes a worker may store that do not end the job (live-input conditions).
bool isNormalCode(int32_t code) {
    // The list has gaps and cannot become a range test: 50, 53 and 54 fall to the default and
    // count as the end of the job, as does any negative code.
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

// The length is bounded by the field's size because a text that fills the whole field has no
// terminating NUL.
std::string fieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

// Tells a finished analysis from a project that was only created, by looking up the project's guid
// in the library's list of projects. Only a positive answer is remembered; a negative one is asked
// for again on the next call.
bool VAPIInstance::analysisStarted() {
    if (m_analysisStarted) return true;
    auto status = std::make_unique<VontrixProjectsStatus>();
    // When the list cannot be read the answer is yes, so getProgress() does not report a finished
    // project as failed. It is not stored, and the next call asks again.
    if (Vontrix_GetProjectsStatus(status.get()) != VONTRIX_RESULT_OK) return true;
    const std::string key = fieldText(m_info->guid, sizeof m_info->guid);
    for (const auto& e : status->entries)
        if (fieldText(e.guid, sizeof e.guid) == key) m_analysisStarted = e.is_analysis_project == 1;
    return m_analysisStarted;
}

// Logs only a nonzero error, including the normal codes that do not end the job.
void VAPIInstance::logReading(const ProgressReading& r) {
    if (r.error != 0)
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Vontrix_GetStatus(" + m_key + ") reported error " + named(r.error));
}

namespace {

// Takes finished before running, while ProgressReading is initialized with running first. All are
// int32_t, so a swapped pair would compile and log wrong values.
void logProgressLine(Poco::Logger& logger, int32_t f, int32_t running, int32_t e, int32_t p) {
    SARNEL_LOG(logger, information, kInstanceLogSource,
               "progress: is_finished:" + std::to_string(f) +
                   " is_running:" + std::to_string(running) + " error:" + std::to_string(e) +
                   " progress:" + std::to_string(p));
}

}  // namespace

// Answers a progress request under the shared lock, from the snapshot of a closed project or from
// the live status of a running one. An empty pointer means that it could not answer this way.
// Nothing in the instance may be changed here, since other readers can hold the lock too.
ResponsePtr VAPIInstance::pollProgress(const Request& request) {
    std::shared_lock lock(m_mutex);
    if (m_retired) return {};
    Poco::AutoPtr<core::ResponseGetProgress> reply;
    if (m_state == CLOSED) {
        // A project another user opened since, or a file written since, is read again.
        if (!m_snapshot || heldByLibrary()) return {};
        if (fileIdentity(m_snapshot->path) != m_snapshot->file) return {};
        const ProgressReading& r = m_snapshot->reading;
        // Written only once an answer is certain: getProgress() logs the same line at its start,
        // so a poll turned away above leaves no line of its own.
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "GetProgress for " + std::to_string(request.programId()));
        reply = new core::ResponseGetProgress(request.replyStream());
        logReading(r);
        reply->setProgress(m_snapshot->status, m_snapshot->percent);
        reply->setReason(m_snapshot->reason);
        logProgressLine(m_logger, r.finished, r.running, r.error, r.progress);
        return reply;
    }
    // A running project stays open: only a poll that closes it needs the exclusive lock.
    VontrixProjectInfo status{};
    // A failed query, a stopped worker and a code that ends the job are left to getProgress(),
    // which works out the final answer and closes the project; closing is not possible under the
    // shared lock.
    if (Vontrix_GetStatus(m_key.c_str(), &status) != VONTRIX_RESULT_OK || status.is_running == 0 ||
        !isNormalCode(status.error))
        return {};
    SARNEL_LOG(m_logger, information, kInstanceLogSource,
               "GetProgress for " + std::to_string(request.programId()));
    reply = new core::ResponseGetProgress(request.replyStream());
    logReading({status.is_running, status.is_finished, status.error, status.progress});
    reply->setProgress(core::Analyzing, status.progress);
    logProgressLine(m_logger, status.is_finished, status.is_running, status.error, status.progress);
    return reply;
}

// Turns one status reading into an answer, a percentage and a reason, stores them in the m_last
// fields, and then closes the project if it stopped or failed. It changes the instance, so unlike
// pollProgress() it must not run beside other users of it.
ResponsePtr VAPIInstance::getProgress(const Request& request) {
    SARNEL_LOG(m_logger, information, kInstanceLogSource,
               "GetProgress for " + std::to_string(request.programId()));
    Poco::AutoPtr<core::ResponseGetProgress> reply(
        new core::ResponseGetProgress(request.replyStream()));
    // Zeroed first, so that a failed query that fills nothing in reads as not running and the
    // project is closed below.
    VontrixProjectInfo status{};
    const int32_t c = Vontrix_GetStatus(m_key.c_str(), &status);
    const int32_t running = status.is_running;
    const ProgressReading r{running, status.is_finished, status.error, status.progress};
    // These defaults are also the answer to a failed status query: AnalysisError at 0 percent with
    // no reason.
    int32_t answer = core::AnalysisError, percent = 0;
    std::string reason;
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_GetStatus(" + m_key + ") " + named(c));
    } else {
        const int32_t e = r.error;
        const int32_t p = r.progress;
        logReading(r);
        // Has to stay ahead of the general error branch, which would otherwise catch this code and
        // answer AnalysisError.
        if (!isNormalCode(e) && e == VONTRIX_RESULT_ERROR_NO_VIDEO_OR_AUDIO_FOUND) {
            SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                       "Forcing to finished (although there was an analysis_error");
            answer = core::Analyzed, percent = 100;
        } else if (!isNormalCode(e)) {
            // The percentage stays where the run stopped: a failing code at progress 40 answers
            // AnalysisError with 40, not 0 or 100.
            answer = core::AnalysisError, percent = p;
            reason = runFailureText(e);
            if (!reason.empty())
                SARNEL_LOG(m_logger, error, kInstanceLogSource,
                           "Analysis of " + m_key + " failed: " + reason);
        } else if (running != 0) {
            // Reached only with a normal code, so a worker that reports a live-input condition
            // still counts as analyzing.
            answer = core::Analyzing, percent = p;
        } else if (r.finished == 1 && analysisStarted()) {
            // The finished test comes first, so the library's whole project list is fetched only
            // for a project that claims to be done.
            answer = core::Analyzed, percent = 100;
        } else if (r.finished == 1) {
            // Finished is also what the format probe of a new project leaves behind.
            SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                       "Project " + m_key + " was created but its analysis never started");
            answer = core::AnalysisError, percent = 0;
        } else {
            // Neither running nor finished: the worker ended partway, and the progress it reached
            // is kept.
            answer = core::AnalysisError, percent = p;
        }
        logProgressLine(m_logger, r.finished, running, e, p);
    }
    reply->setProgress(answer, percent);
    reply->setReason(reason);
    // Stored before terminate() below, so the last answer is already complete when the project
    // closes.
    m_lastReason = reason;
    m_lastReading = r;
    m_lastStatus = answer;
    m_lastPercent = percent;
    // A project that no longer runs is closed; the next request opens it again.
    if (running == 0) {
        terminate();
    } else if (!isNormalCode(status.error)) {
        // The worker still runs although its code ends the job. The project list is logged first,
        // while this project is still open.
        logProjectsStatus();
        terminate();
    }
    return reply;
}

// Streams the rows from the first frame to an inclusive bound into the reply. Problems found
// before the reply exists are thrown; after that the reply is returned with the rows written so
// far, which may be none.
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
    // The kind goes in before the call, because the record is both the question and the answer.
    record->kind = kind;
    int32_t c = Vontrix_GetNumOfFrames(subGuid.c_str(), record.get());
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_GetNumOfFrames (" + subGuid + "): " + named(c));
        throw VAPIException(500, "GetNumOfFrames");
    }
    // Used as the index of the last frame, not as a number of frames: a value of 99 stands for the
    // 100 frames 0 to 99.
    const int64_t last = record->frame;
    // Frames are numbered from 0: a negative first starts there.
    const int64_t first = std::max<int64_t>(0, request.first());
    int64_t count = request.count();
    // A count of -1 asks for everything from first on: first 10 and last 99 give 90 rows. A first
    // just past the end gives 0 and takes the branch for no frames; one further out gives a
    // negative count and an empty reply.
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
    // With first 10 and last 99, a count of 20 gives bound 29, and a count of 500 gives 99. The
    // count is compared with the distance to the end before anything is added, so a huge count
    // never reaches the sum.
    const int64_t bound = count - 1 >= last - first ? last : first + count - 1;
    *record = VontrixFrameResult{};
    // The reset above cleared the kind too, and the row reads need it again.
    record->kind = kind;
    // The stream's result file is opened once for the range, not once per row: the rows are
    // read from the file the library opens for the project that holds the stream.
    VontrixFileHandle handle = 0;
    std::string owner;
    {
        VontrixProjectInfo holder{};
        // The query takes the stream's guid, but the holder's own guid is what opens the file. If
        // either call fails the handle stays 0 and the rows are read one by one through
        // Vontrix_GetFrameResult.
        if (Vontrix_GetStatus(subGuid.c_str(), &holder) == VONTRIX_RESULT_OK) {
            owner = fieldText(holder.guid, sizeof holder.guid);
            if (Vontrix_OpenLogfileByGuid(owner.c_str(), audio ? 1 : 0, &handle, 0, 0) !=
                VONTRIX_RESULT_OK)
                handle = 0;
        }
    }
    // Closes the file on every way out, also when writing to the reply throws. Its handle is a
    // copy taken here, so the handle must be final by this point.
    struct OpenFile {
        VontrixFileHandle handle;
        ~OpenFile() {
            if (handle > 0) Vontrix_CloseLogfile(handle);
        }
    } open{handle};
    // Hides which of the two sources is in use, so that the loop sees one set of result codes.
    auto readRow = [&](int64_t i) -> int32_t {
        record->frame = i;
        if (handle <= 0) return Vontrix_GetFrameResult(subGuid.c_str(), record.get());
        const int32_t r =
            Vontrix_GetFrameResultInternal(owner.c_str(), i, kind, record->result, 0, 0, handle);
        // The internal call answers 1 for a row and 0 for none, where the other library calls
        // return result codes; both are translated, and other values pass unchanged.
        return r == 1 ? VONTRIX_RESULT_OK : r == 0 ? VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND : r;
    };
    // There is no condition in the header because the end test stands after the row is written.
    // That includes the bound itself and keeps i from being raised past it.
    for (int64_t i = first;; ++i) {
        // A client that is gone reads no more rows; the instance is free for others.
        if (reply->clientGone()) {
            SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                       "GetResults stopped at frame " + std::to_string(i) + ": the client is gone");
            break;
        }
        c = readRow(i);
        if (c != VONTRIX_RESULT_OK) {
            // A bad row ends the range without an exception, so the client keeps the rows before
            // it.
            SARNEL_LOG(m_logger, error, kInstanceLogSource,
                       "Error on GetFrameResults for frame " + std::to_string(i) + ":" + named(c));
            break;
        }
        // The result area is not aligned for 64-bit reads: copy it out.
        if (audio) {
            AudioFrameResult frame;
            std::memcpy(&frame, record->result, sizeof frame);
            // The channel count comes from the stored row; the clamp keeps writeAudioFrame()
            // within the columns the reply has, and makes a negative count 0.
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

// Asks the library twice over: once with index -1 for the number of errors, then once per index
// for the entry itself. A failed first call gives an empty reply, not an exception.
ResponsePtr VAPIInstance::getSyntaxErrors(const Request& request) {
    Poco::AutoPtr<core::ResponseGetSyntaxErrors> reply(
        new core::ResponseGetSyntaxErrors(request.replyStream()));
    auto record = std::make_unique<VontrixDecodingErrors>();
    // Set once for the count call and the entry calls alike, so that the indexes and the count
    // refer to the same selection.
    record->flags = kSyntaxErrorSelection;
    record->index = -1;
    const int32_t c = Vontrix_GetDecodingErrors(m_key.c_str(), record.get());
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_GetDecodingErrors " + named(c));
        return reply;
    }
    // The request's first is an index into the selected errors here, not a frame number: with 5
    // errors and first 3, entries 3 and 4 are returned.
    const int32_t n = record->error_count;
    // A negative first would ask for the count again and add a stale entry.
    for (int32_t i = std::max<int32_t>(0, static_cast<int32_t>(request.first())); i < n; ++i) {
        record->index = i;
        const int32_t e = Vontrix_GetDecodingErrors(m_key.c_str(), record.get());
        if (e != VONTRIX_RESULT_OK) {
            SARNEL_LOG(m_logger, error, kInstanceLogSource,
                       "Vontrix_GetDecodingErrors(" + m_key + ") returned " + named(e));
            // An entry that cannot be read is left out, and the ones after it are still tried.
            continue;
        }
        reply->addError(static_cast<int64_t>(record->frame),
                        std::string(record->text, strnlen(record->text, sizeof record->text)));
    }
    return reply;
}

}  // namespace sarnel::projects
