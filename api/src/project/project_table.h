// What the project functions need of the shared table, in their own words: slots by index and
// key, typed views of the slot's settings records, keys and wide texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vontrix/project.h"
#include "vontrix/records.h"
#include "vontrix/settings.h"
#include "table/SharedTable.h"

namespace vontrix::project {

constexpr int kKeySize = 40;

VontrixSharedHeader& header();
VontrixProjectSlot& slot(int index);
int numSlots();  // usable slots (header num_of_slots, at most 40)

// Slot index holding key (or, with subStreams, one of its sub-stream GUIDs); -1 none.
int findSlot(const char* key, bool subStreams);
// Lowest free slot, cleared and with use_count 1; -1 when none.
int takeSlot();
// Clears the whole slot (it is free again).
void freeSlot(int index);

// Typed views of the slot's records.
inline VontrixDecodingOptions& decodingOptions(VontrixProjectSlot& s) {
    return *reinterpret_cast<VontrixDecodingOptions*>(&s.decoding_options);
}
inline VontrixAnalysisSettings& analysisSettings(VontrixProjectSlot& s) {
    return *reinterpret_cast<VontrixAnalysisSettings*>(&s.analysis_settings);
}
inline VontrixAnalysisOptions& analysisOptions(VontrixProjectSlot& s) {
    return *reinterpret_cast<VontrixAnalysisOptions*>(&s.analysis_options);
}
inline VontrixStillImageDetails& stillImages(VontrixProjectSlot& s) {
    return *reinterpret_cast<VontrixStillImageDetails*>(&s.still_images);
}
inline VontrixRawInputParameter& rawInput(VontrixProjectSlot& s) {
    return *reinterpret_cast<VontrixRawInputParameter*>(&s.raw_input_parameter);
}

// Key text: at most 40 characters of key (a key of 40 has no terminator in its field).
std::string keyText(const char* key);
// Copies a key into a 40-byte field, zero-padded.
void setKey(char* field, const char* key);
bool sameKey(const char* a, const char* b);  // equal over 40 characters
inline bool emptyKey(const char* key) { return !key || key[0] == '\0'; }

// Wide (UTF-16) and UTF-8 texts.
std::string toUtf8(const char16_t* text, size_t maxChars);
std::u16string toWide(const std::string& text);
// Copies text into a wide field of fieldChars characters, cut and terminated.
void setWide(char16_t* field, size_t fieldChars, const std::u16string& text);
size_t wideLength(const char16_t* text, size_t maxChars);
// The slot's output folder as a path ending with "/".
std::string outputFolder(const VontrixProjectSlot& s);

// The table's global lock, held for the guard's life (bounded wait, recursive).
class TableLock {
  public:
    TableLock();
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    void release();
    void acquire();

  private:
    std::optional<table::GlobalLock> m_lock;
};

}  // namespace vontrix::project
