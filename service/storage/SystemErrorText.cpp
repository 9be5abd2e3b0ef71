#include "storage/SystemErrorText.h"

#include <Poco/Logger.h>

#include <string.h>

namespace sarnel::storage {

std::string windowsErrorText(int code) {
    try {
        char buffer[1000];
        // The GNU strerror_r returns the text, which need not be in the buffer.
        const char* text = strerror_r(code, buffer, sizeof buffer);
        std::string message = text ? text : "";
        if (!message.empty() && message.rfind("Unknown error", 0) != 0) return message;
        auto& logger = Poco::Logger::get("Application");
        logger.warning("strerror_r reported no text for " + std::to_string(code));
        logger.error("No system error text for error: " + std::to_string(code));
    } catch (...) {}
    return "Unknown Error";
}

}  // namespace sarnel::storage
