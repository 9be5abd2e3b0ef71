// Format probe output: the stream information handed to the library and written as
// "<key>_format.bin.tmp" (FormatProbeRecord) and "<key>_format.log.tmp" (text).
#pragma once

#include <string>

#include "WorkerDecoder.h"

// Offsets of the binary record (little-endian, no padding).
constexpr size_t kFormatProbeHeadSize = 4152;  // key 40 + path 4096 + size 8 + two counts

int OutputStreamInfo(WorkerDecoder* d, InputState* is);
int WriteFormatProbeLog(WorkerDecoder* d);
int WriteFormatProbeBin(WorkerDecoder* d);
// The text's line 2 (column c of 7) and a stream line's value (column c of 18).
std::string FormatProbeFileValue(WorkerDecoder* d, int column);
std::string FormatProbeStreamValue(WorkerDecoder* d, const VontrixStreamEntry& e, int program,
                                   int column);
