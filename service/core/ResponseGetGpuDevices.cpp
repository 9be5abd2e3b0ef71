#include "core/ResponseGetGpuDevices.h"

#include "core/JsonScope.h"

namespace sarnel::core {

void ResponseGetGpuDevices::write() {
    auto& h = m_json;
    JsonArrayScope list(h);
    for (const auto& [id, name] : m_devices) {
        JsonObjectScope device(h);
        h.key("id");
        h.value(static_cast<int>(id));
        h.key("name");
        h.value(name);
    }
}

}  // namespace sarnel::core
