/* SDI settings shared by host, service and worker: the KLV parameter record of a project, the
   SDI mode and its two mode tables, and the SDI key thresholds (both in the shared header, one
   value for every project of the machine). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"
#include "vontrix/result_codes.h"

/* One KLV item (112 bytes): the host fills the three texts, the library the numbers. */
typedef struct VontrixKlvItem {
    int32_t in_use;              /* 1 unless the label is "-" */
    int32_t pair_second;         /* second number of pair_text; 100 when negative */
    int32_t pair_first;          /* first number of pair_text; 100 when negative */
    int32_t numbers[5];          /* the five numbers of numbers_text */
    int32_t hundred_minus_fifth; /* 100 - numbers[4] */
    char label[25];
    char pair_text[25];    /* "%d,%d" */
    char numbers_text[26]; /* "%d,%d,%d:%d:%d" */
} VontrixKlvItem;
VONTRIX_STATIC_ASSERT(sizeof(VontrixKlvItem) == 112);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvItem, label) == 36);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvItem, pair_text) == 61);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvItem, numbers_text) == 86);

#define VONTRIX_KLV_ITEMS 25

/* KLV parameter record of a project (3,168 bytes), kept in its slot and project file. Texts are
   decimal numbers, zero-terminated within their field. */
typedef struct VontrixKlvParameter {
    char head_text[28];
    int32_t head_value; /* read from head_text */
    VontrixKlvItem items[VONTRIX_KLV_ITEMS];
    int32_t tail_value_1; /* read from tail_text_1 */
    int32_t tail_value_2; /* read from tail_text_2 */
    char tail_text_1[25];
    char tail_text_2[27];
    char max_rt_delay_text[25];   /* milliseconds; read by Vontrix_Project_DirectDecoding */
    char audio_display_text[251]; /* non-zero: audio display wanted (same use) */
} VontrixKlvParameter;
VONTRIX_STATIC_ASSERT(sizeof(VontrixKlvParameter) == VONTRIX_KLV_PARAMETER_SIZE);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvParameter, items) == 32);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvParameter, tail_value_1) == 2832);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvParameter, tail_text_1) == 2840);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvParameter, tail_text_2) == 2865);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvParameter, max_rt_delay_text) == 2892);
VONTRIX_STATIC_ASSERT(offsetof(VontrixKlvParameter, audio_display_text) == 2917);

/* An SDI mode table (1,068 bytes). Only its second word means something to the library: it
   carries the current SDI mode on reading. */
typedef struct VontrixSdiModeTable {
    uint32_t first;
    uint32_t sdi_mode;
    uint8_t rest[1060];
} VontrixSdiModeTable;
VONTRIX_STATIC_ASSERT(sizeof(VontrixSdiModeTable) == VONTRIX_SDI_MODE_TABLE_SIZE);

VONTRIX_EXTERN_C_BEGIN

/* Reads the record's texts into its numbers (the caller's record is updated; a text that is no
   number leaves its number as it was, a negative pair value becomes 100, an item labelled "-"
   is not in use) and stores the record in the project. The key is the project's own.
   Results VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND,
   VONTRIX_RESULT_WRONG_INPUT_PARAMETER (no record). */
VONTRIX_EXPORT int32_t Vontrix_SetKlv_Parameter(const char* key, VontrixKlvParameter* record);
/* Copies the project's record out. Results VONTRIX_RESULT_OK,
   VONTRIX_RESULT_ERROR_GUID_NOT_FOUND, VONTRIX_RESULT_WRONG_INPUT_PARAMETER (no record). */
VONTRIX_EXPORT int32_t Vontrix_GetKlv_Parameter(const char* key, VontrixKlvParameter* record);

/* Stores / copies out the machine's SDI key thresholds (40 bytes). Result VONTRIX_RESULT_OK
   (also for a missing record, which changes nothing). */
VONTRIX_EXPORT int32_t Vontrix_SetSdiKeyThresholds(const VontrixSdiKeyThresholds* record);
VONTRIX_EXPORT int32_t Vontrix_GetSdiKeyThresholds(VontrixSdiKeyThresholds* record);

/* Stores an SDI mode table: table 0 (input side) or, for any other number, table 1 (output
   side); a mode other than -1 becomes the current SDI mode (8 in a new table). Result
   VONTRIX_RESULT_OK. */
VONTRIX_EXPORT int32_t Vontrix_SetSdiMode(const VontrixSdiModeTable* table, int32_t table_number,
                                          int32_t mode);
/* Copies table 0 or 1 out with the current SDI mode in its sdi_mode word. Result
   VONTRIX_RESULT_OK. */
VONTRIX_EXPORT int32_t Vontrix_GetSdiMode(VontrixSdiModeTable* table, int32_t table_number);

VONTRIX_EXTERN_C_END
