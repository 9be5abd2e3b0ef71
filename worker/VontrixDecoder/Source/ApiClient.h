// What the worker program's client runs (the API self-test and the demonstration) share: text
// conversions for the library's wide strings, and the analysis settings they run with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VontrixAPI.h"

namespace api_client {

std::u16string to_utf16(const std::string& text);
// A wide buffer the library may write back into (folders get a trailing separator in place).
std::vector<char16_t> wide_buffer(const std::string& text, size_t capacity);
// The program's own folder, with a trailing '/'.
std::string program_folder();
std::string key_text(const char* field, size_t size);
std::string sub_guid_text(const VontrixStreamEntry& e);
// Entries of the project's stream table that are filled.
int stream_count(const VontrixProjectInfo& info);
// Every check on.
VontrixCheckSelection all_checks();
// The first video stream and every audio stream (as the named audio program) analysed.
VontrixAnalysisSettings settings_for(const VontrixProjectInfo& info, const char* audio_program);
void add_rule(const char* key, const char* rule);
// "Event# ..." lines of the project's decoding errors and warnings.
void print_decoding_errors(const char* key);
// Reads one result record; false when there is none.
bool read_result(const char* key, uint32_t kind, int64_t frame, VontrixFrameResult* r);

}  // namespace api_client
