// One text converter for every program: an output folder whose name holds a lone surrogate is
// written by the worker and read back by the library's readers under the same name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(FolderNames, ALoneSurrogateNamesOneFolderForWriterAndReaders) {
    wt::initLibrary();
    const std::string clip =
        vt::makeMedia("names.nut", "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -c:v ffv1").string();
    vt::TempDir base("names");
    // The UTF-16 folder text carries a lone high surrogate; on disk it is U+FFFD in UTF-8.
    const fs::path onDisk = base.path() /
                            "\xEF\xBF\xBD"
                            "lone";
    fs::create_directory(onDisk);
    std::u16string folder = wt::toU16(base.dir()) + u'\xD800' + u"lone/";
    std::vector<char16_t> buffer(folder.begin(), folder.end());
    buffer.resize(300, u'\0');
    const std::u16string input = wt::toU16(clip);

    wt::Project p;
    p.key = "lone";
    p.create_result = Vontrix_Project_Create(input.c_str(), buffer.data(), &p.info, "lone", nullptr,
                                             nullptr, VONTRIX_CREATE_WITH_REUSE);
    ASSERT_EQ(p.create_result, 0);
    const VontrixProjectInfo end = wt::runToEnd(p, wt::analysisSettings(p, ANALYSE_VIDEO), 120);
    ASSERT_EQ(end.is_finished, 1);
    const std::string video = p.allOfKind(VONTRIX_STREAM_VIDEO).front()->sub_guid;
    EXPECT_TRUE(fs::exists(onDisk / (video + "_video.bin")));

    VontrixFrameResult last{};
    ASSERT_EQ(Vontrix_GetNumOfFrames(p.key.c_str(), &last), 0);
    EXPECT_EQ(last.frame, 99);
    auto record = std::make_unique<VontrixFrameResult>();
    record->frame = 42;
    record->kind = VONTRIX_RESULT_VIDEO;
    ASSERT_EQ(Vontrix_GetFrameResult(p.key.c_str(), record.get()), 0);
    int64_t frameNumber = 0;
    std::memcpy(&frameNumber, record->result, sizeof frameNumber);
    EXPECT_EQ(frameNumber, 42);
    EXPECT_EQ(Vontrix_Project_Terminate(p.key.c_str()), 0);
}

}  // namespace
