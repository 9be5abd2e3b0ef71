/*
 * Builds an error reply from a code and a text, or from a VAPIException, and writes both as one
 * JSON object.
 */
#include "core/ResponseError.h"

#include "core/JsonScope.h"

namespace sarnel::core {

ResponseError::ResponseError(std::ostream& reply, std::int32_t code, std::string message)
    : Response(reply), m_message(std::move(message)) {
    // m_result belongs to the base class, so it is set here and not in the initializer list.
    m_result = code;
}

ResponseError::ResponseError(std::ostream& reply, const VAPIException& exception)
    : ResponseError(reply, exception.code(), exception.message()) {}

void ResponseError::write() {
    JsonObjectScope doc(m_json);
    m_json.key("error_code");
    m_json.value(static_cast<int>(m_result));
    m_json.key("error_message");
    m_json.value(m_message);
}

}  // namespace sarnel::core
