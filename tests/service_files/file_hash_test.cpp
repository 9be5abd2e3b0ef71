// Resource ids of files against dd and md5sum over the same blocks.
#include "storage/FileHash.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace sarnel::storage;

namespace {

// The parentheses join the output of several commands into one stream, so blocks read by separate
// dd calls are hashed as if they were concatenated. md5sum prints the digest as 32 hex characters
// followed by a file name, and only the digest is kept.
std::string md5sumOf(const std::string& command) {
    const auto result = vt::run("(" + command + ") | md5sum");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output.substr(0, 32);
}

std::string ddBlock(const vt::fs::path& file, std::int64_t offset, std::int64_t count) {
    return "dd if=" + vt::shellQuote(file.string()) +
           " bs=65536 iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
           " count=" + std::to_string(count) + " status=none";
}

// The version-4 digest by its definition, with outside tools.
std::string expectedId(const vt::fs::path& file, std::int64_t size) {
    // With 4096-byte units, files up to 24 units (98304 bytes) are hashed whole. A file of 98305
    // bytes is sampled: 16384 bytes from offset 0, 16384 from (98305 - 16384) / 2 = 40960 and
    // 32768 from 65537, then the size in decimal without a newline.
    const std::int64_t u = 4096;
    if (size <= 24 * u) return "2:" + md5sumOf("cat " + vt::shellQuote(file.string()));
    return "2:" +
           md5sumOf(ddBlock(file, 0, 4 * u) + "; " + ddBlock(file, (size - 4 * u) / 2, 4 * u) +
                    "; " + ddBlock(file, size - 8 * u, 8 * u) + "; printf %s " +
                    std::to_string(size));
}

}  // namespace

TEST(FileHash, ResourceIdsMatchTheBlocksThatDdReads) {
    vt::TempDir dir("hash");
    // 98304 is the last size hashed whole and 98305 the first that is sampled, so a threshold off
    // by one shows.
    for (std::int64_t size : {0, 4096, 4097, 98304, 98305}) {
        const auto file = dir / ("f" + std::to_string(size));
        ASSERT_EQ(vt::run("head -c " + std::to_string(size) + " /dev/urandom > " +
                          vt::shellQuote(file.string()))
                      .exit_code,
                  0);
        EXPECT_EQ(hash::OstrelleHash().hash(file.string()), expectedId(file, size)) << size;
    }
    // Version 1 has no prefix and samples 2,048 bytes at each end; version 2 uses 1 KiB units.
    const auto file = dir / "f4097";
    const std::string v1 = Rivulet::digest(file.string(), 1).toVersionedString();
    // The tail block starts at 4097 - 2048 = 2049, so the byte at offset 2048 is in neither block.
    EXPECT_EQ(v1, md5sumOf(ddBlock(file, 0, 2048) + "; " + ddBlock(file, 2049, 2048)));
    const std::string v2 = Rivulet::digest((dir / "f98305").string(), 2).toVersionedString();
    EXPECT_EQ(v2.substr(0, 2), "1:");
    // The prefixes differ anyway, so only the digests behind them are compared.
    EXPECT_NE(v2.substr(2), hash::OstrelleHash().hash((dir / "f98305").string()).substr(2));
}

TEST(FileHash, TenGigabyteSparseFileReadsThreeBlocks) {
    vt::TempDir dir("sparse");
    const auto file = dir / "big.mxf";
    // The size and the middle and tail offsets do not fit in 32 bits. truncate allocates no data,
    // so the file takes little disk space, and notrunc below keeps dd from cutting it off after
    // the bytes it writes.
    const std::int64_t size = 10LL * 1000 * 1000 * 1000;
    const std::string q = vt::shellQuote(file.string());
    ASSERT_EQ(vt::run("truncate -s " + std::to_string(size) + " " + q).exit_code, 0);
    // Some data in each sampled block, so that a wrong offset shows.
    for (std::int64_t at : {std::int64_t{100}, (size - 16384) / 2 + 5, size - 20000})
        ASSERT_EQ(vt::run("head -c 777 /dev/urandom | dd of=" + q +
                          " bs=1 seek=" + std::to_string(at) + " conv=notrunc status=none")
                      .exit_code,
                  0);
    EXPECT_EQ(hash::OstrelleHash().hash(file.string()), expectedId(file, size));
}

TEST(FileHash, MissingAndSpecialFilesHaveNoId) {
    vt::TempDir dir("nohash");
    EXPECT_EQ(hash::OstrelleHash().hash((dir / "missing").string()), "");
    const auto fifo = dir / "pipe";
    ASSERT_EQ(vt::run("mkfifo " + vt::shellQuote(fifo.string())).exit_code, 0);
    EXPECT_EQ(hash::OstrelleHash().hash(fifo.string()), "");  // returns: a FIFO is never read
    EXPECT_EQ(hash::OstrelleHash().hash(dir.path().string()), "");
}
