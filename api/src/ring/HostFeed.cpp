// A host program's feed of the input ring: its data function fills the ring, continuously in
// realtime mode or block by block on a reader's request; and "SharedRead_Mutex", which a host
// may hold around its own feeding.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/SharedEvent.h"
#include "platform/SharedMutex.h"
#include "table/SharedTable.h"
#include "vontrix/input_ring.h"

namespace {

using vontrix::table::header;

constexpr int32_t kRingSize = VONTRIX_INPUT_RING_SIZE;
constexpr int32_t kRealtimeBlock = 0x100000;
// A request-mode wait is cut into slices so that a switch to realtime mode is seen.
constexpr int64_t kRequestSliceMs = 100;

std::atomic<VontrixInputCallback> g_callback{nullptr};
bool g_firstRequestUse = true;

bool realtimeMode(VontrixSharedHeader& h) {
    return std::atomic_ref<uint32_t>(h.realtime_buffer_mode).load() != 0;
}
bool readerAsked(VontrixSharedHeader& h) {
    return std::atomic_ref<uint64_t>(h.read_event).load() != 0;
}
void pause10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// One request-mode pass: answers at most one request. False when the events are missing.
bool answerOneRequest(VontrixSharedHeader& h, VontrixInputCallback callback) {
    using namespace vontrix::platform;
    SharedEvent* ask = vontrix::table::namedEvent(VONTRIX_READ_EVENT_NAME, false);
    SharedEvent* answer = vontrix::table::namedEvent(VONTRIX_WRITE_EVENT_NAME, false);
    uint8_t* ring = vontrix::table::inputMapping();
    if (ask == nullptr || answer == nullptr || ring == nullptr) return false;
    if (!waitEvent(ask, kRequestSliceMs)) return true;
    int32_t size = h.read_request_size;
    // Readers ask for at most the ring; a larger count never reaches past it.
    if (size < 0) size = 0;
    if (size > kRingSize) size = kRingSize;
    std::printf("m_InputCallback(size) %d\n", size);
    callback(ring, size, &h.feed);
    setEvent(answer);
    return true;
}

}  // namespace

VONTRIX_EXPORT int32_t SetCallback(VontrixInputCallback callback) {
    if (callback != nullptr) g_callback.store(callback);
    return 0;
}

VONTRIX_EXPORT int32_t WaitForCallbackData(void) {
    VontrixSharedHeader* h = header();
    const VontrixInputCallback callback = g_callback.load();
    if (h == nullptr || vontrix::table::inputMapping() == nullptr || callback == nullptr) return -1;
    std::printf("WaitForCallbackData\n");
    static std::vector<uint8_t> scratch(kRealtimeBlock);
    while (!realtimeMode(*h) && !readerAsked(*h)) {
        std::printf("Vontrix_GetRealtimeBufferMode\n");
        pause10ms();
    }
    for (;;) {
        if (realtimeMode(*h)) {
            callback(scratch.data(), kRealtimeBlock, nullptr);
            Vontrix_CopyData2InputBuffer(scratch.data(), kRealtimeBlock);
            continue;
        }
        if (g_firstRequestUse) {
            while (!readerAsked(*h) && !realtimeMode(*h)) {
                std::printf("first_non_ring_buffer_use: Vontrix_GetRealtimeBufferMode\n");
                pause10ms();
            }
            if (realtimeMode(*h)) continue;
            g_firstRequestUse = false;
        }
        if (!answerOneRequest(*h, callback)) return -1;
    }
}

VONTRIX_EXPORT uint32_t CreateEventCallbackData(void) {
    using namespace vontrix::platform;
    VontrixSharedHeader* h = header();
    SharedMutex* m = vontrix::table::namedMutex(VONTRIX_SHARED_READ_MUTEX_NAME);
    if (h == nullptr || m == nullptr) return VONTRIX_WAIT_FAILED;
    h->shared_read_mutex = reinterpret_cast<uint64_t>(m);
    return lockSharedMutex(m, -1) == LockResult::Acquired ? 0 : VONTRIX_WAIT_FAILED;
}

VONTRIX_EXPORT int32_t GetCallbackData(void) {
    vontrix::platform::SharedMutex* m = vontrix::table::namedMutex(VONTRIX_SHARED_READ_MUTEX_NAME);
    if (m == nullptr) return -1;
    vontrix::platform::unlockSharedMutex(m);
    return 0;
}

VONTRIX_EXPORT int32_t GetInputData(void) { return 0; }
