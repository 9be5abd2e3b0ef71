// Marks the functions that libVontrixAPI.so exports with C linkage and their own names.
#pragma once

#if defined(__GNUC__)
#define VONTRIX_EXPORT __attribute__((visibility("default")))
#else
#define VONTRIX_EXPORT
#endif

#ifdef __cplusplus
#define VONTRIX_EXTERN_C_BEGIN extern "C" {
#define VONTRIX_EXTERN_C_END }
#else
#define VONTRIX_EXTERN_C_BEGIN
#define VONTRIX_EXTERN_C_END
#endif
