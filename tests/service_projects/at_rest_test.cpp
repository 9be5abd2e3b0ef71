// What an analysis leaves on disk is the service account's own: project folders and every file
// in them (project files hold input addresses, presigned ones included) and the service log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "service_client.h"
#include "test_support.h"

namespace {

// The permission bits other accounts have, or -1 when the path cannot be read.
int othersBits(const vt::fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & S_IRWXO) : -1;
}

TEST(ProjectsAtRest, ProjectFoldersFilesAndTheLogAreClosedToOtherAccounts) {
    const auto clip =
        vt::makeMedia("rest.nut", "-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v ffv1");
    vt::ProjectService service;
    const std::string id = "\"id\":\"rest\",\"program_id\":0";
    const auto started =
        service.postObject("{\"action\":\"Start\"," + id + ",\"filename\":\"" + clip.string() +
                           "\",\"video_parameters\":[7]," + vt::kStartSettings + "}");
    ASSERT_EQ(started->optValue<int>("result", -1), 0) << service.log();
    const auto end = service.waitForProgressEnd("{\"action\":\"GetProgress\"," + id + "}",
                                                std::chrono::seconds(60));
    ASSERT_EQ(end->optValue<std::string>("progress_status", ""), "analyzed");

    const auto project = service.outDir() / "rest";
    std::vector<vt::fs::path> written = {service.outDir(), project,
                                         service.installation().logFile()};
    for (const auto& entry : vt::fs::directory_iterator(project)) written.push_back(entry.path());
    ASSERT_GT(written.size(), 4u) << "the project folder holds the project's files";
    for (const auto& path : written) EXPECT_EQ(othersBits(path), 0) << path;
}

}  // namespace
