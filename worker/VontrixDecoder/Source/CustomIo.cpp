#include "CustomIo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DekTecInput.h"
#include "DpxSequence.h"
#include "SdiFrameCapture.h"
#include "ReadThread.h"
#include "WorkerDecoder.h"

namespace {

constexpr int kInputNotOpened = -1;
constexpr int kInputOpenFailed = -2;
constexpr int kRingRequestMax = 0x100000;  // bytes asked of the input ring at most per call

// This run's place in the input ring and its own feed state.
uint64_t g_ringPosition = 0;
VontrixFeedState g_ringState{};

// Embedded audio of the SDI frames read but not yet routed as packets, oldest first: the
// stream probe reads frames ahead, and each frame's audio must still go with its picture.
// The buffers stay and are filled again: a frame costs no allocation.
constexpr size_t kSdiAudioFramesKept = 64;
std::array<std::vector<uint8_t>, kSdiAudioFramesKept> g_sdiAudio;
size_t g_sdiAudioFirst = 0, g_sdiAudioCount = 0;

// The buffer for the audio of the frame just read; when all are full the oldest is dropped.
std::vector<uint8_t>& nextSdiAudioBuffer() {
    if (g_sdiAudioCount == kSdiAudioFramesKept) {
        g_sdiAudioFirst = (g_sdiAudioFirst + 1) % kSdiAudioFramesKept;
        --g_sdiAudioCount;
    }
    return g_sdiAudio[(g_sdiAudioFirst + g_sdiAudioCount++) % kSdiAudioFramesKept];
}

// The raw picture being passed on: FFmpeg may ask for it in smaller pieces.
std::vector<uint8_t> g_rawFrame;
size_t g_rawFrameUsed = 0;

int read_input_ring(InputState* is, uint8_t* buf, int size) {
    const int want = std::min(size, kRingRequestMax);
    for (;;) {
        // An aborted run, or one whose watchdog gave up on the input, reads no further.
        if (decode_interrupt_callback(is)) return AVERROR_EOF;
        const int32_t got =
            Vontrix_ReadDataFromInputBuffer(buf, &g_ringPosition, want, 0, &g_ringState);
        if (got == -2) return AVERROR_EOF;  // the writer marked the end of its stream
        if (got >= 0) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Raw pictures handed over by a host one by one: a whole picture of the configured size, or
// the end of the input.
int read_raw_frame(InputState* is, uint8_t* buf, int size) {
    const int frame = m_vontrix_decoder.vontrix.raw_frame_bytes;
    if (g_rawFrameUsed >= g_rawFrame.size()) {
        // Filled whole by the read below: not cleared first.
        g_rawFrame.resize(frame > 0 ? static_cast<size_t>(frame) : 0);
        g_rawFrameUsed = 0;
        if (frame <= 0 || decode_interrupt_callback(is) ||
            Vontrix_ReadRawFrameFromInputBuffer(m_vontrix_decoder.key, g_rawFrame.data(),
                                                static_cast<uint32_t>(frame)) != frame) {
            g_rawFrame.clear();
            is->input_ended = 1;
            return AVERROR_EOF;
        }
    }
    const size_t n = std::min(static_cast<size_t>(size), g_rawFrame.size() - g_rawFrameUsed);
    std::memcpy(buf, g_rawFrame.data() + g_rawFrameUsed, n);
    g_rawFrameUsed += n;
    return static_cast<int>(n);
}

// One captured SDI frame: reads until the card (or the replayed file) delivers one, then hands
// the demuxer its picture, which the context's one-frame buffer takes whole.
int read_sdi_frame(InputState* is, uint8_t* buf, int size) {
    DektecDevice& device = m_vontrix_decoder.m_DektecDeviceIn;
    // The rest of a picture asked for in pieces comes first.
    if (device.m_capture && device.m_capture->slot().videoLeft() > 0)
        return device.m_capture->slot().GetVideo(buf, size);
    for (;;) {
        // An aborted run, or one whose watchdog gave up on the input, reads no further.
        if (decode_interrupt_callback(is) || device.m_read_timeout == -1) return AVERROR_EOF;
        int32_t bytes = 0;
        const int32_t rc = ReadInputData(device, size, &bytes);
        if (bytes > 0) {
            SdiFrameSlot& slot = device.m_capture->slot();
            std::vector<uint8_t>& audio = nextSdiAudioBuffer();
            audio.resize(static_cast<size_t>(slot.audioBytes()));
            slot.GetAudio(audio.data(), slot.audioBytes());
            const int got = slot.GetVideo(buf, size);
            return got > 0 ? got : AVERROR_EOF;
        }
        if (rc != 0)
            WorkerLog(
                "ERROR: m_vontrix_decoder.m_DektecDeviceIn.ReadInputData => read_bytes = 0  "
                "(ERROR = %d), timeout set to: %d, is->abort_request: %d",
                rc, device.m_read_timeout.load(), is->abort_request.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Why the input file could not be opened, as an FFmpeg error (0 while it could).
int g_input_open_error = 0;

int open_input_file(InputState* is) {
    RunSettings& v = m_vontrix_decoder.vontrix;
    if (v.input_fd == kInputNotOpened) {
        int fd = open(m_vontrix_decoder.input_name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            g_input_open_error = AVERROR(errno);
            printf("VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE\n");
            Vontrix_SetError(m_vontrix_decoder.key, 7, 1);
            WorkerLog("ERROR: VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE");
            v.input_fd = kInputOpenFailed;
        } else {
            v.input_fd = fd;
        }
    }
    return v.input_fd;
}

}  // namespace

bool take_sdi_frame_audio(std::vector<uint8_t>& audio) {
    if (g_sdiAudioCount == 0) return false;
    // Exchanged, not copied: the caller's buffer is filled again by a later frame.
    audio.swap(g_sdiAudio[g_sdiAudioFirst]);
    g_sdiAudioFirst = (g_sdiAudioFirst + 1) % kSdiAudioFramesKept;
    --g_sdiAudioCount;
    return true;
}

int custom_io_read_packet(void* opaque, uint8_t* buf, int size) {
    auto* is = static_cast<InputState*>(opaque);
    const RunSettings& rs = m_vontrix_decoder.vontrix;
    if (is->realtime == 2 && rs.dektec_input && m_vontrix_decoder.sdi_input)
        return read_sdi_frame(is, buf, size);
    if (is->realtime == 2 && (rs.raw_frame_flag & kRawFramesHandedOver) && !rs.dektec_input)
        return read_raw_frame(is, buf, size);
    if (is->realtime == 2 && (rs.ring_input || (rs.dektec_input && !m_vontrix_decoder.sdi_input)))
        return read_input_ring(is, buf, size);
    if (is->sequence) {
        int got = 0;
        return is->sequence->ReadDpxData(buf, size, &got) ? got : AVERROR_EOF;
    }
    int fd = open_input_file(is);
    // The system's reason reaches the opening's result, and with it the stored error text.
    if (fd < 0) return g_input_open_error < 0 ? g_input_open_error : -1;
    int total = 0;
    ssize_t r = 0;
    while (total < size) {
        r = read(fd, buf + total, size - total);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += static_cast<int>(r);
    }
    if (r < 0) {
        int err = errno;
        WorkerLog("ReadFile (%lld): Error Code: %d, bytes_requested: %d  read_bytes: %d",
                  static_cast<long long>(is->m_FrameCounter.load()), err, size, total);
        WorkerLog("GetLastError: %s", strerror(err));
        // A read error ends the input: the reading thread stores the error and closes down.
        if (total == 0) return AVERROR(err);
    }
    if (total == size) return total;
    WorkerLog("ReadFile (%lld) => EOF : return Code: %d, bytes_requested: %d  read_bytes: %d",
              static_cast<long long>(is->m_FrameCounter.load()), static_cast<int>(r), size, total);
    return total > 0 ? total : AVERROR_EOF;
}

int64_t custom_io_seek(void* opaque, int64_t offset, int whence) {
    auto* is = static_cast<InputState*>(opaque);
    if (is->realtime) return -1;
    if (is->sequence) {
        if (whence == AVSEEK_SIZE) return is->sequence->streamSize();
        whence &= ~AVSEEK_FORCE;
        const int origin = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
        if (is->sequence->SetDpxFilePos(offset, origin) != 0) return -1;
        return is->sequence->current_position;
    }
    RunSettings& v = m_vontrix_decoder.vontrix;
    int fd = open_input_file(is);
    // The system's reason reaches the opening's result, and with it the stored error text.
    if (fd < 0) return g_input_open_error < 0 ? g_input_open_error : -1;
    if (whence == AVSEEK_SIZE) {
        if (v.input_size == 0) {
            struct stat st;
            if (fstat(fd, &st) != 0) return -1;
            v.input_size = st.st_size;
        }
        return v.input_size;
    }
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return offset;
    off_t pos = lseek(fd, offset, whence);
    return pos < 0 ? -1 : pos;
}

int vontrix_open_custom_io(InputState* is, int buffer_size) {
    RunSettings& v = m_vontrix_decoder.vontrix;
    if (buffer_size < 1) buffer_size = kCustomIoBufferSize;
    v.StreamingUnicodeBuffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    if (!v.StreamingUnicodeBuffer) return AVERROR(ENOMEM);
    v.StreamingUnicodeIOCtx =
        avio_alloc_context(v.StreamingUnicodeBuffer, buffer_size, 0, is, custom_io_read_packet,
                           nullptr, is->realtime ? nullptr : custom_io_seek);
    if (!v.StreamingUnicodeIOCtx) {
        av_freep(&v.StreamingUnicodeBuffer);
        return AVERROR(ENOMEM);
    }
    return 0;
}

void vontrix_close_custom_io() {
    RunSettings& v = m_vontrix_decoder.vontrix;
    if (v.input_fd >= 0) close(v.input_fd);
    v.input_fd = -1;
    if (v.StreamingUnicodeIOCtx) {
        WorkerLog("-> av_free(m_vontrix_decoder.vontrix.StreamingUnicodeIOCtx)");
        // The context may have replaced its buffer; free the one it holds now.
        av_freep(&v.StreamingUnicodeIOCtx->buffer);
        avio_context_free(&v.StreamingUnicodeIOCtx);
        v.StreamingUnicodeBuffer = nullptr;
    }
    WorkerLog("-> av_free(m_vontrix_decoder.vontrix.StreamingUnicodeBuffer)");
    av_freep(&v.StreamingUnicodeBuffer);
    WorkerLog("<- av_free(m_vontrix_decoder.vontrix.StreamingUnicodeBuffer)");
}
