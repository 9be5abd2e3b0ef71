// The main thread's event loop: SDL events, the display of pictures and the quit request of
// the reading thread. An analysis run without a window only sleeps here.
#pragma once

#include <SDL/SDL.h>

#include "InputState.h"
#include "vontrix/records.h"

// Pushes one of the worker's SDL user events (WorkerEvent) carrying the InputState.
void push_worker_event(int type, InputState* is);

// Runs until the quit event; ends with do_exit.
void run_event_loop(InputState* is);

// The loop's work while no event waits: the display refresh or the untimed service of a run
// without a window. remaining_time: seconds until the next refresh is due.
void event_loop_idle_pass(InputState* is, double* remaining_time);

// Acts on one SDL event; false for the quit events, after do_exit.
bool handle_event_loop_event(InputState* is, const SDL_Event& event);

void allocate_display_picture(InputState* is);

// The dummy video driver (no display, as on a server) shows nothing, and its 8-bit screen
// takes no YUV overlay: a displaying run times its pictures and shows none.
bool display_is_dummy();

struct DisplayRect {
    int x, y, w, h;
    bool operator==(const DisplayRect&) const = default;
};
constexpr int kMaxWindowWidth = 16383;
constexpr int kDefaultWindowWidth = 640;
constexpr int kDefaultWindowHeight = 480;

struct WindowPlacement {
    int x, y, w, h;
    bool placed;  // x and y name where the window goes (a host's window)
};
// Size of a new video window: the host's rectangle (when it has a size), else the screen in
// full-screen mode, else the last window size, else 640 x 480; at most 16,383 wide.
WindowPlacement choose_window_size(const VontrixVideoOutput* host, bool full_screen,
                                   int screen_width, int screen_height, int last_width,
                                   int last_height);
// The largest even-sized rectangle of the picture's display aspect (sample aspect x width /
// height; an unknown sample aspect counts as 1) centred in the area; at least 1 x 1.
DisplayRect fit_display_rect(int left, int top, int width, int height, int picture_width,
                             int picture_height, AVRational sar);
// Video mode for a window resized by the user: width + width mod 16 (at most 16,383) by
// height + height mod 8.
void resized_mode_size(int width, int height, int* mode_width, int* mode_height);
void update_display_status(InputState* is, double* remaining_time);
class AudioDisplay;
// Draws the audio display of the display mode (waves or spectrum) over the display area from
// the samples heard at `now` (seconds).
void draw_audio_display(InputState* is, AudioDisplay* ad, int channels, int rate, double now);
void free_display_overlay(PictureQueueEntry* e);
