// What a client cannot make the service do: connect to loopback or its own port, send the
// machine's cloud credentials to an endpoint of the client's choosing, decode a picture too
// large for memory, follow an endless S3 listing, hold every project action behind a probe
// that never ends, or leave folders behind with queries of unknown projects.
#include "service_client.h"

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>
#include <Poco/UTF8String.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Poco::JSON::Object;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Turns any text into a JSON string value. Applied to a text that is JSON itself, it nests one
// document in another, as the credentials need: {"a":1} becomes "{\"a\":1}".
std::string quoted(const std::string& text) { return "\"" + Poco::UTF8::escape(text) + "\""; }

// An HTTP server on a free loopback port that answers every request through `answer` and
// remembers each request's headers.
class LoopbackWeb {
  public:
    using Answer =
        std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    // Port 0 lets the system pick a free port, which port() reads back. The server takes ownership
    // of the factory and the parameters.
    explicit LoopbackWeb(Answer answer)
        : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)),
          m_answer(std::move(answer)),
          m_server(new Factory(*this), m_socket, new Poco::Net::HTTPServerParams) {
        m_server.start();
    }
    // Aborts open connections as well, because the handlers refer to this object and must not go
    // on using its members while they are destroyed.
    ~LoopbackWeb() { m_server.stopAll(true); }

    // Poco sockets are handles to a shared implementation, so the address can still be read here
    // after the server has received its copy.
    int port() const { return m_socket.address().port(); }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // Every header line of every request so far, "name: value" joined by newlines.
    std::string headers() const {
        // The text is copied under the lock, so the caller can search it while further requests
        // arrive.
        std::lock_guard lock(m_mutex);
        return m_headers;
    }
    int requests() const { return m_requests.load(); }

  private:
    // One handler is made per request. It keeps only a reference, so the LoopbackWeb must outlive
    // it.
    struct Handler : Poco::Net::HTTPRequestHandler {
        explicit Handler(LoopbackWeb& web) : web(web) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override {
            {
                // The inner block releases the lock before the answer runs; a slow answer then
                // holds up neither headers() nor other requests.
                std::lock_guard lock(web.m_mutex);
                for (const auto& [name, value] : request)
                    web.m_headers += name + ": " + value + "\n";
            }
            // Counted before the answer is sent, so a client that has its reply can rely on its
            // request being included in requests().
            ++web.m_requests;
            // The server may call this from several threads at once, so an answer that keeps state
            // must guard it itself.
            web.m_answer(request, response);
        }
        LoopbackWeb& web;
    };
    struct Factory : Poco::Net::HTTPRequestHandlerFactory {
        explicit Factory(LoopbackWeb& web) : web(web) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override {
            // The server deletes the handler once the request is finished.
            return new Handler(web);
        }
        LoopbackWeb& web;
    };

    Poco::Net::ServerSocket m_socket;
    Answer m_answer;
    mutable std::mutex m_mutex;
    std::string m_headers;
    std::atomic<int> m_requests{0};
    // Declared last, because its factory refers to this object and its constructor needs m_socket.
    // It is also the first member to be destroyed.
    Poco::Net::HTTPServer m_server;
};

// Accepts connections and never sends a byte, until it is destroyed.
class SilentListener {
  public:
    // The socket listens as soon as it is constructed, so clients can connect even before the
    // thread has accepted anything.
    SilentListener() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        m_thread = std::thread([this] {
            // Each poll waits at most 50 ms, so the thread notices m_stop soon after it is set.
            // Accepted sockets are kept, because dropping one would close it and the client would
            // see an end instead of silence.
            while (!m_stop)
                if (m_socket.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                    m_held.push_back(m_socket.acceptConnection());
        });
    }
    ~SilentListener() {
        // The flag must be set before the join, or the loop would never end; the join must come
        // before the members go, since the thread uses the socket and the list.
        m_stop = true;
        m_thread.join();
    }
    int port() const { return m_socket.address().port(); }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port()) + "/" + name;
    }

  private:
    Poco::Net::ServerSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::vector<Poco::Net::StreamSocket> m_held;  // touched by the thread only
    std::thread m_thread;
};

// A grey PNG of width x height whose pixel data compresses to almost nothing.
void writeLargePng(const vt::fs::path& path, unsigned width, unsigned height) {
    // PNG stores its numbers with the highest byte first: 640 is written as 00 00 02 80.
    auto be32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
    };
    std::ofstream file(path, std::ios::binary);
    // Writes length, type, data and checksum. The length counts the data alone, while the checksum
    // covers type and data; a reader rejects or misreads the picture if the two are mixed up.
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string bytes;
        be32(bytes, static_cast<std::uint32_t>(data.size()));
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(type + data);
        bytes += type + data;
        be32(bytes, crc.checksum());
        file << bytes;
    };
    file << "\x89PNG\r\n\x1a\n";
    std::string header;
    be32(header, width);
    be32(header, height);
    // The length is given explicitly because the literal contains zero bytes, at the first of
    // which a plain conversion would stop.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    chunk("IHDR", header);
    std::ostringstream compressed;
    {
        Poco::DeflatingOutputStream deflate(compressed, Poco::DeflatingStreamBuf::STREAM_ZLIB, 9);
        // Each row has one byte in front of its pixels. For 16000 x 16000 that makes 16001 * 16000
        // = 256,016,000 bytes before compression.
        const std::string row(width + 1, '\0');  // filter byte and pixels
        for (unsigned y = 0; y < height; ++y) deflate.write(row.data(), row.size());
        // Closing writes the last compressed bytes and the zlib trailer; reading the string
        // earlier would give a truncated picture.
        deflate.close();
    }
    chunk("IDAT", compressed.str());
    chunk("IEND", "");
}

// Peak resident memory of a process in KiB (0 when it cannot be read).
long peakResidentKiB(pid_t pid) {
    // VmHWM is the highest value the process has reached and does not fall when memory is freed.
    // Even a brief peak during a request therefore shows as a difference between two readings.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // substr(6) skips the label; stol then passes over the blanks and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A body that is not JSON, or is an array, gives an empty object. The tests then fail on a missing
// value with their own message instead of ending in an exception.
Object::Ptr objectOf(const st::Reply& reply) {
    try {
        return Poco::JSON::Parser().parse(reply.body).extract<Object::Ptr>();
    } catch (const std::exception&) {
        return new Object;
    }
}

std::string errorText(const Object::Ptr& reply) {
    return reply->optValue<std::string>("error_message", "");
}

// Distinctive texts, so that a plain search of the recorded headers shows whether either one was
// sent.
constexpr const char* kMachineKey = "MACHINEKEYID0001";
constexpr const char* kMachineToken = "MACHINESESSIONTOKEN";

// One service for the whole program, with the machine's credentials in its environment and
// only the test's own servers allowed among the loopback addresses.
class ServiceBounds : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_media = std::make_unique<vt::TempDir>("bounds_media");
        // Answers with an empty body; what the tests need from this server is the record of what
        // it was asked.
        s_recorder = std::make_unique<LoopbackWeb>([](auto&, auto& response) {
            response.setContentLength(0);
            response.send();
        });
        // Every folder holds one deeper folder, as far as anyone asks.
        s_endless = std::make_unique<LoopbackWeb>([](auto& request, auto& response) {
            // The answer depends only on the prefix asked for: none gives "d/", "d/" gives "d/d/",
            // and so on. The listing never claims to be truncated, so it grows in depth and not in
            // pages.
            std::string prefix;
            for (const auto& [name, value] : Poco::URI(request.getURI()).getQueryParameters())
                if (name == "prefix") prefix = value;
            response.setContentType("application/xml");
            response.send() << "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>false"
                               "</IsTruncated><CommonPrefixes><Prefix>"
                            << prefix << "d/</Prefix></CommonPrefixes></ListBucketResult>";
        });
        ::setenv("AWS_ACCESS_KEY_ID", kMachineKey, 1);
        ::setenv("AWS_SECRET_ACCESS_KEY", "MACHINESECRET", 1);
        ::setenv("AWS_SESSION_TOKEN", kMachineToken, 1);
        ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
        // Built after both web servers, whose ports go into its settings, and after the
        // environment is filled. Only the two exact addresses are allowed, so other loopback
        // ports, the service's own among them, stay refused.
        s_service =
            std::make_unique<vt::ProjectService>(std::vector<std::pair<std::string, std::string>>{
                {"FileRoots", s_media->path().string()},
                {"OutboundAllowed", "127.0.0.1:" + std::to_string(s_recorder->port()) +
                                        ";127.0.0.1:" + std::to_string(s_endless->port())}});
        // Removed again so that services started later by other tests in this program do not
        // inherit the keys.
        for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"})
            ::unsetenv(name);
    }
    static void TearDownTestSuite() {
        // The service goes first, while the servers it may still be connected to exist; the media
        // folder it reads goes last.
        s_service.reset();
        s_endless.reset();
        s_recorder.reset();
        s_media.reset();
    }
    static vt::ProjectService& service() { return *s_service; }
    static int ownPort() { return service().installation().httpPort(); }

    // Shared by all tests of the suite, so the recorder's count and headers keep growing from one
    // test to the next.
    static std::unique_ptr<vt::TempDir> s_media;
    static std::unique_ptr<LoopbackWeb> s_recorder;
    static std::unique_ptr<LoopbackWeb> s_endless;
    static std::unique_ptr<vt::ProjectService> s_service;
};
std::unique_ptr<vt::TempDir> ServiceBounds::s_media;
std::unique_ptr<LoopbackWeb> ServiceBounds::s_recorder;
std::unique_ptr<LoopbackWeb> ServiceBounds::s_endless;
std::unique_ptr<vt::ProjectService> ServiceBounds::s_service;

TEST_F(ServiceBounds, AddressesOfLoopbackAndThisMachineAreRefused) {
    const std::string own = "http://127.0.0.1:" + std::to_string(ownPort());
    const auto local = s_media->path() / "queued.json";
    // The temporary stream closes at the end of the statement, so the document is complete before
    // the service reads it. Its content is a valid request to the service: an upload to "/vapi"
    // would be carried out as one.
    std::ofstream(local) << R"({"action":"QueueTask","cmd":"id"})";
    // The credentials are a JSON text inside a JSON string, hence the quoting of the whole object.
    const std::string ownEndpoint =
        quoted(R"({"access_key":"a","secret_key":"b","s3_endpoint":")" + own + "\"}");
    struct Case {
        const char* what;
        std::string body;
    };
    // The same refusal is expected from uploads, listings, downloads, file information and Start,
    // and for loopback in both IP versions, the unspecified address and the link-local metadata
    // address.
    const Case cases[] = {
        {"an upload to the service's own port as S3 endpoint",
         R"({"action":"CopyFile","id":"c","filename":)" + quoted(local.string()) +
             R"(,"dst_filename":"vapi","dst_type":"s3","dst_repository_root":"s3://x",)"
             R"("dst_extra_creds":)" +
             ownEndpoint + "}"},
        {"a listing on the service's own port",
         R"({"action":"ListFiles","id":"l","filename":"","repo_type":"s3",)"
         R"("repository_root":"s3://x","extra_creds":)" +
             ownEndpoint + "}"},
        {"GetFile of the service's own port",
         R"({"action":"GetFile","id":"g","filename":)" + quoted(own + "/vapi") + "}"},
        {"GetFile of the metadata address",
         R"({"action":"GetFile","id":"g","filename":"http://169.254.169.254/latest/meta-data/"})"},
        {"GetFile of IPv6 loopback",
         R"({"action":"GetFile","id":"g","filename":"http://[::1]:9/x"})"},
        {"GetFile of the unspecified address",
         R"({"action":"GetFile","id":"g","filename":"http://0.0.0.0:9/x"})"},
        {"GetFileInfo2 of a loopback address",
         R"({"action":"GetFileInfo2","id":"i","filename":)" + quoted(own + "/clip.ts") + "}"},
        {"Start of a loopback address",
         R"({"action":"Start","id":"loopstart","program_id":0,"filename":)" +
             quoted(own + "/clip.ts") + "," + vt::kStartSettings + "}"},
    };
    for (const auto& c : cases) {
        const auto begin = Clock::now();
        const auto reply = objectOf(service().postRaw(c.body));
        // Both code and text are checked, so a connection that was tried and failed for another
        // reason does not pass as a refusal.
        EXPECT_EQ(reply->optValue<int>("error_code", 0), 13) << c.what << ": " << errorText(reply);
        EXPECT_NE(errorText(reply).find("Address not allowed"), std::string::npos)
            << c.what << ": " << errorText(reply);
        // An attempt to reach an address that does not answer could wait much longer than a
        // refusal.
        EXPECT_LT(Clock::now() - begin, seconds(15)) << c.what;
    }
    // A refused Start must leave no project folder behind.
    EXPECT_FALSE(vt::fs::exists(service().outDir() / "loopstart"));
    // In this test the word stands only in the content of the document, not in the requests
    // themselves, so the log can show it only if that content arrived.
    EXPECT_EQ(service().log().find("QueueTask"), std::string::npos)
        << "a document reached the service's own API";

    // A loopback server the setting names is reached.
    const auto allowed = service().postRaw(R"({"action":"GetFile","id":"g","filename":)" +
                                           quoted(s_recorder->address() + "/ok.mxf") + "}");
    // A successful GetFile answers with an array, an error with an object.
    EXPECT_EQ(allowed.body.front(), '[') << allowed.body;
}

TEST_F(ServiceBounds, TheMachinesCredentialsStayWithTheDefaultEndpoints) {
    // Kept without braces so that it can stand alone in the credentials or follow a pair of keys.
    const std::string endpoint = R"("s3_endpoint":")" + s_recorder->address() + "\"";
    const std::string object = R"({"action":"GetFile","id":"s","filename":"clip.mxf",)"
                               R"("repo_type":"s3","repository_root":"s3://media","extra_creds":)";
    // Other tests may already have used the recorder, so only an increase proves that this request
    // reached it. Without that proof the searches below would pass on an empty record.
    const int before = s_recorder->requests();
    service().postRaw(object + quoted("{" + endpoint + "}") + "}");
    ASSERT_GT(s_recorder->requests(), before) << "the foreign endpoint was asked";
    EXPECT_EQ(s_recorder->headers().find(kMachineKey), std::string::npos) << s_recorder->headers();
    EXPECT_EQ(s_recorder->headers().find(kMachineToken), std::string::npos);
    // This must come before the signed request further down: the recorder never clears its
    // headers, so an Authorization line from there would be found here.
    EXPECT_EQ(s_recorder->headers().find("Authorization"), std::string::npos)
        << "a request without keys goes unsigned";

    // Keys the request brings sign its requests.
    service().postRaw(
        object + quoted(R"({"access_key":"REQUESTKEY","secret_key":"s",)" + endpoint + "}") + "}");
    // An AWS signature names its access key at the start of the credential scope, followed by a
    // slash.
    EXPECT_NE(s_recorder->headers().find("Credential=REQUESTKEY/"), std::string::npos)
        << s_recorder->headers();
    EXPECT_EQ(s_recorder->headers().find(kMachineKey), std::string::npos);
}

TEST_F(ServiceBounds, AnEndlessS3ListingEndsWithAClearError) {
    const auto begin = Clock::now();
    const auto reply = objectOf(service().postRaw(
        R"({"action":"ListFiles","id":"l","filename":"","recursive":true,"list_type":1,)"
        R"("repo_type":"s3","repository_root":"s3://media","extra_creds":)" +
        quoted(R"({"access_key":"a","secret_key":"b","s3_endpoint":")" + s_endless->address() +
               "\"}") +
        "}"));
    // The text shows that the depth limit ended the listing, not a timeout or a failed connection.
    EXPECT_NE(errorText(reply).find("deeper than"), std::string::npos) << errorText(reply);
    // Each level costs at least one request, so the count bounds how far the service went. No
    // other test uses this server, so the total belongs to this listing.
    EXPECT_LT(s_endless->requests(), 200);
    EXPECT_LT(Clock::now() - begin, seconds(60));
}

TEST_F(ServiceBounds, AHugePictureIsRefusedBeforeItIsDecoded) {
    const auto png = s_media->path() / "huge.png";
    writeLargePng(png, 16000, 16000);
    // The file stays below 2 MiB although its pixels take 256 million bytes, so its size on disk
    // gives no hint of the memory needed.
    ASSERT_LT(vt::fs::file_size(png), 2u << 20);
    const pid_t pid = service().pid();
    const long before = peakResidentKiB(pid);
    // Zero means the value could not be read, and the later difference would then say nothing.
    ASSERT_GT(before, 0);
    const auto begin = Clock::now();
    const auto reply = objectOf(service().postRaw(
        R"({"action":"GetImageThumbnail","id":"t","filename":)" + quoted(png.string()) + "}"));
    // Together with the memory check below, this shows that the refusal comes from the dimensions
    // and not from a decoding attempt that gave up.
    EXPECT_LT(Clock::now() - begin, seconds(10));
    EXPECT_NE(errorText(reply).find("Image too large"), std::string::npos) << errorText(reply);
    // The picture alone would take 256 MB.
    EXPECT_LT(peakResidentKiB(pid) - before, 100 * 1024);

    // A picture of ordinary size still gets its thumbnail.
    const auto small = s_media->path() / "small.png";
    // The same writer makes a picture that must be accepted, which rules out that the large one
    // was refused for its format.
    writeLargePng(small, 640, 360);
    const auto thumb = service().postRaw(R"({"action":"GetImageThumbnail","id":"t","filename":)" +
                                         quoted(small.string()) + "}");
    ASSERT_GT(thumb.body.size(), 2u);
    // A JPEG starts with 0xff, a JSON error with a brace. The cast is needed because a signed char
    // would compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(thumb.body[0]), 0xff) << "a JPEG";
}

// Queries never make a project; with file roots set and without.
void expectQueriesLeaveNothing(vt::ProjectService& service, const std::string& prefix) {
    // Each action gets an id of its own, such as unknownroots0 and unknownroots1, so a folder that
    // appears can be traced to the action that made it.
    int n = 0;
    for (const char* action :
         {"GetProgress", "GetResults", "GetSyntaxErrors", "GetThumbnail", "GetHdrResults",
          "GetGlobalCIE", "GetDeadPixelCoordinates", "Pause"}) {
        const std::string id = prefix + std::to_string(n++);
        const auto reply = objectOf(service.postRaw(std::string(R"({"action":")") + action +
                                                    R"(","id":")" + id + R"(","program_id":0})"));
        // The exact text matters: a request refused for another reason would also leave no folder.
        EXPECT_EQ(errorText(reply), "no such project") << action;
        EXPECT_FALSE(vt::fs::exists(service.outDir() / id)) << action;
    }
}

TEST_F(ServiceBounds, QueriesOfUnknownProjectsLeaveNoFolder) {
    expectQueriesLeaveNothing(service(), "unknownroots");
}

// A service of its own: the test ends it.
TEST(ServiceProbes, AStalledProbeHoldsNoOtherActionAndEndsWithDelete) {
    // Declared first and so destroyed last: the listener holds its connections open until the
    // service process is gone.
    SilentListener silent;
    st::Installation installation;
    // Set before the process starts. Without this entry the loopback address would be refused at
    // once and no probe would hang.
    installation.setRegistry("OutboundAllowed", "127.0.0.1:" + std::to_string(silent.port()));
    st::ServiceProcess process(installation);
    ASSERT_TRUE(process.waitListening()) << process.output();
    const int port = installation.httpPort();
    // Each call makes its own request, so the threads below can use this function at the same
    // time. The longer timeout is for a Start that is expected to hang.
    auto post = [&](const std::string& body, int timeout = 60) {
        return objectOf(st::httpRequest(port, "POST", "/vapi", body, timeout));
    };
    // The long start-up timeout keeps the probe waiting, so that only Delete or the shut-down can
    // end it within the test's limits.
    auto startOf = [&](const std::string& id) {
        return R"({"action":"Start","id":")" + id + R"(","program_id":0,"filename":)" +
               quoted(silent.url(id + ".ts")) + R"(,"start_up_timeout":600000,)" +
               vt::kStartSettings + "}";
    };

    // Written by the thread and read only after its join.
    Object::Ptr started;
    std::thread start([&] { started = post(startOf("stalled"), 600); });
    std::this_thread::sleep_for(milliseconds(1500));  // the probe now waits on the listener

    std::atomic<bool> polling{true};
    std::atomic<long long> slowestPollMs{0};
    // Asks for three projects that do not exist, over and over, while the probe hangs. The answers
    // are not checked; only the slowest one counts, since a lock held by the probe would show
    // there.
    std::thread poller([&] {
        for (int i = 0; polling; ++i) {
            const auto begin = Clock::now();
            post(R"({"action":"GetProgress","id":"bystander)" + std::to_string(i % 3) +
                 R"(","program_id":0})");
            const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count();
            slowestPollMs = std::max<long long>(slowestPollMs, ms);
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    // Sent while Start is still waiting for its answer, so Delete has to end the probe rather than
    // queue behind it.
    const auto begin = Clock::now();
    const auto deleted = post(R"({"action":"Delete","id":"stalled"})");
    const auto deleteTook = Clock::now() - begin;
    // Leaves time for a few more polls after the Delete, which are measured too.
    std::this_thread::sleep_for(milliseconds(500));
    // The flag has to change before the poller is joined, or its loop would go on. The Start
    // thread can be joined because the Delete ended its request.
    polling = false;
    poller.join();
    start.join();

    EXPECT_EQ(deleted->optValue<int>("result", -1), 0) << errorText(deleted);
    // Seconds are the load of a busy machine; a held lock would take the probe's 600 s.
    EXPECT_LT(deleteTook, seconds(10));
    EXPECT_LT(slowestPollMs.load(), 10000);
    // Stops the test here if there is no reply, since the next line uses it.
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->has("error_code")) << "the stalled Start failed once its probe ended";
    // Checked after Start has returned, so a folder created again by the failing Start would be
    // noticed.
    EXPECT_FALSE(vt::fs::exists(installation.root() / "out" / "stalled"));

    // Shut-down ends a pending probe too.
    std::thread another([&] { post(startOf("stalled2"), 600); });
    // Gives the second probe time to reach the listener; otherwise the stop would find nothing
    // pending.
    std::this_thread::sleep_for(milliseconds(1500));
    const auto stopBegin = Clock::now();
    // The shut-down must be orderly and quick although a request is still open.
    EXPECT_EQ(process.stop(SIGTERM), 0) << process.output();
    EXPECT_LT(Clock::now() - stopBegin, seconds(10));
    // Joined only after the stop, because that is what ends its request.
    another.join();
}

TEST(ServiceProbes, QueriesOfUnknownProjectsLeaveNoFolderWithoutFileRoots) {
    // Started without settings of its own, unlike the suite's service, which has file roots. It
    // ends with the test.
    vt::ProjectService service;
    expectQueriesLeaveNothing(service, "unknownplain");
}

}  // namespace
