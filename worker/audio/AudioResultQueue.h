// Queue of audio analysis results between the audio checks and the result writer: pushes and
// drains may run on different threads; a drain holds the lock only to unlink one result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vontrix/records.h"

namespace vontrix::audio {

class AudioResultQueue {
  public:
    AudioResultQueue() = default;
    ~AudioResultQueue();
    AudioResultQueue(const AudioResultQueue&) = delete;
    AudioResultQueue& operator=(const AudioResultQueue&) = delete;

    // Drops every queued result and clears the stop flag.
    void clear();
    // Appends a copy; 0, or -1 when no memory is left (the result is lost).
    int push(const AudioFrameResult& result);
    // Takes the oldest result out; false when the queue is empty or stopped.
    bool pop(AudioFrameResult& result);
    // Makes pop return false from now on and wakes waiters.
    void stop();
    int32_t count() const;

  private:
    struct Node {
        AudioFrameResult result;
        Node* next;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    int32_t m_count = 0;
    int32_t m_stopped = 0;
};

// Empties the queue (its lock and condition live as long as the queue).
void audio_result_queue_init(AudioResultQueue& queue);
// Appends a copy of the result; 0, or -1 when it cannot be queued.
int push_audio_result(AudioResultQueue& queue, const AudioFrameResult& result);

}  // namespace vontrix::audio
