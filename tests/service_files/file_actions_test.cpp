// The single-file actions, copy, move, folders and shares of the real service over HTTP.
#include "ChildProcess.h"
#include "FileService.h"

#include <Poco/JSON/Array.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <QImage>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

using ft::quoted;
using Poco::JSON::Object;

namespace {

// Every test gets the same running service and the same root folder, so each keeps to file names
// or a subfolder of its own. A new test that reuses a name such as "pipe" or "copy" would meet
// files left by an earlier one.
ft::FileService& service() { return ft::FileService::instance(); }

// Joins the text without checking it: the fields must already be valid JSON members, separated by
// commas but without a leading one. With empty fields the comma is dropped too, so body("X", "")
// gives {"action":"X","id":"files"}.
std::string body(const std::string& action, const std::string& fields) {
    return "{\"action\":\"" + action + "\",\"id\":\"files\"" +
           (fields.empty() ? "" : "," + fields) + "}";
}

// One JSON member without any comma, so callers put "," between two of them: a path /r/a.bin under
// the key filename becomes "filename":"/r/a.bin".
std::string fileField(const std::string& key, const vt::fs::path& path) {
    return quoted(key) + ":" + quoted(path.string());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next request goes out. An existing file is truncated; the parent folder must exist,
// as a failed open is not reported.
void writeBytes(const vt::fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Despite the name the result is printable text: n random bytes become about 4n/3 base64
// characters on one line (-w0), of which the first n are kept. For 300000 bytes that is 400000
// characters cut to 300000.
std::string randomBytes(std::size_t n) {
    return vt::run("head -c " + std::to_string(n) + " /dev/urandom | base64 -w0")
        .output.substr(0, n);
}

// An error reply is an object, not an array, so extract throws and the test fails there. The size
// check does not stop the test: an empty list yields a null pointer, and the caller's first access
// through it throws.
Object::Ptr onlyEntry(const Poco::Dynamic::Var& reply) {
    const auto list = reply.extract<Poco::JSON::Array::Ptr>();
    EXPECT_EQ(list->size(), 1u);
    return list->getObject(0);
}

// Answers /a/b/c.mp4 with a chunked body (no Content-Length), /sized.bin with one, else 404.
class WebHandler : public Poco::Net::HTTPRequestHandler {
  public:
    // The URI is compared as a whole, query included, so /sized.bin without ?v=1 gets the 404. The
    // request method is not looked at.
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        if (request.getURI() == "/a/b/c.mp4") {
            // Must be set before send(), which fixes the headers. Without a length the client
            // cannot learn the size from them, which is why the test expects size 0 for this
            // address.
            response.setChunkedTransferEncoding(true);
            response.setContentType("video/mp4");
            response.send() << "not read by the service";
        } else if (request.getURI() == "/sized.bin?v=1") {
            // Has to match the text below exactly: "eleven byte" is 6 + 1 + 4 = 11 characters, the
            // size GetFile is expected to report.
            response.setContentLength(11);
            response.send() << "eleven byte";
        } else {
            response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            response.setContentLength(0);
            response.send();
        }
    }
};

class WebFactory : public Poco::Net::HTTPRequestHandlerFactory {
  public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override {
        // The server owns the handler and deletes it after the request, so each request needs a
        // new one.
        return new WebHandler;
    }
};

}  // namespace

TEST(FileActions, PayloadOnlyOfSmallRegularFiles) {
    const auto& dir = service().root();
    // 1 MiB of random text, so a truncated, shifted or re-encoded payload cannot compare equal.
    const std::string payload = randomBytes(1 << 20);
    writeBytes(dir / "payload.bin", payload);
    EXPECT_EQ(
        service().post(body("GetFilePayload", fileField("filename", dir / "payload.bin"))).body,
        payload);

    // Makes a sparse file of 20 * 1024 * 1024 bytes: its size is over what the service hands out,
    // yet no data has to be written.
    ASSERT_EQ(
        vt::run("truncate -s 20971520 " + vt::shellQuote((dir / "big.bin").string())).exit_code, 0);
    // Nobody ever opens the other end, so a plain blocking open for reading would hang; the time
    // checks below would catch that.
    ASSERT_EQ(vt::run("mkfifo " + vt::shellQuote((dir / "pipe").string())).exit_code, 0);
    vt::fs::create_directories(dir / "folder");
    // All four are refused in the same quiet way: status 200 with an empty body, not an error
    // object. A client therefore cannot tell a missing file from one that is too big.
    for (const char* name : {"big.bin", "pipe", "folder", "missing.bin"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply =
            service().post(body("GetFilePayload", fileField("filename", dir / name)));
        EXPECT_EQ(reply.status, 200) << name;
        EXPECT_EQ(reply.body, "") << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
    }
    // a FIFO is never handed to mediainfo, which would block on it until its time limit
    const auto start = std::chrono::steady_clock::now();
    const auto info = service().post(
        body("GetFileInfo2", fileField("filename", dir / "pipe") + ",\"full_info\":true"));
    // The refusal is an empty array here, not an empty body as for the payload.
    EXPECT_EQ(info.body, "[]");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FileActions, ThumbnailOfAFullHdPicture) {
    const auto png = service().root() / "full_hd.png";
    // The picture has to lie below a file root before the service will open it.
    vt::fs::copy_file(
        vt::makeMedia("full_hd.png", "-f lavfi -i testsrc=size=1920x1080 -frames:v 1"), png,
        vt::fs::copy_options::overwrite_existing);
    const auto reply = service().post(body("GetImageThumbnail", fileField("filename", png)));
    const QImage thumbnail = QImage::fromData(reinterpret_cast<const uchar*>(reply.body.data()),
                                              static_cast<int>(reply.body.size()), "JPG");
    // Stops here when the reply is no picture, since the sizes below would mean nothing; the first
    // 200 bytes are printed because they may hold the error reply.
    ASSERT_FALSE(thumbnail.isNull()) << reply.body.substr(0, 200);
    // 1920 / 160 = 12 and 1080 / 12 = 90, so the picture is scaled by one factor and keeps its
    // 16:9 shape.
    EXPECT_EQ(thumbnail.width(), 160);
    EXPECT_EQ(thumbnail.height(), 90);

    writeBytes(service().root() / "notes.txt", "no picture");
    // Unlike GetFilePayload, a file that cannot be used gives a real error object here.
    EXPECT_EQ(service().error(
                  body("GetImageThumbnail", fileField("filename", service().root() / "notes.txt"))),
              std::make_pair(500, std::string("Could not open image.")));
}

TEST(FileActions, GetFileDescribesLocalFilesAndWebAddresses) {
    const auto& dir = service().root();
    vt::fs::create_directories(dir / "media");
    // The 8-byte PNG signature and 7 dashes make the 15 bytes checked below. The signature alone
    // is enough for the type image/png; the file is not a complete picture.
    writeBytes(dir / "media" / "clip.v2.png", "\x89PNG\r\n\x1a\n-------");
    // The four backslashes in the source are two in the JSON and one in the value,
    // media\clip.v2.png. The service has to take it as a folder separator to find the file below
    // repository_root.
    auto entry = onlyEntry(service().json(
        body("GetFile", fileField("repository_root", dir) +
                            ",\"filename\":\"media\\\\clip.v2.png\",\"include_mime\":true")));
    EXPECT_EQ(entry->getValue<std::string>("filename"), "clip.v2.png");
    // Only the last extension is cut off, so the dot inside the name stays.
    EXPECT_EQ(entry->getValue<std::string>("basepath"), "clip.v2");
    // The path comes back as the client wrote it, with its backslash and without the root.
    EXPECT_EQ(entry->getValue<std::string>("filepath"), "media\\clip.v2.png");
    EXPECT_EQ(entry->getValue<int>("size"), 15);
    EXPECT_EQ(entry->getValue<std::string>("mime"), "image/png");
    EXPECT_EQ(service()
                  .error(body("GetFile",
                              fileField("repository_root", dir) + ",\"filename\":\"none.mxf\""))
                  .first,
              ENOENT);
    // The number equals ENOENT, so only the message tells a request without a file name from a
    // file that does not exist.
    EXPECT_EQ(service().error(body("GetFile", fileField("repository_root", dir))),
              std::make_pair(2, std::string("no path specified")));

    // Port 0 lets the system pick a free port, which is read back for the base address; a fixed
    // port could clash with another program.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The server takes ownership of the factory and the parameters, so neither is deleted here.
    Poco::Net::HTTPServer web(new WebFactory, socket, new Poco::Net::HTTPServerParams);
    web.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(socket.address().port());
    entry = onlyEntry(service().json(
        body("GetFile", "\"filename\":" + quoted(base + "/a/b/c.mp4") + ",\"include_mime\":true")));
    EXPECT_EQ(entry->getValue<int>("size"), 0);
    // For a web address basepath is the name of the last folder, "b" in /a/b/c.mp4, whereas for a
    // local file it was the file name without its extension.
    EXPECT_EQ(entry->getValue<std::string>("basepath"), "b");
    EXPECT_EQ(entry->getValue<std::string>("filename"), "c.mp4");
    EXPECT_EQ(entry->getValue<std::string>("mime"), "video/mp4");
    entry = onlyEntry(
        service().json(body("GetFile", "\"filename\":" + quoted(base + "/sized.bin?v=1"))));
    EXPECT_EQ(entry->getValue<int>("size"), 11);
    // The 404 of the handler becomes the service's own code 5; the HTTP status does not reach the
    // client.
    EXPECT_EQ(service().error(body("GetFile", "\"filename\":" + quoted(base + "/missing.mp4"))),
              std::make_pair(5, std::string("Failed to open URL")));
    // A file on a web server cannot be locked from here, yet the "lock" check is expected to
    // report it ready on the first request.
    entry = onlyEntry(
        service().json(body("GetFileReady", "\"filename\":" + quoted(base + "/a/b/c.mp4") +
                                                ",\"fready_type\":\"lock\",\"fready_period\":1")));
    EXPECT_TRUE(entry->getValue<bool>("is_ready"));
    web.stop();

    // A server that accepts and never answers: the service gives up after its time-out (2 s).
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    const auto start = std::chrono::steady_clock::now();
    // The listening socket never calls accept, but the kernel still completes the connection from
    // its backlog. So connecting succeeds and it is the wait for the answer that has to time out.
    const auto error = service().error(body(
        "GetFile",
        "\"filename\":\"http://127.0.0.1:" + std::to_string(silent.address().port()) + "/x.mxf\""));
    EXPECT_EQ(error.first, 500);
    EXPECT_NE(error.second.find("Timeout"), std::string::npos) << error.second;
    // Leaves ample room above the 2 s time-out for a slow machine, while still catching a request
    // that waits without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The longest names a folder takes: the copy's temporary name must still fit beside them.
TEST(FileActions, CopyAndMoveReachTheLongestValidNames) {
    const auto dir = service().root() / "long";
    vt::fs::create_directories(dir);
    writeBytes(dir / "src.mxf", "long name");
    // Lies in /dev/shm, so the move below cannot be a plain rename and has to write a copy in the
    // target folder.
    writeBytes(service().shm() / "long-src.mxf", "across");
    // 255 bytes is the limit for one name on common Linux file systems. At 248 a suffix of 8 or
    // more characters would already go over it, so a temporary name made by appending to the
    // target's name would fail.
    for (std::size_t length : {248u, 255u}) {
        // The 4 characters taken off are those of ".mxf", so the whole name has exactly the wanted
        // length.
        const std::string name(length - 4, 'n');
        const auto copied = dir / (name + ".mxf");
        EXPECT_EQ(service().error(body("CopyFile", fileField("filename", dir / "src.mxf") + "," +
                                                       fileField("dst_filename", copied))),
                  std::make_pair(0, std::string()))
            << length;
        EXPECT_EQ(vt::readFile(copied), "long name") << length;
        vt::fs::remove(copied);
    }
    // 251 + 4 = 255, the longest name again, this time for a move between file systems.
    const auto moved = dir / (std::string(251, 'm') + ".mxf");
    EXPECT_EQ(
        service().error(body("MoveFile", fileField("filename", service().shm() / "long-src.mxf") +
                                             "," + fileField("dst_filename", moved))),
        std::make_pair(0, std::string()));
    EXPECT_EQ(vt::readFile(moved), "across");
}

TEST(FileActions, CopyReplacesMoveNeverDoes) {
    const auto dir = service().root() / "copy";
    vt::fs::create_directories(dir);
    writeBytes(dir / "src.mxf", "new content");
    writeBytes(dir / "dst.mxf", "old");
    auto ok = service().json(body("CopyFile", fileField("filename", dir / "src.mxf") + "," +
                                                  fileField("dst_filename", dir / "dst.mxf")));
    EXPECT_EQ(ok.extract<Object::Ptr>()->getValue<int>("result"), 0);
    EXPECT_EQ(vt::readFile(dir / "dst.mxf"), "new content");
    // Only src.mxf and dst.mxf may be there; a temporary file left by the copy would make it 3.
    EXPECT_EQ(std::distance(vt::fs::directory_iterator(dir), vt::fs::directory_iterator()),
              2);  // no leftovers

    writeBytes(dir / "other.mxf", "other");
    // A plain rename() would silently replace the target, so the service has to refuse an existing
    // one itself. Both files must be unchanged afterwards.
    EXPECT_EQ(service().error(body("MoveFile", fileField("filename", dir / "other.mxf") + "," +
                                                   fileField("dst_filename", dir / "dst.mxf"))),
              std::make_pair(EEXIST, std::string("File exists")));
    EXPECT_EQ(vt::readFile(dir / "dst.mxf"), "new content");
    EXPECT_TRUE(vt::fs::exists(dir / "other.mxf"));

    // From another file system: copied, renamed, the source removed.
    const std::string payload = randomBytes(300000);
    writeBytes(service().shm() / "moved.mxf", payload);
    ok = service().json(body("MoveFile", fileField("filename", service().shm() / "moved.mxf") +
                                             "," + fileField("dst_filename", dir / "moved.mxf")));
    EXPECT_EQ(ok.extract<Object::Ptr>()->getValue<int>("result"), 0);
    EXPECT_EQ(vt::readFile(dir / "moved.mxf"), payload);
    EXPECT_FALSE(vt::fs::exists(service().shm() / "moved.mxf"));
    // The same rule on the path between file systems, where the data is copied: the clash must be
    // reported and the source kept, as deleting it would lose the only copy.
    writeBytes(service().shm() / "clash.mxf", "x");
    EXPECT_EQ(service()
                  .error(body("MoveFile", fileField("filename", service().shm() / "clash.mxf") +
                                              "," + fileField("dst_filename", dir / "moved.mxf")))
                  .first,
              EEXIST);
    EXPECT_TRUE(vt::fs::exists(service().shm() / "clash.mxf"));

    EXPECT_EQ(service().error(body(
                  "CopyFile", fileField("filename", dir / "src.mxf") + ",\"dst_filename\":\"\"")),
              std::make_pair(500, std::string("Null response")));
    // Reading it would block for want of a writer, so the copy has to look at the file's type
    // first.
    ASSERT_EQ(vt::run("mkfifo " + vt::shellQuote((dir / "fifo").string())).exit_code, 0);
    EXPECT_EQ(service()
                  .error(body("CopyFile", fileField("filename", dir / "fifo") + "," +
                                              fileField("dst_filename", dir / "p.mxf")))
                  .first,
              EINVAL);  // a FIFO is never read
}

TEST(FileActions, CreateDirectoryNeedsItsParent) {
    const auto dir = service().root() / "folders";
    vt::fs::create_directories(dir);
    // Only the last folder of a path is created: with "no" missing, "no/parent" fails instead of
    // making both.
    EXPECT_EQ(
        service().error(body("CreateDirectory", fileField("dst_filename", dir / "no" / "parent"))),
        std::make_pair(ENOENT, std::string("No such file or directory")));
    auto ok = service().json(body("CreateDirectory", fileField("dst_filename", dir / "made")));
    EXPECT_EQ(ok.extract<Object::Ptr>()->getValue<int>("result"), 0);
    EXPECT_TRUE(vt::fs::is_directory(dir / "made"));
    // A folder that is already there is an error, not a success, so a client repeating the request
    // has to expect EEXIST.
    EXPECT_EQ(
        service().error(body("CreateDirectory", fileField("dst_filename", dir / "made"))).first,
        EEXIST);
}

TEST(FileActions, FileRootsConfineEveryAction) {
    const auto inside = service().root() / "payload.bin";
    vt::fs::create_directories(service().root() / "escape");
    // By its text escape/etc/hostname lies below the root; only resolving the link shows that it
    // is /etc/hostname.
    vt::fs::create_symlink("/etc", service().root() / "escape" / "etc");
    // Three ways out of the root: an absolute path, a ".." step, and a link inside the root that
    // points elsewhere.
    const std::string outside[] = {"/etc/hostname", (service().root() / ".." / "x").string(),
                                   (service().root() / "escape" / "etc" / "hostname").string()};
    for (const auto& path : outside) {
        const std::string p = quoted(path);
        // Each of the 3 paths goes through 8 requests, 24 in all, with CopyFile tried both as
        // source and as target. The answer must be EACCES whether or not the path exists, so that
        // a reply does not reveal what lies outside.
        for (const std::string& request :
             {body("GetFilePayload", "\"filename\":" + p), body("GetFile", "\"filename\":" + p),
              body("ListFiles", "\"filename\":" + p),
              body("CreateDirectory", "\"dst_filename\":" + p),
              body("CopyFile", fileField("filename", inside) + ",\"dst_filename\":" + p),
              body("CopyFile", "\"filename\":" + p + "," + fileField("dst_filename", inside)),
              body("GetImageThumbnail", "\"filename\":" + p),
              body("GetFileInfo2", "\"filename\":" + p + ",\"full_info\":true")})
            EXPECT_EQ(service().error(request).first, EACCES) << request;
    }
}

TEST(FileActions, SharesAreMountPointsBelowTheShareRoot) {
    // The share \\server\media stands for the folder server/media below the share root, and counts
    // only while something is mounted there.
    const auto mounted = service().shareRoot() / "server" / "media";
    vt::fs::create_directories(mounted);
    // An ordinary folder that exists but has no mount, so the refusals below are about the mount
    // and not about a missing folder.
    vt::fs::create_directories(service().shareRoot() / "server" / "other");
    // A small tmpfs takes the place of a network share. Mounting needs privileges, hence the skip
    // when it fails.
    const auto mount =
        vt::run("mount -t tmpfs -o size=4m vontrix_share " + vt::shellQuote(mounted.string()));
    if (mount.exit_code != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << mount.output;
    writeBytes(mounted / "clip.mxf", "share data");
    const std::string secret = "Pa55-never-logged";
    const std::string account = "\"username\":\"share-editor-41\",\"password\":\"" + secret + "\"";
    // The eight backslashes in the source are four in the JSON and two in the value,
    // \\server\media. The requests below write the same share as //server/media, and both forms
    // must work.
    auto entry = onlyEntry(service().json(body(
        "GetFile",
        account + ",\"repository_root\":\"\\\\\\\\server\\\\media\",\"filename\":\"clip.mxf\"")));
    EXPECT_EQ(entry->getValue<int>("size"), 10);
    EXPECT_EQ(
        service()
            .post(body("GetFilePayload", account + ",\"filename\":\"//server/media/clip.mxf\""))
            .body,
        "share data");
    EXPECT_EQ(service().error(body(
                  "GetFile", account + ",\"filename\":\"\\\\\\\\server\\\\other\\\\clip.mxf\"")),
              std::make_pair(2, std::string("network share \\\\server\\other is not mounted")));
    // A copy checks the destination's share too.
    EXPECT_EQ(service()
                  .error(body("CopyFile",
                              "\"filename\":\"//server/media/clip.mxf\",\"dst_filename\":"
                              "\"//server/other/clip.mxf\""))
                  .first,
              2);
    // The folder is still there after this, so the refusal that follows shows that the mount is
    // checked at the time of the request and not remembered from the earlier success.
    vt::run("umount " + vt::shellQuote(mounted.string()));
    EXPECT_EQ(service()
                  .error(body("GetFile", account + ",\"filename\":\"//server/media/clip.mxf\""))
                  .first,
              2);
    const std::string log = service().log();
    // Checked first because it shows that the refused requests did reach the log; without it, the
    // two absence checks below would also pass on an empty log.
    EXPECT_NE(log.find("is not mounted"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(log.find("share-editor-41"), std::string::npos) << "the account name is a credential too";
}

// The lock watcher holds a lease for an instant; another process opening the file then breaks
// it, and the kernel's break signal must never end the service.
TEST(FileActions, LockReadinessSurvivesAnotherProcessOpeningTheFile) {
    const auto file = service().root() / "leased.mxf";
    writeBytes(file, "stable");
    // opens for reading and for writing, so that both kinds of lease are broken
    vt::ChildProcess opener("sh", {"-c", "while :; do : >>" + vt::shellQuote(file.string()) +
                                             "; : <" + vt::shellQuote(file.string()) + "; done"});
    // 100 polls for each of the two types give the opener many chances to break a lease during the
    // short time it is held.
    for (const char* type : {"lock", "lock_unshared"}) {
        for (int i = 0; i < 100; ++i) {
            const auto reply = service().json(
                body("GetFileReady", fileField("filename", file) + ",\"fready_type\":\"" + type +
                                         "\",\"fready_period\":1"));
            // An assertion, so the loop ends at the first lost reply instead of failing for every
            // poll left.
            ASSERT_FALSE(reply.isEmpty()) << type << " poll " << i;
            // The value is dropped on purpose: with the opener running, both answers are right.
            // The call still throws if the field is missing, so each reply has to be well formed.
            onlyEntry(reply)->getValue<bool>("is_ready");
        }
    }
    // Must come before the last check, which expects "ready" and could otherwise meet the file
    // while the shell has it open.
    opener.stop();
    // once nobody opens it, the file is ready
    EXPECT_TRUE(onlyEntry(service().json(body("GetFileReady",
                                              fileField("filename", file) +
                                                  ",\"fready_type\":\"lock\",\"fready_period\":1")))
                    ->getValue<bool>("is_ready"));
}

TEST(FileActions, ReadinessOverHttp) {
    const auto file = service().root() / "ready.mxf";
    writeBytes(file, "stable");
    const std::string request =
        body("GetFileReady",
             fileField("filename", file) + ",\"fready_type\":\"growing\",\"fready_period\":1");
    // One look cannot show that a file has stopped growing, so the first answer is "not ready"
    // even for a finished file. The service has to remember it between requests for a later poll
    // to say otherwise.
    EXPECT_FALSE(onlyEntry(service().json(request))->getValue<bool>("is_ready"));
    bool ready = false;
    // Up to 40 polls, 100 ms apart, give the service at least 4 s; the loop ends at the first
    // "ready", so the usual run is shorter.
    for (int i = 0; i < 40 && !ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = onlyEntry(service().json(request))->getValue<bool>("is_ready");
    }
    EXPECT_TRUE(ready);
    // "locked" is not one of the known types ("lock", "lock_unshared", "growing") and must be
    // refused, not treated as the nearest one.
    EXPECT_EQ(
        service()
            .error(body("GetFileReady", fileField("filename", file) +
                                            ",\"fready_type\":\"locked\",\"fready_period\":1"))
            .first,
        500);
    // A known type with a negative period has its own code, EINVAL, apart from the 500 for an
    // unknown type.
    EXPECT_EQ(
        service()
            .error(body("GetFileReady", fileField("filename", file) +
                                            ",\"fready_type\":\"growing\",\"fready_period\":-1"))
            .first,
        EINVAL);
}
