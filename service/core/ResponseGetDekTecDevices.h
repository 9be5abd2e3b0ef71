// The SDI/ASI ports of GetDekTecDevices: {"inputs":[...],"outputs":[...]}.
#pragma once

#include "core/Response.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sarnel::core {

// Member order matters: addInput and addOutput fill this struct by position, and swapping two of
// the strings would still compile.
struct DekTecPortEntry {
    std::string type;
    std::string name;
    std::int32_t pci_slot = 0;
    std::int64_t serial_number = 0;
    std::int32_t port = 0;
    std::string url;
};

class ResponseGetDekTecDevices : public Response {
  public:
    using Response::Response;
    // The type is the fifth argument here but the first member of the entry, so the values are
    // reordered when the entry is built.
    void addInput(const std::string& name, std::int32_t pciSlot, std::int64_t serialNumber,
                  std::int32_t port, const std::string& type, const std::string& url) {
        m_inputs.push_back(DekTecPortEntry{type, name, pciSlot, serialNumber, port, url});
    }
    void addOutput(const std::string& name, std::int32_t pciSlot, std::int64_t serialNumber,
                   std::int32_t port, const std::string& type, const std::string& url) {
        m_outputs.push_back(DekTecPortEntry{type, name, pciSlot, serialNumber, port, url});
    }
    void write() override;

  private:
    // Ports keep the order in which they were added, and write tells the two lists apart by their
    // addresses.
    std::vector<DekTecPortEntry> m_inputs;
    std::vector<DekTecPortEntry> m_outputs;
};

}  // namespace sarnel::core
