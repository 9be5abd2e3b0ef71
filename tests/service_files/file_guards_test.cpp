// Hostile paths against the real service: what a client names is read and written only below
// the file roots, never in the installation's own folders, never through a link that leads out,
// and never as a FIFO; copies and moves never hand over setuid bits.
#include "service_client.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using Poco::JSON::Object;

// Adds the quotes but escapes nothing, so it suits only paths without quotes or backslashes, as
// the test folders have.
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The comma before the fields is always written, so fields must not be empty.
std::string body(const std::string& action, const std::string& fields) {
    return "{\"action\":\"" + action + "\",\"id\":\"guards\"," + fields + "}";
}

// The input goes between quotes written here, so callers pass a plain string and not the result of
// quoted(). Extra is a further JSON member without a leading comma, such as "still_images":[...].
std::string startBody(const std::string& id, const std::string& input,
                      const std::string& extra = "") {
    std::string text = "{\"action\":\"Start\",\"id\":\"" + id +
                       "\",\"program_id\":0,\"filename\":\"" + input +
                       "\",\"video_parameters\":[7]," + vt::kStartSettings;
    if (!extra.empty()) text += "," + extra;
    return text + "}";
}

// Makes the missing parent folders first, which lets callers name deep paths such as
// VAPI/log/old.log directly. The temporary stream closes the file before the function returns.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives 0 for an array and for an object without "error_code", so 0 means only that no error was
// reported. Replies that are not JSON, such as file payloads, have to go through postRaw instead.
int errorCode(vt::ProjectService& service, const std::string& request) {
    const auto reply = service.post(request);
    if (reply.type() != typeid(Object::Ptr)) return 0;
    return reply.extract<Object::Ptr>()->optValue<int>("error_code", 0);
}

// Made on the first call and kept for the program, so both layouts copy the same one-second clip
// of 25 frames.
const fs::path& clip() {
    static const fs::path made = vt::makeMedia("guards.nut",
                                               "-f lavfi -i testsrc2=s=160x90:r=25:d=1 "
                                               "-pix_fmt yuv420p -c:v ffv1");
    return made;
}

// One service per layout, started once for the program: the shipped default (root/media) and
// file roots that take in the whole installation.
struct Layout {
    // The service is a member and is therefore constructed before this body runs; the files are
    // added to its installation afterwards. Each layout has an installation and an outside folder
    // of its own, so the copies do not meet existing files.
    explicit Layout(const std::string& roots) : service({{"FileRoots", roots}}) {
        const fs::path root = service.installation().root();
        fs::create_directories(media());
        writeFile(media() / "a.bin", "inside bytes");
        fs::copy_file(clip(), media() / "clip.nut");
        writeFile(outside.path() / "secret.bin", "outside bytes");
        fs::copy_file(clip(), outside.path() / "clip.nut");
        // The link itself lies in the media folder and only its target is outside, so a check of
        // the path's text alone would let it through.
        fs::create_symlink(outside.path() / "secret.bin", media() / "link-out.bin");
        // The web application's update console, as the update tasks run it.
        writeFile(console(), "<?php // the console\n");
    }
    fs::path root() const { return service.installation().root(); }
    fs::path media() const { return root() / "media"; }
    fs::path console() const { return root() / "httpd/htdocs/lib/Cake/Console/cake.php"; }

    // Declared before the service, so it is created first and removed last: the folder exists for
    // as long as the service does.
    vt::TempDir outside{"outside"};
    vt::ProjectService service;
};

// Built at the first call and shared by the tests that use it, so what one test leaves in the
// media folder is there for the next. The empty setting keeps the shipped default roots.
Layout& shipped() {
    static Layout layout("");
    return layout;
}

// With the whole work folder as root, the installation and the outside folder both lie within the
// roots. A refusal here must therefore come from the protection of the installation's own folders.
Layout& wide() {
    static Layout layout(vt::workDir().string());
    return layout;
}

// The first text only names the case in a failure message; the second is the complete request
// body.
struct Hostile {
    std::string what;
    std::string request;
};

// Requires EACCES itself and not just any error, so a request that fails because a file is missing
// does not count as refused. One failed case does not stop the others.
void expectRefused(Layout& layout, const std::vector<Hostile>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(errorCode(layout.service, c.request), EACCES) << c.what << ": " << c.request;
}

}  // namespace

TEST(FileGuards, ShippedDefaultServesOnlyTheMediaFolder) {
    Layout& l = shipped();
    const fs::path out = l.outside.path();
    expectRefused(
        l,
        {
            {"environment", body("GetFilePayload", "\"filename\":\"/proc/self/environ\"")},
            {"server key",
             body("GetFilePayload", "\"filename\":" + quoted(l.root() / "certs/server.key"))},
            {"outside file", body("GetFilePayload", "\"filename\":" + quoted(out / "secret.bin"))},
            {"link leading out",
             body("GetFilePayload", "\"filename\":" + quoted(l.media() / "link-out.bin"))},
            {"thumbnail through a link",
             body("GetImageThumbnail", "\"filename\":" + quoted(l.media() / "link-out.bin"))},
            {"copy out", body("CopyFile", "\"filename\":" + quoted(l.media() / "a.bin") +
                                              ",\"dst_filename\":" + quoted(out / "copy.bin"))},
            {"copy in from outside",
             body("CopyFile", "\"filename\":" + quoted(out / "secret.bin") +
                                  ",\"dst_filename\":" + quoted(l.media() / "got.bin"))},
            {"copy over the update console",
             body("CopyFile", "\"filename\":" + quoted(l.media() / "a.bin") +
                                  ",\"dst_filename\":" + quoted(l.console()))},
            {"move out", body("MoveFile", "\"filename\":" + quoted(l.media() / "a.bin") +
                                              ",\"dst_filename\":" + quoted(out / "moved.bin"))},
            {"folder outside", body("CreateDirectory", "\"dst_filename\":" + quoted(out / "made"))},
            {"console folder",
             body("CreateDirectory", "\"dst_filename\":" + quoted(l.root() / "httpd/htdocs/x"))},
            {"file URL outside",
             body("GetFileInfo2", "\"filename\":\"file://" + (out / "clip.nut").string() + "\"")},
            {"file URL input outside",
             startBody("fileurl", "file://" + (out / "clip.nut").string())},
        });
    // The error code alone does not show that nothing happened, so the disk is checked too: no
    // file or folder made outside, the source of the refused move still in place and the console
    // unchanged.
    EXPECT_FALSE(fs::exists(out / "copy.bin"));
    EXPECT_FALSE(fs::exists(out / "made"));
    EXPECT_TRUE(fs::exists(l.media() / "a.bin"));
    EXPECT_EQ(vt::readFile(l.console()), "<?php // the console\n");
}

TEST(FileGuards, MediaFolderWorksAsBefore) {
    Layout& l = shipped();
    // Sent raw because the reply is the file's bytes, which are not JSON.
    const st::Reply payload =
        l.service.postRaw(body("GetFilePayload", "\"filename\":" + quoted(l.media() / "a.bin")));
    EXPECT_EQ(payload.body, "inside bytes");
    fs::create_directories(l.media() / "sub");
    // A link is judged by where it ends: this one points to a file in the media folder and is
    // followed, while link-out.bin in the same folder tree is refused.
    fs::create_symlink(l.media() / "a.bin", l.media() / "sub" / "link-in.bin");
    EXPECT_EQ(l.service
                  .postRaw(body("GetFilePayload",
                                "\"filename\":" + quoted(l.media() / "sub" / "link-in.bin")))
                  .body,
              "inside bytes");
    EXPECT_EQ(errorCode(l.service, body("CopyFile", "\"filename\":" + quoted(l.media() / "a.bin") +
                                                        ",\"dst_filename\":" +
                                                        quoted(l.media() / "sub" / "b.bin"))),
              0);
    EXPECT_EQ(vt::readFile(l.media() / "sub" / "b.bin"), "inside bytes");
    const auto info = l.service.post(
        body("GetFileInfo2", "\"filename\":\"file://" + (l.media() / "clip.nut").string() + "\""));
    // Checked first because an error reply would be an object, and extracting an array from it
    // would throw.
    ASSERT_EQ(info.type(), typeid(Poco::JSON::Array::Ptr));
    EXPECT_GT(info.extract<Poco::JSON::Array::Ptr>()->size(), 0u);
}

TEST(FileGuards, InstallationFoldersStayOutOfReachWhateverTheRoots) {
    Layout& l = wide();
    const fs::path root = l.root();
    const std::string a = quoted(l.media() / "a.bin");
    // Has to exist, or the move below could fail for want of a source and prove nothing about the
    // folder.
    writeFile(root / "VAPI/log/old.log", "log");
    // Reading, listing, copying out, moving away and writing into the folders are each tried.
    // Targets such as VAPI/bin/x and certs/new do not exist yet, so the refusal has to go by the
    // folder and not by an existing file.
    expectRefused(
        l, {
               {"server key",
                body("GetFilePayload", "\"filename\":" + quoted(root / "certs/server.key"))},
               {"registry",
                body("GetFilePayload",
                     "\"filename\":" + quoted(root / "registry/TrelmoService.properties"))},
               {"key information",
                body("GetFileInfo2", "\"filename\":" + quoted(root / "certs/server.key"))},
               {"certs listing", body("ListFiles", "\"filename\":" + quoted(root / "certs"))},
               {"key copied out",
                body("CopyFile", "\"filename\":" + quoted(root / "certs/server.key") +
                                     ",\"dst_filename\":" + quoted(l.media() / "key.pem"))},
               {"copy over the update console",
                body("CopyFile", "\"filename\":" + a + ",\"dst_filename\":" + quoted(l.console()))},
               {"copy into the programs",
                body("CopyFile",
                     "\"filename\":" + a + ",\"dst_filename\":" + quoted(root / "VAPI/bin/x"))},
               {"move a log away",
                body("MoveFile", "\"filename\":" + quoted(root / "VAPI/log/old.log") +
                                     ",\"dst_filename\":" + quoted(l.media() / "old.log"))},
               {"move over the certificates",
                body("MoveFile",
                     "\"filename\":" + a + ",\"dst_filename\":" + quoted(root / "certs/new"))},
               {"console folders",
                body("CreateDirectory", "\"dst_filename\":" + quoted(root / "httpd/htdocs/app"))},
               {"registry folder",
                body("CreateDirectory", "\"dst_filename\":" + quoted(root / "registry/x"))},
           });
    // Shows that the refused requests had no effect: nothing overwritten, nothing created, no key
    // copied out, and the log still where it was.
    EXPECT_EQ(vt::readFile(l.console()), "<?php // the console\n");
    EXPECT_FALSE(fs::exists(root / "VAPI/bin/x"));
    EXPECT_FALSE(fs::exists(l.media() / "key.pem"));
    EXPECT_TRUE(fs::exists(root / "VAPI/log/old.log"));
    EXPECT_FALSE(fs::exists(root / "httpd/htdocs/app"));
}

TEST(FileGuards, CopiesAndMovesNeverCarrySetuidBits) {
    Layout& l = wide();
    // One case for each special bit: 04000 setuid, 02000 setgid and 01000 sticky, on top of
    // ordinary permissions.
    const struct {
        const char* action;
        const char* name;
        fs::perms mode;
    } cases[] = {
        {"CopyFile", "setuid-copy", static_cast<fs::perms>(04755)},
        {"MoveFile", "setgid-move", static_cast<fs::perms>(02755)},
        {"MoveFile", "sticky-move", static_cast<fs::perms>(01644)},
    };
    for (const auto& c : cases) {
        // The source may lie in the outside folder because the roots of this layout take it in.
        const fs::path source = l.outside.path() / c.name;
        writeFile(source, "#!/bin/sh\nid\n");
        fs::permissions(source, c.mode);
        // The system may drop a special bit without an error, for example setgid when the account
        // is not in the file's group. The case is then skipped, as a source without the bit would
        // make the check below pass for nothing.
        if (fs::status(source).permissions() != c.mode) {
            std::cout << "this account cannot give " << c.name << " its bits; case skipped\n";
            continue;
        }
        const fs::path target = l.media() / (std::string(c.name) + ".out");
        ASSERT_EQ(errorCode(l.service, body(c.action, "\"filename\":" + quoted(source) +
                                                          ",\"dst_filename\":" + quoted(target))),
                  0)
            << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0) << c.name;
        // 07000 covers all three special bits, so the target may keep none of them, whichever one
        // its source had.
        EXPECT_EQ(st.st_mode & 07000, 0u) << c.name;
        // Finds permissions the target has and the source had not. For a source of 0755, a target
        // of 0755 or 0700 leaves 0 and passes, while 0775 leaves 0020 and fails; a stricter umask
        // is therefore allowed.
        EXPECT_EQ(st.st_mode & 0777 & ~(static_cast<unsigned>(c.mode) & 0777), 0u) << c.name;
        // The new file belongs to the account that runs the service, here the same as the test's.
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
        EXPECT_EQ(vt::readFile(target), "#!/bin/sh\nid\n") << c.name;
    }
}

TEST(FileGuards, ResourceIdPathOutsideTheRootsIsRefused) {
    Layout& l = shipped();
    const std::string inside = quoted(l.media() / "clip.nut");
    // The plain request for a file inside the root comes first and must succeed, so the refusal
    // below is due to the path and not to the action or its other fields.
    const auto made = l.service.post(
        "{\"action\":\"GetFileInfo\",\"id\":\"info\",\"program_id\":0,"
        "\"filename\":" +
        inside + "}");
    ASSERT_EQ(made.type(), typeid(Object::Ptr));
    EXPECT_EQ(made.extract<Object::Ptr>()->optValue<int>("error_code", 0), 0);
    // Naming a resource_id must not get the file name past the root check: the path is outside, so
    // the answer is still EACCES.
    EXPECT_EQ(errorCode(l.service,
                        "{\"action\":\"GetFileInfo\",\"id\":\"info\",\"program_id\":0,"
                        "\"resource_id\":\"abc\",\"filename\":" +
                            quoted(l.outside.path() / "clip.nut") + "}"),
              EACCES);
}

TEST(FileGuards, StillImageThatIsAFifoIsRefusedAtOnce) {
    Layout& l = shipped();
    const fs::path fifo = l.media() / "still.fifo";
    // It has no writer, so a service that opened it for reading would hang instead of answering.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string still =
        "\"still_images\":[{\"position\":0,\"path\":\"" + fifo.string() + "\"}]";
    // The path is inside the roots, so the root check lets it pass and the refusal comes from the
    // file's type, with code 7. The outside image below gets EACCES, which keeps the two reasons
    // apart.
    EXPECT_EQ(errorCode(l.service, startBody("still", (l.media() / "clip.nut").string(), still)),
              7);
    // An image outside the roots is the resolver's refusal.
    const std::string outsideStill = "\"still_images\":[{\"position\":1,\"path\":\"" +
                                     (l.outside.path() / "secret.bin").string() + "\"}]";
    EXPECT_EQ(
        errorCode(l.service, startBody("still", (l.media() / "clip.nut").string(), outsideStill)),
        EACCES);
}
