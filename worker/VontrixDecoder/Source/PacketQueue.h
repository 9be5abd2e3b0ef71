// Packet queues between the reading thread and the decoders, and the clocks that time
// display and listening.
#pragma once

#include "InputState.h"

constexpr int kPacketNodeOverhead = 104;  // bytes each node counts besides its payload

// The process-wide flush packet: its data pointer points to itself.
AVPacket* flush_packet();
bool is_flush_packet(const AVPacket* pkt);

void packet_queue_init(PacketQueue* q);
void packet_queue_start(PacketQueue* q);
// Takes ownership of pkt on success and on failure (freed then), except the flush packet.
int packet_queue_put(PacketQueue* q, AVPacket* pkt);
int packet_queue_put_nullpacket(PacketQueue* q, int stream_index);
void packet_queue_abort(PacketQueue* q);
void packet_queue_flush(PacketQueue* q);
void packet_queue_destroy(PacketQueue* q);
// Takes the first packet: 1 with a packet (*pkt owned by the caller), 0 when empty and not
// blocking, -1 when aborted. A blocking take waits until a packet comes or the queue aborts.
int packet_queue_get(PacketQueue* q, AVPacket** pkt, bool block, int* serial);

// Clocks.
double now_seconds();
void init_clock(Clock* c, const std::atomic<int>* queue_serial);
double clock_time(const Clock* c);
void set_clock_at(Clock* c, double value, int serial, double time);
void set_clock(Clock* c, double value, int serial);
void set_clock_speed(Clock* c, double speed);
void sync_clock_to_slave(Clock* c, const Clock* other);

// The clock the others follow, chosen by the run's sync mode and the streams that are open.
enum SyncType : int { kSyncAudioMaster = 0, kSyncVideoMaster = 1, kSyncExternalClock = 2 };
int master_sync_type(const InputState* is);
double master_clock_time(const InputState* is);
