/*
 * Answers the client's two device queries by running a library scan through a ScanCache and
 * copying the list into a reply object. The caches are function statics, so requests of the whole
 * process share one recent scan per device kind. The two queries treat a failed scan differently:
 * the DekTec one throws after logging, the GPU one logs and returns the reply it had already
 * built, without devices.
 */
#include "projects/DeviceLists.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "core/ResponseGetGpuDevices.h"
#include "core/VAPIException.h"
#include "projects/Log.h"
#include "projects/ResultCodes.h"
#include "projects/ScanCache.h"

namespace sarnel::projects {

namespace {

// strnlen stops at the array's end, so a name that fills the field without a terminating zero is
// still read within bounds.
std::string cardName(const VontrixDekTecCard& card) {
    return std::string(card.name, strnlen(card.name, sizeof card.name));
}

}  // namespace

std::string dekTecPortType(std::int32_t flags) {
    std::string type;
    if (flags & VONTRIX_PORT_ASI) type = "ASI";
    // HD-SDI wins when a port carries both SDI flags, so at most one SDI name is appended. ASI
    // with both SDI flags gives "ASI/HD-SDI"; SDI alone gives "SDI" without a slash.
    const char* sdi = (flags & VONTRIX_PORT_HD_SDI) ? "HD-SDI"
                      : (flags & VONTRIX_PORT_SDI)  ? "SDI"
                                                    : nullptr;
    if (sdi != nullptr) type += (type.empty() ? "" : "/") + std::string(sdi);
    return type;
}

void addDekTecPorts(const VontrixDekTecDeviceList& list, core::ResponseGetDekTecDevices& reply) {
    Poco::Logger& logger = applicationLogger();
    // The count comes from the scan and is capped before it is used as an index; zero or less
    // simply adds nothing.
    const std::int32_t cards = std::min(list.num_cards, VONTRIX_DEKTEC_MAX_CARDS);
    for (std::int32_t c = 0; c < cards; ++c) {
        const VontrixDekTecCard& card = list.cards[c];
        const std::string name = cardName(card);
        if (logger.information())
            logger.information(name + " ports " + std::to_string(card.num_ports) + " in " +
                               std::to_string(card.num_inputs) + " out " +
                               std::to_string(card.num_outputs));
        const std::int32_t ports = std::min(card.num_ports, VONTRIX_DEKTEC_MAX_PORT);
        // Ports count from 1: p is both the index into port_flags and the number in the URL, so
        // the loop includes ports itself and leaves element 0 unread.
        for (std::int32_t p = 1; p <= ports; ++p) {
            const std::int32_t w = card.port_flags[p];
            if (logger.information()) {
                std::ostringstream line;
                line << " " << name << ":" << p << " 0x" << std::hex << w;
                logger.information(line.str());
            }
            // A port without flags is passed over silently, while one with flags but no ASI or SDI
            // type is logged as an error and left out of the reply.
            if (w == 0) continue;
            const std::string type = dekTecPortType(w);
            if (type.empty()) {
                logger.error("Unknown port type :" + std::to_string(w));
                continue;
            }
            const std::string url =
                "DekTec://" + std::to_string(card.serial) + ":" + std::to_string(p);
            if (w & VONTRIX_PORT_INPUT)
                reply.addInput(name, card.pci_slot, card.serial, p, type, url);
            else
                reply.addOutput(name, card.pci_slot, card.serial, p, type, url);
        }
    }
}

core::ResponsePtr getDekTecDevices(core::Request& request) {
    static ScanCache<VontrixDekTecDeviceList> scans;
    VontrixDekTecDeviceList list;
    // The cache keeps the result code along with the list, so a failed scan is also repeated to
    // callers until its life of five seconds is over.
    const std::int32_t c = scans.get(list, Vontrix_ScanForDekTecDevices);
    if (c != VONTRIX_RESULT_OK) {
        applicationLogger().error("Vontrix_ScanForDekTecDevices  returned " + std::to_string(c) +
                                  " " + resultCodeName(c));
        throw core::VAPIException(c, resultCodeText(c));
    }
    Poco::AutoPtr<core::ResponseGetDekTecDevices> reply(
        new core::ResponseGetDekTecDevices(request.replyStream()));
    addDekTecPorts(list, *reply);
    return reply;
}

core::ResponsePtr getGpuDevices(core::Request& request) {
    Poco::AutoPtr<core::ResponseGetGpuDevices> reply(
        new core::ResponseGetGpuDevices(request.replyStream()));
    static ScanCache<VontrixGpuDeviceList> scans;
    VontrixGpuDeviceList list;
    const std::int32_t c = scans.get(list, Vontrix_ScanForGpuDevices);
    if (c != VONTRIX_RESULT_OK) {
        applicationLogger().error("Vontrix_ScanForGpuDevices returned " + std::to_string(c) + " " +
                                  resultCodeName(c));
        return reply;
    }
    // The device id in the reply is the position in the scan's list; the second bound stops at
    // eight names even if count is larger.
    for (std::uint32_t i = 0; i < list.count && i < 8; ++i)
        reply->addDevice(std::int32_t(i),
                         std::string(list.names[i], strnlen(list.names[i], sizeof list.names[i])));
    return reply;
}

}  // namespace sarnel::projects
