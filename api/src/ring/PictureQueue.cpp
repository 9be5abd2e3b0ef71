// The shared picture queue. Indices, fill and details live in the shared header; each entry's
// picture buffer is a shared-memory object of its own, mapped by each process on first use,
// so that a consumer process sees what a producer process wrote.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/SharedMemory.h"
#include "platform/SharedMutex.h"
#include "platform/SharedNames.h"
#include "table/SharedTable.h"
#include "vontrix/picture_queue.h"

namespace {

using vontrix::table::header;

constexpr int64_t kFillLockWaitMs = 200;
constexpr int64_t kStepMs = 2;

// Fill is changed and tested under "Lock_Mutex_PicQueueRead"; a held lock is waited for at
// most 200 ms, then the step runs without it.
class FillLock {
  public:
    // The lock is taken for the lifetime of the object. Callers are not told whether it was
    // obtained, because each of them goes on in both cases.
    FillLock() : m_mutex(vontrix::table::namedMutex(VONTRIX_PIC_QUEUE_MUTEX_NAME)) {
        m_held =
            m_mutex != nullptr && vontrix::platform::lockSharedMutex(m_mutex, kFillLockWaitMs) ==
                                      vontrix::platform::LockResult::Acquired;
    }
    ~FillLock() {
        if (m_held) vontrix::platform::unlockSharedMutex(m_mutex);
    }
    // A copy would release the same mutex a second time.
    FillLock(const FillLock&) = delete;
    FillLock& operator=(const FillLock&) = delete;

  private:
    vontrix::platform::SharedMutex* m_mutex;
    // Stays false when the mutex is missing or the lock attempt ends in anything but Acquired, so
    // the destructor releases only what this object took.
    bool m_held = false;
};

// Atomic access is needed in spite of the mutex: after a lock timeout two processes can change the
// fill at once, and a plain increment could then lose a picture.
std::atomic_ref<int32_t> fillOf(VontrixSharedHeader& h) {
    return std::atomic_ref<int32_t>(h.m_UsedPicQSize);
}

// The lock is released before the value is returned, so the result may be outdated at once. It
// also means that callers can go on to functions that take the lock themselves.
int32_t lockedFill(VontrixSharedHeader& h) {
    FillLock lock;
    return fillOf(h).load();
}

// Clamps the header's value to 1 up to the maximum, so that index arithmetic has at least one
// entry and stays inside the arrays; a stored 0 counts as 1.
int32_t queueSize(const VontrixSharedHeader& h) {
    const int32_t n = h.pic_queue_size;
    return n < 1 ? 1 : (n > VONTRIX_PIC_QUEUE_MAX ? VONTRIX_PIC_QUEUE_MAX : n);
}

// An index kept in the header, inside the queue even if the header was scribbled on.
int32_t inQueue(int32_t index, const VontrixSharedHeader& h) {
    return index >= 0 && index < queueSize(h) ? index : 0;
}

void step() { std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs)); }

// This process's view of entry index's picture buffer, mapped on first use; null when it
// cannot be mapped.
uint8_t* entryBuffer(int32_t index) {
    // Guards the table against two threads of this process mapping the same entry at once. It does
    // nothing between processes, which each have their own table.
    static std::mutex lock;
    // Never unmapped: threads of an exiting process may still copy from a buffer.
    static auto* buffers = new vontrix::platform::SharedMemory[VONTRIX_PIC_QUEUE_MAX];
    if (index < 0 || index >= VONTRIX_PIC_QUEUE_MAX) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    vontrix::platform::SharedMemory& m = buffers[index];
    if (m.data() == nullptr &&
        !m.open(vontrix::platform::sharedObjectName("picqueue." + std::to_string(index)),
                VONTRIX_PIC_QUEUE_ENTRY_BYTES))
        return nullptr;
    return static_cast<uint8_t*>(m.data());
}

// The key only has to name a known project. The entry itself is not tied to that project, so the
// index alone decides which one is used.
bool projectEntry(const char* key, int32_t index, const VontrixSharedHeader& h) {
    return vontrix::table::findProject(key, false) != nullptr && index >= 0 && index < queueSize(h);
}

// Widening before the multiplication keeps large sizes exact: 65536 by 65536 gives 4294967296,
// which 32 bits cannot hold.
int64_t planeBytes(int32_t lineSize, int32_t rows) {
    return static_cast<int64_t>(lineSize) * static_cast<int64_t>(rows);
}

}  // namespace

// Waits for room, not for a picture. The fill is tested before the timeout, so even a negative
// timeout gets one test.
VONTRIX_EXPORT int32_t Vontrix_WaitForFrameQueue(int32_t timeout_ms, int32_t strict) {
    VontrixSharedHeader* h = header();
    if (h == nullptr) return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
    // The time is counted in nominal steps, not read from a clock, so slow sleeps and lock waits
    // make the real wait longer. A timeout of 10 gives up when the count reaches 12, after six
    // sleeps.
    for (int64_t counted = 0;; counted += kStepMs) {
        if (lockedFill(*h) < queueSize(*h)) {
            // With room in the queue but continue_flag at 0, a strict caller is refused at once
            // instead of waiting out the timeout.
            if (std::atomic_ref<uint32_t>(h->continue_flag).load() != 0) return VONTRIX_RESULT_OK;
            return strict != 0 ? VONTRIX_RESULT_DECODING_NOT_FINISHED_YET : VONTRIX_RESULT_OK;
        }
        if (counted > timeout_ms) return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
        step();
    }
}

// Claims the next entry for a producer. The fill does not change here: the picture becomes visible
// to consumers only with Vontrix_PutFrame2Queue, so buffer and details have to be filled in before
// that call.
VONTRIX_EXPORT int32_t Vontrix_GetFrameQueue(uint64_t* buffer, uint32_t* index,
                                             int32_t timeout_ms) {
    if (Vontrix_WaitForFrameQueue(timeout_ms, 0) != VONTRIX_RESULT_OK)
        return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
    // The wait reports OK only after it has found a header.
    VontrixSharedHeader& h = *header();
    const int32_t at = inQueue(h.pic_queue_get_index, h);
    if (index != nullptr) *index = static_cast<uint32_t>(at);
    if (buffer != nullptr) *buffer = reinterpret_cast<uint64_t>(entryBuffer(at));
    h.pic_queue_get_index = at + 1 < queueSize(h) ? at + 1 : 0;
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetDecFrameDetails(const char* key, int32_t index,
                                                  const uint64_t* planes, const int32_t* line_sizes,
                                                  const int32_t* rows, uint32_t picture_size,
                                                  uint32_t producer_value,
                                                  const VontrixPictureDetails* details) {
    VontrixSharedHeader* h = header();
    if (h == nullptr || !projectEntry(key, index, *h)) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixPictureDetails& e = h->decoded_pictures[index];
    // All ones in both values selects a partial update: producer_value_64 alone is replaced, and
    // the planes, sizes and text stay as they were.
    if (picture_size == 0xFFFFFFFFu && producer_value == 0xFFFFFFFFu) {
        if (details != nullptr) e.producer_value_64 = details->producer_value_64;
        return VONTRIX_RESULT_OK;
    }
    const int32_t lines[2] = {line_sizes ? line_sizes[0] : 0, line_sizes ? line_sizes[1] : 0};
    const int32_t heights[2] = {rows ? rows[0] : 0, rows ? rows[1] : 0};
    // A consumer copies picture_size bytes and reads the planes from the entry's buffer: a
    // picture that does not fit would read past it.
    const int64_t layout = planeBytes(lines[0], heights[0]) + 2 * planeBytes(lines[1], heights[1]);
    if (picture_size > VONTRIX_PIC_QUEUE_ENTRY_BYTES || lines[0] < 0 || lines[1] < 0 ||
        heights[0] < 0 || heights[1] < 0 || layout > VONTRIX_PIC_QUEUE_ENTRY_BYTES)
        return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    // These are stored as the caller gave them. A consumer that reads in place gets them replaced
    // by addresses in its own mapping.
    for (int p = 0; p < 3; ++p) e.planes[p] = planes != nullptr ? planes[p] : 0;
    e.luma_line_size = lines[0];
    e.chroma_line_size = lines[1];
    e.luma_rows = heights[0];
    e.chroma_rows = heights[1];
    e.picture_size = static_cast<int32_t>(picture_size);
    e.producer_size_value = producer_value;
    const VontrixPictureDetails none{};
    const VontrixPictureDetails& d = details != nullptr ? *details : none;
    e.producer_value_52 = d.producer_value_52;
    e.producer_value_56 = d.producer_value_56;
    e.producer_value_64 = d.producer_value_64;
    e.producer_value_72 = d.producer_value_72;
    e.producer_value_80 = d.producer_value_80;
    // Stopping one byte short leaves room for the terminator, and clearing the rest removes what a
    // longer earlier text left behind.
    const size_t n = strnlen(d.text, sizeof e.text - 1);
    std::memcpy(e.text, d.text, n);
    std::memset(e.text + n, 0, sizeof e.text - n);
    return VONTRIX_RESULT_OK;
}

// Publishes a picture by raising the fill. The queue size is not tested here; producers wait for
// room when they claim an entry. The reported fill includes the new picture.
VONTRIX_EXPORT int32_t Vontrix_PutFrame2Queue(uint32_t* fill) {
    VontrixSharedHeader* h = header();
    if (h == nullptr) return VONTRIX_RESULT_OK;
    FillLock lock;
    const int32_t now = fillOf(*h).fetch_add(1) + 1;
    if (fill != nullptr) *fill = static_cast<uint32_t>(now);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetFrameQueueStatus(uint32_t* fill, uint32_t* size) {
    VontrixSharedHeader* h = header();
    if (fill != nullptr) *fill = h != nullptr ? static_cast<uint32_t>(lockedFill(*h)) : 0;
    if (size != nullptr) *size = h != nullptr ? static_cast<uint32_t>(h->pic_queue_size) : 0;
    return VONTRIX_RESULT_OK;
}

// Hands out the oldest picture. With copy set it is copied to dest and removed; without it the
// caller gets plane addresses inside the shared buffer, and the picture stays queued until
// Vontrix_RemoveDecodedFrameFromQueue is called.
VONTRIX_EXPORT int32_t Vontrix_GetDecodedFrame(uint8_t* dest, VontrixPictureDetails* details,
                                               int32_t timeout_ms, uint64_t, uint32_t* index,
                                               uint64_t, int32_t copy) {
    VontrixSharedHeader* h = header();
    if (h == nullptr) return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
    if (details == nullptr) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    // A timeout of -1 only peeks: one test of the fill, then the details alone, with nothing
    // copied or removed.
    if (timeout_ms == -1) {
        if (lockedFill(*h) <= 0) return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
    } else {
        for (int64_t counted = 0; lockedFill(*h) <= 0; counted += kStepMs) {
            if (counted >= timeout_ms) return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
            step();
        }
    }
    // details is input as well as output: it brings the picture shape the caller expects, which
    // must be saved before the entry overwrites it.
    const int32_t wantedLine = details->luma_line_size;
    const int32_t wantedRows = details->luma_rows;
    const int32_t at = inQueue(h->pic_queue_read_index, *h);
    *details = h->decoded_pictures[at];
    if (timeout_ms == -1 || dest == nullptr) return VONTRIX_RESULT_OK;
    uint8_t* buffer = entryBuffer(at);
    if (buffer == nullptr) return 1;
    if (copy != 0) {
        // On a different shape nothing is copied and the picture stays queued. The details already
        // show the real shape, so the caller can adapt dest and call again.
        if (details->luma_line_size != wantedLine || details->luma_rows != wantedRows)
            return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
        const int32_t size = details->picture_size;
        if (size > 0) std::memcpy(dest, buffer, static_cast<size_t>(size));
        // Removal comes after the copy because it lowers the fill, which can let a waiting
        // producer go on.
        Vontrix_RemoveDecodedFrameFromQueue();
        std::printf("Vontrix_RemoveDecodedFrameFromQueue END - m_UsedPicQSize:%d\n",
                    lockedFill(*h));
    } else {
        const int64_t luma = planeBytes(details->luma_line_size, details->luma_rows);
        const int64_t chroma = planeBytes(details->chroma_line_size, details->chroma_rows);
        details->planes[0] = reinterpret_cast<uint64_t>(buffer);
        // The planes lie back to back. With 1920 by 1080 luma and 960 by 540 chroma they start at
        // 0, 2073600 and 2592000.
        details->planes[1] = reinterpret_cast<uint64_t>(buffer + luma);
        details->planes[2] = reinterpret_cast<uint64_t>(buffer + luma + chroma);
    }
    if (index != nullptr) *index = static_cast<uint32_t>(h->pic_queue_read_index);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_RemoveDecodedFrameFromQueue(void) {
    VontrixSharedHeader* h = header();
    if (h == nullptr) return VONTRIX_RESULT_OK;
    FillLock lock;
    // Removing from an empty queue would leave a negative fill, and the next consumer would
    // take a stale entry for a published one.
    if (fillOf(*h).load() <= 0) return VONTRIX_RESULT_OK;
    const int32_t at = inQueue(h->pic_queue_read_index, *h);
    // The index wraps at the queue size: in a queue of 4, entry 3 is followed by entry 0.
    h->pic_queue_read_index = at + 1 < queueSize(*h) ? at + 1 : 0;
    fillOf(*h).fetch_sub(1);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetPicBuffer(const char* key, uint64_t* buffer, int32_t index) {
    VontrixSharedHeader* h = header();
    if (h == nullptr || !projectEntry(key, index, *h)) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (buffer != nullptr) *buffer = reinterpret_cast<uint64_t>(entryBuffer(index));
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_ResetFrameQueue(void) {
    VontrixSharedHeader* h = header();
    if (h == nullptr) return VONTRIX_RESULT_OK;
    FillLock lock;
    fillOf(*h).store(0);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetPicQueueSize(int32_t size) {
    VontrixSharedHeader* h = header();
    if (h == nullptr || size < 1 || size > VONTRIX_PIC_QUEUE_MAX)
        return VONTRIX_RESULT_RESULT_ERROR;
    // A new size restarts the queue. An old index could lie outside a smaller queue, so both
    // return to 0, and the pictures still queued are dropped with the fill.
    FillLock lock;
    h->pic_queue_size = size;
    h->pic_queue_read_index = 0;
    h->pic_queue_get_index = 0;
    fillOf(*h).store(0);
    return VONTRIX_RESULT_OK;
}
