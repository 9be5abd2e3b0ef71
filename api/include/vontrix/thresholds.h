// Threshold rules: per-project rules over the per-frame check values, and their evaluation
// for one frame at a time. A rule has a level and up to five conditions; each condition
// names a video or audio check by its parameter key and compares the check's value with
// constants, e.g. "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59,DUR,=,5".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"
#include "vontrix/results.h"

// Levels of a rule; also the index of the per-level hit flags and event counters.
typedef enum VontrixThresholdLevel {
    VONTRIX_LEVEL_LOGGING = 0,
    VONTRIX_LEVEL_WARNING = 1,
    VONTRIX_LEVEL_ALARM = 2
} VontrixThresholdLevel;

// Comparison operator codes of a condition.
typedef enum VontrixThresholdOp {
    VONTRIX_OP_NONE = 0,
    VONTRIX_OP_LESS = 1,     // "<"
    VONTRIX_OP_GREATER = 2,  // ">"
    VONTRIX_OP_EQUAL = 3,    // "="
    VONTRIX_OP_ALL = 4,      // "ALL": always true
} VontrixThresholdOp;

// Combiner of the two comparisons of one part.
typedef enum VontrixThresholdCombiner {
    VONTRIX_COMBINE_NONE = 0,
    VONTRIX_COMBINE_AND = 1,
    VONTRIX_COMBINE_OR = 2
} VontrixThresholdCombiner;

// Rule kinds, as bits of an entry's kind_bits and as evaluation selectors.
typedef enum VontrixThresholdKind {
    VONTRIX_THRESHOLD_VIDEO = 0x100,
    VONTRIX_THRESHOLD_AUDIO = 0x200,
    VONTRIX_THRESHOLD_BOTH = 0x400,
    VONTRIX_THRESHOLD_ALL = 0x800,
} VontrixThresholdKind;

#define VONTRIX_MAX_THRESHOLD_ENTRIES 320
#define VONTRIX_MAX_RULE_CONDITIONS 5    // conditions a rule text may have
#define VONTRIX_RULE_CONDITION_SLOTS 12  // condition records an entry has room for
#define VONTRIX_MAX_CONDITION_TEXT 254   // characters of one condition text
#define VONTRIX_THRESHOLD_EVENT_LIST_BYTES 3072

// One condition (116 bytes).
typedef struct VontrixThresholdRule {
    int32_t check_id;             // video or audio check id of the key
    int32_t is_audio;             // 0 video condition, 1 audio condition
    int32_t rule_number;          // the project's running condition number when added (1, 2, ...)
    int32_t op[2];                // VontrixThresholdOp of the first part
    int32_t value[2];             // values of the first part
    int32_t combiner;             // VontrixThresholdCombiner of the first part
    int32_t dur_op[2];            // operators of the duration part
    int32_t dur_value[2];         // values of the duration part, in frames
    int32_t dur_combiner;         // combiner of the duration part
    int32_t channel_enabled[16];  // audio: 1 for each channel whose values take part
} VontrixThresholdRule;

// One rule (1,992 bytes).
typedef struct VontrixThresholdEntry {
    uint32_t level;        // VontrixThresholdLevel
    uint32_t kind_bits;    // 0x100 has a video condition, 0x200 has an audio condition
    int32_t rule_count;    // conditions used, 0 to 5
    int32_t entry_number;  // 1-based number of the rule in its project
    uint32_t user_value;   // the caller's value from the setting
    uint8_t reserved0[4];
    uint32_t store_on_event;  // 1 when the setting asked for frame images
    uint32_t store_mode;      // VontrixFrameStoreMode bits handed to the worker
    uint32_t thumb_width;     // thumbnail size for the store request, in pixels
    uint32_t thumb_height;
    VontrixThresholdRule rules[VONTRIX_RULE_CONDITION_SLOTS];
    uint8_t reserved1[48];
    char16_t display_text[256];  // UTF-16, zero-terminated
} VontrixThresholdEntry;

// The project's rules, as they lie in its slot (639,624 bytes).
typedef struct VontrixThresholdBlock {
    uint8_t reserved[2176];
    int32_t entry_count;   // rules stored, 0 to 320
    int32_t rule_counter;  // running condition number, raised for every condition parsed
    VontrixThresholdEntry entries[VONTRIX_MAX_THRESHOLD_ENTRIES];
} VontrixThresholdBlock;

// Images to store for a frame (12 bytes): mode bits and thumbnail size.
typedef struct VontrixThumbRequest {
    uint32_t mode;
    uint32_t width;
    uint32_t height;
} VontrixThumbRequest;

VONTRIX_STATIC_ASSERT(sizeof(VontrixThresholdRule) == 116);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdRule, op) == 12);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdRule, combiner) == 28);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdRule, dur_op) == 32);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdRule, dur_combiner) == 48);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdRule, channel_enabled) == 52);
VONTRIX_STATIC_ASSERT(sizeof(VontrixThresholdEntry) == 1992);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdEntry, store_on_event) == 24);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdEntry, rules) == 40);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdEntry, reserved1) == 1432);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdEntry, display_text) == 1480);
VONTRIX_STATIC_ASSERT(sizeof(VontrixThresholdBlock) == 639624);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdBlock, entry_count) == 2176);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdBlock, entries) == 2184);
VONTRIX_STATIC_ASSERT(sizeof(VontrixThumbRequest) == 12);
VONTRIX_STATIC_ASSERT(sizeof(VontrixThresholdBlock) == VONTRIX_THRESHOLDS_SIZE);

VONTRIX_EXTERN_C_BEGIN

// Adds one rule to the project (key or sub-stream GUID) from setting; writes the rule's
// number back into setting->entry_number. Returns VONTRIX_RESULT_OK;
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown project;
// VONTRIX_RESULT_ERROR_WRONG_THRESHOLD_SETTING for a rule text that
// does not parse or does not fit (more than 5 conditions, a condition over 254 characters,
// more than two comparisons in a part); VONTRIX_RESULT_ERROR_MAX_NUM_THRESHOLD_SETTING when
// 320 rules exist; VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION on an unexpected failure.
VONTRIX_EXPORT int32_t Vontrix_SetThresholdsNEW(const char* key, VontrixThresholdSetting* setting);

// Removes every rule of the project (key or sub-stream GUID), clears the rule-derived check
// parameters and resets its event counters and those of its chunk sub-projects.
// Returns VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND, or
// VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION on an unexpected failure.
VONTRIX_EXPORT int32_t Vontrix_ResetThresholds(const char* key);

// Resets the video (is_audio 0) or audio event counter of one level (0 to 2), the event
// total and the last event frame of the project (own key). Unknown key or level: nothing.
VONTRIX_EXPORT void Vontrix_ResetEventCounter(const char* key, int32_t is_audio, int32_t level);

// Evaluates the project's rules (own key) for one frame. Values come from `values` (48
// signed 64-bit video values, 384 bytes, or an unpacked 960-byte audio result; selectors 0x400
// and 0x800 read the 384-byte video record both ways, its audio view zero past its end) or,
// when frame_select is given, from the result files at that frame index
// (video_handle/audio_handle: open result files, or 0).
// selector: 0/0x100 video rules, 1/0x200 audio rules, 0x800 all rules.
// level_filter: -1 all levels, else the one level. Answers: level_hits[3], event_list
// (3,072 bytes, cleared), rule_flags (one per stored rule), store_request.
// Returns 1 when the store request asks for an image, 0 otherwise,
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown project.
VONTRIX_EXPORT int32_t Vontrix_CheckThresholdsNew(const char* key, int64_t* frame_select,
                                                  const void* values, uint32_t selector,
                                                  int32_t level_filter, int32_t* level_hits,
                                                  void* event_list, int32_t* rule_flags,
                                                  VontrixThumbRequest* store_request,
                                                  VontrixFileHandle video_handle,
                                                  VontrixFileHandle audio_handle);

// The evaluation of Vontrix_CheckThresholdsNew with the check options (the 54,640-byte
// analysis_options block) and the rule block given by the caller; the key serves only the
// reads through frame_select. Does not clear the event list. Returns 1 or 0 as above.
VONTRIX_EXPORT int32_t Vontrix_CheckVideoAudioThresholds(
    const char* key, int64_t* frame_select, const void* values, const void* check_options,
    const VontrixThresholdBlock* threshold_block, uint32_t selector, int32_t level_filter,
    int32_t* level_hits, void* event_list, int32_t* rule_flags, VontrixThumbRequest* store_request,
    VontrixFileHandle video_handle, VontrixFileHandle audio_handle);

// Parses one comparison list (">,10,AND,<,90,DUR,>,5") into rule, keeping rule->is_audio.
// Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_WRONG_THRESHOLD_SETTING on a syntax error
// or when it does not fit the record.
VONTRIX_EXPORT int32_t Vontrix_ParseThresholdRule(const char* list, VontrixThresholdRule* rule);

// Writes the display text of entry's first condition into text (capacity in characters,
// including the terminator), e.g. "Blackness above 59 - Duration is equal to 5 Frames".
VONTRIX_EXPORT void Vontrix_BuildThresholdText(const VontrixThresholdEntry* entry, char16_t* text,
                                               size_t capacity);

VONTRIX_EXTERN_C_END
