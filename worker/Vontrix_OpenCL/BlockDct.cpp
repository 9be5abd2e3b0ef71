/*
 * Turns 8 x 8 blocks of an 8-bit plane into DCT magnitudes or into single DC values, using the
 * basis that DctTables computes once. PerformDct goes through dctMagnitudes, which handles four
 * frequencies at a time, while PerformDctPlain goes through Dct8x8 and must give the same bytes.
 * PerformDcOnly needs only BlockDc, which replaces the row multiplications by table look-ups.
 * Rounding, the division of DC by 8 and the edge handling are repeated in these paths, so a change
 * to one has to be made in its counterpart too.
 */
#include "BlockDct.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "VqaHotLoop.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDcScale = 0.3535533905932738;  // sqrt(1/8)
constexpr double kAcScale = 0.5;                 // sqrt(2/8)
// Added before floor, this rounds to the nearest integer but sends exact halves down: 2.5 gives 2
// and -2.5 gives -3.
constexpr double kRoundUp = 0.499999;

}  // namespace

DctTables::DctTables() {
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            basis[u][x] = std::cos(u * kPi / 8.0 * (x + 0.5)) * (u == 0 ? kDcScale : kAcScale);
    for (int k = 0; k < 8; ++k)
        for (int v = 0; v < 256; ++v) product[k][v] = v * basis[0][k];
}

// Rows are transformed first into a separate array and columns second, so writing the result over
// the input is harmless. With dcOnly the other 63 entries keep their input samples.
void Dct8x8(const DctTables& t, int16_t block[64], bool dcOnly) {
    double rows[8][8];  // rows[r][u]
    for (int r = 0; r < 8; ++r)
        for (int u = 0; u < (dcOnly ? 1 : 8); ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += block[r * 8 + x] * t.basis[u][x];
            rows[r][u] = s;
        }
    for (int v = 0; v < (dcOnly ? 1 : 8); ++v)
        for (int u = 0; u < (dcOnly ? 1 : 8); ++u) {
            double s = 0;
            for (int r = 0; r < 8; ++r) s += rows[r][u] * t.basis[v][r];
            block[v * 8 + u] = int16_t(std::floor(s + kRoundUp));
        }
    // The orthonormal DC of a flat block is 8 times its sample value, so the division brings it
    // back to the sample range: all 255 gives 2040, then 255.
    block[0] = int16_t(block[0] / 8);
}

uint8_t BlockDc(const DctTables& t, const uint8_t* const rows[8]) {
    double sum = 0;
    for (int r = 0; r < 8; ++r) {
        double s = 0;
        for (int k = 0; k < 8; ++k) s += t.product[k][rows[r][k]];
        sum += s * t.basis[0][r];
    }
    // The division drops the fraction: a block with mean 100.5 has a DC of 804 and gives 100. The
    // samples are unsigned, so only the upper end needs a limit.
    int dc = int16_t(std::floor(sum + kRoundUp)) / 8;
    return dc >= 256 ? 255 : uint8_t(dc);
}

namespace {

// The transform of Dct8x8 with four frequencies in each vector: every lane adds its eight
// products in the same order as the plain version, and the build forbids fused multiply-add,
// so the coefficients are bit for bit the same.
typedef double Lanes __attribute__((vector_size(32)));

// The basis rearranged so that four neighbouring frequencies for one sample position lie in one
// vector; one sample can then be multiplied into all eight row sums with two vector operations.
struct DctPlan {
    Lanes row_basis[8][2];   // [x][half]: basis[4 half + 0..3][x]
    double col_basis[8][8];  // [v][r] = basis[v][r]
    explicit DctPlan(const DctTables& t) {
        for (int x = 0; x < 8; ++x)
            for (int h = 0; h < 2; ++h)
                for (int k = 0; k < 4; ++k) row_basis[x][h][k] = t.basis[4 * h + k][x];
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b) col_basis[a][b] = t.basis[a][b];
    }
};

// Reads 8 samples from x0 on in each of the eight rows, so the caller must make sure that they
// exist.
VQA_HOT_LOOP void dctMagnitudes(const DctPlan& plan, const uint8_t* const rows[8], int x0,
                                uint8_t out[64]) {
    Lanes t[8][2];  // t[r][half]: frequencies u of row r
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = rows[r] + x0;
        Lanes a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
        for (int x = 0; x < 8; ++x) {
            const double v = row[x];
            a += v * plan.row_basis[x][0];
            b += v * plan.row_basis[x][1];
        }
        t[r][0] = a;
        t[r][1] = b;
    }
    double s[64];  // s[v * 8 + u]
    for (int v = 0; v < 8; ++v) {
        Lanes a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
        // The rows are added in the order 0 to 7, as in Dct8x8; another order could change the
        // last bits of a sum and with them a rounded coefficient.
        for (int r = 0; r < 8; ++r) {
            const double c = plan.col_basis[v][r];
            a += t[r][0] * c;
            b += t[r][1] * c;
        }
        for (int k = 0; k < 4; ++k) {
            s[v * 8 + k] = a[k];
            s[v * 8 + 4 + k] = b[k];
        }
    }
    int16_t c[64];
    for (int i = 0; i < 64; ++i) c[i] = int16_t(std::floor(s[i] + kRoundUp));
    c[0] = int16_t(c[0] / 8);
    // Only the low byte is kept, so the magnitude wraps instead of saturating: 300 is stored as
    // 44.
    for (int i = 0; i < 64; ++i) out[i] = uint8_t(std::abs(int(c[i])) & 0xff);
}

}  // namespace

void PerformDct(const DctTables& t, const PlaneView& p, uint8_t* out, int outPitch, int share,
                int shares) {
    if (p.empty() || !out || shares < 1 || share < 0) return;
    const DctPlan plan(t);
    uint8_t edge[8][8];  // blocks past the right edge read the edge sample again
    uint8_t mag[64];
    for (int by = 8 * share; by < p.height; by += 8 * shares) {
        const uint8_t* rows[8];
        // Past the bottom edge the last line is used again.
        for (int r = 0; r < 8; ++r) rows[r] = p.row8(std::min(by + r, p.height - 1));
        for (int bx = 0; bx < p.width; bx += 8) {
            if (bx + 8 <= p.width) {
                dctMagnitudes(plan, rows, bx, mag);
            } else {
                const uint8_t* edgeRows[8];
                for (int r = 0; r < 8; ++r) {
                    // At width 1918 the last block starts at column 1912; its columns 6 and 7
                    // repeat sample 1917, and only 6 coefficients per line are written below.
                    for (int c = 0; c < 8; ++c) edge[r][c] = rows[r][std::min(bx + c, p.width - 1)];
                    edgeRows[r] = edge[r];
                }
                dctMagnitudes(plan, edgeRows, 0, mag);
            }
            for (int r = 0; r < 8 && by + r < p.height; ++r) {
                uint8_t* o = out + int64_t(by + r) * outPitch + bx;
                const int n = std::min(8, p.width - bx);
                for (int c = 0; c < n; ++c) o[c] = mag[r * 8 + c];
            }
        }
    }
}

// Copies each block with both coordinates limited to the plane, which gives the same repeated edge
// samples as the fast version.
void PerformDctPlain(const DctTables& t, const PlaneView& p, uint8_t* out, int outPitch) {
    if (p.empty() || !out) return;
    int16_t block[64];
    for (int by = 0; by < p.height; by += 8)
        for (int bx = 0; bx < p.width; bx += 8) {
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    block[r * 8 + c] =
                        p.row8(std::min(by + r, p.height - 1))[std::min(bx + c, p.width - 1)];
            Dct8x8(t, block, false);
            for (int r = 0; r < 8 && by + r < p.height; ++r)
                for (int c = 0; c < 8 && bx + c < p.width; ++c)
                    out[int64_t(by + r) * outPitch + bx + c] =
                        uint8_t(std::abs(int(block[r * 8 + c])) & 0xff);
        }
}

void PerformDcOnly(const DctTables& t, const PlaneView& p, int field, uint8_t* out, int outPitch) {
    if (p.empty() || !out) return;
    // Partial blocks at the right and bottom edges are left out, so the rows need no edge handling
    // here.
    const int w = p.width / 8 * 8, h = p.height / 8 * 8;
    const uint8_t* rows[8];
    if (field == 0) {
        for (int band = 0; band < h; band += 8) {
            for (int r = 0; r < 8; ++r) rows[r] = p.row8(band + r);
            uint8_t* o = out + int64_t(band / 8) * outPitch;
            for (int bx = 0; bx < w; bx += 8) {
                o[bx / 8] = BlockDc(t, rows);
                for (auto& row : rows) row += 8;
            }
        }
        return;
    }
    // Eight lines of one field span 16 lines of the frame, so a band is used only when all 16
    // lines are there.
    for (int band = 0; band + 16 <= h; band += 16) {
        for (int r = 0; r < 8; ++r) rows[r] = p.row8(band + field - 1 + 2 * r);
        uint8_t* o1 = out + int64_t(2 * band / 16) * outPitch;
        uint8_t* o2 = o1 + outPitch;
        for (int bx = 0; bx < w; bx += 8) {
            o1[bx / 8] = o2[bx / 8] = BlockDc(t, rows);
            for (auto& row : rows) row += 8;
        }
    }
}
