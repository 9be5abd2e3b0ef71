// Access to S3 for one side of one request: object metadata (through a process-wide cache of
// 60 s), one-level listings, folder objects, uploads and presigned GET URLs.
#pragma once

#include "core/ResponseGetFiles.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sarnel::cloud {

class AwsCredentialHelper;

// The outcome of one HeadObject call.
struct HeadObjectOutcome {
    bool success = false;
    std::string eTag;  // with its quotes, as S3 sends it
    std::string contentType;
    std::int64_t contentLength = 0;
    std::string errorText;  // when it failed
};

class S3Helper {
  public:
    static constexpr long kMetadataLifeMs = 60000;
    static constexpr std::uint64_t kMinPartSize = 64ull << 20;
    static constexpr std::uint64_t kMaxParts = 10000;
    // Parts of one upload in flight at once.
    static constexpr unsigned kPartsInFlight = 5;
    static constexpr std::uint64_t kPresignedGetSeconds = 604800;

    // Signs with the helper's credentials of this moment. Passes on the helper's exceptions.
    // Every operation that sends a request throws core::VAPIException (code 13) when the
    // endpoint is an address the outbound guard refuses.
    explicit S3Helper(AwsCredentialHelper& credentials);
    ~S3Helper();
    S3Helper(const S3Helper&) = delete;
    S3Helper& operator=(const S3Helper&) = delete;

    // Without one trailing, then one leading "/".
    static std::string normalizeKey(const std::string& key);
    // Name of the folder a key denotes: a/b/ and a/b/c.mxf give b.
    static std::string folderName(const std::string& key);
    // The larger of 64 MiB and the size cut into 10,000 parts (rounded up).
    static std::uint64_t partSize(std::uint64_t fileSize);

    // Cached for 60 s per endpoint, credentials, bucket and key as given; failures are not cached.
    Poco::SharedPtr<HeadObjectOutcome> headObject(const std::string& bucket,
                                                  const std::string& key);
    // "" / "" / 0 with a warning when the object cannot be asked.
    std::string eTag(const std::string& bucket, const std::string& key);
    std::string mimeType(const std::string& bucket, const std::string& key);
    std::int64_t size(const std::string& bucket, const std::string& key);

    // Objects first, then sub-folders, of the folder key (every reply page); none when a
    // request failed (logged). Paging stops once more than maxEntries were found, so a
    // listing that never ends costs a bounded amount.
    static constexpr std::size_t kMaxListEntries = 100000;
    std::optional<std::vector<core::FileEntry>> list(const std::string& bucket,
                                                     const std::string& key,
                                                     std::size_t maxEntries = kMaxListEntries);
    // An empty object key + "/"; false when it was not written (logged).
    bool createFolder(const std::string& bucket, const std::string& key);
    // One PUT for a file of up to one part, else a multipart upload (aborted when it fails).
    bool upload(const std::string& path, const std::string& bucket, const std::string& key,
                const std::string& contentType, const std::map<std::string, std::string>& metadata);
    // Made locally; never to be logged (it carries the signature).
    std::string presignedGetUrl(const std::string& bucket, const std::string& key,
                                std::uint64_t validitySeconds);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sarnel::cloud
