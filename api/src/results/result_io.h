// Reading the worker's result files: shared opens, whole records at 64-bit offsets, the
// unpacking of audio records, and the text conversions the readers need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vontrix/results.h"

namespace vontrix::results {

constexpr size_t kVideoRecordSize = sizeof(VontrixVideoFrameRecord);  // 384
constexpr size_t kFrameInfoSize = sizeof(VontrixFrameInfo);           // 56
constexpr int64_t kLastRecord = -2;

// Opens an existing file for reading while the worker may still append to it.
// Returns VONTRIX_INVALID_FILE_HANDLE on failure; never returns 0.
VontrixFileHandle openForReading(const std::string& path);
void closeHandle(VontrixFileHandle handle);

// Reads record `index` of size `size` into buffer: index -2 is the last whole record,
// -1 reads nothing, other negative indexes are the caller's to map. True only when a whole
// record was read.
bool readRecord(VontrixFileHandle handle, int64_t index, size_t size, void* buffer);

// Reads up to count whole records from index first on; returns how many were read.
size_t readRecords(VontrixFileHandle handle, int64_t first, size_t size, size_t count,
                   void* buffer);

// Record size of an audio result file, from the channel count of its first record;
// 0 when the file holds no head yet.
size_t audioRecordSize(VontrixFileHandle handle);

// Unpacks one stored audio record into the 960-byte in-memory layout.
void unpackAudioRecord(const uint8_t* stored, AudioFrameResult& out);

// UTF-16 text (zero-terminated, at most max characters) as UTF-8.
std::string toUtf8(const char16_t* text, size_t max);
// A narrow text of at most max bytes (zero-terminated or not).
std::string narrow(const char* text, size_t max);

}  // namespace vontrix::results
