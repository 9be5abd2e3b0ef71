/*
 * Turns the luminance and red differences between successive pictures into transition records, and
 * a run of such records into one PSE class number. RecordPseTransition keeps no state: it converts
 * luma samples to luminance through a table and fills one block with class codes, means and
 * shares. PseHistoryEvaluation puts the record at the front of a bounded deque, lists its blocks
 * newest first, pairs opposite transitions and counts marks and global flags. Position in that
 * list stands for time, so records must arrive in picture order, once per picture.
 */
#include "PseHistory.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "CheckStep.h"

namespace {

constexpr int kHistoryLength = 140;
constexpr double kLumaThreshold = 20.0, kStrongThreshold = 40.0;  // cd/m2
constexpr int kAreaPercent = 25;
constexpr int kRedAreaPercent = 20;
constexpr double kRedLevel = 150.0, kRedRatio = 2.0;
constexpr double kGlobalThreshold = 32.0;
constexpr double kHdrBright = 160.0;
constexpr int kPairing = 5;  // entries looked at after a transition

int32_t percent(double v, double of) {
    if (of <= 0) return 100;  // a change from nothing is a whole change
    return int32_t(std::min(100.0, std::round(v * 100.0 / of)));
}

// The small addend keeps a cb of 0 from dividing by zero. With cr 200, a cb of 90 gives a ratio of
// about 2.2 and counts as red; a cb of 100 stays just under 2 and does not.
bool redHistory(int cb, int cr) { return cr > kRedLevel && cr / (cb + 0.00001) > kRedRatio; }

// Mean of the k largest changes and of their darker values.
struct Largest {
    double mean = 0, darker = 0;
};

// Needs 1 <= k <= changes.size(), which the caller checks. Only the first k pairs end up sorted,
// and the caller's vector is reordered.
Largest meanOfLargest(std::vector<std::pair<double, double>>& changes, size_t k) {
    Largest l;
    std::partial_sort(changes.begin(), changes.begin() + long(k), changes.end(), std::greater<>());
    for (size_t i = 0; i < k; ++i) {
        l.mean += changes[i].first;
        l.darker += changes[i].second;
    }
    l.mean /= double(k);
    l.darker /= double(k);
    return l;
}

}  // namespace

const PseLuminanceTable& PseHistoryTable(int t) {
    return t == PSE_TRANSFER_SDR ? PseTransferTableA() : PseHdrTable(t);
}

// Serves only as the base of the max_share percentages: a change of 100 is 50% for SDR, 10% for
// HLG and 1% for PQ.
double PseHistoryMaximum(int t) {
    return t == PSE_TRANSFER_PQ ? 10000.0 : t == PSE_TRANSFER_HLG ? 1000.0 : 200.0;
}

PseTransitionBlock RecordPseTransition(const FlashPicture& a, const FlashPicture& b,
                                       const PseHistoryParams& p) {
    PseTransitionBlock r{};
    if (!a.present() || !b.present()) return r;
    // transfer_kind picks the table and the maximum, while p.hdr only moves the thresholds, so the
    // two settings have to agree.
    const PseLuminanceTable& T = PseHistoryTable(p.transfer_kind);
    const double maximum = PseHistoryMaximum(p.transfer_kind);
    const int W = std::min(a.y.width, b.y.width), H = std::min(a.y.height, b.y.height);
    std::vector<std::pair<double, double>> rises, falls;  // change, darker value
    double sumA = 0, sumB = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double ta = T[size_t(a.y.at(x, y))], tb = T[size_t(b.y.at(x, y))];
            sumA += ta;
            sumB += tb;
            const double d = ta - tb;
            if (d > 0)
                rises.emplace_back(d, tb);
            else if (d < 0)
                falls.emplace_back(-d, ta);
        }
    const int64_t blocks = int64_t(W) * H;
    if (blocks == 0) return r;
    // At least one block, so that small pictures still have a largest change.
    const size_t k = size_t(std::max<int64_t>(1, blocks * kAreaPercent / 100));
    // Needs strictly more than k changed blocks; otherwise the four outputs stay 0. For HDR the
    // thresholds follow the darker level above 160: at 200 they are 25 and 50, and at 160 the
    // formulas meet the fixed 20 and 40.
    auto classify = [&](std::vector<std::pair<double, double>>& changes, int weak, int strong,
                        int32_t& cls, int32_t& mean, int32_t& level, int32_t& share) {
        if (changes.size() <= k) return;
        const Largest l = meanOfLargest(changes, k);
        double t1 = kLumaThreshold, t2 = kStrongThreshold;
        if (p.hdr && l.darker > kHdrBright) {
            t1 = l.darker / 8;
            t2 = l.darker / 4;
        }
        cls = l.mean > t2 ? strong : l.mean > t1 ? weak : 0;
        mean = int32_t(std::lround(l.mean));
        level = int32_t(std::lround(l.darker));
        share = percent(l.mean, maximum);
    };
    classify(rises, 5, 13, r.inc_class, r.inc_mean, r.inc_level, r.inc_max_share);
    classify(falls, 6, 14, r.dec_class, r.dec_mean, r.dec_level, r.dec_max_share);

    const double ma = sumA / double(blocks), mb = sumB / double(blocks);
    // Rounding to whole units drops mean changes below one half. The flag tests the uncapped
    // change, while the stored one stops at 100.
    const double c = std::round(mb - ma);
    if (c != 0) {
        const double darker = std::min(ma, mb);
        double threshold = kGlobalThreshold;
        // Both branches meet at a darker mean of 160, where a quarter is 40.
        if (p.hdr) threshold = darker < kHdrBright ? 40.0 : darker / 4;
        r.global_level = int32_t(std::lround(darker));
        r.global_change = int32_t(std::min(100.0, std::fabs(c)));
        r.global_share = percent(std::fabs(c), mb);
        r.global_max_share = percent(std::fabs(c), maximum);
        if (std::fabs(c) > threshold) r.global_flag = 64;
    }

    const int cw = std::min(a.cb.width, b.cb.width), ch = std::min(a.cb.height, b.cb.height);
    int64_t redRise = 0, redFall = 0;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const bool ra = redHistory(a.cb.at(x, y), a.cr.at(x, y));
            const bool rb = redHistory(b.cb.at(x, y), b.cr.at(x, y));
            redRise += ra && !rb;
            redFall += rb && !ra;
        }
    const int64_t chromaBlocks = int64_t(cw) * ch;
    if (chromaBlocks > 0) {
        // The integer division cuts the fraction off, so 20.9% counts as 20 and the flag needs a
        // full 21%.
        if (redRise * 100 / chromaBlocks > kRedAreaPercent) {
            r.red_inc_class = 17;
            r.red_inc_share = int32_t(redRise * 100 / chromaBlocks);
        }
        if (redFall * 100 / chromaBlocks > kRedAreaPercent) {
            r.red_dec_class = 18;
            r.red_dec_share = int32_t(redFall * 100 / chromaBlocks);
        }
    }
    return r;
}

int32_t PseHistory::PseHistoryEvaluation(const PseTransitionRecord& newest,
                                         const PseHistoryParams& p) {
    m_records.push_front(newest);
    if (m_records.size() > size_t(kHistoryLength)) m_records.pop_back();
    // A record with frame number 0 is kept in the history but gets no class of its own.
    if (newest.frame_number == 0) return 0;

    struct Entry {
        const PseTransitionBlock* block;
        int mark;
    };
    // Entries point into m_records, so the deque must not change until the counting is done. Marks
    // live here and not in the records, so each call starts from clean marks.
    std::vector<Entry> entries;  // newest first
    for (const PseTransitionRecord& r : m_records) {
        if (int(entries.size()) >= kHistoryLength) break;
        if (p.fields) {
            // The second field is the later one, so block 2 goes before block 1.
            entries.push_back({&r.blocks[2], 0});
            entries.push_back({&r.blocks[1], 0});
        } else {
            entries.push_back({&r.blocks[0], 0});
        }
    }
    if (int(entries.size()) > kHistoryLength) entries.resize(size_t(kHistoryLength));
    const int n = int(entries.size());
    const int E = std::max(1, p.pictures_per_second * (p.fields ? 2 : 1));

    int k = 0;
    for (int i = 0; i < std::min(n, E); ++i) k += entries[size_t(i)].block->global_flag == 64;

    // Pairs of transitions, walking from the oldest entry towards the newest.
    auto pair = [&](int F, bool red) {
        auto inc = [&](const Entry& e) {
            return ((red ? e.block->red_inc_class : e.block->inc_class) & (F + 1)) != 0;
        };
        auto dec = [&](const Entry& e) {
            return ((red ? e.block->red_dec_class : e.block->dec_class) & (F + 2)) != 0;
        };
        // The first pass looks for a rise followed by a fall, the second for the reverse.
        for (int pass = 0; pass < 2; ++pass) {
            auto first = [&](const Entry& e) { return pass == 0 ? inc(e) : dec(e); };
            auto second = [&](const Entry& e) { return pass == 0 ? dec(e) : inc(e); };
            for (int i = n - 1; i >= 0;) {
                int next = i - 1;
                if (first(entries[size_t(i)])) {
                    for (int d = 1; d <= kPairing && i - d >= 0; ++d)
                        if (second(entries[size_t(i - d)])) {
                            // Only the later transition of a pair is marked, and the walk resumes
                            // behind it, so a pass uses it once. A rise at entry 10 and a fall at
                            // 8 mark entry 8 and continue at 7.
                            entries[size_t(i - d)].mark |= F;
                            next = i - d - 1;
                            break;
                        }
                }
                i = next;
            }
        }
    };
    pair(4, false);
    pair(12, false);
    pair(16, true);

    int f10 = 0, s = 0, r = 0;
    for (int i = 0; i < n; ++i) {
        const int m = entries[size_t(i)].mark;
        // At 25 progressive pictures per second this window is the newest 70 entries, while s and
        // r look at the newest 25.
        if (i < 2 * E + 20 && (m & (4 | 16))) ++f10;
        if (i < E && (((m & 4) && (m & 8)) || (m & 16))) ++s;
        if (i < E && (m & 16)) ++r;
    }
    // The first test that holds decides, so the order is the priority: more than ten marked
    // entries give 80 even where s alone would give 100.
    if (f10 > 10) return 80;
    if (s > 5) return 100;
    if (k > 3) return 95;
    if (k >= 2) return 55;
    if (s >= 3) return 50;
    if (r > 0) return 40;
    return 0;
}
