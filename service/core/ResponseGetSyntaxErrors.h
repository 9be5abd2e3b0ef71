// Decoding errors of GetSyntaxErrors: [[<frame>,"<message>"],...].
#pragma once

#include "core/Response.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sarnel::core {

class ResponseGetSyntaxErrors : public Response {
  public:
    using Response::Response;
    void addError(std::int64_t number, const std::string& text) {
        m_errors.emplace_back(number, text);
    }
    void write() override;

  private:
    std::vector<std::pair<std::int64_t, std::string>> m_errors;
};

}  // namespace sarnel::core
