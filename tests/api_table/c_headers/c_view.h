/* The C translation unit's answers, callable from C and C++. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VontrixCRecordSize {
    const char* name;
    size_t size;
} VontrixCRecordSize;

extern const VontrixCRecordSize vontrix_c_record_sizes[];
extern const size_t vontrix_c_record_count;

int32_t vontrix_c_is_valid_key(const char* name);
/* Sets the SDI mode from C and reads it back. */
int32_t vontrix_c_sdi_mode_after(int32_t mode);

#ifdef __cplusplus
}
#endif
