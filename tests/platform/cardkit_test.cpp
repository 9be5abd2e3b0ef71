// The simulated card kit: its file, card attach, port holds between processes and the signal a
// port shows to detection.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "platform/CardKit.h"
#include "test_support.h"

using namespace vontrix::platform;

namespace {

// Three cards, each owning the port lines below it until the next card line. Serials 4711 and 4712
// share type 2174, so attaching by type has a second match to pick. Card 99 leaves out name= to
// show the derived one. Port 1 of 4711 names captures in a directory that is not expected to
// exist, while its port 2 plays nothing; the detection test needs both. Changing a serial, type or
// port here changes what nearly every test below expects.
const char* kTwoCards = R"(# two cards
backend=sim
card serial=4711 type=2174 category=0 pci_slot=3 name=DTA-2174
port number=1 direction=input caps=asi,sdi capture=/nonexistent/a.dtsdi capture=/nonexistent/b.dtsdi
port number=2 direction=input caps=asi,sdi
port number=3 direction=output caps=asi,sdi output=/tmp/out.raw
card serial=4712 type=2174 name=DTA-2174
port number=1 direction=both caps=hdsdi,sdi
card serial=99 type=2152
port number=1 direction=input caps=hdsdi ts=/x.ts bitrate=38000000
)";

// Each test starts with kTwoCards on disk and the environment variable pointing at it. TearDown
// unsets the variable so that no later test picks up this fixture's path.
class CardKitTest : public ::testing::Test {
  protected:
    void SetUp() override { useKit(kTwoCards); }
    void TearDown() override { unsetenv("VONTRIX_CARDKIT_FILE"); }
    void useKit(const std::string& text) {
        // The stream is a temporary, so the text is flushed and the file closed at the end of this
        // statement, before anything can load the kit. Opening it also truncates the text of an
        // earlier call.
        std::ofstream(dir / "kit.txt") << text;
        setenv("VONTRIX_CARDKIT_FILE", (dir / "kit.txt").c_str(), 1);
    }
    vt::TempDir dir{"cardkit"};
};

TEST_F(CardKitTest, FileGivesCardsPortsAndMedia) {
    const std::vector<CardKitCard> cards = loadCardKit();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].serial, 4711);
    EXPECT_EQ(cards[0].pciSlot, 3);
    EXPECT_EQ(cards[0].numPorts(), 3);
    ASSERT_NE(cards[0].port(1), nullptr);
    EXPECT_EQ(cards[0].port(1)->captureFiles.size(), 2u);
    EXPECT_EQ(cards[0].port(3)->functionFlags, kCardKitFunctionOutput);
    // Port 3 has no frames= key, so 8 is the default length; likewise the 0 below is the default
    // for a missing gap=.
    EXPECT_EQ(cards[0].port(3)->bufferFrames, 8);
    EXPECT_EQ(cards[0].port(1)->gapMs, 0);
    EXPECT_EQ(cards[1].port(1)->functionFlags, kCardKitFunctionInput | kCardKitFunctionOutput);
    // The card line has no name=, so the name is built from the type: 2152 gives DTA-2152.
    EXPECT_EQ(cards[2].name, "DTA-2152");
    EXPECT_EQ(cards[2].port(1)->tsBitRate, 38000000);

    // parseCardKit takes the text itself, so neither the file nor the environment variable plays a
    // part here.
    const std::vector<CardKitCard> timed = parseCardKit(
        "backend=sim\ncard serial=1 type=1\n"
        "port number=1 direction=input caps=sdi gap=250 capture=/a.dtsdi\n"
        "port number=2 direction=output caps=sdi frames=12\n");
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(timed[0].port(1)->gapMs, 250);
    EXPECT_EQ(timed[0].port(2)->bufferFrames, 12);
}

TEST_F(CardKitTest, NoCardsWithoutUsableFile) {
    struct Case {
        const char* text;
        const char* badLine;  // logged line; empty when the file simply says no cards
    };
    // In every row with a bad line, that line is the last one, and what stands before it is
    // acceptable. One bad line empties the whole kit: with serial 1 given twice, the first card is
    // lost too. The rows cover a missing backend line, a port before any card, an unknown
    // capability beside a known one, trailing characters after a number, a serial too large for 64
    // bits, duplicates and values below their range.
    const Case cases[] = {
        {"", ""},
        {"backend=none\ncard serial=1 type=1\n", ""},
        {"backend=dtapi\n", "backend=dtapi"},
        {"card serial=1 type=1\n", "card serial=1 type=1"},
        {"backend=sim\nport number=1 direction=input caps=sdi\n",
         "port number=1 direction=input caps=sdi"},
        {"backend=sim\ncard serial=1 type=1\nport number=1 direction=input caps=sdi,3g\n",
         "port number=1 direction=input caps=sdi,3g"},
        {"backend=sim\ncard serial=1x type=1\n", "card serial=1x type=1"},
        {"backend=sim\ncard serial=1 type=1\ncard serial=1 type=2\n", "card serial=1 type=2"},
        {"backend=sim\ncard serial=1 type=1\nport number=1 direction=input caps=sdi\n"
         "port number=1 direction=output caps=sdi\n",
         "port number=1 direction=output caps=sdi"},
        {"backend=sim\ncard serial=1 type=1\nport number=0 direction=input caps=sdi\n",
         "port number=0 direction=input caps=sdi"},
        {"backend=sim\ncard serial=99999999999999999999 type=1\n",
         "card serial=99999999999999999999 type=1"},
        {"backend=sim\ncard serial=1 type=1\nport number=1 direction=input caps=sdi gap=-1\n",
         "port number=1 direction=input caps=sdi gap=-1"},
        {"backend=sim\ncard serial=1 type=1\nport number=1 direction=output caps=sdi frames=0\n",
         "port number=1 direction=output caps=sdi frames=0"},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a line reported for one text cannot pass for the next.
        std::string bad;
        EXPECT_TRUE(parseCardKit(c.text, &bad).empty()) << c.text;
        EXPECT_EQ(bad, c.badLine) << c.text;
    }
    // Starts at -1 so that a 0 afterwards proves the scan wrote the count. With no cards, an array
    // of size 0 and a null pointer are enough.
    int32_t found = -1;
    unsetenv("VONTRIX_CARDKIT_FILE");
    EXPECT_EQ(cardKitScan(0, &found, nullptr), kCardKitOk);
    EXPECT_EQ(found, 0);
    setenv("VONTRIX_CARDKIT_FILE", (dir / "missing.txt").c_str(), 1);
    EXPECT_EQ(cardKitScan(0, &found, nullptr), kCardKitOk);
    EXPECT_EQ(found, 0);
    // A FIFO must not hang whoever reads the kit.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A blocking open for reading would wait for a writer, and none ever comes, so a regression
    // here shows as a hanging test and not as a failed check.
    setenv("VONTRIX_CARDKIT_FILE", (dir / "fifo").c_str(), 1);
    EXPECT_TRUE(loadCardKit().empty());
}

TEST_F(CardKitTest, ScanReportsSizeWhenArrayTooSmall) {
    CardKitDeviceDescription d[3];
    int32_t found = 0;
    // Two entries cannot take three cards, but the count still comes back as 3, so a caller can
    // size its array and scan again.
    EXPECT_EQ(cardKitScan(2, &found, d), kCardKitBufferTooSmall);
    EXPECT_EQ(found, 3);
    ASSERT_EQ(cardKitScan(3, &found, d), kCardKitOk);
    EXPECT_EQ(d[2].serial, 99);
    EXPECT_EQ(d[2].typeNumber, 2152);
    EXPECT_EQ(d[0].numPorts, 3);
}

TEST_F(CardKitTest, AttachBySerialOrType) {
    CardKitDevice dev;
    EXPECT_EQ(dev.attachToSerial(12345), kCardKitNoSuchDevice);
    EXPECT_FALSE(dev.attached());
    ASSERT_EQ(dev.attachToSerial(4712), kCardKitOk);
    EXPECT_EQ(dev.description().serial, 4712);
    // The second argument counts from 0 among the cards of that type, in file order: 0 gives 4711,
    // 1 gives 4712, and 2 is past the end. The device moves from card to card without a detach in
    // between.
    ASSERT_EQ(dev.attachToType(2174, 0), kCardKitOk);
    EXPECT_EQ(dev.description().serial, 4711);
    ASSERT_EQ(dev.attachToType(2174, 1), kCardKitOk);
    EXPECT_EQ(dev.description().serial, 4712);
    EXPECT_EQ(dev.attachToType(2174, 2), kCardKitNoSuchDevice);
    EXPECT_EQ(dev.attachToType(1, 0), kCardKitNoSuchDevice);

    ASSERT_EQ(dev.attachToSerial(4711), kCardKitOk);
    CardKitFunctionDescription f[4];
    int32_t n = 0;
    ASSERT_EQ(dev.hardwareFunctions(4, &n, f), kCardKitOk);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(f[0].text, "DTA-2174");
    EXPECT_TRUE(f[0].hasCapability(kCardKitCapAsi));
    EXPECT_FALSE(f[0].hasCapability(kCardKitCapHdSdi));
    EXPECT_EQ(f[2].flags, kCardKitFunctionOutput);
}

TEST_F(CardKitTest, PortDirectionMustMatch) {
    CardKitDevice dev;
    ASSERT_EQ(dev.attachToSerial(4711), kCardKitOk);
    EXPECT_EQ(dev.setIoConfig(3, kIoConfigDirection, kIoDirectionInput, kIoDirectionInput),
              kCardKitNotSupported);
    // A port the card lacks is told apart from a port that exists but has the wrong direction.
    EXPECT_EQ(dev.setIoConfig(9, kIoConfigDirection, kIoDirectionInput, kIoDirectionInput),
              kCardKitNoSuchPort);
    CardKitInputChannel in;
    CardKitOutputChannel out;
    EXPECT_EQ(in.attachToPort(dev, 3), kCardKitNotSupported);
    EXPECT_EQ(out.attachToPort(dev, 1), kCardKitNotSupported);
    EXPECT_EQ(out.attachToPort(dev, 3), kCardKitOk);
    CardKitDevice none;
    EXPECT_EQ(in.attachToPort(none, 1), kCardKitNotAttached);
}

// A port held in one process answers "in use" in another until the holder lets it go; the
// holder itself may set the direction and attach its channel on the same port.
TEST_F(CardKitTest, SecondProcessFindsPortInUse) {
    // The pipes are made before the child starts so that both processes hold their ends. fromChild
    // says the port is held, toChild tells the holder to let go.
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    vt::ChildProcess holder([&] {
        CardKitDevice dev;
        // Each failing step returns its own code, so the exit status the parent checks tells which
        // one went wrong.
        if (dev.attachToSerial(4711) != kCardKitOk) return 1;
        if (dev.setIoConfig(1, kIoConfigDirection, kIoDirectionInput, kIoDirectionInput) != 0)
            return 2;
        CardKitInputChannel in;
        if (in.attachToPort(dev, 1) != kCardKitOk) return 3;
        char c = 'h';
        // The byte goes out only once the port is held, and the read then keeps dev and in alive
        // until the parent answers.
        if (write(fromChild[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) return 4;
        return 0;
    });
    char c = 0;
    // Waits for the holder's byte; without it the checks below could run before the port is taken.
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);

    CardKitDevice dev;
    ASSERT_EQ(dev.attachToSerial(4711), kCardKitOk);
    EXPECT_EQ(dev.setIoConfig(1, kIoConfigDirection, kIoDirectionInput, kIoDirectionInput),
              kCardKitInUse);
    CardKitInputChannel in;
    EXPECT_EQ(in.attachToPort(dev, 1), kCardKitInUse);
    // The same channel object attaches after its refusal, so a failed attach leaves it usable, and
    // a hold covers one port and not the card.
    EXPECT_EQ(in.attachToPort(dev, 2), kCardKitOk) << "another port stays free";
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    // The holder must have ended before the next call, otherwise the port could still be in use.
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(dev.setIoConfig(1, kIoConfigDirection, kIoDirectionInput, kIoDirectionInput),
              kCardKitOk);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

TEST_F(CardKitTest, LockFilesArePrivate) {
    CardKitDevice dev;
    ASSERT_EQ(dev.attachToSerial(4711), kCardKitOk);
    // Setting the direction is enough to take the port, with no channel attached, so its lock file
    // must exist afterwards.
    ASSERT_EQ(dev.setIoConfig(2, kIoConfigDirection, kIoDirectionInput, kIoDirectionInput), 0);
    const char* ns = std::getenv("VONTRIX_SHM_NAMESPACE");
    // Must stop the test on null, because building a std::string from a null pointer is undefined.
    ASSERT_NE(ns, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/vontrix." + std::string(ns) + ".cardkit.4711.2").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Detection sees a carrier on a port that plays something and a standard only once the port's
// media reports one.
TEST_F(CardKitTest, SignalForDetection) {
    CardKitDevice dev;
    ASSERT_EQ(dev.attachToSerial(4711), kCardKitOk);
    struct Case {
        int32_t port;
        int32_t carrier;
        int32_t detectResult;
    };
    // Port 1 lists capture files that cannot be opened, which still gives a carrier but no
    // standard. Port 2 lists none, so it has no signal at all.
    for (const Case& c : {Case{1, 1, kCardKitNoStandard}, Case{2, 0, kCardKitNoSignal}}) {
        CardKitInputChannel in;
        ASSERT_EQ(in.attachToPort(dev, c.port), kCardKitOk);
        // Configuring a standard on the channel must not leak into detection: sub is still -1
        // below.
        EXPECT_EQ(in.setIoConfig(kIoConfigIoStandard, kIoStandardSdi, 83), kCardKitOk);
        int32_t carrier = -1, value = 0, sub = 0;
        ASSERT_EQ(in.getStatus(&carrier), kCardKitOk);
        EXPECT_EQ(carrier, c.carrier) << c.port;
        EXPECT_EQ(in.detectIoStd(&value, &sub), c.detectResult) << c.port;
        EXPECT_EQ(sub, -1);
    }

    // Stands in for real media and reports a fixed standard code, so detection can succeed without
    // a capture file.
    struct Fixed : CardKitPortMedia {
        int32_t ioStandard() override { return 83; }
        int64_t fifoLoad() override { return 0; }
        int32_t read(uint8_t*, int32_t, int32_t) override { return kCardKitTimeOut; }
    };
    setCardKitMediaFactory([](const CardKitPort& p) -> std::unique_ptr<CardKitPortMedia> {
        return p.captureFiles.empty() ? nullptr : std::make_unique<Fixed>();
    });
    CardKitInputChannel in;
    ASSERT_EQ(in.attachToPort(dev, 1), kCardKitOk);
    int32_t value = 0, sub = 0;
    EXPECT_EQ(in.detectIoStd(&value, &sub), kCardKitOk);
    // The media reports only the code 83; detection works out the matching kIoStandardSdi value
    // itself.
    EXPECT_EQ(value, kIoStandardSdi);
    EXPECT_EQ(sub, 83);
    // Takes the stub factory out again, so tests that run later in this process do not get Fixed
    // media.
    setCardKitMediaFactory(nullptr);
}

}  // namespace
