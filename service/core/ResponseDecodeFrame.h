// A reply whose body is a file's bytes (frame images, thumbnails, wave forms, file payloads).
#pragma once

#include "core/Response.h"

#include <string>

namespace sarnel::core {

class ResponseDecodeFrame : public Response {
  public:
    using Response::Response;
    void setFilePath(const std::string& path) { m_filePath = path; }
    // Copies the file unchanged; a file that cannot be opened gives an empty body and a log line.
    void write() override;

  private:
    std::string m_filePath;
};

}  // namespace sarnel::core
