/*
 * Builds the list of cards and their free ports. ScanDekTecDevices asks the kit for the cards,
 * attaches them one after another and passes each attached card to scanPorts. That goes through
 * the card's hardware functions, tests whether each port can be attached and adds its flags and
 * counts to the card and to the whole list. The counts are only ever raised, so the list must be
 * zeroed before the scan.
 */
#include "DekTecScan.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/CardKit.h"

using namespace vontrix::platform;

namespace {

constexpr int32_t kScanRoom = 50;      // devices asked for first
constexpr int32_t kFunctionRoom = 50;  // hardware functions asked for per card

struct CapabilityBit {
    int32_t capability;
    int32_t bit;
};
constexpr CapabilityBit kCapabilityBits[] = {
    {kCardKitCapAsi, VONTRIX_PORT_ASI},
    {kCardKitCapSdi, VONTRIX_PORT_SDI},
    {kCardKitCapHdSdi, VONTRIX_PORT_HD_SDI},
};

// Attaches a channel to the port for the moment of the test: a port held elsewhere fails.
bool portFree(const CardKitDevice& device, int32_t port) {
    // The channels are local, so a successful attachment ends with this function. Output is tried
    // second, which lets a port that refuses an input channel still count as free.
    CardKitInputChannel in;
    if (in.attachToPort(device, port) == kCardKitOk) return true;
    CardKitOutputChannel out;
    return out.attachToPort(device, port) == kCardKitOk;
}

void scanPorts(const CardKitDevice& device, VontrixDekTecCard& card,
               VontrixDekTecDeviceList& list) {
    std::vector<CardKitFunctionDescription> functions(kFunctionRoom);
    int32_t count = 0;
    device.hardwareFunctions(kFunctionRoom, &count, functions.data());
    for (int32_t i = 0; i < count; ++i) {
        const CardKitFunctionDescription& f = functions[i];
        // Written before the port is tested, so a card whose ports are all busy still gets a name.
        // With several functions the last text stays, cut to the field's size.
        std::snprintf(card.name, sizeof card.name, "%s", f.text.c_str());
        if (device.category() == 0) card.pci_slot = device.description().pciSlot;
        // The flags hold ports 1 to 15 only; a port beyond has no place in the list.
        if (f.port < 1 || f.port > VONTRIX_DEKTEC_MAX_PORT || !portFree(device, f.port)) continue;
        int32_t flags = 0;
        for (const CapabilityBit& c : kCapabilityBits)
            if (f.hasCapability(c.capability)) flags |= c.bit;
        // A port with none of the three listed capabilities is neither flagged nor counted.
        if (flags == 0) continue;
        // Input and output are tested separately: a port that offers both raises both counts and
        // carries both flags.
        if (f.flags & kCardKitFunctionInput) {
            flags |= VONTRIX_PORT_INPUT;
            ++card.num_inputs;
            ++list.num_inputs;
        }
        if (f.flags & kCardKitFunctionOutput) {
            flags |= VONTRIX_PORT_OUTPUT;
            ++card.num_outputs;
            ++list.num_outputs;
        }
        // The port number is the index itself, so entry 0 stays zero.
        card.port_flags[f.port] = flags;
    }
}

}  // namespace

int ScanDekTecDevices(VontrixDekTecDeviceList& list) {
    std::memset(&list, 0, sizeof list);
    std::vector<CardKitDeviceDescription> devices(kScanRoom);
    int32_t found = 0;
    int32_t rc = cardKitScan(kScanRoom, &found, devices.data());
    // The kit has reported how many devices there are. With 60 devices and room for 50, the vector
    // grows to 60 and the scan runs again.
    if (rc == kCardKitBufferTooSmall) {
        devices.resize(size_t(found));
        rc = cardKitScan(found, &found, devices.data());
    }
    // The list is still all zero here, so the caller sees no cards rather than an error.
    if (rc != kCardKitOk) {
        std::printf("ScanDekTecDevices: %s\n", cardKitResultText(rc));
        return 0;
    }
    // Only the first 20 cards fit the list; the count says how many entries it holds.
    const int32_t listed = found < VONTRIX_DEKTEC_MAX_CARDS ? found : VONTRIX_DEKTEC_MAX_CARDS;
    list.num_cards = listed;
    for (int32_t k = 0; k < listed; ++k) {
        const CardKitDeviceDescription& d = devices[k];
        VontrixDekTecCard& card = list.cards[k];
        // These fields come from the scan's description and need no attachment, so they are filled
        // in before it is tried.
        card.serial = d.serial;
        card.type_number = d.typeNumber;
        card.num_ports = d.numPorts;
        card.firmware_version = d.firmwareVersion;
        card.hardware_revision = d.hardwareRevision;
        CardKitDevice device;
        rc = device.attachToSerial(d.serial);
        if (rc != kCardKitOk) {
            std::printf("ScanDekTecDevices: card %lld: %s\n", (long long)d.serial,
                        cardKitResultText(rc));
            break;
        }
        scanPorts(device, card, list);
        device.detach();
    }
    return 0;
}
