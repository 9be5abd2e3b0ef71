#include "projects/DeviceLists.h"

#include <cstring>
#include <string>

#include "VontrixAPI.h"
#include "core/ResponseGetGpuDevices.h"
#include "projects/Log.h"
#include "projects/ResultCodes.h"

namespace sarnel::projects {

core::ResponsePtr getGpuDevices(core::Request& request) {
    Poco::AutoPtr<core::ResponseGetGpuDevices> reply(
        new core::ResponseGetGpuDevices(request.replyStream()));
    VontrixGpuDeviceList list;
    const std::int32_t c = Vontrix_ScanForGpuDevices(&list);
    if (c != VONTRIX_RESULT_OK) {
        applicationLogger().error("Vontrix_ScanForGpuDevices returned " + std::to_string(c) + " " +
                                  resultCodeName(c));
        return reply;
    }
    for (std::uint32_t i = 0; i < list.count && i < 8; ++i)
        reply->addDevice(std::int32_t(i),
                         std::string(list.names[i], strnlen(list.names[i], sizeof list.names[i])));
    return reply;
}

}  // namespace sarnel::projects
