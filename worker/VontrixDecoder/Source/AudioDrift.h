// Listening audio that does not lead playback follows the clock that does: the samples wanted
// of each decoded frame are stretched or shrunk (by at most 10 %) once the audio clock has
// drifted from the master clock for a while.
#pragma once

struct AudioDrift {
    double coefficient = 0;  // weight of the earlier differences: 0.01 after 20 frames
    double threshold = 0;    // seconds of averaged difference before anything is corrected
    double accumulated = 0;  // weighted sum of the differences, seconds
    int count = 0;           // frames measured since the clocks last lost each other
};

// Fresh state for an output whose hardware buffer holds buffer_bytes at bytes_per_second.
AudioDrift audio_drift_for_output(int buffer_bytes, int bytes_per_second);

// Sample count wanted of a frame of `samples` at source_rate, given diff = audio clock -
// master clock in seconds (NaN when either is unknown). Without a master other than audio,
// pass audio_is_master: the frame stays as it is.
int audio_drift_wanted_samples(AudioDrift& drift, int samples, double diff, int source_rate,
                               bool audio_is_master);
