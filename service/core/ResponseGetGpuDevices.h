// The GPU list of GetGpuDevices: [{"id":..,"name":".."},...] in ascending id order.
#pragma once

#include "core/Response.h"

#include <cstdint>
#include <map>
#include <string>

namespace sarnel::core {

class ResponseGetGpuDevices : public Response {
  public:
    using Response::Response;
    // The first name of an id stays.
    void addDevice(std::int32_t id, const std::string& name) { m_devices.emplace(id, name); }
    void write() override;

  private:
    std::map<std::int32_t, std::string> m_devices;
};

}  // namespace sarnel::core
