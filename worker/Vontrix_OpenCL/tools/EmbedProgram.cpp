// Build tool: stores the OpenCL program as the worker carries it: gzip-compressed, then as a
// scrambled record (byte 0 unused, the SHA-512 digest of the plain bytes' lower-case
// hexadecimal text, then the payload chained byte by byte), written as a C++ array.
// Usage: EmbedProgram <program.cl> <out.cpp> <chaining byte> <key byte>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> gzip(const std::string& text) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        std::exit(1);
    std::vector<unsigned char> out(deflateBound(&z, uLong(text.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(1);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string lowerHex(const unsigned char* b, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string t;
    for (size_t i = 0; i < n; ++i) {
        t += digits[b[i] >> 4];
        t += digits[b[i] & 15];
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return 1;
    const std::vector<unsigned char> plain = gzip(text);
    const unsigned char chaining = static_cast<unsigned char>(std::strtoul(argv[3], nullptr, 0));
    const unsigned char key = static_cast<unsigned char>(std::strtoul(argv[4], nullptr, 0));

    std::vector<unsigned char> record(1 + SHA512_DIGEST_LENGTH + plain.size());
    const std::string hex = lowerHex(plain.data(), plain.size());
    SHA512(reinterpret_cast<const unsigned char*>(hex.data()), hex.size(), &record[1]);
    unsigned char previous = chaining;
    for (size_t i = 0; i < plain.size(); ++i) {
        const unsigned char stored = static_cast<unsigned char>(plain[i] ^ previous ^ key);
        record[1 + SHA512_DIGEST_LENGTH + i] = stored;
        previous = stored;
    }

    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out, "// Made by EmbedProgram from %s.\n#include <cstddef>\n\n", argv[1]);
    std::fprintf(out, "extern const unsigned char kVqaProgramRecord[] = {");
    for (size_t i = 0; i < record.size(); ++i)
        std::fprintf(out, "%s%u,", i % 24 ? "" : "\n", unsigned(record[i]));
    std::fprintf(out, "\n};\nextern const std::size_t kVqaProgramRecordSize = %zu;\n",
                 record.size());
    return std::fclose(out) == 0 ? 0 : 1;
}
