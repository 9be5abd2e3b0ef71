/*
 * Ends a real-time run that has stalled, and the whole process if the run then fails to close.
 * Once a second the thread adds the elapsed time to the waiting counters kept in InputState and
 * compares them with the limits. A long connect or read wait only sets a mark for other code,
 * whereas a long decoding, display or termination wait raises abort_request. After an abort from
 * whatever source, closing must be set within about five seconds.
 */
#include "Watchdog.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "WorkerDecoder.h"

namespace {

// A negative counter stays as it is, so a stage whose counter is below 0 is not timed.
void grow(std::atomic<int>& counter, int ms) {
    if (counter >= 0) counter += ms;
}

// A limit of 0 or less never trips.
bool over(const std::atomic<int>& counter, int limit) { return limit > 0 && counter > limit; }

bool sleep_until_closing(InputState* is, int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return is->closing != 0;
}

}  // namespace

int connection_limit_ms(int connection_timeout_ms, int realtime) {
    // Other realtime values keep the configured limit, even 0 or less, which switches the check
    // off. For realtime 1 such a limit is replaced by the network limit, and a larger one is cut
    // down to it.
    if (realtime != 1) return connection_timeout_ms;
    if (connection_timeout_ms <= 0) return kNetworkConnectionLimitMs;
    return std::min(connection_timeout_ms, kNetworkConnectionLimitMs);
}

bool watch_dog_tick(InputState* is, const WatchdogLimits& limits, int tick_ms) {
    grow(is->watch_dog_connect_waiting_time_ms, tick_ms);
    grow(is->watch_dog_read_waiting_time_ms, tick_ms);
    grow(is->watch_dog_decoding_waiting_time_ms, tick_ms);
    grow(is->watch_dog_display_waiting_time_ms, tick_ms);
    is->termination_requested = Vontrix_IsTerminationRequested(m_vontrix_decoder.key);
    if (is->termination_requested) is->watch_dog_parent_process_waiting_time_ms += tick_ms;

    bool abort = false;
    // The comparison is strict: with a limit of 3000 and ticks of 1000, a counter starting at 0
    // trips on the fourth tick, at 4000.
    if (over(is->watch_dog_read_waiting_time_ms, limits.eof_timeout_ms)) {
        WorkerLog("watch_dog_read_timeout_reached = 1\n");
        is->watch_dog_read_timeout_reached = 1;
    }
    if (over(is->watch_dog_connect_waiting_time_ms, limits.connection_timeout_ms)) {
        WorkerLog("watch_dog_connection_timeout_reached = 1\n");
        is->watch_dog_connection_timeout_reached = 1;
        // Card reading (SDI frames, the ASI copier) stops on this mark.
        m_vontrix_decoder.m_DektecDeviceIn.m_read_timeout = -1;
    }
    if (over(is->watch_dog_decoding_waiting_time_ms, limits.eof_timeout_ms)) {
        WorkerLog(
            "watch_dog_decoding_waiting_time_ms > "
            "m_vontrix_decoder.vontrix.decoding_eof_timeout_ms\n");
        abort = true;
    }
    if (over(is->watch_dog_display_waiting_time_ms, limits.eof_timeout_ms)) {
        WorkerLog(
            "watch_dog_display_waiting_time_ms > "
            "m_vontrix_decoder.vontrix.decoding_eof_timeout_ms\n");
        abort = true;
    }
    if (over(is->watch_dog_parent_process_waiting_time_ms, limits.eof_timeout_ms)) {
        WorkerLog(
            "watch_dog_parent_process_waiting_time_ms > "
            "m_vontrix_decoder.vontrix.decoding_eof_timeout_ms\n");
        abort = true;
    }
    return abort;
}

void watch_dog_thread(InputState* is) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    WatchdogLimits limits{connection_limit_ms(v.connection_timeout_ms, is->realtime),
                          v.decoding_eof_timeout_ms};
    WorkerLog("watch_dog_thread => decoding_eof_timeout_ms = %d\n", limits.eof_timeout_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (limits.connection_timeout_ms <= 0 && limits.eof_timeout_ms <= 0) return;

    while (!is->abort_request) {
        // Wait 1,000 ms, but notice the end of the run sooner.
        for (int i = 0; i < 10 && !is->abort_request; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (is->abort_request) break;
        // Without realtime the counters stand still, but the loop goes on so that the closing
        // check below still follows an abort.
        if (!is->realtime) continue;
        std::lock_guard<std::mutex> lock(is->watch_dog_mutex);
        if (watch_dog_tick(is, limits, 1000)) is->abort_request = 1;
    }
    if (is->closing) return;
    for (int i = 0; i < 5; i++)
        if (sleep_until_closing(is, 1000)) return;
    WorkerLog("watch dog: the run did not close within 5 s after the abort");
    // _exit runs no exit handlers or static destructors, which could block on the threads that are
    // stuck.
    _exit(0);
}
