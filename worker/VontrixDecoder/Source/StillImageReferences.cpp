/*
 * Turns the reference pictures named by the project into tightly packed 8-bit Y, Cb and Cr planes
 * of the requested size. For each named path the file is read whole into memory, demuxed and
 * decoded by FFmpeg from that memory, and its first picture is scaled into the slot with the same
 * index. The helpers hand a failure reason upwards in a string, which the entry function logs
 * before it goes on with the next reference. FFmpeg objects are held by smart pointers whose order
 * of declaration matters, because the demuxer uses the I/O context and that uses the bytes.
 */
#include "StillImageReferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "InitDecoder.h"
#include "WorkerDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kPathUnits = 262;
constexpr int64_t kImageBytesMax = int64_t(512) << 20;     // larger files are no reference
constexpr auto kReadTimeLimit = std::chrono::seconds(10);  // a stalled mount is given up
constexpr size_t kReadChunk = size_t(1) << 20;
constexpr int kIoBufferBytes = 1 << 16;

// avformat_close_input and the similar free functions below take the address of a pointer and null
// it; the deleter's own by-value parameter serves as that variable.
struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Owns a descriptor through a heap-allocated int, so that each early return of the reader closes
// it.
struct FdCloser {
    void operator()(int* fd) const {
        close(*fd);
        delete fd;
    }
};

// The bytes of a reference file. Only a regular file is read: it is opened without blocking
// (a FIFO or a device would hold the analysis in open() or read()), and its reading must end
// within the time limit. Empty on any failure, with the reason in `why`.
std::vector<uint8_t> readRegularFile(const std::string& path, std::string& why) {
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return bytes;
    }
    std::unique_ptr<int, FdCloser> owner(new int(fd));
    struct stat st {};
    // The check runs on the open descriptor, not on the path, so it describes the very file that
    // is read afterwards.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return bytes;
    }
    if (st.st_size <= 0 || st.st_size > kImageBytesMax) {
        why = "empty or too large";
        return bytes;
    }
    // The limit is tested before each chunk, on the steady clock, so a change of the system time
    // does not shift it.
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeLimit;
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        if (std::chrono::steady_clock::now() > deadline) {
            why = "reading took too long";
            return {};
        }
        // Bounded chunks bring the loop back to the time check: a file of 2.5 MiB takes reads of
        // at most 1, 1 and 0.5 MiB. A read may return less, and the loop then continues from
        // there.
        const ssize_t n = read(fd, bytes.data() + done, std::min(kReadChunk, bytes.size() - done));
        // Retried without a pause; the deadline at the top of the loop is what ends a run of such
        // results.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // shorter than it was: what was read is decoded
        done += size_t(n);
    }
    // Cuts off the zero-filled tail that was not read, so the demuxer does not take it for file
    // content.
    bytes.resize(done);
    if (bytes.empty()) why = "nothing could be read";
    return bytes;
}

// The file's bytes as the demuxer reads them.
struct MemoryInput {
    const std::vector<uint8_t>* bytes = nullptr;
    size_t position = 0;

    // Copies at most what is left and advances. The subtraction cannot wrap because Seek keeps
    // position within 0 to size. At the end it must return AVERROR_EOF, since libavformat does not
    // accept 0 as the end of the data.
    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* m = static_cast<MemoryInput*>(opaque);
        const size_t left = m->bytes->size() - m->position;
        const size_t n = std::min(left, size_t(size));
        if (n == 0) return AVERROR_EOF;
        std::memcpy(buffer, m->bytes->data() + m->position, n);
        m->position += n;
        return int(n);
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* m = static_cast<MemoryInput*>(opaque);
        const int64_t size = int64_t(m->bytes->size());
        // A size query must answer without moving the position.
        if (whence & AVSEEK_SIZE) return size;
        int64_t to = offset;
        // The mask drops extra flags such as AVSEEK_FORCE and leaves the plain whence. With 1000
        // bytes, SEEK_END and offset -10 lead to position 990.
        if ((whence & 3) == SEEK_CUR) to += int64_t(m->position);
        if ((whence & 3) == SEEK_END) to += size;
        // The position just past the last byte is allowed; the next Read then reports the end. A
        // refused seek leaves the position as it was.
        if (to < 0 || to > size) return -1;
        m->position = size_t(to);
        return to;
    }
};

// The buffer is freed through io->buffer and not through the pointer first allocated, because
// libavformat may have replaced it by a buffer of another size.
struct IoCloser {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// The first picture of an image file, as 8-bit 4:4:4 planes of width x height.
bool readImage(const std::string& path, int width, int height, StillImagePlanes& out,
               std::string& why) {
    // Must outlive the demuxer: locals are destroyed in reverse order, so input is closed first,
    // then io is freed, and the bytes go last.
    const std::vector<uint8_t> bytes = readRegularFile(path, why);
    if (bytes.empty()) return false;
    // The reason reported for each failure from here on; readRegularFile has set its own before.
    why = "not a picture";
    // The demuxer reads the bytes from memory, never through a protocol of its own.
    MemoryInput memory{&bytes, 0};
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!ioBuffer) return false;
    std::unique_ptr<AVIOContext, IoCloser> io(avio_alloc_context(
        ioBuffer, kIoBufferBytes, 0, &memory, &MemoryInput::Read, nullptr, &MemoryInput::Seek));
    if (!io) {
        // The context was not created, so the buffer still belongs to this function.
        av_free(ioBuffer);
        return false;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return false;
    raw->pb = io.get();
    // Marks pb as the caller's, so closing the input leaves it for IoCloser to free.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // No file name: a name would let the image demuxer open the path again by itself; no
    // protocol: a format that names further inputs opens none of them.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    // On failure avformat_open_input frees the context itself, which is why raw gets its owner
    // only after success.
    const int opened = avformat_open_input(&raw, "", nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    const AVCodecParameters* par = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 ||
        avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    bool have = false;
    // Packets of other streams and packets the decoder refuses are skipped; the loop ends with the
    // first decoded picture.
    while (!have && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(ctx.get(), packet.get()) >= 0)
            have = avcodec_receive_frame(ctx.get(), frame.get()) >= 0;
        av_packet_unref(packet.get());
    }
    // A decoder with delay may still hold the only picture when the packets run out; the null
    // packet makes it give that picture out.
    if (!have && avcodec_send_packet(ctx.get(), nullptr) >= 0)
        have = avcodec_receive_frame(ctx.get(), frame.get()) >= 0;
    if (!have || frame->width <= 0 || frame->height <= 0) return false;

    // The source format and size come from the decoded frame. The picture is stretched to the
    // target without keeping its proportions, so a 4:3 reference fills a 16:9 size completely.
    std::unique_ptr<SwsContext, ScalerCloser> scaler(
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, height,
                       AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    const size_t plane = size_t(width) * size_t(height);
    out.y.assign(plane, 0);
    // 128 is neutral chroma in 8 bits, so the planes start out as black without colour.
    out.cb.assign(plane, 128);
    out.cr.assign(plane, 128);
    uint8_t* dst[4] = {out.y.data(), out.cb.data(), out.cr.data(), nullptr};
    // The row pitch equals the width, so the planes carry no padding and a pixel is found at y *
    // width + x.
    int pitches[4] = {width, width, width, 0};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, dst, pitches);
    // Set last, so a reference that failed at an earlier step is not marked as loaded.
    out.loaded = true;
    return true;
}

}  // namespace

int vontrix_load_still_image_ref_picture(const WorkerDecoder* d, int width, int height,
                                         std::vector<StillImagePlanes>& out) {
    out.clear();
    VontrixStillImageDetails still{};
    const int32_t rc = Vontrix_GetStillImageDetails(d->key, &still);
    if (rc != 0) return rc;
    // The size is the highest named index plus one, which keeps each reference at its own index.
    // With names at 0 and 2 the result has three slots, and slot 1 stays unloaded.
    int count = 0;
    for (int i = 0; i < kStillImageReferences; ++i)
        if (still.file_names[i][0]) count = i + 1;
    out.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (!still.file_names[i][0]) continue;
        const std::string path = Utf16ToUtf8(still.file_names[i], kPathUnits);
        std::string why;
        if (!readImage(path, width, height, out[size_t(i)], why))
            WorkerLog("vontrix_load_still_image_ref_picture: FAILED to open image #%d: %s (%s)", i,
                      path.c_str(), why.c_str());
    }
    return 0;
}
