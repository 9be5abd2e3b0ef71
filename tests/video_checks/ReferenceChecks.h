// Straightforward versions of the level, freeze, blocking/blurring and quality measures,
// written sample by sample from the definitions and independent of the engine's fast code.
// The engine's results must equal them bit for bit.
#pragma once

#include <cstdint>

#include "EngineHarness.h"

struct ReferenceColumns {
    int64_t col[48] = {};
};

// Columns of picture n (freeze against picture n - 1) with the default level settings.
ReferenceColumns ReferenceFor(const RawVideo& video, int n, int lineOffset = 4, int head10 = 966,
                              int foot10 = 55, int chroma10 = 474);
