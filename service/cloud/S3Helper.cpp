/*
 * Carries out S3 operations as HTTP exchanges: metadata, listings, folder objects and uploads, and
 * it also makes presigned links. The constructor fixes settings, credentials and endpoint parts in
 * Impl; an operation then has target() build the URL and call() fill in what signing and timeouts
 * need before performHttp sends it. Successful HEAD answers enter a process-wide cache, from which
 * eTag, mimeType and size are served. An upload is a single PUT or, for larger files, parts sent
 * by several threads sharing one Impl. Failed replies are logged or handed back as a result, so
 * callers must look at what they get.
 */
#include "cloud/S3Helper.h"

#include "cloud/AwsCredentialHelper.h"
#include "cloud/AwsError.h"
#include "cloud/CloudLog.h"
#include "cloud/HttpTransport.h"
#include "cloud/S3Location.h"
#include "cloud/SigV4.h"
#include "cloud/XmlReply.h"
#include "core/OutboundGuard.h"

#include <Poco/ExpireCache.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace sarnel::cloud {

namespace {

constexpr const char* kSource = "S3Helper.cpp";
constexpr const char* kDefaultContentType = "binary/octet-stream";
// A listing that keeps answering with more pages is cut here.
constexpr int kMaxListPages = 100000;
// One page holds at most 1,000 keys of at most 1 KiB each; a longer page is no S3 reply.
constexpr std::size_t kMaxListPageBytes = 8u << 20;

using MetadataCache = Poco::ExpireCache<std::string, HeadObjectOutcome>;

// Shared by all helpers in the process and created on first use, which C++ makes thread-safe for a
// local static. Since helpers with different credentials meet here, the key must tell them apart,
// as Impl::cacheKey does.
MetadataCache& metadataCache() {
    static MetadataCache cache(S3Helper::kMetadataLifeMs);
    return cache;
}

// Tells whether the bucket can be a single label in front of the host. Dots are refused as well:
// "my.bucket" would add two labels, and a wildcard TLS certificate covers just one.
bool dnsCompatible(const std::string& bucket) {
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    for (char c : bucket)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return bucket.front() != '-' && bucket.back() != '-';
}

// Such hosts cannot take a bucket name as a subdomain, so target() puts the bucket into the path
// for them. Brackets around an IPv6 address are cut off first because the parser gets the bare
// address.
bool isIpOrLocalhost(const std::string& host) {
    std::string h = host;
    if (!h.empty() && h.front() == '[') h = h.substr(1, h.find(']') - 1);
    Poco::Net::IPAddress address;
    return Poco::icompare(h, "localhost") == 0 || Poco::Net::IPAddress::tryParse(h, address);
}

// Host (without port) of an authority "host:port" or "[v6]:port".
std::string hostOf(const std::string& authority) {
    // The brackets stay in the result, and the colons between them are not mistaken for the port
    // separator.
    if (!authority.empty() && authority.front() == '[')
        return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

}  // namespace

// Filled once by the constructor and only read afterwards; the upload threads rely on this, as
// they use target data and call() without a lock.
struct S3Helper::Impl {
    ClientConfiguration config;
    AwsCredentials credentials;
    std::string endpoint;  // scheme://authority
    std::string scheme;
    std::string authority;  // host[:port]
    std::string secretDigest;

    struct Target {
        std::string url;   // scheme://host/path (no query)
        std::string host;  // as in the Host header
        std::string path;  // encoded
    };

    // With bucket "media", key "a.txt" and authority "store:9000" the host is "media.store:9000"
    // and the path "/a.txt". For an IP address, localhost or a bucket unfit for DNS, the host
    // stays the authority and the path is "/media/a.txt". The key must come without a leading
    // slash, which would otherwise be doubled.
    Target target(const std::string& bucket, const std::string& key) const {
        Target t;
        const bool pathStyle = isIpOrLocalhost(hostOf(authority)) || !dnsCompatible(bucket);
        const std::string encodedKey = uriEncode(key, false);
        if (pathStyle) {
            t.host = authority;
            t.path = "/" + uriEncode(bucket, true) + (key.empty() ? "" : "/" + encodedKey);
        } else {
            t.host = bucket + "." + authority;
            t.path = "/" + encodedKey;
        }
        t.url = scheme + "://" + t.host + t.path;
        return t;
    }

    // A client-given endpoint on loopback or this machine is refused before anything is sent,
    // with an error that says so; the address actually connected is checked again.
    void checkEndpoint() const { core::checkOutboundUrl(endpoint); }

    // Common start of each exchange; callers add headers, body and limits. The total timeout stays
    // 0, so a long transfer may run as long as it does not stall, and anyAddress stays false,
    // which keeps the outbound guard in force.
    HttpCall call(const std::string& method, const std::string& url) const {
        HttpCall c;
        c.method = method;
        c.url = url;
        c.service = "s3";
        c.region = config.region;
        c.credentials = credentials;
        c.connectTimeoutMs = config.connectTimeoutMs;
        c.stallTimeoutMs = config.stallTimeoutMs;
        return c;
    }

    // A digest of the secret too: a known key id with a wrong secret must not read the cache.
    std::string cacheKey(const std::string& bucket, const std::string& key) const {
        return endpoint + "\n" + credentials.accessKeyId + "\n" + secretDigest + "\n" + bucket +
               "_" + key;
    }

    bool uploadParts(const std::string& path, const std::string& bucket, const std::string& key,
                     std::uint64_t fileSize, std::uint64_t part, const std::string& contentType,
                     const std::map<std::string, std::string>& metadata, std::string& error);
};

S3Helper::S3Helper(AwsCredentialHelper& credentials) : m_impl(std::make_unique<Impl>()) {
    httpReady();
    m_impl->config = credentials.clientConfiguration(AwsCredentialHelper::S3);
    m_impl->credentials = credentials.credentials();
    m_impl->secretDigest =
        sha256Hex(m_impl->credentials.secretKey + "\n" + m_impl->credentials.sessionToken);
    m_impl->endpoint = endpointOf(m_impl->config);
    const auto schemeEnd = m_impl->endpoint.find("://");
    m_impl->scheme = Poco::toLower(m_impl->endpoint.substr(0, schemeEnd));
    std::string rest = m_impl->endpoint.substr(schemeEnd + 3);
    m_impl->authority = rest.substr(0, rest.find('/'));
}

// Defined here because the unique_ptr can delete Impl only where that type is complete.
S3Helper::~S3Helper() = default;

// Removes at most one slash at each end: "/docs/" becomes "docs". The second emptiness check
// matters for "/", which is already empty after the first step.
std::string S3Helper::normalizeKey(const std::string& key) {
    std::string k = key;
    if (!k.empty() && k.back() == '/') k.pop_back();
    if (!k.empty() && k.front() == '/') k.erase(0, 1);
    return k;
}

// Needs the trailing slash: "a/b/" gives "b", while "a/b" would count "b" as a file and give its
// parent "a".
std::string S3Helper::folderName(const std::string& key) {
    return QFileInfo(QString::fromStdString(key)).dir().dirName().toStdString();
}

// Rounds up so that the number of parts stays within kMaxParts. With a limit of 10, a file of 95
// bytes needs (95 + 9) / 10 = 10 bytes per part; rounding down to 9 would take 11 parts.
std::uint64_t S3Helper::partSize(std::uint64_t fileSize) {
    const std::uint64_t spread = (fileSize + kMaxParts - 1) / kMaxParts;
    return std::max(kMinPartSize, spread);
}

// Does not return null: a failure is an outcome with success unset and the error text filled in.
// Only successes are cached, so an object that appears after a failed request is found by the next
// one.
Poco::SharedPtr<HeadObjectOutcome> S3Helper::headObject(const std::string& bucket,
                                                        const std::string& key) {
    m_impl->checkEndpoint();
    const std::string cacheKey = m_impl->cacheKey(bucket, key);
    // An absent or expired entry comes back as null. A hit is the cached object itself, shared
    // with other callers, so it must be treated as read-only.
    if (auto cached = metadataCache().get(cacheKey)) return cached;
    const auto t = m_impl->target(bucket, normalizeKey(key));
    const HttpResult reply = performHttp(m_impl->call("HEAD", t.url));
    Poco::SharedPtr<HeadObjectOutcome> outcome(new HeadObjectOutcome);
    if (!reply.ok()) {
        outcome->errorText = awsErrorText(reply);
        return outcome;
    }
    outcome->success = true;
    outcome->eTag = reply.header("etag");
    outcome->contentType = reply.header("content-type");
    Poco::Int64 length = 0;
    // A missing or unreadable length leaves the outcome's initial value in place and does not make
    // the request fail.
    if (Poco::NumberParser::tryParse64(reply.header("content-length"), length))
        outcome->contentLength = length;
    metadataCache().add(cacheKey, *outcome);
    return outcome;
}

std::string S3Helper::eTag(const std::string& bucket, const std::string& key) {
    auto outcome = headObject(bucket, key);
    if (outcome->success) return outcome->eTag;
    CLOUD_LOG(warning, kSource, "Warning getting ETag: [" + outcome->errorText + "].");
    return {};
}

std::string S3Helper::mimeType(const std::string& bucket, const std::string& key) {
    auto outcome = headObject(bucket, key);
    if (outcome->success) return outcome->contentType;
    CLOUD_LOG(warning, kSource, "Warning getting MimeType: [" + outcome->errorText + "].");
    return {};
}

// A result of 0 can mean an empty object or a failed request; callers that must tell them apart
// need headObject.
std::int64_t S3Helper::size(const std::string& bucket, const std::string& key) {
    auto outcome = headObject(bucket, key);
    if (outcome->success) return outcome->contentLength;
    CLOUD_LOG(warning, kSource, "Warning getting Size: [" + outcome->errorText + "].");
    return 0;
}

// Collects one folder level over as many pages as needed. A failure on a later page discards the
// earlier ones and gives nullopt, while an empty folder gives an empty vector.
std::optional<std::vector<core::FileEntry>> S3Helper::list(const std::string& bucket,
                                                           const std::string& key,
                                                           std::size_t maxEntries) {
    m_impl->checkEndpoint();
    static const bool timed = Poco::Logger::get("Application").trace();
    const auto started = std::chrono::steady_clock::now();
    std::string prefix = normalizeKey(key);
    // The slash limits the match to this folder: the prefix "docs" would also match "docs2/",
    // "docs/" does not. An empty prefix stays empty and lists the top of the bucket.
    if (!prefix.empty()) prefix += "/";

    std::vector<core::FileEntry> objects;
    std::vector<core::FileEntry> folders;
    std::string token;
    for (int page = 0; page < kMaxListPages; ++page) {
        // Parameters in name order: the signature wants them so.
        std::string query;
        if (!token.empty()) query += "continuation-token=" + uriEncode(token, true) + "&";
        query += "delimiter=%2F&list-type=2&prefix=" + uriEncode(prefix, true);
        const auto t = m_impl->target(bucket, "");
        // With an empty key the path is "/" when the bucket is in the host but "/media" when it is
        // in the path, so the slash is added only where it is missing.
        const std::string folder = t.path.back() == '/' ? t.url : t.url + "/";
        HttpCall get = m_impl->call("GET", folder + "?" + query);
        get.maxBodyBytes = kMaxListPageBytes;
        const HttpResult reply = performHttp(get);
        // A failed exchange and an unreadable document both end up as null and share the error
        // branch.
        auto doc = reply.ok() ? xml::parse(reply.body) : Poco::AutoPtr<Poco::XML::Document>();
        if (!doc) {
            CLOUD_LOG(error, kSource, "Error: ListObjects: [" + awsErrorText(reply) + "].");
            return std::nullopt;
        }
        auto* root = doc->documentElement();
        for (auto* contents : xml::children(root, "Contents")) {
            const std::string objectKey = xml::childText(contents, "Key");
            if (objectKey == prefix) continue;  // the listed folder's own object
            core::FileEntry e;
            e.basepath = objectKey;
            e.is_dir = !objectKey.empty() && objectKey.back() == '/';
            e.filename = e.is_dir ? folderName(objectKey)
                                  : Poco::Path(objectKey, Poco::Path::PATH_UNIX).getFileName();
            Poco::UInt64 size = 0;
            Poco::NumberParser::tryParseUnsigned64(xml::childText(contents, "Size"), size);
            e.size = size;
            e.is_ready = true;
            objects.push_back(std::move(e));
        }
        // Because of the delimiter, S3 folds all keys below a subfolder into one common prefix
        // such as "docs/a/", which yields the folder name "a".
        for (auto* common : xml::children(root, "CommonPrefixes")) {
            core::FileEntry e;
            e.filepath = e.basepath = xml::childText(common, "Prefix");
            e.filename = folderName(e.basepath);
            e.is_dir = true;
            e.is_ready = true;
            folders.push_back(std::move(e));
        }
        // Checked after a full page, so the result may exceed the limit by part of a page. It is
        // not trimmed, since the surplus is the caller's sign that the listing was cut.
        if (objects.size() + folders.size() > maxEntries) break;  // the caller sees too many
        const std::string next = xml::childText(root, "NextContinuationToken");
        // A reply that claims more pages but brings no token, or the same one again, ends the loop
        // too; otherwise the same page would be fetched over and over.
        if (xml::childText(root, "IsTruncated") != "true" || next.empty() || next == token) break;
        token = next;
    }
    if (timed)
        CLOUD_LOG(trace, kSource,
                  "It took to list S3 Bucket: [" +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()) +
                      "]ms");
    objects.insert(objects.end(), std::make_move_iterator(folders.begin()),
                   std::make_move_iterator(folders.end()));
    return objects;
}

bool S3Helper::createFolder(const std::string& bucket, const std::string& key) {
    m_impl->checkEndpoint();
    // Normalizing first makes "docs" and "/docs/" name the same object "docs/". No body is set, so
    // the object is empty.
    const auto t = m_impl->target(bucket, normalizeKey(key) + "/");
    HttpCall c = m_impl->call("PUT", t.url);
    c.headers = {{"Content-Type", kDefaultContentType}};
    const HttpResult reply = performHttp(c);
    if (reply.ok()) return true;
    CLOUD_LOG(error, kSource,
              "Error: Folder Creation in: [" + key + "]-[" + awsErrorText(reply) + "].");
    return false;
}

// Opens a multipart upload, sends the parts from several threads and then asks S3 to join them.
// Needs a part size above 0. On failure the error receives the cause and the upload is aborted.
bool S3Helper::Impl::uploadParts(const std::string& path, const std::string& bucket,
                                 const std::string& key, std::uint64_t fileSize, std::uint64_t part,
                                 const std::string& contentType,
                                 const std::map<std::string, std::string>& metadata,
                                 std::string& error) {
    const auto t = target(bucket, key);
    HttpCall create = call("POST", t.url + "?uploads=");
    // Type and metadata belong to the opening request, since S3 takes them for the finished object
    // from here and not from the parts.
    create.headers = {{"Content-Type", contentType}};
    for (const auto& [name, value] : metadata)
        create.headers.emplace_back("x-amz-meta-" + name, value);
    const HttpResult created = performHttp(create);
    auto doc = created.ok() ? xml::parse(created.body) : Poco::AutoPtr<Poco::XML::Document>();
    const std::string uploadId = doc ? xml::childText(doc->documentElement(), "UploadId") : "";
    // Covers a failed request, an unreadable reply and a missing id alike. Without an id there is
    // nothing to abort, so it returns at once.
    if (uploadId.empty()) {
        error = awsErrorText(created);
        return false;
    }
    const std::string idQuery = "uploadId=" + uriEncode(uploadId, true);
    // Rounds up for the remainder: 25 bytes in parts of 10 make 3 parts.
    const std::uint64_t parts = (fileSize + part - 1) / part;
    // Sized before the threads start, so each worker writes to its own slot without a lock and the
    // vector does not move.
    std::vector<std::string> eTags(parts);
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    auto worker = [&] {
        // The atomic counter hands out each index once. After a failure no new part is started,
        // but parts already on their way run to their end.
        for (std::uint64_t i = next++; i < parts && !failed; i = next++) {
            HttpCall put =
                call("PUT", t.url + "?partNumber=" + std::to_string(i + 1) + "&" + idQuery);
            put.bodyFile = path;
            put.fileOffset = i * part;
            // The last part is shorter: with 25 bytes and parts of 10, index 2 starts at 20 and
            // sends min(10, 5) = 5 bytes.
            put.fileLength = std::min(part, fileSize - i * part);
            const HttpResult reply = performHttp(put);
            // A part without an ETag counts as failed, because the completing request must name
            // it.
            if (!reply.ok() || reply.header("etag").empty()) {
                std::lock_guard<std::mutex> lock(errorMutex);
                // The exchange lets only the first failure write the text, so later ones do not
                // hide the cause.
                if (!failed.exchange(true)) error = awsErrorText(reply);
                return;
            }
            eTags[i] = reply.header("etag");
        }
    };
    std::vector<std::thread> threads;
    const auto count = static_cast<unsigned>(std::min<std::uint64_t>(kPartsInFlight, parts));
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(worker);
    // The workers hold references to locals of this function, so they must end before it goes on;
    // joining also makes their ETags and error text visible here.
    for (auto& thread : threads) thread.join();

    if (!failed) {
        std::string body =
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
        // S3 wants the parts in ascending order of their numbers, which start at 1, whatever order
        // they finished in.
        for (std::uint64_t i = 0; i < parts; ++i)
            body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" +
                    eTags[i] + "</ETag></Part>";
        body += "</CompleteMultipartUpload>";
        HttpCall complete = call("POST", t.url + "?" + idQuery);
        complete.headers = {{"Content-Type", "application/xml"}};
        complete.body = body;
        const HttpResult done = performHttp(complete);
        // S3 may answer 200 and still report an error in the document.
        if (done.ok() && parseAwsError(done.body).code.empty()) return true;
        error = awsErrorText(done);
    }
    // Reached after a failed part and after a refused completion. Without the abort S3 would keep
    // the parts already stored. If it fails, that is only logged and the first error stays the
    // reported one.
    const HttpResult aborted = performHttp(call("DELETE", t.url + "?" + idQuery));
    if (!aborted.ok())
        CLOUD_LOG(warning, kSource,
                  "Could not abort the multipart upload: [" + awsErrorText(aborted) + "].");
    return false;
}

bool S3Helper::upload(const std::string& path, const std::string& bucket, const std::string& key,
                      const std::string& contentType,
                      const std::map<std::string, std::string>& metadata) {
    m_impl->checkEndpoint();
    CLOUD_LOG(information, kSource,
              "Starting S3 upload of file: [" + path + "] to [" + bucket + key + "].");
    const std::string objectKey = withoutLeadingSlash(key);
    const std::string type = contentType.empty() ? kDefaultContentType : contentType;
    std::string error;
    bool ok = false;
    struct stat st {};
    // Directories, pipes and devices are refused because their size does not say how many bytes
    // there are to send.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else {
        const auto fileSize = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t part = partSize(fileSize);
        // True for files up to kMinPartSize, including empty ones, which would make zero parts in
        // a multipart upload.
        if (fileSize <= part) {
            HttpCall put = m_impl->call("PUT", m_impl->target(bucket, objectKey).url);
            put.headers = {{"Content-Type", type}};
            for (const auto& [name, value] : metadata)
                put.headers.emplace_back("x-amz-meta-" + name, value);
            put.bodyFile = path;
            put.fileLength = fileSize;
            const HttpResult reply = performHttp(put);
            ok = reply.ok();
            if (!ok) error = awsErrorText(reply);
        } else {
            ok =
                m_impl->uploadParts(path, bucket, objectKey, fileSize, part, type, metadata, error);
        }
    }
    if (ok) {
        CLOUD_LOG(information, kSource, "Successfully uploaded file to s3.");
        return true;
    }
    CLOUD_LOG(error, kSource, "Failed to upload file: [" + path + "] with error: [" + error + "].");
    return false;
}

// Only builds the link: this method does not check that the object exists or that the endpoint is
// allowed.
std::string S3Helper::presignedGetUrl(const std::string& bucket, const std::string& key,
                                      std::uint64_t validitySeconds) {
    const auto t = m_impl->target(bucket, withoutLeadingSlash(key));
    if (m_impl->credentials.empty()) return t.url;  // anonymous access needs no signature
    PresignInput in;
    in.scheme = m_impl->scheme;
    // The signature covers host and path, so both come from the same target that a plain request
    // would use; a link with another host would be refused.
    in.host = t.host;
    in.path = t.path;
    in.region = m_impl->config.region;
    in.accessKeyId = m_impl->credentials.accessKeyId;
    in.secretKey = m_impl->credentials.secretKey;
    in.sessionToken = m_impl->credentials.sessionToken;
    in.expiresSeconds = validitySeconds;
    return presignGetUrl(in);
}

}  // namespace sarnel::cloud
