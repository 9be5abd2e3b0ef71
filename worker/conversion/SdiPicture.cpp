/*
 * Copies the active picture of a raw SDI frame into a packed 8-bit 4:2:2 buffer of two bytes per
 * pixel. ConvertSdiPicture centres the source horizontally and weaves the fields into alternate
 * rows. It leaves pixels outside that window untouched, so fillSdiLegalBlack has to run beforehand
 * where black borders are wanted.
 */
#include "SdiPicture.h"

#include "platform/SdiFormat.h"

namespace vontrix::worker {
namespace {

// Remainder with the sign of x.
int rem(int x, int n) { return x % n; }

}  // namespace

// Writes chroma 128 and luma 16 for two pixels at a time. Rows are taken as contiguous, with no
// padding between them.
void fillSdiLegalBlack(std::uint8_t* picture, int width, int rows) {
    const std::size_t pairs = static_cast<std::size_t>(width) / 2 * static_cast<std::size_t>(rows);
    for (std::size_t i = 0; i < pairs; ++i) {
        std::uint8_t* p = picture + 4 * i;
        p[0] = 128;
        p[1] = 16;
        p[2] = 128;
        p[3] = 16;
    }
}

int ConvertSdiPicture(const SdiConversionContext&, const std::uint16_t* raw, std::size_t rawWords,
                      std::uint8_t* destination, int height, int width, int formatIndex) {
    const platform::SdiFormat& f = platform::sdiFormat(formatIndex);
    if (f.wordsPerLine <= 0 || height <= 0 || width <= 0) return 0;
    const int fields = f.interlaced ? 2 : 1;
    const int linesPerField = height / fields;
    const int totalLines = f.totalLines();
    const int sourceWidth = f.activeWidth();

    // Horizontal window: the source centred on the picture, edges on whole pixel pairs.
    const int x0 = (width - sourceWidth) / 2;
    // Width 724 with a 720 source gives x0 = 2, so xl = 4, xr = 722 - 2 = 720 and words = 716 / 2
    // * 4 = 1432. Keeping to whole pairs stops chroma and luma from changing places.
    int xl = x0 + rem(x0, 4);
    int xr = (x0 + sourceWidth) - rem(x0 + sourceWidth, 4);
    if (xl < 0 || xl > width) xl = 0;
    if (xr < 0 || xr > width) xr = width;
    if (xr <= xl) return 0;
    const int words = (xr - xl) / 2 * 4;
    const std::size_t lineWords = static_cast<std::size_t>(f.wordsPerLine);

    for (int field = 0; field < fields; ++field) {
        const int firstLine = f.fields[field].firstActive;
        for (int k = 0; k < linesPerField; ++k) {
            const int line = firstLine + k;
            // Field 0 fills rows 0, 2, 4 and field 1 rows 1, 3, 5; a progressive source fills each
            // row in turn.
            const int row = field + k * fields;
            if (line >= totalLines || row >= height) break;
            const std::size_t start = static_cast<std::size_t>(line) * lineWords +
                                      static_cast<std::size_t>(f.blankingWords);
            // A raw buffer that is too short ends the conversion here, with the rows already
            // written left in place.
            if (start + static_cast<std::size_t>(words) > rawWords) return 0;
            const std::uint16_t* src = raw + start;
            std::uint8_t* dst =
                destination + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 2 +
                static_cast<std::size_t>(xl) * 2;
            for (int w = 0; w < words; w += 4) {
                // Drops the two low bits of a 10-bit sample: 940 becomes 235 and 64 becomes 16.
                dst[w] = static_cast<std::uint8_t>(static_cast<std::int16_t>(src[w]) >> 2);
                dst[w + 1] = static_cast<std::uint8_t>(static_cast<std::int16_t>(src[w + 1]) >> 2);
                dst[w + 2] = static_cast<std::uint8_t>(static_cast<std::int16_t>(src[w + 2]) >> 2);
                dst[w + 3] = static_cast<std::uint8_t>(static_cast<std::int16_t>(src[w + 3]) >> 2);
            }
        }
    }
    return 0;
}

}  // namespace vontrix::worker
