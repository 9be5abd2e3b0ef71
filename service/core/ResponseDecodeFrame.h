// A reply whose body is a file's bytes (frame images, thumbnails, wave forms, file payloads).
#pragma once

#include "core/Response.h"

#include <string>

namespace sarnel::core {

class ResponseDecodeFrame : public Response {
  public:
    using Response::Response;
    ~ResponseDecodeFrame() override;
    void setFilePath(const std::string& path) { m_filePath = path; }
    // A file already opened for reading: the reply owns the descriptor and streams from it, so
    // the bytes sent are those of the file that was checked.
    void setOpenFile(int fd, const std::string& path);
    // Copies the file unchanged; a file that cannot be opened gives an empty body and a log line.
    void write() override;

  private:
    std::string m_filePath;
    int m_fd = -1;
};

}  // namespace sarnel::core
