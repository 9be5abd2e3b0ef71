// Which colour primaries, transfer and range the colour tables are built for: the project's
// settings where they name one, else the tags the decoder gives the stream's frames.
#pragma once

#include <string>

namespace vontrix::worker {

// H.273 code points (the same numbers as FFmpeg's colour enums).
struct StreamColourTags {
    int primaries = 2;  // 2: unspecified
    int transfer = 2;
    int matrix = 2;
    bool full_range = false;
};

struct ColourChoice {
    int primaries = 0;  // H.273, as the settings words hold them
    int transfer = 0;
    bool full_range = false;
    bool primaries_from_stream = false;
    bool transfer_from_stream = false;
};

// Settings words 0 (none given) and 2 (unspecified) leave the choice to the stream's tags;
// primaries the stream leaves unspecified follow its matrix. `full_range_setting` is the
// settings' full-range word; a stream tagged full range is read as full range when its colour
// comes from the stream.
ColourChoice chooseColour(int primaries_setting, int transfer_setting, bool full_range_setting,
                          const StreamColourTags& tags);

// "primaries 9 (stream), transfer 16 (stream), full range 0" for the log.
std::string describe(const ColourChoice& choice);

}  // namespace vontrix::worker
