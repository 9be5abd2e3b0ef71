/*
 * Stores a BGR picture through a temporary file beside the final one. SaveFrameImage checks its
 * input, lets writeBmp create the file, has reencode replace its content for JPEG or PNG, and
 * renames it last. Each step runs only if the one before succeeded, and a failure at any step ends
 * in one place that removes the temporary file.
 */
#include "FrameImageFile.h"

#include "FrameImageLog.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace vontrix::worker {

namespace {

constexpr int kBmpHeadBytes = 54;  // 14-byte file head + 40-byte information head
constexpr size_t kExtensionChars = 4;

// BMP fields are little-endian; writing byte by byte gives that order on any host.
void put16(uint8_t* p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

// Uncompressed 24-bit BMP, rows bottom-up, each row padded with black to `padded_width`.
bool writeBmp(const std::string& name, const uint8_t* bgr, int stride, int width, int height,
              int padded_width, bool& opened) {
    const uint64_t row_bytes = uint64_t(padded_width) * 3;  // a multiple of 24: 4-byte aligned
    const uint64_t image_bytes = row_bytes * uint64_t(height);
    // The head stores the file size in 32 bits. Checking before the open means a refused picture
    // creates no file.
    if (image_bytes + kBmpHeadBytes > UINT32_MAX) {
        FrameImageLog("Picture too large for a BMP: %dx%d, for %s", width, height, name.c_str());
        return false;
    }
    FILE* f = fopen(name.c_str(), "wb");
    if (!f) {
        FrameImageLog("Cannot open %s for writing: %s", name.c_str(), strerror(errno));
        return false;
    }
    // Tells SaveFrameImage that the file is now its own to remove on failure.
    opened = true;
    uint8_t head[kBmpHeadBytes] = {'B', 'M'};
    put32(head + 2, uint32_t(image_bytes + kBmpHeadBytes));
    put32(head + 10, kBmpHeadBytes);
    put32(head + 14, 40);
    put32(head + 18, uint32_t(padded_width));
    // A positive height declares rows stored bottom-up, which the loop below must match by
    // starting at the last row.
    put32(head + 22, uint32_t(height));
    put16(head + 26, 1);
    put16(head + 28, 24);
    put32(head + 34, uint32_t(image_bytes));
    bool ok = fwrite(head, 1, sizeof head, f) == sizeof head;
    // Only the first width x 3 bytes are overwritten for each row, so the padding stays black.
    std::vector<uint8_t> row(row_bytes, 0);
    for (int y = height - 1; ok && y >= 0; --y) {
        memcpy(row.data(), bgr + size_t(y) * size_t(stride), size_t(width) * 3);
        ok = fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // Data on disk before the rename makes it visible under the final name.
    ok = ok && fflush(f) == 0 && fdatasync(fileno(f)) == 0;
    // Closes on failure too, and a late write error reported by the close also fails the picture.
    if (fclose(f) != 0) ok = false;
    if (!ok) FrameImageLog("Cannot write %s: %s", name.c_str(), strerror(errno));
    return ok;
}

// Re-encodes the BMP in place with Qt's JPEG or PNG writer.
bool reencode(const std::string& name, int format) {
    QImage image;
    const QString path = QString::fromStdString(name);
    // The format is named because the temporary name has lost its extension. The picture must be
    // fully in memory here, as opening the same path for writing below empties the file.
    if (!image.load(path, "BMP")) {
        FrameImageLog("CImage save failed with: %d, for %s", -1, name.c_str());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FrameImageLog("CImage save failed with: %d, for %s", int(file.error()), name.c_str());
        return false;
    }
    QImageWriter writer(&file, format == kFrameImageJpeg ? "jpeg" : "png");
    if (!writer.write(image)) {
        FrameImageLog("CImage save failed with: %d, for %s (%s)", int(writer.error()), name.c_str(),
                      writer.errorString().toUtf8().constData());
        return false;
    }
    // Same rule as for the BMP: the new content reaches the disk before the rename.
    if (!file.flush() || fdatasync(file.handle()) != 0) {
        FrameImageLog("CImage save failed with: %d, for %s", int(file.error()), name.c_str());
        return false;
    }
    return true;
}

}  // namespace

int SaveFrameImage(const uint8_t* bgr, int stride, int width, int height,
                   const std::string& final_name, int format) {
    // The length test keeps at least one character for the temporary name, and the stride test
    // keeps row copies inside each source row.
    if (!bgr || width <= 0 || height <= 0 || stride < width * 3 ||
        final_name.size() <= kExtensionChars || format < kFrameImageBmp ||
        format > kFrameImagePng) {
        FrameImageLog("SaveFrameImage: invalid picture or name for %s", final_name.c_str());
        return -1;
    }
    const std::string temp_name = final_name.substr(0, final_name.size() - kExtensionChars);
    // Rounds up to the next multiple of 8: 1918 becomes 1920, 1920 stays.
    const int padded_width = (width + 7) & ~7;
    bool opened = false;
    bool ok = writeBmp(temp_name, bgr, stride, width, height, padded_width, opened);
    if (ok && format != kFrameImageBmp) ok = reencode(temp_name, format);
    // Both names lie in the same folder, so the rename swaps the finished file in as one step,
    // replacing an older image of that name.
    if (ok && rename(temp_name.c_str(), final_name.c_str()) != 0) {
        FrameImageLog("Move file failed with error: %d", errno);
        ok = false;
    }
    if (!ok) {
        // If the open itself failed, a file already there under that name is left alone.
        if (opened) unlink(temp_name.c_str());  // no half-made image stays in the output folder
        return -1;
    }
    return 0;
}

}  // namespace vontrix::worker
