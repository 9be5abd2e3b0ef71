#include "core/Response.h"

#include "core/JsonScope.h"

namespace sarnel::core {

Response::Response(std::ostream& reply)
    : m_reply(reply), m_json(reply, 0, Poco::JSON_WRAP_STRINGS) {
    // Poco's print handler writes booleans through the stream: JSON needs true and false.
    m_reply.setf(std::ios::boolalpha);
}

void Response::write() {
    JsonObjectScope doc(m_json);
    m_json.key("result");
    m_json.value(static_cast<int>(m_result));
}

void ResponseStart::write() {
    JsonObjectScope doc(m_json);
    m_json.key("result");
    m_json.value(static_cast<int>(m_result));
    if (m_warnings.empty()) return;
    JsonArrayScope list(m_json, "warnings");
    for (const auto& warning : m_warnings) m_json.value(warning);
}

}  // namespace sarnel::core
