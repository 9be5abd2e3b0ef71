// A plane of samples made by hand for the check tests: exactly its size, so that a read past
// an edge shows under AddressSanitizer.
#pragma once

#include <cstdint>
#include <vector>

#include "checks/PlaneView.h"

// A plane of samples (8 or 16 bits) filled by a function of the position.
struct Plane {
    int w, h, bps;
    std::vector<uint8_t> data;
    Plane(int w_, int h_, int bps_ = 1) : w(w_), h(h_), bps(bps_), data(size_t(w_) * h_ * bps_) {}
    template <typename F>
    Plane& fill(F f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(x, y, f(x, y));
        return *this;
    }
    void set(int x, int y, int v) {
        if (bps == 1)
            data[size_t(y) * w + x] = uint8_t(v);
        else
            reinterpret_cast<uint16_t*>(data.data())[size_t(y) * w + x] = uint16_t(v);
    }
    PlaneView view() const { return PlaneView{data.data(), w * bps, w, h, bps}; }
};
