/* Marks the functions that libVontrixAPI.so exports with C linkage and their own names, and
   the few spellings that differ between the C and the C++ side of the public headers. */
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

/* Record sizes and offsets are file formats: checked at compile time in both languages. */
#ifdef __cplusplus
#define VONTRIX_STATIC_ASSERT(cond) static_assert(cond, #cond)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VONTRIX_STATIC_ASSERT(cond) _Static_assert(cond, #cond)
#else
#define VONTRIX_ASSERT_NAME2(a, b) a##b
#define VONTRIX_ASSERT_NAME(a, b) VONTRIX_ASSERT_NAME2(a, b)
#define VONTRIX_STATIC_ASSERT(cond)                                                        \
    typedef char VONTRIX_ASSERT_NAME(vontrix_static_assert_, __COUNTER__)[(cond) ? 1 : -1] \
        __attribute__((unused))
#endif

/* UTF-16 text units: a built-in type in C++, <uchar.h> in C. */
#ifndef __cplusplus
#include <uchar.h>
#endif

/* Named constants: typed in C++, enumeration constants in C (every one fits an int). */
#ifdef __cplusplus
#define VONTRIX_CONSTANT(type, name, value) inline constexpr type name = value
#define VONTRIX_TEXT(name, text) inline constexpr const char* name = text
#else
#define VONTRIX_CONSTANT(type, name, value) enum { name = (value) }
#define VONTRIX_TEXT(name, text) static const char* const name __attribute__((unused)) = text
#endif

/* Enumerations keep their underlying type in C++; C gives them an int. */
#ifdef __cplusplus
#define VONTRIX_ENUM_BASE(type) : type
#else
#define VONTRIX_ENUM_BASE(type)
#endif

#ifdef __cplusplus
#define VONTRIX_ALIGNOF(type) alignof(type)
#else
#define VONTRIX_ALIGNOF(type) __alignof__(type)
#endif
