// Card scans run by the real worker through the library: what the list says for a kit file,
// scans running beside project creation, and a scan whose worker hangs.
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "platform/CardKit.h"
#include "test_support.h"

namespace {

const char* kOneCardTwoInTwoOut = R"(backend=sim
card serial=2174000123 type=2174 category=0 pci_slot=5 firmware=7 revision=2 name=DTA-2174
port number=1 direction=input caps=asi,sdi
port number=2 direction=input caps=asi,sdi
port number=3 direction=output caps=asi,sdi
port number=4 direction=output caps=asi,sdi
)";

class DekTecScan : public ::testing::Test {
  protected:
    void SetUp() override { wt::initLibrary(); }
    void TearDown() override { unsetenv("VONTRIX_CARDKIT_FILE"); }
    void useKit(const std::string& text) {
        std::ofstream(dir / "kit.txt") << text;
        setenv("VONTRIX_CARDKIT_FILE", (dir / "kit.txt").c_str(), 1);
    }
    VontrixDekTecDeviceList scan() {
        VontrixDekTecDeviceList list;
        std::memset(&list, 0x5a, sizeof list);
        EXPECT_EQ(Vontrix_ScanForDekTecDevices(&list), 0);
        return list;
    }
    vt::TempDir dir{"dektec_scan"};
};

// Initialises the library with another installation folder; Init's result.
int32_t initLibraryAt(const std::string& folder) {
    const std::u16string text = wt::toU16(folder);
    std::vector<char16_t> buf(1024, 0);
    std::copy(text.begin(), text.end(), buf.begin());
    return Vontrix_Init_DLL(buf.data());
}

bool allZero(const VontrixDekTecDeviceList& list) {
    const auto* b = reinterpret_cast<const unsigned char*>(&list);
    for (size_t i = 0; i < sizeof list; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST_F(DekTecScan, OneCardWithTwoInputsAndTwoOutputs) {
    useKit(kOneCardTwoInTwoOut);
    const VontrixDekTecDeviceList list = scan();
    EXPECT_EQ(list.num_cards, 1);
    EXPECT_EQ(list.num_inputs, 2);
    EXPECT_EQ(list.num_outputs, 2);
    const VontrixDekTecCard& c = list.cards[0];
    EXPECT_STREQ(c.name, "DTA-2174");
    EXPECT_EQ(c.serial, 2174000123);
    EXPECT_EQ(c.pci_slot, 5);
    EXPECT_EQ(c.type_number, 2174);
    EXPECT_EQ(c.num_ports, 4);
    EXPECT_EQ(c.num_inputs, 2);
    EXPECT_EQ(c.num_outputs, 2);
    const int32_t flags[16] = {0, 0x13, 0x13, 0x23, 0x23};
    for (int p = 0; p < 16; ++p) EXPECT_EQ(c.port_flags[p], flags[p]) << "port " << p;
    EXPECT_EQ(c.firmware_version, 7);
    EXPECT_EQ(c.hardware_revision, 2);
    EXPECT_TRUE(allZero([&] {
        VontrixDekTecDeviceList rest = list;
        std::memset(&rest, 0, offsetof(VontrixDekTecDeviceList, cards) + sizeof(VontrixDekTecCard));
        return rest;
    }()));
}

TEST_F(DekTecScan, KitFilesWithoutCardsGiveAZeroList) {
    for (const char* text :
         {"backend=none\n", "backend=sim\ncard serial=1 type=1 flavour=x\n", "backend=sim\n"}) {
        useKit(text);
        EXPECT_TRUE(allZero(scan())) << text;
    }
    unsetenv("VONTRIX_CARDKIT_FILE");
    EXPECT_TRUE(allZero(scan()));
}

// Capabilities, directions and bus: HD-SDI, a port that is both, a USB card without PCI slot
// and a port without any video capability.
TEST_F(DekTecScan, PortFlagsFollowCapabilitiesAndDirection) {
    useKit(R"(backend=sim
card serial=10 type=2152 category=1 pci_slot=9
port number=1 direction=both caps=hdsdi,sdi
port number=2 direction=input caps=asi
port number=3 direction=output caps=hdsdi
)");
    const VontrixDekTecDeviceList list = scan();
    ASSERT_EQ(list.num_cards, 1);
    const VontrixDekTecCard& c = list.cards[0];
    EXPECT_EQ(c.pci_slot, 0) << "a USB card has no PCI slot";
    EXPECT_EQ(c.port_flags[1], 0x36);
    EXPECT_EQ(c.port_flags[2], 0x11);
    EXPECT_EQ(c.port_flags[3], 0x24);
    EXPECT_EQ(list.num_inputs, 2);
    EXPECT_EQ(list.num_outputs, 2);
}

// 22 cards do not fit the list's 20 entries and port 16 does not fit a card's flags: the list
// keeps what fits and its counts say what it holds.
TEST_F(DekTecScan, MoreCardsAndPortsThanTheListHolds) {
    std::string kit = "backend=sim\n";
    for (int k = 0; k < 22; ++k) {
        kit += "card serial=" + std::to_string(1000 + k) + " type=2174\n";
        kit += "port number=1 direction=input caps=sdi\n";
        if (k == 19) {
            kit += "port number=15 direction=output caps=sdi\n";
            kit += "port number=16 direction=input caps=sdi\n";
        }
    }
    useKit(kit);
    const VontrixDekTecDeviceList list = scan();
    EXPECT_EQ(list.num_cards, 20);
    EXPECT_EQ(list.num_inputs, 20);
    EXPECT_EQ(list.num_outputs, 1);
    const VontrixDekTecCard& last = list.cards[19];
    EXPECT_EQ(last.serial, 1019);
    EXPECT_EQ(last.num_ports, 16);
    EXPECT_EQ(last.port_flags[15], 0x22);
    EXPECT_EQ(last.num_inputs, 1);
}

// A port another process holds is not offered; the scan leaves it held.
TEST_F(DekTecScan, HeldPortsCarryNoFlags) {
    useKit(kOneCardTwoInTwoOut);
    vontrix::platform::CardKitDevice dev;
    ASSERT_EQ(dev.attachToSerial(2174000123), 0);
    vontrix::platform::CardKitInputChannel in;
    ASSERT_EQ(in.attachToPort(dev, 2), 0);
    const VontrixDekTecDeviceList list = scan();
    EXPECT_EQ(list.cards[0].port_flags[2], 0);
    EXPECT_EQ(list.cards[0].port_flags[1], 0x13);
    EXPECT_EQ(list.num_inputs, 1);
    vontrix::platform::CardKitInputChannel again;
    EXPECT_EQ(again.attachToPort(dev, 2), 0) << "this process still holds its port";
}

// Scans take and free slots while projects are created and terminated: every scan gets its own
// list and every project keeps its slot.
TEST_F(DekTecScan, ScansBesideCreates) {
    useKit(kOneCardTwoInTwoOut);
    auto media = vt::makeMedia("scan_beside.mp4",
                               "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -pix_fmt yuv420p");
    std::atomic<bool> stop{false};
    std::atomic<int> badScans{0}, scans{0};
    std::vector<std::thread> scanners;
    for (int t = 0; t < 3; ++t)
        scanners.emplace_back([&] {
            while (!stop) {
                VontrixDekTecDeviceList list;
                if (Vontrix_ScanForDekTecDevices(&list) != 0 || list.num_cards != 1 ||
                    list.cards[0].port_flags[3] != 0x23)
                    ++badScans;
                ++scans;
            }
        });
    for (int i = 0; i < 6; ++i) {
        const std::string key = "beside_" + std::to_string(i);
        vt::TempDir out(key);
        wt::Project p = wt::createProject(media.string(), out, key);
        EXPECT_EQ(p.create_result, 0) << key;
        VontrixProjectInfo info{};
        EXPECT_EQ(Vontrix_GetStatus(key.c_str(), &info), 0) << key;
        EXPECT_EQ(Vontrix_Project_Terminate(key.c_str()), 0) << key;
    }
    stop = true;
    for (auto& t : scanners) t.join();
    EXPECT_GT(scans.load(), 3);
    EXPECT_EQ(badScans.load(), 0);
}

// A scan worker that never ends is ended after the wait; the caller gets a zero list and the
// slot is free again.
TEST_F(DekTecScan, HungScanIsKilled) {
    vt::TempDir install("hung_install");
    const auto program = install / "VontrixConsole";
    const auto pidFile = install / "pid";
    // Started without a key (as the library's start-up check does) it ends at once.
    std::ofstream(program) << "#!/bin/sh\n[ $# -eq 0 ] && exit 0\necho $$ > " << pidFile.string()
                           << "\nexec sleep 600\n";
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    ASSERT_EQ(initLibraryAt(install.dir()), 0);
    setenv("VONTRIX_SCAN_WAIT_MS", "1000", 1);
    const auto start = std::chrono::steady_clock::now();
    VontrixDekTecDeviceList list;
    const int32_t rc = Vontrix_ScanForDekTecDevices(&list);
    const auto took = std::chrono::steady_clock::now() - start;
    unsetenv("VONTRIX_SCAN_WAIT_MS");
    const std::string pidText = vt::readFile(pidFile);
    // Back to the real worker before anything can fail.
    ASSERT_EQ(initLibraryAt(vt::binDir().string() + "/"), 0);

    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(allZero(list));
    EXPECT_LT(took, std::chrono::seconds(30));
    ASSERT_FALSE(pidText.empty());
    const pid_t pid = pid_t(std::stol(pidText));
    for (int i = 0; i < 100 && vt::processRuns(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(vt::processRuns(pid));
    useKit(kOneCardTwoInTwoOut);
    EXPECT_EQ(scan().num_cards, 1) << "the next scan runs as usual";
}

}  // namespace
