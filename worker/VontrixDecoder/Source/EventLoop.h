// The main thread's event loop: SDL events, the display of pictures and the quit request of
// the reading thread. An analysis run without a window only sleeps here.
#pragma once

#include "InputState.h"

// Pushes one of the worker's SDL user events (WorkerEvent) carrying the InputState.
void push_worker_event(int type, InputState* is);

// Runs until the quit event; ends with do_exit.
void run_event_loop(InputState* is);

void allocate_display_picture(InputState* is);
void update_display_status(InputState* is, double* remaining_time);
void free_display_overlay(PictureQueueEntry* e);
