/*
 * Turns record indexes into byte ranges of a result file and hands back only whole records. Both
 * record readers compute a byte offset and pass it to one positioned read loop, so they neither
 * use nor move the descriptor's file position. Audio files take two stages: the head of the first
 * record gives the channel count and with it the record size, and a record fetched with that size
 * is then unpacked into the fixed in-memory frame.
 */
#include "results/result_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Utf.h"

namespace vontrix::results {
namespace {

// Reads up to size bytes at offset; returns how many were read before the end of the file.
size_t readAt(VontrixFileHandle handle, void* buffer, size_t size, off_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        // pread may return fewer bytes than asked for, so each pass asks for the rest at the
        // matching later offset.
        const ssize_t n = ::pread(int(handle), out + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // The end of the file and a read error both end the loop; callers see a short count either
        // way.
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

}  // namespace

VontrixFileHandle openForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return VONTRIX_INVALID_FILE_HANDLE;
    // 0 means "no handle" to the readers, so a descriptor must never be 0.
    if (fd == 0) {
        // The duplicate gets the lowest free number from 3 up, so it also stays off the standard
        // streams. It shares the open file, which therefore survives the close of descriptor 0.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) return VONTRIX_INVALID_FILE_HANDLE;
        fd = moved;
    }
    return fd;
}

void closeHandle(VontrixFileHandle handle) {
    if (handle > 0) ::close(int(handle));
}

bool readRecord(VontrixFileHandle handle, int64_t index, size_t size, void* buffer) {
    if (handle <= 0 || size == 0 || index == -1) return false;
    off_t offset = 0;
    if (index == kLastRecord) {
        struct stat st {};
        if (::fstat(int(handle), &st) != 0) return false;
        // The last whole record: a record still being appended is not read half.
        const off_t whole = st.st_size / off_t(size);
        // With 384-byte records, a file of 1000 bytes has 2 whole ones, and the last starts at
        // 384.
        if (whole < 1) return false;
        offset = (whole - 1) * off_t(size);
    } else {
        // Dividing the limit first keeps the product below from overflowing.
        if (index < 0 || index > INT64_MAX / int64_t(size)) return false;
        offset = off_t(index) * off_t(size);
    }
    return readAt(handle, buffer, size, offset) == size;
}

size_t readRecords(VontrixFileHandle handle, int64_t first, size_t size, size_t count,
                   void* buffer) {
    // The start is held to half the 64-bit range, which leaves room above it for the bytes to be
    // read.
    if (handle <= 0 || size == 0 || first < 0 || first > INT64_MAX / int64_t(size) / 2) return 0;
    const off_t offset = off_t(first) * off_t(size);
    // The division drops a partial record at the end: 900 bytes of 384-byte records count as 2.
    return readAt(handle, buffer, size * count, offset) / size;
}

size_t audioRecordSize(VontrixFileHandle handle) {
    VontrixAudioFrameRecordHead head{};
    if (!readRecord(handle, 0, sizeof head, &head)) return 0;
    return vontrix_audio_record_size(head.channels);
}

void unpackAudioRecord(const uint8_t* stored, AudioFrameResult& out) {
    // Clearing the frame first leaves channels without a stored block at zero.
    out = AudioFrameResult{};
    VontrixAudioFrameRecordHead head;
    std::memcpy(&head, stored, sizeof head);
    // Going through uint32_t prevents sign extension: a pattern of 32 one bits becomes 4294967295,
    // not -1.
    out.frame_number = int64_t(uint32_t(head.frame_number));
    out.timestamp_ms = int64_t(uint32_t(head.timestamp_ms));
    out.input_position = head.extra;
    out.channels = head.channels;
    const unsigned channels = std::min<unsigned>(head.channels, VONTRIX_MAX_AUDIO_CHANNELS);
    for (unsigned c = 0; c < channels; ++c) {
        VontrixAudioChannelBlock block;
        // Copying avoids any alignment demand on the stored bytes.
        std::memcpy(&block, stored + sizeof head + c * sizeof block, sizeof block);
        int16_t* v = out.values[c];
        v[0] = block.dbfs;
        v[1] = block.mute;
        v[2] = block.no_audio;
        v[3] = block.clipping;
        v[4] = block.sample_clipping;
        for (int i = 0; i < 4; ++i) v[5 + i] = block.loudness[i];
        for (int i = 0; i < 16; ++i) v[9 + i] = block.phase[i];
        v[25] = block.dominating_freq;
        v[26] = block.true_peak;
        v[27] = block.loudness_tp_max;
        v[28] = block.audio_noise;
    }
}

// The platform's converter: a lone surrogate becomes U+FFFD here as in the worker that named
// the file, so both reach the same path.
std::string toUtf8(const char16_t* text, size_t max) {
    if (!text) return {};
    return platform::utf16ToUtf8(std::u16string_view(text, platform::u16Length(text, max)));
}

std::string narrow(const char* text, size_t max) {
    return text ? std::string(text, strnlen(text, max)) : std::string();
}

}  // namespace vontrix::results
