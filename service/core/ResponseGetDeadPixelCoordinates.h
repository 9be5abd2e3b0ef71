// Dead-pixel positions per frame: {"<frame>":[{"x":..,"y":..},...],...} in ascending frame order.
#pragma once

#include "core/Response.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sarnel::core {

class ResponseGetDeadPixelCoordinates : public Response {
  public:
    using Position = std::pair<std::uint16_t, std::uint16_t>;  // x, y

    using Response::Response;
    // Parses "x,y" pairs from the library's position text; a frame present already keeps its list.
    void addFrame(std::int64_t frameNumber, const std::u16string& positions);
    void write() override;

  private:
    std::map<std::int64_t, std::vector<Position>> m_frames;
};

}  // namespace sarnel::core
