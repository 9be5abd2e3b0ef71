// A host player's settings in a project slot: the renderer values and the video windows.
#include <cstring>

#include "table/SharedTable.h"
#include "vontrix/player.h"

namespace {

constexpr int32_t kVideoOutputs = 20;

// Indexes 0 to 19 pass, -1 and 20 do not. Both video calls test this before they index the
// per-project arrays.
bool outputIndex(int32_t index) { return index >= 0 && index < kVideoOutputs; }

}  // namespace

// A null pointer leaves its stored value as it was, so a caller can change one of the three and
// keep the others. The getter casts back to unsigned, so the bits come out as they went in.
VONTRIX_EXPORT int32_t Vontrix_SetRendererMode(const char* key, const uint32_t* first,
                                               const uint32_t* second, const uint32_t* third) {
    VontrixProjectSlot* s = vontrix::table::findProject(key, false);
    if (s == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    const uint32_t* values[3] = {first, second, third};
    for (int i = 0; i < 3; ++i)
        if (values[i] != nullptr) s->renderer_mode[i] = static_cast<int32_t>(*values[i]);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetRendererMode(const char* key, uint32_t* first, uint32_t* second,
                                               uint32_t* third) {
    const VontrixProjectSlot* s = vontrix::table::findProject(key, false);
    if (s == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    uint32_t* values[3] = {first, second, third};
    for (int i = 0; i < 3; ++i)
        if (values[i] != nullptr) *values[i] = static_cast<uint32_t>(s->renderer_mode[i]);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetVideoOutput(const char* key, const VontrixVideoOutput* output,
                                              int32_t index) {
    // The parameters are tested before the key is looked up, so a bad index with an unknown key
    // reports the wrong parameter. A negative value never reaches the slot.
    if (output == nullptr || output->value < 0 || !outputIndex(index))
        return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    VontrixProjectSlot* s = vontrix::table::findProject(key, true);
    if (s == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    std::memcpy(&s->video_output[index], output, sizeof *output);
    // Raised on every successful call, even when the new settings equal the old ones.
    s->video_output_changed[index] = 1;
    return VONTRIX_RESULT_OK;
}

// Reading uses up the change mark: after one set, the first get reports 1 and the next 0, while
// the settings stay readable. The mark is cleared even when the caller passes null for it.
VONTRIX_EXPORT int32_t Vontrix_GetVideoOutput(const char* key, VontrixVideoOutput* output,
                                              uint32_t* changed, int32_t index) {
    if (output == nullptr || !outputIndex(index)) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    VontrixProjectSlot* s = vontrix::table::findProject(key, true);
    if (s == nullptr) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    std::memcpy(output, &s->video_output[index], sizeof *output);
    if (changed != nullptr) *changed = s->video_output_changed[index];
    s->video_output_changed[index] = 0;
    return VONTRIX_RESULT_OK;
}
