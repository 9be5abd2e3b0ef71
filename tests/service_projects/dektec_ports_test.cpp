// The ports a card list offers the client: type texts, input or output, addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "core/ResponseGetDekTecDevices.h"
#include "projects/DeviceLists.h"

using sarnel::projects::addDekTecPorts;
using sarnel::projects::dekTecPortType;

namespace {

// Runs a card list through addDekTecPorts and returns the JSON text that write() puts into the
// stream. The stream is declared before the reply so that it outlives it, and it is read only
// after write().
std::string document(const VontrixDekTecDeviceList& list) {
    std::ostringstream out;
    Poco::AutoPtr<sarnel::core::ResponseGetDekTecDevices> reply(
        new sarnel::core::ResponseGetDekTecDevices(out));
    addDekTecPorts(list, *reply);
    reply->write();
    return out.str();
}

// The record starts zeroed, so a port whose flags a test leaves unset has no capability and is not
// offered.
VontrixDekTecCard card(const char* name, int64_t serial, int32_t ports) {
    VontrixDekTecCard c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.serial = serial;
    c.pci_slot = 4;
    c.num_ports = ports;
    return c;
}

}  // namespace

// The low three bits choose the text, and 0x04 replaces 0x02 instead of adding to it: 0x07 gives
// "ASI/HD-SDI". The direction bits 0x10 and 0x20 add nothing, so 0x13 reads like 0x03.
TEST(DekTecPorts, TypeTexts) {
    const struct {
        int32_t flags;
        const char* type;
    } cases[] = {
        {0x01, "ASI"},    {0x02, "SDI"},        {0x04, "HD-SDI"},  {0x03, "ASI/SDI"},
        {0x06, "HD-SDI"}, {0x07, "ASI/HD-SDI"}, {0x13, "ASI/SDI"}, {0x30, ""},
        {0x10, ""},       {0x00, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dekTecPortType(c.flags), c.type) << c.flags;
}

TEST(DekTecPorts, InputsAndOutputsInCardAndPortOrder) {
    VontrixDekTecDeviceList list{};
    list.num_cards = 2;
    // Ports count from 1, so five ports use port_flags[1] to [5]. The serial is above the signed
    // 32-bit maximum, 2147483647.
    list.cards[0] = card("DTA-2174", 2174000001, 5);
    // 0x10 marks an input and 0x20 an output, on top of the type bits.
    list.cards[0].port_flags[1] = 0x13;
    list.cards[0].port_flags[2] = 0x30;  // no video capability: left out
    list.cards[0].port_flags[3] = 0x23;
    list.cards[0].port_flags[4] = 0;     // taken elsewhere: left out
    list.cards[0].port_flags[5] = 0x36;  // both ways: offered as an input
    list.cards[1] = card("DTU-351", 9000000000123, 16);
    list.cards[1].port_flags[15] = 0x11;
    list.cards[2] = card("beyond", 3, 1);  // past the count
    list.cards[2].port_flags[1] = 0x13;
    EXPECT_EQ(
        document(list),
        R"({"inputs":[)"
        R"({"type":"ASI/SDI","name":"DTA-2174","pci_slot":4,"serial_number":2174000001,"port":1,"url":"DekTec://2174000001:1"},)"
        R"({"type":"HD-SDI","name":"DTA-2174","pci_slot":4,"serial_number":2174000001,"port":5,"url":"DekTec://2174000001:5"},)"
        R"({"type":"ASI","name":"DTU-351","pci_slot":4,"serial_number":9000000000123,"port":15,"url":"DekTec://9000000000123:15"}],)"
        R"("outputs":[)"
        R"({"type":"ASI/SDI","name":"DTA-2174","pci_slot":4,"serial_number":2174000001,"port":3,"url":"DekTec://2174000001:3"}]})");
}

// Counts beyond the record (a damaged or hostile list) stay within its 20 cards and 15 ports.
TEST(DekTecPorts, CountsBeyondTheRecordAreCut) {
    VontrixDekTecDeviceList list{};
    list.num_cards = 1000;
    for (int c = 0; c < VONTRIX_DEKTEC_MAX_CARDS; ++c) {
        list.cards[c] = card("DTA-2174", 100 + c, 1 << 30);
        // Slot 0 is filled too, so a loop wrongly starting there would list a port 0.
        for (int p = 0; p < 16; ++p) list.cards[c].port_flags[p] = 0x13;
    }
    const std::string doc = document(list);
    size_t n = 0;
    // Each listed port has one "url" key, so counting the keys counts ports: 20 * 15 = 300.
    for (size_t at = doc.find("\"url\""); at != std::string::npos; at = doc.find("\"url\"", at + 1))
        ++n;
    EXPECT_EQ(n, size_t(VONTRIX_DEKTEC_MAX_CARDS * VONTRIX_DEKTEC_MAX_PORT));
    EXPECT_EQ(doc.find("DekTec://100:0"), std::string::npos);
}
