// One call of the HTTP API: the action to run and every parameter that any action may need,
// each with a fixed default. Filled once by parse, read-only afterwards.
#pragma once

#include "core/RequestTypes.h"
#include "core/StartSettings.h"

#include <Poco/JSON/Object.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}
namespace Poco::Net {
class HTTPServerRequest;
}

namespace sarnel::core {

class Request {
  public:
    enum Action : std::int32_t {
        GetDekTecDevices = 0,
        GetFileInfo = 2,
        GetFileInfo2 = 3,
        Start = 4,
        Stop = 5,
        GetProgress = 6,
        Delete = 7,
        DecodeFrame = 8,
        DecodeWaveForm = 9,
        DecodeThumbnail = 10,
        GetResults = 11,
        GetThumbnail = 12,
        GetGlobalCIE = 13,
        Pause = 14,
        GetFile = 15,
        MoveFile = 16,
        CopyFile = 17,
        CreateDirectory = 18,
        GetFilePayload = 19,
        GetFileReady = 20,
        QueueTask = 21,
        ListFiles = 22,
        ChangePassword = 23,
        GetSyntaxErrors = 24,
        DeleteResults = 25,
        GetDeadPixelCoordinates = 26,
        ProcessDeadPixelCoordinates = 27,
        GetImfEvents = 35,
        GetImfReport = 36,
        GetImageThumbnail = 37,
        GetHdrResults = 38,
        RestartPDFServer = 39,
        GetGpuDevices = 43,
        NoAction = -1,  // not parsed yet
    };

    static constexpr int VideoCheckCount = VONTRIX_VIDEO_CHECK_END;
    static constexpr int AudioCheckCount = VONTRIX_AUDIO_CHECK_END;
    // A body larger than this is refused.
    static constexpr std::size_t MaxBodySize = 61440;

    explicit Request(std::ostream& replyStream);

    // Fills the record from the GET path or the body. False: a bad request, not to be dispatched.
    // A GET path whose program or frame segment is no integer throws Poco::SyntaxException.
    bool parse(Poco::Net::HTTPServerRequest& request);
    // Parses a JSON body (the body form without the HTTP layer).
    bool parseBody(const char* data, std::size_t size);
    // The path form from a request target such as "/vapi/GetProgress/key".
    bool parsePath(const std::string& target);

    // True when the body was larger than MaxBodySize (its rest is still unread).
    bool bodyTooLarge() const { return m_bodyTooLarge; }
    // Why parse refused the request, in words that tell the client what to fix; empty when
    // nothing was refused.
    const std::string& error() const { return m_error; }
    // True when the request came from the service's own account on this machine or a certified
    // HTTPS peer (see PeerTrust); false for a record not parsed from an HTTP request.
    bool trustedPeer() const;

    // Name of an action id, or null when the table has none; id of a name, or NoAction.
    static const char* nameOf(std::int32_t action);
    static Action actionOf(const std::string& name);
    // The analysis library's project-key rule (Vontrix_IsValidProjectKey). An empty id names
    // no project and is accepted here; requests that need a project refuse it themselves.
    static bool isValidProjectId(const std::string& id);
    // Which part of the key rule the id breaks ("" when it keeps it).
    static std::string projectIdProblem(const std::string& id);

    const char* actionName() const { return nameOf(m_action); }
    Action action() const { return m_action; }

    std::vector<std::string> commandLine() const { return m_commandLine; }
    const std::string& filename() const { return m_filename; }
    const std::string& dstFilename() const { return m_dstFilename; }
    const std::string& streamGuid() const { return m_streamGuid; }
    const std::string& id() const { return m_id; }
    const std::string& name() const { return m_name; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    const std::string& dstUsername() const { return m_dstUsername; }
    const std::string& dstPassword() const { return m_dstPassword; }
    const std::string& filterIn() const { return m_filterIn; }
    const std::string& filterOut() const { return m_filterOut; }
    const std::string& repositoryRoot() const { return m_repositoryRoot; }
    const std::string& dstRepositoryRoot() const { return m_dstRepositoryRoot; }
    bool isDekTecInput() const { return m_isDekTecInput; }
    std::int64_t dekTecSerial() const { return m_dekTecSerial; }
    std::int32_t dekTecPort() const { return m_dekTecPort; }
    bool recursive() const { return m_recursive; }
    ThresholdSetting threshold(std::size_t index) const { return m_thresholds.at(index); }
    std::size_t thresholdCount() const { return m_thresholds.size(); }
    LoudnessProgram loudnessProgram(std::size_t index) const {
        return m_loudnessPrograms.at(index);
    }
    std::size_t loudnessProgramCount() const { return m_loudnessPrograms.size(); }
    std::int64_t first() const { return m_first; }
    std::int64_t count() const { return m_count; }
    std::int32_t programId() const { return m_programId; }
    bool hasThresholds() const { return m_hasThresholds; }
    std::int32_t streamType() const { return m_streamType; }
    bool isAudioStream() const { return m_streamType == 1; }
    const Poco::JSON::Object::Ptr& json() const { return m_json; }
    std::int32_t videoParameter(int id) const {
        return m_videoParameters.at(static_cast<std::size_t>(id));
    }
    std::int32_t audioParameter(int id) const {
        return m_audioParameters.at(static_cast<std::size_t>(id));
    }
    std::int64_t frameNumber() const { return m_frameNumber; }
    std::int32_t timeout() const { return m_timeout; }
    std::string resourceId() const { return m_resourceId; }
    Poco::Logger& logger() const { return m_logger; }
    std::ostream& replyStream() const { return m_replyStream; }
    bool fromImf() const { return m_fromImf; }
    bool fullInfo() const { return m_fullInfo; }
    std::int32_t listType() const { return m_listType; }
    const std::string& sidecarType() const { return m_sidecarType; }
    const std::string& freadyType() const { return m_freadyType; }
    std::int32_t freadyPeriod() const { return m_freadyPeriod; }
    const std::vector<StillImage>& stillImages() const { return m_stillImages; }
    bool includeMime() const { return m_includeMime; }
    const std::set<std::int32_t>& gpuParameters() const { return m_gpuParameters; }
    // The integer settings of a Start (kStartSettingTable); defaults for other actions.
    const StartSettings& startSettings() const { return m_startSettings; }
    const std::string& repoType() const { return m_repoType; }
    const std::string& dstType() const { return m_dstType; }
    bool disableImgSeqListing() const { return m_disableImgSeqListing; }

    // Answers whether repo_type (destination false) or dst_type (true) names the kind exactly.
    bool isRepositoryType(RepositoryType type, bool destination) const;

  private:
    using Object = Poco::JSON::Object;

    void refuseLargeBody(std::istream& body);
    // Keeps the first reason a request is refused for.
    void refuse(const std::string& reason);
    // For a required key that was not taken: refuses with what is missing or of the wrong type.
    // Answers taken.
    bool require(bool taken, const Object::Ptr& object, const std::string& key,
                 const char* expected, const std::string& where = {});
    bool checkProjectId();
    bool parseFields(const Object::Ptr& object);
    bool parseDekTecInput();
    void parseStreamType(const std::string& text);
    void logMaskedBody(const std::string& text) const;

    static bool readString(const Object::Ptr& object, const std::string& key, std::string& target);
    static bool readInt(const Object::Ptr& object, const std::string& key, std::int32_t& target);
    static bool readInt64(const Object::Ptr& object, const std::string& key, std::int64_t& target);
    static bool readBool(const Object::Ptr& object, const std::string& key, bool& target);
    static bool forEachInt(const Object::Ptr& object, const std::string& key,
                           const std::function<bool(int)>& action);
    static bool forEachObject(const Object::Ptr& object, const std::string& key,
                              const std::function<bool(const Object::Ptr&)>& action);
    static bool forEachText(const Object::Ptr& object, const std::string& key,
                            const std::function<bool(const std::string&)>& action);

    bool readThreshold(const Object::Ptr& element);
    bool readStillImage(const Object::Ptr& element);
    bool readLoudnessPrograms(const Object::Ptr& object);
    // Reads the settings of kStartSettingTable; false when the chain of required keys broke.
    bool readStartSettings(const Object::Ptr& object, bool isStart);

    std::vector<std::string> m_commandLine;
    std::string m_filename;
    std::string m_dstFilename;
    std::string m_streamGuid;
    std::string m_id;
    std::string m_name;
    std::string m_username;
    std::string m_password;
    std::string m_dstUsername;
    std::string m_dstPassword;
    std::string m_filterIn;
    std::string m_filterOut;
    std::string m_repositoryRoot;
    std::string m_dstRepositoryRoot;
    bool m_isDekTecInput = false;
    std::int64_t m_dekTecSerial = -1;
    std::int32_t m_dekTecPort = -1;
    bool m_recursive = false;
    std::vector<ThresholdSetting> m_thresholds;
    std::vector<LoudnessProgram> m_loudnessPrograms;
    Action m_action = NoAction;
    std::int64_t m_first = 0;
    std::int64_t m_count = -1;  // -1: up to the last frame
    std::int32_t m_programId = -1;
    bool m_hasThresholds = false;
    std::int32_t m_streamType = 0;  // 0 video, 1 audio
    Object::Ptr m_json;             // the whole POST body; null for GET
    std::array<std::int32_t, VideoCheckCount>
        m_videoParameters{};  // 1 when the check id was listed
    std::array<std::int32_t, AudioCheckCount> m_audioParameters{};
    std::int64_t m_frameNumber = 0;
    std::int32_t m_timeout = -1;  // absent: the decode waits as long as DecodeFrame
    std::string m_resourceId;
    Poco::Logger& m_logger;
    std::ostream& m_replyStream;
    bool m_fromImf = false;
    bool m_fullInfo = false;
    std::int32_t m_listType = 1;
    std::string m_sidecarType;
    std::string m_freadyType;
    std::int32_t m_freadyPeriod = 10;  // seconds
    std::vector<StillImage> m_stillImages;
    StartSettings m_startSettings = defaultStartSettings();
    bool m_includeMime = false;
    std::set<std::int32_t> m_gpuParameters;
    std::string m_repoType;
    std::string m_dstType;
    bool m_disableImgSeqListing = false;
    bool m_bodyTooLarge = false;
    std::string m_error;
    const Poco::Net::HTTPServerRequest* m_http = nullptr;  // the HTTP request being parsed
    mutable std::optional<bool> m_trustedPeer;             // looked up on first use
};

}  // namespace sarnel::core
