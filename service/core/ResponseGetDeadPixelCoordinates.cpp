#include "core/ResponseGetDeadPixelCoordinates.h"

#include "core/JsonScope.h"

#include <Poco/Logger.h>
#include "core/util/Utf16.h"

#include <limits>
#include <regex>
#include <stdexcept>

namespace sarnel::core {

void ResponseGetDeadPixelCoordinates::addFrame(std::int64_t frameNumber,
                                               const std::u16string& positions) {
    // The text is plain ASCII digits and separators; matching on its UTF-8 form is the same.
    const std::string text = util::toUtf8(positions);
    static const std::regex pair(R"((\d+),(\d+))");
    std::vector<Position> list;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair);
         it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        if (!m[1].matched || !m[2].matched) {
            Poco::Logger::get("Application").error("Error on Dead Pixel data format!");
            return;
        }
        unsigned long x = std::stoul(m[1].str());
        unsigned long y = std::stoul(m[2].str());
        // A coordinate that does not fit 16 bits cannot be a picture position.
        if (x > std::numeric_limits<std::uint16_t>::max() ||
            y > std::numeric_limits<std::uint16_t>::max())
            throw std::out_of_range("dead pixel position out of range");
        list.emplace_back(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
    }
    m_frames.emplace(frameNumber, std::move(list));
}

void ResponseGetDeadPixelCoordinates::write() {
    auto& h = m_json;
    JsonObjectScope doc(h);
    for (const auto& [frame, list] : m_frames) {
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
