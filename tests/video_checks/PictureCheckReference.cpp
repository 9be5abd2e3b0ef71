/*
 * Computes the expected value of each picture check directly from plane samples, with no state
 * kept between calls beyond constant tables. The line checks share rowShares, which measures one
 * row at a time, and the test pattern check brings deeper samples to 8 bits through to8 before
 * counting them. RefDctNoise reads a picture of coefficient magnitudes such as RefDctPicture
 * produces. Truncating divisions, caps and the order of the loops are part of the results, so
 * rearranging them can change a value.
 */
#include "PictureCheckReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "BlockDct.h"

namespace {

int ad(int a, int b) { return std::abs(a - b); }

// Shares of one row of a plane, run counters walked pixel by pixel.
struct RowShares {
    // Each share is a whole percentage of the luma width, also for chroma rows.
    int64_t comb = 0, field = 0, frame = 0;
};

// The line tests read rows y - 4 to y + 4 and the comb test rows y - 1 to y + 2, so the caller has
// to keep y far enough from the top and bottom.
RowShares rowShares(const PlaneView& p, int y, int lumaWidth, bool comb, bool lines) {
    auto P = [&](int dy, int x) { return int(p.row8(y + dy)[x]); };
    int64_t runC = 0, runF = 0, runL = 0, totC = 0, totF = 0, totL = 0;
    for (int x = 0; x < p.width; ++x) {
        if (comb) {
            // A combed pixel differs by more than 10 from the rows above and below while those two
            // agree within 4. For 100, 130, 100 the run grows only if row y + 2 is close to 130
            // again; otherwise it neither grows nor ends.
            if (ad(P(-1, x), P(1, x)) < 5 && ad(P(0, x), P(-1, x)) > 10 &&
                ad(P(1, x), P(0, x)) > 10) {
                if (ad(P(2, x), P(0, x)) < 5) ++runC;
            } else {
                totC += runC;
                runC = 0;
            }
        }
        if (lines) {
            // Looks for a line within one field, so it compares only rows of the same parity.
            // While the surrounding rows stay alike, a pixel without the line leaves the run open;
            // the run is added once the surroundings stop matching.
            if (ad(P(-2, x), P(-4, x)) < 5 && ad(P(2, x), P(4, x)) < 5 &&
                ad(P(2, x), P(-2, x)) < 5) {
                if (ad(P(0, x), P(-2, x)) > 10 && ad(P(2, x), P(0, x)) > 10) ++runF;
            } else if (runF > 0) {
                totF += runF;
                runF = 0;
            }
            // The same test for a line within the whole frame, against the directly adjacent rows.
            if (ad(P(-1, x), P(-2, x)) < 5 && ad(P(1, x), P(2, x)) < 5 &&
                ad(P(1, x), P(-1, x)) < 5) {
                if (ad(P(0, x), P(-1, x)) > 10 && ad(P(0, x), P(1, x)) > 10) ++runL;
            } else if (runL > 0) {
                totL += runL;
                runL = 0;
            }
        }
    }
    // A run still open at the end of the row counts only if it is longer than 4, whereas a run
    // closed earlier counts at any length. Four matching pixels at the right edge are therefore
    // dropped.
    if (runC > 4) totC += runC;
    if (runF > 4) totF += runF;
    if (runL > 4) totL += runL;
    return RowShares{totC * 100 / lumaWidth, totF * 100 / lumaWidth, totL * 100 / lumaWidth};
}

// A 10-bit 940 becomes 940 >> 2 = 235. The cap keeps the result usable as an index into 256 bins.
int to8(int v, int depth) { return depth > 8 ? std::min(v >> (depth - 8), 255) : v; }

}  // namespace

RefLineColumns RefLineErrors(const PlaneView& Y, const PlaneView& cb, const PlaneView& cr, int T,
                             bool interlace, bool lumaLines) {
    int64_t isum = 0, irows = 0, lfield = 0, lframe = 0, cfield = 0, cframe = 0;
    for (int y = T; y < Y.height - T; ++y) {
        RowShares s = rowShares(Y, y, Y.width, interlace, lumaLines);
        // Rows with a comb share of 2 percent or less count neither in the sum nor in the number
        // of rows.
        if (s.comb > 2) {
            isum += s.comb;
            ++irows;
        }
        lfield = std::max(lfield, s.field);
        lframe = std::max(lframe, s.frame);
    }
    for (const PlaneView* c : {&cb, &cr}) {
        int64_t f = 0, l = 0;
        for (int y = T; y < c->height - T; ++y) {
            RowShares s = rowShares(*c, y, Y.width, false, true);
            f = std::max(f, s.field);
            l = std::max(l, s.frame);
        }
        // Each plane's worst row is halved here and the sum is halved again below. Worst rows of
        // 50 and 30 give 25 + 15 = 40 and a final chroma value of 20.
        cfield += f / 2;
        cframe += l / 2;
    }
    RefLineColumns r;
    // From 10 combed rows on, the mean is raised by 1.3: a sum of 200 over 10 rows gives 26, while
    // 180 over 9 rows gives 20.
    if (irows >= 10)
        r.interlacing = int64_t(double(isum) * 1.3 / double(irows));
    else if (irows > 0)
        r.interlacing = isum / irows;
    // In a combed picture adjacent rows come from different fields, so the same-parity measure is
    // used there and the adjacent-row measure otherwise.
    r.luma_line = r.interlacing > 0 ? lfield : lframe;
    r.chroma_line = (r.interlacing > 0 ? cfield : cframe) / 2;
    return r;
}

int64_t RefFieldOrder(const PlaneView& C, const PlaneView& Q) {
    const int W = C.width, H = C.height;
    if (H <= 120) return 0;
    // Row pairs start at row 60 and keep a similar margin at the bottom. A height of 576 gives 228
    // pairs, the last one being rows 514 and 515.
    const int n = (H - 121) / 2 + 1;
    double A = 0, B = 0;
    for (int i = 0; i < n; ++i) {
        int y = 60 + 2 * i;
        int64_t sa = 0, sb = 0;
        for (int x = 0; x < W; ++x) {
            sa += ad(Q.row8(y + 1)[x], C.row8(y)[x]);
            sb += ad(Q.row8(y)[x], C.row8(y + 1)[x]);
        }
        A += double(sa) / W;
        B += double(sb) / W;
    }
    A /= n + 30;
    B /= n + 30;
    double m = (A + B) / 2;
    if (m == 0) return 0;
    // The sign tells which pairing of previous and current fields differs more. With A = 2 and B =
    // 6 the mean is 4 and the result 25. The divisor n + 30 is common to A and B and cancels here
    // apart from rounding.
    double v = 50 * (B - m) / m;
    return int64_t(std::max(-50.0, std::min(50.0, v)));
}

int64_t RefGamutError(const PlaneView p[4], int depth) {
    // The limits are inclusive and scale with the depth, 5 becoming 20 and 80; any depth other
    // than 8 or 10 takes the last pair.
    const int lo = depth == 8 ? 5 : depth == 10 ? 20 : 80;
    const int hi = depth == 8 ? 246 : depth == 10 ? 984 : 3936;
    int64_t out = 0, seen = 0;
    for (int y = 4; y <= p[0].height - 5; ++y)
        for (int x = 4; x <= p[0].width - 5; ++x) {
            ++seen;
            for (int k = 0; k < 4; ++k) {
                int v = p[k].at(x, y);
                // The break counts a pixel once, however many of its four planes are out of range.
                if (v < lo || v > hi) {
                    ++out;
                    break;
                }
            }
        }
    return seen ? out * 100 / seen : 0;
}

RefPatternColumns RefTestPattern(const PlaneView p[4], int depth, int T) {
    int64_t region[4][256] = {}, band[4][256] = {};
    int64_t nRegion = 0, nBand = 0;
    bool flags[7] = {};
    const int H = p[0].height, W = p[0].width;
    for (int y = T; y < H - T; ++y)
        for (int x = 0; x < W; ++x) {
            int v[4];
            for (int k = 0; k < 4; ++k) v[k] = to8(p[k].at(x, y), depth);
            ++nRegion;
            for (int k = 0; k < 4; ++k) ++region[k][v[k]];
            // The band is five rows starting a quarter of the way down, less any rows that the
            // line offset T excludes.
            if (y >= H / 4 && y < H / 4 + 5) {
                ++nBand;
                for (int k = 0; k < 4; ++k) ++band[k][v[k]];
                bool hr = v[1] >= 151, hg = v[2] >= 151, hb = v[3] >= 151;
                bool lr = v[1] <= 49, lg = v[2] <= 49, lb = v[3] <= 49;
                // One pixel anywhere in the band is enough to set a flag. The seven flags are the
                // combinations of high and low R, G and B except all low.
                flags[0] |= hr && hg && lb;
                flags[1] |= hr && hg && hb;
                flags[2] |= hr && lg && hb;
                flags[3] |= hr && lg && lb;
                flags[4] |= lr && hg && hb;
                flags[5] |= lr && hg && lb;
                flags[6] |= lr && lg && hb;
            }
        }
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i) {
            // Truncation to whole percent clears rare values: in a band of 3600 pixels, a value
            // seen 35 times becomes 0.
            if (nRegion) region[k][i] = region[k][i] * 100 / nRegion;
            if (nBand) band[k][i] = band[k][i] * 100 / nBand;
        }
    int64_t peak[4] = {};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i) {
            if (!region[k][i]) continue;
            int64_t s =
                region[k][i] + (i < 255 ? region[k][i + 1] : 0) + (i < 254 ? region[k][i + 2] : 0);
            // Three neighbouring bins count together only if they reach 60 percent. Shares of 30,
            // 25 and 10 give a peak of 65, but 30, 20 and 5 give only 30.
            peak[k] = std::max(peak[k], s >= 60 ? s : region[k][i]);
        }
    RefPatternColumns r;
    int64_t PY = peak[0], PR = peak[1], PG = peak[2], PB = peak[3];
    // Picks the smallest of the R, G and B peaks, and falls back to the luma peak when all three
    // are 100.
    int64_t cf = PB < std::min(PG, std::min<int64_t>(PR, 100)) ? PB
                 : PG < std::min<int64_t>(PR, 100)             ? PG
                 : PR < 100                                    ? PR
                                                               : PY;
    r.color_frames = std::min<int64_t>(cf, 100);

    int count[4] = {}, low[4] = {}, mid[4] = {}, high[4] = {};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i <= 254; ++i) {
            int64_t a = band[k][i], b = band[k][i + 1];
            // Two weak neighbours can form a peak together, as 5 and 6 do. With 5 and 12 the
            // second bin is strong enough alone, so the peak is left to the next step.
            if (a > 8 || (a + b > 8 && b <= 8)) {
                ++count[k];
                // Zero stands for no peak found, so a peak in bin 0 raises the count but leaves
                // low unset. A later peak in the same range replaces the earlier one.
                if (i <= 49) low[k] = i;
                if (i >= 50 && i <= 149 && (i < 100 || i > 108)) mid[k] = i;
                if (i >= 150) high[k] = i;
                i += 3;  // and the loop's own step: on at i + 4
            }
        }
    int64_t s = 0;
    if (count[0] >= 6 && count[0] <= 9 && count[1] >= 2 && count[1] <= 9 && count[2] >= 2 &&
        count[2] <= 9 && count[3] >= 2 && count[3] <= 9)
        s = 25;
    int nf = 0;
    for (bool f : flags) nf += f;
    if (nf >= 6) s *= 2;
    // Only a score of 50 can rise further, and only if R, G and B each have low and high peaks and
    // none between. A top luma peak from 200 to 230 stays at 50.
    if (s == 50 && low[1] && high[1] && !mid[1] && low[2] && high[2] && !mid[2] && low[3] &&
        high[3] && !mid[3]) {
        if (high[0] < 200) s = 75;
        if (high[0] >= 231) s = 100;
    }
    r.test_pattern = s;
    return r;
}

RefBlanking RefBlankingCounts(const PlaneView& p, int K) {
    const int W = p.width, H = p.height;
    // A line is black when more than 95 percent of its samples are below K, which for 720 samples
    // means at least 685.
    const long r = std::lround(float(W) * 0.95f), c = std::lround(float(H) * 0.95f);
    RefBlanking b;
    for (int k = 0; k < H / 2; ++k) {
        int64_t top = 0, bot = 0;
        for (int x = 0; x < W; ++x) {
            top += p.row8(k)[x] < K;
            bot += p.row8(H - 1 - k)[x] < K;
        }
        if (b.top < k - 2 && b.bottom < k - 2) break;
        // A counter may lag the line index by two, so up to two lines that aren't black are
        // tolerated. With rows 0 and 1 black, 2 and 3 not, and row 4 black, top goes from 2 to 3;
        // a third bad row would have closed it.
        if (top > r && b.top >= k - 2) ++b.top;
        if (bot > r && b.bottom >= k - 2) ++b.bottom;
    }
    for (int m = 0; m < W / 2; ++m) {
        int64_t left = 0, right = 0;
        for (int y = 0; y < H - 1; ++y) {
            left += p.row8(y)[m] < K;
            right += p.row8(y)[W - 1 - m] < K;
        }
        if (b.left < m - 2 && b.right < m - 2) break;
        if (left > c && b.left >= m - 2) ++b.left;
        if (right > c && b.right >= m - 2) ++b.right;
    }
    return b;
}

int64_t RefDvArtifacts(const PlaneView& p) {
    const int W = p.width, H = p.height;
    if (W <= 16) return 0;
    int64_t r = 0, n = 0;
    for (int x = 8; x < W - 8; x += 8)
        for (int y = 0; y < H; y += 2) {
            auto P = [&](int dx) { return int(p.row8(y)[x + dx]); };
            // Matches eight nearly equal pixels from x to x + 7 with a sharp step at either end.
            // The loop bounds keep x + 8 inside the row.
            bool match = ad(P(-3), P(0)) > 40 && ad(P(1), P(-2)) > 40 && ad(P(-1), P(2)) > 40 &&
                         ad(P(7), P(8)) > 40;
            for (int i = 0; i < 7 && match; ++i) match = ad(P(i), P(i + 1)) < 10;
            // Four matches in succession make one artifact. The counter isn't cleared between
            // columns, so a run can continue from the bottom of one column to the top of the next.
            r = match ? r + 1 : 0;
            if (r >= 4) {
                ++n;
                r = 0;
            }
        }
    return std::min<int64_t>(n, 100);
}

int64_t RefDigiBetaErrors(const PlaneView& p) {
    const int W = p.width, H = p.height;
    const int s = (W > 1000 && H > 600) ? 2 : 1;
    int64_t m = 0, c = 0, n = 0;
    for (int x = 8; x < W - 18; x += s)
        for (int y = 0; y < H; y += s) {
            auto P = [&](int dx) { return int(p.row8(y)[x + dx]); };
            // The pattern is alternating columns: odd offsets resemble each other, even offsets do
            // too, and neighbours differ by more than 40.
            bool match = ad(P(-3), P(-1)) < 20 && ad(P(-1), P(1)) < 20 && ad(P(1), P(3)) < 20 &&
                         ad(P(-2), P(0)) < 20 && ad(P(0), P(2)) < 20 && ad(P(2), P(8)) < 20 &&
                         ad(P(-2), P(-3)) > 40 && ad(P(0), P(-1)) > 40 && ad(P(2), P(1)) > 40;
            if (match) {
                m += 1;
                n += 2;
                // A hit adds 2 and a miss takes 1 away, so hits separated by one miss still reach
                // 3, but two misses clear the first. Two hits in a row give m = 10 and c = 1, and
                // so (10 + 16) / 8 = 3.
                if (n > 2) {
                    c += 1;
                    m += 8;
                    n = 0;
                }
            } else if (n > 0) {
                n -= 1;
            }
        }
    return std::min<int64_t>((m + 16 * c) / 8, 100);
}

RefNoise RefDctNoise(const PlaneView& d) {
    static const int zz[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                               12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                               35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                               58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // The totals start at 1 so that a picture too small to hold a block doesn't divide by zero.
    int64_t h = 0, th = 1, e = 0, tm = 1;
    if (d.height > 32 && d.width > 32)
        for (int y = 16; y < d.height - 16; y += 16)
            for (int x = 16; x < d.width - 16; x += 16)
                for (int b = 0; b < 4; ++b) {
                    int by = y + (b / 2) * 8, bx = x + (b % 2) * 8;
                    // Counts the last 24 coefficients in zigzag order, the highest frequencies.
                    // Five hits in a single 16 x 16 area give 5000 / 97 = 51.
                    for (int k = 40; k < 64; ++k) h += d.row8(by + zz[k] / 8)[bx + zz[k] % 8] > 4;
                    th += 24;
                    for (int u = 4; u < 8; ++u) {
                        ++tm;
                        e += (d.row8(by)[bx + u] >> 3) > 1;
                    }
                }
    return RefNoise{std::min<int64_t>(h * 1000 / th, 100), std::min<int64_t>(e * 1000 / tm, 100)};
}

std::vector<uint8_t> RefDctPicture(const PlaneView& p) {
    // The tables are built on the first call and shared by later ones.
    static const DctTables tables;
    std::vector<uint8_t> out(size_t(p.width) * p.height);
    PerformDctPlain(tables, p, out.data(), p.width);
    return out;
}
