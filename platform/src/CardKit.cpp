// Cards, their ports' direction and the input and output channels of the simulated card set.
#include "platform/CardKit.h"

#include <algorithm>
#include <atomic>

#include "CardKitPlayers.h"
#include "CardKitPortHold.h"

namespace vontrix::platform {
namespace {

// Atomic, so that installing a factory on one thread and building a channel's media on another do
// not race. Null selects the built-in players.
std::atomic<CardKitMediaFactory> g_mediaFactory{nullptr};

CardKitDeviceDescription describe(const CardKitCard& card) {
    CardKitDeviceDescription d;
    d.category = card.category;
    d.serial = card.serial;
    d.pciSlot = card.pciSlot;
    d.typeNumber = card.typeNumber;
    // This is the highest port number, not a count: a card with ports 1 and 4 reports 4.
    d.numPorts = card.numPorts();
    d.firmwareVersion = card.firmwareVersion;
    d.hardwareRevision = card.hardwareRevision;
    return d;
}

bool hasCap(const std::vector<int32_t>& caps, int32_t cap) {
    return std::find(caps.begin(), caps.end(), cap) != caps.end();
}

}  // namespace

const char* cardKitResultText(int32_t result) {
    switch (result) {
        case kCardKitOk:
            return "OK";
        case kCardKitBufferTooSmall:
            return "buffer too small";
        case kCardKitNoSuchDevice:
            return "no such device";
        case kCardKitNoSuchPort:
            return "no such port";
        case kCardKitNotAttached:
            return "not attached";
        case kCardKitInvalidArgument:
            return "invalid argument";
        case kCardKitInUse:
            return "port in use by another process";
        case kCardKitNotSupported:
            return "not supported by this port";
        case kCardKitTimeOut:
            return "time-out";
        case kCardKitFrameOutOfWindow:
            return "frame outside the frame buffer's writable frames";
        case kCardKitNoSignal:
            return "no signal";
        case kCardKitNoStandard:
            return "no I/O standard detected";
        default:
            return "unknown result";
    }
}

bool CardKitFunctionDescription::hasCapability(int32_t cap) const { return hasCap(caps, cap); }

// Takes effect when a channel next builds its media; a channel that already has media keeps it.
void setCardKitMediaFactory(CardKitMediaFactory factory) { g_mediaFactory.store(factory); }

int32_t cardKitScan(int32_t capacity, int32_t* found, CardKitDeviceDescription* out) {
    const std::vector<CardKitCard> cards = loadCardKit();
    // The total goes out even when the array is too small or the arguments are refused. A caller
    // can pass capacity 0 and a null array, learn that there are 3 cards, and scan again with room
    // for 3.
    if (found) *found = int32_t(cards.size());
    if (capacity < 0 || (capacity > 0 && out == nullptr)) return kCardKitInvalidArgument;
    // The cast relies on the check above, since a negative capacity would turn into a huge size.
    const size_t n = std::min(cards.size(), size_t(capacity));
    for (size_t i = 0; i < n; ++i) out[i] = describe(cards[i]);
    return cards.size() > size_t(capacity) ? kCardKitBufferTooSmall : kCardKitOk;
}

// Device.

CardKitDevice::~CardKitDevice() { detach(); }

int32_t CardKitDevice::attachToSerial(int64_t serial) {
    return attachToFirst([serial](const CardKitCard& card) { return card.serial == serial; });
}

int32_t CardKitDevice::attachToType(int32_t typeNumber, int32_t index) {
    int32_t seen = 0;
    // The && makes seen count only cards of the wanted type: with types 5, 7, 7 in file order,
    // type 7 and index 1 pick the third card.
    return attachToFirst(
        [&](const CardKitCard& card) { return card.typeNumber == typeNumber && seen++ == index; });
}

int32_t CardKitDevice::attachToFirst(const std::function<bool(const CardKitCard&)>& wanted) {
    // An earlier attachment ends before the search, so a failed attach leaves the device detached
    // rather than on its old card.
    detach();
    // The kit file is read afresh and the match is moved into the device, so later edits to the
    // file do not reach an attached device.
    for (CardKitCard& card : loadCardKit()) {
        if (!wanted(card)) continue;
        m_card = std::move(card);
        m_description = describe(m_card);
        m_attached = true;
        return kCardKitOk;
    }
    return kCardKitNoSuchDevice;
}

int32_t CardKitDevice::detach() {
    // The holds are released by serial, so this must happen before m_card is cleared.
    for (int32_t port : m_heldPorts) releaseCardKitPort(m_card.serial, port);
    m_heldPorts.clear();
    const bool was = m_attached;
    m_attached = false;
    m_card = {};
    m_description = {};
    return was ? kCardKitOk : kCardKitNotAttached;
}

int32_t CardKitDevice::setIoConfig(int32_t port, int32_t group, int32_t value, int32_t) {
    if (!m_attached) return kCardKitNotAttached;
    const CardKitPort* p = m_card.port(port);
    if (p == nullptr) return kCardKitNoSuchPort;
    if (group != kIoConfigDirection) return kCardKitOk;
    // A value that is neither direction leaves need at 0, which is reported as an invalid argument
    // rather than as something the port cannot do.
    const int32_t need = value == kIoDirectionInput    ? kCardKitFunctionInput
                         : value == kIoDirectionOutput ? kCardKitFunctionOutput
                                                       : 0;
    if (need == 0) return kCardKitInvalidArgument;
    if ((p->functionFlags & need) == 0) return kCardKitNotSupported;
    // A held port is not held twice, so it stays in m_heldPorts once and detach() releases it
    // once. The direction itself is not stored, so a port capable of both may be asked for the
    // other one while held.
    if (std::find(m_heldPorts.begin(), m_heldPorts.end(), port) != m_heldPorts.end())
        return kCardKitOk;
    const int32_t rc = holdCardKitPort(m_card.serial, port);
    if (rc == kCardKitOk) m_heldPorts.push_back(port);
    return rc;
}

int32_t CardKitDevice::category() const { return m_card.category; }

int32_t CardKitDevice::hardwareFunctions(int32_t capacity, int32_t* count,
                                         CardKitFunctionDescription* out) const {
    if (count) *count = 0;
    if (!m_attached) return kCardKitNotAttached;
    if (capacity < 0 || count == nullptr || (capacity > 0 && out == nullptr))
        return kCardKitInvalidArgument;
    // Sorting pointers leaves m_card.ports in file order and copies no port.
    std::vector<const CardKitPort*> ports;
    for (const CardKitPort& p : m_card.ports) ports.push_back(&p);
    std::sort(ports.begin(), ports.end(),
              [](const CardKitPort* a, const CardKitPort* b) { return a->number < b->number; });
    const size_t n = std::min(ports.size(), size_t(capacity));
    for (size_t i = 0; i < n; ++i) {
        CardKitFunctionDescription& f = out[i];
        f.port = ports[i]->number;
        f.flags = ports[i]->functionFlags;
        f.caps = ports[i]->caps;
        f.text = m_card.name;
    }
    *count = int32_t(n);
    // The count holds the entries filled, not the total as in cardKitScan(): 3 ports with capacity
    // 2 give count 2 and kCardKitBufferTooSmall.
    return ports.size() > n ? kCardKitBufferTooSmall : kCardKitOk;
}

// Input channel.

CardKitInputChannel::~CardKitInputChannel() { detach(); }

int32_t CardKitInputChannel::attachToPort(const CardKitDevice& device, int32_t port) {
    const int32_t rc = attachCardKitPort(device, port, kCardKitFunctionInput, &m_serial, &m_port);
    if (rc == kCardKitOk) media();  // the port's signal starts with the attach
    return rc;
}

int32_t CardKitInputChannel::detach() {
    // A non-null m_port is what marks the channel as attached; the other methods test the same
    // pointer.
    if (!m_port) return kCardKitNotAttached;
    // The media goes before the port is given up, so a built-in player has closed its files by the
    // time the port is released.
    m_media.reset();
    m_receiving = false;
    detachCardKitPort(m_serial, &m_port);
    return kCardKitOk;
}

int32_t CardKitInputChannel::setRxControl(int32_t control) {
    if (!m_port) return kCardKitNotAttached;
    if (control != kRxControlIdle && control != kRxControlReceive) return kCardKitInvalidArgument;
    m_receiving = control == kRxControlReceive;
    // A built-in player queues only while receiving. What it queued before going idle stays there
    // until it is read or cleared.
    if (CardKitPortMedia* m = media()) m->setReceiving(m_receiving);
    return kCardKitOk;
}

int32_t CardKitInputChannel::clearFifo() {
    if (!m_port) return kCardKitNotAttached;
    // Unlike read(), this reaches the media while the channel is idle too, so a leftover queue can
    // be dropped before receiving starts again.
    if (CardKitPortMedia* m = media()) m->clearFifo();
    return kCardKitOk;
}

int32_t CardKitInputChannel::clearFlags(int32_t mask) {
    if (!m_port) return kCardKitNotAttached;
    if (CardKitPortMedia* m = media()) m->clearFlags(mask);
    return kCardKitOk;
}

int32_t CardKitInputChannel::setIoConfig(int32_t group, int32_t value, int32_t) {
    if (!m_port) return kCardKitNotAttached;
    if (group != kIoConfigIoStandard) return kCardKitOk;
    // Either SDI capability admits the SDI standard; ASI needs its own.
    const bool sdi = hasCap(m_port->caps, kCardKitCapSdi) || hasCap(m_port->caps, kCardKitCapHdSdi);
    if (value == kIoStandardSdi && sdi) return kCardKitOk;
    if (value == kIoStandardAsi && hasCap(m_port->caps, kCardKitCapAsi)) return kCardKitOk;
    return kCardKitNotSupported;
}

int32_t CardKitInputChannel::setRxMode(int32_t) {
    return m_port ? kCardKitOk : kCardKitNotAttached;
}

CardKitPortMedia* CardKitInputChannel::media() {
    // Media is built on first need. A null result is not remembered, so a port that plays nothing
    // tries again on each call, and a factory installed meanwhile is then used.
    if (!m_media && m_port) {
        const CardKitMediaFactory factory = g_mediaFactory.load();
        m_media = factory != nullptr ? factory(*m_port) : makeCardKitPlayer(*m_port);
    }
    return m_media.get();
}

int32_t CardKitInputChannel::detectIoStd(int32_t* value, int32_t* subValue) {
    *value = -1;
    *subValue = -1;
    if (!m_port) return kCardKitNotAttached;
    int32_t carrier = 0;
    getStatus(&carrier);
    // A capture player in the gap between two files has no carrier and ends here.
    if (carrier != 1) return kCardKitNoSignal;
    CardKitPortMedia* m = media();
    const int32_t standard = m ? m->ioStandard() : -1;
    // A capture file the player refuses shows a carrier but reports standard -1, and so does a
    // transport stream; both end here.
    if (standard < 0) return kCardKitNoStandard;
    *value = kIoStandardSdi;
    *subValue = standard;
    return kCardKitOk;
}

int32_t CardKitInputChannel::getStatus(int32_t* carrierDetect) {
    *carrierDetect = 0;
    if (!m_port) return kCardKitNotAttached;
    // Without media the port's configuration decides: a carrier if it names a file to play. The
    // built-in players exist for each such port, so that matters only when an installed factory
    // returns null.
    if (CardKitPortMedia* m = media())
        *carrierDetect = m->carrier();
    else
        *carrierDetect = m_port->captureFiles.empty() && m_port->tsFile.empty() ? 0 : 1;
    return kCardKitOk;
}

int32_t CardKitInputChannel::getFifoLoad(int64_t* bytes) {
    *bytes = 0;
    if (!m_port) return kCardKitNotAttached;
    // An idle channel reports 0 even if its media still holds unread data.
    if (CardKitPortMedia* m = m_receiving ? media() : nullptr) *bytes = m->fifoLoad();
    return kCardKitOk;
}

int32_t CardKitInputChannel::read(uint8_t* buffer, int32_t bytes, int32_t timeoutMs) {
    if (!m_port) return kCardKitNotAttached;
    if (buffer == nullptr || bytes < 0) return kCardKitInvalidArgument;
    CardKitPortMedia* m = m_receiving ? media() : nullptr;
    // With no media, or while idle, the time-out comes at once, without waiting for timeoutMs.
    return m ? m->read(buffer, bytes, timeoutMs) : kCardKitTimeOut;
}

int32_t CardKitInputChannel::getRxControl(int32_t* control) {
    *control = m_receiving ? kRxControlReceive : kRxControlIdle;
    return m_port ? kCardKitOk : kCardKitNotAttached;
}

int32_t CardKitInputChannel::getFlags(int32_t* flags, int32_t* latched) {
    *flags = *latched = 0;
    if (!m_port) return kCardKitNotAttached;
    // Only latched flags are ever reported; the current flags stay 0. Going idle hides the latched
    // ones without clearing them.
    if (CardKitPortMedia* m = m_receiving ? media() : nullptr) *latched = m->latchedFlags();
    return kCardKitOk;
}

int32_t CardKitInputChannel::readFrame(uint8_t* buffer, int32_t* bytes, int32_t timeoutMs) {
    if (!m_port) return kCardKitNotAttached;
    // On entry *bytes is the room in the buffer, on return the size of the frame, or 0 when there
    // is none.
    if (buffer == nullptr || bytes == nullptr || *bytes < 0) return kCardKitInvalidArgument;
    CardKitPortMedia* m = m_receiving ? media() : nullptr;
    if (m == nullptr) {
        *bytes = 0;
        return kCardKitTimeOut;
    }
    return m->readFrame(buffer, bytes, timeoutMs);
}

// Output channel.

CardKitOutputChannel::~CardKitOutputChannel() { detach(); }

int32_t CardKitOutputChannel::attachToPort(const CardKitDevice& device, int32_t port) {
    return attachCardKitPort(device, port, kCardKitFunctionOutput, &m_serial, &m_port);
}

int32_t CardKitOutputChannel::detach() {
    if (!m_port) return kCardKitNotAttached;
    detachCardKitPort(m_serial, &m_port);
    return kCardKitOk;
}

}  // namespace vontrix::platform
