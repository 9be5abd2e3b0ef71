// The frame buffer of an output port: the card plays frame after frame at the format's rate
// from its start; a frame written ahead of it, once whole, goes to the port's output file.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "CardKitPortHold.h"
#include "platform/CardKit.h"
#include "platform/SdiFormat.h"

namespace vontrix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The I/O-standard value a format's output code goes with.
int32_t ioStandardValueOf(const SdiFormat& format) {
    // The format's index sorts it: up to 2 is SDI, 3 to 18 HD-SDI, and 19 or more 3G-SDI.
    if (format.index <= 2) return kIoStandardSdi;
    return format.index >= 19 ? kIoStandard3gSdi : kIoStandardHdSdi;
}

bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

}  // namespace

// The mutex covers all fields. The member functions do not lock, so their callers must already
// hold it.
struct CardKitFrameBuffer::State {
    // An interlaced frame of which one field has landed.
    struct Pending {
        int64_t frame = 0;
        // An empty vector means that the field has not landed yet.
        std::vector<uint8_t> fields[2];
    };

    std::mutex mutex;
    int64_t serial = 0;
    // Non-null exactly while attached, which the public methods test first.
    std::unique_ptr<CardKitPort> port;
    int outputFd = -1;
    const SdiFormat* format = nullptr;
    bool running = false;
    Clock::time_point startTime;
    std::vector<Pending> pending;
    // Kept between frames so that its memory is reused.
    std::vector<uint8_t> woven;

    int64_t curFrame() const {
        if (!running || format == nullptr) return 0;
        const int64_t nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - startTime).count();
        // Dividing down to microseconds first keeps the product small. At 25 frames per second,
        // 100 ms gives 100,000 * 25 / 1,000,000 = 2, so frame 2 is playing.
        return nanos / 1000 * format->frameRate() / 1'000'000;
    }

    // UYVY takes two bytes per pixel: 1920 by 1080 gives 4,147,200. Needs a format to be set.
    int64_t frameBytes() const { return int64_t{format->activeWidth()} * format->height() * 2; }

    void append(const uint8_t* bytes, size_t count) {
        // A port without an output file drops the bytes. A failed write is only reported on
        // stderr, and writeVideo() still returns kCardKitOk.
        if (outputFd >= 0 && !writeAll(outputFd, bytes, count))
            std::fprintf(stderr, "card kit: port %d: output file write failed: %s\n", port->number,
                         std::strerror(errno));
    }

    // Field f (0: even rows, 1: odd rows) of a frame; whole once both have landed.
    void land(int64_t frame, int field, const uint8_t* bytes) {
        const size_t half = size_t(frameBytes() / 2);
        auto it = std::find_if(pending.begin(), pending.end(),
                               [frame](const Pending& p) { return p.frame == frame; });
        if (it == pending.end()) {
            pending.push_back({frame, {}});
            it = pending.end() - 1;
        }
        // Writing the same field again before its partner arrives replaces the earlier bytes.
        it->fields[field].assign(bytes, bytes + half);
        if (it->fields[1 - field].empty()) return;
        const size_t row = size_t(format->activeWidth()) * 2;
        woven.resize(half * 2);
        // Row i of field 0 becomes row 2i of the frame and row i of field 1 becomes row 2i + 1, so
        // row 3 of the two fields lands in rows 6 and 7.
        for (size_t i = 0; i < size_t(format->height()) / 2; ++i) {
            std::memcpy(&woven[2 * i * row], &it->fields[0][i * row], row);
            std::memcpy(&woven[(2 * i + 1) * row], &it->fields[1][i * row], row);
        }
        // The fields are already copied, and the iterator is not used again after this. Frames
        // reach the file in the order they become whole, not by frame number.
        pending.erase(it);
        append(woven.data(), woven.size());
    }

    void reset() {
        if (outputFd >= 0) close(outputFd);
        outputFd = -1;
        detachCardKitPort(serial, &port);
        format = nullptr;
        running = false;
        pending.clear();
    }
};

CardKitFrameBuffer::CardKitFrameBuffer() : m_state(std::make_unique<State>()) {}

CardKitFrameBuffer::~CardKitFrameBuffer() { detach(); }

int32_t CardKitFrameBuffer::attachToOutput(const CardKitDevice& device, int32_t port) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    const int32_t rc = attachCardKitPort(device, port, kCardKitFunctionOutput, &s.serial, &s.port);
    if (rc != kCardKitOk || s.port->outputFile.empty()) return rc;
    // Appending keeps what the file already holds, so a later attach continues it.
    s.outputFd =
        ::open(s.port->outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (s.outputFd >= 0) return kCardKitOk;
    std::fprintf(stderr, "card kit: port %d: cannot open output file %s: %s\n", port,
                 s.port->outputFile.c_str(), std::strerror(errno));
    // Gives the port back, so a failed open leaves nothing attached. It runs after the message
    // because closing or releasing could change errno.
    s.reset();
    return kCardKitInvalidArgument;
}

int32_t CardKitFrameBuffer::detach() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (!s.port) return kCardKitNotAttached;
    s.reset();
    return kCardKitOk;
}

bool CardKitFrameBuffer::attached() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->port != nullptr;
}

int32_t CardKitFrameBuffer::setIoConfig(int32_t group, int32_t value, int32_t subValue) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (!s.port) return kCardKitNotAttached;
    if (group != kIoConfigIoStandard) return kCardKitOk;
    const SdiFormat* format = sdiFormatOfIoStandard(subValue);
    // The sub-value picks the format and the value must be of the same family, so an HD format
    // paired with kIoStandardSdi is refused.
    if (format == nullptr || ioStandardValueOf(*format) != value) return kCardKitInvalidArgument;
    s.format = format;
    // Waiting fields were sized for the previous format and could not be woven in the new one.
    s.pending.clear();
    return kCardKitOk;
}

int32_t CardKitFrameBuffer::start(int32_t run) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (!s.port) return kCardKitNotAttached;
    if (run != 0 && run != 1) return kCardKitInvalidArgument;
    // Running therefore implies a format, which writeVideo() relies on when it works out the frame
    // size.
    if (run == 1 && s.format == nullptr) return kCardKitInvalidArgument;
    s.running = run == 1;
    // Starting again while running restarts the count at frame 0; fields still waiting under the
    // old numbers are dropped below.
    s.startTime = Clock::now();
    s.pending.clear();
    return kCardKitOk;
}

int32_t CardKitFrameBuffer::getCurFrame(int64_t* frame) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    *frame = 0;
    if (!s.port) return kCardKitNotAttached;
    *frame = s.curFrame();
    return kCardKitOk;
}

int32_t CardKitFrameBuffer::getBufferInfo(int32_t* frames) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    *frames = 0;
    if (!s.port) return kCardKitNotAttached;
    *frames = s.port->bufferFrames;
    return kCardKitOk;
}

int32_t CardKitFrameBuffer::writeVideo(int64_t frame, const uint8_t* bytes, int32_t count,
                                       int32_t part, int32_t dataType) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (!s.port) return kCardKitNotAttached;
    // This test must come before frameBytes(), which uses the format, as a format is certain only
    // while running.
    if (!s.running) return kCardKitFrameOutOfWindow;
    const int64_t whole = s.frameBytes();
    // Interlaced: part 1 brings the whole field picture and gives its first half.
    const int64_t wanted = part == 2 ? whole / 2 : whole;
    if (bytes == nullptr || dataType != kFrameDataUyvy8 || (part != 1 && part != 2) ||
        (part == 2 && !s.format->interlaced) || count != wanted)
        return kCardKitInvalidArgument;
    const int64_t cur = s.curFrame();
    // The window starts at the frame now playing: with frame 10 playing and 8 buffer frames, 10 to
    // 17 are accepted.
    if (frame < cur || frame >= cur + s.port->bufferFrames) return kCardKitFrameOutOfWindow;
    // The second field of a frame already played would be refused above, so its waiting half can
    // never become whole and would only pile up.
    std::erase_if(s.pending, [cur](const State::Pending& p) { return p.frame < cur; });
    // Progressive frames arrive whole and go straight to the file in call order; interlaced ones
    // wait in land() for their other field.
    if (s.format->interlaced)
        s.land(frame, part - 1, bytes);
    else
        s.append(bytes, size_t(whole));
    return kCardKitOk;
}

}  // namespace vontrix::platform
