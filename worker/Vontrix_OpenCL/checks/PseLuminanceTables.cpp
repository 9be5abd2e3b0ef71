/*
 * Builds tables of display light indexed by 8-bit code value. For a transfer table, a code goes
 * through startCode to the first code of its row, then signalOf to 0..1, then a light curve; the
 * picture table applies a power law to the code itself. Each table is a function-local static,
 * built on first use and shared afterwards, so returned references stay valid.
 */
#include "PseLuminanceTables.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBlack = 16, kWhite = 235;

double signalOf(int code) {
    return std::clamp((code - kBlack) / double(kWhite - kBlack), 0.0, 1.0);
}

}  // namespace

double Bt1886Light(double e) { return 200.0 * std::pow(e, 2.4); }

double PqLight(double e) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096,
                 c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(e, 1 / m2);
    // The max matters for dark signals: at e = 0 the base would be negative, and a fractional
    // power of it is NaN.
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

double HlgLight(double e) {
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    const double scene = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
    return 1000.0 * std::pow(scene, 1.2);
}

namespace {

// Start code of the row that code v takes.
int startCode(int v) {
    if (v < kBlack) return 0;
    if (v < 20) return kBlack;
    // Rounds down in steps of 5 from 20: 23 gives 20, 29 gives 25, and 255 is held at 235.
    return std::min(kWhite, 20 + (v - 20) / 5 * 5);
}

PseLuminanceTable stepped(double (*light)(double)) {
    PseLuminanceTable t{};
    for (int v = 0; v < 256; ++v) t[size_t(v)] = light(signalOf(startCode(v)));
    return t;
}

}  // namespace

const PseLuminanceTable& PsePictureTable() {
    static const PseLuminanceTable t = [] {
        PseLuminanceTable p{};
        for (int v = 0; v < 256; ++v)
            p[size_t(v)] = v <= kBlack  ? 0.0
                           : v > kWhite ? 200.0
                                        : 200.0 * std::pow((v - kBlack) / 219.0, 2.12);
        return p;
    }();
    return t;
}

const PseLuminanceTable& PseTransferTableA() {
    static const PseLuminanceTable t = stepped(Bt1886Light);
    return t;
}

const PseLuminanceTable& PseTransferTableB() {
    static const PseLuminanceTable t = stepped(PqLight);
    return t;
}

const PseLuminanceTable& PseTransferTableC() {
    static const PseLuminanceTable t = stepped(HlgLight);
    return t;
}

const PseLuminanceTable& PseHdrTable(int transferKind) {
    return transferKind == PSE_TRANSFER_PQ ? PseTransferTableB() : PseTransferTableC();
}
