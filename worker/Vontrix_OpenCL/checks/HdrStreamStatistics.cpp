/*
 * Builds the HDR record of a stream from the records of its frames. Frames are added one at a
 * time, records of separate chunks can be merged, and the averaging step comes last. Until then
 * the average groups hold plain sums with a frame count. Averaging overwrites the sums but leaves
 * the count, so it must run once, after the last add or merge.
 */
#include "HdrStreamStatistics.h"

#include "CieStatistics.h"

namespace {

// The groups compared by code value, in the order they are taken.
VontrixHdrLightGroup VontrixHdrStreamResults::*const kLightGroups[4] = {
    &VontrixHdrStreamResults::max_cll_rgb, &VontrixHdrStreamResults::max_fall_rgb,
    &VontrixHdrStreamResults::max_cll_y, &VontrixHdrStreamResults::max_fall_y};

void addTo(VontrixHdrAverageGroup& avg, const VontrixHdrLightGroup& g) {
    avg.code_value += g.code_value;
    avg.nits += g.nits;
    avg.pq += g.pq;
    avg.frame_count += 1;
}

// Adding sums and counts, not averages, weights each chunk by its number of frames.
void addTo(VontrixHdrAverageGroup& avg, const VontrixHdrAverageGroup& g) {
    avg.code_value += g.code_value;
    avg.nits += g.nits;
    avg.pq += g.pq;
    avg.frame_count += g.frame_count;
}

void average(VontrixHdrAverageGroup& avg, const LightLevelTable& t) {
    if (avg.frame_count > 0) avg.nits = avg.nits / float(avg.frame_count);
    // The code is looked up from the averaged light, replacing the summed codes: 300 cd/m2 over 3
    // frames gives the code for 100.
    avg.code_value = t.nits && t.entries > 0 ? t.codeOf(double(avg.nits)) : 0;
    if (t.white != t.black) avg.pq = t.normalized(avg.code_value);
}

}  // namespace

void vqa_add_frame_hdr_paramter(int64_t n, const VontrixHdrStreamResults& f,
                                VontrixHdrStreamResults& s) {
    if (n < 0) return;
    for (auto group : kLightGroups) {
        const VontrixHdrLightGroup& from = f.*group;
        VontrixHdrLightGroup& to = s.*group;
        // In a zeroed stream record, a frame whose code is 0 replaces nothing.
        if (from.code_value > to.code_value) {
            to = from;
            to.frame = int32_t(n);
        }
    }
    addTo(s.avg_cll_rgb, f.max_cll_rgb);
    addTo(s.avg_cll_y, f.max_cll_y);
}

void vqa_merge_hdr_stream_paramter(VontrixHdrStreamResults& s, const VontrixHdrStreamResults& c,
                                   int64_t first) {
    for (auto group : kLightGroups) {
        if ((c.*group).code_value > (s.*group).code_value) {
            // Chunk frame numbers are relative: frame 12 of a chunk that starts at 500 becomes
            // 512.
            s.*group = c.*group;
            (s.*group).frame = int32_t((c.*group).frame + first);
        }
    }
    addTo(s.avg_cll_rgb, c.avg_cll_rgb);
    addTo(s.avg_cll_y, c.avg_cll_y);
    s.cie_percent_709 += c.cie_percent_709;
    s.cie_percent_p3 += c.cie_percent_p3;
    s.cie_percent_2020 += c.cie_percent_2020;
    s.cie_cells_709 += c.cie_cells_709;
    s.cie_cells_p3 += c.cie_cells_p3;
    s.cie_cells_outside += c.cie_cells_outside;
}

void vqa_calc_avg_hdr_stream_paramter(VontrixHdrStreamResults& r, const LightLevelTable& t) {
    average(r.avg_cll_rgb, t);
    average(r.avg_cll_y, t);
    const int64_t counts[3] = {r.cie_cells_709, r.cie_cells_p3, r.cie_cells_outside};
    int32_t percent[3] = {r.cie_percent_709, r.cie_percent_p3, r.cie_percent_2020};
    // The percentages come from the summed cell counts, since percentages added up across chunks
    // have no meaning of their own.
    CiePercentages(counts, percent);
    r.cie_percent_709 = percent[0];
    r.cie_percent_p3 = percent[1];
    r.cie_percent_2020 = percent[2];
}
