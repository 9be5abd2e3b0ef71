// Subtitles of the window: one subtitle stream decoded on its own thread into a short queue,
// shown with the pictures they belong to. Bitmap subtitles are blended into the picture; text
// subtitles, which this worker has no font for, are shown in the window's caption.
#pragma once

#include <cstdint>
#include <string>

#include "InputState.h"

constexpr int kSubtitleQueueSize = 16;

// Opens the subtitle decoder and its thread for the stream; 0 or a negative error.
int subtitle_open(InputState* is, int stream_index);
// Stops the thread, frees the queued subtitles and closes the decoder.
void subtitle_close(InputState* is);

// What is shown with a picture of time stamp `pts` (seconds): subtitles that ended before it
// are freed; the text of the one due, or empty. With a YV12 picture its bitmaps are blended in.
struct SubtitleShown {
    bool due = false;
    std::string text;  // lines of a text subtitle, joined by "\n"
    int rects = 0;     // bitmaps blended
};
struct YuvPicture {
    uint8_t* planes[3];
    int pitches[3];
    int width, height;
};
SubtitleShown show_subtitle(InputState* is, double pts, YuvPicture* picture);

// Subtitles decoded and waiting to be shown.
int queued_subtitles(InputState* is);

// The words of one text subtitle rectangle: its own text, or the text field of an ASS event
// with the style overrides ({...}) left out and "\N" as a line break.
std::string subtitle_rect_text(const AVSubtitleRect* rect);

// Blends one palettised subtitle bitmap into a YV12 picture of width x height (clipped).
void blend_subtitle_rect(YuvPicture* picture, const AVSubtitleRect* rect, int width, int height);
