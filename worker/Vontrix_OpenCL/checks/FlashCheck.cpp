/*
 * Looks for flashes, red flashes and stripe patterns on DC images and stores the results as
 * columns. The step at the end gathers a window of this picture and the three before it, and
 * MeasureFlash compares its positions pairwise for luminance and red changes, then tests one of
 * them for stripes. The window runs backwards in time, so a rise found there means that the older
 * picture is the brighter or redder one. In the method 4 mode the step also writes a transition
 * record into the slot's measures, from whole pictures or from single fields.
 */
#include "FlashCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CheckStep.h"
#include "FlashClass.h"
#include "PseHistory.h"

namespace {

constexpr double kLumaThreshold = 20.0;  // cd/m2
constexpr int kLumaArea = 25;            // %
constexpr double kLowThreshold = 10.0;
constexpr int kLowArea = 15;
constexpr double kHdrDarkLimit = 160.0;  // cd/m2: above it changes count by contrast
constexpr double kHdrContrast = 1.0 / 17.0;
constexpr int kRedChange = 10;   // Cb or Cr change of a red block that counts
constexpr int kRedArea = 10;     // %
constexpr int kStripeStep = 20;  // cd/m2 between neighbouring blocks
constexpr int kStripeNear = 34;  // code distance of a uniform run
constexpr int kStripesPerLine = 5;
constexpr int kStripeLinesShare = 35;  // %

// Margin in DC blocks of a DC size (the frame margin of 4.5 % in 16-pixel units).
int marginOf(int dcSize, bool hdr) {
    // The two forms round differently: a size of 240 gives 0 in the HDR form (10.8 / 16) and 5 in
    // the other (86 / 16).
    return hdr ? int(dcSize * 4.5 / 100.0 / 16.0) : int(dcSize * 8 * 4.5 / 100.0) / 16;
}

bool redPictureMethod(int cb, int cr) {
    const int u = 128 - cb;
    // This also keeps the divisor below positive. Cb 102 and Cr 193 give u = 26 and a ratio of
    // 250, which is red.
    if (u <= 10 || cr < 154) return false;
    const int ratio = (cr - 128) * 100 / u;
    return ratio >= 196 && ratio <= 349;
}

// Uniformity of the column (vertical) or row through (x, y): 2 very uniform, 1 uniform.
int uniformity(const PlaneView& p, int x, int y, bool column) {
    const int n = column ? p.height : p.width;
    const int at = column ? y : x;
    const int v0 = p.at(x, y);
    // Steps above 1 compare only every s-th sample, so a pattern that repeats every s blocks can
    // still count as uniform. Both directions add to the same k, and each ends at the first sample
    // more than kStripeNear away. With n = 90 and s = 1 the limit is 24.3, so the 25th near sample
    // decides.
    for (int s = 1; s <= 8; ++s) {
        int k = 0, largest = 0;
        const double needed = double(n / s) * 0.27;
        for (int dir : {-1, 1}) {
            for (int q = at + dir * s; q >= 0 && q < n; q += dir * s) {
                const int v = column ? p.at(x, q) : p.at(q, y);
                const int d = std::abs(v - v0);
                if (d > kStripeNear) break;
                ++k;
                largest = std::max(largest, d);
                if (k > needed) return largest <= 10 ? 2 : 1;
            }
        }
    }
    return 0;
}

// Stripe pattern along the lines of one direction: 0, 1 or 2.
int stripePattern(const PlaneView& p, bool vertical) {
    const PseLuminanceTable& L = PsePictureTable();
    const int lines = vertical ? p.height : p.width;
    const int along = vertical ? p.width : p.height;
    int counted = 0, strong = 0;
    for (int l = 0; l < lines; ++l) {
        int g = 0, h = 0, stripes = 0, strongStripes = 0;
        for (int i = 0; i + 1 < along; ++i) {
            const int x0 = vertical ? i : l, y0 = vertical ? l : i;
            const int x1 = vertical ? i + 1 : l, y1 = vertical ? l : i + 1;
            const double d = L[size_t(p.at(x1, y1))] - L[size_t(p.at(x0, y0))];
            // An edge counts only if the blocks on both sides lie in uniform runs across the
            // walking direction: the product is 0 if either side fails and 4 if both are very
            // uniform. g holds the last rise and h the last fall, and a later edge of the same
            // kind replaces the value.
            if (d > kStripeStep)
                g = uniformity(p, x1, y1, vertical) * uniformity(p, x0, y0, vertical);
            else if (d < -kStripeStep)
                h = uniformity(p, x1, y1, vertical) * uniformity(p, x0, y0, vertical);
            if (g && h) {
                ++stripes;
                // Only 4 + 4 exceeds 7, so all four blocks at the two edges must be very uniform.
                if (g + h > 7) ++strongStripes;
                const int g0 = g;
                // Both values are nonzero here, so both become 0 and the next stripe needs a new
                // rise and a new fall.
                g = h == 0 ? g : 0;
                h = g0 == 0 ? h : 0;
            }
        }
        counted += stripes > kStripesPerLine;
        strong += strongStripes > kStripesPerLine;
    }
    // The share is taken over the other direction's size.
    const int base = vertical ? p.width : p.height;
    // At 240 by 135 blocks, vertical stripes need 87 of the 135 rows, because 86 * 100 / 240 is 35
    // and the share must exceed 35.
    if (base <= 0) return 0;
    if (strong * 100 / base > kStripeLinesShare) return 2;
    return counted * 100 / base > kStripeLinesShare ? 1 : 0;
}

}  // namespace

FlashTransition CompareLuminance(const FlashPicture& a, const FlashPicture& b, const FlashParams& p,
                                 double threshold, int area, bool low) {
    FlashTransition t;
    const PlaneView& A = a.y;
    const PlaneView& B = b.y;
    const int W = std::min(A.width, B.width), H = std::min(A.height, B.height);
    // The HDR form reads p.hdr_table unless low is set, so the caller must set that pointer before
    // a normal HDR comparison.
    const PseLuminanceTable& L =
        p.hdr ? (low ? PseTransferTableA() : *p.hdr_table) : PsePictureTable();
    const int rowMargin = std::max(1, marginOf(H, false));
    const int colMargin = std::max(1, marginOf(W, false));
    int64_t samples = 0, brighter = 0, darker = 0, riseSum = 0, fallSum = 0;
    int64_t risingSamples = 0, fallingSamples = 0;
    // Blocks are taken in groups of 2 x 2, and a group counts only when all four change the same
    // way. A single changing block therefore adds nothing to the shares or the sums.
    for (int y = rowMargin; y + 1 < H - rowMargin; y += 2) {
        for (int x = colMargin; x + 1 < W - colMargin; x += 2) {
            ++samples;
            int up = 0, down = 0;
            double upSum = 0, downSum = 0;
            for (int k = 0; k < 4; ++k) {
                const int bx = x + (k & 1), by = y + (k >> 1);
                const double la = L[size_t(A.at(bx, by))], lb = L[size_t(B.at(bx, by))];
                const double d = lb - la;
                if (p.hdr && !low && std::min(la, lb) >= kHdrDarkLimit) {
                    // Bright states change by contrast; no sums.
                    const double hi = std::max(la, lb), lo = std::min(la, lb);
                    // With 180 and 204 cd/m2 the contrast is 24 / 384 = 0.0625, above 1/17, and
                    // the block counts; with 180 and 200 it is 0.053 and does not.
                    if ((hi - lo) / (hi + lo) > kHdrContrast) (d > 0 ? up : down) += 1;
                    continue;
                }
                if (d > threshold) {
                    ++up;
                    upSum += d;
                } else if (d < -threshold) {
                    ++down;
                    downSum -= d;
                }
            }
            if (up == 4) {
                brighter += 4;
                ++risingSamples;
                riseSum += int64_t(upSum);
            }
            if (down == 4) {
                darker += 4;
                ++fallingSamples;
                fallSum += int64_t(downSum);
            }
        }
    }
    if (samples == 0) return t;
    int64_t riseShare, fallShare;
    // The share has a different base in each form: the sampled groups for HDR, the whole picture
    // for the low threshold, and the area inside the margins otherwise.
    if (p.hdr) {
        riseShare = risingSamples * 100 / (samples + 1);
        fallShare = fallingSamples * 100 / (samples + 1);
    } else if (low) {
        riseShare = brighter * 100 / (int64_t(W) * H + 1);
        fallShare = darker * 100 / (int64_t(W) * H + 1);
    } else {
        // The area as the formula has it: the column margin taken from the height and the
        // row margin from the width.
        const int64_t areaBlocks = int64_t(H - 2 * colMargin) * (W - 2 * rowMargin);
        riseShare = brighter * 100 / (areaBlocks + 1);
        fallShare = darker * 100 / (areaBlocks + 1);
    }
    const double white = L[235];
    if (riseShare > area) {
        t.flags |= 1;
        // The sum is divided by the blocks of all sampled groups, so unchanged ones lower the
        // mean. With 1000 groups, 500 of them rising by 40 per block, the sum 80000 gives 20,
        // which is then expressed in % of code 235.
        if (!low) t.rise_mean = int64_t(double(riseSum / (4 * samples)) * 100.0 / white);
    }
    if (fallShare > area) {
        t.flags |= 2;
        if (!low) t.fall_mean = int64_t(double(fallSum / (4 * samples)) * 100.0 / white);
    }
    return t;
}

FlashTransition CompareRed(const FlashPicture& a, const FlashPicture& b, bool hdr) {
    FlashTransition t;
    const int W = std::min(a.cb.width, b.cb.width), H = std::min(a.cb.height, b.cb.height);
    const int rm = marginOf(H, hdr), cm = marginOf(W, hdr);
    int64_t blocks = 0, rises = 0, falls = 0;
    for (int y = rm; y < H - rm; ++y)
        for (int x = cm; x < W - cm; ++x) {
            const int cbA = a.cb.at(x, y), crA = a.cr.at(x, y);
            const int cbB = b.cb.at(x, y), crB = b.cr.at(x, y);
            const bool redA = redPictureMethod(cbA, crA), redB = redPictureMethod(cbB, crB);
            // A block that crosses the red limits by a small step, such as Cr 153 to 154, does not
            // count as a change.
            const bool changed =
                std::abs(cbA - cbB) > kRedChange || std::abs(crA - crB) > kRedChange;
            blocks += redA;
            if (redA && !redB && changed) ++falls;
            if (!redA && redB && changed) ++rises;
        }
    // The base is the number of blocks already red in a, plus one against division by zero. With
    // 99 such blocks, 10 rises give 10 % and are not enough; 11 are.
    if (rises * 100 / (blocks + 1) > kRedArea) t.flags |= 1;
    if (falls * 100 / (blocks + 1) > kRedArea) t.flags |= 2;
    return t;
}

int32_t StripeBits(const PlaneView& p) {
    if (p.empty()) return 0;
    const int vertical = stripePattern(p, true);
    const int horizontal = stripePattern(p, false);
    int32_t bits = 0;
    if (vertical) bits |= PSE_FLAG_VERTICAL_STRIPES;
    if (horizontal) bits |= PSE_FLAG_HORIZONTAL_STRIPES;
    if (vertical == 2 || horizontal == 2) bits |= PSE_FLAG_STRONG_STRIPES;
    return bits;
}

FlashResult MeasureFlash(const FlashPicture* w, const FlashParams& p) {
    FlashResult r;
    if (!w[0].present()) return r;
    // Red: a first transition into red, then one out of it.
    if (p.red_and_stripes) {
        int a = 0;
        bool first = false;
        for (int i = 1; i <= 2; ++i) {
            if (!w[i].present()) break;
            // The flash bit needs w[1] redder than w[0] and then w[2] less red than w[1]. A first
            // transition found only at i = 2 comes too late, as the loop ends there.
            FlashTransition t = CompareRed(w[a], w[i], p.hdr);
            if (!first && (t.flags & 1)) {
                first = true;
                a = i;
            } else if (first && (t.flags & 2)) {
                r.flags |= PSE_FLAG_RED_FLASH;
                break;
            }
        }
    }
    // Luminance, then the low threshold: brighter, then back within three pictures.
    auto search = [&](double threshold, int area, bool low, int32_t flashBit) {
        // a is the reference position. It moves to the brighter picture once that is found, so the
        // return is measured from the peak and not from this picture.
        int a = 0;
        bool moved = false;
        for (int i = 1; i < kFlashWindow; ++i) {
            if (!w[i].present()) break;
            FlashTransition t = CompareLuminance(w[a], w[i], p, threshold, area, low);
            if (!moved) {
                // The picture directly before this one must already be brighter, otherwise the
                // search ends. A flash is thus reported on the picture that follows the bright
                // one.
                if (!(t.flags & 1)) break;
                moved = true;
                a = i;
                if (!low) r.flags |= PSE_FLAG_FIRST_TRANSITION;
            } else if (t.flags & 2) {
                if (!low)
                    r.flags = (r.flags & ~PSE_FLAG_FIRST_TRANSITION) | flashBit;
                else
                    r.flags |= flashBit;
                // A return found at i = 3 sets the flash bit but leaves mean_change alone, so only
                // a bright phase of one picture reaches the flash column.
                if (i <= 2) r.mean_change = std::max(r.mean_change, low ? 0 : t.fall_mean);
                break;
            }
        }
        return a;
    };
    search(kLumaThreshold, kLumaArea, false, PSE_FLAG_LUMA_FLASH);
    const int stop = search(kLowThreshold, kLowArea, true, PSE_FLAG_LOW_THRESHOLD_FLASH);
    // stop is 1 when the low search found a brighter picture before this one, else 0, so the
    // stripes are looked for in the brighter of the two.
    if (p.red_and_stripes) r.flags |= StripeBits(w[stop].y);
    return r;
}

int64_t FlashColumn(int64_t o) {
    // A mean change of 30 gives 60, and 50 or more gives 100.
    const int64_t v = 2 * o;
    return v == 99 || v > 100 ? 100 : v;
}

// Flag words above 100 are stored as 100, so their single bits can no longer be read from the
// column; the three stripe bits together already make 112.
int64_t PseFlagColumn(int32_t flags) { return flags > 100 ? 100 : flags; }

namespace {

// DC image of field 1 or 2 of a slot's picture; absent when the slot has none.
FlashPicture FieldPicture(const AnalysisSlot& s, int field) {
    const VqaBuffer& dc = s.dc[field];
    if (!s.field_flag || !dc.exists()) return {};
    return FlashPicture{PlaneOf(dc, 0), PlaneOf(dc, 1), PlaneOf(dc, 2)};
}

}  // namespace

double vqa_check_pse_artifacts_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    const int32_t pseMode = e.ModeWord(VONTRIX_VIDEO_CHECK_PSE);
    if (e.ModeWord(VONTRIX_VIDEO_CHECK_FLASH) == VQA_MODE_OFF && pseMode == VQA_MODE_OFF) return 0;
    const double start = VqaClockSeconds();
    FlashPicture window[kFlashWindow];
    for (int i = 0; i < kFlashWindow; ++i) {
        // Only the picture exactly i before this one, of the same kind, takes part.
        const AnalysisSlot* s = PictureBefore(slot, i);
        // A skipped position stays an empty FlashPicture. The searches stop at the first one, so a
        // gap in the pictures is never bridged.
        if (!s || slot.frame_number - i < 0) continue;
        const VqaBuffer& dc = s->dc[0];
        if (!dc.exists() || dc.geo.width != slot.dc[0].geo.width ||
            dc.geo.height != slot.dc[0].geo.height)
            continue;
        window[i] = FlashPicture{PlaneOf(dc, 0), PlaneOf(dc, 1), PlaneOf(dc, 2)};
    }
    FlashParams p;
    p.hdr = slot.hdr_flag > 0;
    p.hdr_table = &PseHdrTable(slot.transfer_kind);
    p.red_and_stripes = pseMode == VQA_MODE_CPU;
    const FlashResult r = MeasureFlash(window, p);
    if (pseMode == VQA_MODE_PSE_METHOD4) {
        // The transitions against the picture before; the output stage keeps their history.
        PseHistoryParams hp;
        hp.hdr = p.hdr;
        hp.transfer_kind = slot.transfer_kind;
        PseTransitionRecord record{};
        record.frame_number = slot.frame_number;
        if (slot.field_flag) {
            // Each field against the field before it: the first field against the previous
            // picture's second field, the second field against the first.
            const FlashPicture first = FieldPicture(slot, 1), second = FieldPicture(slot, 2);
            const AnalysisSlot* before = PictureBefore(slot, 1);
            const FlashPicture previous =
                window[1].present() && before ? FieldPicture(*before, 2) : FlashPicture{};
            record.blocks[1] = RecordPseTransition(first, previous, hp);
            record.blocks[2] = RecordPseTransition(second, first, hp);
        } else {
            // The block not written here, or the pair for the fields, stays zero from the record's
            // initialisation.
            record.blocks[0] = RecordPseTransition(window[0], window[1], hp);
        }
        std::memcpy(&slot.result.measures[kVqaPseRecordMeasure], &record, sizeof record);
    }
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_FLASH, FlashColumn(r.mean_change));
    if (pseMode == VQA_MODE_CPU)
        StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_PSE, PseFlagColumn(r.flags));
    const double ms = float((VqaClockSeconds() - start) * 1000.0);
    e.Log("vqa_check_pse_artifacts_cpu [cpu]..%2.2f", ms);
    return ms;
}
