// Request::parse: the GET path form and the JSON body form of a "vapi" request.
#include "core/Request.h"

#include "core/JsonErrorPlace.h"
#include "core/LogText.h"
#include "core/PeerTrust.h"
#include "core/SecretMask.h"
#include "core/UrlStreams.h"
#include "core/util/Utf16.h"
#include "storage/S3Url.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/NumberParser.h>
#include <Poco/URI.h>
#include <Poco/UnicodeConverter.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace sarnel::core {

namespace {

using Poco::Dynamic::Var;

// Strict on purpose of the callers' messages: the text "5", a boolean, null, an absent key (an
// empty Var) and 5.0 are all no integers here. Callers that take true/false as 1/0 test for it
// themselves.
bool isJsonInteger(const Var& v) {
    return !v.isEmpty() && !v.isString() && !v.isBoolean() && v.isInteger();
}

std::string pointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The most of a refused body that is read and dropped before the connection closes.
constexpr std::size_t kMaxDrainedBody = 4 * 1024 * 1024;

bool isDecimalInteger(const std::string& text) {
    std::int64_t value;
    return Poco::NumberParser::tryParse64(text, value);
}

// A value the request may not hold, named for the client. Still a Poco exception: the parse
// logs it as it logs the parser's own.
class RefusedValue : public Poco::DataException {
  public:
    // parseBody tells this type from other Poco exceptions and hands its message to the client as
    // it stands, without the "Invalid request: " prefix.
    explicit RefusedValue(const std::string& text) : Poco::DataException(text) {}
};

// What a JSON value is, as a refusal names it.
std::string kindOf(const Var& v) {
    if (v.isEmpty()) return "null";
    if (v.isString()) return "a string";
    if (v.isBoolean()) return "true/false";
    if (v.type() == typeid(Poco::JSON::Array::Ptr)) return "an array";
    if (v.type() == typeid(Poco::JSON::Object::Ptr)) return "an object";
    // Integers are numeric too, so this test has to come before isNumeric or 7 would be called a
    // number with a fraction.
    if (v.isInteger()) return "an integer";
    if (v.isNumeric()) return "a number with a fraction";
    return "another kind of value";
}

// A client's text as a refusal quotes it: one line, of bounded length.
std::string shown(const std::string& text) {
    constexpr std::size_t kShown = 64;
    std::string line = singleLine(text.substr(0, kShown));
    // The dots depend on the full length, not on the cut line: 64 bytes are shown whole, 65 lose
    // their last byte and gain "...".
    if (text.size() > kShown) line += "...";
    return line;
}

// The action whose name differs from text only in case or by one or two letters.
const char* nearestAction(const std::string& text) {
    // Bounds the work, as the edit distance costs the product of both lengths for each action
    // name.
    constexpr std::size_t kLongestCompared = 40;  // longer than any action name and then some
    if (text.size() > kLongestCompared) return nullptr;
    auto lower = [](std::string t) {
        std::transform(t.begin(), t.end(), t.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return t;
    };
    const std::string wanted = lower(text);
    const char* best = nullptr;
    // One above the largest distance accepted. Only 0 (a difference in case), 1 and 2 get below
    // it; when nothing does, best stays null and no hint is given.
    std::size_t bestDistance = 3;
    // Walks the ids, not the table, and skips the gaps where nameOf gives null. GetGpuDevices must
    // therefore stay the highest id, or later actions would never be suggested.
    for (std::int32_t id = 0; id <= Request::GetGpuDevices; ++id) {
        const char* name = Request::nameOf(id);
        if (!name) continue;
        const std::string candidate = lower(name);
        // Edit distance, one row at a time.
        std::vector<std::size_t> row(candidate.size() + 1);
        // Before any letter of wanted is used, reaching the first j letters of the candidate takes
        // j insertions.
        for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= wanted.size(); ++i) {
            // row is overwritten in place, so the value up and to the left has to be saved before
            // it is lost; above does the same for the next column. The three choices are dropping
            // a letter, adding one, and replacing one (free when equal). "stat" against "start"
            // ends at 1, against "stop" at 2.
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= candidate.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                                   diagonal + (wanted[i - 1] == candidate[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        // Strictly smaller, so on a tie the action with the lower id stays. For "stat", Start (id
        // 4) sets the distance to 1 and Stop (id 5) with 2 does not replace it.
        if (row.back() < bestDistance) {
            bestDistance = row.back();
            best = name;
        }
    }
    return best;
}

// For "getprogress" the text is: Unknown action "getprogress" (did you mean "GetProgress"? names
// are case-sensitive). Without a near name it ends after the quoted text.
std::string unknownActionText(const std::string& name) {
    std::string text = "Unknown action \"" + shown(name) + "\"";
    if (const char* near = nearestAction(name))
        text += std::string(" (did you mean \"") + near + "\"? names are case-sensitive)";
    return text;
}

}  // namespace

// Parsing goes on after some failures and exception handlers refuse again, so the first and most
// exact reason must not be overwritten by a later, more general one.
void Request::refuse(const std::string& reason) {
    if (m_error.empty()) m_error = reason;
}

// Tells an absent key from one of the wrong type; a key that holds null counts as present. With
// "id" set to 7 the client reads: Key "id" must be a string naming the project, not an integer.
// The object must not be null.
bool Request::require(bool taken, const Object::Ptr& object, const std::string& key,
                      const char* expected, const std::string& where) {
    if (taken) return true;
    if (!object->has(key))
        refuse(where + "Missing key \"" + key + "\" (" + expected + ")");
    else
        refuse(where + "Key \"" + key + "\" must be " + expected + ", not " +
               kindOf(object->get(key)));
    return false;
}

// isValidProjectId alone decides; the tests after it only find words for its verdict, in the order
// length, character, "..", and the last line answers for whatever is left. The result reads on
// after "it " in checkProjectId, for example "is 41 characters long (at most 40)".
std::string Request::projectIdProblem(const std::string& id) {
    if (isValidProjectId(id)) return {};
    if (id.size() > 40) return "is " + std::to_string(id.size()) + " characters long (at most 40)";
    for (std::size_t i = 0; i < id.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        // The zero byte needs its own test, because strchr also finds the terminator of its string
        // and would count that byte as an allowed character.
        if (c == '\0' || (!std::isalnum(c) && std::strchr("._-{}", c) == nullptr)) {
            // A character that cannot be printed is given by number, so a line feed appears as
            // "byte 10".
            const std::string character = std::isprint(c)
                                              ? "'" + std::string(1, static_cast<char>(c)) + "'"
                                              : "byte " + std::to_string(static_cast<unsigned>(c));
            return "holds " + character +
                   " (only letters, digits, '.', '_', '-', '{' and '}' are allowed)";
        }
    }
    if (id.find("..") != std::string::npos) return "holds \"..\"";
    return "is \".\" alone";
}

// The last step of both request forms. An empty id passes, so an action that needs a project has
// to test for one itself.
bool Request::checkProjectId() {
    const std::string problem = projectIdProblem(m_id);
    if (problem.empty()) return true;
    m_logger.error("Invalid project id", "Request", __LINE__);
    refuse("Invalid project id \"" + shown(m_id) + "\": it " + problem);
    return false;
}

// The answer is kept in m_trustedPeer after the first call. m_http points at the caller's request,
// which must therefore still exist when this is first asked; without one the answer is false.
bool Request::trustedPeer() const {
    // Reading the kernel's socket table is for the few actions that ask, not for every request.
    if (!m_trustedPeer) m_trustedPeer = m_http && isTrustedPeer(*m_http);
    return *m_trustedPeer;
}

// GET is read from its path and every other method from its body. On false, error() tells the
// client why in most cases, and bodyTooLarge() sets the size refusal apart.
bool Request::parse(Poco::Net::HTTPServerRequest& request) {
    m_http = &request;
    // A cached answer belongs to the request it was looked up for, so a new one starts without it.
    m_trustedPeer.reset();
    if (request.getMethod() == "GET") return parsePath(request.getURI());

    // A body that says it is too large is not read at all.
    auto& body = request.stream();
    // A declared length of exactly MaxBodySize still goes on to be read.
    if (request.hasContentLength() &&
        request.getContentLength64() > static_cast<std::int64_t>(MaxBodySize)) {
        refuseLargeBody(body);
        return false;
    }
    // One byte more than allowed, so that a full buffer proves the body too large even when no
    // length was declared: 61440 bytes leave the last place free, 61441 fill it.
    std::vector<char> buffer(MaxBodySize + 1);
    body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A shorter body ends the read at its end and puts the stream in a failed state, which is
    // normal here; gcount still tells how many bytes arrived.
    const auto got = static_cast<std::size_t>(body.gcount());
    if (got == buffer.size() && body.good()) {
        refuseLargeBody(body);
        return false;
    }
    if (got == 0) {
        m_logger.error("nothing read", "Request", __LINE__);
        refuse("The request body is empty: send a JSON object with \"action\" and \"id\"");
        return false;
    }
    return parseBody(buffer.data(), got);
}

// Sets the flag and the reason before draining, so both stand however the client's sending ends.
void Request::refuseLargeBody(std::istream& body) {
    m_bodyTooLarge = true;
    m_logger.error("buffer exceeded?", "Request", __LINE__);
    refuse("The request body is larger than " + std::to_string(MaxBodySize) + " bytes");
    // Read what a client may still be sending (up to a bound), so that closing the connection
    // does not reset it before the client has read the answer.
    char sink[16384];
    // At 16384 bytes a round the bound of 4 MiB allows at most 256 rounds. A round that comes up
    // short fails the read and ends the loop earlier.
    std::size_t drained = 0;
    while (drained < kMaxDrainedBody && body.read(sink, sizeof sink)) drained += sizeof sink;
}

// Segments are taken by position: prefix, action, project id, file name, program, frame.
// "/vapi/GetProgress/key" fills only the action and the id, and what is absent keeps its default.
// Unlike parseBody this catches nothing, so a malformed target or number leaves as a Poco
// exception.
bool Request::parsePath(const std::string& target) {
    Poco::URI uri(target);
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    if (m_logger.information())
        m_logger.information("GET Request [" + requestText(uri.getPath()) + "].", "Request",
                             __LINE__);
    if (!segments.empty())
        m_logger.trace("GET [" + requestText(segments[0]) + "].", "Request", __LINE__);
    // Index 1 is read next, so a path of one segment has to be turned away here.
    if (segments.size() < 2) {
        refuse("The path names no action: GET /vapi/<action>/<id> is expected");
        return false;
    }
    m_action = actionOf(segments[1]);
    if (m_action == NoAction) {
        m_logger.error("Unsupported action " + requestText(segments[1]), "Request", __LINE__);
        refuse(unknownActionText(segments[1]));
        return false;
    }
    if (segments.size() >= 3) m_id = segments[2];
    if (segments.size() >= 4) {
        m_filename = segments[3];
        parseDekTecInput();
    }
    if (segments.size() >= 5) {
        // The test only adds a log line; for the same text parse64 then throws, and the request
        // ends there. The frame segment is handled the same way.
        if (!isDecimalInteger(segments[4]))
            m_logger.error(requestText(segments[4]) + " is not integer", "Request", __LINE__);
        m_programId = static_cast<std::int32_t>(Poco::NumberParser::parse64(segments[4]));
        m_logger.debug("program number " + std::to_string(m_programId), "Request", __LINE__);
    }
    if (segments.size() >= 6) {
        if (!isDecimalInteger(segments[5]))
            m_logger.error(requestText(segments[5]) + " is not integer", "Request", __LINE__);
        m_frameNumber = Poco::NumberParser::parse64(segments[5]);
        m_logger.debug("frame number " + std::to_string(m_frameNumber), "Request", __LINE__);
    }
    return checkProjectId();
}

// Exceptions are the normal way out for bad input from the readers below: the handlers log them
// and the method answers false, so none of them reaches the caller.
bool Request::parseBody(const char* data, std::size_t size) {
    try {
        const std::string text(data, size);
        Poco::JSON::Parser parser;
        Var parsed;
        try {
            parsed = parser.parse(text);
        } catch (const Poco::JSON::JSONException& e) {
            // The parser's message gets the place in the text added while the text is at hand. The
            // rethrow then reaches the Poco handler below, which logs it; its own refuse changes
            // nothing, as a reason is already kept.
            const JsonPlace place = jsonErrorPlace(text);
            refuse("Invalid JSON at line " + std::to_string(place.line) + ", column " +
                   std::to_string(place.column) + ": " + e.message());
            throw;
        }
        if (parsed.type() != typeid(Object::Ptr))
            refuse("The request body must be a JSON object, not " + kindOf(parsed));
        // For an array or other non-object this throws, which is what ends the parse: the refusal
        // above only records the reason and does not return.
        m_json = parsed.extract<Object::Ptr>();
        if (m_logger.trace()) logMaskedBody(text);
        // Fields come before the id, so a request with both an unknown action and no id is told
        // about the action.
        if (!parseFields(m_json)) return false;
        if (!require(readString(m_json, "id", m_id), m_json, "id", "a string naming the project"))
            return false;
        return checkProjectId();
    } catch (const std::string& text) {
        m_logger.error(pointerText(data) + " StringException while parsing: " + requestText(text),
                       "Request", __LINE__);
    } catch (const Poco::Exception& e) {
        m_logger.error(pointerText(data) + " Poco exception while parsing: " +
                           requestText(e.message() + ":" + e.displayText()),
                       "Request", __LINE__);
        refuse(dynamic_cast<const RefusedValue*>(&e) ? e.message()
                                                     : "Invalid request: " + e.displayText());
    } catch (...) {
        m_logger.error(pointerText(data) + " Unknown parsing exception ", "Request", __LINE__);
    }
    return false;
}

// Parses the text a second time because masking changes the object it is given, and m_json shares
// its object with the rest of the request, which needs the real values. The caller asks for this
// only when trace logging is on, which saves the extra parse otherwise.
void Request::logMaskedBody(const std::string& text) const {
    Poco::JSON::Parser parser;
    auto copy = parser.parse(text).extract<Object::Ptr>();
    maskSecrets(copy);
    std::ostringstream printed;
    copy->stringify(printed, 0);
    m_logger.trace("Request: [" + requestJson(printed.str()) + "].", "Request", __LINE__);
}

// Only a missing or unknown action returns at once, since the later steps depend on it. Other
// failures are carried in result: the required keys that follow are then skipped while optional
// ones are still read. An optional key of the wrong type is ignored and its default stays, but an
// integer out of range throws and refuses the request.
bool Request::parseFields(const Object::Ptr& object) {
    std::string actionText;
    if (!require(readString(object, "action", actionText), object, "action",
                 "a string naming the action"))
        return false;
    m_action = actionOf(actionText);
    if (m_action == NoAction) {
        m_logger.error("Unknown action [" + requestText(actionText) + "].", "Request", __LINE__);
        refuse(unknownActionText(actionText));
        return false;
    }
    bool result = true;

    // An id out of range is logged and passed over; answering true keeps the loop going, so the
    // ids after it still count. A repeated id just sets its slot to 1 again.
    forEachInt(object, "audio_parameters", [this](int id) {
        if (id < 0 || id >= AudioCheckCount) {
            m_logger.warning("Audio check id " + std::to_string(id) + " out of range", "Request",
                             __LINE__);
            return true;
        }
        m_audioParameters[static_cast<std::size_t>(id)] = 1;
        return true;
    });
    forEachInt(object, "video_parameters", [this](int id) {
        if (id < 0 || id >= VideoCheckCount) {
            m_logger.warning("Video check id " + std::to_string(id) + " out of range", "Request",
                             __LINE__);
            return true;
        }
        m_videoParameters[static_cast<std::size_t>(id)] = 1;
        return true;
    });
    // The order of the array is kept. Elements are converted rather than tested for type, so the
    // number 5 arrives as the text "5".
    forEachText(object, "cmd", [this](const std::string& text) {
        m_commandLine.push_back(text);
        return true;
    });
    readString(object, "name", m_name);
    readString(object, "filter_in", m_filterIn);
    readString(object, "filter_out", m_filterOut);

    if (m_action == Start) readLoudnessPrograms(object);
    // Runs for other actions too, because some rows of the table apply to every action.
    result = readStartSettings(object, m_action == Start);
    // An absent array counts as success; the first faulty element ends the array and refuses the
    // request.
    if (result)
        result = forEachObject(object, "thresholds",
                               [this](const Object::Ptr& e) { return readThreshold(e); });
    if (result &&
        (m_action == DecodeFrame || m_action == DecodeWaveForm || m_action == DecodeThumbnail))
        result = require(readInt64(object, "frame_number", m_frameNumber), object, "frame_number",
                         "an integer");
    // DecodeFrame is left out: it needs a frame number but no timeout, and m_timeout then stays -1
    // unless another action sets it.
    if (result && (m_action == DecodeWaveForm || m_action == DecodeThumbnail))
        result = require(readInt(object, "timeout", m_timeout), object, "timeout",
                         "an integer of milliseconds");

    // Optional for every action: without them the range runs from 0 with a count of -1.
    readInt64(object, "first", m_first);
    readInt64(object, "count", m_count);
    if (result && (m_action == MoveFile || m_action == CopyFile || m_action == CreateDirectory))
        result = require(readString(object, "dst_filename", m_dstFilename), object, "dst_filename",
                         "a string");

    readString(object, "username", m_username);
    readString(object, "password", m_password);
    readString(object, "dst_username", m_dstUsername);
    readString(object, "dst_password", m_dstPassword);
    readString(object, "dst_repository_root", m_dstRepositoryRoot);
    readString(object, "repository_root", m_repositoryRoot);
    readBool(object, "recursive", m_recursive);
    // The device form is tested on the name as it was sent, before any slash is changed. Only URLs
    // are rewritten, "\dir\a" becoming "/dir/a"; another name keeps its backslashes, which may
    // belong to a local path.
    if (readString(object, "filename", m_filename)) {
        parseDekTecInput();
        if (isHttpUrl(m_filename) || storage::isS3Url(m_filename))
            std::replace(m_filename.begin(), m_filename.end(), '\\', '/');
    }
    readString(object, "stream_GUID", m_streamGuid);
    std::string streamType;
    // Text other than "video" or "audio" is logged but does not refuse the request.
    if (readString(object, "stream_type", streamType)) parseStreamType(streamType);
    readInt(object, "program_id", m_programId);
    readString(object, "resource_id", m_resourceId);
    readBool(object, "from_imf", m_fromImf);
    readBool(object, "full_info", m_fullInfo);
    readInt(object, "list_type", m_listType);
    readString(object, "sidecar_type", m_sidecarType);
    readBool(object, "include_mime", m_includeMime);
    if (result && m_action == GetFileReady)
        result = require(readString(object, "fready_type", m_freadyType), object, "fready_type",
                         "a string") &&
                 require(readInt(object, "fready_period", m_freadyPeriod), object, "fready_period",
                         "an integer of seconds");
    readString(object, "repo_type", m_repoType);
    readString(object, "dst_type", m_dstType);
    readBool(object, "disable_img_seq_listing", m_disableImgSeqListing);
    return result;
}

// Walks the table in order, so the order of its chained rows decides which missing key is
// reported. With chained keys A, B and C and no B, A is read, B is refused and C keeps its
// default, while rows outside the chain are still read. The start-up timeout is then bounded for
// every action, a negative value becoming the maximum.
bool Request::readStartSettings(const Object::Ptr& object, bool isStart) {
    bool chain = true;
    for (const auto& row : kStartSettingTable) {
        if (!isStart && !row.everyAction) continue;
        // The first chained key missing ends the chain: later chained keys keep their defaults.
        if (row.chained && !chain) continue;
        bool taken = false;
        switch (row.kind) {
            case StartSettingKind::Integer:
                taken = readInt(object, row.key, m_startSettings.*row.member);
                break;
            case StartSettingKind::StillImages:
                // An absent array answers true here and in the case below, so leaving the key out
                // does not break the chain; a faulty element does.
                taken = forEachObject(object, row.key,
                                      [this](const Object::Ptr& e) { return readStillImage(e); });
                break;
            case StartSettingKind::GpuChecks:
                taken = forEachInt(object, row.key, [this](int id) {
                    // insert tells whether the id was new. The list 7, 9, 7 stores 7 and 9, then
                    // stops at the third element with "lists check 7 twice".
                    if (m_gpuParameters.insert(id).second) return true;
                    refuse("Key \"gpu_parameters\" lists check " + std::to_string(id) + " twice");
                    return false;
                });
                break;
        }
        if (row.chained && !taken) {
            chain = false;
            const char* expected = row.kind == StartSettingKind::Integer ? "an integer"
                                   : row.kind == StartSettingKind::StillImages
                                       ? "an array of still image objects"
                                       : "an array of distinct video check ids";
            // When the array readers have already refused an element, that more exact reason stays
            // and this one is dropped.
            require(false, object, row.key, expected);
        }
    }
    // A probe that may wait for days holds its project and a slot as long: bounded here.
    if (m_startSettings.startUpTimeout < 0 || m_startSettings.startUpTimeout > kMaxStartUpTimeoutMs)
        m_startSettings.startUpTimeout = kMaxStartUpTimeoutMs;
    return chain;
}

bool Request::parseDekTecInput() {
    long long serial = 0;
    int port = 0;
    if (std::sscanf(m_filename.c_str(), "DekTec://%lld:%d", &serial, &port) == 2) {
        m_dekTecSerial = serial;
        m_dekTecPort = port;
        m_isDekTecInput = true;
    } else {
        m_isDekTecInput = false;
    }
    return true;
}

void Request::parseStreamType(const std::string& text) {
    if (text == "video")
        m_streamType = 0;
    else if (text == "audio")
        m_streamType = 1;
    else
        m_logger.error("Invalid stream type", "Request", __LINE__);
}

// An absent key yields an empty Var, which is no string, so one test covers absent, null and wrong
// type. The target is written only on success; that is how the defaults of the members survive.
bool Request::readString(const Object::Ptr& object, const std::string& key, std::string& target) {
    Var v = object->get(key);
    if (!v.isString()) return false;
    target = v.extract<std::string>();
    return true;
}

namespace {

// A JSON integer, or true/false as 1/0, converted to T; Poco::RangeException when it does not fit.
template <class T>
bool readInteger(const Poco::JSON::Object::Ptr& object, const std::string& key, T& target) {
    Var v = object->get(key);
    // Booleans are settled first because isJsonInteger turns them away.
    if (v.isBoolean()) {
        target = v.extract<bool>() ? 1 : 0;
        return true;
    }
    // The wrong kind is a plain false, which an optional key may ignore; only a true integer that
    // does not fit goes on to throw.
    if (!isJsonInteger(v)) return false;
    try {
        // The conversion checks the range: 3000000000 fits a 64-bit target but throws for a 32-bit
        // one, so the value is refused instead of being cut.
        target = v.convert<T>();
    } catch (const Poco::RangeException&) {
        throw RefusedValue("Key \"" + key + "\" holds " + v.convert<std::string>() +
                           ", out of the range of " + (sizeof(T) == 4 ? "a 32-bit" : "a 64-bit") +
                           " integer");
    }
    return true;
}

}  // namespace

// The type of target picks the width that the shared template checks against.
bool Request::readInt(const Object::Ptr& object, const std::string& key, std::int32_t& target) {
    return readInteger(object, key, target);
}

bool Request::readInt64(const Object::Ptr& object, const std::string& key, std::int64_t& target) {
    return readInteger(object, key, target);
}

// Stricter than readInteger in the other direction: 1 and 0 are not taken for true and false.
bool Request::readBool(const Object::Ptr& object, const std::string& key, bool& target) {
    Var v = object->get(key);
    if (!v.isBoolean()) return false;
    target = v.extract<bool>();
    return true;
}

namespace {

// The array under key: null when absent; Poco::NullPointerException when the key holds no array.
Poco::JSON::Array::Ptr arrayOf(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    // Absence is tested apart from a wrong value, since getArray alone gives null for both. A key
    // holding null is present and is refused as "must be an array, not null".
    if (!object->has(key)) return nullptr;
    auto array = object->getArray(key);
    if (!array)
        throw RefusedValue("Key \"" + key + "\" must be an array, not " + kindOf(object->get(key)));
    return array;
}

// Calls action with each element of the array under key, converted to T, until it answers
// false; true when every element was taken (or there is no such array).
template <typename T, typename Action>
bool forEachConverted(const Poco::JSON::Object::Ptr& object, const std::string& key,
                      const Action& action) {
    auto array = arrayOf(object, key);
    if (!array) return true;
    for (unsigned i = 0; i < array->size(); ++i) {
        const Var element = array->get(i);
        T value{};
        try {
            // Thrown inside the try, so that nested arrays and objects get the same refusal, with
            // key and element index, as a conversion that fails.
            if (std::is_same_v<T, int> && (element.type() == typeid(Poco::JSON::Array::Ptr) ||
                                           element.type() == typeid(Poco::JSON::Object::Ptr)))
                throw Poco::BadCastException();
            // Looser than readInteger: the text "12" is taken as 12 where a number is wanted.
            value = element.convert<T>();
        } catch (const Poco::Exception&) {
            throw RefusedValue("Key \"" + key + "\" element " + std::to_string(i) + " must be " +
                               (std::is_same_v<T, int> ? "an integer" : "a text") + ", not " +
                               kindOf(element));
        }
        // The elements before this one have already been handled; nothing is rolled back.
        if (!action(value)) return false;
    }
    return true;
}

}  // namespace

bool Request::forEachInt(const Object::Ptr& object, const std::string& key,
                         const std::function<bool(int)>& action) {
    return forEachConverted<int>(object, key, action);
}

bool Request::forEachObject(const Object::Ptr& object, const std::string& key,
                            const std::function<bool(const Object::Ptr&)>& action) {
    auto array = arrayOf(object, key);
    if (!array) return true;
    for (unsigned i = 0; i < array->size(); ++i) {
        // getObject gives null for an element of any other kind, which is why objects have this
        // loop of their own instead of the converting one. Elements are counted from 0 in the
        // message.
        auto element = array->getObject(i);
        if (!element)
            throw RefusedValue("Key \"" + key + "\" element " + std::to_string(i) +
                               " must be an object, not " + kindOf(array->get(i)));
        if (!action(element)) return false;
    }
    return true;
}

bool Request::forEachText(const Object::Ptr& object, const std::string& key,
                          const std::function<bool(const std::string&)>& action) {
    return forEachConverted<std::string>(object, key, action);
}

bool Request::readThreshold(const Object::Ptr& element) {
    // Set by the first element, even a faulty one; an empty array leaves it false.
    m_hasThresholds = true;
    ThresholdSetting t;
    // The count of thresholds stored so far equals the index of this element, because reading
    // stops at the first faulty one. A second element without a severity is reported as
    // "thresholds element 1: ".
    const std::string where = "thresholds element " + std::to_string(m_thresholds.size()) + ": ";
    // The chain stops at the first key that fails, so an element is stored only when all four were
    // taken. The severity is checked to be a string, not to be one of the listed words.
    bool taken = require(readString(element, "setting", t.setting), element, "setting",
                         "a string such as \">,50\"", where) &&
                 require(readString(element, "severity", t.severity), element, "severity",
                         "a string: LOGGING, WARNING or ALARM", where) &&
                 require(readString(element, "parameter", t.parameter), element, "parameter",
                         "a string naming a result", where) &&
                 require(readInt(element, "id", t.id), element, "id", "an integer", where);
    readString(element, "message", t.message);
    if (taken) m_thresholds.push_back(std::move(t));
    return taken;
}

bool Request::readStillImage(const Object::Ptr& element) {
    const std::string where = "still_images element " + std::to_string(m_stillImages.size()) + ": ";
    Var position = element->get("position");
    // True and false pass as 1 and 0, as they do in readInteger.
    if (!isJsonInteger(position) && !position.isBoolean())
        return require(false, element, "position", "an integer", where);
    StillImage image;
    try {
        // The 8-bit target sets the range: 255 is taken, while 256 and -1 throw and refuse the
        // whole request.
        image.position = position.convert<std::uint8_t>();
    } catch (const Poco::RangeException&) {
        throw RefusedValue(where + "\"position\" " + position.convert<std::string>() +
                           " is out of the range 0 to 255");
    }
    std::string path;
    if (!readString(element, "path", path))
        return require(false, element, "path", "a string", where);
    image.path = util::toUtf16(path);
    // Stored last, so an image without a usable position or path never enters the list, and the
    // count used in the message stays equal to the element index.
    m_stillImages.push_back(std::move(image));
    return true;
}

// Both channel keys are optional: an object without them still adds a program with its defaults,
// so the list keeps the length and order of the array. An element that is no object throws and
// refuses the request.
bool Request::readLoudnessPrograms(const Object::Ptr& object) {
    if (!object->has("loudness_programs")) {
        m_logger.information("no loudness_programs", "Request", __LINE__);
        return true;
    }
    return forEachObject(object, "loudness_programs", [this](const Object::Ptr& e) {
        LoudnessProgram program;
        readString(e, "front_channels", program.frontChannels);
        readString(e, "surround_channels", program.surroundChannels);
        m_loudnessPrograms.push_back(std::move(program));
        return true;
    });
}

}  // namespace sarnel::core
