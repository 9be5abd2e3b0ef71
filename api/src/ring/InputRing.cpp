// The byte ring in "dllmemfilemap" and its request-mode hand-over. Stream byte n of the
// current stream lies at ring offset n mod 2 MiB: a stream starts at the ring start and the
// writer appends without gaps, so a reader needs only its own count to find its bytes. Before
// each piece of at most 512 KiB the writer announces how far it is about to write
// (write_reserve) and publishes the count after it: bytes at or after write_reserve - 2 MiB
// are intact. A reader whose bytes are gone, or that is ahead of a restarted stream, resyncs
// 1 MiB behind the writer, which leaves it room to catch up. A block larger than the ring
// keeps intact while the writer works (over 1.5 MiB) is taken as it comes in, piece by piece.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/SharedEvent.h"
#include "ring/RingWriter.h"
#include "ring/WaitSetting.h"
#include "table/SharedTable.h"
#include "vontrix/input_ring.h"

namespace {

using vontrix::table::header;
using vontrix::table::inputMapping;

constexpr int64_t kRingSize = VONTRIX_INPUT_RING_SIZE;
constexpr int64_t kResyncBehind = 0x100000;
constexpr int32_t kPiece = 0x80000;  // bytes written before the counters are published
constexpr auto kWriterCheckEvery = std::chrono::milliseconds(250);  // while a reader starves
constexpr int64_t kWaitWhole = kRingSize - kPiece;  // larger blocks are taken as they come
constexpr auto kGrowingPoll = std::chrono::milliseconds(1);
constexpr auto kGrowingStall = std::chrono::milliseconds(2000);  // no new bytes: give up for now

std::atomic_ref<int64_t> sharedTotal(VontrixSharedHeader& h) {
    return std::atomic_ref<int64_t>(h.feed.total_bytes);
}
std::atomic_ref<int32_t> sharedSinceWrap(VontrixSharedHeader& h) {
    return std::atomic_ref<int32_t>(h.feed.bytes_since_wrap);
}
std::atomic_ref<uint32_t> sharedEnd(VontrixSharedHeader& h) {
    return std::atomic_ref<uint32_t>(h.feed.end_of_input);
}
std::atomic_ref<int64_t> sharedReserve(VontrixSharedHeader& h) {
    return std::atomic_ref<int64_t>(h.write_reserve);
}

// True while the bytes from stream position `from` on are not being overwritten: read after
// the bytes were copied.
bool intactFrom(VontrixSharedHeader& h, int64_t from) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return sharedReserve(h).load(std::memory_order_relaxed) <= from + kRingSize;
}

// Copies size bytes from ring offset `from`, wrapping once at the ring end.
void copyOut(uint8_t* dest, const uint8_t* ring, int64_t from, int64_t size) {
    const int64_t first = std::min(size, kRingSize - from);
    std::memcpy(dest, ring + from, static_cast<size_t>(first));
    if (first < size) std::memcpy(dest + first, ring, static_cast<size_t>(size - first));
}

bool g_isWriter = false;  // this process has started a stream
int64_t g_writeOffset = 0;

// A new writer starts a new stream at the ring start.
void startStreamOnce(VontrixSharedHeader& h) {
    if (g_isWriter) return;
    g_isWriter = true;
    g_writeOffset = 0;
    sharedEnd(h).store(0);
    sharedSinceWrap(h).store(0);
    sharedReserve(h).store(0);
    sharedTotal(h).store(0, std::memory_order_release);
}

// A reader's count resynced behind the writer: the gap is logged, the reader goes on from there.
int64_t resyncedCount(int64_t readerCount, int64_t total) {
    const int64_t count = std::max<int64_t>(0, total - kResyncBehind);
    std::fprintf(stderr, "input ring: reader at %lld resyncs to %lld (writer at %lld)\n",
                 static_cast<long long>(readerCount), static_cast<long long>(count),
                 static_cast<long long>(total));
    return count;
}

bool readerOutOfStep(VontrixSharedHeader& h, int64_t count, int64_t total) {
    return count > total || sharedReserve(h).load(std::memory_order_acquire) > count + kRingSize;
}

// A reader waiting for bytes of a writer that is gone gets the end mark the writer never
// wrote. Looked at now and then: it reads the process table.
bool writerLeftWithoutEnd(VontrixSharedHeader& h) {
    static std::atomic<int64_t> lastCheck{0};
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    int64_t last = lastCheck.load();
    if (now - last < std::chrono::steady_clock::duration(kWriterCheckEvery).count() ||
        !lastCheck.compare_exchange_strong(last, now))
        return false;
    if (!vontrix::ring::ringWriterGone()) return false;
    sharedEnd(h).store(1, std::memory_order_release);
    return true;
}

// A block too large to wait for whole: its bytes are copied while they come in, each piece
// soon after it was written, so the writer never catches up with the oldest of them. Returns
// size, -1 (bytes lost: resynced; or no new bytes for a while: asked again later from the same
// count) or -2 (end of input).
int32_t readGrowing(VontrixSharedHeader& h, uint8_t* ring, uint8_t* dest, uint64_t* position,
                    int32_t size, VontrixFeedState& mine) {
    const int64_t count = mine.total_bytes;
    int64_t done = 0;
    auto lastNew = std::chrono::steady_clock::now();
    for (;;) {
        const int64_t total = sharedTotal(h).load(std::memory_order_acquire);
        if (total < count) return -1;  // a new stream began: the next call resyncs
        const int64_t upTo = std::min<int64_t>(total, count + size);
        if (upTo > count + done) {
            const int64_t from = count + done;
            copyOut(dest + done, ring, from % kRingSize, upTo - from);
            if (!intactFrom(h, from)) {
                mine.total_bytes = resyncedCount(count, sharedTotal(h).load());
                *position = reinterpret_cast<uint64_t>(ring + mine.total_bytes % kRingSize);
                return -1;
            }
            done = upTo - count;
            lastNew = std::chrono::steady_clock::now();
        }
        if (done == size) break;
        if (sharedEnd(h).load(std::memory_order_acquire) == 1 || writerLeftWithoutEnd(h)) return -2;
        if (std::chrono::steady_clock::now() - lastNew > kGrowingStall) return -1;
        std::this_thread::sleep_for(kGrowingPoll);
    }
    mine.total_bytes = count + size;
    *position = reinterpret_cast<uint64_t>(ring + mine.total_bytes % kRingSize);
    return size;
}

int32_t readRealtime(VontrixSharedHeader& h, uint8_t* ring, uint8_t* dest, uint64_t* position,
                     int32_t size, VontrixFeedState& mine) {
    int64_t total = sharedTotal(h).load(std::memory_order_acquire);
    if (*position == 0) mine.total_bytes = 0;
    if (readerOutOfStep(h, mine.total_bytes, total))
        mine.total_bytes = resyncedCount(mine.total_bytes, total);
    const int64_t count = mine.total_bytes;
    *position = reinterpret_cast<uint64_t>(ring + count % kRingSize);
    if (count + size > total) {
        if (size > kWaitWhole) return readGrowing(h, ring, dest, position, size, mine);
        return writerLeftWithoutEnd(h) ? -2 : -1;
    }
    copyOut(dest, ring, count % kRingSize, size);
    // The writer may have overwritten the bytes while they were copied: then they are dropped.
    total = sharedTotal(h).load(std::memory_order_acquire);
    if (count > total || !intactFrom(h, count)) {
        mine.total_bytes = resyncedCount(count, total);
        *position = reinterpret_cast<uint64_t>(ring + mine.total_bytes % kRingSize);
        return -1;
    }
    mine.total_bytes = count + size;
    *position = reinterpret_cast<uint64_t>(ring + mine.total_bytes % kRingSize);
    return size;
}

int32_t readOnRequest(VontrixSharedHeader& h, uint8_t* ring, uint8_t* dest, uint64_t* position,
                      int32_t size, VontrixFeedState& mine) {
    using namespace vontrix::platform;
    std::atomic_ref<uint64_t>(h.read_reply_flag).store(0);
    h.read_request_size = size;
    SharedEvent* ask = vontrix::table::namedEvent(VONTRIX_READ_EVENT_NAME, false);
    SharedEvent* answer = vontrix::table::namedEvent(VONTRIX_WRITE_EVENT_NAME, false);
    if (ask == nullptr || answer == nullptr) return -1;
    h.read_event = reinterpret_cast<uint64_t>(ask);
    h.write_event = reinterpret_cast<uint64_t>(answer);
    // An answer that came after an earlier request gave up belongs to that request.
    resetEvent(answer);
    setEvent(ask);
    // Without an answer the ring start holds an older block: nothing is handed out.
    if (!waitEvent(answer, vontrix::ring::waitSettingMs("VONTRIX_REQUEST_WAIT_MS", 40000))) {
        resetEvent(ask);
        return -1;
    }
    const int64_t count = mine.total_bytes;
    std::memcpy(&mine, &h.feed, sizeof mine);
    std::memcpy(dest, ring, static_cast<size_t>(size));
    mine.total_bytes = count + size;
    *position = reinterpret_cast<uint64_t>(ring);
    return size;
}

// Appends one piece at the write position, wrapping once at the ring end, then publishes it.
void writePiece(VontrixSharedHeader& h, uint8_t* ring, const uint8_t* piece, int32_t size) {
    sharedReserve(h).store(sharedTotal(h).load() + size, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const int64_t first = std::min<int64_t>(size, kRingSize - g_writeOffset);
    std::memcpy(ring + g_writeOffset, piece, static_cast<size_t>(first));
    int32_t sinceWrap = sharedSinceWrap(h).load() + size;
    if (first < size) {
        std::memcpy(ring, piece + first, static_cast<size_t>(size - first));
        g_writeOffset = size - first;
        sinceWrap = static_cast<int32_t>(size - first);
        std::printf("Vontrix_CopyData2InputBuffer ... LOOP .............LOOP ............Loop\n");
    } else {
        g_writeOffset += size;
    }
    sharedSinceWrap(h).store(sinceWrap, std::memory_order_release);
    sharedTotal(h).fetch_add(size, std::memory_order_release);
}

}  // namespace

void vontrix::ring::startStream() {
    if (VontrixSharedHeader* h = header()) startStreamOnce(*h);
}

VONTRIX_EXPORT int32_t Vontrix_CopyData2InputBuffer(const uint8_t* block, int32_t size) {
    VontrixSharedHeader* h = header();
    uint8_t* ring = inputMapping();
    if (h == nullptr || ring == nullptr) return -1;
    startStreamOnce(*h);
    if (size == -1) {
        sharedEnd(*h).store(1, std::memory_order_release);
        return 0;
    }
    if (size < 0 || size > kRingSize || (size > 0 && block == nullptr)) return -1;
    if (h->realtime_buffer_mode == 0) {
        g_writeOffset = 0;
        writePiece(*h, ring, block, size);
    } else {
        for (int32_t done = 0; done < size; done += kPiece)
            writePiece(*h, ring, block + done, std::min<int32_t>(kPiece, size - done));
    }
    return size;
}

VONTRIX_EXPORT int32_t Vontrix_ReadDataFromInputBuffer(uint8_t* dest, uint64_t* position,
                                                       int32_t size, uint64_t,
                                                       VontrixFeedState* state) {
    VontrixSharedHeader* h = header();
    uint8_t* ring = inputMapping();
    if (h == nullptr || ring == nullptr || position == nullptr || state == nullptr) return -1;
    if (sharedEnd(*h).load(std::memory_order_acquire) == 1) return -2;
    if (size < 0 || size > kRingSize || (size > 0 && dest == nullptr)) return -1;
    return h->realtime_buffer_mode != 0 ? readRealtime(*h, ring, dest, position, size, *state)
                                        : readOnRequest(*h, ring, dest, position, size, *state);
}

VONTRIX_EXPORT int32_t Vontrix_CopyData2InputBufferAudio(const uint8_t*, int32_t) { return 0; }

VONTRIX_EXPORT int32_t Vontrix_ReadDataFromInputBuffer_Audio(uint8_t*, uint64_t*, int32_t) {
    return 0;
}

VONTRIX_EXPORT int32_t Vontrix_SetRealtimeBufferMode(uint32_t mode) {
    if (VontrixSharedHeader* h = header())
        std::atomic_ref<uint32_t>(h->realtime_buffer_mode).store(mode);
    return 0;
}

VONTRIX_EXPORT int32_t Vontrix_GetRealtimeBufferMode(uint32_t* mode) {
    VontrixSharedHeader* h = header();
    if (mode != nullptr)
        *mode = h != nullptr ? std::atomic_ref<uint32_t>(h->realtime_buffer_mode).load() : 0;
    return 0;
}
