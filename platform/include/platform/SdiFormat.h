// The SDI video standards the card kit knows: line layout of each standard as 16-bit words
// (luma and chroma multiplexed), field lines, rates and the kit's I/O-standard codes.
#pragma once

#include <cstdint>

namespace vontrix::platform {

// Lines of one field, counted from 0 at the frame's first line.
struct SdiFieldLines {
    int first = 0;        // first line of the field
    int firstActive = 0;  // first line of active picture
    int endActive = 0;    // end of the active lines
    int last = 0;         // last line of the field
};

// One row of the format table; index 0 is "none".
struct SdiFormat {
    int index = 0;
    int detectedCodes[2] = {-1, -1};  // I/O-standard codes detection maps to this row
    int outputCode = -1;              // I/O-standard code the row selects for output
    int interlaced = 0;
    int rate100 = 0;        // rate x 100; the field rate for interlaced rows
    int wordsPerLine = 0;   // 16-bit words per line, blanking included
    int blankingWords = 0;  // active video starts at this word
    SdiFieldLines fields[2];
    int frameBytes = 0;  // one frame at 16 bits per word
    int activeLines = 0;

    int activeWidth() const { return (wordsPerLine - blankingWords) / 2; }
    int height() const { return activeLines; }
    // Whole frames per second (interlaced: field rate halved, truncated).
    int frameRate() const { return interlaced ? rate100 / 100 / 2 : rate100 / 100; }
    int totalLines() const {
        return fields[0].last > fields[1].last ? fields[0].last : fields[1].last;
    }
};

inline constexpr int kSdiFormatCount = 22;
inline constexpr int kSdiMode625 = 2;  // 625-line interlaced
inline constexpr int kSdiMode1080i50 = 16;
inline constexpr int kIoStd525 = 82;
inline constexpr int kIoStd625 = 83;

// The row of an index; every index outside 0..21 answers the all-zero row 0.
const SdiFormat& sdiFormat(int index);

// Table index of a detected I/O-standard code; 0 for a code no row is detected from.
int sdiFormatOfDetectedCode(int ioStandard);

// The row that describes an I/O-standard code, detected or output; nullptr when unknown.
const SdiFormat* sdiFormatOfIoStandard(int ioStandard);

}  // namespace vontrix::platform
