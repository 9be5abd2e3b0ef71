// The container description of GetFileInfo: format, GUID, start and the programs with their
// video and audio streams.
#pragma once

#include "core/Response.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sarnel::core {

// A fraction kept as two integers, 0/0 until set, and written as "num/den".
struct Rational {
    std::int32_t num = 0;
    std::int32_t den = 0;
};

// Passed in whole and copied into its program; members left at their defaults still appear in the
// reply, as 0, an empty string or "0/0".
struct FileInfoVideoStream {
    std::string guid;
    std::int32_t codecId = 0;
    std::string codecName;
    std::int32_t duration = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Rational frameRate;
    std::int32_t bitrate = 0;
    Rational displayAspectRatio;
    Rational codedAspectRatio;
    std::int32_t pixelFormatId = 0;
    std::string pixelFormat;
    std::int64_t start = 0;
};

struct FileInfoAudioStream {
    std::string guid;
    std::int32_t codecId = 0;
    std::string codecName;
    std::int32_t duration = 0;
    // Written under the key num_channels.
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;
    std::int32_t bitrate = 0;
    std::int64_t start = 0;
};

// addProgram fills this by position, so the id has to stay the first member.
struct FileInfoProgram {
    std::int32_t programId = 0;
    std::vector<FileInfoVideoStream> videoStreams;
    std::vector<FileInfoAudioStream> audioStreams;
};

// The plain setters may run in any order before write, but after addProgram(1) and addProgram(2) a
// new stream can join only program 2.
class ResponseGetFileInfo : public Response {
  public:
    using Response::Response;

    void setContainerFormat(const std::string& text) { m_containerFormat = text; }
    void setGuid(const std::string& text) { m_guid = text; }
    void setFormatProfile(const std::string& text) { m_formatProfile = text; }
    void setFormatVersion(const std::string& text) { m_formatVersion = text; }
    void setStart(std::int64_t start) { m_start = start; }
    void setResourceId(const std::string& text) { m_resourceId = text; }
    void addProgram(std::int32_t programId);
    // Streams join the last program added (one is made when there is none).
    void addVideoStream(const FileInfoVideoStream& stream);
    void addAudioStream(const FileInfoAudioStream& stream);

    void write() override;

  private:
    // The reference points into m_programs and holds only until the next addProgram, which may
    // reallocate the vector.
    FileInfoProgram& lastProgram();

    std::vector<FileInfoProgram> m_programs;
    std::string m_containerFormat;
    std::string m_guid;
    std::string m_formatProfile;
    std::string m_formatVersion;
    std::int64_t m_start = 0;
    std::string m_resourceId;
};

}  // namespace sarnel::core
