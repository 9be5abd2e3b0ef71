/*
 * Produces 16-bit PCM test signals with ffmpeg and measures them with two separate loudness
 * meters, libebur128 and ffmpeg's ebur128 filter, to give reference values. A signal is kept both
 * as samples in memory and as a raw file, and the two must hold the same audio, because libebur128
 * reads the samples while ffmpeg reads the file. Stepped signals are joined from pieces made by
 * the same routine as single ones. Problems in measuring are reported as test failures.
 */
#include "AudioSignals.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <ebur128.h>
#include <gtest/gtest.h>

namespace audiotest {

Pcm makePcm(const std::string& name, const std::string& source, int sampleRate, int channels) {
    Pcm pcm;
    pcm.sample_rate = sampleRate;
    pcm.channels = channels;
    // A comma would end the filter inside the filter graph.
    std::string escaped;
    for (char ch : source) escaped += ch == ',' ? std::string("\\,") : std::string(1, ch);
    // The output is raw s16le without a header, so the rate and channel count exist only in the
    // Pcm record and must travel with it.
    std::string args = "-f lavfi -i " + vt::shellQuote(escaped) + " -ar " +
                       std::to_string(sampleRate) + " -ac " + std::to_string(channels) +
                       " -c:a pcm_s16le -f s16le";
    auto path = vt::makeMedia(name + ".s16", args);
    pcm.path = path.string();
    std::string bytes = vt::readFile(path);
    pcm.samples.resize(bytes.size() / 2);
    std::memcpy(pcm.samples.data(), bytes.data(), pcm.samples.size() * 2);
    return pcm;
}

Pcm steppedSine(const std::string& name, const std::vector<double>& levels, double seconds,
                int sampleRate, int channels, double frequency) {
    // Each level is made once by ffmpeg; whole periods per step keep the joins seamless.
    Pcm pcm{sampleRate, channels, {}, ""};
    for (double level : levels) {
        // Levels are decibels relative to full scale and become a peak amplitude: -20 gives
        // 10^(-20/20) = 0.1.
        char expr[96];
        std::snprintf(expr, sizeof expr, "%.9f*sin(2*PI*%.6f*t)", std::pow(10.0, level / 20.0),
                      frequency);
        std::string all = expr;
        // aevalsrc takes one expression per channel, separated by "|", so every channel carries
        // the same sine.
        for (int c = 1; c < channels; ++c) all += std::string("|") + expr;
        char tail[64];
        std::snprintf(tail, sizeof tail, ":s=%d:d=%.6f", sampleRate, seconds);
        char piece[96];
        // The name carries level, frequency, length, channels and rate, so pieces with different
        // settings get files of their own.
        std::snprintf(piece, sizeof piece, "sine%g_%gHz_%gs_%dch_%d", level, frequency, seconds,
                      channels, sampleRate);
        Pcm part = makePcm(piece, "aevalsrc=" + all + tail, sampleRate, channels);
        pcm.samples.insert(pcm.samples.end(), part.samples.begin(), part.samples.end());
    }
    // The joined file is rewritten on each call, so two signals need different names. The stream
    // is flushed when it closes on return, before the caller can use the path.
    auto path = vt::workDir() / (name + ".s16");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pcm.samples.data()),
              static_cast<std::streamsize>(pcm.samples.size() * 2));
    pcm.path = path.string();
    return pcm;
}

Reference libebur128(const Pcm& pcm) {
    Reference r;
    ebur128_state* st = ebur128_init(pcm.channels, pcm.sample_rate,
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    EXPECT_NE(st, nullptr);
    if (!st) return r;
    ebur128_add_frames_short(st, pcm.samples.data(), pcm.frames());
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    double peak = 0.0;
    for (int c = 0; c < pcm.channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, c, &p);
        // The loudest channel decides. The peak is linear, so 0.5 becomes about -6.02 dB below,
        // and silence becomes minus infinity.
        peak = std::max(peak, p);
    }
    r.true_peak = 20.0 * std::log10(peak);
    ebur128_destroy(&st);
    return r;
}

// Sets only integrated loudness and range; true_peak keeps its default, since the filter is run
// without peak measurement.
Reference ffmpegEbur128(const Pcm& pcm) {
    Reference r;
    std::string cmd = "ffmpeg -hide_banner -nostats -nostdin -f s16le -ar " +
                      std::to_string(pcm.sample_rate) + " -ac " + std::to_string(pcm.channels) +
                      " -i " + vt::shellQuote(pcm.path) + " -af ebur128 -f null - 2>&1";
    vt::CommandResult out = vt::run(cmd);
    EXPECT_EQ(out.exit_code, 0) << out.output;
    // The filter also logs running values while it works, with the same labels. Searching from the
    // last "Summary:" keeps those from being taken for the final result.
    auto summary = out.output.rfind("Summary:");
    EXPECT_NE(summary, std::string::npos) << out.output;
    if (summary == std::string::npos) return r;
    std::string text = out.output.substr(summary);
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")))
        r.integrated = std::stod(m[1]);
    else
        ADD_FAILURE() << text;
    // The colon directly after LRA matters: it skips the "LRA low:" and "LRA high:" lines of the
    // summary.
    if (std::regex_search(text, m, std::regex(R"(LRA:\s+(-?[0-9.]+) LU)")))
        r.range = std::stod(m[1]);
    else
        ADD_FAILURE() << text;
    return r;
}

}  // namespace audiotest
