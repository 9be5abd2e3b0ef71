// The worker on an output folder whose file system fills up during the run: a lost result
// record ends the project with an error, and every record the files hold stays whole and
// readable, the frame index never naming a record that is not there.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "WorkerProject.h"
#include "vontrix/result_codes.h"
#include "vontrix/results.h"

namespace {

// A small tmpfs mounted on a fresh folder for the test's life; mounted() is false where the
// test may not mount one.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const char* size) : m_dir("fullfs") {
        m_mounted = ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0,
                            (std::string("size=") + size).c_str()) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (m_mounted) ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const vt::TempDir& dir() const { return m_dir; }

    // Fills the file system up to `leave` free bytes.
    void fillLeaving(uint64_t leave) const {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(m_dir.path().c_str(), &st), 0);
        const uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;
        ASSERT_GT(free, leave);
        std::ofstream filler(m_dir / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (uint64_t n = 0; n + block.size() <= free - leave; n += block.size())
            filler.write(block.data(), std::streamsize(block.size()));
    }

  private:
    vt::TempDir m_dir;
    bool m_mounted = false;
    std::string m_error;
};

uint64_t fileSize(const vt::fs::path& p) {
    std::error_code ec;
    const auto n = vt::fs::file_size(p, ec);
    return ec ? 0 : n;
}

}  // namespace

TEST(WorkerFullDisk, LostRecordEndsTheProjectWithAnErrorAndLeavesWholeRecords) {
    SmallFileSystem fs("6m");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.error();
    // 20 s of small pictures: far more records than the room left for them.
    const vt::fs::path clip = vt::makeMedia(
        "full_disk.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=20 -f lavfi -i "
        "sine=frequency=1000:duration=20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
        "-c:a aac -shortest");
    wt::Project p = wt::createProject(clip.string(), fs.dir(), "full_disk");
    ASSERT_EQ(p.create_result, 0);
    const VontrixAnalysisSettings settings = wt::analysisSettings(p, ANALYSE_VIDEO | ANALYSE_AUDIO);
    ASSERT_EQ(wt::initProject(p, settings), 0);
    fs.fillLeaving(96 * 1024);

    ASSERT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
    VontrixProjectInfo st = wt::waitForStatus(
        p.key, [](const VontrixProjectInfo& s) { return s.is_finished || !s.is_running; },
        std::chrono::seconds(120));
    EXPECT_EQ(st.error, VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE);

    const std::string guid(settings.video_sub_guid, strnlen(settings.video_sub_guid, 40));
    const uint64_t data = fileSize(fs.dir() / (guid + "_video.bin"));
    const uint64_t index = fileSize(fs.dir() / (guid + "_video.bin.info"));
    EXPECT_EQ(data % sizeof(VontrixVideoFrameRecord), 0u);
    EXPECT_EQ(index % sizeof(VontrixFrameInfo), 0u);
    const uint64_t records = data / sizeof(VontrixVideoFrameRecord);
    EXPECT_LT(records, 500u) << "the file system never filled";
    EXPECT_LE(index / sizeof(VontrixFrameInfo), records);

    // Each index record opens its data record; every frame the library counts is readable.
    const std::string dataBytes = vt::readFile(fs.dir() / (guid + "_video.bin"));
    const std::string indexBytes = vt::readFile(fs.dir() / (guid + "_video.bin.info"));
    for (size_t i = 0; i < indexBytes.size() / sizeof(VontrixFrameInfo); ++i)
        ASSERT_EQ(indexBytes.substr(i * sizeof(VontrixFrameInfo), sizeof(VontrixFrameInfo)),
                  dataBytes.substr(i * sizeof(VontrixVideoFrameRecord), sizeof(VontrixFrameInfo)))
            << "index record " << i;
    VontrixFrameResult count{};
    count.kind = VONTRIX_RESULT_VIDEO;
    ASSERT_EQ(Vontrix_GetNumOfFrames(p.key.c_str(), &count), 0);
    EXPECT_LE(uint64_t(count.frame), records);
    for (int64_t i = 0; i <= count.last_index + 1 && uint64_t(i) < records; ++i) {
        VontrixFrameResult r{};
        r.kind = VONTRIX_RESULT_VIDEO;
        r.frame = i;
        ASSERT_EQ(Vontrix_GetFrameResult(guid.c_str(), &r), 0) << "frame " << i;
        VontrixVideoFrameRecord record;
        std::memcpy(&record, r.result, sizeof record);
        ASSERT_EQ(record.columns[0], i);
    }
    Vontrix_Project_Terminate(p.key.c_str());
}
