/*
 * Makes one blocking HTTP request per call with a fresh libcurl handle and reports the outcome as
 * a value. performHttp sets up headers and signing, address and protocol limits, time-outs and the
 * body source, then runs the transfer, during which callbacks pull file bytes, collect the reply
 * and check the address before a socket is opened. The callbacks work through pointers to
 * performHttp's locals, so these must live until curl_easy_perform returns. A failure below HTTP
 * shows as status 0 with transportError set, while an error status from the server is an ordinary
 * result.
 */
#include "cloud/HttpTransport.h"

#include "cloud/AwsCustomLogger.h"
#include "cloud/SigV4.h"
#include "core/OutboundGuard.h"

#include <Poco/String.h>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace sarnel::cloud {

namespace {

constexpr const char* kTag = "HttpClient";
constexpr const char* kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// A streamed body is not hashed: S3 accepts it over any transport.
constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct FileSource {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t left = 0;
};

size_t readFile(char* buffer, size_t size, size_t count, void* user) {
    auto* src = static_cast<FileSource*>(user);
    size_t want = size * count;
    // Caps the read at the requested range, so that a part of a larger file ends at fileLength:
    // with 100 bytes left and a 16384-byte buffer, 100 are read and the next call returns 0, the
    // end mark.
    if (want > src->left) want = static_cast<size_t>(src->left);
    if (want == 0) return 0;
    const ssize_t got = ::pread(src->fd, buffer, want, static_cast<off_t>(src->offset));
    if (got <= 0) return CURL_READFUNC_ABORT;  // a file that shrank or failed is no upload
    src->offset += static_cast<std::uint64_t>(got);
    src->left -= static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
}

struct BodySink {
    std::string* body;
    std::size_t limit;  // 0: none
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    // Taking fewer bytes than offered makes libcurl fail the transfer. With a limit of 10 and 8
    // held, 4 more are refused, while 2 more just fit.
    if (sink->limit && sink->body->size() + size * count > sink->limit) return 0;  // ends it
    sink->body->append(data, size * count);
    return size * count;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        // Names are stored in lower case because header() looks them up exactly as given; a
        // repeated header keeps its last value.
        std::string name = Poco::toLower(Poco::trim(line.substr(0, colon)));
        (*headers)[name] = Poco::trim(line.substr(colon + 1));
    } else if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();  // a new response (after 100 Continue or a redirect)
    }
    return size * count;
}

int traceExchange(CURL*, curl_infotype type, char* data, size_t size, void*) {
    // Header lines only: bodies may hold anything.
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_HEADER_IN || type == CURLINFO_TEXT)
        awsLog(LogLevel::Trace, kTag,
               std::string(type == CURLINFO_HEADER_OUT  ? "> "
                           : type == CURLINFO_HEADER_IN ? "< "
                                                        : "* ") +
                   std::string(data, size));
    return 0;
}

// Checks the very address libcurl is about to connect, so that a name resolving differently
// between a check and the connection cannot lead anywhere else.
curl_socket_t openCheckedSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* refused = static_cast<bool*>(user);
    // Refusing one address need not end the request, since libcurl may try the host's next one.
    // The flag lets performHttp explain a failure that follows.
    if (!core::outboundAllowed(&address->addr)) {
        *refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::string HttpResult::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

void httpReady() {
    // libcurl's global set-up should not run in two threads at once; a local static is initialised
    // exactly once, with other callers waiting for it.
    static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)ready;
}

HttpResult performHttp(const HttpCall& call) {
    httpReady();
    HttpResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.transportError = "cannot create an HTTP handle";
        return result;
    }
    CURL* h = curl.get();
    struct HeaderList {
        curl_slist* list = nullptr;
        ~HeaderList() { curl_slist_free_all(list); }
    } headers;
    auto addHeader = [&](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(headers.list, line.c_str())) headers.list = grown;
    };

    FileSource source;
    const bool fromFile = !call.bodyFile.empty();
    if (fromFile) {
        source.fd = ::open(call.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (source.fd < 0) {
            result.transportError = "cannot open " + call.bodyFile;
            return result;
        }
        source.offset = call.fileOffset;
        source.left = call.fileLength;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() {
            if (fd >= 0) ::close(fd);
        }
    } closer{source.fd};

    for (const auto& [name, value] : call.headers) addHeader(name + ": " + value);
    // No "Expect:" removal line here: the signer would sign it as an empty header.
    if (!call.credentials.empty()) {
        // The signer takes the payload hash from this header, so it has to match what is sent. The
        // temporary string from sha256Hex lives until addHeader returns, which keeps its c_str()
        // valid.
        addHeader(std::string("x-amz-content-sha256: ") + (fromFile ? kUnsignedPayload
                                                           : call.body.empty()
                                                               ? kEmptyPayloadHash
                                                               : sha256Hex(call.body).c_str()));
        if (!call.credentials.sessionToken.empty())
            addHeader("x-amz-security-token: " + call.credentials.sessionToken);
        const std::string scope = "aws:amz:" + call.region + ":" + call.service;
        curl_easy_setopt(h, CURLOPT_AWS_SIGV4, scope.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, call.credentials.accessKeyId.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, call.credentials.secretKey.c_str());
    }

    // Following redirects is not switched on, so a 3xx reply comes back to the caller as it is.
    curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
    if (!call.anyAddress) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &result.refusedAddress);
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, call.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds here and 0 would turn the stall check off, so 500 ms, which
    // divides to 0, becomes 1, while 60000 gives 60.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, call.stallTimeoutMs / 1000));
    if (call.totalTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, call.totalTimeoutMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    BodySink sink{&result.body, call.maxBodyBytes};
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.headers);

    if (call.method == "HEAD") {
        // Tells libcurl to expect no body; with just the method name changed it would wait for the
        // bytes Content-Length announces.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (fromFile) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readFile);
        curl_easy_setopt(h, CURLOPT_READDATA, &source);
        // Must equal the starting value of source.left, since this length is announced to the
        // server and readFile stops at the other.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.fileLength));
        if (call.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    } else if (call.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // Bodies from memory go as POST fields (the signer hashes them); the method is set.
        if (call.method == "POST" || !call.body.empty() || call.method == "PUT") {
            // libcurl keeps this pointer without copying, so call.body must stay unchanged until
            // the transfer ends. The size is given separately, which lets a body contain zero
            // bytes and makes an empty PUT announce length 0.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(call.body.size()));
        }
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    if (awsLogs(LogLevel::Trace)) {
        // Needed along with verbose mode, whose output would otherwise go to standard error.
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, traceExchange);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }

    const CURLcode code = curl_easy_perform(h);
    char* ip = nullptr;
    // The address text belongs to the handle, so it is copied before the handle is freed.
    if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) result.remoteAddress = ip;
    if (code != CURLE_OK) {
        result.transportError = result.refusedAddress
                                    ? std::string(
                                          "address not allowed (loopback, link-local or "
                                          "this machine's own)")
                                    : curl_easy_strerror(code);
        // Holds even when a status line had arrived: a 200 whose body broke off or passed
        // maxBodyBytes counts as failed, and awsErrorText relies on the 0. Body and headers may
        // then hold the part received.
        result.status = 0;
    } else {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    }
    if (awsLogs(LogLevel::Debug))
        awsLog(LogLevel::Debug, kTag,
               call.method + " " + call.url + " -> " +
                   (code == CURLE_OK ? std::to_string(result.status) : result.transportError));
    return result;
}

}  // namespace sarnel::cloud
