// One project run of the worker program over a clip through the library, for the video tests:
// the bytes of its "_video.bin".
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "VontrixAPI.h"
#include "WorkerProject.h"

namespace wt {

// `prepare` may change the settings and the check selection and add threshold rules before
// the start; `inspect` sees the project while it is still open, its output folder and the
// video result name.
using PrepareVideo =
    std::function<void(const std::string& key, VontrixAnalysisSettings&, VontrixCheckSelection&)>;
using InspectVideo =
    std::function<void(const std::string& key, const std::string& folder, const std::string& guid)>;

inline std::string runVideo(const std::string& media, int priority, const std::vector<int>& checks,
                            const PrepareVideo& prepare = {}, const InspectVideo& inspect = {},
                            const VontrixStillImageDetails* still = nullptr) {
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
    EXPECT_EQ(Vontrix_Project_Init(p.key.c_str(), &s, &sel, still), 0);
    EXPECT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
    const VontrixProjectInfo status = waitForStatus(
        p.key,
        [](const VontrixProjectInfo& st) {
            return st.is_finished || (st.is_running == 0 && st.error);
        },
        std::chrono::seconds(90));
    EXPECT_TRUE(status.is_finished) << "priority " << priority;
    std::string guid(s.video_sub_guid, strnlen(s.video_sub_guid, 40));
    if (inspect) inspect(p.key, dir.dir(), guid);
    Vontrix_Project_Terminate(p.key.c_str());
    return vt::readFile(dir.dir() + guid + "_video.bin");
}

}  // namespace wt
