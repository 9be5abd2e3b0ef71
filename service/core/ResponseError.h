// The error document: {"error_code":<code>,"error_message":"<text>"}.
#pragma once

#include "core/Response.h"
#include "core/VAPIException.h"

#include <string>

namespace sarnel::core {

// The code sits in the base's m_result, so result() returns it, while the text is kept here and
// can be replaced through setMessage until write runs.
class ResponseError : public Response {
  public:
    ResponseError(std::ostream& reply, std::int32_t code, std::string message);
    ResponseError(std::ostream& reply, const VAPIException& exception);

    void write() override;
    virtual void setMessage(const std::string& message) { m_message = message; }
    const std::string& message() const { return m_message; }

  private:
    std::string m_message;
};

}  // namespace sarnel::core
