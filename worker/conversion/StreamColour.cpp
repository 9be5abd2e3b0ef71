/*
 * Settles primaries and transfer separately: a settings code of 0 or 2 yields to the stream's tag,
 * while another code wins over it. chooseColour returns the codes with flags for their origin,
 * which describe turns into log text.
 */
#include "StreamColour.h"

namespace vontrix::worker {
namespace {

bool unset(int code) { return code == 0 || code == 2; }

// Primaries that go with a matrix when the stream tags no primaries.
int primariesOfMatrix(int matrix) {
    switch (matrix) {
        case 1:  // BT.709
            return 1;
        case 9:  // BT.2020 non-constant and constant luminance
        case 10:
            return 9;
        case 5:  // BT.470 B/G, BT.601 625 and 525 lines
        case 6:
            return 6;
        default:
            return 0;
    }
}

}  // namespace

ColourChoice chooseColour(int primaries_setting, int transfer_setting, bool full_range_setting,
                          const StreamColourTags& tags) {
    ColourChoice c;
    c.primaries = primaries_setting;
    c.transfer = transfer_setting;
    if (unset(primaries_setting)) {
        const int fromStream =
            unset(tags.primaries) ? primariesOfMatrix(tags.matrix) : tags.primaries;
        // 0 here means that neither the primaries tag nor the matrix helped, so the settings' own
        // 0 or 2 stays. Setting 0 with primaries tag 2 and matrix 9 gives 9.
        if (fromStream != 0) {
            c.primaries = fromStream;
            c.primaries_from_stream = true;
        }
    }
    if (unset(transfer_setting) && !unset(tags.transfer)) {
        c.transfer = tags.transfer;
        c.transfer_from_stream = true;
    }
    // The range tag counts only if at least one code was taken from the stream; the settings' word
    // counts in either case.
    c.full_range = full_range_setting ||
                   ((c.primaries_from_stream || c.transfer_from_stream) && tags.full_range);
    return c;
}

std::string describe(const ColourChoice& c) {
    return "primaries " + std::to_string(c.primaries) +
           (c.primaries_from_stream ? " (stream)" : " (settings)") + ", transfer " +
           std::to_string(c.transfer) + (c.transfer_from_stream ? " (stream)" : " (settings)") +
           ", full range " + std::to_string(c.full_range ? 1 : 0);
}

}  // namespace vontrix::worker
