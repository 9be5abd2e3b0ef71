/*
 * Holds the run's one decoder object and the helpers around it: colour offsets worked out once
 * into a table, and the project log. WorkerLog drops its line while log_path16 is empty, so
 * SetLogPath comes first. LoggableInputName works on a copy of its argument and touches no shared
 * state.
 */
#include "WorkerDecoder.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/Utf.h"

WorkerDecoder m_vontrix_decoder;

WorkerDecoder::WorkerDecoder() {
    for (auto& i : chosen_audio_index) i = -1;
}

WorkerDecoder::~WorkerDecoder() {
    fflush(stderr);
    free(yuv_to_rgb_tables);
}

const VontrixDecodingOptions& WorkerDecoder::decoding_options() const {
    return vontrix_input_details->decoding_options;
}

int build_yuv_to_rgb_tables(WorkerDecoder* d) {
    if (d->yuv_to_rgb_tables) return 0;
    // cU, cV per table: R, G, B for BT.601, then for BT.709.
    static const double kCoefficients[6][2] = {
        {0.001, 1.402},    {-0.344, -0.714},   {1.772, -0.001},
        {-0.0002, 1.5748}, {-0.1873, -0.4681}, {1.8556, 0.0001},
    };
    auto* tables = static_cast<int16_t*>(malloc(6 * 65536 * sizeof(int16_t)));
    if (!tables) return 0;
    // The index is t * 65536 + u * 256 + v and the cast cuts towards zero: table 0 with u = 128, v
    // = 255 holds 127 * 1.402 = 178.05, stored as 178.
    for (int t = 0; t < 6; t++)
        for (int u = 0; u < 256; u++)
            for (int v = 0; v < 256; v++)
                tables[t * 65536 + u * 256 + v] = static_cast<int16_t>(
                    (v - 128) * kCoefficients[t][1] + (u - 128) * kCoefficients[t][0]);
    d->yuv_to_rgb_tables = tables;
    return 0;
}

void WorkerLog(const char* format, ...) {
    const std::u16string& path = m_vontrix_decoder.log_path16;
    if (path.empty()) return;
    // Longer messages are cut to 511 bytes plus the terminator.
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    VontrixDebugOutput(path.c_str(), u"%hs", message);
}

void SetLogPath(WorkerDecoder* d, const std::string& path) {
    d->log_path = path;
    d->log_path16 = vontrix::platform::utf8ToUtf16(path);
}

std::string LoggableInputName(const std::string& name) {
    std::string out = name;
    size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        size_t host = scheme + 3;
        size_t end = out.find_first_of("/?#", host);
        size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
        if (at != std::string::npos && at >= host) out.replace(host, at - host, "******");
    }
    size_t query = out.find('?');
    if (query != std::string::npos) out.replace(query + 1, std::string::npos, "******");
    return out;
}
