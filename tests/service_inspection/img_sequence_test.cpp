// Image sequences: handlers by extension, name splitting, grouping and sizes, the real first
// frame of a sequence name, in folders whose frames were made in reverse name order.
#include "InspectionSettings.h"
#include "inspection/ImgSequence.h"
#include "test_support.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <fstream>
#include <typeinfo>

using sarnel::img::ImgSequence;

namespace {

// Files of the given sizes, made last name first so that the folder's own order is not the
// name order.
void makeFrames(const vt::fs::path& folder,
                std::vector<std::pair<std::string, std::size_t>> files) {
    // Existing folders are accepted, so the same helper fills the test's own folder and new ones
    // below it.
    vt::fs::create_directories(folder);
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        std::ofstream(folder / it->first) << std::string(it->second, 'x');
}

// The multi-sequence switch is static and shared by all handlers in the process. TearDown resets
// it even when an assertion ends a test early, so the next test starts in the normal mode.
class ImgSequenceTest : public ::testing::Test {
  protected:
    void TearDown() override { ImgSequence::setMultiSequence(false); }
    vt::TempDir dir;
};

}  // namespace

TEST_F(ImgSequenceTest, HandlersFollowTheExtension) {
    // A null type means that no handler is expected. The extension counts in any case, and "dpx"
    // without a dot has none.
    const std::pair<const char*, const char*> cases[] = {
        {"CLIP_0001.DPX", typeid(sarnel::img::DpxImg).name()},
        {"clip.tif", typeid(sarnel::img::TifImg).name()},
        {"clip.tiff", typeid(sarnel::img::TiffImg).name()},
        {"a/b.exr", typeid(sarnel::img::ExrImg).name()},
        {"clip_0001.png", nullptr},
        {"dpx", nullptr},
    };
    for (const auto& [name, type] : cases) {
        const auto handler = ImgSequence::create(name);
        if (!type) {
            EXPECT_FALSE(handler) << name;
            continue;
        }
        ASSERT_TRUE(handler) << name;
        // typeid of the dereferenced pointer gives the class of the object made, not the base
        // class the factory returns.
        EXPECT_STREQ(typeid(*handler).name(), type) << name;
    }
}

TEST_F(ImgSequenceTest, NamesSplitIntoPrefixAndNumber) {
    struct Case {
        const char* name;
        bool splits;
        const char* prefix;
        // The number is the last run of digits, and text after it is dropped. At least one
        // character stays in the prefix: "0001" gives "0" and 1, while "7" alone does not split.
        // The value is read as unsigned 32-bit and stored as signed, so 4294967295 becomes -1.
        std::int32_t number;
    } cases[] = {
        {"clip_0001", true, "clip_", 1},
        {"clip.0001", true, "clip.", 1},
        {"A001_C002_0001_v2", true, "A001_C002_0001_v", 2},
        {"0001", true, "0", 1},
        {"00000000001x", true, "0", 1},
        {"a_00000000001", true, "a_", 1},
        {"a_4294967295", true, "a_", -1},
        {"7", false, "", 0},
        {"clip", false, "", 0},
    };
    for (const auto& c : cases) {
        // Both start empty and zero for each name, which is also what has to be found after a name
        // that does not split.
        std::string prefix;
        std::int32_t number = 0;
        EXPECT_EQ(ImgSequence::splitName(c.name, &prefix, &number), c.splits) << c.name;
        EXPECT_EQ(prefix, c.prefix) << c.name;
        EXPECT_EQ(number, c.number) << c.name;
    }
    std::string prefix;
    std::int32_t number = 0;
    // One more than the largest unsigned 32-bit value is an error that throws, not a false result.
    EXPECT_THROW(ImgSequence::splitName("a_4294967296", &prefix, &number), Poco::SyntaxException);
}

TEST_F(ImgSequenceTest, FramesGroupIntoSequencesSizedByTheirFirstFrame) {
    // The size of a sequence is that of its first frame times the number of frames: 3 times 100
    // gives 300 for a_, although the files hold 114 bytes. The gap at 0003 does not split it, and
    // notes.txt and c.DPX add no sequence.
    makeFrames(dir.path(), {{"a_0001.dpx", 100},
                            {"a_0002.dpx", 7},
                            {"a_0004.dpx", 7},
                            {"b_0001.dpx", 50},
                            {"notes.txt", 3},
                            {"c.DPX", 9}});
    sarnel::img::DpxImg dpx;
    // The name given selects the folder, not the sequence: b_ is listed too.
    const auto sequences = dpx.listSequenceFiles((dir / "a_.dpx").string());
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_EQ(sequences[0].prefix, "a_");
    EXPECT_EQ(sequences[0].size, 300);
    EXPECT_EQ(sequences[1].prefix, "b_");
    EXPECT_EQ(sequences[1].size, 50);

    // Names without a number still give one group, with size 0 and an empty prefix, so the result
    // here is not an empty list.
    const auto none = dpx.groupSequences({"x.dpx", "y.dpx"}, dir.path());
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].size, 0);
    EXPECT_EQ(none[0].prefix, "");

    // Only this handler's own extension counts, also after another handler ran.
    makeFrames(dir / "mixed", {{"s_0001.tif", 10}, {"s_0002.tif", 10}, {"s_0001.dpx", 4}});
    EXPECT_EQ(sarnel::img::TifImg().listSequenceFiles((dir / "mixed/s_.tif").string())[0].size, 20);
    EXPECT_EQ(dpx.listSequenceFiles((dir / "mixed/s_.dpx").string())[0].size, 4);
}

TEST_F(ImgSequenceTest, AFrameNumberBeyond32BitsEndsTheListing) {
    makeFrames(dir.path(), {{"a_0001.dpx", 1}, {"a_4294967296.dpx", 1}});
    // The name that cannot be split costs the whole listing: a_0001.dpx, valid by itself, is not
    // returned either.
    EXPECT_TRUE(sarnel::img::DpxImg().listSequenceFiles((dir / "a_.dpx").string()).empty());
}

TEST_F(ImgSequenceTest, SequenceNamesFindTheirFirstFrameInNameOrder) {
    makeFrames(dir / "seq", {{"clip_0001.dpx", 1}, {"clip_0002.dpx", 1}, {"clip_0003.dpx", 1}});
    makeFrames(dir / "dot", {{"clip.0001.dpx", 1}, {"clip.0002.dpx", 1}});
    sarnel::img::DpxImg dpx;
    const auto seq = (dir / "seq").string();
    // The prefix may be followed directly by the number or by a dot and the number, so "clip.dpx"
    // finds clip.0001.dpx. An unknown prefix, a missing folder and a name without a folder give an
    // empty path, not an exception.
    const std::pair<std::string, std::string> cases[] = {
        {seq + "/clip_.dpx", seq + "/clip_0001.dpx"},
        {seq + "/clip_0002.dpx", seq + "/clip_0002.dpx"},  // a frame stands for itself
        {(dir / "dot/clip.dpx").string(), (dir / "dot/clip.0001.dpx").string()},
        {seq + "/other_.dpx", ""},
        {(dir / "missing/clip_.dpx").string(), ""},
        {"clip_.dpx", ""},
    };
    for (const auto& [given, real] : cases) EXPECT_EQ(dpx.realPath(given), real) << given;
}

TEST_F(ImgSequenceTest, SizesAndNamesOfASequence) {
    makeFrames(dir.path(), {{"shot.v2_0001.dpx", 10},
                            {"shot.v2_0002.dpx", 10},
                            {"shot.v2_0002.txt", 1},
                            {"shot.v2_0003.dpx", 99},
                            {"z_0001.dpx", 5}});
    sarnel::img::DpxImg dpx;
    // Three frames times the 10 bytes of the first give 30. The 99 bytes of the third frame do not
    // count, nor does the .txt file with a frame's name.
    EXPECT_EQ(dpx.totalSize(dir / "shot.v2_0001.dpx"), 30u);
    std::uint64_t size = 0;
    std::string name;
    // The sequence name ends at the first dot of the prefix: "shot.v2_" gives "shot.dpx", while
    // "clip_" stays whole. clip_0001.dpx does not exist, so the name comes from the path alone.
    // "7" has no prefix and is refused.
    EXPECT_TRUE(dpx.checkFolder(dir / "shot.v2_0001.dpx", {}, 0, &size, &name, false));
    EXPECT_EQ(name, "shot.dpx");
    EXPECT_TRUE(dpx.checkFolder(dir / "clip_0001.dpx", {}, 0, &size, &name, false));
    EXPECT_EQ(name, "clip_.dpx");
    EXPECT_FALSE(dpx.checkFolder(dir / "7.dpx", {}, 0, &size, &name, false));
    EXPECT_EQ(dpx.totalSize(dir / "none_0001.dpx"), 0u);

    ImgSequence::setMultiSequence(true);
    // Multi-sequence mode does not add the other sequence in the folder: z_0001.dpx would make it
    // 35.
    EXPECT_EQ(dpx.totalSize(dir / "shot.v2_0001.dpx"), 30u);
}

TEST_F(ImgSequenceTest, ValidityAndTheInformationDocument) {
    makeFrames(dir.path(), {{"a_0001.exr", 1}, {"a_0002.exr", 1}, {"b_0001.dpx", 1}});
    sarnel::img::ExrImg exr;
    sarnel::img::DpxImg dpx;
    // In the normal mode a sequence name and the name of a frame are both valid. A prefix without
    // frames is not, nor is an existing file with another handler's extension.
    EXPECT_TRUE(exr.isValid((dir / "a_.exr").string()));
    EXPECT_TRUE(exr.isValid((dir / "a_0001.exr").string()));
    EXPECT_FALSE(exr.isValid((dir / "c_.exr").string()));
    EXPECT_FALSE(exr.isValid((dir / "b_0001.dpx").string()));

    // In multi-sequence mode the sequence name stays valid but a single frame no longer is.
    ImgSequence::setMultiSequence(true);
    EXPECT_TRUE(dpx.isValid((dir / "b_.dpx").string()));
    EXPECT_FALSE(dpx.isValid((dir / "b_0001.dpx").string()));
    // Switched back here because the document below is asked for by the name of a frame, which the
    // other mode does not accept.
    ImgSequence::setMultiSequence(false);

    it::JsonText json;
    exr.writeInfo((dir / "a_0001.exr").string(), json.handler());
    EXPECT_EQ(json.text(), "{\"type\":\"ExrInfo\",\"valid\":true}");
    it::JsonText tif;
    // The type is spelled by each handler in its own way, and a sequence without frames still gets
    // a complete document, with valid set to false.
    sarnel::img::TifImg().writeInfo((dir / "q_.tif").string(), tif.handler());
    EXPECT_EQ(tif.text(), "{\"type\":\"TIFFInfo\",\"valid\":false}");
}
