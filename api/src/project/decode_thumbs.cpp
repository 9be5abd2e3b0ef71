// First thumbnail of every video stream of a project: one short thumbnail run per stream.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "project/project_table.h"
#include "project/single_frame_start.h"
#include "vontrix/thresholds.h"

using namespace vontrix::project;

namespace {

constexpr int kThumbChecks = 51;  // looks for the thumbnail, 10 ms apart
constexpr auto kThumbCheckPause = std::chrono::milliseconds(10);
constexpr int32_t kThumbStoreMode = VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A thumbnail that does not come in time is no error: the run goes on and stores it later.
void waitForThumbnail(const std::string& path) {
    for (int check = 0; check < kThumbChecks; ++check) {
        if (exists(path)) {
            std::this_thread::sleep_for(kThumbCheckPause);  // let the writer finish the file
            return;
        }
        std::this_thread::sleep_for(kThumbCheckPause);
    }
}

}  // namespace

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_Project_DecodeThumbs(const char* key,
                                                    const VontrixThumbRequest* request) {
    try {
        int src = findSlot(key, false);
        if (src < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
        if (!request) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
        // The slot changes while thumbnail projects are made: walk a copy of its streams.
        const std::unique_ptr<VontrixProjectInfo> info(new VontrixProjectInfo(slot(src).info));
        const std::string sourceKey = keyText(slot(src).guid);
        const std::string folder = outputFolder(slot(src));
        const int streams = vontrix::table::storedStreams(*info);
        for (int k = 0; k < streams; ++k) {
            const VontrixStreamEntry& e = info->streams[k];
            if (e.kind != VONTRIX_STREAM_VIDEO) continue;
            SingleFrameTarget target;
            target.target_frame_num = kCreateFirstThumbnail;
            target.store_frame_mode = kThumbStoreMode;  // the request's own mode is not used
            target.thumb_width = static_cast<int32_t>(request->width);
            target.thumb_height = static_cast<int32_t>(request->height);
            target.performance_priority = 1;
            target.video_sub_guid = e.sub_guid;
            char started[kKeySize] = {};
            int32_t rc = startSingleFrameDecoder(sourceKey.c_str(), target, started);
            if (rc != VONTRIX_RESULT_OK) return rc;
            if (started[0]) waitForThumbnail(folder + keyText(e.sub_guid) + "_Thumb.jpg");
        }
        return VONTRIX_RESULT_OK;
    } catch (...) {
        return VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION;
    }
}

}  // extern "C"
