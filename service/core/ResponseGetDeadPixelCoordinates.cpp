/*
 * Collects pixel positions by frame and writes them as one JSON object keyed by frame number.
 */
#include "core/ResponseGetDeadPixelCoordinates.h"

#include "core/JsonScope.h"

#include "core/DeadPixelPairs.h"

namespace sarnel::core {

void ResponseGetDeadPixelCoordinates::addFrame(std::int64_t frameNumber,
                                               const std::u16string& positions) {
    std::vector<Position> list;
    forEachDeadPixelPair(positions,
                         [&](std::uint16_t x, std::uint16_t y) { list.emplace_back(x, y); });
    // emplace leaves an existing entry alone, so a second call for frame 12 parses its text and
    // then drops the list.
    m_frames.emplace(frameNumber, std::move(list));
}

void ResponseGetDeadPixelCoordinates::write() {
    auto& h = m_json;
    JsonObjectScope doc(h);
    for (const auto& [frame, list] : m_frames) {
        // Keys are text but the map sorts by number, so frame 9 comes before 10; a frame without
        // pairs still gets an array.
        JsonArrayScope positions(h, std::to_string(frame));
        for (const auto& [x, y] : list) {
            JsonObjectScope position(h);
            h.key("x");
            h.value(static_cast<int>(x));
            h.key("y");
            h.value(static_cast<int>(y));
        }
    }
}

}  // namespace sarnel::core
