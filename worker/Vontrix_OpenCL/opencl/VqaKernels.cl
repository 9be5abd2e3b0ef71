// The check engine's OpenCL program. Every kernel gives what its CPU twin in checks/ gives,
// bit for bit: statistics per row (or column, or block) that the host finishes with the CPU's
// own rules. Float arithmetic is written step by step as on the host, without contraction.
#pragma OPENCL FP_CONTRACT OFF

// The block DCT needs doubles; without them the host keeps it.
#if defined(cl_khr_fp64)
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#define VQA_HAS_DOUBLE 1
#endif

typedef struct {
    int width, height, chroma_width, chroma_height, bytes_per_sample, bit_depth, maximum,
        layout_copy;
} Geometry;

// Samples of an 8-bit or 16-bit plane at a byte offset.
inline uint sampleAt(__global const uchar* base, long byteOffset, int bps, long index) {
    if (bps == 1) return base[byteOffset + index];
    return ((__global const ushort*)(base + byteOffset))[index];
}

inline int ad(int a, int b) { return abs(a - b); }

typedef struct {
    int first_row, end_row, shift, footroom, headroom, chroma_zero, chroma_limit, chroma_rows;
} LevelArgs;

// One row of levels: [0] luma max, [1] min, [2] chroma max, [3] below footroom, [4] above
// headroom, [5] luma sum, [6] square sum, [7] samples, [8] chroma violations, [9] chroma row.
__kernel void kernel_video_baseband_checks(__global const uchar* pic, __global long* out,
                                           Geometry g, Geometry og, LevelArgs a) {
    const int r = get_global_id(0);
    if (r >= g.height) return;
    __global long* o = out + (long)r * 40;
    for (int k = 0; k < 40; ++k) o[k] = 0;
    o[1] = 65535;
    if (r < a.first_row || r >= a.end_row) return;
    const int bps = g.bytes_per_sample;
    const long planeBytes = (long)g.width * bps * g.height;
    const long row = (long)r * g.width;
    uint mx = 0, mn = 0xffff, below = 0, above = 0;
    long sum = 0, sq = 0;
    for (int x = 0; x < g.width; ++x) {
        uint v = sampleAt(pic, 0, bps, row + x);
        mx = max(mx, v);
        mn = min(mn, v);
        below += (int)v < a.footroom;
        above += (int)v > a.headroom;
        sum += v;
        long u = v >> a.shift;
        sq += u * u;
    }
    o[0] = mx;
    o[1] = mn;
    o[3] = below;
    o[4] = above;
    o[5] = sum;
    o[6] = sq;
    o[7] = g.width;
    if (r < a.chroma_rows) {
        const long crow = (long)r * g.chroma_width;
        uint cmx = 0, count = 0;
        for (int x = 0; x < g.chroma_width; ++x) {
            int d1 = abs((int)sampleAt(pic, planeBytes, bps, crow + x) - a.chroma_zero);
            int d2 = abs((int)sampleAt(pic, 2 * planeBytes, bps, crow + x) - a.chroma_zero);
            count += (d1 > a.chroma_limit) | (d2 > a.chroma_limit);
            cmx = max(cmx, (uint)max(d1, d2));
        }
        o[2] = cmx;
        o[8] = count;
        o[9] = 1;
    }
}

typedef struct {
    int first_row, end_row, width, unused;
} RowArgs;

// One row of the difference of two 8-bit luma planes: [0] signed sum, [1] absolute sum,
// [2] largest difference, [3] samples.
__kernel void kernel_freeze_check(__global const uchar* cur, __global const uchar* prev,
                                  __global long* out, Geometry g, Geometry og, RowArgs a) {
    const int r = get_global_id(0);
    if (r >= g.height) return;
    __global long* o = out + (long)r * 40;
    for (int k = 0; k < 40; ++k) o[k] = 0;
    if (r < a.first_row || r >= a.end_row) return;
    const long row = (long)r * g.width;
    int sum = 0;
    uint abssum = 0, mx = 0;
    for (int x = 0; x < a.width; ++x) {
        int d = (int)cur[row + x] - (int)prev[row + x];
        uint e = (uint)(d < 0 ? -d : d);
        sum += d;
        abssum += e;
        mx = max(mx, e);
    }
    o[0] = sum;
    o[1] = abssum;
    o[2] = mx;
    o[3] = a.width;
}

typedef struct {
    int low, high, first_row, last_row;
} GamutArgs;

// One row of the four Y/R/G/B planes, columns 4 .. width - 5: [0] pixels out of range,
// [1] pixels visited.
__kernel void kernel_gamut_check(__global const uchar* planes, __global long* out, Geometry g,
                                 Geometry og, GamutArgs a) {
    const int r = get_global_id(0);
    if (r >= g.height) return;
    __global long* o = out + (long)r * 40;
    for (int k = 0; k < 40; ++k) o[k] = 0;
    const int n = g.width - 8;
    if (r < a.first_row || r > a.last_row || n <= 0) return;
    const int bps = g.bytes_per_sample;
    const long planeBytes = (long)g.width * bps * g.height;
    const long row = (long)r * g.width + 4;
    uint count = 0;
    for (int x = 0; x < n; ++x) {
        uint bad = 0;
        for (int p = 0; p < 4; ++p) {
            int v = (int)sampleAt(planes, p * planeBytes, bps, row + x);
            bad |= (v < a.low) | (v > a.high);
        }
        count += bad;
    }
    o[0] = count;
    o[1] = n;
}

// Dark samples of every row of an 8-bit luma plane.
__kernel void kernel_video_blanking_top_bot_checks(__global const uchar* luma, __global long* out,
                                                   Geometry g, Geometry og, int black) {
    const int r = get_global_id(0);
    if (r >= g.height) return;
    __global const uchar* row = luma + (long)r * g.width;
    uint n = 0;
    for (int x = 0; x < g.width; ++x) n += row[x] < black;
    out[r] = n;
}

// Dark samples of every column, over the rows 0 .. height - 2.
__kernel void kernel_video_blanking_left_right_checks(__global const uchar* luma,
                                                      __global long* out, Geometry g, Geometry og,
                                                      int black) {
    const int x = get_global_id(0);
    if (x >= g.width) return;
    uint n = 0;
    for (int y = 0; y < g.height - 1; ++y) n += luma[(long)y * g.width + x] < black;
    out[x] = n;
}

typedef struct {
    int first_row, end_row, interlace, luma_lines;
} LineArgs;

// A rule over a row: while `hold` is true the run grows where `grow` is; where `hold` fails
// the run is added to the total; an open run at the row end counts from 5 on.
typedef struct {
    uint total, run;
} Rule;

inline void ruleStep(Rule* r, int hold, int grow) {
    if (hold) {
        r->run += grow;
    } else {
        r->total += r->run;
        r->run = 0;
    }
}

inline uint ruleEnd(Rule r) { return r.total + (r.run >= 5 ? r.run : 0); }

inline int lineHold(int fu, int nu, int nd, int fd) {
    return (ad(nu, fu) < 5) & (ad(nd, fd) < 5) & (ad(nd, nu) < 5);
}

inline int lineGrow(int nu, int r, int nd) { return (ad(r, nu) > 10) & (ad(nd, r) > 10); }

// Field and frame line totals of row y of one plane.
inline void scanLines(__global const uchar* p, int w, int y, uint* field, uint* frame) {
    __global const uchar* m4 = p + (long)(y - 4) * w;
    __global const uchar* m2 = p + (long)(y - 2) * w;
    __global const uchar* m1 = p + (long)(y - 1) * w;
    __global const uchar* r0 = p + (long)y * w;
    __global const uchar* p1 = p + (long)(y + 1) * w;
    __global const uchar* p2 = p + (long)(y + 2) * w;
    __global const uchar* p4 = p + (long)(y + 4) * w;
    Rule f = {0, 0}, l = {0, 0};
    for (int x = 0; x < w; ++x) {
        ruleStep(&f, lineHold(m4[x], m2[x], p2[x], p4[x]), lineGrow(m2[x], r0[x], p2[x]));
        ruleStep(&l, lineHold(m2[x], m1[x], p1[x], p2[x]), lineGrow(m1[x], r0[x], p1[x]));
    }
    *field = ruleEnd(f);
    *frame = ruleEnd(l);
}

inline long share(uint total, int lumaWidth) {
    return lumaWidth > 0 ? (long)total * 100 / lumaWidth : 0;
}

// One row of an 8-bit 4:4:4 picture: [0] comb share, [1] luma field, [2] luma frame,
// [3] Cb field, [4] Cb frame, [5] Cr field, [6] Cr frame (shares of the luma width).
__kernel void kernel_line_errors_check(__global const uchar* pic, __global long* out, Geometry g,
                                       Geometry og, LineArgs a) {
    const int y = get_global_id(0);
    if (y >= g.height) return;
    __global long* o = out + (long)y * 40;
    for (int k = 0; k < 40; ++k) o[k] = 0;
    if (y < a.first_row || y >= a.end_row || y < 4 || y + 4 >= g.height) return;
    const int w = g.width;
    const long planeBytes = (long)w * g.height;
    uint field = 0, frame = 0;
    if (a.interlace || a.luma_lines) {
        if (a.interlace) {
            __global const uchar* m1 = pic + (long)(y - 1) * w;
            __global const uchar* r0 = pic + (long)y * w;
            __global const uchar* p1 = pic + (long)(y + 1) * w;
            __global const uchar* p2 = pic + (long)(y + 2) * w;
            Rule c = {0, 0};
            for (int x = 0; x < w; ++x) {
                int hold =
                    (ad(m1[x], p1[x]) < 5) & (ad(r0[x], m1[x]) > 10) & (ad(p1[x], r0[x]) > 10);
                ruleStep(&c, hold, ad(p2[x], r0[x]) < 5);
            }
            o[0] = share(ruleEnd(c), w);
        }
        if (a.luma_lines) {
            scanLines(pic, w, y, &field, &frame);
            o[1] = share(field, w);
            o[2] = share(frame, w);
        }
    }
    for (int p = 1; p <= 2; ++p) {
        scanLines(pic + p * planeBytes, g.chroma_width, y, &field, &frame);
        o[1 + 2 * p] = share(field, w);
        o[2 + 2 * p] = share(frame, w);
    }
}

// The interlacing rows come from kernel_line_errors_check; this one is never run.
__kernel void kernel_interlacing_check(__global const uchar* pic, __global long* out) {}

typedef struct {
    int edge_step, flatness, side_margin, top_margin, row_step, blur_min_rise,
        blur_boundary_step, unused;
} BlockArgs;

typedef struct {
    int width, height, block, map_pitch;
    long plane_offset, map_offset;
} BlockPlane;

inline int blockEdge(__global const uchar* row, int u, BlockArgs b) {
    int l = row[u - 1], r = row[u];
    return abs(r - l) > b.edge_step && abs(l - row[u - 2]) < b.flatness &&
           abs(r - row[u + 1]) < b.flatness;
}

inline int blurredEdge(__global const uchar* row, int u, BlockArgs b) {
    __global const uchar* p = row + u - 4;
    int first = p[0], last = p[7];
    int rise = abs(last - first);
    if (rise < b.blur_min_rise) return 0;
    if (abs(p[4] - p[3]) > b.blur_boundary_step) return 0;
    int limit = rise / 4;
    int falling = last < first;
    for (int i = 0; i < 7; ++i) {
        int step = p[i + 1] - p[i];
        if (abs(step) > limit) return 0;
        if (falling ? step > 0 : step < 0) return 0;
    }
    return 1;
}

// The edge count of one map cell: the examined rows and boundary columns that fall into it.
inline uchar cellCount(__global const uchar* plane, BlockPlane q, BlockArgs b, int bx, int by,
                       int blur) {
    uint n = 0;
    int v0 = by * q.block, u0 = bx * q.block;
    for (int v = v0; v < v0 + q.block; ++v) {
        if (v < b.top_margin || v >= q.height - b.top_margin) continue;
        if ((v - b.top_margin) % b.row_step != 0) continue;
        __global const uchar* row = plane + (long)v * q.width;
        for (int u = u0; u < u0 + q.block; ++u) {
            if (u < b.side_margin || u >= q.width - b.side_margin) continue;
            if ((u - b.side_margin) % q.block != 0) continue;
            n += blur ? blurredEdge(row, u, b) : blockEdge(row, u, b);
        }
    }
    return (uchar)n;
}

__kernel void kernel_blocking_check(__global const uchar* pic, __global uchar* map, Geometry g,
                                    Geometry og, BlockArgs b, BlockPlane q) {
    const int bx = get_global_id(0), by = get_global_id(1);
    if (bx >= q.map_pitch) return;
    map[q.map_offset + (long)by * q.map_pitch + bx] =
        cellCount(pic + q.plane_offset, q, b, bx, by, 0);
}

__kernel void kernel_blurring_check(__global const uchar* pic, __global uchar* map, Geometry g,
                                    Geometry og, BlockArgs b, BlockPlane q) {
    const int bx = get_global_id(0), by = get_global_id(1);
    if (bx >= q.map_pitch) return;
    map[q.map_offset + (long)by * q.map_pitch + bx] =
        cellCount(pic + q.plane_offset, q, b, bx, by, 1);
}

// One row of the DC image's luma: [0] largest level above black, [1] their sum, [2] count.
__kernel void kernel_diff_frame_check(__global const uchar* dc, __global long* out, Geometry g,
                                      Geometry og) {
    const int r = get_global_id(0);
    if (r >= g.height) return;
    __global long* o = out + (long)r * 40;
    long largest = 0, sum = 0, n = 0;
    __global const uchar* row = dc + (long)r * g.width;
    for (int x = 0; x < g.width; ++x) {
        int v = min(255, (int)abs((int)row[x] - 16));
        if (v <= 1) continue;
        largest = max(largest, (long)v);
        sum += v;
        ++n;
    }
    o[0] = largest;
    o[1] = sum;
    o[2] = n;
}

typedef struct {
    int distance, neighbour_deviation, pixel_deviation, tests;
    int extra[3];
    int eight[3];
} DeadPixelArgs;

inline int neighbourhood(__global const uchar* p, int w, int x, int y, int d, int eight,
                         DeadPixelArgs a) {
    const int ox[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    const int oy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    const int n = eight ? 8 : 4;
    int v[8];
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        int k = eight ? i : 2 * i + 1;
        v[i] = p[(long)(y + oy[k] * d) * w + x + ox[k] * d];
        sum += (float)v[i];
    }
    // Division by 4 or 8 is exact as a multiplication by its inverse.
    const float m = sum * (eight ? 0.125f : 0.25f);
    if (!(fabs(m - (float)p[(long)y * w + x]) > (float)a.pixel_deviation)) return 0;
    for (int i = 0; i < n; ++i)
        if (fabs((float)v[i] - m) > (float)a.neighbour_deviation) return 0;
    return 1;
}

// The candidate map of an 8-bit luma plane: 250 where every test of the complexity holds.
__kernel void kernel_dead_pixel_check(__global const uchar* luma, __global uchar* map, Geometry g,
                                      Geometry og, DeadPixelArgs a) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= g.width || y >= g.height) return;
    uchar mark = 0;
    if (g.height > 16 && g.width > 16 && y >= 8 && y <= g.height - 9 && x >= 8 &&
        x <= g.width - 9) {
        int all = 1;
        for (int i = 0; i < a.tests && all; ++i)
            all = neighbourhood(luma, g.width, x, y, a.distance + a.extra[i], a.eight[i], a);
        if (all) mark = 250;
    }
    map[(long)y * g.width + x] = mark;
}

typedef struct {
    int pitch[3];
    int h_shift, v_shift, chroma_width_covered, chroma_height_covered, chroma_present;
} ConversionArgs;

// Planar 4:2:0, 4:2:2 or 4:4:4 into 4:4:4 at the same depth: each sample takes the source
// sample that covers it; past the chroma planes (odd sizes) the last one repeats.
__kernel void kernel_yuv_2_yuv444_frame(__global const uchar* y, __global const uchar* cb,
                                        __global const uchar* cr, __global uchar* out, Geometry g,
                                        Geometry og, ConversionArgs a) {
    const int x = get_global_id(0), r = get_global_id(1);
    if (x >= g.width || r >= g.height) return;
    const int bps = g.bytes_per_sample;
    const long planeBytes = (long)g.width * bps * g.height;
    const long at = ((long)r * g.width + x) * bps;
    for (int p = 0; p < 3; ++p) {
        if (p > 0 && !a.chroma_present) continue;
        __global const uchar* src = p == 0 ? y : p == 1 ? cb : cr;
        int sx = x, sy = r;
        if (p > 0) {
            sx = min(x, a.chroma_width_covered - 1) >> a.h_shift;
            sy = min(r, a.chroma_height_covered - 1) >> a.v_shift;
        }
        __global const uchar* s = src + (long)sy * a.pitch[p] + (long)sx * bps;
        __global uchar* d = out + p * planeBytes + at;
        d[0] = s[0];
        if (bps == 2) d[1] = s[1];
    }
}

// Where the planes of a picture lie in its buffer: byte offsets and bytes per row.
typedef struct {
    long offset[4];
    int pitch[4];
} PlaneLayout;

inline uint planeSample(__global const uchar* base, PlaneLayout l, int p, int bps, int x, int y) {
    return sampleAt(base, l.offset[p] + (long)y * l.pitch[p], bps, x);
}

inline void putSample(__global uchar* base, PlaneLayout l, int p, int bps, int x, int y, uint v) {
    __global uchar* row = base + l.offset[p] + (long)y * l.pitch[p];
    if (bps == 1)
        row[x] = (uchar)v;
    else
        ((__global ushort*)row)[x] = (ushort)v;
}

// 4:4:4 luma and chroma into luma, red, green and blue by the run's colour tables (integer
// arithmetic, as on the host); samples above the tables' range count as their last code.
__kernel void kernel_yuv_2_yrgb_frame(__global const uchar* pic, __global uchar* out, Geometry g,
                                      Geometry og, __global const short* red,
                                      __global const short* blue, __global const int* wy,
                                      __global const int* wr, __global const int* wb, int top,
                                      PlaneLayout in, PlaneLayout o) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= g.width || y >= g.height) return;
    const int bps = g.bytes_per_sample;
    const int yy = min((int)planeSample(pic, in, 0, bps, x, y), top);
    const int cb = min((int)planeSample(pic, in, 1, bps, x, y), top);
    const int cr = min((int)planeSample(pic, in, 2, bps, x, y), top);
    const int r = clamp(red[cr] + yy, 0, top);
    const int b = clamp(blue[cb] + yy, 0, top);
    const int gr = (wy[yy] - wr[r] - wb[b]) / 10000;
    putSample(out, o, 0, bps, x, y, (uint)yy);
    putSample(out, o, 1, bps, x, y, (uint)r);
    putSample(out, o, 2, bps, x, y, (uint)clamp(gr, 0, top));
    putSample(out, o, 3, bps, x, y, (uint)b);
}

// EBU R 103 low-pass filter of the four Y/R/G/B planes: a 7-tap row filter, then a 3-tap
// column filter, from a table of products (5 per code, as the host builds it), float sums in
// the host's order. The 4 samples at every edge repeat the nearest filtered one; the host
// keeps pictures of fewer than 9 rows or columns.
__kernel void kernel_ebu103_filter_yrgb_frame(__global const uchar* in, __global uchar* out,
                                              Geometry g, Geometry og, __global const float* tab,
                                              int entries, PlaneLayout il, PlaneLayout ol) {
    const int x = get_global_id(0), y = get_global_id(1), p = get_global_id(2);
    const int w = g.width, h = g.height;
    if (x >= w || y >= h || p >= 4) return;
    const int bps = g.bytes_per_sample;
    const int cx = clamp(x, 4, w - 5), cy = clamp(y, 4, h - 5);
#define EBU_S(dx, dy) ((int)planeSample(in, il, p, bps, cx + (dx), cy + (dy)))
#define EBU_P(v, k) tab[min((v), entries - 1) * 5 + (k)]
    const float hs = EBU_P(EBU_S(-3, 0), 0) + EBU_P(EBU_S(-2, 0), 1) + EBU_P(EBU_S(-1, 0), 2) +
                     EBU_P(EBU_S(0, 0), 3) + EBU_P(EBU_S(1, 0), 2) + EBU_P(EBU_S(2, 0), 1) +
                     EBU_P(EBU_S(3, 0), 0);
    const uint wrap = bps == 1 ? 256u : 65536u;
    const int hv = (int)((uint)(long)hs % wrap);
    const float v = EBU_P(hv, 4) + EBU_P(EBU_S(0, -1), 3) + EBU_P(EBU_S(0, 1), 3);
#undef EBU_P
#undef EBU_S
    const long value = (long)v;
    putSample(out, ol, p, bps, x, y, bps == 1 ? (uint)(uchar)value : (uint)(ushort)value);
}

// 8 x 8 block DCT of an 8-bit luma plane: the magnitude (low 8 bits) of every coefficient at
// its place, the DC divided by 8; blocks past the edge read the edge samples again. Double
// sums in the host's order, with the host's basis table, so the bytes are the host's.
__kernel void kernel_perform_dct_frame(__global const uchar* pic, __global uchar* out,
                                       Geometry g, Geometry og, __global const uchar* basisBytes,
                                       PlaneLayout in, PlaneLayout o) {
#ifdef VQA_HAS_DOUBLE
    const int x0 = get_global_id(0) * 8, y0 = get_global_id(1) * 8;
    const int w = g.width, h = g.height;
    if (x0 >= w || y0 >= h) return;
    __global const double* basis = (__global const double*)basisBytes;  // basis[u * 8 + x]
    double t[8][8];  // t[r][u]
    for (int r = 0; r < 8; ++r) {
        __global const uchar* row = pic + in.offset[0] + (long)min(y0 + r, h - 1) * in.pitch[0];
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += (double)row[min(x0 + x, w - 1)] * basis[u * 8 + x];
            t[r][u] = s;
        }
    }
    short c[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int r = 0; r < 8; ++r) s += t[r][u] * basis[v * 8 + r];
            c[v * 8 + u] = (short)(int)floor(s + 0.499999);
        }
    c[0] = (short)(c[0] / 8);
    for (int r = 0; r < 8 && y0 + r < h; ++r) {
        __global uchar* d = out + o.offset[0] + (long)(y0 + r) * o.pitch[0] + x0;
        const int n = min(8, w - x0);
        for (int k = 0; k < n; ++k) d[k] = (uchar)(abs((int)c[r * 8 + k]) & 0xff);
    }
#endif
}

// The RGB-to-YUV block: luma weights of R, G, B; U weights; V weights; U and V scales.
typedef struct {
    float w[11];
} RgbToYuvBlock;

// Where the samples of a packed RGB picture lie: bytes per row, samples per pixel (3 or 4) and
// the sample of red, green and blue within a pixel.
typedef struct {
    int pitch, step, red, green, blue;
} PackedRgbArgs;

inline long roundedQuotient(long n, long d) {
    const long t = 2 * n + d;
    return t >= 0 ? t / (2 * d) : -((-t + 2 * d - 1) / (2 * d));
}

// Limited-range 8-bit luma and colour differences of 8-bit R, G, B by the block's luma weights
// (16-bit fixed point, integer arithmetic: the host computes the same bytes).
inline int3 rgbToYcc(int r, int g, int b, RgbToYuvBlock k) {
    const long kr = (long)rint(k.w[0] * 65536.0f), kg = (long)rint(k.w[1] * 65536.0f),
               kb = (long)rint(k.w[2] * 65536.0f);
    const long luma = kr * r + kg * g + kb * b;
    const long y = 16 + roundedQuotient(219 * luma, 255L * 65536);
    const long cb = 128 + roundedQuotient(224 * (65536L * b - luma), 510L * (65536 - kb));
    const long cr = 128 + roundedQuotient(224 * (65536L * r - luma), 510L * (65536 - kr));
    return (int3)((int)clamp(y, 0L, 255L), (int)clamp(cb, 0L, 255L), (int)clamp(cr, 0L, 255L));
}

inline int3 packedRgbAt(__global const uchar* in, PackedRgbArgs a, int bps, int x, int y) {
    __global const uchar* px = in + (long)y * a.pitch + (long)x * a.step * bps;
    // Deeper samples count by their top 8 bits.
    if (bps == 2) {
        __global const ushort* p16 = (__global const ushort*)px;
        return (int3)(p16[a.red] >> 8, p16[a.green] >> 8, p16[a.blue] >> 8);
    }
    return (int3)(px[a.red], px[a.green], px[a.blue]);
}

// Packed RGB as 4:4:4 YUV, 8 bits, with the block's weights.
__kernel void kernel_rgb_2_yuv_frame(__global const uchar* in, __global uchar* out, Geometry g,
                                     Geometry og, RgbToYuvBlock k, PackedRgbArgs a,
                                     PlaneLayout o) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= g.width || y >= g.height) return;
    const int3 rgb = packedRgbAt(in, a, 1, x, y);
    const int3 ycc = rgbToYcc(rgb.x, rgb.y, rgb.z, k);
    putSample(out, o, 0, 1, x, y, (uint)ycc.x);
    putSample(out, o, 1, 1, x, y, (uint)ycc.y);
    putSample(out, o, 2, 1, x, y, (uint)ycc.z);
}

// Packed RGB as luma (the block's luma weights), red, green and blue planes.
__kernel void kernel_rgb_2_yrgb_frame(__global const uchar* in, __global uchar* out, Geometry g,
                                      Geometry og, RgbToYuvBlock k, PackedRgbArgs a,
                                      PlaneLayout o) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= g.width || y >= g.height) return;
    const int3 rgb = packedRgbAt(in, a, 1, x, y);
    putSample(out, o, 0, 1, x, y, (uint)rgbToYcc(rgb.x, rgb.y, rgb.z, k).x);
    putSample(out, o, 1, 1, x, y, (uint)rgb.x);
    putSample(out, o, 2, 1, x, y, (uint)rgb.y);
    putSample(out, o, 3, 1, x, y, (uint)rgb.z);
}

// Packed RGB of 8 or 16 bits per sample as 8-bit 4:4:4 YUV (not run: deep pictures reach the
// checks as planar YUV).
__kernel void kernel_rgb_2_yuv8_frame(__global const uchar* in, __global uchar* out, Geometry g,
                                      Geometry og, RgbToYuvBlock k, PackedRgbArgs a,
                                      PlaneLayout o) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= g.width || y >= g.height) return;
    const int3 rgb = packedRgbAt(in, a, g.bytes_per_sample, x, y);
    const int3 ycc = rgbToYcc(rgb.x, rgb.y, rgb.z, k);
    putSample(out, o, 0, 1, x, y, (uint)ycc.x);
    putSample(out, o, 1, 1, x, y, (uint)ycc.y);
    putSample(out, o, 2, 1, x, y, (uint)ycc.z);
}

// Kernels of steps that run on the CPU here (their twins are the CPU routines).
__kernel void kernel_dct_2_dc_frame(__global const uchar* in, __global uchar* out) {}
__kernel void kernel_hdr_check(__global const uchar* in, __global long* out) {}
__kernel void kernel_create_cie_with_statistics(__global const uchar* in, __global uint* out) {}
__kernel void kernel_dct_noise_check(__global const uchar* in, __global long* out) {}
__kernel void kernel_get_frame_blocking_index(__global const uchar* in, __global long* out) {}
__kernel void kernel_get_frame_diff_index(__global const uchar* in, __global long* out) {}
__kernel void kernel_get_frame_blurring_index(__global const uchar* in, __global long* out) {}
__kernel void kernel_dead_pixel_check_dct(__global const uchar* in, __global uchar* out) {}
