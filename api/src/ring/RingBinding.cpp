// Which project writes the machine's input ring for which ASI port, and who reads it; and the
// worker's realtime status line.
#include <cstring>

#include "platform/Process.h"
#include "ring/RingWriter.h"
#include "table/SharedTable.h"
#include "vontrix/input_ring.h"

namespace {

using vontrix::table::numSlots;
using vontrix::table::slotAt;

struct RingBinding {
    uint64_t serial;
    uint32_t type_number;
    uint32_t port;
    uint32_t reader_count;
    uint32_t writer_flag;
    uint32_t reader_flag;
    uint32_t reserved;
};
static_assert(sizeof(RingBinding) == VONTRIX_RING_BINDING_SIZE);

RingBinding& binding(VontrixProjectSlot& s) {
    return *reinterpret_cast<RingBinding*>(s.ring_binding);
}

bool samePort(const RingBinding& b, uint64_t serial, uint32_t type, uint32_t port) {
    return b.serial == serial && b.type_number == type && b.port == port;
}

void bind(RingBinding& b, uint64_t serial, uint32_t type, uint32_t port) {
    b.serial = serial;
    b.type_number = type;
    b.port = port;
}

// A ring readers may join: its writer is no single-frame run.
bool readable(VontrixProjectSlot& s, uint64_t serial, uint32_t type, uint32_t port) {
    return s.use_count != 0 && s.ring_owner >= 1 && s.is_frame_store == 0 &&
           samePort(binding(s), serial, type, port);
}

bool writesRing(VontrixProjectSlot& s) {
    return s.use_count != 0 && s.ring_owner >= 1 && binding(s).writer_flag != 0;
}

// Readers bound to the port, frame-store runs aside (they never detach).
uint32_t readersOf(uint64_t serial, uint32_t type, uint32_t port) {
    uint32_t n = 0;
    for (int32_t i = 0; i < numSlots(); ++i) {
        VontrixProjectSlot& s = *slotAt(i);
        if (s.use_count != 0 && s.ring_user != 0 && samePort(binding(s), serial, type, port)) ++n;
    }
    return n;
}

}  // namespace

namespace vontrix::ring {

bool ringWriterGone() {
    bool gone = false;
    for (int32_t i = 0; i < numSlots(); ++i) {
        VontrixProjectSlot& s = *slotAt(i);
        if (!writesRing(s) || !vontrix::table::recordsWorker(s)) continue;
        // An older writer's project may stay open after its worker ended: the live one counts.
        if (vontrix::platform::isAlive(vontrix::table::recordedWorker(s))) return false;
        gone = true;
    }
    return gone;
}

}  // namespace vontrix::ring

VONTRIX_EXPORT int32_t Vontrix_IncrRingBufferUse(uint64_t serial, uint32_t type_number,
                                                 uint32_t port) {
    int32_t found = -1;
    for (int32_t i = 0; i < numSlots(); ++i) {
        VontrixProjectSlot& s = *slotAt(i);
        if (!readable(s, serial, type_number, port)) continue;
        ++binding(s).reader_count;
        ++s.ring_owner;
        found = i;
    }
    return found;
}

VONTRIX_EXPORT int32_t Vontrix_DecrRingBufferUse(int32_t slot_index) {
    VontrixProjectSlot* reader = slotAt(slot_index);
    if (reader == nullptr || reader->ring_user == 0) return -1;
    RingBinding& r = binding(*reader);
    reader->ring_user = 0;
    r.reader_flag = 0;
    int32_t found = -1;
    for (int32_t i = 0; i < numSlots(); ++i) {
        VontrixProjectSlot& s = *slotAt(i);
        if (s.use_count == 0 || s.ring_owner < 1 ||
            !samePort(binding(s), r.serial, r.type_number, r.port))
            continue;
        if (binding(s).reader_count > 0) --binding(s).reader_count;
        if (s.ring_owner > 1) --s.ring_owner;
        found = i;
    }
    return found;
}

VONTRIX_EXPORT int32_t Vontrix_SetRingBufferProject(const char* key, uint64_t serial,
                                                    uint32_t type_number, uint32_t port,
                                                    int32_t role) {
    const int32_t index = vontrix::table::findSlot(key, false);
    if (index < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& me = *slotAt(index);
    if (role == 2) {
        // A project joins once: its format probe and its run bind the same slot.
        if (me.ring_user != 0) {
            if (samePort(binding(me), serial, type_number, port)) return VONTRIX_RESULT_OK;
            Vontrix_DecrRingBufferUse(index);
        }
        if (me.is_frame_store != 0) {
            // A frame-store run reads the ring without keeping its writer.
            for (int32_t i = 0; i < numSlots(); ++i)
                if (readable(*slotAt(i), serial, type_number, port)) return VONTRIX_RESULT_OK;
            return -1;
        }
        if (Vontrix_IncrRingBufferUse(serial, type_number, port) < 0) return -1;
        me.ring_user = 1;
        binding(me).reader_flag = 1;
        bind(binding(me), serial, type_number, port);
        return VONTRIX_RESULT_OK;
    }
    // The machine has one ring: a live writer for another port keeps it.
    for (int32_t i = 0; i < numSlots(); ++i) {
        VontrixProjectSlot& s = *slotAt(i);
        if (i != index && writesRing(s) && !samePort(binding(s), serial, type_number, port))
            return VONTRIX_RESULT_DTAPI_ERROR_PORT_ALREADY_IN_USE;
    }
    // The writer's stream starts now: readers no longer take the end or the bytes of an
    // earlier stream for this one's. The run after the format probe registers again: readers
    // that joined meanwhile stay.
    vontrix::ring::startStream();
    const uint32_t readers = readersOf(serial, type_number, port);
    me.ring_owner = 1 + readers;
    binding(me).reader_count = readers;
    binding(me).writer_flag = 1;
    bind(binding(me), serial, type_number, port);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetRealtimeStatusInfo(const char* key, const char* text) {
    VontrixProjectSlot* s = vontrix::table::findProject(key, false);
    if (s == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    const size_t n = text != nullptr ? strnlen(text, sizeof s->status_text - 1) : 0;
    if (n > 0) std::memcpy(s->status_text, text, n);
    std::memset(s->status_text + n, 0, sizeof s->status_text - n);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetRealtimeStatusInfo(const char* key, char* out) {
    const VontrixProjectSlot* s = vontrix::table::findProject(key, false);
    if (s == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (out != nullptr) {
        const size_t n = strnlen(s->status_text, sizeof s->status_text - 1);
        std::memcpy(out, s->status_text, n);
        out[n] = 0;
    }
    return VONTRIX_RESULT_OK;
}
