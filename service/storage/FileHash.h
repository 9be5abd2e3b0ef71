// Resource ids of files: a versioned MD5 digest that samples at most three blocks of a file,
// so that a multi-gigabyte file costs 64 KiB of reading.
#pragma once

#include <cstdint>
#include <string>

class QCryptographicHash;
class QIODevice;

namespace sarnel::cloud {
class S3Helper;
}

namespace sarnel::storage {

namespace Rivulet {

struct Hash {
    std::int32_t version = 0;  // 0 no digest; 1, 2 or 4
    std::string hex;           // lower-case MD5
    bool isValid() const { return version != 0 && !hex.empty(); }
    // "" (invalid), the hex text (1), "1:" + hex (2) or "2:" + hex (4).
    std::string toVersionedString() const;
};

// Digest of a file (FIFOs, sockets and devices give none) or of a device.
Hash digest(const std::string& path, int version);
Hash digest(QIODevice& device, int version);
// Up to 4,096 bytes whole, else the first and the last 2,048 bytes.
std::string digestV0(QIODevice& device);
// Up to 24 units whole, else 4 units at 0, 4 in the middle, 8 at the end and the size text.
std::string digestBlocks(QIODevice& device, std::int64_t unit);
bool readIntoHash(QCryptographicHash& state, QIODevice& device, std::int64_t n);

}  // namespace Rivulet

namespace hash {

class HashGenerator {
  public:
    virtual ~HashGenerator() = default;
    // The resource id, or "" when there is none; never throws.
    virtual std::string hash(const std::string& path) = 0;
};

// "2:" + the version-4 digest of the file a client path names (see localPath).
class OstrelleHash : public HashGenerator {
  public:
    std::string hash(const std::string& path) override;
};

// The ETag of the object an "s3://bucket/key" address names, as the helper answers it.
class S3Hash : public HashGenerator {
  public:
    explicit S3Hash(cloud::S3Helper& s3) : m_s3(s3) {}
    std::string hash(const std::string& url) override;

  private:
    cloud::S3Helper& m_s3;  // not owned; outlives the hash object
};

}  // namespace hash

}  // namespace sarnel::storage
