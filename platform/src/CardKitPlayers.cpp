// The players behind input ports. Both follow the clock from the moment they start and work
// out what is due whenever they are asked, so no thread runs behind a port: a capture-file
// player knows which frame of which file has just passed the wire, a stream player how many
// bytes have arrived.
#include "CardKitPlayers.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/CaptureFile.h"
#include "platform/SdiFormat.h"

namespace vontrix::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr size_t kMaxQueuedFrames = 4;
constexpr int64_t kMaxQueuedBytes = int64_t{8} << 20;
// How long a file the reader refuses shows a carrier without a standard.
constexpr int64_t kRefusedFileNanos = kNanosPerSecond;
// A waiting read wakes at least this often, so that it sees a cleared queue soon.
constexpr auto kLongestSleep = std::chrono::milliseconds(20);

int64_t nanosBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// A read's deadline: 0 or less waits as long as it takes.
Clock::time_point deadlineOf(int32_t timeoutMs) {
    return timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs)
                         : Clock::time_point::max();
}

void sleepTowards(Clock::time_point wanted, Clock::time_point deadline) {
    std::this_thread::sleep_until(std::min({wanted, deadline, Clock::now() + kLongestSleep}));
}

// Reads exactly count bytes at offset; false on a short read or an error.
bool readAt(int fd, uint8_t* buffer, size_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t n = pread(fd, buffer, count, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        count -= size_t(n);
        offset += n;
    }
    return true;
}

int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// What both players share: one lock, the latched flags, and the queue brought up to the clock
// before every look at it.
class PacedPlayer : public CardKitPortMedia {
  public:
    int64_t fifoLoad() final {
        std::lock_guard lock(m_mutex);
        update(Clock::now());
        return queuedBytes();
    }

    int32_t latchedFlags() final {
        std::lock_guard lock(m_mutex);
        update(Clock::now());
        return m_latched;
    }

    void clearFlags(int32_t mask) final {
        std::lock_guard lock(m_mutex);
        update(Clock::now());
        m_latched &= ~mask;
    }

    void clearFifo() final {
        std::lock_guard lock(m_mutex);
        update(Clock::now());
        forgetQueued();
    }

    void setReceiving(bool receiving) final {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        update(now);
        if (receiving && !m_receiving) receivingFrom(now);
        m_receiving = receiving;
    }

  protected:
    // Queues what has arrived by now while receiving; called with the lock held.
    virtual void update(Clock::time_point now) = 0;
    virtual int64_t queuedBytes() const = 0;
    virtual void forgetQueued() = 0;
    virtual void receivingFrom(Clock::time_point) {}

    std::mutex m_mutex;
    bool m_receiving = false;
    int32_t m_latched = 0;
};

// One capture file on the player's timeline: its frames at its rate, then the port's gap.
struct CaptureSegment {
    int fd = -1;
    int32_t ioStandard = -1;  // -1: refused, a carrier without a standard
    int64_t rate = 0;         // whole frames per second
    int64_t frames = 0;       // whole frames in the file
    int64_t headBytes = 0;
    int64_t fileFrameBytes = 0;
    int64_t samples = 0;  // 16-bit words of one frame
    SampleWidth width = SampleWidth::Bits16;
    int64_t start = 0;       // from the cycle's start
    int64_t playNanos = 0;   // its frames, or the refused time
    int64_t firstFrame = 0;  // its first frame's number within the cycle

    // Nanoseconds from the segment's start until frame k has fully passed the wire.
    int64_t frameEnd(int64_t k) const { return ((k + 1) * kNanosPerSecond + rate - 1) / rate; }
    // Frames fully passed `nanos` after the segment's start.
    int64_t framesBy(int64_t nanos) const {
        return frames == 0 ? 0 : std::min(frames, nanos * rate / kNanosPerSecond);
    }
};

// SDI input: the port's capture files one after another, each at its standard's frame rate,
// a gap without signal after each, the whole sequence repeated.
class CapturePlayer final : public PacedPlayer {
  public:
    explicit CapturePlayer(const CardKitPort& port) {
        const int64_t gap = int64_t{port.gapMs} * 1'000'000;
        for (const std::string& path : port.captureFiles) {
            CaptureSegment s = open(path);
            s.start = m_cycleNanos;
            s.firstFrame = m_cycleFrames;
            m_cycleNanos += s.playNanos + gap;
            m_cycleFrames += s.frames;
            m_segments.push_back(s);
        }
        m_gapNanos = gap;
        m_start = Clock::now();
    }

    ~CapturePlayer() override {
        for (const CaptureSegment& s : m_segments)
            if (s.fd >= 0) close(s.fd);
    }

    int32_t ioStandard() override {
        const CaptureSegment* s = onWire(Clock::now());
        return s ? s->ioStandard : -1;
    }

    int32_t carrier() override { return onWire(Clock::now()) ? 1 : 0; }

    int32_t read(uint8_t*, int32_t, int32_t) override { return kCardKitNotSupported; }

    int32_t readFrame(uint8_t* buffer, int32_t* bytes, int32_t timeoutMs) override {
        const Clock::time_point deadline = deadlineOf(timeoutMs);
        std::unique_lock lock(m_mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            update(now);
            while (!m_queue.empty()) {
                const int32_t rc = copyFrame(m_queue.front(), buffer, bytes);
                if (rc == kCardKitBufferTooSmall) return rc;
                m_queue.pop_front();
                if (rc == kCardKitOk) return rc;
                // A frame the file no longer holds is lost like a damaged one on the wire.
            }
            if (now >= deadline) {
                *bytes = 0;
                return kCardKitTimeOut;
            }
            const Clock::time_point next =
                m_receiving && m_cycleFrames > 0
                    ? m_start + std::chrono::nanoseconds(frameDone(m_nextFrame))
                    : Clock::time_point::max();
            lock.unlock();
            sleepTowards(next, deadline);
            lock.lock();
        }
    }

  private:
    int64_t queuedBytes() const override {
        int64_t bytes = 0;
        for (int64_t frame : m_queue) bytes += segmentOf(frame).samples * 2;
        return bytes;
    }

    void forgetQueued() override { m_queue.clear(); }

    static CaptureSegment open(const std::string& path) {
        CaptureSegment s;
        s.playNanos = kRefusedFileNanos;
        CaptureFileReader reader;
        if (reader.open(path) == kCaptureInvalid) return s;
        const SdiFormat* format = sdiFormatOfIoStandard(reader.ioStandard());
        const int fd = openForReading(path);
        struct stat st {};
        if (format == nullptr || format->frameRate() <= 0 || fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) close(fd);
            return s;
        }
        s.headBytes = reader.head().headBytes();
        s.fileFrameBytes = reader.frameBytes();
        // A short last frame is not played.
        const int64_t frames = (int64_t(st.st_size) - s.headBytes) / s.fileFrameBytes;
        if (frames <= 0) {
            close(fd);
            return s;
        }
        s.fd = fd;
        s.ioStandard = reader.ioStandard();
        s.rate = format->frameRate();
        s.frames = frames;
        s.samples = reader.frameSamples();
        s.width = reader.head().width();
        s.playNanos = s.frameEnd(frames - 1);
        return s;
    }

    // The segment playing (not in its gap) at that time, nullptr in a gap.
    const CaptureSegment* onWire(Clock::time_point now) const {
        if (m_segments.empty()) return nullptr;
        const int64_t at = nanosBetween(m_start, now) % m_cycleNanos;
        for (const CaptureSegment& s : m_segments)
            if (at < s.start + s.playNanos + m_gapNanos)
                return at < s.start + s.playNanos ? &s : nullptr;
        return nullptr;
    }

    // Frames (counted across cycles from the start) fully passed the wire by `nanos`.
    int64_t framesBy(int64_t nanos) const {
        if (m_cycleFrames == 0) return 0;
        const int64_t at = nanos % m_cycleNanos;
        int64_t frames = nanos / m_cycleNanos * m_cycleFrames;
        for (const CaptureSegment& s : m_segments) {
            if (at < s.start) break;
            frames += s.framesBy(at - s.start);
        }
        return frames;
    }

    const CaptureSegment& segmentOf(int64_t frame) const {
        const int64_t inCycle = frame % m_cycleFrames;
        for (const CaptureSegment& s : m_segments)
            if (inCycle < s.firstFrame + s.frames) return s;
        return m_segments.back();  // not reached: every frame lies in a segment
    }

    // When a frame has fully passed the wire, from the start.
    int64_t frameDone(int64_t frame) const {
        const CaptureSegment& s = segmentOf(frame);
        return frame / m_cycleFrames * m_cycleNanos + s.start +
               s.frameEnd(frame % m_cycleFrames - s.firstFrame);
    }

    // Queues the frames that have passed the wire since the last look, while receiving.
    void update(Clock::time_point now) override {
        const int64_t passed = framesBy(nanosBetween(m_start, now));
        if (passed <= m_nextFrame) return;
        if (m_receiving) {
            // Only the newest frames can stay; the ones before them are dropped unread.
            const int64_t first = std::max(m_nextFrame, passed - int64_t(kMaxQueuedFrames));
            if (first > m_nextFrame) m_latched |= kRxFlagOverflow;
            for (int64_t frame = first; frame < passed; ++frame) m_queue.push_back(frame);
            while (m_queue.size() > kMaxQueuedFrames) {
                m_queue.pop_front();
                m_latched |= kRxFlagOverflow;
            }
        }
        m_nextFrame = passed;
    }

    // The frame as 16-bit little-endian words: kCardKitOk, kCardKitBufferTooSmall (kept), or
    // kCardKitTimeOut when the file cannot give it.
    int32_t copyFrame(int64_t frame, uint8_t* buffer, int32_t* bytes) {
        const CaptureSegment& s = segmentOf(frame);
        const int64_t need = s.samples * 2;
        if (*bytes < need) {
            *bytes = 0;
            return kCardKitBufferTooSmall;
        }
        *bytes = 0;
        m_fileFrame.resize(size_t(s.fileFrameBytes));
        const int64_t k = frame % m_cycleFrames - s.firstFrame;
        if (!readAt(s.fd, m_fileFrame.data(), m_fileFrame.size(),
                    s.headBytes + k * s.fileFrameBytes))
            return kCardKitTimeOut;
        m_words.resize(size_t(s.samples));
        unpackSamples(m_fileFrame.data(), m_fileFrame.size(), s.width, m_words.data(),
                      m_words.size());
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(buffer, m_words.data(), size_t(need));
        } else {
            for (size_t i = 0; i < m_words.size(); ++i) {
                buffer[2 * i] = uint8_t(m_words[i] & 0xFF);
                buffer[2 * i + 1] = uint8_t(m_words[i] >> 8);
            }
        }
        *bytes = int32_t(need);
        return kCardKitOk;
    }

    std::vector<CaptureSegment> m_segments;
    int64_t m_cycleNanos = 0;
    int64_t m_cycleFrames = 0;
    int64_t m_gapNanos = 0;
    Clock::time_point m_start;

    int64_t m_nextFrame = 0;      // the first frame not yet passed the wire
    std::deque<int64_t> m_queue;  // frames received and not yet read, oldest first
    std::vector<uint8_t> m_fileFrame;
    std::vector<uint16_t> m_words;
};

// ASI input: the port's transport stream at its bit rate while receiving, looping at its end.
// A missing or empty file or no bit rate: a carrier and never a byte.
class StreamPlayer final : public PacedPlayer {
  public:
    explicit StreamPlayer(const CardKitPort& port) : m_bitRate(port.tsBitRate) {
        m_fd = openForReading(port.tsFile);
        struct stat st {};
        if (m_fd >= 0 && fstat(m_fd, &st) == 0) m_fileBytes = st.st_size;
    }

    ~StreamPlayer() override {
        if (m_fd >= 0) close(m_fd);
    }

    int32_t ioStandard() override { return -1; }

    int32_t read(uint8_t* buffer, int32_t bytes, int32_t timeoutMs) override {
        if (bytes < 0 || bytes > kMaxQueuedBytes) return kCardKitInvalidArgument;
        if (bytes == 0) return kCardKitOk;  // even on a silent port, which has no file to wrap
        const Clock::time_point deadline = deadlineOf(timeoutMs);
        std::unique_lock lock(m_mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            update(now);
            if (m_tail - m_head >= bytes) {
                if (!copy(buffer, bytes)) return kCardKitTimeOut;
                m_head += bytes;
                return kCardKitOk;
            }
            if (now >= deadline) return kCardKitTimeOut;
            lock.unlock();
            sleepTowards(whenDue(m_head + bytes), deadline);
            lock.lock();
        }
    }

  private:
    int64_t queuedBytes() const override { return m_tail - m_head; }
    void forgetQueued() override { m_head = m_tail; }
    void receivingFrom(Clock::time_point now) override {
        m_rxStart = now;
        m_rxBase = m_tail;
    }

    bool silent() const { return m_fd < 0 || m_fileBytes <= 0 || m_bitRate <= 0; }

    // Stream bytes arrived by then, counted from the first.
    int64_t arrived(Clock::time_point now) const {
        const __int128 bits = __int128(nanosBetween(m_rxStart, now)) * m_bitRate;
        return m_rxBase + int64_t(bits / (8 * __int128(kNanosPerSecond)));
    }

    Clock::time_point whenDue(int64_t streamBytes) const {
        if (!m_receiving || silent()) return Clock::time_point::max();
        const __int128 bits = __int128(streamBytes - m_rxBase) * 8 * kNanosPerSecond;
        return m_rxStart + std::chrono::nanoseconds(int64_t((bits + m_bitRate - 1) / m_bitRate));
    }

    void update(Clock::time_point now) override {
        if (!m_receiving || silent()) return;
        m_tail = arrived(now);
        if (m_tail - m_head > kMaxQueuedBytes) {
            m_head = m_tail - kMaxQueuedBytes;
            m_latched |= kRxFlagOverflow;
        }
    }

    // The queue's oldest bytes, from the file with its wrap.
    bool copy(uint8_t* buffer, int32_t bytes) const {
        int64_t at = m_head % m_fileBytes;
        int64_t left = bytes;
        while (left > 0) {
            const int64_t n = std::min(left, m_fileBytes - at);
            if (!readAt(m_fd, buffer, size_t(n), at)) return false;
            buffer += n;
            left -= n;
            at = 0;
        }
        return true;
    }

    int m_fd = -1;
    int64_t m_fileBytes = 0;
    const int64_t m_bitRate;

    Clock::time_point m_rxStart;
    int64_t m_rxBase = 0;  // stream bytes arrived when receiving started
    int64_t m_head = 0;    // the oldest queued byte of the stream
    int64_t m_tail = 0;    // bytes arrived so far
};

}  // namespace

std::unique_ptr<CardKitPortMedia> makeCardKitPlayer(const CardKitPort& port) {
    if (!port.captureFiles.empty()) return std::make_unique<CapturePlayer>(port);
    if (!port.tsFile.empty()) return std::make_unique<StreamPlayer>(port);
    return nullptr;
}

}  // namespace vontrix::platform
