// The realtime status line of a displaying run: master clock, display rate, clock difference
// and queue fill, reported to the library for the project's slot.
#pragma once

#include <string>

#include "InputState.h"

constexpr double kStatusBuildInterval = 0.03;  // seconds between two updates of the line
constexpr double kStatusReportInterval = 1.8;  // seconds between two reports

struct StatusLineTimer {
    double last_build = 0;
    double last_report = 0;
};

// The line for the current clocks and queues.
std::string status_line_text(const InputState* is, double fps);

// One refresh's part, at most every 30 ms: with status_output reports the line at most
// every 1.8 s once the master clock has passed its first whole second. now in seconds.
void update_status_line(InputState* is, StatusLineTimer* timer, double fps, double now);
