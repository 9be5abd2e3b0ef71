// The main thread's event loop: SDL events, the display of pictures and the quit request of
// the reading thread. An analysis run without a window only sleeps here.
#pragma once

#include "InputState.h"

// Pushes one of the worker's SDL user events (WorkerEvent) carrying the InputState.
void push_worker_event(int type, InputState* is);

// Runs until the quit event; ends with do_exit.
void run_event_loop(InputState* is);

void allocate_display_picture(InputState* is);

// The dummy video driver (no display, as on a server) shows nothing, and its 8-bit screen
// takes no YUV overlay: a displaying run times its pictures and shows none.
bool display_is_dummy();

struct DisplayRect {
    int x, y, w, h;
};
constexpr int kMaxWindowWidth = 16383;
// The largest even-sized rectangle of the picture's display aspect (sample aspect x width /
// height; an unknown sample aspect counts as 1) centred in the area; at least 1 x 1.
DisplayRect fit_display_rect(int left, int top, int width, int height, int picture_width,
                             int picture_height, AVRational sar);
// Video mode for a window resized by the user: width + width mod 16 (at most 16,383) by
// height + height mod 8.
void resized_mode_size(int width, int height, int* mode_width, int* mode_height);
void update_display_status(InputState* is, double* remaining_time);
void free_display_overlay(PictureQueueEntry* e);
