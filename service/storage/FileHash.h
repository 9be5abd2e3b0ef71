// The resource id of a local file: "2:" and the MD5 of three sampled blocks and the size, so
// that a file of any size costs 64 KiB of reading. Never throws: "" when the file cannot be
// hashed (nothing logged for a missing file).
#pragma once

#include <string>

namespace sarnel::hash {

class OstrelleHash {
  public:
    std::string hash(const std::string& path) const;
};

// Hex MD5 of the file sampled in blocks of unit u (whole up to 24u bytes; else 4u at 0, 4u in
// the middle, 8u at the end, then the size as decimal text); "" on a read failure.
std::string digestBlocks(const std::string& path, unsigned unit);

}  // namespace sarnel::hash
