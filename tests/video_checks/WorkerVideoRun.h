// One project run of the worker program over a clip through the library, for the video tests:
// the bytes of its "_video.bin".
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "VontrixAPI.h"
#include "WorkerProject.h"

namespace wt {

// `prepare` may change the settings and the check selection and add threshold rules before
// the start; `inspect` sees the output folder and the video result name before the folder goes.
using PrepareVideo =
    std::function<void(const std::string& key, VontrixAnalysisSettings&, VontrixCheckSelection&)>;
using InspectVideo = std::function<void(const std::string& folder, const std::string& guid)>;

inline std::string runVideo(const std::string& media, int priority, const std::vector<int>& checks,
                            const PrepareVideo& prepare = {}, const InspectVideo& inspect = {}) {
    vt::TempDir dir("prio" + std::to_string(priority));
    Project p = createProject(media, dir, "video" + std::to_string(priority));
    EXPECT_EQ(p.create_result, 0);
    VontrixAnalysisSettings s = analysisSettings(p, ANALYSE_VIDEO);
    s.performance_priority = priority;
    VontrixCheckSelection sel;
    std::memset(&sel, 0, sizeof sel);
    for (int id : checks) sel.video[id] = 1;
    sel.luma_headroom_level = 966;
    sel.luma_footroom_level = 55;
    sel.chroma_headroom_level = 474;
    if (prepare) prepare(p.key, s, sel);
    const VontrixProjectInfo status = runToEnd(p, s, 90, &sel);
    EXPECT_TRUE(status.is_finished) << "priority " << priority;
    Vontrix_Project_Terminate(p.key.c_str());
    std::string guid(s.video_sub_guid, strnlen(s.video_sub_guid, 40));
    if (inspect) inspect(dir.dir(), guid);
    return vt::readFile(dir.dir() + guid + "_video.bin");
}

}  // namespace wt
