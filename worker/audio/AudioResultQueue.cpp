/*
 * Keeps copies of results in a singly linked list, first in, first out, with one mutex guarding
 * the links, count and stop flag. push allocates and copies before taking the lock, and pop copies
 * and frees after releasing it, so the lock covers only pointer changes. pop does not wait for a
 * result. After stop, pushes still queue, but pop refuses until clear resets the flag.
 */
#include "AudioResultQueue.h"

#include <new>

namespace vontrix::audio {

AudioResultQueue::~AudioResultQueue() { clear(); }

void AudioResultQueue::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_first) {
        Node* next = m_first->next;
        delete m_first;
        m_first = next;
    }
    m_last = nullptr;
    m_count = 0;
    m_stopped = 0;
}

int AudioResultQueue::push(const AudioFrameResult& result) {
    Node* node = new (std::nothrow) Node{result, nullptr};
    if (!node) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_last)
        m_last->next = node;
    else
        m_first = node;
    m_last = node;
    ++m_count;
    m_condition.notify_one();
    return 0;
}

bool AudioResultQueue::pop(AudioFrameResult& result) {
    Node* node = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped || !m_first) return false;
        node = m_first;
        m_first = node->next;
        // Without this the next push would link its node to the one deleted below.
        if (!m_first) m_last = nullptr;
        --m_count;
    }
    result = node->result;
    delete node;
    return true;
}

void AudioResultQueue::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = 1;
    m_condition.notify_all();
}

int32_t AudioResultQueue::count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

void audio_result_queue_init(AudioResultQueue& queue) { queue.clear(); }

int push_audio_result(AudioResultQueue& queue, const AudioFrameResult& result) {
    return queue.push(result);
}

}  // namespace vontrix::audio
