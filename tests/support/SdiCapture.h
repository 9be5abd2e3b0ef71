// SDI capture files made from ffmpeg's pictures ("smptehdbars" with moving noise, so that every
// row differs) and 16 tones ("sine"), laid out as full SDI frames: blanking, EAV/SAV, fields on
// their lines, and the 16 channels embedded as SMPTE 272M (625/525 lines) or 299M (HD) packets.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/CaptureFile.h"
#include "test_support.h"

namespace vt {

struct SdiCaptureLayout {
    int standard = 1;  // capture standard code: 1 625i, 16 1080i at 50 fields
    vontrix::platform::SampleWidth width = vontrix::platform::SampleWidth::Bits16;
    int frames = 3;
    unsigned silentGroups = 0;  // bit g set: audio group g (channels 4g+1..4g+4) sends nothing
};

// The layout's format table row.
int sdiFormatIndex(const SdiCaptureLayout& layout);

// Tone of a channel (0..15), in Hz: distinct, none a multiple of another's frame step.
int sdiToneHz(int channel);

// Line spacing of the audio checks' frequency measure, in Hz: the tolerance of a measured tone.
inline constexpr double kSpectralLineHz = 48000.0 / 512;

// The frequency an audio check's dominating-frequency value stands for, in Hz: the measure
// gives its spectral line as line x 100 / 1.15.
double measuredHz(int dominatingFreq);

// ffmpeg's pictures of a capture, uyvy422 frames one after another.
fs::path sdiPictures(const SdiCaptureLayout& layout);

// Samples per channel and frame: 48000 / frame rate.
int sdiSamplesPerFrame(const SdiCaptureLayout& layout);

// ffmpeg's s16 tone of a channel for the whole capture (frames x samples per frame).
std::vector<std::int16_t> sdiTone(const SdiCaptureLayout& layout, int channel);

// The 16-bit words of one full frame.
std::vector<std::uint16_t> sdiFrameWords(const SdiCaptureLayout& layout, int frame);

// Writes the capture file; fails the test when it cannot.
void makeSdiCapture(const fs::path& file, const SdiCaptureLayout& layout);

// Capture files no picture can come from: standards without a picture format, frames of
// active video only, compressed frames.
struct UnusableCapture {
    const char* name;
    vontrix::platform::CaptureHead head;
};
std::vector<UnusableCapture> unusableCaptures();

// Writes a capture file of the head alone; fails the test when it cannot.
void makeCaptureHead(const fs::path& file, const vontrix::platform::CaptureHead& head);

}  // namespace vt
