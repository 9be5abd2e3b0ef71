/*
 * Turns an analysis picture into Y, R, G and B planes row by row, with tables indexed by sample
 * value. YrgbPlanes finds the highest index that both the tables and the output allow, then
 * chooses sample type and loop once per picture. The AVX2 loop takes eight pixels at a time and
 * leaves the end of each row to the plain loop, so both have to compute the same values. Nothing
 * is kept between calls.
 */
#include "YrgbPlanes.h"

#include <algorithm>
#include <vector>

#include "WideLoops.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

struct Rows {
    int w = 0, h = 0, top = 0;
    const VqaBuffer* a = nullptr;
    VqaBuffer* out = nullptr;
    template <typename T>
    const T* in(int p, int y) const {
        // Pitches count bytes, so the offset is added before the cast, and in 64 bits. With a
        // pitch of 4,096, row 2 starts 8,192 bytes in, whatever T is.
        return reinterpret_cast<const T*>(a->planes[p] + int64_t(y) * a->pitches[p]);
    }
    template <typename T>
    T* to(int p, int y) const {
        return reinterpret_cast<T*>(out->planes[p] + int64_t(y) * out->pitches[p]);
    }
};

// Converts row y from x0 to its end: whole rows for the plain path, only the leftover pixels for
// the wide one.
template <typename T>
void plainSpan(const ColorLookupView& lut, const Rows& r, int y, int x0) {
    const T* Y = r.in<T>(0, y);
    const T* Cb = r.in<T>(1, y);
    const T* Cr = r.in<T>(2, y);
    T* oy = r.to<T>(0, y);
    T* orr = r.to<T>(1, y);
    T* og = r.to<T>(2, y);
    T* ob = r.to<T>(3, y);
    // Table pointers in locals: byte stores may alias anything, so fields would be reloaded
    // for every pixel.
    const int16_t* const red = lut.red_offset_by_cr;
    const int16_t* const blue = lut.blue_offset_by_cb;
    const int32_t *const wy = lut.green_weight_by_y, *const wr = lut.green_weight_by_r,
                         *const wb = lut.green_weight_by_b;
    const int top = r.top;
    for (int x = x0; x < r.w; ++x) {
        int yy = std::min<int>(Y[x], top);
        // The clamp also keeps rr a valid index for the green weights. With top 255, a Y of 200
        // and an offset of 80 give 280, stored and looked up as 255.
        int rr = std::clamp(red[std::min<int>(Cr[x], top)] + yy, 0, top);
        int b = std::clamp(blue[std::min<int>(Cb[x], top)] + yy, 0, top);
        int g = (wy[yy] - wr[rr] - wb[b]) / 10000;
        oy[x] = T(yy);
        orr[x] = T(rr);
        og[x] = T(std::clamp(g, 0, top));
        ob[x] = T(b);
    }
}

template <typename T>
void plainPlanes(const ColorLookupView& lut, const Rows& r) {
    for (int y = 0; y < r.h; ++y) plainSpan<T>(lut, r, y, 0);
}

#if defined(__x86_64__)

// Enables AVX2 for single functions only, so the rest of the binary still runs on processors
// without it; these functions may run only after VqaWideLoops has returned true.
#define VQA_AVX2 __attribute__((target("avx2")))

// Reads exactly eight samples, 8 or 16 bytes, from any alignment and zero-extends them to 32 bits.
template <typename T>
VQA_AVX2 inline __m256i load8(const T* p) {
    if constexpr (sizeof(T) == 1)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight values of 0..top (at most 65,535) stored as samples.
template <typename T>
VQA_AVX2 inline void store8(T* p, __m256i v) {
    const __m256i words = _mm256_packus_epi32(v, v);  // [v0-3 v0-3 | v4-7 v4-7]
    if constexpr (sizeof(T) == 1) {
        // Each 128-bit half now repeats its own four bytes, so 32-bit elements 0 and 4 together
        // hold the eight samples in order.
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m256i joined =
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(joined));
    } else {
        const __m256i joined = _mm256_permute4x64_epi64(words, 0x08);  // quarters 0 and 2
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(joined));
    }
}

// n / 10,000 for 0 <= n < 2^32: the high part of n x ceil(2^45 / 10,000), as compilers divide.
VQA_AVX2 inline __m256i divide10000(__m256i n) {
    const __m256i magic = _mm256_set1_epi32(int(0xD1B71759u));
    // The multiply takes only the even 32-bit elements, so the odd ones are shifted down, divided
    // separately and shifted back. For n = 25,000 the product is just over 2.5 x 2^45, and the
    // shift leaves 2.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, magic), 45);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), magic), 45), 32);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

VQA_AVX2 inline __m256i clampTo(__m256i top, __m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), top);
}

// The green weights are products of the code with one factor each (the tables the worker
// builds): then a multiplication gives the table's value and three of five gathers go.
struct LinearWeights {
    bool linear = false;
    int32_t y = 0, r = 0, b = 0;
};

// Takes entry 1 as the factor and checks every entry up to top against it, so a single deviating
// value, or a nonzero entry 0, sends the picture to the gather version. The product wraps in
// unsigned arithmetic, matching the low 32 bits that the vector multiply keeps.
LinearWeights linearWeights(const ColorLookupView& lut, int top) {
    auto factorOf = [&](const int32_t* t, int32_t& factor) {
        factor = top > 0 ? t[1] : 0;
        for (int i = 0; i <= top; ++i)
            if (t[i] != int32_t(uint32_t(i) * uint32_t(factor))) return false;
        return true;
    };
    LinearWeights l;
    l.linear = factorOf(lut.green_weight_by_y, l.y) && factorOf(lut.green_weight_by_r, l.r) &&
               factorOf(lut.green_weight_by_b, l.b);
    return l;
}

template <typename T, bool kLinear>
VQA_AVX2 void widePlanes(const ColorLookupView& lut, const Rows& r, const int32_t* red,
                         const int32_t* blue, const LinearWeights& lw) {
    const int32_t *const wy = lut.green_weight_by_y, *const wr = lut.green_weight_by_r,
                         *const wb = lut.green_weight_by_b;
    const __m256i top = _mm256_set1_epi32(r.top), zero = _mm256_setzero_si256();
    // Full groups of eight only, so no load or store passes the row's width: 1,366 pixels give
    // 1,360 here and 6 for plainSpan.
    const int wide = r.w / 8 * 8;
    for (int y = 0; y < r.h; ++y) {
        const T* Y = r.in<T>(0, y);
        const T* Cb = r.in<T>(1, y);
        const T* Cr = r.in<T>(2, y);
        T* oy = r.to<T>(0, y);
        T* orr = r.to<T>(1, y);
        T* og = r.to<T>(2, y);
        T* ob = r.to<T>(3, y);
        for (int x = 0; x < wide; x += 8) {
            const __m256i yy = _mm256_min_epi32(load8(Y + x), top);
            const __m256i cr = _mm256_min_epi32(load8(Cr + x), top);
            const __m256i cb = _mm256_min_epi32(load8(Cb + x), top);
            const __m256i rr =
                clampTo(top, _mm256_add_epi32(_mm256_i32gather_epi32(red, cr, 4), yy));
            const __m256i b =
                clampTo(top, _mm256_add_epi32(_mm256_i32gather_epi32(blue, cb, 4), yy));
            __m256i n;
            if constexpr (kLinear)
                n = _mm256_sub_epi32(
                    _mm256_sub_epi32(_mm256_mullo_epi32(yy, _mm256_set1_epi32(lw.y)),
                                     _mm256_mullo_epi32(rr, _mm256_set1_epi32(lw.r))),
                    _mm256_mullo_epi32(b, _mm256_set1_epi32(lw.b)));
            else
                n = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_i32gather_epi32(wy, yy, 4),
                                                      _mm256_i32gather_epi32(wr, rr, 4)),
                                     _mm256_i32gather_epi32(wb, b, 4));
            // A negative sum divides to at most 0, which the clamp makes 0.
            const __m256i g = _mm256_min_epi32(divide10000(_mm256_max_epi32(n, zero)), top);
            store8(oy + x, yy);
            store8(orr + x, rr);
            store8(og + x, g);
            store8(ob + x, b);
        }
        if (wide < r.w) plainSpan<T>(lut, r, y, wide);
    }
}

#endif

}  // namespace

void YrgbPlanes(const ColorLookupView& lut, const VqaBuffer& a, VqaBuffer& out) {
    Rows r;
    r.w = a.geo.width;
    r.h = a.geo.height;
    // The limit for every table index and every stored value. An output maximum of 1,024 with 256
    // table entries gives 255, so larger samples are cut to 255 instead of reading past the
    // tables.
    r.top = std::min(out.geo.maximum - 1, lut.entries - 1);
    r.a = &a;
    r.out = &out;
    if (r.top < 0 || r.w <= 0 || r.h <= 0) return;
    // One sample type serves both input and output, so the two buffers must have the same sample
    // size.
    const bool deep = a.bytesPerSample() != 1;
#if defined(__x86_64__)
    // store8 packs through unsigned 16-bit words, which would saturate values above 65,535; a
    // higher top takes the plain loops.
    if (VqaWideLoops() && r.top <= 65535) {
        // The offsets widened to 32 bits for the gathers (indices never pass top).
        std::vector<int32_t> red(lut.red_offset_by_cr, lut.red_offset_by_cr + r.top + 1),
            blue(lut.blue_offset_by_cb, lut.blue_offset_by_cb + r.top + 1);
        const LinearWeights lw = linearWeights(lut, r.top);
        if (deep && lw.linear)
            widePlanes<uint16_t, true>(lut, r, red.data(), blue.data(), lw);
        else if (deep)
            widePlanes<uint16_t, false>(lut, r, red.data(), blue.data(), lw);
        else if (lw.linear)
            widePlanes<uint8_t, true>(lut, r, red.data(), blue.data(), lw);
        else
            widePlanes<uint8_t, false>(lut, r, red.data(), blue.data(), lw);
        return;
    }
#endif
    if (deep)
        plainPlanes<uint16_t>(lut, r);
    else
        plainPlanes<uint8_t>(lut, r);
}
