// The SDI/ASI card kit of this machine: a simulated card set described by the file named in
// VONTRIX_CARDKIT_FILE (format in the README). Unset, missing or "backend=none": no cards.
// Every operation answers a 32-bit kit result, 0 for success (cardKitResultText names it).
// A port is held while a device has set its direction or a channel is attached to it; the
// hold is an flock on a 0600 lock file of the shared-memory namespace, so a port held by
// another process answers kCardKitInUse. Holds of one process on one port are counted, not
// refused: the worker sets a port's direction and then attaches its channel to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vontrix::platform {

enum CardKitResult : int32_t {
    kCardKitOk = 0,
    kCardKitBufferTooSmall = 4097,  // the device array is too small; found tells the size
    kCardKitNoSuchDevice = 4100,
    kCardKitNoSuchPort = 4101,
    kCardKitNotAttached = 4102,
    kCardKitInvalidArgument = 4103,
    kCardKitInUse = 4104,  // another process holds the port
    kCardKitNotSupported = 4105,
    kCardKitTimeOut = 4106,
    kCardKitFrameOutOfWindow = 4107,  // frame buffer stopped, or the frame played or too far ahead
    kCardKitNoSignal = 4239,          // no usable signal on the wire yet
    kCardKitNoStandard = 4240,        // signal without a recognised I/O standard yet
};

const char* cardKitResultText(int32_t result);

// Capabilities of a port's hardware function.
enum CardKitCapability : int32_t {
    kCardKitCapAsi = 66,
    kCardKitCapHdSdi = 71,
    kCardKitCapSdi = 78,
};

// Function flags: the port can be an input (bit 0) or an output (bit 1).
inline constexpr int32_t kCardKitFunctionInput = 1;
inline constexpr int32_t kCardKitFunctionOutput = 2;

// I/O configuration groups, values and receive controls used by the worker.
inline constexpr int32_t kIoConfigDirection = 0;  // device: value 17 input, 20 output
inline constexpr int32_t kIoConfigIoStandard = 1;
inline constexpr int32_t kIoDirectionInput = 17;
inline constexpr int32_t kIoDirectionOutput = 20;
inline constexpr int32_t kIoStandardAsi = 29;
inline constexpr int32_t kIoStandardSdi = 41;
inline constexpr int32_t kRxControlIdle = 0;
inline constexpr int32_t kRxControlReceive = 1;
inline constexpr int32_t kRxFlagOverflow = 2;     // latched: the receive queue overflowed
inline constexpr int32_t kIoStandardHdSdi = 34;   // frame buffer output of 720p/1080i/1080p
inline constexpr int32_t kIoStandard3gSdi = 27;   // frame buffer output of 1080p 50-60
inline constexpr int32_t kFrameDataUyvy8 = 0x20;  // frame buffer writes: 8-bit uyvy422

// One port as the kit file describes it.
struct CardKitPort {
    int32_t number = 0;
    int32_t functionFlags = 0;              // kCardKitFunctionInput | kCardKitFunctionOutput
    std::vector<int32_t> caps;              // CardKitCapability values
    std::vector<std::string> captureFiles;  // SDI input: capture files played in sequence
    std::string tsFile;                     // ASI input: transport stream played at tsBitRate
    int64_t tsBitRate = 0;                  // bits per second
    std::string outputFile;                 // output: where accepted frames go
    int32_t gapMs = 0;                      // SDI input: no signal for this long after each file
    int32_t bufferFrames = 8;               // output: frame buffer length in frames
};

struct CardKitCard {
    int64_t serial = 0;
    int32_t typeNumber = 0;
    int32_t category = 0;  // 0 PCI, 1 USB, ...
    int32_t pciSlot = 0;
    int32_t firmwareVersion = 0;
    int32_t hardwareRevision = 0;
    std::string name;  // e.g. "DTA-2174"
    std::vector<CardKitPort> ports;
    int32_t numPorts() const;  // the highest port number
    const CardKitPort* port(int32_t number) const;
};

// The card set the kit file describes now; a malformed file gives no cards and its first bad
// line on standard error.
std::vector<CardKitCard> loadCardKit();

// Parses a kit file's text (for tests and loadCardKit). `bad` gets the bad line, if any.
std::vector<CardKitCard> parseCardKit(const std::string& text, std::string* bad = nullptr);

// What a scan reports of a card.
struct CardKitDeviceDescription {
    int32_t category = 0;
    int64_t serial = 0;
    int32_t pciSlot = 0;
    int32_t typeNumber = 0;
    int32_t numPorts = 0;
    int32_t firmwareVersion = 0;
    int32_t hardwareRevision = 0;
};

// What a card reports of one port's hardware function.
struct CardKitFunctionDescription {
    int32_t port = 0;
    int32_t flags = 0;  // kCardKitFunctionInput / kCardKitFunctionOutput
    std::vector<int32_t> caps;
    std::string text;  // short text: type and port, e.g. "DTA-2174 port 1"
    bool hasCapability(int32_t cap) const;
};

// Lists the cards: at most `capacity` into `out`, `*found` set to the number present. More
// cards than room: kCardKitBufferTooSmall.
int32_t cardKitScan(int32_t capacity, int32_t* found, CardKitDeviceDescription* out);

// The signal and data of an input port: the capture-file player (SDI) and the transport-stream
// player (ASI) implement it, made for a port when a channel attaches to it. A port the
// factory gives no media (nullptr) shows a carrier when it has media configured, never a
// standard, and delivers nothing.
class CardKitPortMedia {
  public:
    virtual ~CardKitPortMedia() = default;
    // The I/O-standard sub-value of the signal now on the wire, -1 while there is none.
    virtual int32_t ioStandard() = 0;
    // Bytes queued for reading.
    virtual int64_t fifoLoad() = 0;
    // Reads exactly `bytes` within timeoutMs (0 or less: as long as it takes), else
    // kCardKitTimeOut with nothing taken.
    virtual int32_t read(uint8_t* buffer, int32_t bytes, int32_t timeoutMs) = 0;
    // 1 while a carrier is on the wire.
    virtual int32_t carrier() { return 1; }
    // The oldest queued SDI frame as 16-bit little-endian words, waiting as read does:
    // *bytes in: capacity, out: bytes copied. Too small a capacity: kCardKitBufferTooSmall,
    // the frame stays queued.
    virtual int32_t readFrame(uint8_t*, int32_t* bytes, int32_t) {
        *bytes = 0;
        return kCardKitNotSupported;
    }
    // Latched status flags (kRxFlagOverflow); cleared by mask.
    virtual int32_t latchedFlags() { return 0; }
    virtual void clearFlags(int32_t) {}
    virtual void clearFifo() {}
    // Receive control: data enters the queue only while receiving.
    virtual void setReceiving(bool) {}
};
using CardKitMediaFactory = std::unique_ptr<CardKitPortMedia> (*)(const CardKitPort& port);
// Replaces the players for channels attached from now on; nullptr restores the players.
void setCardKitMediaFactory(CardKitMediaFactory factory);

class CardKitDevice {
  public:
    CardKitDevice() = default;
    ~CardKitDevice();
    CardKitDevice(const CardKitDevice&) = delete;
    CardKitDevice& operator=(const CardKitDevice&) = delete;

    int32_t attachToSerial(int64_t serial);
    // The index-th card (from 0) of that type number.
    int32_t attachToType(int32_t typeNumber, int32_t index);
    int32_t detach();  // releases the ports whose direction it set
    bool attached() const { return m_attached; }

    // Direction (group 0) takes hold of the port; other groups are accepted as they come.
    int32_t setIoConfig(int32_t port, int32_t group, int32_t value, int32_t subValue);
    int32_t category() const;
    const CardKitDeviceDescription& description() const { return m_description; }
    // Up to `capacity` functions, one per port in port order.
    int32_t hardwareFunctions(int32_t capacity, int32_t* count,
                              CardKitFunctionDescription* out) const;
    const CardKitCard& card() const { return m_card; }

  private:
    // Attaches to the first card of the kit that wanted accepts.
    int32_t attachToFirst(const std::function<bool(const CardKitCard&)>& wanted);

    bool m_attached = false;
    CardKitCard m_card;
    CardKitDeviceDescription m_description;
    std::vector<int32_t> m_heldPorts;
};

class CardKitInputChannel {
  public:
    CardKitInputChannel() = default;
    ~CardKitInputChannel();
    CardKitInputChannel(const CardKitInputChannel&) = delete;
    CardKitInputChannel& operator=(const CardKitInputChannel&) = delete;

    // Holds the port; refused for a port that cannot be an input.
    int32_t attachToPort(const CardKitDevice& device, int32_t port);
    int32_t detach();
    bool attached() const { return m_port != nullptr; }

    int32_t setRxControl(int32_t control);
    int32_t clearFifo();
    int32_t clearFlags(int32_t mask);
    int32_t setIoConfig(int32_t group, int32_t value, int32_t subValue);
    int32_t setRxMode(int32_t mode);
    // The standard on the wire: value kIoStandardSdi with its sub-value, or sub-value -1 with
    // kCardKitNoSignal (no carrier) or kCardKitNoStandard.
    int32_t detectIoStd(int32_t* value, int32_t* subValue);
    int32_t getStatus(int32_t* carrierDetect);
    int32_t getFifoLoad(int64_t* bytes);
    int32_t getRxControl(int32_t* control);
    // Status flags now and latched since the last clearFlags.
    int32_t getFlags(int32_t* flags, int32_t* latched);
    // ASI: exactly `bytes` of the stream within timeoutMs (0 or less: wait as long as it
    // takes); at most 8 MiB, the queue's size.
    int32_t read(uint8_t* buffer, int32_t bytes, int32_t timeoutMs);
    // SDI: the oldest queued frame as 16-bit words; *bytes in: capacity, out: bytes copied.
    int32_t readFrame(uint8_t* buffer, int32_t* bytes, int32_t timeoutMs);

  private:
    CardKitPortMedia* media();

    int64_t m_serial = 0;
    std::unique_ptr<CardKitPort> m_port;
    std::unique_ptr<CardKitPortMedia> m_media;
    bool m_receiving = false;
};

class CardKitOutputChannel {
  public:
    CardKitOutputChannel() = default;
    ~CardKitOutputChannel();
    CardKitOutputChannel(const CardKitOutputChannel&) = delete;
    CardKitOutputChannel& operator=(const CardKitOutputChannel&) = delete;

    // Holds the port; refused for a port that cannot be an output.
    int32_t attachToPort(const CardKitDevice& device, int32_t port);
    int32_t detach();
    bool attached() const { return m_port != nullptr; }

  private:
    int64_t m_serial = 0;
    std::unique_ptr<CardKitPort> m_port;
};

// The frame buffer of an output port: a ring of bufferFrames() frames the card plays out at
// the configured format's rate. Frames written ahead of the card's current frame are
// accepted; a whole frame (both fields of interlaced formats) is appended to the port's
// output file as uyvy422 of the format's active picture.
class CardKitFrameBuffer {
  public:
    CardKitFrameBuffer();
    ~CardKitFrameBuffer();
    CardKitFrameBuffer(const CardKitFrameBuffer&) = delete;
    CardKitFrameBuffer& operator=(const CardKitFrameBuffer&) = delete;

    // Holds the port; refused for a port that cannot be an output.
    int32_t attachToOutput(const CardKitDevice& device, int32_t port);
    int32_t detach();
    bool attached() const;
    // Group kIoConfigIoStandard selects the format: value 41/34/27 with its output code.
    int32_t setIoConfig(int32_t group, int32_t value, int32_t subValue);
    // run 1 starts the card playing from frame 0 now; 0 stops it.
    int32_t start(int32_t run);
    int32_t getCurFrame(int64_t* frame);
    // The buffer's length in frames.
    int32_t getBufferInfo(int32_t* frames);
    // Writes a frame (part 1: whole progressive frame or field 1, part 2: field 2) of
    // uyvy422 bytes; refused for a frame the card has played or that lies a whole buffer
    // ahead of it.
    int32_t writeVideo(int64_t frame, const uint8_t* bytes, int32_t count, int32_t part,
                       int32_t dataType);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vontrix::platform
