// The active picture of a received SDI frame (16-bit words, Cb Y Cr Y, 10-bit values in the low
// bits, every line with its blanking) as 8-bit packed 4:2:2 ("uyvy422"), fields woven.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vontrix::worker {

// Capture converts without key measurement; the switch stays 0.
struct SdiConversionContext {
    int key_measurement = 0;
};

// Fills a picture of pixels x rows with legal black (128, 16, 128, 16): the rows and columns a
// conversion leaves alone show black, never a luma of 0.
void fillSdiLegalBlack(std::uint8_t* picture, int width, int rows);

// Each field gives height / fields lines from its first active line on, stopping at the frame's
// last line; field 0 goes to the even rows from row 0, field 1 to the odd rows. Each word becomes
// one byte, its value shifted right by 2. rawWords bounds what is read of raw. Returns 0.
int ConvertSdiPicture(const SdiConversionContext& context, const std::uint16_t* raw,
                      std::size_t rawWords, std::uint8_t* destination, int height, int width,
                      int formatIndex);

}  // namespace vontrix::worker
