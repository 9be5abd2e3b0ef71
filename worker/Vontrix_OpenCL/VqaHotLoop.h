// Per-pixel loops that are worth a wider-vector version where the processor has one. The
// versions are picked by an ifunc resolver at load time, which sanitizer runtimes do not
// survive, so sanitizer builds keep the one default version.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VQA_HOT_LOOP
#else
#define VQA_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#endif
