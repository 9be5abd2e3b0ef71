// Play-out of the worker's pictures on an SDI output port of a card, driven by the display
// step: the output opens at the first picture, each picture is scaled to the output format and
// written as often as the rate fit says.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct WorkerDecoder;
struct InputState;
struct DektecDevice;
struct AVFrame;

// Input frame rate taken when the stream's rate is not known, in frames per second.
constexpr int kSdiOutputDefaultInputRate = 25;

// Output frames per input frame over one second of input: one entry per whole input frame
// per second (at least one entry; an unknown rate counts as 25), 1 each, with the difference
// to the output rate spread evenly as +1 (faster output) or -1 (slower output).
std::vector<int32_t> SdiRepeatPattern(AVRational input_rate, int32_t output_rate);

// 0 when the output is (or already was) attached, else the kit's result; errors 47 (card or
// port) and 49 (frame buffer or format) are stored at most once a second.
int32_t OpenSdiOutput(WorkerDecoder* d);

// Scales the source picture into the output picture (and its fields for interlaced formats)
// with bilinear filtering; 0, or -1 when no scaler can be made (the previous picture stays).
int32_t ScaleSdiOutputPicture(WorkerDecoder* d, InputState* is, const AVFrame* source);

// Writes the output picture as often as the pattern says, keeping the writer half a buffer
// ahead of the card; 0.
int32_t WriteSdiOutputFrame(WorkerDecoder* d, InputState* is);

// Attaches and starts the port's frame buffer for the format index (1..21): the kit's result.
int32_t AttachToSdiOutputMatrix(DektecDevice& device, int32_t format_index);

// The display step's call for each picture shown: opens the output when needed and writes a
// picture whose time stamp differs from the one written last.
void SendPictureToSdiOutput(WorkerDecoder* d, InputState* is, const AVFrame* source, double pts);

// Keeps a reference to the decoded picture in *slot (replacing the one it held).
void KeepSdiOutputPicture(AVFrame** slot, const AVFrame* frame);

// Beside the checks the display step sees no pictures: the video thread offers each one,
// the main thread writes the newest offered (the ones it missed are dropped).
void OfferSdiOutputPicture(InputState* is, const AVFrame* frame, double pts);
void SendOfferedSdiOutputPicture(WorkerDecoder* d, InputState* is);
