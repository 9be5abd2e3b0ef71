// One raw frame at a time through the ring start: the worker asks by "ReadRawFrameEvent", the
// host answers by "WriteRawFrameEvent". Both waits are bounded so that a missing peer ends the
// hand-over instead of blocking it for ever.
#include <atomic>
#include <cstring>

#include "platform/SharedEvent.h"
#include "ring/WaitSetting.h"
#include "table/SharedTable.h"
#include "vontrix/input_ring.h"

namespace {

using vontrix::table::findProject;
constexpr int64_t kRingSize = VONTRIX_INPUT_RING_SIZE;

int64_t rawFrameWaitMs() {
    return vontrix::ring::waitSettingMs("VONTRIX_RAW_FRAME_WAIT_MS", 300000);
}

vontrix::platform::SharedEvent* askEvent() {
    return vontrix::table::namedEvent(VONTRIX_READ_RAW_FRAME_EVENT_NAME, false);
}
vontrix::platform::SharedEvent* answerEvent() {
    return vontrix::table::namedEvent(VONTRIX_WRITE_RAW_FRAME_EVENT_NAME, false);
}

}  // namespace

VONTRIX_EXPORT int32_t Vontrix_CopyRawFrame2InputBuffer(const char* key, VontrixRawFrame* frame) {
    VontrixProjectSlot* s = findProject(key, false);
    uint8_t* ring = vontrix::table::inputMapping();
    if (s == nullptr || frame == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    const int32_t size = frame->size;
    if (size > kRingSize || ring == nullptr) return -1;
    if (size > 0) {
        std::memcpy(ring, reinterpret_cast<const void*>(frame->address), static_cast<size_t>(size));
        s->raw_frame_address = reinterpret_cast<uint64_t>(ring);
    }
    std::atomic_ref<int32_t>(s->raw_frame_size).store(size, std::memory_order_release);
    if (auto* answer = answerEvent()) vontrix::platform::setEvent(answer);
    frame->result = s->raw_frame_result;
    return size;
}

VONTRIX_EXPORT int32_t Vontrix_AnalyseRawFrame(const char* key, VontrixRawFrame* frame) {
    VontrixProjectSlot* s = findProject(key, true);
    if (s == nullptr || frame == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    auto* ask = askEvent();
    if (ask == nullptr || !vontrix::platform::waitEvent(ask, rawFrameWaitMs()))
        return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
    char exactKey[41] = {};
    std::memcpy(exactKey, s->guid, 40);
    const int32_t r = Vontrix_CopyRawFrame2InputBuffer(exactKey, frame);
    return r == VONTRIX_RESULT_ERROR_GUID_NOT_FOUND ? r : VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_ReadRawFrameFromInputBuffer(const char* key, uint8_t* dest,
                                                           uint32_t size) {
    VontrixProjectSlot* s = findProject(key, false);
    VontrixSharedHeader* h = vontrix::table::header();
    const uint8_t* ring = vontrix::table::inputMapping();
    if (s == nullptr || h == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    auto* ask = askEvent();
    auto* answer = answerEvent();
    if (ask == nullptr || answer == nullptr || ring == nullptr) return -1;
    h->read_event = reinterpret_cast<uint64_t>(ask);
    h->write_event = reinterpret_cast<uint64_t>(answer);
    // An answer left for a reader that gave up or ended is not this request's frame.
    vontrix::platform::resetEvent(answer);
    vontrix::platform::setEvent(ask);
    const bool answered = vontrix::platform::waitEvent(answer, rawFrameWaitMs());
    vontrix::platform::resetEvent(ask);
    if (!answered) return -1;
    const int32_t got =
        std::atomic_ref<int32_t>(s->raw_frame_size).exchange(0, std::memory_order_acquire);
    // One whole frame of the size asked for, or none.
    if (got <= 0 || static_cast<uint32_t>(got) != size || dest == nullptr) return -1;
    std::memcpy(dest, ring, size);
    return static_cast<int32_t>(size);
}
