/*
 * Finds texts by a linear search through a constant table, so a new text needs just a row with an
 * id not used yet.
 */
#include "ResourceStr.h"

namespace {

struct Resource {
    int id;
    const char* text;
};

constexpr Resource kResources[] = {
    {10249, "Not every capture stream stopped before the time limit."},
    {10250, "The recording may be incomplete: check the captured media."},
};

}  // namespace

NarrowString resourceStr(int id, int format) {
    for (const Resource& r : kResources)
        if (r.id == id) return NarrowString(r.text);
    return NarrowString();
}

bool g_esc_pressed() { return false; }
