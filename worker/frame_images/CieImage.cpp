/*
 * Counts chromaticities into a map and draws such a map over a computed diagram. A map comes from
 * FrameCieMap for one picture or from CieStreamMapOfRun for the stream; SaveCieImage then has
 * RenderCieImage merge it with the diagram, converts the planes to BGR and writes the file. Map,
 * canvas and planes share one layout, kCieImageWidth cells per row from the top, so one index
 * addresses the same cell in all of them. The two installed sources are shared state, each behind
 * its own lock, and the diagram is built once and then only read.
 */
#include "CieImage.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <vontrix/records.h>

#include "BgrConversion.h"
#include "FrameImageFile.h"

namespace vontrix::worker {

namespace {

constexpr size_t kCells = size_t(kCieImageWidth) * kCieImageHeight;
// The diagram's colours stay at or below kDimLuma so that the marking style can tell them from
// the lines, which are kept at kLineMinLuma or brighter.
constexpr double kFillLevel = 0.68;
// The fill's strongest channel is 255 x 0.68, rounded to 173, so its luma cannot pass 173, while
// the darkest line colour, the grid's, has luma 190. RenderCieImage relies on 179 lying between
// the two; a change to the fill level or a line colour must keep that gap.
constexpr int kDimLuma = 179;
constexpr uint8_t kChromaZero = 128;
constexpr uint8_t kStreamMarkLuma = 125, kFrameMarkMinLuma = 120;

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kLocusLine{235, 235, 235};
constexpr Rgb kGridLine{190, 190, 190};
constexpr Rgb kBt2020Line{120, 255, 255};
constexpr Rgb kP3Line{255, 255, 100};
constexpr Rgb kBt709Line{255, 255, 255};

struct Primaries {
    double r[2], g[2], b[2];
};
constexpr Primaries kBt2020{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
constexpr Primaries kP3{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
constexpr Primaries kBt709{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}};

// XYZ to linear BT.709 RGB (D65).
constexpr double kXyzTo709[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                    {-0.9692660, 1.8760108, 0.0415560},
                                    {0.0556434, -0.2040259, 1.0572252}};
// Linear RGB to XYZ of BT.709 and BT.2020 primaries (D65).
constexpr double k709ToXyz[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                    {0.2126729, 0.7151522, 0.0721750},
                                    {0.0193339, 0.1191920, 0.9503041}};
constexpr double k2020ToXyz[3][3] = {{0.6369580, 0.1446169, 0.1688810},
                                     {0.2627002, 0.6779981, 0.0593017},
                                     {0.0000000, 0.0280727, 1.0609851}};

// One lobe of the piecewise Gaussian fit to the CIE 1931 colour matching functions
// (Wyman, Sloan and Shirley, JCGT 2013).
double lobe(double nm, double mu, double below, double above) {
    // Each side of the peak mu has its own width. At nm == mu both give t = 0, so the halves meet
    // at 1 without a step.
    const double t = (nm - mu) / (nm < mu ? below : above);
    return std::exp(-0.5 * t * t);
}

// BT.601 full-range conversion of the drawn picture, as the output conversion reads it back.
void toYuv(Rgb c, uint8_t* y, uint8_t* u, uint8_t* v) {
    // These weights pair with the BT470BG full-range setting in SaveCieImage; changing one side
    // alone would shift the saved colours. Greys give u = v = 128.
    const double Y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    *y = uint8_t(std::clamp(std::lround(Y), 0L, 255L));
    *u = uint8_t(std::clamp(std::lround(128 + (c.b - Y) * 0.564), 0L, 255L));
    *v = uint8_t(std::clamp(std::lround(128 + (c.r - Y) * 0.713), 0L, 255L));
}

class Canvas {
  public:
    Canvas() : m_rgb(kCells, Rgb{0, 0, 0}) {}
    // Cells outside the picture are dropped, so lines may run past the edges without a check by
    // the caller.
    void set(int col, int row, Rgb c) {
        if (col >= 0 && col < kCieImageWidth && row >= 0 && row < kCieImageHeight)
            m_rgb[size_t(row) * kCieImageWidth + size_t(col)] = c;
    }
    // A line between two chromaticities.
    void line(double x0, double y0, double x1, double y1, Rgb c, int dotted = 1) {
        const int steps = std::max(1, int(std::hypot(x1 - x0, y1 - y0) * 1000.0 * 2));
        for (int i = 0; i <= steps; ++i) {
            // With dotted = 2, steps 0 and 1 are drawn, 2 and 3 skipped, and so on, which leaves
            // out about every other cell. With dotted = 1 the remainder is 0 throughout and the
            // line is solid.
            if ((i / 2) % dotted) continue;
            const double t = double(i) / steps;
            set(CieColumn(x0 + (x1 - x0) * t), CieRow(y0 + (y1 - y0) * t), c);
        }
    }
    void triangle(const Primaries& p, Rgb c) {
        line(p.r[0], p.r[1], p.g[0], p.g[1], c);
        line(p.g[0], p.g[1], p.b[0], p.b[1], c);
        line(p.b[0], p.b[1], p.r[0], p.r[1], c);
    }
    const Rgb& at(size_t i) const { return m_rgb[i]; }

  private:
    std::vector<Rgb> m_rgb;
};

// The colour shown for a chromaticity: its BT.709 rendering at the fill level.
Rgb colourOf(double x, double y) {
    // XYZ at luminance Y = 1. It divides by y, so y must be above 0; drawDiagram skips the row
    // where it is not.
    const double xyz[3] = {x / y, 1.0, (1.0 - x - y) / y};
    double rgb[3];
    // A chromaticity outside the BT.709 triangle gives negative components, which are cut to 0 and
    // so shown as a nearby colour that can be displayed.
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::max(
            0.0, kXyzTo709[i][0] * xyz[0] + kXyzTo709[i][1] * xyz[1] + kXyzTo709[i][2] * xyz[2]);
    // Dividing by the largest component puts the strongest channel at the fill level whatever the
    // chromaticity. The 1e-9 keeps the divisor above zero.
    const double top = std::max({rgb[0], rgb[1], rgb[2], 1e-9});
    uint8_t out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = uint8_t(std::lround(255.0 * kFillLevel * std::pow(rgb[i] / top, 1 / 2.2)));
    return {out[0], out[1], out[2]};
}

// Draws in layers, where a later one overwrites an earlier one: fill, dotted grid, locus outline,
// then the triangles from BT.2020 down to BT.709. Shared cells therefore show the BT.709 line.
CiePlanes drawDiagram() {
    std::vector<std::pair<double, double>> locus;
    for (int nm = 380; nm <= 700; ++nm) {
        double x, y;
        SpectralChromaticity(nm, &x, &y);
        locus.emplace_back(x, y);
    }
    Canvas c;
    // Inside of the locus (closed by the purple line), row by row between edge crossings.
    for (int row = 0; row < kCieImageHeight; ++row) {
        // Inverse of CieRow: row 0 is y = 0.899, and the bottom row 899 is y = 0, which colourOf
        // could not divide by.
        const double y = (kCieImageHeight - 1 - row) / 1000.0;
        if (y <= 0) continue;
        std::vector<double> crossings;
        for (size_t i = 0; i < locus.size(); ++i) {
            const auto& a = locus[i];
            // The modulo joins the 700 nm point back to the 380 nm point, which is the purple line
            // that closes the outline.
            const auto& b = locus[(i + 1) % locus.size()];
            // An edge counts only if its ends lie on different sides of y, with "on the line"
            // counted as below. A corner lying exactly on the row is thus not counted twice by a
            // passing outline, a level edge never reaches the division, and the closed outline
            // gives an even number of crossings.
            if ((a.second <= y) != (b.second <= y))
                crossings.push_back(a.first +
                                    (y - a.second) * (b.first - a.first) / (b.second - a.second));
        }
        std::sort(crossings.begin(), crossings.end());
        // Sorted crossings alternate between entering and leaving the outline, so each pair bounds
        // one filled span.
        for (size_t k = 0; k + 1 < crossings.size(); k += 2)
            for (int col = CieColumn(crossings[k]); col <= CieColumn(crossings[k + 1]); ++col)
                c.set(col, row, colourOf(col / 1000.0, y));
    }
    for (int k = 1; k <= 8; ++k) {
        c.line(k / 10.0, 0.0, k / 10.0, 0.899, kGridLine, 2);
        if (k <= 7) c.line(0.0, k / 10.0, 0.799, k / 10.0, kGridLine, 2);
    }
    for (size_t i = 0; i < locus.size(); ++i) {
        const auto& a = locus[i];
        const auto& b = locus[(i + 1) % locus.size()];
        c.line(a.first, a.second, b.first, b.second, kLocusLine);
    }
    c.triangle(kBt2020, kBt2020Line);
    c.triangle(kP3, kP3Line);
    c.triangle(kBt709, kBt709Line);

    CiePlanes p;
    p.y.resize(kCells);
    p.u.resize(kCells);
    p.v.resize(kCells);
    for (size_t i = 0; i < kCells; ++i) toYuv(c.at(i), &p.y[i], &p.u[i], &p.v[i]);
    return p;
}

// The input is a signal value from 0 to 1; the linear part ends at 0.081 = 4.5 x 0.018. A signal
// of 0.5 gives about 0.26.
double linearOf(double v) {  // BT.709 / BT.2020 transfer, inverted
    return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
}

struct StreamSource {
    std::mutex lock;
    CieStreamMapSource source;
};
// A local static is made on the first call, under the language's own guard against concurrent
// first calls, so a source can be set at any point of start-up.
StreamSource& streamSource() {
    static StreamSource s;
    return s;
}

struct FrameSource {
    std::mutex lock;
    CieFrameMapSource source;
};
FrameSource& frameSource() {
    static FrameSource s;
    return s;
}

}  // namespace

// Wavelengths below 380 or above 700 nm are held at the end points, so the result stays on the
// locus.
void SpectralChromaticity(double nm, double* x, double* y) {
    // The fit holds from 430 to 640 nm; beyond, the locus runs straight to its published ends
    // (x 0.1741, y 0.0050 at 380 nm; x 0.7347, y 0.2653 at 700 nm).
    constexpr double kBlueFit = 430, kRedFit = 640, kBlueEnd = 380, kRedEnd = 700;
    auto fit = [](double l, double* fx, double* fy) {
        const double X = 1.056 * lobe(l, 599.8, 37.9, 31.0) + 0.362 * lobe(l, 442.0, 16.0, 26.7) -
                         0.065 * lobe(l, 501.1, 20.4, 26.2);
        const double Y = 0.821 * lobe(l, 568.8, 46.9, 40.5) + 0.286 * lobe(l, 530.9, 16.3, 31.1);
        const double Z = 1.217 * lobe(l, 437.0, 11.8, 36.0) + 0.681 * lobe(l, 459.0, 26.0, 13.8);
        const double s = X + Y + Z;
        *fx = X / s;
        *fy = Y / s;
    };
    auto between = [](double t, double x0, double y0, double x1, double y1, double* ox,
                      double* oy) {
        *ox = x0 + (x1 - x0) * t;
        *oy = y0 + (y1 - y0) * t;
    };
    double fx, fy;
    // Evaluating the fit at its own limit makes the straight piece meet the curve there. For 405
    // nm the share is 25 / 50, halfway from the 380 nm end to the fitted point at 430 nm.
    if (nm < kBlueFit) {
        fit(kBlueFit, &fx, &fy);
        between((std::max(nm, kBlueEnd) - kBlueEnd) / (kBlueFit - kBlueEnd), 0.1741, 0.0050, fx, fy,
                x, y);
    } else if (nm > kRedFit) {
        fit(kRedFit, &fx, &fy);
        between((std::min(nm, kRedEnd) - kRedFit) / (kRedEnd - kRedFit), fx, fy, 0.7347, 0.2653, x,
                y);
    } else {
        fit(nm, x, y);
    }
}

const CiePlanes& CieDiagram() {
    static const CiePlanes diagram = drawDiagram();
    return diagram;
}

CiePlanes RenderCieImage(const std::vector<uint8_t>& map, uint32_t mode, bool stream) {
    const CiePlanes& d = CieDiagram();
    const bool black = mode & VONTRIX_STORE_CIE_MARKING_BLACK;
    const bool marking = black || (mode & VONTRIX_STORE_CIE_MARKING);
    // Works on a copy, since the diagram is shared by later renderings.
    CiePlanes out{d.y, d.u, d.v};
    if (black) {
        std::fill(out.y.begin(), out.y.end(), 0);
        std::fill(out.u.begin(), out.u.end(), kChromaZero);
        std::fill(out.v.begin(), out.v.end(), kChromaZero);
    }
    for (size_t i = 0; i < kCells; ++i) {
        // A map shorter than the picture, an empty one included, reads as zero counts for the
        // missing cells.
        const int t = i < map.size() ? map[i] : 0;
        // Tested before the cell is changed. On the black ground nothing is lit, so cells under
        // the diagram's lines are marked there too; on the coloured ground the lines stay whole.
        const bool lit = out.y[i] > kDimLuma;
        if (marking) {
            if (t > 0 && !lit) {
                // A frame's rare colours are lifted to a visible level: a count of 5 shows as 120,
                // a count of 200 as 200. The chroma comes from the diagram, as the black style has
                // cleared its own.
                out.y[i] = stream ? kStreamMarkLuma : uint8_t(std::max<int>(t, kFrameMarkMinLuma));
                out.u[i] = d.u[i];
                out.v[i] = d.v[i];
            } else if (t == 0 && !lit) {
                out.y[i] = 0;
                out.u[i] = out.v[i] = kChromaZero;
            }
        } else if (t > 0) {
            out.y[i] = stream ? 0 : uint8_t(t);
            if (stream) out.u[i] = out.v[i] = kChromaZero;
        }
    }
    return out;
}

void SetCieFrameMapSource(CieFrameMapSource source) {
    std::lock_guard<std::mutex> guard(frameSource().lock);
    frameSource().source = std::move(source);
}

std::vector<uint8_t> FrameCieMap(const FrameImageSource& p) {
    CieFrameMapSource measure;
    {
        // The source is copied under the lock and called after its release, so a long measurement
        // does not hold up the setter. A call may hence still be running after its source was
        // replaced, and what it refers to must live that long.
        std::lock_guard<std::mutex> guard(frameSource().lock);
        measure = frameSource().source;
    }
    if (measure) {
        std::vector<uint8_t> own = measure(p);
        // A result of another size, such as an empty map, falls through to the plain count;
        // callers get kCells counts on each path.
        if (own.size() == kCells) return own;
    }
    std::vector<uint8_t> map(kCells, 0);
    BgrConverter bgr;
    if (!bgr.convert(p.plane, p.stride, p.width, p.height, p.format, p.width, p.height,
                     p.color_space, p.full_range))
        return map;
    // The matrix tag alone selects the primaries, as only the colour space is looked at here.
    const bool wide = p.color_space == AVCOL_SPC_BT2020_NCL || p.color_space == AVCOL_SPC_BT2020_CL;
    const double(&m)[3][3] = wide ? k2020ToXyz : k709ToXyz;
    // The converted picture has 8 bits per channel, so 256 entries replace a power function for
    // each sample.
    double lin[256];
    for (int i = 0; i < 256; ++i) lin[i] = linearOf(i / 255.0);
    for (int row = 0; row < bgr.height(); ++row) {
        const uint8_t* px = bgr.data() + size_t(row) * size_t(bgr.stride());
        for (int col = 0; col < bgr.width(); ++col, px += 3) {
            const double r = lin[px[2]], g = lin[px[1]], b = lin[px[0]];
            const double X = m[0][0] * r + m[0][1] * g + m[0][2] * b;
            const double Y = m[1][0] * r + m[1][1] * g + m[1][2] * b;
            const double Z = m[2][0] * r + m[2][1] * g + m[2][2] * b;
            const double s = X + Y + Z;
            // Black has no chromaticity, and its sum of 0 would be divided by. A BT.709 white
            // pixel gives x 0.3127 and y 0.3290, thus column 313 and row 899 - 329 = 570.
            if (s <= 0) continue;
            const int c = CieColumn(X / s), rr = CieRow(Y / s);
            if (c < 0 || c >= kCieImageWidth || rr < 0 || rr >= kCieImageHeight) continue;
            uint8_t& cell = map[size_t(rr) * kCieImageWidth + size_t(c)];
            // Stops at the limit instead of wrapping the 8-bit count back to 0.
            if (cell < kCieMarkLimit) ++cell;
        }
    }
    return map;
}

int SaveCieImage(const std::vector<uint8_t>& map, uint32_t mode, bool stream,
                 const std::string& name) {
    const CiePlanes image = RenderCieImage(map, mode, stream);
    const uint8_t* planes[3] = {image.y.data(), image.u.data(), image.v.data()};
    const int strides[3] = {kCieImageWidth, kCieImageWidth, kCieImageWidth};
    BgrConverter bgr;
    if (!bgr.convert(planes, strides, kCieImageWidth, kCieImageHeight, AV_PIX_FMT_YUV444P,
                     kCieImageWidth, kCieImageHeight, AVCOL_SPC_BT470BG, true))
        return -1;
    return SaveFrameImage(bgr.data(), bgr.stride(), bgr.width(), bgr.height(), name,
                          FrameImageFormatOf(mode));
}

void SetCieStreamMapSource(CieStreamMapSource source) {
    std::lock_guard<std::mutex> guard(streamSource().lock);
    streamSource().source = std::move(source);
}

// Without a source the result is an empty vector, which differs from a full map of zeros. As in
// FrameCieMap, the source runs outside the lock.
std::vector<uint8_t> CieStreamMapOfRun() {
    CieStreamMapSource source;
    {
        std::lock_guard<std::mutex> guard(streamSource().lock);
        source = streamSource().source;
    }
    return source ? source() : std::vector<uint8_t>();
}

}  // namespace vontrix::worker
