// KLV parameters of a project, the machine's SDI mode, mode tables and key thresholds.
#include "vontrix/sdi_settings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "project/project_table.h"

using namespace vontrix::project;

namespace {

constexpr int32_t kNoMode = -1;  // SetSdiMode: leave the current mode
constexpr int32_t kPairFallback = 100;

// A text field as a C string: the field need not hold a terminator.
std::string fieldText(const char* field, size_t size) {
    // The length stops at the first zero byte or at the end of the field, so a completely filled
    // field yields all of its bytes.
    return std::string(field, strnlen(field, size));
}

// Reads one decimal number; a text that is no number leaves value as it was.
template <size_t N>
void readNumber(const char (&field)[N], int32_t& value) {
    // The scan goes into a local, so an empty or non-numeric text cannot disturb value. Text after
    // the number is ignored: "12abc" gives 12.
    int v = 0;
    if (std::sscanf(fieldText(field, N).c_str(), "%d", &v) == 1) value = v;
}

// Works in place: numbers that a text does not supply keep what the caller put into the item, and
// the derived members are computed from the result.
void readItem(VontrixKlvItem& item) {
    int n[5] = {};
    // An empty text makes sscanf return a negative count, so the loop copies nothing. "1,2,3:4"
    // gives 4, and numbers[4] keeps the caller's value.
    const int got = std::sscanf(fieldText(item.numbers_text, sizeof item.numbers_text).c_str(),
                                "%d,%d,%d:%d:%d", &n[0], &n[1], &n[2], &n[3], &n[4]);
    for (int k = 0; k < got && k < 5; ++k) item.numbers[k] = n[k];
    // Must follow the loop, as it uses the stored fifth number: "1,2,3:4:30" gives 70.
    item.hundred_minus_fifth = 100 - item.numbers[4];
    int first = 0, second = 0;
    const int pair = std::sscanf(fieldText(item.pair_text, sizeof item.pair_text).c_str(), "%d,%d",
                                 &first, &second);
    if (pair >= 1) item.pair_first = first;
    if (pair >= 2) item.pair_second = second;
    // Applies to parsed values and to values kept from the caller alike: "-1,50" ends as 100 and
    // 50.
    if (item.pair_first < 0) item.pair_first = kPairFallback;
    if (item.pair_second < 0) item.pair_second = kPairFallback;
    // Only a label of exactly "-" marks the item as unused; an empty label counts as in use.
    item.in_use = fieldText(item.label, sizeof item.label) == "-" ? 0 : 1;
}

// Any number other than 0 selects the output table, so no value is rejected.
uint8_t* modeTable(VontrixSharedHeader& h, int32_t number) {
    return number == 0 ? h.sdi_input_mode : h.sdi_output_mode;
}

}  // namespace

extern "C" {

// The texts are parsed in the caller's own record before it is stored, so the caller also gets the
// derived numbers back. The key is checked first, and a failing call changes nothing.
VONTRIX_EXPORT int32_t Vontrix_SetKlv_Parameter(const char* key, VontrixKlvParameter* record) {
    const int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (!record) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    readNumber(record->head_text, record->head_value);
    readNumber(record->tail_text_1, record->tail_value_1);
    readNumber(record->tail_text_2, record->tail_value_2);
    for (VontrixKlvItem& item : record->items) readItem(item);
    std::memcpy(slot(i).klv_parameter, record, sizeof *record);
    return VONTRIX_RESULT_OK;
}

// Returns the record as stored; the texts are not parsed again.
VONTRIX_EXPORT int32_t Vontrix_GetKlv_Parameter(const char* key, VontrixKlvParameter* record) {
    const int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (!record) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    std::memcpy(record, slot(i).klv_parameter, sizeof *record);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetSdiKeyThresholds(const VontrixSdiKeyThresholds* record) {
    if (record) header().sdi_key_thresholds = *record;
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetSdiKeyThresholds(VontrixSdiKeyThresholds* record) {
    if (record) *record = header().sdi_key_thresholds;
    return VONTRIX_RESULT_OK;
}

// Table and mode are independent: a null table changes the mode alone, and mode -1 changes the
// table alone.
VONTRIX_EXPORT int32_t Vontrix_SetSdiMode(const VontrixSdiModeTable* table, int32_t table_number,
                                          int32_t mode) {
    VontrixSharedHeader& h = header();
    if (table) std::memcpy(modeTable(h, table_number), table, sizeof *table);
    if (mode != kNoMode) h.sdi_mode = static_cast<uint32_t>(mode);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetSdiMode(VontrixSdiModeTable* table, int32_t table_number) {
    if (!table) return VONTRIX_RESULT_OK;
    VontrixSharedHeader& h = header();
    std::memcpy(table, modeTable(h, table_number), sizeof *table);
    // The stored table may carry whatever sdi_mode its caller had in it, so the header's current
    // mode replaces it in the reply.
    table->sdi_mode = h.sdi_mode;
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
