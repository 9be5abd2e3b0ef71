// ListFiles of the real service over HTTP: name order, filters, list types, loops and drives.
#include "FileService.h"

#include <Poco/JSON/Array.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

using ft::quoted;

namespace {

// The tests share one running service, so each that creates files does so in a subfolder of its
// own below the service's root.
ft::FileService& service() { return ft::FileService::instance(); }

// Both vectors are filled in step: paths[i] belongs to entries[i], in the order of the reply.
struct Listed {
    std::vector<std::string> paths;  // "filepath", folders with a trailing "/"
    std::vector<Poco::JSON::Object::Ptr> entries;
};

// The extra fields are raw JSON text without a leading comma, such as "recursive":true, and are
// pasted in before the closing brace. A reply that is not an array marks the test as failed but
// still returns an empty list, so callers must check the size before they index entries.
Listed list(const vt::fs::path& root, const std::string& folder, const std::string& fields = "") {
    const auto reply = service().json(
        "{\"action\":\"ListFiles\",\"id\":\"\",\"repository_root\":" + quoted(root.string()) +
        ",\"filename\":" + quoted(folder) + (fields.empty() ? "" : "," + fields) + "}");
    Listed listed;
    if (reply.type() != typeid(Poco::JSON::Array::Ptr)) {
        ADD_FAILURE() << "no list: " << reply.toString();
        return listed;
    }
    const auto array = reply.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t i = 0; i < array->size(); ++i) {
        const auto entry = array->getObject(static_cast<unsigned>(i));
        listed.entries.push_back(entry);
        listed.paths.push_back(entry->getValue<std::string>("filepath") +
                               (entry->getValue<bool>("is_dir") ? "/" : ""));
    }
    return listed;
}

// Creates missing parent folders and writes the file's own name as its content, so the file is not
// empty.
void touch(const vt::fs::path& file) {
    vt::fs::create_directories(file.parent_path());
    std::ofstream(file) << file.filename().string();
}

}  // namespace

TEST(FileListing, HundredDpxFramesAreOneSequence) {
    const auto root = service().root() / "dpx";
    vt::fs::create_directories(root / "seq");
    // ffmpeg numbers its output from 1, which gives frame_0001.dpx to frame_0100.dpx.
    const auto made = vt::run(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=642x362:rate=25 -frames:v 100 -pix_fmt "
        "rgb48le " +
        vt::shellQuote((root / "seq" / "frame_%04d.dpx").string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    touch(root / "seq" / "notes.txt");  // after the frames in name order: the sequence ends there
    touch(root / "seq" / "a" / "clip.mxf");

    const auto sequence = list(root, "seq", "\"recursive\":true");
    // The hundred frames collapse into one entry whose name is the prefix and the extension
    // without the number. The listing gives that entry size 0; the real total comes from GetFile
    // further down.
    EXPECT_EQ(sequence.paths,
              (std::vector<std::string>{"seq/a/", "seq/a/clip.mxf", "seq/frame_.dpx"}));
    // The comparison above does not stop the test, so the size is checked before entry 2 is
    // touched.
    if (sequence.entries.size() == 3) {
        EXPECT_EQ(sequence.entries[2]->getValue<std::string>("filename"), "frame_.dpx");
        EXPECT_EQ(sequence.entries[2]->getValue<std::string>("basepath"), "seq");
        EXPECT_EQ(sequence.entries[2]->getValue<std::uint64_t>("size"), 0u);
    }

    const auto frames = list(root, "seq", "\"include_mime\":true,\"disable_img_seq_listing\":true");
    // 100 frames, the folder "a" and notes.txt make 102. Without recursion clip.mxf inside "a" is
    // not listed.
    ASSERT_EQ(frames.entries.size(), 102u);
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.dpx", i + 1);
        // Entry 0 is the folder "a", so frame number i + 1 stands at index i + 1: frame_0001.dpx
        // is entry 1.
        const auto& entry = frames.entries[static_cast<std::size_t>(i + 1)];
        EXPECT_EQ(entry->getValue<std::string>("filename"), name);
        EXPECT_EQ(entry->getValue<std::string>("filepath"), std::string("seq/") + name);
        EXPECT_EQ(entry->getValue<std::string>("basepath"), "seq");
        EXPECT_EQ(entry->getValue<std::uint64_t>("size"), vt::fs::file_size(root / "seq" / name));
        EXPECT_FALSE(
            entry->getValue<std::string>("mime").empty());  // no DPX type in Debian's table
    }
    // GetFile and GetFileReady on the sequence's name, or on one of its frames, describe the
    // whole sequence.
    std::uint64_t total = 0;
    // The expected total comes from the disk and counts the frames only, so notes.txt stays out of
    // it.
    for (const auto& entry : vt::fs::directory_iterator(root / "seq"))
        if (entry.path().extension() == ".dpx") total += entry.file_size();
    for (const char* name : {"seq/frame_.dpx", "seq/frame_0042.dpx"}) {
        // These strings carry their own quotes because the second one closes the action value and
        // then adds the fields that GetFileReady needs.
        for (const std::string action :
             {"\"GetFile\"", "\"GetFileReady\",\"fready_type\":\"growing\",\"fready_period\":1"}) {
            const auto reply =
                service().json("{\"action\":" + action + ",\"id\":\"seq\",\"repository_root\":" +
                               quoted(root.string()) + ",\"filename\":" + quoted(name) + "}");
            ASSERT_EQ(reply.type(), typeid(Poco::JSON::Array::Ptr))
                << name << " " << action << ": " << reply.toString();
            const auto entry = reply.extract<Poco::JSON::Array::Ptr>()->getObject(0);
            EXPECT_EQ(entry->getValue<std::uint64_t>("size"), total) << name << " " << action;
            // The path comes back as it was asked for, even when it names a single frame and the
            // size is that of the whole sequence.
            EXPECT_EQ(entry->getValue<std::string>("filepath"), name);
        }
    }

    // A frame name that does not split into prefix and number is an ordinary file.
    touch(root / "odd" / "still.dpx");
    EXPECT_EQ(list(root, "odd").paths, (std::vector<std::string>{"odd/still.dpx"}));
}

TEST(FileListing, SidecarsHideBesideTheirMainFile) {
    const auto root = service().root() / "sidecar";
    // clip.xml and other.XML each have a main file of the same stem, the latter with an upper-case
    // extension; lone.xml has none and must stay visible.
    for (const char* name : {"clip.mxf", "clip.xml", "lone.xml", "other.XML", "other.mov"})
        touch(root / "s" / name);
    EXPECT_EQ(list(root, "s", "\"sidecar_type\":\"Dolby_Vision\"").paths,
              (std::vector<std::string>{"s/clip.mxf", "s/lone.xml", "s/other.mov"}));
    // Another sidecar type, or none, hides nothing: all five files are listed.
    EXPECT_EQ(list(root, "s", "\"sidecar_type\":\"hdr10\"").paths.size(), 5u);
    EXPECT_EQ(list(root, "s").paths.size(), 5u);
}

TEST(FileListing, ImfPackageFolderListsItsAssets) {
    const auto root = service().root() / "imf";
    const auto made =
        vt::run("\"" + std::string(VONTRIX_TEST_SOURCE_DIR) + "/scripts/make-imf-package\" " +
                vt::shellQuote((root / "pkg").string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    touch(root / "pkg" / "extras" / "readme.txt");  // a package folder is not walked further
    std::string mapId;
    {
        std::ifstream map(root / "pkg" / "ASSETMAP.xml");
        const std::string text((std::istreambuf_iterator<char>(map)), {});
        // The first Id in the asset map is taken as the package's id. The searched text is 13
        // characters long and a UUID in text form has 36, hence the numbers in substr.
        const auto at = text.find("<Id>urn:uuid:");
        ASSERT_NE(at, std::string::npos);
        mapId = text.substr(at + 13, 36);
    }
    const auto listed = list(root, "pkg", "\"recursive\":true");
    std::vector<std::string> expected = {"pkg/ASSETMAP.xml", "pkg/PKL.xml", "pkg/CPL.xml",
                                         "pkg/video.mxf"};
    // Only the place of the index is fixed. Both lists are sorted from the second element on, so
    // the order of the other assets does not matter.
    std::sort(expected.begin() + 1, expected.end());
    auto paths = listed.paths;
    // An empty list must stop the test here, since begin() + 1 below would be past its end.
    ASSERT_GE(paths.size(), 1u);
    std::sort(paths.begin() + 1, paths.end());
    EXPECT_EQ(paths, expected) << "the index first, then the package's files, and nothing else";
    for (const auto& entry : listed.entries) {
        const auto name = entry->getValue<std::string>("filename");
        // The id from the asset map is repeated on every entry, the index included.
        EXPECT_EQ(entry->getValue<std::string>("package_id"), mapId) << name;
        EXPECT_EQ(entry->getValue<std::string>("basepath"), "pkg");
        EXPECT_EQ(entry->getValue<std::uint64_t>("size"), vt::fs::file_size(root / "pkg" / name));
        EXPECT_FALSE(entry->getValue<std::string>("imf_uuid").empty()) << name;
    }
    // Without include_mime the index still has a mime field, with the value "asset"; asking for
    // types replaces it with the real one.
    EXPECT_EQ(listed.entries[0]->getValue<std::string>("mime"), "asset");
    const auto typed = list(root, "pkg", "\"include_mime\":true");
    ASSERT_FALSE(typed.entries.empty());
    EXPECT_EQ(typed.entries[0]->getValue<std::string>("mime"), "application/xml");
    // Above the package the folder is an ordinary one.
    EXPECT_EQ(list(root, "").paths, (std::vector<std::string>{"pkg/"}));
}

TEST(FileListing, FiltersApplyToFilesOnly) {
    const auto root = service().root() / "filters";
    for (const char* name :
         {"clip.mxf", "clip.MOV", "a.tmp", "b.mxf.tmp", "notes.txt", ".hidden.mxf"})
        touch(root / "f" / name);
    // This folder matches none of the patterns below, yet it is expected in every case.
    vt::fs::create_directories(root / "f" / "sub.mxf.d");
    // Patterns ignore case and the blanks around commas, and a list of blanks filters nothing. The
    // exclusion wins: b.mxf.tmp fits "*.tmp" in both lists of the second case and is dropped. In
    // the fourth, "?lip.*" takes both clips and "*.mov" removes clip.MOV again. A leading dot is
    // nothing special, so "*.mxf" finds .hidden.mxf.
    const struct {
        const char* in;
        const char* out;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.MXF, *.mov", "", {"f/.hidden.mxf", "f/clip.MOV", "f/clip.mxf", "f/sub.mxf.d/"}},
        {"*.mxf,*.tmp", "*.tmp", {"f/.hidden.mxf", "f/clip.mxf", "f/sub.mxf.d/"}},
        {" , ",
         "",
         {"f/.hidden.mxf", "f/a.tmp", "f/b.mxf.tmp", "f/clip.MOV", "f/clip.mxf", "f/notes.txt",
          "f/sub.mxf.d/"}},
        {"?lip.*", "*.mov", {"f/clip.mxf", "f/sub.mxf.d/"}},
        {"[ab].*", "", {"f/a.tmp", "f/b.mxf.tmp", "f/sub.mxf.d/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            list(root, "f", "\"filter_in\":" + quoted(c.in) + ",\"filter_out\":" + quoted(c.out))
                .paths,
            c.expected)
            << c.in << " / " << c.out;
}

TEST(FileListing, ListTypesTimesRecursion) {
    const auto root = service().root() / "tree";
    touch(root / "t" / "b.mxf");
    touch(root / "t" / "a" / "x.mxf");
    touch(root / "t" / "a" / "c" / "y.mxf");
    // Type 1 lists files and folders, 2 files, 3 folders and 4 nothing. With recursion a folder's
    // content follows directly after the folder itself, and type 2 still walks through folders
    // that it does not list.
    const struct {
        int type;
        bool recursive;
        std::vector<std::string> expected;
    } cases[] = {
        {1, false, {"t/a/", "t/b.mxf"}},
        {2, false, {"t/b.mxf"}},
        {3, false, {"t/a/"}},
        {4, false, {}},
        {1, true, {"t/a/", "t/a/c/", "t/a/c/y.mxf", "t/a/x.mxf", "t/b.mxf"}},
        {2, true, {"t/a/c/y.mxf", "t/a/x.mxf", "t/b.mxf"}},
        {3, true, {"t/a/", "t/a/c/"}},
        {4, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list(root, "t",
                       "\"list_type\":" + std::to_string(c.type) +
                           ",\"recursive\":" + (c.recursive ? "true" : "false"))
                      .paths,
                  c.expected)
            << c.type << " " << c.recursive;
}

TEST(FileListing, SymlinkLoopsEnd) {
    const auto root = service().root() / "loop";
    touch(root / "l" / "d" / "clip.mxf");
    // Both links lead back to "l". They are listed as folders but not entered; following them
    // would list the same files again through ever longer paths.
    vt::fs::create_directory_symlink("..", root / "l" / "d" / "up");
    vt::fs::create_directory_symlink(".", root / "l" / "self");
    EXPECT_EQ(list(root, "l", "\"recursive\":true").paths,
              (std::vector<std::string>{"l/d/", "l/d/clip.mxf", "l/d/up/", "l/self/"}));
}

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. A continuation byte in lead
        // position, or a byte from 0xF8 up, gives -1.
        const int extra = b < 0x80             ? 0
                          : (b & 0xE0) == 0xC0 ? 1
                          : (b & 0xF0) == 0xE0 ? 2
                          : (b & 0xF8) == 0xF0 ? 3
                                               : -1;
        // A sequence cut off by the end of the text is refused here, before the loop below reads
        // text[i + k]. For a single byte the added 1 keeps the test from firing on the last
        // character.
        if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return false;
        // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
        // continuation bytes. EF BF BD then grows from 0xF over 0x3FF to 0xFFFD.
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest code point that needs each length. C0 80 decodes to 0, which is below 0x80,
        // so this overlong form is refused.
        const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A Latin-1 name on disk: the reply stays valid JSON, the name reads with U+FFFD where the
// byte was, and the log keeps the raw name.
TEST(FileListing, NamesThatAreNotUtf8ListWithReplacementCharacters) {
    const auto root = service().root() / "latin1";
    touch(root / "f" / "caf\xE9.mxf");
    touch(root / "f" / "plain.mxf");
    // The body is checked as it was sent, before a JSON parser has touched it.
    const st::Reply raw = service().post(
        "{\"action\":\"ListFiles\",\"id\":\"\",\"repository_root\":" + quoted(root.string()) +
        ",\"filename\":\"f\"}");
    EXPECT_TRUE(validUtf8(raw.body)) << raw.body;
    EXPECT_EQ(list(root, "f").paths,
              (std::vector<std::string>{"f/caf\xEF\xBF\xBD.mxf", "f/plain.mxf"}));
    // The log is searched for the byte written out as backslash, x, E and 9, not for the byte
    // itself.
    EXPECT_NE(service().log().find("caf\\xE9.mxf"), std::string::npos);
}

TEST(FileListing, DrivesAreTheFileRootsAndMissingFoldersFail) {
    // Without a repository root and a file name the reply lists the roots, here the service's
    // media root and then its shared-memory folder.
    const auto reply = service().json("{\"action\":\"ListFiles\",\"id\":\"\"}");
    const auto array = reply.extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(array->size(), 2u);
    EXPECT_EQ(array->getObject(0)->getValue<std::string>("filename"), service().root().string());
    EXPECT_EQ(array->getObject(1)->getValue<std::string>("filepath"), service().shm().string());
    EXPECT_TRUE(array->getObject(1)->getValue<bool>("is_dir"));
    EXPECT_EQ(service().error("{\"action\":\"ListFiles\",\"id\":\"\",\"repository_root\":" +
                              quoted(service().root().string()) + ",\"filename\":\"missing\"}"),
              std::make_pair(ENOENT, std::string("No such file or directory")));
}
