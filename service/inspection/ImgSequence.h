// Image sequences (DPX, EXR, TIFF): a folder of frame files whose names share a prefix and end
// in a frame number (clip_0001.dpx, clip_0002.dpx, ...). A client names a sequence by the
// prefix, a dot and the extension (clip_.dpx); a handler per extension finds the real first
// frame for such a name, groups a folder's frames into sequences, sums their sizes and writes
// the sequence's information document. Folders are read in name order (byte order), whatever
// order the file system keeps them in.
#pragma once

#include <Poco/JSON/Handler.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace sarnel::img {

// One sequence of a folder: its size (first frame's size times the frames) and name prefix.
struct SequenceEntry {
    std::int64_t size = 0;
    std::string prefix;
};

class ImgSequence {
  public:
    virtual ~ImgSequence() = default;

    // The handler for the file's extension (dpx, tiff, tif, exr, any case), or none.
    static std::unique_ptr<ImgSequence> create(const std::string& path);
    static std::unique_ptr<ImgSequence> createForPath(const std::filesystem::path& path);

    // {"type": the handler's document type, "valid": isValid(path)} where the handler stands.
    void writeInfo(const std::string& path, Poco::JSON::Handler& handler) const;
    // The frame file that stands for the path (clip_.dpx -> clip_0001.dpx), or "".
    std::string realPath(const std::string& path) const;
    // Bytes of the sequence the frame file belongs to; 0 when unknown.
    std::uint64_t totalSize(const std::filesystem::path& path) const;
    // Names the frame's sequence (prefix with the handler's extension) and, with `sum`, adds up
    // its size over `entries` from `from` on (the folder in name order). False when the frame's
    // name does not split or anything failed.
    bool checkFolder(const std::filesystem::path& path,
                     const std::vector<std::filesystem::directory_entry>& entries, std::size_t from,
                     std::uint64_t* size, std::string* sequenceName, bool sum) const;
    virtual std::string extension() const = 0;  // lower case, no dot
    static const std::regex& namePattern();
    // Prefix and frame number of a base name (clip_0001 -> clip_, 1). False when it does not
    // split; Poco::SyntaxException for a number above 4,294,967,295.
    static bool splitName(const std::string& baseName, std::string* prefix, std::int32_t* number);
    // Groups the sorted frame names of one folder into sequences.
    std::vector<SequenceEntry> groupSequences(const std::vector<std::string>& names,
                                              const std::filesystem::path& folder) const;

    bool hasExtension(const std::filesystem::path& path) const;
    bool isValid(const std::string& path) const;
    // The sequences of the folder that holds the path; empty after any failure (logged).
    std::vector<SequenceEntry> listSequenceFiles(const std::string& path) const;

    // Several sequences per folder: set by the service's "imgmulti_sequence" option.
    static bool multiSequence();
    static void setMultiSequence(bool multi);

  protected:
    virtual const char* documentType() const = 0;
};

class DpxImg : public ImgSequence {
  public:
    std::string extension() const override { return "dpx"; }

  protected:
    const char* documentType() const override { return "DpxInfo"; }
};

class ExrImg : public ImgSequence {
  public:
    std::string extension() const override { return "exr"; }

  protected:
    const char* documentType() const override { return "ExrInfo"; }
};

class TiffImg : public ImgSequence {
  public:
    std::string extension() const override { return "tiff"; }

  protected:
    const char* documentType() const override { return "TIFFInfo"; }
};

class TifImg : public TiffImg {
  public:
    std::string extension() const override { return "tif"; }
};

// Base name of a path: its file name without the text from the last dot.
std::string baseName(const std::filesystem::path& path);

}  // namespace sarnel::img
