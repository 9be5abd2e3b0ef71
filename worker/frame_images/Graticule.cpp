/*
 * Draws the scale lines for four scopes side by side into one 8-bit luma plane: the luma panel,
 * two chroma panels and a vectorscope. The SD and HD planes differ only in the matrix weights that
 * place the colour targets. GraticuleLuma draws both on its first call and afterwards just hands
 * out pointers to them.
 */
#include "Graticule.h"

#include <cmath>
#include <vector>

namespace vontrix::worker {

namespace {

constexpr uint8_t kLineLuma = 64;  // brightness of the scale lines
// Larger values sit higher: luma white 235 is at row 45 and black 16 at row 264. A trace must use
// the same base to agree with these lines.
constexpr int kTraceBase = 280;    // a sample value v is plotted at row kTraceBase - v
constexpr int kLumaBlack = 16, kLumaWhite = 235;
constexpr int kChromaZero = 128, kChromaExcursion = 224;  // 8-bit studio range 16..240
constexpr int kScopeCentre = 150;                         // vectorscope centre, row and column
constexpr int kTargetHalf = 5;                            // half side of a colour-target box
constexpr double kBarLevel = 0.75;                        // 75 % colour bars

class Canvas {
  public:
    Canvas() : m_luma(size_t(kGraticuleWidth) * kGraticuleHeight, 0) {}
    // Points off the plane are dropped, so the shapes below need no clipping of their own.
    void point(int x, int y) {
        if (x >= 0 && x < kGraticuleWidth && y >= 0 && y < kGraticuleHeight)
            m_luma[size_t(y) * kGraticuleWidth + x] = kLineLuma;
    }
    // Both ends are included, hence the "- 1" where a caller passes a panel's width.
    void hline(int y, int x0, int x1) {
        for (int x = x0; x <= x1; ++x) point(x, y);
    }
    void vline(int x, int y0, int y1) {
        for (int y = y0; y <= y1; ++y) point(x, y);
    }
    void box(int x0, int y0, int x1, int y1) {
        hline(y0, x0, x1);
        hline(y1, x0, x1);
        vline(x0, y0, y1);
        vline(x1, y0, y1);
    }
    void circle(int cx, int cy, int r) {
        // 8 steps per pixel of radius puts neighbours about 0.79 pixels apart (2 pi / 8), close
        // enough for a circle without gaps.
        const int steps = int(8 * r);
        for (int i = 0; i < steps; ++i) {
            const double a = 2 * M_PI * i / steps;
            point(cx + int(std::lround(r * std::cos(a))), cy + int(std::lround(r * std::sin(a))));
        }
    }
    // Moves the plane out, so it must be the last use of the canvas.
    std::vector<uint8_t> take() { return std::move(m_luma); }

  private:
    std::vector<uint8_t> m_luma;
};

// Where a 75 % bar colour lands on the vectorscope (column = 150 + Cb - 128, row = 150 + 128 - Cr).
void drawTargets(Canvas& c, int x0, double kr, double kb) {
    static const int kBars[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                    {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    const double kg = 1.0 - kr - kb;
    for (const auto& bar : kBars) {
        const double r = kBarLevel * bar[0], g = kBarLevel * bar[1], b = kBarLevel * bar[2];
        const double y = kr * r + kg * g + kb * b;
        // Colour differences scaled to the studio excursion. For red with the SD weights y is
        // 0.224, giving Cb 100 and Cr 212, so the box centre is at column x0 + 122, row 66.
        const double cb = kChromaZero + kChromaExcursion * (b - y) / (2 * (1 - kb));
        const double cr = kChromaZero + kChromaExcursion * (r - y) / (2 * (1 - kr));
        const int col = x0 + kScopeCentre + int(std::lround(cb)) - kChromaZero;
        const int row = kScopeCentre + kChromaZero - int(std::lround(cr));
        c.box(col - kTargetHalf, row - kTargetHalf, col + kTargetHalf, row + kTargetHalf);
    }
}

std::vector<uint8_t> drawGraticule(bool hd) {
    Canvas c;
    for (int p = 0; p < 4; ++p) {
        const int x0 = p * kGraticulePanel;
        c.box(x0, 0, x0 + kGraticulePanel - 1, kGraticuleHeight - 1);
    }
    // Luma panel: 0, 25, 50, 75 and 100 % of the studio range.
    for (int q = 0; q <= 4; ++q) {
        // Quarter steps are rounded to whole sample values: 16, 71, 126, 180 and 235.
        const int v = kLumaBlack + int(std::lround((kLumaWhite - kLumaBlack) * q / 4.0));
        c.hline(kTraceBase - v, 0, kGraticulePanel - 1);
    }
    // Chroma panels: -50, -25, 0, +25 and +50 %.
    for (int q = -2; q <= 2; ++q) {
        // 224 divides evenly by 4, so the integer steps are exact: 16, 72, 128, 184 and 240.
        const int v = kChromaZero + kChromaExcursion * q / 4;
        for (int p = 1; p <= 2; ++p)
            c.hline(kTraceBase - v, p * kGraticulePanel, (p + 1) * kGraticulePanel - 1);
    }
    // Vectorscope: the full chroma excursion, a centre cross and the six colour targets.
    const int x0 = 3 * kGraticulePanel;
    // Radius 112 reaches the chroma limits 16 and 240 on both axes.
    c.circle(x0 + kScopeCentre, kScopeCentre, kChromaExcursion / 2);
    c.hline(kScopeCentre, x0 + kScopeCentre - kTargetHalf, x0 + kScopeCentre + kTargetHalf);
    c.vline(x0 + kScopeCentre, kScopeCentre - kTargetHalf, kScopeCentre + kTargetHalf);
    // Red and blue weights of BT.709 for HD and BT.601 for SD; drawTargets derives green as the
    // remainder to 1.
    if (hd)
        drawTargets(c, x0, 0.2126, 0.0722);
    else
        drawTargets(c, x0, 0.299, 0.114);
    return c.take();
}

}  // namespace

// Both limits are exclusive and both must be passed: 1280x720 is HD, 1000x720 is not.
bool UseHdGraticule(int width, int height) { return width > 1000 && height > 700; }

const uint8_t* GraticuleLuma(bool hd) {
    // The planes live until the program ends, so callers may keep the pointer but must not free
    // it.
    static const std::vector<uint8_t> sd_plane = drawGraticule(false);
    static const std::vector<uint8_t> hd_plane = drawGraticule(true);
    return hd ? hd_plane.data() : sd_plane.data();
}

}  // namespace vontrix::worker
