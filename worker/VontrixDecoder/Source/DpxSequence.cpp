/*
 * Presents the picture files of one folder as a single input in two ways: as a byte stream that
 * can be read and positioned, and as packets holding one whole file each. GetDpxFrameDetails has
 * to run first, since it fills the frame table both ways index, from a folder listing joined with
 * cached sizes or a stat of each file. The byte stream keeps its state in the open descriptor,
 * current_position and the end flag. Packet reading keeps its own next index and opens its files
 * itself, so the two do not move each other.
 */
#include "DpxSequence.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "WorkerDecoder.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

namespace {

struct Ending {
    const char* text;
    int kind;
};
// Matched in this order against the end of the lower-case file name.
const Ending kEndings[] = {{".dpx", 0}, {".tiff", 1}, {".tif", 1}, {".exr", 2}};

// Start of the cache's first line; the frame count follows the comma, as in
// "m_DPX_object.num_of_frames,240". Reader and writer share it, so changing it makes existing
// caches unreadable and they are rebuilt.
constexpr const char* kCacheHead = "m_DPX_object.num_of_frames,";

std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

// A cache line may name only a plain file of the folder.
bool plainName(const std::string& name) {
    // A slash would lead out of the folder once the name is appended to it, and a line break would
    // split the cache's one line per file.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\n') == std::string::npos && name.find('\0') == std::string::npos;
}

// The digits right before the extension, or -1.
int64_t trailingNumber(const std::string& name, size_t extension_length) {
    if (name.size() < extension_length) return -1;
    size_t end = name.size() - extension_length, start = end;
    // At most 18 digits are taken, which fits int64_t, so stoll cannot fail on range. For
    // "shot_0012.dpx" end is 9 and start stops at 5, giving 12.
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9' && end - start < 18)
        --start;
    if (start == end) return -1;
    return std::stoll(name.substr(start, end - start));
}

// Names in the folder that start with the common name and end with the extension (any case).
std::vector<std::string> listFolder(const std::string& directory, const std::string& start,
                                    const std::string& extension) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    // A folder that cannot be opened looks like one without matching files: the sequence then has
    // no frames.
    if (!dir) return names;
    const std::string ext = lowerCase(extension);
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The name must be longer than start and extension together, which also keeps the substr
        // in range. The start is compared exactly, the extension in any case.
        if (name.size() <= start.size() + ext.size() || name.compare(0, start.size(), start) != 0 ||
            lowerCase(name.substr(name.size() - ext.size())) != ext || !plainName(name))
            continue;
        // Some file systems report no entry type. Such names and symbolic links stay in the list;
        // the stat in GetDpxFrameDetails decides when the table is built afresh.
        if (e->d_type != DT_UNKNOWN && e->d_type != DT_REG && e->d_type != DT_LNK) continue;
        names.push_back(name);
        if (names.size() % 500 == 0) WorkerLog("scaning file... %s", name.c_str());
    }
    closedir(dir);
    // Byte order, which readCache relies on when it compares entry by entry. Numbers of unequal
    // width do not sort by value: "a10.dpx" comes before "a9.dpx".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

DpxSequence::~DpxSequence() { closeFrame(); }

int DpxSequence::KindOf(const std::string& path, std::string* extension) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare file name is taken
    // whole.
    const std::string lower = lowerCase(path.substr(path.rfind('/') + 1));
    for (const Ending& e : kEndings) {
        if (lower.ends_with(e.text)) {
            if (extension) *extension = e.text;
            return e.kind;
        }
    }
    return -1;
}

int DpxSequence::GetDpxFrameDetails(const std::string& input, const std::string& output_folder,
                                    int processes_per_file, int chunk_index) {
    WorkerLog("GetDpxFrameDetails");
    FrameArray.clear();
    num_of_frames = frames_of_run = skipped_frames = missing_files = 0;
    total_file_size = current_position = 0;
    image_sequence_kind = KindOf(input, &extension);
    if (image_sequence_kind < 0) return -1;
    const size_t slash = input.rfind('/');
    directory = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? input : input.substr(slash + 1);
    // For "/in/shot_.DPX" this leaves "shot_". The extension is held in lower case but has the
    // same length, so cutting by length fits any spelling.
    sequence_name = file.substr(0, file.size() - extension.size());
    WorkerLog("m_DPX_object.directory: %s", directory.c_str());
    WorkerLog("m_DPX_object.sequence_name: %s", sequence_name.c_str());

    // The folder is listed on every run (names only): a cache that no longer names exactly
    // these files is stale and rebuilt.
    const std::vector<std::string> names = listFolder(directory, sequence_name, extension);
    const std::string cache = output_folder + sequence_name + extension + ".txt";
    from_cache = !output_folder.empty() && readCache(cache, names);
    if (from_cache) {
        WorkerLog("Read DPX Frame Data from Logfile!");
    } else {
        WorkerLog("m_DPX_object.num_of_frames: %zu", names.size());
        WorkerLog("m_DPX_object => start sort Array");
        FrameArray.clear();
        int64_t pos = 0;
        for (const std::string& name : names) {
            struct stat st;
            // Entries that are gone or not regular files drop out here. The cache then holds fewer
            // names than the listing, so while they stay listed the next run rebuilds it.
            if (stat((directory + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (st.st_size > INT32_MAX) {
                WorkerLog("frame file %s is 2 GiB or larger, left out", name.c_str());
                continue;
            }
            // The position is the sum of the sizes before: files of 100, 200 and 50 bytes start at
            // 0, 100 and 300.
            FrameArray.push_back({name, pos, int32_t(st.st_size)});
            pos += st.st_size;
        }
        if (!output_folder.empty()) writeCache(cache);
    }

    // Gaps in the numbering are frames that never reach the analysis: say so.
    for (size_t i = 1; i < FrameArray.size(); ++i) {
        const int64_t a = trailingNumber(FrameArray[i - 1].name, extension.size());
        const int64_t b = trailingNumber(FrameArray[i].name, extension.size());
        // Numbers 7 and 11 report three missing files but count as one gap. A name without digits
        // gives -1 and fails the test on either side.
        if (a >= 0 && b > a + 1) {
            ++missing_files;
            WorkerLog("image sequence: %" PRId64 " frame file(s) missing between %s and %s",
                      b - a - 1, FrameArray[i - 1].name.c_str(), FrameArray[i].name.c_str());
        }
    }

    const int all = int(FrameArray.size());
    frames_of_run = all;
    if (processes_per_file > 0) {
        // Whole division: 10 frames over 4 processes give a share of 2, so chunk 3 starts at index
        // 6. The start is only recorded in skipped_frames; neither the stream position nor the
        // next packet index moves here.
        frames_of_run = all / processes_per_file;
        // A chunk worker starts at its share and reads on into the next chunk until stopped.
        // The table stays whole: frame indices and stream positions, and with them the
        // timestamps and seek positions of the results, are those of the whole sequence.
        if (chunk_index > 0) skipped_frames = std::min(all, chunk_index * frames_of_run);
    }
    num_of_frames = int(FrameArray.size());
    total_file_size = 0;
    for (const DpxFrame& f : FrameArray) total_file_size += f.size;
    WorkerLog("Finished allocating Array for DPX");
    return 0;
}

// Accepts the cache only if count, names and order match the listing. FrameArray is replaced at
// the very end, so a refused cache leaves it untouched. The sizes are not compared with the files.
bool DpxSequence::readCache(const std::string& path, const std::vector<std::string>& listed) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line) || line.rfind(kCacheHead, 0) != 0) return false;
    long long count = 0;
    if (sscanf(line.c_str() + strlen(kCacheHead), "%lld", &count) != 1 ||
        count != (long long)listed.size())
        return false;
    std::vector<DpxFrame> frames;
    int64_t pos = 0;
    while (std::getline(in, line)) {
        // The last comma divides the line, so a name may contain commas: "a,b_01.dpx,512" gives
        // "a,b_01.dpx" and 512.
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) return false;
        DpxFrame f;
        f.name = line.substr(0, comma);
        long long size = -1;
        // The count is tested before listed is indexed, so surplus lines cannot read past its end.
        if (!plainName(f.name) || sscanf(line.c_str() + comma + 1, "%lld", &size) != 1 ||
            size < 0 || size > INT32_MAX || frames.size() >= listed.size() ||
            listed[frames.size()] != f.name)
            return false;
        f.size = int32_t(size);
        // Positions are not stored in the cache but summed up again from the sizes, so they ascend
        // without gaps.
        f.FilePos = pos;
        pos += size;
        frames.push_back(std::move(f));
        if (frames.size() % 1000 == 0) WorkerLog("Read from Logfile: %s", line.c_str());
    }
    // Too few lines mean the file does not hold what its head promised.
    if (frames.size() != listed.size()) return false;
    FrameArray = std::move(frames);
    return true;
}

void DpxSequence::writeCache(const std::string& path) const {
    // Written whole under a name of this process and renamed: chunk workers race for it.
    const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wbe");
    if (!f) {
        WorkerLog("cannot open dpx frame logfile... %s", path.c_str());
        return;
    }
    WorkerLog("open dpx frame logfile to store the frame details to %s", path.c_str());
    bool ok = fprintf(f, "%s%zu\n", kCacheHead, FrameArray.size()) > 0;
    for (const DpxFrame& e : FrameArray)
        ok = ok && fprintf(f, "%s,%d\n", e.name.c_str(), e.size) > 0;
    // The calls stand left of && so that they run even after a failed write. A full disk may show
    // only when buffered data is written out, and fclose must release the file in any case.
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    // The rename replaces an older cache in one step, so a reader finds either the old or the new
    // one complete. A failure costs just the cache; the table in memory stays valid.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        WorkerLog("cannot open dpx frame logfile... %s", path.c_str());
        unlink(tmp.c_str());
    }
}

// The limit ReadDpxData stops at. Seeking goes by total_file_size instead, so while probing a seek
// beyond the first file succeeds but reads nothing.
int64_t DpxSequence::streamSize() const {
    if (m_probe_only && !FrameArray.empty()) return FrameArray[0].size;
    return total_file_size;
}

void DpxSequence::closeFrame() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

int DpxSequence::OpenFrameByNumber(int index) {
    closeFrame();
    if (forced_frame >= 0) index = forced_frame;
    if (index < 0 || index >= num_of_frames) {
        m_end_of_dpx_sequence = 1;
        return 1;
    }
    // Set before the open is tried, so that after a failure ReadDpxData can still go on from this
    // index.
    CurOpenedFrameNum = index;
    const std::string path = directory + FrameArray[size_t(index)].name;
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        WorkerLog(
            "ERROR: m_DPX_object.CurFrameHandle == INVALID_HANDLE_VALUE ===> last_error = %d "
            "(%s)",
            errno, path.c_str());
    // A file that cannot be opened is no error for the caller: m_fd stays -1, reads from it count
    // as finished, and the stream passes over it.
    return 0;
}

int DpxSequence::GetFrameByFilePos(int64_t position) const {
    if (position < 0 || position >= total_file_size) return -1;
    // FilePos ascends: the last entry starting at or before the position holds it.
    auto it = std::upper_bound(FrameArray.begin(), FrameArray.end(), position,
                               [](int64_t p, const DpxFrame& f) { return p < f.FilePos; });
    if (it == FrameArray.begin()) return -1;
    // With starts 0, 100 and 300, position 250 stops the search at the entry of 300, so index 1 is
    // taken. An empty file shares its start with the next one, and the later entry, which holds
    // the byte, wins.
    const int index = int(it - FrameArray.begin()) - 1;
    const DpxFrame& f = FrameArray[size_t(index)];
    return position < f.FilePos + f.size ? index : -1;
}

int DpxSequence::SetDpxFilePos(int64_t position, int origin) {
    int64_t absolute = position;
    if (origin == 1) absolute = current_position + position;
    // The sign is dropped: in a stream of 1000 bytes both -100 and 100 lead to 900.
    if (origin == 2) absolute = total_file_size - (position < 0 ? -position : position);
    const int index = GetFrameByFilePos(absolute);
    if (index < 0) {
        // At or past the end: the end of the stream, never the first frame again.
        closeFrame();
        m_end_of_dpx_sequence = 1;
        current_position = std::max<int64_t>(0, absolute);
        return -1;
    }
    // Lets reading go on when a seek leads back into the data after the end was reached.
    m_end_of_dpx_sequence = 0;
    if (OpenFrameByNumber(index) != 0) return -1;
    const DpxFrame& f = FrameArray[size_t(CurOpenedFrameNum)];
    if (m_fd >= 0) lseek(m_fd, absolute - f.FilePos, SEEK_SET);
    current_position = absolute;
    return 0;
}

int DpxSequence::ReadDpxData(uint8_t* buffer, int count, int* got) {
    *got = 0;
    // The first read opens the stream at byte 0 by itself. With an empty table this sets the end
    // flag and the loop does not run.
    if (CurOpenedFrameNum < 0 && !m_end_of_dpx_sequence) SetDpxFilePos(0, 0);
    const int64_t limit = streamSize();
    // Goes across file borders: with files of 100 and 200 bytes, a request for 150 takes 100 from
    // the first and 50 from the second.
    while (*got < count && !m_end_of_dpx_sequence && current_position < limit) {
        const int want = int(std::min<int64_t>(count - *got, limit - current_position));
        ssize_t r = m_fd >= 0 ? read(m_fd, buffer + *got, size_t(want)) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) {
            *got += int(r);
            current_position += r;
            continue;
        }
        // This file is done (or unreadable): the stream goes on with the next one.
        const int next = CurOpenedFrameNum + 1;
        if (next >= num_of_frames) {
            closeFrame();
            m_end_of_dpx_sequence = 1;
            break;
        }
        OpenFrameByNumber(next);
        // Taken from the frame really opened, which differs from next when a frame is forced. It
        // also brings the position back in line when a file held fewer bytes than listed.
        current_position = FrameArray[size_t(CurOpenedFrameNum)].FilePos;
    }
    return *got > 0 ? 1 : 0;
}

void DpxSequence::SeekToFrame(int64_t index) { m_next_packet = std::max<int64_t>(0, index); }

int DpxSequence::ReadFramePacket(AVPacket* packet) {
    while (m_next_packet < num_of_frames) {
        const int64_t index = forced_frame >= 0 ? forced_frame : m_next_packet;
        // Counted up before the file is tried, so that a file passed over is not tried again and a
        // forced frame does not repeat without end.
        ++m_next_packet;
        if (index >= num_of_frames) break;
        const DpxFrame& f = FrameArray[size_t(index)];
        const std::string path = directory + f.name;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        // The size is taken from the open file, not from the table, so the buffer fits the file as
        // it is now.
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            st.st_size > INT32_MAX) {
            WorkerLog("image sequence: frame file %s cannot be read, passed over", path.c_str());
            if (fd >= 0) close(fd);
            continue;
        }
        int ret = av_new_packet(packet, int(st.st_size));
        if (ret < 0) {
            close(fd);
            return ret;
        }
        int64_t done = 0;
        while (done < st.st_size) {
            const ssize_t r = read(fd, packet->data + done, size_t(st.st_size - done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += r;
        }
        close(fd);
        if (done == 0) {
            av_packet_unref(packet);
            WorkerLog("image sequence: frame file %s gave no bytes, passed over", path.c_str());
            continue;
        }
        // The file may have become shorter since fstat; the packet is then cut to the bytes that
        // were read.
        av_shrink_packet(packet, int(done));
        packet->stream_index = 0;
        // The index counts in the whole sequence, so a file passed over leaves a hole in the time
        // stamps and does not shift later pictures.
        packet->pts = packet->dts = index;
        packet->duration = 1;
        packet->pos = f.FilePos;
        // Each file is a picture complete in itself, so decoding can begin at any packet.
        packet->flags |= AV_PKT_FLAG_KEY;
        return 0;
    }
    return AVERROR_EOF;
}
