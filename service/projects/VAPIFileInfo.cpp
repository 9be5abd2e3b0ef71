// GetFileInfo: the project's input as the library's probe found it, its resource id and the
// container's format profile and version from MediaInfo.
#include "cloud/AwsCredentialHelper.h"
#include "cloud/S3Helper.h"
#include "core/ResponseGetFileInfo.h"
#include "inspection/ImgSequence.h"
#include "inspection/MediaInfo.h"
#include "projects/Log.h"
#include "projects/S3Input.h"
#include "projects/VAPI.h"
#include "storage/FileHash.h"
#include "storage/FilePaths.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sarnel::projects {

namespace {

// A fixed text field of a record: up to its size, shorter when NUL-terminated.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

core::Rational ratio(const int32_t (&pair)[2]) { return {pair[0], pair[1]}; }

void addStreams(const VontrixProjectInfo& info, core::ResponseGetFileInfo& reply) {
    const int used = std::clamp(info.num_of_video_streams + info.num_of_audio_streams, 0,
                                static_cast<int>(VONTRIX_MAX_STREAMS));
    for (int i = 0; i < used; ++i) {
        const VontrixStreamEntry& entry = info.streams[i];
        // A program object per run of entries of one program, in entry order.
        if (i == 0 || entry.program != info.streams[i - 1].program) reply.addProgram(entry.program);
        if (entry.kind == 0) {
            core::FileInfoVideoStream video;
            video.guid = fieldText(entry.sub_guid);
            video.codecId = entry.codec_id;
            video.codecName = fieldText(entry.codec_name);
            video.duration = entry.duration_s;
            video.width = entry.width;
            video.height = entry.height;
            video.frameRate = ratio(entry.frame_rate);
            video.bitrate = entry.bit_rate;
            video.displayAspectRatio = ratio(entry.display_aspect);
            video.codedAspectRatio = ratio(entry.sample_aspect);
            video.pixelFormatId = entry.format_id;
            video.pixelFormat = fieldText(entry.sample_or_pixel_format);
            video.start = entry.start_time_ms;
            reply.addVideoStream(video);
        } else if (entry.kind == 1) {
            core::FileInfoAudioStream audio;
            audio.guid = fieldText(entry.sub_guid);
            audio.codecId = entry.codec_id;
            audio.codecName = fieldText(entry.codec_name);
            audio.duration = entry.duration_s;
            audio.channels = entry.channels;
            audio.sampleRate = entry.sample_rate;
            audio.bitrate = entry.bit_rate;
            audio.start = entry.start_time_ms;
            reply.addAudioStream(audio);
        }
    }
}

}  // namespace

core::ResponsePtr VAPIInstance::getFileInfo(const core::Request& request) {
    Poco::AutoPtr<core::ResponseGetFileInfo> reply(
        new core::ResponseGetFileInfo(request.replyStream()));
    reply->setContainerFormat(fieldText(m_info->format_name));
    reply->setGuid(fieldText(m_info->guid));
    reply->setStart(m_info->start_time_ms);
    addStreams(*m_info, *reply);

    // The file named here is read like any other client path: the resolver's refusal is the
    // request's error, never a report about a file outside the roots. An SDI/ASI port has no
    // file to read.
    const bool s3 = request.isRepositoryType(core::RepositoryType::S3, false);
    std::string path = request.filename().empty() || request.isDekTecInput()
                           ? std::string()
                           : storage::mediaInputPath(request.filename(), s3);
    inspection::MediaInfo::Report report;
    try {
        if (auto sequence = img::ImgSequence::create(path)) path = sequence->realPath(path);
        std::string resourceId = request.resourceId();
        if (s3) {
            if (resourceId.empty()) {
                auto credentials =
                    cloud::AwsCredentialHelper::create(request, cloud::AwsCredentialHelper::Source);
                cloud::S3Helper s3(*credentials);
                resourceId = storage::hash::S3Hash(s3).hash(path);
            }
            // MediaInfo reads the object over HTTP; the URL carries a signature, never logged.
            path = s3InputUrl(request, path);
        } else if (resourceId.empty()) {
            resourceId = storage::hash::OstrelleHash().hash(path);
        }
        reply->setResourceId(resourceId);
        if (!path.empty() && !storage::isSpecialFile(path))
            inspection::MediaInfo::run(report, path, false);
    } catch (const Poco::SystemException& e) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Poco system exception " + e.message() + ":" + e.displayText() + " :" +
                       std::to_string(errno));
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Poco exception " + e.message() + ":" + e.displayText());
    } catch (...) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource, "Media info exception!!!");
    }
    reply->setFormatProfile(inspection::MediaInfo::formatProfile(report));
    reply->setFormatVersion(inspection::MediaInfo::formatVersion(report));
    return reply;
}

}  // namespace sarnel::projects
