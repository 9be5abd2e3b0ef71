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

Pcm makePcm(const std::string& name, const std::string& source, int sampleRate, int channels)
{
    Pcm pcm;
    pcm.sample_rate = sampleRate;
    pcm.channels = channels;
    std::string args = "-f lavfi -i " + vt::shellQuote(source) + " -ar " + std::to_string(sampleRate) +
                       " -ac " + std::to_string(channels) + " -c:a pcm_s16le -f s16le";
    auto path = vt::makeMedia(name + ".s16", args);
    pcm.path = path.string();
    std::string bytes = vt::readFile(path);
    pcm.samples.resize(bytes.size() / 2);
    std::memcpy(pcm.samples.data(), bytes.data(), pcm.samples.size() * 2);
    return pcm;
}

std::string steppedSine(const std::vector<double>& levels, double seconds, int sampleRate, int channels,
                        double frequency)
{
    // Nested if(lt(t, end), amplitude, ...) over the steps.
    std::string amplitude = "0";
    for (size_t i = levels.size(); i-- > 0;) {
        char step[160];
        std::snprintf(step, sizeof step, "if(lt(t,%.6f),%.9f,%s)", seconds * (i + 1),
                      std::pow(10.0, levels[i] / 20.0), amplitude.c_str());
        amplitude = step;
    }
    char wave[64];
    std::snprintf(wave, sizeof wave, "*sin(2*PI*%.6f*t)", frequency);
    std::string one = amplitude + wave;
    std::string all = one;
    for (int c = 1; c < channels; ++c) all += "|" + one;
    char tail[64];
    std::snprintf(tail, sizeof tail, ":s=%d:d=%.6f", sampleRate, seconds * levels.size());
    return "aevalsrc=" + all + tail;
}

Reference libebur128(const Pcm& pcm)
{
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
        peak = std::max(peak, p);
    }
    r.true_peak = 20.0 * std::log10(peak);
    ebur128_destroy(&st);
    return r;
}

Reference ffmpegEbur128(const Pcm& pcm)
{
    Reference r;
    std::string cmd = "ffmpeg -hide_banner -nostats -nostdin -f s16le -ar " + std::to_string(pcm.sample_rate) +
                      " -ac " + std::to_string(pcm.channels) + " -i " + vt::shellQuote(pcm.path) +
                      " -af ebur128=peak=true -f null - 2>&1";
    vt::CommandResult out = vt::run(cmd);
    EXPECT_EQ(out.exit_code, 0) << out.output;
    auto summary = out.output.rfind("Summary:");
    EXPECT_NE(summary, std::string::npos) << out.output;
    if (summary == std::string::npos) return r;
    std::string text = out.output.substr(summary);
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) r.integrated = std::stod(m[1]);
    else ADD_FAILURE() << text;
    if (std::regex_search(text, m, std::regex(R"(LRA:\s+(-?[0-9.]+) LU)"))) r.range = std::stod(m[1]);
    else ADD_FAILURE() << text;
    if (std::regex_search(text, m, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
        r.true_peak = m[1] == "-inf" ? -INFINITY : std::stod(m[1]);
    return r;
}

}  // namespace audiotest
