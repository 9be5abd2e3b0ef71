/*
 * Works out expected result columns for one frame of a RawVideo by reading single samples through
 * Picture. ReferenceFor gathers level statistics in one pass, compares the frame with the one
 * before it, then counts block edges and blurred edges. The quality score comes last because it is
 * derived from the two edge columns, c[9] and c[10]. Columns are left as ReferenceColumns sets
 * them when they aren't computed, such as the freeze columns of frame 0.
 */
#include "ReferenceChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Holds a reference to the video, so it must not outlive it. Positions are given in luma
// coordinates for all three planes.
struct Picture {
    const RawVideo& v;
    int n;
    int depth;
    int log2w, log2h;

    int sample(int plane, int x, int y) const {
        const uint8_t* base = v.frames[size_t(n)].data();
        int bps = v.bytes_per_sample;
        size_t off = 0;
        int pitch = v.width;
        if (plane > 0) {
            off = size_t(v.width) * v.height;
            if (plane == 2) off += size_t(v.chroma_width) * v.chroma_height;
            pitch = v.chroma_width;
            // The nearest chroma sample that covers the position; odd sizes repeat the last.
            x = std::min(x >> log2w, v.width / (1 << log2w) - 1);
            y = std::min(y >> log2h, v.height / (1 << log2h) - 1);
        }
        // The index counts samples and is turned into bytes only when reading. In an 8-bit 320 x
        // 240 4:2:0 frame, plane 2 at (10, 4) is 96000 + 2 * 160 + 5 = 96325.
        size_t i = off + size_t(y) * pitch + x;
        // Samples deeper than 8 bits are stored low byte first.
        return bps == 1 ? base[i] : base[2 * i] | (base[2 * i + 1] << 8);
    }
    int sample8(int plane, int x, int y) const {
        return std::min(sample(plane, x, y) >> (depth - 8), 255);
    }
};

int blacknessTable(int q) {
    static const int t[33] = {100, 100, 99, 99, 99, 99, 99, 99, 99, 99, 99, 98, 98, 98, 97, 97, 97,
                              97,  96,  96, 95, 95, 95, 95, 95, 94, 94, 93, 93, 92, 91, 90, 90};
    return q <= 32 ? t[q] : 0;
}

}  // namespace

ReferenceColumns ReferenceFor(const RawVideo& v, int n, int T, int head10, int foot10,
                              int chroma10) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(v.pixel_format));
    const int depth = d->comp[0].depth;
    Picture cur{v, n, depth, d->log2_chroma_w, d->log2_chroma_h};
    ReferenceColumns r;
    int64_t* c = r.col;
    const int W = v.width, H = v.height;

    // Levels.
    int R = 220, F = 256, Z = 128, Hl = head10 / 4, L = foot10 / 4, C = chroma10 / 4;
    // The level arguments are on the 10-bit scale: a head level of 940 is used as 235 at 8 bits,
    // 940 at 10 and 3760 at 12.
    if (depth == 10) R = 880, F = 1024, Z = 512, Hl = head10, L = foot10, C = chroma10;
    if (depth == 12)
        R = 3520, F = 4095, Z = 2047, Hl = head10 * 4, L = foot10 * 4, C = chroma10 * 4;
    int64_t ymax = 0, ymin = 65535, cmax = 0, A = 0, B = 0, V = 0, sum = 0, sq = 0, N = 0;
    for (int y = T; y <= H - T - 1; ++y)
        for (int x = 0; x < W; ++x) {
            int64_t s = cur.sample(0, x, y);
            ymax = std::max(ymax, s);
            ymin = std::min(ymin, s);
            if (s < L) ++A;
            if (s > Hl) ++B;
            sum += s;
            int64_t u = s >> (depth - 8);
            sq += u * u;
            ++N;
            int64_t d1 = std::abs(cur.sample(1, x, y) - Z), d2 = std::abs(cur.sample(2, x, y) - Z);
            // A chroma sample is tested once for every luma pixel it covers, so V and N are both
            // counts of luma positions.
            if (d1 > C || d2 > C) ++V;
            cmax = std::max({cmax, d1, d2});
        }
    int64_t D = N ? std::min<int64_t>(7744, sq / N) : 0;
    int q = 0;
    for (int k = 0; k <= 99; ++k)
        if (int64_t(k) * k <= D) q = k;
    // A table value of 95 gives 50; a root above 32 takes 0 from the table and is clamped to 0.
    c[7] = std::clamp<int64_t>((blacknessTable(q) - 90) * 100 / 10, 0, 100);
    c[19] = N ? ymin * 1024 / F : 0;
    c[20] = ymax * 1024 / F;
    c[21] = cmax * 1024 / F;
    if (N) {
        c[22] = V * 100 / N;
        c[23] = std::clamp<int64_t>(std::llround(A * 100.0 / N), 0, 100);
        c[24] = std::clamp<int64_t>(std::llround(B * 100.0 / N), 0, 100);
        // The mean is cut to a whole level before the percentage is taken; an 8-bit mean of 110
        // gives 50.
        c[25] = std::clamp<int64_t>((sum / N) * 100 / R, 0, 100);
        c[26] = std::clamp<int64_t>((ymax - ymin) * 100 / F, 0, 100);
    }

    // Freeze against the previous picture, column by column.
    if (n > 0) {
        Picture prev{v, n - 1, depth, d->log2_chroma_w, d->log2_chroma_h};
        int64_t S = 0, Ab = 0, M = 0, Nf = 0;
        for (int x = 0; x < W; ++x)
            for (int y = T; y <= H - T - 1; ++y) {
                int64_t dd = cur.sample8(0, x, y) - prev.sample8(0, x, y);
                S += dd;
                Ab += std::abs(dd);
                M = std::max<int64_t>(M, std::abs(dd));
                ++Nf;
            }
        if (Nf) {
            // While no difference exceeds 40, signed differences are summed, so noise around an
            // unchanged picture cancels out. One larger difference switches to absolute values. A
            // mean of 0.5 then gives 100 - 75 = 25.
            double X = double(M <= 40 ? S : Ab);
            c[8] = int64_t(100.0 - std::min(100.0, std::fabs(X * 150.0 / Nf)));
            c[29] = int64_t(std::min(100.0, (double(Ab) / Nf) * 100.0 / 150.0));
        }
    }

    // Block edges and blurred edges.
    auto edges = [&](int plane, int b) {
        int64_t count = 0;
        for (int u = 32; u < W - 32; u += b)
            for (int y = 4; y < H - 4; y += 2) {
                int l = cur.sample8(plane, u - 1, y), rr = cur.sample8(plane, u, y);
                // An edge needs a step above 4 between two flat sides. Where chroma has half the
                // width, u - 1 and u - 2 read the same sample, so the flatness tests hold by
                // themselves.
                if (std::abs(rr - l) > 4 && std::abs(l - cur.sample8(plane, u - 2, y)) < 2 &&
                    std::abs(rr - cur.sample8(plane, u + 1, y)) < 2)
                    ++count;
            }
        return count;
    };
    int64_t blur = 0;
    for (int u = 32; u < W - 32; u += 16)
        for (int y = 4; y < H - 4; y += 2) {
            int p[8];
            for (int i = 0; i < 8; ++i) p[i] = cur.sample8(0, u - 4 + i, y);
            int Dd = std::abs(p[7] - p[0]);
            bool ok = Dd >= 6 && std::abs(p[4] - p[3]) <= 2;
            for (int i = 0; ok && i < 7; ++i) {
                // A blurred edge climbs or falls evenly, with no step above a quarter of the
                // total. 100, 102, 104, 106, 107, 109, 111, 113 has a total of 13 and a limit of
                // 3, and passes.
                if (std::abs(p[i + 1] - p[i]) > Dd / 4) ok = false;
                if (p[7] < p[0] ? p[i + 1] > p[i] : p[i + 1] < p[i]) ok = false;
            }
            if (ok) ++blur;
        }
    // These are the numbers of positions the loops visit: for 320 x 240, 116 rows with 32 luma or
    // 16 chroma edges each.
    int64_t rows = (H - 8) / 2, nL = rows * ((W - 64) / 8), nC = rows * ((W - 64) / 16);
    if (rows > 0 && nL > 0) {
        c[9] = int64_t(double(edges(0, 8)) / double(nL) * 300.0);
        if (nC > 0)
            c[9] += int64_t(double(edges(1, 16)) / double(nC) * 90.0) +
                    int64_t(double(edges(2, 16)) / double(nC) * 90.0);
    }
    if (rows > 0 && nC > 0) c[10] = int64_t(double(blur) / double(nC) * 900.0);

    // Quality score.
    int64_t e = c[9];
    // Block edges dominate when they exceed half the blur value. With c[9] = 12 and c[10] = 10, e
    // becomes 18, its weight is 0.5 and the score is 91.
    e = e > c[10] / 2 ? e + int64_t(e * 0.5) : int64_t(c[10] * 0.5);
    e = std::min<int64_t>(e, 100);
    // The weight changes in steps, so the score isn't monotonic: e = 15 gives 85 but e = 16 gives
    // 92.
    double w = e <= 15 ? 1.0 : e <= 25 ? 0.5 : e <= 45 ? 0.7 : e <= 65 ? 0.8 : e <= 75 ? 0.9 : 1.0;
    c[30] = std::clamp<int64_t>(int64_t(100.0 - e * w), 1, 100);
    return r;
}
