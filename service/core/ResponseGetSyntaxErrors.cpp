#include "core/ResponseGetSyntaxErrors.h"

#include "core/JsonScope.h"

namespace sarnel::core {

void ResponseGetSyntaxErrors::write() {
    auto& h = m_json;
    JsonArrayScope list(h);
    for (const auto& [number, text] : m_errors) {
        JsonArrayScope pair(h);
        h.value(static_cast<Poco::Int64>(number));
        h.value(text);
    }
}

}  // namespace sarnel::core
