// The service's API failure: a code and a message that the front end answers as an error document.
#pragma once

#include <cstdint>
#include <string>

namespace sarnel::core {

class VAPIException {
  public:
    VAPIException(std::int32_t code, std::string message)
        : m_message(std::move(message)), m_code(code) {}
    const std::string& message() const { return m_message; }
    std::int32_t code() const { return m_code; }

  private:
    std::string m_message;
    std::int32_t m_code;
};

}  // namespace sarnel::core
