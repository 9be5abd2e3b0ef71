/*
 * Writes the collected input and output ports as two JSON arrays of identically shaped objects.
 */
#include "core/ResponseGetDekTecDevices.h"

#include "core/JsonScope.h"

namespace sarnel::core {

void ResponseGetDekTecDevices::write() {
    auto& h = m_json;
    JsonObjectScope doc(h);
    // One loop serves both lists: the address comparison below picks the key, inputs come first,
    // and an empty list still gets its array.
    for (const auto* list : {&m_inputs, &m_outputs}) {
        JsonArrayScope ports(h, list == &m_inputs ? "inputs" : "outputs");
        for (const auto& p : *list) {
            JsonObjectScope port(h);
            h.key("type");
            h.value(p.type);
            h.key("name");
            h.value(p.name);
            h.key("pci_slot");
            h.value(static_cast<int>(p.pci_slot));
            h.key("serial_number");
            // Written at 64 bits, since a cast to int would cut off larger serial numbers.
            h.value(static_cast<Poco::Int64>(p.serial_number));
            h.key("port");
            h.value(static_cast<int>(p.port));
            h.key("url");
            h.value(p.url);
        }
    }
}

}  // namespace sarnel::core
