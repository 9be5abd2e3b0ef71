/*
 * Maps action names to ids and back through one table, judges project ids and tells which kind of
 * repository a request names. The lookups are static and need no parsed request; isRepositoryType
 * compares the type strings that parsing stored, so it tells something only after that. The
 * constructor binds the caller's reply stream by reference, so that stream must outlive the
 * Request.
 */
#include "core/Request.h"

#include <Poco/Logger.h>

#include "vontrix/project.h"

#include <map>

namespace sarnel::core {

namespace {

struct ActionName {
    const char* name;
    std::int32_t id;
};

// Both directions of lookup scan the rows from the first; the last row closes the table.
constexpr ActionName kActions[] = {
    {"GetDekTecDevices", Request::GetDekTecDevices},
    {"GetFileInfo", Request::GetFileInfo},
    {"GetFileInfo2", Request::GetFileInfo2},
    {"Start", Request::Start},
    {"Stop", Request::Stop},
    {"Pause", Request::Pause},
    {"GetProgress", Request::GetProgress},
    {"Delete", Request::Delete},
    {"DeleteResults", Request::DeleteResults},
    {"DecodeFrame", Request::DecodeFrame},
    {"DecodeWaveForm", Request::DecodeWaveForm},
    {"DecodeThumbnail", Request::DecodeThumbnail},
    {"GetResults", Request::GetResults},
    {"GetSyntaxErrors", Request::GetSyntaxErrors},
    {"GetThumbnail", Request::GetThumbnail},
    {"GetGlobalCIE", Request::GetGlobalCIE},
    {"ListFiles", Request::ListFiles},
    {"GetFile", Request::GetFile},
    {"MoveFile", Request::MoveFile},
    {"CopyFile", Request::CopyFile},
    {"CreateDirectory", Request::CreateDirectory},
    {"QueueTask", Request::QueueTask},
    {"ChangePassword", Request::ChangePassword},
    {"GetImfEvents", Request::GetImfEvents},
    {"GetFilePayload", Request::GetFilePayload},
    {"GetImfReport", Request::GetImfReport},
    {"GetFileReady", Request::GetFileReady},
    {"GetImageThumbnail", Request::GetImageThumbnail},
    {"GetDeadPixelCoordinates", Request::GetDeadPixelCoordinates},
    {"ProcessDeadPixelCoordinates", Request::ProcessDeadPixelCoordinates},
    {"GetHdrResults", Request::GetHdrResults},
    {"RestartPDFServer", Request::RestartPDFServer},
    {"GetGpuDevices", Request::GetGpuDevices},
    {nullptr, Request::NoAction},
};

const std::map<std::string, RepositoryType>& repositoryTypes() {
    static const std::map<std::string, RepositoryType> types{
        {"fs", RepositoryType::FileSystem},
        {"s3", RepositoryType::S3},
    };
    return types;
}

}  // namespace

Request::Request(std::ostream& replyStream)
    : m_logger(Poco::Logger::get("Application")), m_replyStream(replyStream) {}

// The scan stops at the row without a name, so NoAction (-1) and ids in the gaps of the enum, such
// as 1, give null.
const char* Request::nameOf(std::int32_t action) {
    for (const auto* row = kActions; row->name; ++row)
        if (row->id == action) return row->name;
    return nullptr;
}

// The comparison is exact: "start" finds no row and gives NoAction.
Request::Action Request::actionOf(const std::string& name) {
    for (const auto* row = kActions; row->name; ++row)
        if (name == row->name) return static_cast<Action>(row->id);
    return NoAction;
}

bool Request::isValidProjectId(const std::string& id) {
    // No id names no project; any other id must be a key by the library's one rule.
    if (id.empty()) return true;
    // c_str() ends at the first zero byte, so without the find an id of "abc", a zero byte and
    // more text would be judged as "abc" alone.
    return id.find('\0') == std::string::npos && Vontrix_IsValidProjectKey(id.c_str()) == 1;
}

// An empty, unknown or differently cased type such as "S3" matches no entry and is false for both
// kinds, so false for one kind does not prove the other.
bool Request::isRepositoryType(RepositoryType type, bool destination) const {
    const auto& types = repositoryTypes();
    auto it = types.find(destination ? m_dstType : m_repoType);
    return it != types.end() && it->second == type;
}

}  // namespace sarnel::core
