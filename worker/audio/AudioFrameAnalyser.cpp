/*
 * Cuts a stream of interleaved samples into analysis frames, measures each full frame and passes
 * the result to a sink. open must succeed first; feed then copies samples into m_frame and calls
 * measure whenever the current frame is full, and finish closes the stream. Frame boundaries come
 * from frame_start applied to m_index, so that counter drives frame lengths, timestamps and the
 * loudness window alike. The true peak and loudness meters carry their state from frame to frame,
 * so samples must arrive in order and without overlap.
 */
#include "AudioFrameAnalyser.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vontrix::audio {

namespace {

constexpr int16_t kNoLoudness = -1250;  // tenths of LUFS
constexpr int16_t kNoTruePeak = -1000;  // tenths of dBTP

// Zeroes the whole block, including channels beyond `channels`, then gives the used channels
// readings that mean nothing was measured. measure overwrites only what it really computes, so
// these values survive for channels outside a program or frames outside the loudness window.
void setDefaults(AudioFrameResult& r, int channels) {
    std::memset(r.values, 0, sizeof r.values);
    for (int c = 0; c < channels; ++c) {
        r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_M] = kNoLoudness;
        r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_S] = kNoLoudness;
        r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_I] = kNoLoudness;
        r.values[c][VONTRIX_AUDIO_CHECK_TRUE_PEAK] = kNoTruePeak;
        r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_TP_MAX] = kNoTruePeak;
    }
}

}  // namespace

// The 128-bit product keeps long streams from overflowing before the division. Rounding down each
// start, instead of adding a rounded length, spreads the remainder: at 44100 Hz and 33 ms the
// starts are 0, 1455, 2910, 4365 and 5821, so the fourth frame is one sample frame longer.
int64_t AudioFrameAnalyser::frame_start(int64_t k) const {
    using Wide = __int128;
    return static_cast<int64_t>(static_cast<Wide>(k) * m_setup.sample_rate *
                                m_setup.integration_ms / 1000);
}

int AudioFrameAnalyser::open(const AudioAnalysisSetup& setup) {
    // Cleared first, so that feed ignores samples after a failed open.
    m_open = false;
    if (setup.channels < 1 || setup.channels > kMaxAudioChannels || setup.sample_rate < 1000 ||
        setup.sample_rate > 768000)
        return kAudioBadFormat;
    // Stored before the next check because frame_start reads rate and integration time from
    // m_setup.
    m_setup = setup;
    if (setup.integration_ms < 1 || frame_start(1) < 1) return kAudioBadFrameSize;
    m_max_length = frame_start(1) + 1;  // frames differ by at most one sample frame
    if (m_max_length * setup.channels * 2 > kMaxFrameBytes) return kAudioBadFrameSize;
    try {
        m_frame.assign(static_cast<size_t>(m_max_length * setup.channels), 0);
    } catch (const std::bad_alloc&) {
        return kAudioNoMemory;
    }
    m_fill = 0;
    m_index = 0;
    m_first_index = -1;
    m_holding = false;

    m_programs = setup.programs ? program_count(*setup.programs) : 0;
    // Every meter is reset, not just those in use, so none keeps the state of an earlier open. The
    // reset also restores the published readings, which loudness_meter_init does not touch.
    for (int i = 0; i < kMaxLoudnessPrograms; ++i) m_meters[i].reset();
    for (int i = 0; i < m_programs; ++i)
        loudness_meter_init(m_meters[i], setup.channels, setup.sample_rate,
                            program_text(setup.programs->programs[i]));
    m_true_peak = TruePeakMeter();
    if (setup.true_peak) m_true_peak.init(setup.channels, setup.sample_rate);
    m_open = true;
    return 0;
}

int AudioFrameAnalyser::feed(const int16_t* samples, int64_t frames, int64_t position,
                             AudioFrameSink& sink) {
    if (!m_open || samples == nullptr) return 0;
    const int channels = m_setup.channels;
    int made = 0;
    // One call may complete several frames or none. With 1920 sample frames per analysis frame,
    // feeding 5000 into an empty buffer makes two results and leaves 1160 gathered. Results
    // completed in the same call share one `position`.
    while (frames > 0) {
        int64_t wanted = frame_length(m_index) - m_fill;
        int64_t n = std::min(frames, wanted);
        std::memcpy(m_frame.data() + m_fill * channels, samples,
                    static_cast<size_t>(n * channels) * 2);
        m_fill += n;
        samples += n * channels;
        frames -= n;
        if (m_fill == frame_length(m_index)) {
            // measure advances m_index, so the length tested in the next round is already that of
            // the following frame.
            measure(position, sink);
            m_fill = 0;
            ++made;
        }
    }
    return made;
}

void AudioFrameAnalyser::measure(int64_t position, AudioFrameSink& sink) {
    const int channels = m_setup.channels;
    const int64_t length = frame_length(m_index);
    const int16_t* samples = m_frame.data();
    AudioFrameResult& r = m_result;
    setDefaults(r, channels);

    // True peaks come before loudness because each program's meter takes them from r.values below.
    if (m_setup.true_peak && m_true_peak.ready()) {
        double peaks[kMaxAudioChannels];
        m_true_peak.process(samples, length, peaks);
        for (int c = 0; c < channels; ++c)
            r.values[c][VONTRIX_AUDIO_CHECK_TRUE_PEAK] = true_peak_tenths(peaks[c]);
    }

    const int64_t frameTime = static_cast<int64_t>(m_index) * m_setup.integration_ms;
    // Both ends of the window count. With start 1000, length 2000 and 40 ms frames, frames 25
    // (1000 ms) to 75 (3000 ms) are measured. The time compared is frame time, without
    // start_time_ms.
    bool loud = true;
    if (m_setup.loudness_window) {
        loud = frameTime >= m_setup.loudness_start_ms &&
               (m_setup.loudness_length_ms < 1 ||
                frameTime <=
                    static_cast<int64_t>(m_setup.loudness_start_ms) + m_setup.loudness_length_ms);
    }
    if (loud) {
        for (int i = 0; i < m_programs; ++i) {
            LoudnessMeter& meter = m_meters[i];
            if (!meter.initialised()) continue;
            for (int c = 0; c < channels; ++c)
                meter.channel_true_peaks[c] = r.values[c][VONTRIX_AUDIO_CHECK_TRUE_PEAK];
            loudness_process(meter, samples, length);
            for (int c = 0; c < channels; ++c) {
                // A channel that belongs to two programs ends up with the values of the later one.
                if (meter.channel_kind(c) == kChannelNotInProgram) continue;
                r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_M] = meter.momentary;
                r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_S] = meter.short_term;
                r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_I] = meter.integrated;
                r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_LRA] = meter.range;
                r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_TP_MAX] = meter.true_peak_max;
            }
        }
    }
    if (m_setup.spectrum) measure_spectrum(samples, length, channels, r.values);
    if (m_setup.phase) measure_phase_correlation(samples, length, channels, r.values);
    measure_levels(samples, length, channels, r.values);

    // Timestamp from the frame's first sample (rounded to the millisecond).
    int64_t start = frame_start(m_index);
    // Adding half the rate rounds to the nearest millisecond: sample frame 1455 at 44100 Hz lies
    // at 32.99 ms and gives 33, not 32.
    int64_t timestamp = static_cast<int64_t>(
        (static_cast<__int128>(start) * 1000 + m_setup.sample_rate / 2) / m_setup.sample_rate);
    if (m_setup.start_time_ms != kNoTime) timestamp += m_setup.start_time_ms;
    // Fixed once, at the first frame that reaches the segment start; that frame gets number 0. The
    // comparison uses the timestamp after start_time_ms has been added.
    if (m_first_index == -1 &&
        (m_setup.segment_start_ms == kNoTime || m_setup.segment_start_ms <= 0 ||
         timestamp >= m_setup.segment_start_ms))
        m_first_index = m_index;
    r.frame_number = m_index - m_first_index;
    r.timestamp_ms = timestamp;
    r.input_position = position;
    r.channels = channels;
    ++m_index;
    if (!m_setup.hold_last_frame) {
        // r refers to m_result, which the next measure overwrites, so a sink that needs the values
        // later must copy them.
        sink.onFrame(r);
        return;
    }
    // With holding on, the sink runs one frame behind: the previous result goes out only when a
    // newer one replaces it.
    if (m_holding) sink.onFrame(m_held);
    m_held = r;
    m_holding = true;
}

int AudioFrameAnalyser::finish(AudioFrameSink& sink) {
    // Nothing is held when holding is off, when no frame was completed, or after an earlier
    // finish. Samples of a partly gathered frame produce no result.
    if (!m_holding) return 0;
    AudioFrameResult& r = m_held;
    if (m_setup.true_peak && m_true_peak.ready()) {
        double peaks[kMaxAudioChannels];
        m_true_peak.flush(peaks);
        for (int c = 0; c < m_setup.channels; ++c) {
            int16_t& peak = r.values[c][VONTRIX_AUDIO_CHECK_TRUE_PEAK];
            // The flushed samples belong to the held frame, so its peak can only rise. The
            // programs' maxima are then raised from the same values, which is why this loop runs
            // first.
            peak = std::max(peak, true_peak_tenths(peaks[c]));
        }
        for (int i = 0; i < m_programs; ++i) {
            LoudnessMeter& meter = m_meters[i];
            if (!meter.initialised()) continue;
            for (int c = 0; c < m_setup.channels; ++c) {
                if (meter.channel_kind(c) == kChannelNotInProgram) continue;
                meter.true_peak_max = std::max<int32_t>(meter.true_peak_max,
                                                        r.values[c][VONTRIX_AUDIO_CHECK_TRUE_PEAK]);
                r.values[c][VONTRIX_AUDIO_CHECK_LOUDNESS_TP_MAX] = int16_t(meter.true_peak_max);
            }
        }
    }
    m_holding = false;
    sink.onFrame(r);
    return 1;
}

}  // namespace vontrix::audio
