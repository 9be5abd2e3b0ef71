// The watch dog of live inputs: turns waits beyond the project's time-outs into flags that end
// blocking FFmpeg I/O or abort the run, and ends the process when an aborted run does not
// close down within 5 s.
#pragma once

#include "InputState.h"

struct WatchdogLimits {
    int connection_timeout_ms;  // 0 or less: no limit
    int eof_timeout_ms;         // 0 or less: no limit
};

// Longest wait for a network input to deliver its first data, well below the library's wait
// for a format probe (300 s): a silent address ends with the opening error, not with the
// probe's end.
constexpr int kNetworkConnectionLimitMs = 30000;

// The connection limit the watch dog applies: a network input's (realtime 1) is at most
// kNetworkConnectionLimitMs, also when the project sets none.
int connection_limit_ms(int connection_timeout_ms, int realtime);

// One tick of 1,000 ms: grows the counters and raises the flags. Returns true when the run
// is to be aborted. Called under watch_dog_mutex.
bool watch_dog_tick(InputState* is, const WatchdogLimits& limits, int tick_ms);

void watch_dog_thread(InputState* is);
