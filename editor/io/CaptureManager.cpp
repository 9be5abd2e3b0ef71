/*
 * Drives a list of capture sources through the manager's states and filters their packets by field
 * number. Operations run one at a time under m_apiLock; those that change the list take
 * m_sourcesLock inside it. Devices enter through addData on their own threads and rely on the
 * atomic state and on each source's atomic field bounds instead of those locks. A full round is
 * init, standby, capture, standby, stop, fini. Ending a capture is a handshake: the operation
 * stores the end fields and waits on m_endEvent, which the last source to reach its end sets from
 * addData.
 */
#include "CaptureManager.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "Config.h"
#include "CurrentProject.h"
#include "FrameRate.h"
#include "Log.h"
#include "ResourceStr.h"
#include "SampleRates.h"

namespace {

using Capture = Cb::Capture;
using Guard = std::lock_guard<CriticalSection>;

constexpr uint32_t kEndWaitStepMs = 3000;  // between "Waiting for capture termination" lines
constexpr uint32_t kDefaultEndWaitLimitMs = 30000;  // overall limit of an ending capture
constexpr uint64_t kEarliestStartLead = 24;         // fields ahead of the source for a safe start
constexpr uint64_t kNoFields = ~uint64_t(0);        // fields since start outside a capture
constexpr double kNoProgress = 16.0;                // progress within a field outside a capture

// The setting that limits the wait for an ending capture, in milliseconds.
uint32_t endWaitLimitMs() {
    NarrowString value = GlobalConfig().getValue(NarrowString("CaptureEndWaitLimitMs"),
                                                 NarrowString(), NarrowString());
    char* end = nullptr;
    unsigned long ms = std::strtoul(value.c_str(), &end, 10);
    // Empty, zero or partly numeric settings give the default: "2500" is 2500 ms, but "3s" stops
    // at the "s" and gives 30000.
    return value.empty() || *end || ms == 0 ? kDefaultEndWaitLimitMs : static_cast<uint32_t>(ms);
}

bool isEndPacket(const CapturePacket& packet) {
    return packet.kind() == CapturePacket::eEndOfStream ||
           packet.kind() == CapturePacket::eSourceLost;
}

}  // namespace

// The members already hold their defaults here, so the assignment can do all the copying.
CaptureManager::SourceInfo::SourceInfo(const SourceInfo& other) { *this = other; }

// Written out because atomics cannot be copied, while the vector of sources needs copyable
// elements. A new member must be added here too, or copies lose it.
CaptureManager::SourceInfo& CaptureManager::SourceInfo::operator=(const SourceInfo& other) {
    sourceType = other.sourceType;
    capture = other.capture;
    channel = other.channel;
    destination = other.destination;
    idStamp = other.idStamp;
    flag = other.flag;
    fieldsAtStart.store(other.fieldsAtStart.load());
    fieldsAtEnd.store(other.fieldsAtEnd.load());
    ended.store(other.ended.load());
    return *this;
}

CaptureManager::CaptureManager()
    : m_endEvent(OS()->eventFactory()->createEvent(true, true, nullptr)) {}

// The three locks are left out: each manager guards its own list and counter with its own. A new
// data member belongs both here and in operator=.
CaptureManager::CaptureManager(const CaptureManager& other)
    : CaptureDestination(other),
      m_sources(other.m_sources),
      m_state(other.m_state.load()),
      m_pending(other.m_pending),
      m_endEvent(other.m_endEvent),
      m_reservations(other.m_reservations) {}

CaptureManager& CaptureManager::operator=(const CaptureManager& other) {
    if (this == &other) return *this;
    m_sources = other.m_sources;
    m_state.store(other.m_state.load());
    m_pending = other.m_pending;
    m_endEvent = other.m_endEvent;
    m_reservations = other.m_reservations;
    return *this;
}

CaptureManager::~CaptureManager() {
    eState state = getCurrentState();
    if (state != Setup) qa_splat("CaptureManager::~CaptureManager() called in invalid state!", 8);
    // sources still attached would deliver into a destroyed manager
    if (state == InStandby || state == Capturing)
        for (SourceInfo& s : m_sources) detach(s);
    removeAllCaptureSources();
}

bool CaptureManager::eq_id(const SourceInfo& source, const IdStamp& stamp) {
    return source.idStamp == stamp;
}

bool CaptureManager::eq_type(const SourceInfo& source, Capture::eSourceType type) {
    return source.sourceType == type;
}

bool CaptureManager::eq_type_and_channel(const SourceInfo& source, Capture::eSourceType type,
                                         uint8_t channel) {
    return eq_type(source, type) && source.channel == channel;
}

// Type and channel identify a source for the caller, the stamp identifies it for addData. Stamps
// are not compared here, so the caller must keep them distinct: the first match in the list takes
// the packets.
CaptureManager::eStatus CaptureManager::addCaptureSource(const SourceInfo& source) {
    Guard api(m_apiLock);
    if (getCurrentState() != Setup) return Capture::sInvalidInCurrentState;
    Guard sources(m_sourcesLock);
    for (const SourceInfo& s : m_sources)
        if (eq_type_and_channel(s, source.sourceType, source.channel))
            return Capture::sCaptureSourceAlreadyAdded;
    m_sources.push_back(source);
    return Capture::sSuccess;
}

CaptureManager::eStatus CaptureManager::removeCaptureSource(Capture::eSourceType type,
                                                            uint8_t channel) {
    Guard api(m_apiLock);
    if (getCurrentState() != Setup) return Capture::sInvalidInCurrentState;
    Guard sources(m_sourcesLock);
    auto it = std::find_if(m_sources.begin(), m_sources.end(), [&](const SourceInfo& s) {
        return eq_type_and_channel(s, type, channel);
    });
    if (it == m_sources.end()) return Capture::sNoMatchingCaptureSource;
    m_sources.erase(it);
    return Capture::sSuccess;
}

CaptureManager::eStatus CaptureManager::removeAllCaptureSources() {
    Guard api(m_apiLock);
    if (getCurrentState() != Setup) return Capture::sInvalidInCurrentState;
    Guard sources(m_sourcesLock);
    m_sources.clear();
    return Capture::sSuccess;
}

// Configures the device; no packet flows yet. This is the one null check of capture: later steps
// use the pointer unchecked, because no state after Setup is reached without passing here.
CaptureManager::eStatus CaptureManager::captureStart(SourceInfo& source) {
    if (!source.capture) return Capture::sFailedToObtainCaptureSource;
    if (source.capture->configureSource(source.sourceType, source.channel) != Capture::sSuccess)
        return Capture::sFailedToConfigureCaptureSource;
    return Capture::sSuccess;
}

CaptureManager::eStatus CaptureManager::init() {
    Guard api(m_apiLock);
    if (getCurrentState() != Setup) return Capture::sInvalidInCurrentState;
    Guard sources(m_sourcesLock);
    for (size_t i = 0; i < m_sources.size(); ++i) {
        eStatus status = captureStart(m_sources[i]);
        // A failure at index 2 releases 1, then 0. The failing source itself is not released, and
        // the state stays Setup.
        if (status == Capture::sSuccess) continue;
        // give back what was configured, the last first
        for (size_t j = i; j-- > 0;)
            m_sources[j].capture->releaseSource(m_sources[j].sourceType, m_sources[j].channel);
        return status;
    }
    setState(Stopped);
    return Capture::sSuccess;
}

CaptureManager::eStatus CaptureManager::fini() {
    // The lambda captures nothing, so it converts to the plain function pointer stepBack takes.
    return stepBack(Stopped, Setup, [](SourceInfo& s) {
        return s.capture->releaseSource(s.sourceType, s.channel);
    });
}

CaptureManager::eStatus CaptureManager::stepBack(eState from, eState to,
                                                 eStatus (*release)(SourceInfo&)) {
    Guard api(m_apiLock);
    if (getCurrentState() == to) return Capture::sSuccess;
    if (getCurrentState() != from) return Capture::sInvalidInCurrentState;
    Guard sources(m_sourcesLock);
    eStatus result = Capture::sSuccess;
    // A failure does not end the loop, so the remaining sources are still released. Since the
    // state then stays at from, a repeated call releases every source again, also those that
    // succeeded.
    for (SourceInfo& s : m_sources)
        if (eStatus status = release(s); status) result = status;
    if (result == Capture::sSuccess) setState(to);
    return result;
}

CaptureManager::eStatus CaptureManager::standby() {
    Guard api(m_apiLock);
    switch (getCurrentState()) {
        case Stopped:
            return transitionFromStoppedToInStandby();
        case InStandby:
            return Capture::sSuccess;
        case Capturing:
            return transitionFromCapturingToInStandby();
        default:
            return Capture::sInvalidInCurrentState;
    }
}

// Attaches this manager as the destination of each source, undoing the earlier ones if one fails.
// Packets that arrive before capture() are dropped by addData, as the state is not yet Capturing.
CaptureManager::eStatus CaptureManager::transitionFromStoppedToInStandby() {
    Guard sources(m_sourcesLock);
    for (size_t i = 0; i < m_sources.size(); ++i) {
        SourceInfo& s = m_sources[i];
        eStatus status = s.capture->captureSetDestination(s.sourceType, s.channel, this, s.idStamp);
        if (status == Capture::sSuccess) continue;
        for (size_t j = i; j-- > 0;) detach(m_sources[j]);
        return status;
    }
    setState(InStandby);
    return Capture::sSuccess;
}

CaptureManager::eStatus CaptureManager::capture(uint32_t startField) {
    Guard api(m_apiLock);
    if (getCurrentState() != InStandby) return Capture::sInvalidInCurrentState;
    Guard sources(m_sourcesLock);
    // Sources count fields, the caller counts frames when the output is interlaced: start 100
    // becomes field 200, while a progressive format keeps 100. The earliest start is computed in
    // fields already and needs no format.
    bool interlaced =
        startField != kEarliestStart && Cb::CurrentProject::getOutputImageFormat().isInterlaced();
    for (SourceInfo& s : m_sources) {
        // Each source has its own field counter. Clearing the lowest bit makes the start even: at
        // field 1001 the sum 1025 becomes 1024, still 23 fields ahead.
        uint64_t start = startField == kEarliestStart
                             ? (s.capture->currentField() + kEarliestStartLead) & ~uint64_t(1)
                             : uint32_t(interlaced ? startField * 2u : startField);
        s.fieldsAtStart.store(start, std::memory_order_relaxed);
    }
    // Checked after all starts are stored, against a fresh reading of each counter. A source
    // standing exactly on its start field is still in time.
    for (SourceInfo& s : m_sources)
        if (s.capture->currentField() > s.fieldsAtStart.load(std::memory_order_relaxed))
            return Capture::sCaptureStartTooLate;
    // Comes after the start fields: the release store here pairs with the acquire load in addData,
    // so a device thread that sees Capturing also sees the starts.
    setState(Capturing);
    return Capture::sSuccess;
}

// Entered with m_apiLock held by standby(). End fields, cleared flags, counter and event must all
// be ready before EndingCapture is published, because from then on a device thread may report a
// source as ended.
CaptureManager::eStatus CaptureManager::transitionFromCapturingToInStandby() {
    for (SourceInfo& s : m_sources) {
        s.fieldsAtEnd.store(s.capture->currentField(), std::memory_order_relaxed);
        s.ended.store(false, std::memory_order_relaxed);
    }
    {
        Guard pending(m_pendingLock);
        m_pending = m_sources.size();
        m_endEvent->reset();
        // Without sources nobody would call sourceEnded, and the wait would run to its limit.
        if (m_pending == 0) m_endEvent->set();  // nothing to wait for
    }
    setState(EndingCapture);
    // The guard in standby() still counts on owning the lock, so it has to be entered again before
    // returning. Meanwhile EndingCapture makes the other operations answer sInvalidInCurrentState,
    // which keeps the list unchanged.
    m_apiLock.leave();  // state queries answer while the sources finish

    const uint32_t limitMs = endWaitLimitMs();
    for (uint32_t waitedMs = 0;;) {
        // The last step is cut to what remains: a limit of 7000 ms waits 3000, 3000 and 1000. The
        // difference cannot wrap, as the loop ends once waitedMs reaches the limit.
        uint32_t stepMs = std::min(kEndWaitStepMs, limitMs - waitedMs);
        if (m_endEvent->wait(stepMs) != iEvent::eTimedOut) break;
        waitedMs += stepMs;
        // no Escape key here: the time limit takes its place
        bool escape = g_esc_pressed() || waitedMs >= limitMs;
        LogBoth("Waiting for capture termination\n");
        if (!escape) continue;
        const char* banner = "CaptureManager: *******************************************\n";
        LogBoth("%s", banner);
        LogBoth("%s\n", resourceStr(10249, 0).c_str());
        LogBoth("%s\n", resourceStr(10250, 0).c_str());
        LogBoth("%s", banner);
        qa_splat("CaptureManager: Failed to stop all streams while recording!", 8);
        break;
    }
    m_apiLock.enter();
    // Reached after a complete end and after a timeout alike. Both return sSuccess; the difference
    // shows in the log alone.
    setState(InStandby);
    return Capture::sSuccess;
}

CaptureManager::eStatus CaptureManager::stop() { return stepBack(InStandby, Stopped, &detach); }

CaptureManager::eStatus CaptureManager::detach(SourceInfo& s) {
    return s.capture->captureReleaseDestination(s.sourceType, s.channel, s.idStamp);
}

CaptureManager::eStatus CaptureManager::adjustAudioGain() {
    Guard api(m_apiLock);
    return getCurrentState() == Capturing ? Capture::sInvalidInCurrentState
                                          : Capture::sNotImplementedYet;
}

CaptureManager::eStatus CaptureManager::adjustMonitorOutput() { return adjustAudioGain(); }

CaptureManager::eState CaptureManager::getCurrentState() const {
    return m_state.load(std::memory_order_acquire);
}

uint64_t CaptureManager::getFieldsAtCaptureStart() const {
    return m_sources.empty() ? 0 : m_sources.front().fieldsAtStart.load();
}

// Also called by getSecondsSinceCaptureStarted with m_apiLock already held, so that lock must stay
// reentrant.
uint64_t CaptureManager::getFieldsSinceCaptureStarted() {
    Guard api(m_apiLock);
    if (m_sources.empty()) return 0;
    SourceInfo& first = m_sources.front();
    uint64_t start = first.fieldsAtStart.load();
    uint64_t now;
    switch (getCurrentState()) {
        case InStandby:
            now = first.fieldsAtEnd.load();
            break;
        case Capturing:
            now = first.capture->currentField();
            break;
        default:
            return kNoFields;
    }
    // While the source has not reached its start the result is 0: field 90 with start 100 would
    // otherwise wrap to a huge number.
    return now > start ? now - start : 0;
}

double CaptureManager::getSecondsSinceCaptureStarted() {
    Guard api(m_apiLock);
    eState state = getCurrentState();
    // Filters the states in which the field count is kNoFields, which would turn into an enormous
    // time. The lock held here keeps the state from moving before the nested call.
    if (m_sources.empty() || (state != InStandby && state != Capturing)) return 0.0;
    double fields = static_cast<double>(getFieldsSinceCaptureStarted());
    ShotVideoMetadata format;
    m_sources.front().capture->getVideoFormat(format, NarrowString());
    // Two interlaced fields make one frame: 100 fields at code 3 are 50 frames of 1/25 s, so 2.0
    // seconds. An unknown rate has duration 0 and gives 0.0.
    if (format.isInterlaced()) fields /= 2;
    Cb::FrameRate rate =
        format.frameRate >= 1 && format.frameRate <= 10 ? format.frameRate : Cb::eFrameRateUnknown;
    return fields * Cb::getFrameDuration(rate);
}

double CaptureManager::getProgressWithinCurrentField() {
    Guard api(m_apiLock);
    return getCurrentState() == Capturing ? 0.0 : kNoProgress;
}

void CaptureManager::reset() {
    // With an end of 0, getFieldsSinceCaptureStarted answers 0 in InStandby.
    for (SourceInfo& s : m_sources) s.fieldsAtEnd.store(0);
}

// Several packets at or past the end may arrive for one source; the exchange lets just the first
// lower m_pending, so one source cannot stand in for another.
void CaptureManager::sourceEnded(SourceInfo& source) {
    if (source.ended.exchange(true, std::memory_order_acq_rel)) return;  // counted already
    Guard pending(m_pendingLock);
    if (m_pending > 0 && --m_pending == 0) m_endEvent->set();
}

void CaptureManager::addData(Cb::Ptr<CapturePacket>& packet) {
    eState state = getCurrentState();
    // The state is read once and used throughout, so one packet is judged by one state even if it
    // changes meanwhile.
    if (!packet || (state != Capturing && state != EndingCapture)) return;
    auto it = std::find_if(m_sources.begin(), m_sources.end(),
                           [&](const SourceInfo& s) { return eq_id(s, packet->idStamp()); });
    if (it == m_sources.end()) return;
    SourceInfo& source = *it;

    const int64_t field = packet->field();
    const uint64_t start = source.fieldsAtStart.load(std::memory_order_relaxed);
    const uint64_t end = source.fieldsAtEnd.load(std::memory_order_relaxed);
    const bool endPacket = isEndPacket(*packet);
    const bool atOrAfterEnd = field >= 0 && static_cast<uint64_t>(field) >= end;
    // Both bounds are inclusive, the upper one applying while the capture ends. With start 100 and
    // end 200, field 99 is dropped, 100 and 200 are delivered, and 201 is dropped. A negative
    // field is never in range.
    bool inRange = field >= 0 && static_cast<uint64_t>(field) >= start;
    if (state == EndingCapture) inRange = inRange && static_cast<uint64_t>(field) <= end;

    if (!endPacket && inRange && source.destination) source.destination->addData(packet);
    // Comes after the delivery, so the source's last packet has been handed over before the
    // waiting operation can wake. Field 200 of the example is delivered and ends the source; if it
    // never comes, 201 or an end packet does so.
    if (state == EndingCapture && (endPacket || atOrAfterEnd)) sourceEnded(source);
}
