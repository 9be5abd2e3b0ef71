/*
 * Keeps at most one destination for each pair of source type and channel, held under the stamp
 * that attached it. Attaching, detaching and delivering share one mutex, so they run one at a
 * time. Delivery calls the destination with that mutex held, so addData must not call back into
 * these methods.
 */
#include "Capture.h"

#include <algorithm>

namespace Cb {

Capture::eStatus Capture::captureSetDestination(eSourceType type, uint8_t channel,
                                                CaptureDestination* destination,
                                                const IdStamp& stamp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Attachment& a : m_attached) {
        if (a.type != type || a.channel != channel) continue;
        if (!(a.stamp == stamp)) return sCaptureSourceAlreadyAdded;
        // The same stamp may attach again, which just replaces the destination.
        a.destination = destination;
        return sSuccess;
    }
    m_attached.push_back({type, channel, destination, stamp});
    return sSuccess;
}

Capture::eStatus Capture::captureReleaseDestination(eSourceType type, uint8_t channel,
                                                    const IdStamp& stamp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_attached.begin(), m_attached.end(), [&](const Attachment& a) {
        return a.type == type && a.channel == channel && a.stamp == stamp;
    });
    if (it == m_attached.end()) return sNoMatchingCaptureSource;
    m_attached.erase(it);
    return sSuccess;
}

bool Capture::deliver(eSourceType type, uint8_t channel, uint32_t kind, int64_t field) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Attachment& a : m_attached) {
        if (a.type != type || a.channel != channel) continue;
        // A named Ptr, because addData takes it by non-const reference; a destination that keeps
        // the packet copies or moves it.
        Ptr<CapturePacket> packet(new CapturePacket(kind, a.stamp, field));
        a.destination->addData(packet);
        return true;
    }
    return false;
}

}  // namespace Cb
