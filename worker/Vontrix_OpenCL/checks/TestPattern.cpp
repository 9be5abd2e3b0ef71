/*
 * Detects colour bars and flat coloured pictures from histograms of the Y, R, G and B planes.
 * Measuring fills one histogram set for the analysed rows and one for a narrow band, and records
 * which bar colours occur in the band. Scoring then turns the counts into whole percentages: the
 * region histograms decide Color Frames, the band histograms and colour bits decide Test Pattern.
 * The two stages meet only in PatternHistograms, where zero pixel counts lead to zero scores.
 */
#include "TestPattern.h"

#include <algorithm>
#include <bit>

#include "CheckStep.h"
#include <vontrix/records.h>

namespace {

constexpr int kBandRows = 5;
constexpr int kHighLevel = 151;  // a colour channel is high from here (8-bit scale)
constexpr int kLowLevel = 49;    // and low up to here
constexpr int kPeakShare = 8;    // percent: a band bin above it is a peak
constexpr int kPeakSkip = 4;     // bins passed over after a peak
constexpr int kLowPeakLast = 49;
constexpr int kMiddlePeakFirst = 50, kMiddlePeakLast = 149;
constexpr int kGreyPeakFirst = 100, kGreyPeakLast = 108;  // not counted as a middle peak
constexpr int kHighPeakFirst = 150;
constexpr int kWideShare = 60;  // three neighbouring bins count together from this share
constexpr int kColourFlagsForBars = 6;

// R, G, B of the seven colours: 1 high, 0 low.
constexpr int kColours[7][3] = {{1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0},
                                {0, 1, 1}, {0, 1, 0}, {0, 0, 1}};

// Returns at most one bit, since the seven patterns differ in at least one channel. 180, 180, 16
// is high, high, low and sets bit 0; a channel between 50 and 150 matches neither side, and black
// has no entry, so both give 0.
uint32_t colourFlagsOf(int r, int g, int b) {
    uint32_t flags = 0;
    const int v[3] = {r, g, b};
    for (int c = 0; c < 7; ++c) {
        bool all = true;
        for (int k = 0; k < 3; ++k)
            all = all && (kColours[c][k] ? v[k] >= kHighLevel : v[k] <= kLowLevel);
        if (all) flags |= 1u << c;
    }
    return flags;
}

// Adds to h instead of replacing it, so the caller must clear h first. T must match the planes'
// sample size, because the row bytes are reinterpreted as T.
template <typename T>
void histogramRows(const PlaneView p[4], int shift, int y0, int y1, int64_t (*h)[kHistogramBins]) {
    // Four counters per bin cut the store-to-load stalls of runs of equal samples.
    for (int k = 0; k < 4; ++k) {
        uint32_t part[4][kHistogramBins] = {};
        for (int y = y0; y < y1; ++y) {
            const T* row = reinterpret_cast<const T*>(p[k].row8(y));
            int x = 0;
            // Neighbouring samples go to different counters; the up to three samples left at the
            // row's end go to counter 0. The min keeps samples above the nominal bit depth inside
            // the 256 bins.
            for (; x + 4 <= p[k].width; x += 4)
                for (int j = 0; j < 4; ++j) ++part[j][std::min<int>(row[x + j] >> shift, 255)];
            for (; x < p[k].width; ++x) ++part[0][std::min<int>(row[x] >> shift, 255)];
        }
        for (int i = 0; i < kHistogramBins; ++i)
            h[k][i] += int64_t(part[0][i]) + part[1][i] + part[2][i] + part[3][i];
    }
}

template <typename T>
void measure(const PlaneView p[4], int shift, int lineOffset, PatternHistograms& h) {
    const int H = p[0].height, W = p[0].width;
    const RowRange rows = AnalysedRows(H, lineOffset);
    if (rows.count() <= 0) return;
    histogramRows<T>(p, shift, rows.first, rows.end, h.region);
    h.region_pixels = int64_t(rows.count()) * W;
    // The band is clipped to the analysed rows: a height of 1080 gives rows 270 to 274. If nothing
    // is left, band_pixels stays 0 and the band percentages become 0.
    const int b0 = std::max(H / 4, rows.first), b1 = std::min(H / 4 + kBandRows, rows.end);
    if (b1 <= b0) return;
    histogramRows<T>(p, shift, b0, b1, h.band);
    h.band_pixels = int64_t(b1 - b0) * W;
    for (int y = b0; y < b1; ++y) {
        const T* r = reinterpret_cast<const T*>(p[1].row8(y));
        const T* g = reinterpret_cast<const T*>(p[2].row8(y));
        const T* b = reinterpret_cast<const T*>(p[3].row8(y));
        for (int x = 0; x < W; ++x)
            h.colour_flags |=
                colourFlagsOf(std::min<int>(r[x] >> shift, 255), std::min<int>(g[x] >> shift, 255),
                              std::min<int>(b[x] >> shift, 255));
    }
}

// Each bin as a whole percentage of the pixels counted.
void toPercent(const int64_t* bins, int64_t pixels, int64_t* out) {
    // The division truncates, so a bin holding less than 1 percent of the pixels becomes 0 and
    // later steps ignore it.
    for (int i = 0; i < kHistogramBins; ++i) out[i] = pixels > 0 ? bins[i] * 100 / pixels : 0;
}

// Finds the largest share of one level, allowing for slight noise. Bins of 30, 25 and 10 percent
// add up to 65 and count together; 20, 20 and 10 reach only 50, so the best single bin, 20, is
// taken.
int64_t peakShare(const int64_t* pct) {
    int64_t best = 0;
    for (int i = 0; i < kHistogramBins; ++i) {
        if (pct[i] == 0) continue;
        int64_t three = pct[i] + (i + 1 < kHistogramBins ? pct[i + 1] : 0) +
                        (i + 2 < kHistogramBins ? pct[i + 2] : 0);
        best = std::max(best, three >= kWideShare ? three : pct[i]);
    }
    return best;
}

struct BandPeaks {
    int count = 0;
    int low = 0, middle = 0, high = 0;  // bin of the last such peak, 0 when none
};

BandPeaks bandPeaks(const int64_t* pct) {
    BandPeaks p;
    // Stops one bin before the end because the test reads pct[i + 1].
    for (int i = 0; i < kHistogramBins - 1;) {
        // A level split over two bins still counts: 5 and 5 percent make a peak at the first bin.
        // With 5 and 12 the first bin is passed over, because the second is a peak by itself and
        // must be recorded at its own position.
        bool peak =
            pct[i] > kPeakShare || (pct[i] + pct[i + 1] > kPeakShare && pct[i + 1] <= kPeakShare);
        if (!peak) {
            ++i;
            continue;
        }
        ++p.count;
        if (i <= kLowPeakLast)
            p.low = i;
        else if (i >= kHighPeakFirst)
            p.high = i;
        else if (i >= kMiddlePeakFirst && i <= kMiddlePeakLast &&
                 (i < kGreyPeakFirst || i > kGreyPeakLast))
            p.middle = i;
        // Skips the peak's own neighbourhood, so the slope of one broad peak is not counted as
        // several peaks.
        i += kPeakSkip;
    }
    return p;
}

}  // namespace

void MeasurePatternHistograms(const PlaneView p[4], int depth, int lineOffset,
                              PatternHistograms& h) {
    // Clearing comes before the plane checks, so missing or unequal planes leave an empty result
    // instead of the previous picture's counts.
    h = PatternHistograms{};
    for (int k = 0; k < 4; ++k)
        if (p[k].empty() || p[k].width != p[0].width || p[k].height != p[0].height) return;
    // 10-bit samples are shifted by 2, so 940 lands in bin 235 like its 8-bit counterpart.
    const int shift = depth > 8 ? depth - 8 : 0;
    if (p[0].bytes_per_sample == 1)
        measure<uint8_t>(p, shift, lineOffset, h);
    else
        measure<uint16_t>(p, shift, lineOffset, h);
}

void TestPatternColumns(const PatternHistograms& h, int64_t* col) {
    int64_t region[4][kHistogramBins], band[4][kHistogramBins];
    for (int k = 0; k < 4; ++k) {
        toPercent(h.region[k], h.region_pixels, region[k]);
        toPercent(h.band[k], h.band_pixels, band[k]);
    }
    // Color Frames: the peak share of the weakest colour channel (luma when all are full).
    const int64_t py = peakShare(region[0]), pr = peakShare(region[1]), pg = peakShare(region[2]),
                  pb = peakShare(region[3]);
    int64_t frames;
    // Takes the smallest of the three colour shares when it is below 100: R 70, G 90, B 100 gives
    // 70. Luma is used only when all three are 100.
    if (pb < std::min(pg, std::min<int64_t>(pr, 100)))
        frames = pb;
    else if (pg < std::min<int64_t>(pr, 100))
        frames = pg;
    else if (pr < 100)
        frames = pr;
    else
        frames = py;
    col[VONTRIX_VIDEO_CHECK_COLOR_FRAMES] = std::min<int64_t>(frames, 100);

    BandPeaks peaks[4];
    for (int k = 0; k < 4; ++k) peaks[k] = bandPeaks(band[k]);
    auto inRange = [](int n, int lo, int hi) { return n >= lo && n <= hi; };
    int64_t s = 0;
    if (inRange(peaks[0].count, 6, 9) && inRange(peaks[1].count, 2, 9) &&
        inRange(peaks[2].count, 2, 9) && inRange(peaks[3].count, 2, 9))
        s = 25;
    // Doubling leaves 0 at 0, so the colours count only when the peak counts already fit: 25
    // becomes 50.
    if (std::popcount(h.colour_flags) >= kColourFlagsForBars) s *= 2;
    bool twoLevels = true;  // every colour channel at a low and a high level only
    for (int k = 1; k < 4; ++k)
        twoLevels = twoLevels && peaks[k].low != 0 && peaks[k].high != 0 && peaks[k].middle == 0;
    if (s == 50 && twoLevels) {
        // The last high luma peak tells the bar levels apart: 180 gives 75, 235 gives 100, and 200
        // to 230 stays at 50.
        const int white = peaks[0].high;
        if (white < 200)
            s = 75;
        else if (white > 230)
            s = 100;
    }
    col[VONTRIX_VIDEO_CHECK_TEST_PATTERN] = s;
}

double vqa_check_test_pattern_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    if (!e.AnyMode({VONTRIX_VIDEO_CHECK_TEST_PATTERN, VONTRIX_VIDEO_CHECK_COLOR_FRAMES})) return 0;
    // Sized for all check ids because TestPatternColumns indexes by id; just the two results are
    // copied, so the slot's other columns are untouched. Both are written even when only one check
    // is on.
    int64_t cols[VONTRIX_VIDEO_CHECK_END] = {};
    const VqaBuffer& b = slot.yrgb;
    if (b.exists()) {
        PatternHistograms h;
        const PlaneView planes[4] = {PlaneOf(b, 0), PlaneOf(b, 1), PlaneOf(b, 2), PlaneOf(b, 3)};
        MeasurePatternHistograms(planes, b.geo.bit_depth, e.m_levels.line_offset, h);
        TestPatternColumns(h, cols);
    }
    slot.result.columns[VONTRIX_VIDEO_CHECK_TEST_PATTERN] = cols[VONTRIX_VIDEO_CHECK_TEST_PATTERN];
    slot.result.columns[VONTRIX_VIDEO_CHECK_COLOR_FRAMES] = cols[VONTRIX_VIDEO_CHECK_COLOR_FRAMES];
    return 0;
}
