/*
 * Locates a frame in the index by checksum and approximate seek position, and turns a frame number
 * into time texts. The search bisects on seek addresses to find a starting record, then reads
 * forward in blocks and keeps the nearest match below the target. The bisection needs seek
 * addresses that rise with the frame numbers; the exhaustive mode skips it and scans the whole
 * file. Both functions answer through the caller's record and share no state.
 */
#include "results/frame_index.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "results/result_io.h"

namespace vontrix::results {
namespace {

constexpr int64_t kBisectWindow = 4000;  // frames left for the linear scan
constexpr int kMaxBisectSteps = 100;
constexpr int kLateBisectSteps = 95;  // this many steps: scan from the start instead
constexpr int64_t kScanLead = 100;    // frames scanned before the bisection's bound
constexpr int kMaxOvershoot = 500;    // records past target before a quick scan gives up
// Start value for the best distance, so a match at least this far below the target is not taken.
constexpr int64_t kNoDistance = 1099511627760;
constexpr size_t kScanBlock = 4096;  // records read at once by the linear scan

// Copies a text into a fixed field, cut to fit and always terminated.
void copyText(char* field, size_t size, const char* text) {
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

}  // namespace

int32_t findFrameByPosition(VontrixFileHandle index, int64_t count, VontrixFramePosition& position,
                            int64_t target, int64_t bound, bool exhaustive) {
    position.position = target;
    VontrixFrameInfo info{};
    // A bound of -1 turns this check off. Otherwise -2 means that the first record is already
    // later than the bound.
    if (bound != -1 && readRecord(index, 0, kFrameInfoSize, &info) && info.timestamp_ms > bound)
        return -2;

    int64_t start = 0;
    if (!exhaustive) {
        int64_t lo = 0, hi = count, kept = 0;
        int steps = 0;
        for (;;) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (!readRecord(index, mid, kFrameInfoSize, &info)) return 1;
            if (info.seek_address < target)
                lo = info.frame_number;
            else
                hi = info.frame_number;
            ++steps;
            if (std::llabs(hi - lo) <= kBisectWindow || steps >= kMaxBisectSteps) break;
            // Holds the lower limit from before the final step. With count 10000 and the target
            // between records 5000 and 7500, the steps give 5000..10000, then 5000..7500, and the
            // scan starts at 4900, provided that frame numbers equal record positions.
            kept = lo;
        }
        start = kept - kScanLead;
        if (start < 0 || steps >= kLateBisectSteps) start = 0;
    }

    int64_t best = kNoDistance;
    int overshoot = 0;
    bool found = false;
    VontrixFrameInfo match{};
    std::vector<VontrixFrameInfo> block(kScanBlock);
    for (int64_t first = start;; first += int64_t(kScanBlock)) {
        const size_t n = readRecords(index, first, kFrameInfoSize, kScanBlock, block.data());
        for (size_t i = 0; i < n; ++i) {
            const VontrixFrameInfo& r = block[i];
            // Counts the records past the target in total, not in a row; the 501st ends a quick
            // scan, and a match found before that is still answered.
            if (r.seek_address > target && ++overshoot > kMaxOvershoot && !exhaustive) goto done;
            if (r.frame_address == position.checksum) {
                const int64_t d = target - r.seek_address;
                // A record exactly at the target does not count, and of two equally near ones the
                // earlier stays.
                if (d > 0 && d < best) {
                    best = d;
                    match = r;
                    found = true;
                }
            }
        }
        if (n < kScanBlock) break;
    }
done:
    if (!found) return -1;
    position.position = match.seek_address;
    position.checksum = match.frame_address;
    position.frame_number = match.frame_number;
    return 0;
}

bool formatTimecode(VontrixTimecode& tc) {
    if (tc.rate_num == 0 || tc.rate_den == 0) return false;
    const double frameMs = double(tc.rate_den) * 1000.0 / double(tc.rate_num);
    const double totalMsExact = double(tc.frame) * frameMs;
    // The limit also keeps the microsecond value below, 1000 times larger, inside 64 bits.
    if (!std::isfinite(totalMsExact) || std::fabs(totalMsExact) > 9.0e15) return false;
    // Milliseconds are kept in 64 bits: a 32-bit count ends after 24 days of material.
    const int64_t totalMs = int64_t(totalMsExact);
    const int64_t frameUs = int64_t(frameMs * 1000.0);
    const int64_t totalUs = int64_t(totalMsExact * 1000.0);
    // Frames within the current second. At 25/1, frame 1510 is 60400 ms, which gives 400000 /
    // 40000 = 10 and the texts 00:01:00:10 and 00:01:00.400. A frame shorter than one microsecond
    // would otherwise divide by zero.
    const int64_t ff = frameUs != 0 ? (totalUs % 1000000) / frameUs : 0;
    const int64_t hours = totalMs / 3600000;
    const int64_t minutes = (totalMs / 60000) % 60;
    const int64_t seconds = (totalMs / 1000) % 60;
    const int64_t millis = totalMs % 1000;
    tc.milliseconds = totalMs;
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", int(hours), int(minutes), int(seconds),
                  int(ff));
    copyText(tc.frame_code, sizeof tc.frame_code, text);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", int(hours), int(minutes), int(seconds),
                  int(millis));
    copyText(tc.time_code, sizeof tc.time_code, text);
    return true;
}

}  // namespace vontrix::results
