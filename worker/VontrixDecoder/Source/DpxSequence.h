// Image-sequence input: one picture per file in one folder (DPX, TIFF, EXR), read as one
// input. The frames are listed once in name order and cached in a text file of the output
// folder, so later runs on the same sequence (chunk workers, single-frame runs) reuse it.
//
// The files are also offered as one byte stream (their concatenation) for the demultiplexer's
// probe, but pictures are handed on one file per packet: FFmpeg has no TIFF or EXR parser
// that could split the concatenation, and a cut or damaged file then costs only its own frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVPacket;

struct DpxFrame {
    std::string name;     // plain file name of the sequence, without folder
    int64_t FilePos = 0;  // stream position of the file's first byte
    int32_t size = 0;     // bytes, as listed
};

class DpxSequence {
  public:
    DpxSequence() = default;
    ~DpxSequence();
    DpxSequence(const DpxSequence&) = delete;
    DpxSequence& operator=(const DpxSequence&) = delete;

    // The sequence kind of an input path by its file name's ending (case-insensitive):
    // 0 DPX, 1 TIFF, 2 EXR, -1 none; *extension receives the matched ending.
    static int KindOf(const std::string& path, std::string* extension = nullptr);

    // Lists the frames of `input` (folder + common name start + extension) or reads the
    // cache in output_folder when it still names exactly the folder's files. A chunk worker
    // (processes_per_file above 0, chunk_index above 0) starts at its share of the frames
    // (skipped_frames); the table still lists the whole sequence.
    // 0, or -1 when the path names no sequence.
    int GetDpxFrameDetails(const std::string& input, const std::string& output_folder,
                           int processes_per_file = 0, int chunk_index = -1);

    // Byte stream: reads up to count bytes at the current position; the bytes read into *got.
    // Non-zero when bytes were read, 0 at the end of the stream.
    int ReadDpxData(uint8_t* buffer, int count, int* got);
    // Positions the stream (origin 0 start, 1 current, 2 back from the end); 0, or -1 when
    // the position lies in no frame (it is then the end of the stream).
    int SetDpxFilePos(int64_t position, int origin);
    // Index of the frame whose bytes hold the position; -1 when none does.
    int GetFrameByFilePos(int64_t position) const;
    // Opens the frame file (the forced frame instead, when set); 0, or 1 at the end.
    int OpenFrameByNumber(int index);

    // While set, the stream ends after the first frame (the demultiplexer's probe must not
    // take the whole sequence for one picture).
    void setProbeOnly(bool on) { m_probe_only = on; }
    int64_t streamSize() const;

    // The next frame file as one packet of stream 0: pts and dts the frame's index, pos its
    // stream position. Files that are gone or empty are logged and passed over.
    // 0, AVERROR_EOF at the end, or a negative FFmpeg error.
    int ReadFramePacket(AVPacket* packet);
    // The next packet read is frame index (at or past the end: the end of input).
    void SeekToFrame(int64_t index);

    std::string extension;
    int image_sequence_kind = -1;
    std::string directory;      // ends with '/'
    std::string sequence_name;  // common start of the file names
    std::vector<DpxFrame> FrameArray;
    int num_of_frames = 0;
    int frames_of_run = 0;   // for the progress percentage
    int skipped_frames = 0;  // a chunk worker's first frame index
    int64_t total_file_size = 0;
    int64_t current_position = 0;
    int CurOpenedFrameNum = -1;
    int m_end_of_dpx_sequence = 0;
    int forced_frame = -1;
    int missing_files = 0;  // gaps in the numbering of the listed files
    bool from_cache = false;

  private:
    bool readCache(const std::string& path, const std::vector<std::string>& listed);
    void writeCache(const std::string& path) const;
    void closeFrame();

    int m_fd = -1;
    int64_t m_next_packet = 0;
    bool m_probe_only = false;
};
