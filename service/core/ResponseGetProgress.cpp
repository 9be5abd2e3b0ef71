#include "core/ResponseGetProgress.h"

#include "core/JsonScope.h"

namespace sarnel::core {

const char* progressStatusText(std::int32_t status) {
    switch (status) {
        case Analyzed:
            return "analyzed";
        case Analyzing:
            return "analyzing";
        default:
            return "analysis_error";
    }
}

void ResponseGetProgress::write() {
    JsonObjectScope doc(m_json);
    m_json.key("progress");
    m_json.value(static_cast<int>(m_percent));
    m_json.key("progress_status");
    m_json.value(std::string(progressStatusText(m_status)));
    if (m_status == Analyzed || m_status == Analyzing || m_reason.empty()) return;
    m_json.key("error_message");
    m_json.value(m_reason);
}

}  // namespace sarnel::core
