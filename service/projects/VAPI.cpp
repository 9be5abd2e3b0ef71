/*
 * Runs one analysis project for the client: opens or creates it in the library, applies
 * thresholds, carries out the requested action and gives the project up again. Requests enter
 * through process(), which opens a closed project first and then dispatches; m_state records
 * whether this instance holds a use of the project, and m_info receives the library's description
 * of it. m_mutex serializes the requests that change the project. Once close() or retire() has set
 * m_retired, process() returns an empty reply. Failures leave as VAPIException with a code and a
 * client text.
 */
#include "VAPI.h"

#include <Poco/Logger.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <thread>

#include "Log.h"
#include "ResultCodes.h"
#include "S3Input.h"
#include "core/OutboundGuard.h"
#include "core/Paths.h"
#include "core/ResponseError.h"
#include "core/SecretMask.h"
#include "core/VAPIException.h"
#include "core/util/NumberedName.h"
#include "core/util/Utf16.h"
#include "storage/FilePaths.h"
#include "storage/RemoveFolder.h"
#include "storage/SystemErrorText.h"

namespace sarnel::projects {

using core::Request;
using core::Response;
using core::ResponsePtr;
using core::VAPIException;

namespace {

constexpr size_t kMaxFolderBytes = 255;  // output folder + id
// Counts the first call too: a project that keeps failing is tried three times with two pauses, so
// terminate() holds the instance lock for at least two seconds.
constexpr int kTerminateAttempts = 3;
constexpr auto kTerminateRetryPause = std::chrono::milliseconds(1000);
// First thumbnails of a new file project, 160 x 100 pixels (the library stores them as JPEG
// thumbnails whatever the mode says).
constexpr uint32_t kFirstThumbnailMode =
    VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG | VONTRIX_STORE_WAVE;
constexpr uint32_t kFirstThumbnailWidth = 160;
constexpr uint32_t kFirstThumbnailHeight = 100;

// Wall-clock time and not a steady clock, because information() prints the value as a calendar
// date.
int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// localtime_r fills a local record, so threads that format dates at the same time do not share a
// buffer as they would with localtime.
std::string calendarText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::ostringstream out;
    out << std::put_time(&tm, "%c %Z");
    return out.str();
}

// For the library's fixed-size char fields, which are read up to the first zero or to the end of
// the array if there is none.
std::string fieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// A FIFO, socket or device would hold the format probe until its time-out (300 s by default)
// and a reading worker for ever: only regular files, folders and addresses are analysed.
void refuseSpecialFile(const std::string& input) {
    struct stat st {};
    // A path that stat cannot read passes here and is left for the library to report. stat follows
    // symbolic links, so a link to a FIFO is refused like the FIFO itself.
    if (input.find("://") != std::string::npos || ::stat(input.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
    throw VAPIException(VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE,
                        "The input is not a regular file (a FIFO, socket or device)");
}

// The UTF-16 counterpart of fieldText; the bound is tested before the unit is read, so a full
// field without a zero ends at its last unit.
std::string wideFieldText(const char16_t* field, size_t units) {
    size_t n = 0;
    while (n < units && field[n] != u'\0') ++n;
    return util::toUtf8(std::u16string(field, n));
}

}  // namespace

const char* stateText(int32_t state) {
    switch (state) {
        case CLOSED:
            return "CLOSED";
        case PAUSED:
            return "PAUSED";
        case OPEN:
            return "OPEN";
        case ANALYZING:
            return "ANALYZING";
        default:
            return "UNKNOWN!!";
    }
}

// The key is derived from the id and can be longer, so it has to pass the id rule a second time.
// The length test uses the id because the folder is named after it and not after the key: an
// output folder of 220 bytes and an id of 35 make 255 and pass, an id of 36 is refused.
std::string makeInstanceKey(const Request& request) {
    const std::string& id = request.id();
    // An empty id would make the output folder itself the project's folder.
    if (id.empty() || !Request::isValidProjectId(id)) throw VAPIException(6, "Invalid project id");
    const std::string key = util::numberedName(id, request.isDekTecInput(), request.programId());
    if (!Request::isValidProjectId(key))
        throw VAPIException(6, "Project id and program make a key of more than 40 characters");
    if (core::Paths::instance().outDir().size() + id.size() > kMaxFolderBytes)
        throw VAPIException(6, "Project folder name is too long");
    return key;
}

// Makes no library call and creates no folder; the project is opened by the first request that
// needs it.
VAPIInstance::VAPIInstance(const Request& request, std::string key)
    : m_id(request.id()),
      m_key(std::move(key)),
      m_lastUse(nowSeconds()),
      m_info(std::make_unique<VontrixProjectInfo>()),
      m_logger(applicationLogger()),
      m_refreshTime(std::chrono::steady_clock::now()) {
    setProjectFolder();
}

// Nothing is terminated here, so close() has to come before destruction; a project still held is
// merely reported.
VAPIInstance::~VAPIInstance() {
    if (m_state != CLOSED)
        SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                   "Deleting VAPI instance but project is not stopped/closed");
}

// Built from the id alone, so instances that differ only in the program share one folder. It is
// kept in both encodings: UTF-16 for the library's calls, UTF-8 for the file system, the log and
// comparisons.
void VAPIInstance::setProjectFolder() {
    m_folderUtf8 = core::Paths::instance().outDir() + m_id + "/";
    m_folder = util::toUtf16(m_folderUtf8);
}

// Returns a fresh copy for each call because the library takes a writable pointer; m_folder itself
// must stay unchanged.
std::u16string VAPIInstance::folderBuffer() const {
    std::u16string buffer = m_folder;
    buffer.resize(m_folder.size() + 2, u'\0');  // the library may add a separator in place
    return buffer;
}

// process() calls this before it takes the lock, so the time has to be stored atomically.
void VAPIInstance::touch() { m_lastUse.exchange(nowSeconds()); }

// Does not return: callers rely on the exception to end their own path. The log gets the code's
// name, the client its short text.
void VAPIInstance::fail(const char* call, int32_t code) {
    SARNEL_LOG(m_logger, error, kInstanceLogSource,
               std::string("Error on ") + call + "() " + std::to_string(code) + " " +
                   resultCodeName(code));
    throw VAPIException(code, resultCodeText(code));
}

// An empty text hands over to the overload above, which throws, so the lines below run only with a
// text of their own.
void VAPIInstance::fail(const char* call, int32_t code, const std::string& text) {
    if (text.empty()) fail(call, code);
    SARNEL_LOG(m_logger, error, kInstanceLogSource,
               std::string("Error on ") + call + "() " + std::to_string(code) + " " +
                   resultCodeName(code) + ": " + text);
    throw VAPIException(code, text);
}

// Asks the library for the reason it stored under this key and folder, and uses it only if the
// call succeeds and the text is not empty. The result is empty for a code outside the four cases
// without a reason; fail() then falls back to the code's short text.
std::string VAPIInstance::createFailureText(const Request& request, int32_t code) const {
    // The text reaches both the client and the log, so secrets in an address are masked before it
    // is built.
    const std::string input = "\"" + core::maskUrlSecrets(request.filename()) + "\"";
    char reason[1024] = {};
    const bool known = Vontrix_GetErrorText(m_key.c_str(), m_folder.c_str(), reason,
                                            sizeof reason) == VONTRIX_RESULT_OK &&
                       reason[0] != '\0';
    const std::string because = known ? std::string(": ") + reason : std::string();
    switch (code) {
        case VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE:
            return "Cannot open the input " + input + because;
        case VONTRIX_RESULT_ERROR_READING_INPUT_FORMAT:
            return "Cannot read the format of the input " + input + because;
        case VONTRIX_RESULT_ERROR_FINDING_STREAM_INFO:
            return "Cannot find the streams of the input " + input + because;
        case VONTRIX_RESULT_ERROR_NO_VIDEO_OR_AUDIO_FOUND:
            return "The input " + input + " has no video or audio stream";
        default:
            return known ? std::string(resultCodeText(code)) + because : std::string();
    }
}

// Returns an empty string when the library has no reason to offer. The input is taken from m_info
// since there is no request at hand that names it.
std::string VAPIInstance::runFailureText(int32_t code) const {
    char reason[1024] = {};
    if (Vontrix_GetErrorText(m_key.c_str(), m_folder.c_str(), reason, sizeof reason) !=
            VONTRIX_RESULT_OK ||
        reason[0] == '\0')
        return {};
    const std::string input =
        "\"" + core::maskUrlSecrets(wideFieldText(m_info->input, std::size(m_info->input))) + "\"";
    if (code == VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE)
        return "Cannot open the input " + input + ": " + reason;
    return std::string(resultCodeText(code)) + ": " + reason;
}

// Keeps results of two inputs from mixing under one id. The request's file name goes through the
// same mediaInputPath call as in createProject, so the two sides compare in the same form; a
// record without an input is let through.
void VAPIInstance::refuseOtherInput(const Request& request) const {
    // An SDI/ASI port and an S3 object (opened through a fresh signed address) have no stable
    // name to compare.
    if (request.isDekTecInput() || request.filename().empty() ||
        request.isRepositoryType(core::RepositoryType::S3, false))
        return;
    const std::string stored = wideFieldText(m_info->input, std::size(m_info->input));
    if (stored.empty()) return;
    const std::string wanted = storage::mediaInputPath(request.filename(), false);
    if (wanted == stored) return;
    const std::string text = "Project \"" + m_id + "\" already holds the analysis of \"" +
                             core::maskUrlSecrets(stored) + "\", not of \"" +
                             core::maskUrlSecrets(request.filename()) +
                             "\": Delete the project first, or start this input under another id";
    SARNEL_LOG(m_logger, warning, kInstanceLogSource, "Start of " + m_key + " refused: " + text);
    throw VAPIException(VONTRIX_RESULT_ERROR_GUID_ALREADY_USED, text);
}

// Undoes a Start that had made the project folder. Our use is given up first, then the library
// deletes the project, and last the folder is cleared of what other workers still write. m_state
// becomes CLOSED even if terminate() failed, so the next request opens the project from scratch.
void VAPIInstance::discardRefusedStart() {
    SARNEL_LOG(m_logger, information, kInstanceLogSource,
               "Start of " + m_key + " refused: removing the project folder " + m_folderUtf8);
    if (m_state != CLOSED) {
        try {
            terminate();
        } catch (const VAPIException&) {
            // logged by terminate; what the folder holds goes all the same
        }
    }
    std::u16string folder = folderBuffer();
    Vontrix_Project_Delete(m_key.c_str(), folder.data(), 0);
    endFolderWriters();
    m_madeFolder = false;
    m_state = CLOSED;
}

// The first thumbnails of a new project are made by workers of their own, which write into the
// project folder (their logs too) until their processes end, just after their slots are free.
void VAPIInstance::endFolderWriters() const {
    // 300 rounds of 100 ms bound the wait for the slots to about 30 seconds; after that the folder
    // is removed regardless.
    constexpr int kSlotRounds = 300;
    constexpr auto kPause = std::chrono::milliseconds(100);
    // On the heap because the record takes well over a megabyte, and allocated once for all
    // rounds.
    auto status = std::make_unique<VontrixProjectsStatus>();
    for (int round = 0; round < kSlotRounds; ++round) {
        if (Vontrix_GetProjectsStatus(status.get()) != VONTRIX_RESULT_OK) break;
        bool writing = false;
        for (const auto& e : status->entries) {
            const std::string key = fieldText(e.guid, sizeof e.guid);
            // A writer is an entry with a key other than ours whose output is exactly this folder;
            // our own entry is not waited for.
            writing = writing || (!key.empty() && key != m_key &&
                                  wideFieldText(e.output, std::size(e.output)) == m_folderUtf8);
        }
        if (!writing) break;
        std::this_thread::sleep_for(kPause);
    }
    // A worker that freed its slot may still write its last lines: the folder counts as gone
    // once it stayed away for a moment.
    constexpr int kRounds = 50;
    // Three checks in a row must find no folder, and a reappearance starts the count again: gone,
    // gone, back, gone, gone, gone ends after six rounds. Fifty rounds, about five seconds, are
    // the limit.
    constexpr int kQuietChecks = 3;
    int quiet = 0;
    for (int round = 0; round < kRounds && quiet < kQuietChecks; ++round) {
        // The error_code overloads report through ec instead of throwing. This code runs while
        // process() handles an exception, and a new one would replace the failure the client
        // should get.
        std::error_code ec;
        if (std::filesystem::exists(m_folderUtf8, ec)) {
            quiet = 0;
            std::filesystem::remove_all(m_folderUtf8, ec);
            if (ec)
                SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                           "Cannot remove " + m_folderUtf8 + ": " + ec.message());
        } else {
            ++quiet;
        }
        std::this_thread::sleep_for(kPause);
    }
}

// The main path for requests. A plain progress poll is first offered to pollProgress() without the
// exclusive lock; if that gives no reply, it goes the same way as the other requests.
ResponsePtr VAPIInstance::process(const Request& request) {
    touch();
    const bool poll = request.action() == Request::GetProgress && !request.hasThresholds();
    // A GetProgress that brings thresholds changes the project, so it does not count as a poll.
    if (poll) {
        if (ResponsePtr reply = pollProgress(request)) return reply;
    }
    Lock lock(m_mutex);
    // The instance may have been closed or retired while this request waited for the lock. The
    // empty reply tells the caller so, and it must be checked before use.
    if (m_retired) return {};
    // The request may change what the snapshot describes, so it is dropped first and made anew at
    // the end only if nothing moved. Clearing m_madeFolder limits the clean-up after a failure to
    // a folder made by this very request.
    m_snapshot.reset();
    m_madeFolder = false;
    switch (request.action()) {
        case Request::Delete:
            // Delete belongs to the pool; reaching here is a wiring fault, not the client's.
            SARNEL_LOG(m_logger, error, kInstanceLogSource,
                       "FATAL: Request::Delete should be handled by Dispatcher");
            throw VAPIException(1, "internal error");
        case Request::Stop:
            // A Stop names a project by its own key: another project's stream GUID ends nothing.
            if (namesAnotherProject()) refuseAnotherProject("Stop");
            terminate();
            return ResponsePtr(new Response(request.replyStream()));
        case Request::DeleteResults:
            return deleteResults(request);
        default:
            break;
    }
    // A poll of a closed project that nobody holds answers from the project file alone; while
    // that file stays the same version, so does the answer.
    std::optional<FileIdentity> file;
    // Taken before the project file is read: the comparison after the reply then shows whether the
    // file was replaced in between.
    if (poll && m_state == CLOSED && !heldByLibrary()) file = fileIdentity(projectFilePath());
    m_refusedRules.clear();
    ResponsePtr reply;
    try {
        // openProject() either throws, leaves the state OPEN, or leaves it CLOSED because the key
        // is a stream of another project. The test that follows depends on this.
        if (m_state == CLOSED) openProject(request);
        // Looked at through one of its stream GUIDs, another project is read, never changed.
        if (m_state == CLOSED && namesAnotherProject() &&
            (request.action() == Request::Start || request.action() == Request::Pause ||
             request.hasThresholds()))
            refuseAnotherProject(request.actionName());
        // Comes before the dispatch so that rules sent along with a Start are handled before the
        // analysis is started.
        applyThresholds(request);
        reply = dispatch(request);
    } catch (...) {
        // A failed Start is undone only if it created the folder itself; a folder that was there
        // before may hold earlier results and stays.
        if (request.action() == Request::Start && m_madeFolder) discardRefusedStart();
        throw;
    }
    // The answer is kept only if the file has settled, the project is still closed and unheld, and
    // the file's identity equals the one taken before. Together these tie the stored values to one
    // version of the file.
    if (file && settled(*file) && m_state == CLOSED && !heldByLibrary() &&
        fileIdentity(projectFilePath()) == file)
        m_snapshot = ProgressSnapshot{projectFilePath(), *file,         m_lastReading,
                                      m_lastStatus,      m_lastPercent, m_lastReason};
    return reply;
}

// Anything but "not found" counts as held, so an unexpected error from the status call prevents a
// snapshot instead of allowing one.
bool VAPIInstance::heldByLibrary() const {
    VontrixProjectInfo status{};
    return Vontrix_GetStatus(m_key.c_str(), &status) != VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
}

// Named after the key, so programs that share a folder have a file each: key "abc" gives
// "abc_project.bin" in the project folder.
std::string VAPIInstance::projectFilePath() const { return m_folderUtf8 + m_key + "_project.bin"; }

ResponsePtr VAPIInstance::dispatch(const Request& request) {
    switch (request.action()) {
        case Request::Start:
            // Checked ahead of the resume, so a paused project is not continued for a Start that
            // names another input.
            refuseOtherInput(request);
            if (m_state == PAUSED) return resume(request);
            restartIfPausedBefore();
            return start(request);
        case Request::Pause:
            return pause(request);
        case Request::GetProgress:
            return getProgress(request);
        case Request::GetResults:
            return getResults(request);
        case Request::GetSyntaxErrors:
            return getSyntaxErrors(request);
        case Request::GetFileInfo:
            return getFileInfo(request);
        case Request::DecodeFrame:
            return decodeFrame(request);
        case Request::DecodeWaveForm:
            return decodeWaveForm(request);
        case Request::DecodeThumbnail:
            return decodeThumbnail(request);
        case Request::GetThumbnail:
            return getThumbnail(request);
        case Request::GetGlobalCIE:
            return getGlobalCIE(request);
        case Request::GetHdrResults:
            return getHdrResults(request);
        case Request::GetDeadPixelCoordinates:
            return getDeadPixelCoordinates(request);
        case Request::ProcessDeadPixelCoordinates:
            return processDeadPixelCoordinates(request);
        default:
            // An unknown action gets an error reply and not an exception, so process() treats it
            // as an ordinary answer.
            return ResponsePtr(new core::ResponseError(request.replyStream(), 9999,
                                                       "Unknown or unsuported action requested"));
    }
}

// Ends in one of three ways: the project is held and OPEN, a foreign project's record is copied to
// m_info with the state left CLOSED, or an exception is thrown.
void VAPIInstance::openProject(const Request& request) {
    if (request.isDekTecInput()) {
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "Project currently not opened. Opening DekTec://" +
                       std::to_string(request.dekTecSerial()) + "/" +
                       std::to_string(request.dekTecPort()));
    } else {
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "Project currently not opened. Opening [" +
                       core::maskUrlSecrets(request.filename()) + "]-[" + m_key + "]");
    }
    // The library opens a project by one of its stream GUIDs too, booking one more use of it to
    // us. Such a key names another project: it is read as it stands and never held, so nothing
    // done here can end it.
    VontrixProjectInfo seen{};
    // The status goes into a local record first; m_info is overwritten only when the key does
    // belong to another project.
    if (namesAnotherProject(&seen)) {
        *m_info = seen;
        return;
    }
    std::u16string folder = folderBuffer();
    const int32_t c = Vontrix_Project_Open(m_key.c_str(), folder.data(), m_info.get());
    if (c == VONTRIX_RESULT_OK) {
        m_state = OPEN;
        return;
    }
    if (c == VONTRIX_RESULT_ERROR_GUID_NOT_FOUND) {
        // Only a Start or a file description makes a project; a query of an unknown id leaves
        // nothing behind.
        if (request.action() != Request::Start && request.action() != Request::GetFileInfo) {
            // a creation that failed answers why, without probing the input again
            if (m_failedCode != VONTRIX_RESULT_OK)
                fail("Vontrix_Project_Create", m_failedCode, m_failedText);
            throw VAPIException(c, "no such project");
        }
        createProject(request);
        return;
    }
    SARNEL_LOG(m_logger, error, kInstanceLogSource,
               "Error on Vontrix_Project_Open() " + std::to_string(c) + " " + resultCodeName(c));
    // With the table full, the log shows who occupies it. A Start gets the retry-later refusal,
    // which throws; other actions fall through to the library's own code and text.
    if (c == VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED ||
        c == VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED) {
        logProjectsStatus();
        if (request.action() == Request::Start) refuseForLackOfSlots(c);
    }
    throw VAPIException(c, resultCodeText(c));
}

// Makes the folder, lets the library probe the input and leaves the state OPEN, or throws. The
// return value is true whenever it returns.
bool VAPIInstance::createProject(const Request& request) {
    const bool s3Input = request.isRepositoryType(core::RepositoryType::S3, false);
    // An SDI/ASI port is named by its card and port, never opened as a path.
    const std::string input = request.isDekTecInput()
                                  ? request.filename()
                                  : storage::mediaInputPath(request.filename(), s3Input);
    // This and the address check run before the folder is made, so an input they refuse leaves
    // nothing on disk.
    if (!request.isDekTecInput() && !s3Input) refuseSpecialFile(input);
    if (!request.isDekTecInput()) core::checkOutboundUrl(input);
    std::error_code ec;
    // create_directories returns true only when it made a new directory, which is what the
    // clean-up needs to know; a folder that exists already is no error. A real error is just
    // logged, and the library call below goes ahead.
    m_madeFolder = std::filesystem::create_directories(m_folderUtf8, ec);
    if (ec) {
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "mkdir returned error " + std::to_string(ec.value()) + " " +
                       storage::windowsErrorText(ec.value()));
    }
    std::u16string folder = folderBuffer();
    int32_t result = 0;
    // Set while the library may block in its probe; endProbe() reads it from outside the lock.
    m_probing = true;
    // Clears the flag on every way out of the method, including exceptions thrown before or after
    // the library call.
    struct ProbeEnd {
        std::atomic<bool>& probing;
        ~ProbeEnd() { probing = false; }
    } probeEnd{m_probing};
    if (request.isDekTecInput()) {
        const int64_t serial = request.dekTecSerial();
        const int32_t port = request.dekTecPort();
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "Creating realtime project " + m_key + " for dektec input " +
                       std::to_string(serial) + ":" + std::to_string(port));
        m_rawInput = VontrixRawInputParameter{};
        m_rawInput.input_serial = static_cast<uint64_t>(serial);
        m_rawInput.input_port = port;
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "Dektec serial " + std::to_string(serial) + " port " + std::to_string(port));
        m_input = u"DekTecInput";
        const int32_t timeout = 10000;  // ms for the format probe of a live input
        // Needs m_input to be set already, because it compares it with the input that failed last.
        refuseRepeatedProbe(request);
        result = Vontrix_Project_Create(m_input.c_str(), folder.data(), m_info.get(), m_key.c_str(),
                                        &timeout, &m_rawInput, VONTRIX_CREATE_WITH_REUSE);
    } else {
        // The library gets a presigned URL of an S3 object; the log keeps the s3:// name.
        const std::string opened = s3Input ? s3InputUrl(request, request.filename()) : input;
        if (s3Input) core::checkOutboundUrl(opened);  // the endpoint the worker will read from
        m_input = util::toUtf16(opened);
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "Creating file project " + m_key + " for " +
                       core::maskUrlSecrets(request.filename()) + " in " + m_folderUtf8);
        const int32_t timeout = request.startSettings().startUpTimeout;
        refuseRepeatedProbe(request);
        result = Vontrix_Project_Create(m_input.c_str(), folder.data(), m_info.get(), m_key.c_str(),
                                        &timeout, nullptr, VONTRIX_CREATE_WITH_REUSE);
        decodeFirstThumbnails();
    }
    // Handled before the failure is remembered: a full table says nothing about the input, so a
    // later query must be free to probe it again. The call throws.
    if (result == VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED ||
        result == VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED)
        refuseForLackOfSlots(result);
    // Input, code and text of a failure are kept together for refuseRepeatedProbe() and
    // openProject(); a success resets all three.
    m_failedInput = result == VONTRIX_RESULT_OK ? std::u16string() : m_input;
    m_failedCode = result;
    m_failedText = result == VONTRIX_RESULT_OK ? std::string() : createFailureText(request, result);
    if (result != VONTRIX_RESULT_OK) fail("Vontrix_Project_Create", result, m_failedText);
    m_state = OPEN;
    return true;
}

// A probe of a live or network input may take minutes: a query after a failed one answers
// with its failure rather than starting another.
void VAPIInstance::refuseRepeatedProbe(const Request& request) {
    // A Start probes again regardless, and so does a changed input. If GetFileInfo failed with
    // code 7, the same query for the same input fails with 7 at once.
    if (request.action() == Request::Start || m_failedCode == VONTRIX_RESULT_OK ||
        m_failedInput != m_input)
        return;
    fail("Vontrix_Project_Create", m_failedCode, m_failedText);
}

// Slots of ending projects are not free yet: a refusal like the pool's, leaving nothing.
void VAPIInstance::refuseForLackOfSlots(int32_t code) {
    SARNEL_LOG(m_logger, warning, kInstanceLogSource,
               "Start of " + m_key + " refused: every library slot is in use");
    // Coming from openProject() the state is still CLOSED and there is no use to give up.
    if (m_state != CLOSED) {
        try {
            terminate();
        } catch (const VAPIException&) {
            // logged by terminate; the refusal still stands
        }
    }
    // Only a folder made by this request is removed. Clearing m_madeFolder afterwards keeps
    // process() from discarding the same Start a second time when it catches the exception below.
    if (m_madeFolder) {
        std::u16string folder = folderBuffer();
        Vontrix_Project_Delete(m_key.c_str(), folder.data(), 0);  // frees a slot left behind
        std::error_code ec;
        std::filesystem::remove_all(m_folderUtf8, ec);
        m_madeFolder = false;
    }
    throw VAPIException(code, "Every analysis slot of this machine is in use; retry later");
}

// The first picture of every video stream as its thumbnail; a failure leaves the project as it is.
void VAPIInstance::decodeFirstThumbnails() {
    SARNEL_LOG(m_logger, information, kInstanceLogSource, "Calling VontrixProject_DecodeThumbs");
    const VontrixThumbRequest request{kFirstThumbnailMode, kFirstThumbnailWidth,
                                      kFirstThumbnailHeight};
    const int32_t t = Vontrix_Project_DecodeThumbs(m_key.c_str(), &request);
    if (t != VONTRIX_RESULT_OK)
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Vontrix_Project_DecodeThumbs(" + m_key + ") returned " + std::to_string(t) +
                       " " + resultCodeName(t));
    else
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "Vontrix_Project_DecodeThumbs returned ok");
}

// The status call accepts a stream GUID and answers with the owning project's record, so a guid
// that differs from our key gives it away: key "abc_1_A" answered with "abc" yields true. A failed
// call yields false. If seen is given, it is the record passed to the library, whatever the
// result.
bool VAPIInstance::namesAnotherProject(VontrixProjectInfo* seen) const {
    VontrixProjectInfo scratch{};
    VontrixProjectInfo& status = seen ? *seen : scratch;
    return Vontrix_GetStatus(m_key.c_str(), &status) == VONTRIX_RESULT_OK &&
           fieldText(status.guid, sizeof status.guid) != m_key;
}

// Answers as for an unknown project, so the client is not told that the key is a stream of another
// one. Does not return.
void VAPIInstance::refuseAnotherProject(const std::string& action) {
    SARNEL_LOG(m_logger, warning, kInstanceLogSource,
               action + " of " + m_key + " refused: it is a stream of another project, not a key");
    throw VAPIException(VONTRIX_RESULT_ERROR_GUID_NOT_FOUND,
                        resultCodeText(VONTRIX_RESULT_ERROR_GUID_NOT_FOUND));
}

// Gives up our use of the project. It returns true or throws, and on a throw m_state keeps its
// value, so a later call can try again.
bool VAPIInstance::terminate() {
    Lock lock(m_mutex);
    const int32_t state = m_state;
    // Without a use of our own there is nothing to give up, which counts as success; callers need
    // not check the state first.
    if (state != PAUSED && state != OPEN && state != ANALYZING) {
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   "Trying to stop " + m_key + " but it is " + stateText(state));
        return true;
    }
    SARNEL_LOG(m_logger, information, kInstanceLogSource,
               " Terminating " + m_key + " currently in state " + stateText(state));
    // Only by the project's own key: the key Open answered with may be another project's.
    auto failureText = [&](int32_t c) {
        return "Error on Vontrix_Project_Terminate(" + m_key + ") " + std::to_string(c) + " " +
               resultCodeName(c);
    };
    int32_t c = Vontrix_Project_Terminate(m_key.c_str());
    // 38: our use is given up and other users keep theirs. Another call would give up a use
    // that is not ours.
    for (int calls = 1;
         c != VONTRIX_RESULT_OK && c != VONTRIX_RESULT_ERROR_PROJECT_IN_USE_BY_OTHER_PROCESS &&
         calls < kTerminateAttempts;
         ++calls) {
        // Failures that will be retried are warnings; the last one is logged below as an error and
        // thrown.
        SARNEL_LOG(m_logger, warning, kInstanceLogSource, failureText(c));
        std::this_thread::sleep_for(kTerminateRetryPause);
        c = Vontrix_Project_Terminate(m_key.c_str());
    }
    if (c == VONTRIX_RESULT_ERROR_PROJECT_IN_USE_BY_OTHER_PROCESS) {
        SARNEL_LOG(m_logger, information, kInstanceLogSource,
                   m_key + " released; still in use by others");
    } else if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource, failureText(c));
        throw VAPIException(c, resultCodeText(c));
    } else {
        SARNEL_LOG(m_logger, information, kInstanceLogSource, m_key + " Terminated correctly");
    }
    // Also reached when others still use the project: CLOSED describes this instance's hold and
    // not the project's state in the library.
    m_state = CLOSED;
    return true;
}

// Without wait it gives up at once, returning false and changing nothing, if another thread has
// the lock. If terminate() throws, m_retired is not set and the instance goes on serving requests.
bool VAPIInstance::close(bool wait) {
    Lock lock(m_mutex, std::defer_lock);
    if (wait) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return false;
    }
    terminate();
    m_retired = true;
    m_snapshot.reset();
    return true;
}

// Takes no lock on purpose: createProject() runs with m_mutex held for the whole probe, so waiting
// for it would mean waiting for the probe to finish by itself. The result is ignored, since the
// request that started the probe reports its outcome.
void VAPIInstance::endProbe() {
    if (!m_probing) return;
    SARNEL_LOG(m_logger, information, kInstanceLogSource, "Ending the format probe of " + m_key);
    Vontrix_Project_Terminate(m_key.c_str());
}

// Unlike close(), leaves the library project as it is. It waits for the running request; those
// queued behind it then get an empty reply.
void VAPIInstance::retire() {
    Lock lock(m_mutex);
    m_retired = true;
    m_snapshot.reset();
}

// A momentary answer, as the lock is released again on return. It reports other threads only: the
// lock is recursive, so a thread that holds it exclusively gets false.
bool VAPIInstance::busy() {
    Lock lock(m_mutex, std::try_to_lock);
    return !lock.owns_lock();
}

// If terminate() throws, nothing is deleted. When the deletion itself fails, the library's code
// goes to the log and the client gets code 1.
ResponsePtr VAPIInstance::deleteResults(const Request& request) {
    Lock lock(m_mutex);
    terminate();
    SARNEL_LOG(m_logger, information, kInstanceLogSource,
               "Vontrix_Project_Delete(" + m_key + "," + m_folderUtf8 + ",1)");
    std::u16string folder = folderBuffer();
    const int32_t c = Vontrix_Project_Delete(m_key.c_str(), folder.data(), 1);
    if (c == VONTRIX_RESULT_OK) return ResponsePtr(new Response(request.replyStream()));
    SARNEL_LOG(m_logger, error, kInstanceLogSource,
               "Error on Vontrix_Project_Delete() " + std::to_string(c) + " " + resultCodeName(c));
    throw VAPIException(1, "Error removing results");
}

// The folder is removed even if the project cannot be terminated, but the client then still gets
// the failure of the termination.
ResponsePtr VAPIInstance::removeFolder(const Request& request) {
    Lock lock(m_mutex);
    try {
        terminate();
    } catch (const VAPIException&) {
        storage::removeFolder(m_folderUtf8);
        throw;
    } catch (...) {
        storage::removeFolder(m_folderUtf8);
        SARNEL_LOG(m_logger, error, kInstanceLogSource, "Unexpected exception");
        throw VAPIException(1, "Error removing folder");
    }
    // A project left in the table by a service that died while it ran has no user any more:
    // the library's Delete takes it back and frees its slot (a live user's project stays, 27).
    std::u16string folder = folderBuffer();
    const int32_t c = Vontrix_Project_Delete(m_key.c_str(), folder.data(), 0);
    // "Not found" means the library has no entry left to free and is not worth a warning. Other
    // codes are logged without stopping, because the reply depends on the folder's removal.
    if (c != VONTRIX_RESULT_OK && c != VONTRIX_RESULT_ERROR_GUID_NOT_FOUND)
        SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                   "Vontrix_Project_Delete() " + std::to_string(c) + " " + resultCodeName(c));
    if (!storage::removeFolder(m_folderUtf8)) throw VAPIException(1, "Error removing folder");
    return ResponsePtr(new Response(request.replyStream()));
}

std::string VAPIInstance::information() const {
    using namespace std::chrono;
    // m_refreshTime comes from the steady clock, which has no calendar date, so its age is
    // subtracted from the present wall-clock time: refreshed 90 seconds ago, seen at 12:00:00,
    // gives 11:58:30.
    const auto refreshed = system_clock::now() - (steady_clock::now() - m_refreshTime);
    return std::string("State: [") + stateText(m_state) + "] - Id: [" + m_id + "]" +
           " Last refresh: [" +
           calendarText(
               system_clock::to_time_t(time_point_cast<system_clock::duration>(refreshed))) +
           "]" + " Last access: [" + calendarText(static_cast<std::time_t>(m_lastUse.load())) + "]";
}

// Returns the status call's code and does not throw, so openProject() can log the table and still
// report its own error.
int32_t VAPIInstance::logProjectsStatus() {
    m_dumpPoolInfo = true;
    auto status = std::make_unique<VontrixProjectsStatus>();  // 1.6 MB, zeroed
    const int32_t c = Vontrix_GetProjectsStatus(status.get());
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(
            m_logger, error, kInstanceLogSource,
            "Error on Vontrix_GetProjectsStatus() " + std::to_string(c) + " " + resultCodeName(c));
        return c;
    }
    // Skips building several lines of text per entry when the level would discard them.
    if (!m_logger.information()) return c;
    m_logger.information("active_projects:" + std::to_string(status->active_projects) +
                             " analysis_projects: " + std::to_string(status->analysis_projects) +
                             " free_projects: " + std::to_string(status->free_projects),
                         kInstanceLogSource, __LINE__);
    for (int i = 0; i < VONTRIX_MAX_PROJECTS; ++i) {
        const auto& e = status->entries[i];
        const std::string guid = fieldText(e.guid, sizeof e.guid);
        // Unused entries have no GUID. The index printed is the place in the table, so gaps in the
        // numbers are normal.
        if (guid.empty()) continue;
        const std::string n = "[" + std::to_string(i) + "]: ";
        m_logger.information(n + " GUID [" + guid + "]", kInstanceLogSource, __LINE__);
        m_logger.information(n + " is_analysis_project[" + std::to_string(e.is_analysis_project) +
                                 "] is_running[" + std::to_string(e.is_running) + "] is_finished[" +
                                 std::to_string(e.is_finished) + "] progress[" +
                                 std::to_string(e.progress) + "] is_sub_project[" +
                                 std::to_string(e.is_sub_project) + "]",
                             kInstanceLogSource, __LINE__);
        // The input may be a presigned address, so it is masked before it is logged.
        m_logger.information(n + " Input:[" +
                                 core::maskUrlSecrets(wideFieldText(e.input, std::size(e.input))) +
                                 "] Output:[" + wideFieldText(e.output, std::size(e.output)) + "]",
                             kInstanceLogSource, __LINE__);
    }
    return c;
}

// Returns the first video stream of the program and throws if there is none. The sum of the two
// stream counts is clamped to the array's size, so an odd count in the record cannot lead outside
// it.
std::string VAPIInstance::videoSubGuid(int32_t program) const {
    const int count = std::clamp(m_info->num_of_video_streams + m_info->num_of_audio_streams, 0,
                                 VONTRIX_MAX_STREAMS);
    for (int i = 0; i < count; ++i) {
        const auto& e = m_info->streams[i];
        if (e.program == program && e.kind == 0) return fieldText(e.sub_guid, sizeof e.sub_guid);
    }
    SARNEL_LOG(m_logger, error, kInstanceLogSource,
               "No video stream found for program " + std::to_string(program));
    throw VAPIException(1015, "internal error");
}

// Composed and not looked up, so the result does not prove that such a stream exists. It starts
// with the id, not the key: id "abc" and program 2 give "abc_2_A".
std::string VAPIInstance::audioSubGuid(int32_t program) const {
    return m_id + "_" + std::to_string(program) + "_A";
}

}  // namespace sarnel::projects
