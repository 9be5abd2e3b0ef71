// Image actions of a project instance: a frame's image, waveform image or thumbnail decoded on
// demand by the library, and the thumbnail and CIE image the worker leaves in the folder. Each
// reply's body is the image file's bytes.
#include <Poco/AutoPtr.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "VAPI.h"
#include "core/ResponseDecodeFrame.h"
#include "core/VAPIException.h"
#include "core/util/Utf16.h"

namespace sarnel::projects {

namespace {

// Every decode asks for all three images as JPEG files, so whichever action comes second for
// a frame finds its image made by the first.
constexpr uint32_t kStoreMode =
    VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG | VONTRIX_STORE_WAVE;
constexpr uint32_t kThumbWidth = 160;
constexpr uint32_t kThumbHeight = 100;
constexpr uint32_t kDecodeFrameTimeoutMs = 10000;
enum Image { kFrame = 0, kWave = 1, kThumb = 2 };

std::string nameOf(const char16_t* field) {
    size_t n = 0;
    while (n < VONTRIX_IMAGE_NAME_CHARS && field[n]) ++n;
    return util::toUtf8(std::u16string(field, n));
}

core::ResponsePtr fileReply(const core::Request& request, const std::string& path) {
    Poco::AutoPtr<core::ResponseDecodeFrame> reply(
        new core::ResponseDecodeFrame(request.replyStream()));
    reply->setFilePath(path);
    return reply;
}

// The request's own wait (0 looks once); none given (or a negative one) waits as long as
// DecodeFrame.
uint32_t requestTimeout(const core::Request& request) {
    return request.timeout() >= 0 ? static_cast<uint32_t>(request.timeout())
                                  : kDecodeFrameTimeoutMs;
}

}  // namespace

std::string VAPIInstance::frameRangeText(const core::Request& request) const {
    const std::string asked = "Frame " + std::to_string(request.frameNumber());
    auto frames = std::make_unique<VontrixFrameResult>();
    frames->kind = VONTRIX_RESULT_VIDEO;
    try {
        const std::string video = videoSubGuid(std::max(0, request.programId()));
        if (Vontrix_GetNumOfFrames(video.c_str(), frames.get()) != VONTRIX_RESULT_OK ||
            frames->frame < 0)
            return asked + " cannot be decoded: no frame of the input has been analysed yet";
    } catch (const core::VAPIException&) {
        return asked + " cannot be decoded: the input has no video stream";
    }
    return asked + " is outside the analysed frames: the valid range is 0 to " +
           std::to_string(frames->frame);
}

core::ResponsePtr VAPIInstance::decodeImage(const core::Request& request, int which,
                                            uint32_t timeout_ms) {
    auto record = std::make_unique<VontrixDecodeFrameRequest>();
    record->frame_number = request.frameNumber();
    record->multiple_frames = 0;
    record->store_frame_mode = kStoreMode;
    record->thumb_width = kThumbWidth;
    record->thumb_height = kThumbHeight;
    record->timeout_ms = timeout_ms;
    const std::string key(m_info->guid, strnlen(m_info->guid, sizeof m_info->guid));
    const int32_t c = Vontrix_DecodeFrame(key.c_str(), record.get());
    if (c == VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND)
        fail("Vontrix_DecodeFrame", c, frameRangeText(request));
    if (c != VONTRIX_RESULT_OK) fail("Vontrix_DecodeFrame", c);
    const char16_t* names[] = {record->frame_file_name, record->wave_file_name,
                               record->thumb_file_name};
    return fileReply(request, nameOf(names[which]));
}

core::ResponsePtr VAPIInstance::decodeFrame(const core::Request& request) {
    return decodeImage(request, kFrame, kDecodeFrameTimeoutMs);
}

core::ResponsePtr VAPIInstance::decodeWaveForm(const core::Request& request) {
    return decodeImage(request, kWave, requestTimeout(request));
}

core::ResponsePtr VAPIInstance::decodeThumbnail(const core::Request& request) {
    return decodeImage(request, kThumb, requestTimeout(request));
}

core::ResponsePtr VAPIInstance::getThumbnail(const core::Request& request) {
    const int32_t program = std::max(0, request.programId());
    return fileReply(request, m_folderUtf8 + videoSubGuid(program) + "_Thumb.jpg");
}

core::ResponsePtr VAPIInstance::getGlobalCIE(const core::Request& request) {
    const int32_t program = std::max(0, request.programId());
    return fileReply(request, m_folderUtf8 + videoSubGuid(program) + "_Cie.png");
}

}  // namespace sarnel::projects
