/*
 * Passes packets between threads through a locked linked list and keeps the clocks that playback
 * is timed by. Each flush marker raises the queue's serial, and every node is stamped with the
 * serial at its time of queuing, so packets from before a flush can be told from later ones. A
 * clock tied to a queue reads NAN once its serial differs from the queue's. A queue starts out
 * aborted and takes packets only after packet_queue_start.
 */
#include "PacketQueue.h"

#include <cmath>

extern "C" {
#include <libavutil/time.h>
}

AVPacket* flush_packet() {
    static AVPacket* flush = [] {
        AVPacket* p = av_packet_alloc();
        // Pointing data at the packet itself gives a value that no real packet's buffer has, and
        // copies of the marker are recognised by it too.
        p->data = reinterpret_cast<uint8_t*>(p);
        return p;
    }();
    return flush;
}

bool is_flush_packet(const AVPacket* pkt) {
    return pkt && pkt->data == reinterpret_cast<uint8_t*>(flush_packet());
}

// Takes no lock, so it must run before other threads use the queue.
void packet_queue_init(PacketQueue* q) {
    q->first = q->last = nullptr;
    q->packet_count = 0;
    q->byte_size = 0;
    q->serial = 0;
    q->aborted = 1;
}

void packet_queue_start(PacketQueue* q) {
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->aborted = 0;
    }
    // Queued after the lock is released, since packet_queue_put takes the same mutex. On a new
    // queue this marker raises the serial from 0 to 1.
    packet_queue_put(q, flush_packet());
}

// The caller must hold q->mutex.
static int put_locked(PacketQueue* q, AVPacket* pkt) {
    if (q->aborted) return -1;
    auto* node = new (std::nothrow) PacketNode{pkt, nullptr, 0};
    if (!node) return -1;
    // Raised before the node is stamped, so the marker already carries the new serial.
    if (is_flush_packet(pkt)) q->serial++;
    node->serial = q->serial;
    if (q->last)
        q->last->next = node;
    else
        q->first = node;
    q->last = node;
    q->packet_count++;
    q->byte_size += (is_flush_packet(pkt) ? 0 : pkt->size) + kPacketNodeOverhead;
    q->cond.notify_all();
    return 0;
}

// Takes over the packet even on failure, when it is freed here; only the shared flush marker is
// spared.
int packet_queue_put(PacketQueue* q, AVPacket* pkt) {
    bool flush = is_flush_packet(pkt);
    if (!flush && pkt->size && av_packet_make_refcounted(pkt) < 0) {
        av_packet_free(&pkt);
        return -1;
    }
    int ret;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        ret = put_locked(q, pkt);
    }
    if (ret < 0 && !flush) av_packet_free(&pkt);
    return ret;
}

// A packet without data tells an FFmpeg decoder to drain the frames it still holds.
int packet_queue_put_nullpacket(PacketQueue* q, int stream_index) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return -1;
    pkt->stream_index = stream_index;
    return packet_queue_put(q, pkt);
}

void packet_queue_abort(PacketQueue* q) {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->aborted = 1;
    // Wakes takers blocked in packet_queue_get, which then see the flag and return -1.
    q->cond.notify_all();
}

// Drops the queued packets but leaves the serial and the abort flag as they are.
void packet_queue_flush(PacketQueue* q) {
    std::lock_guard<std::mutex> lock(q->mutex);
    for (PacketNode* n = q->first; n;) {
        PacketNode* next = n->next;
        if (!is_flush_packet(n->pkt)) av_packet_free(&n->pkt);
        delete n;
        n = next;
    }
    q->first = q->last = nullptr;
    q->packet_count = 0;
    q->byte_size = 0;
}

void packet_queue_destroy(PacketQueue* q) { packet_queue_flush(q); }

// Returns 1 with a packet, 0 when the queue is empty and block is false, or -1 after an abort,
// even if packets remain.
int packet_queue_get(PacketQueue* q, AVPacket** pkt, bool block, int* serial) {
    std::unique_lock<std::mutex> lock(q->mutex);
    for (;;) {
        if (q->aborted) return -1;
        if (PacketNode* n = q->first) {
            q->first = n->next;
            if (!q->first) q->last = nullptr;
            q->packet_count--;
            q->byte_size -= (is_flush_packet(n->pkt) ? 0 : n->pkt->size) + kPacketNodeOverhead;
            if (is_flush_packet(n->pkt)) {
                // Hand out a marker packet that the taker may free like any other.
                AVPacket* marker = av_packet_alloc();
                if (marker) marker->data = n->pkt->data;
                *pkt = marker;
            } else {
                *pkt = n->pkt;
            }
            if (serial) *serial = n->serial;
            delete n;
            if (!*pkt) return -1;
            return 1;
        }
        if (!block) return 0;
        // The loop checks again after waking, as another taker may have emptied the queue first.
        q->cond.wait(lock);
    }
}

double now_seconds() { return av_gettime_relative() / 1000000.0; }

void init_clock(Clock* c, const std::atomic<int>* queue_serial) {
    c->speed = 1.0;
    c->stopped = 0;
    c->queue_serial = queue_serial;
    // Serial -1 matches no queue serial, so a clock tied to a queue reads NAN until it is first
    // set.
    set_clock(c, NAN, -1);
}

double clock_time(const Clock* c) {
    if (c->queue_serial && *c->queue_serial != c->serial) return NAN;
    if (c->stopped) return c->time;
    double t = now_seconds();
    // A clock set to 10 at time 100 has drift -90; at time 102 it reads 12 at speed 1, and 12 - 2
    // * 0.5 = 11 at speed 0.5.
    return c->drift + t - (t - c->last_update) * (1.0 - c->speed);
}

void set_clock_at(Clock* c, double value, int serial, double time) {
    c->time = value;
    c->last_update = time;
    c->drift = value - time;
    c->serial = serial;
}

void set_clock(Clock* c, double value, int serial) {
    set_clock_at(c, value, serial, now_seconds());
}

void set_clock_speed(Clock* c, double speed) {
    // Setting the clock to its current reading first keeps the new speed from applying to time
    // already passed.
    set_clock(c, clock_time(c), c->serial);
    c->speed = speed;
}

void sync_clock_to_slave(Clock* c, const Clock* other) {
    double mine = clock_time(c);
    double theirs = clock_time(other);
    // Differences of up to 10 seconds are left alone, and an unset other clock changes nothing.
    if (!std::isnan(theirs) && (std::isnan(mine) || std::fabs(mine - theirs) > 10.0))
        set_clock(c, theirs, other->serial);
}

// The preferred stream may be absent: mode 1 then falls back from video to audio, mode 0 from
// audio to the external clock, and mode -1 tries audio, video and external in turn.
int master_sync_type(const InputState* is) {
    switch (is->sync_mode) {
        case 1:
            return is->video_st ? kSyncVideoMaster : kSyncAudioMaster;
        case 0:
            return is->audio_st ? kSyncAudioMaster : kSyncExternalClock;
        case -1:
            return is->audio_st   ? kSyncAudioMaster
                   : is->video_st ? kSyncVideoMaster
                                  : kSyncExternalClock;
        default:
            return kSyncExternalClock;
    }
}

// The result is NAN while the chosen clock is unset or out of date.
double master_clock_time(const InputState* is) {
    switch (master_sync_type(is)) {
        case kSyncVideoMaster:
            return clock_time(&is->vidclk);
        case kSyncAudioMaster:
            return clock_time(&is->audclk);
        default:
            return clock_time(&is->extclk);
    }
}
