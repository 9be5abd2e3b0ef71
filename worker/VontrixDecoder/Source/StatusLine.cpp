/*
 * Formats and sends one text line about a displaying run's timing. update_status_line is meant to
 * be called at each refresh and passes through two nested time limits kept in the caller's
 * StatusLineTimer, so formatting happens only when a report is really due. The text takes its
 * clock difference from clock_difference and its fill levels from the atomic counters of the three
 * packet queues.
 */
#include "StatusLine.h"

#include <cmath>
#include <cstdio>

#include "PacketQueue.h"
#include "WorkerDecoder.h"

namespace {

struct ClockDifference {
    const char* label;
    double value;
};

// The first matching case wins: with both streams open the line shows audio minus video, with one
// stream the master clock minus that stream's clock.
ClockDifference clock_difference(const InputState* is) {
    if (is->audio_st && is->video_st)
        return {"A-V", clock_time(&is->audclk) - clock_time(&is->vidclk)};
    if (is->video_st) return {"M-V", master_clock_time(is) - clock_time(&is->vidclk)};
    if (is->audio_st) return {"M-A", master_clock_time(is) - clock_time(&is->audclk)};
    return {"   ", 0};
}

}  // namespace

std::string status_line_text(const InputState* is, double fps) {
    const ClockDifference diff = clock_difference(is);
    const double master = master_clock_time(is);
    // A clock that is not set reads as NaN, and converting NaN to int is undefined, so it shows as
    // 0. A master of 125.7 becomes 125 and prints as 2:05.
    const int seconds = std::isnan(master) ? 0 : static_cast<int>(master);
    char text[256];
    snprintf(text, sizeof text,
             "clock: %d:%02d  fps: %2.2f   %s :  %7.3f  A.Buf=%5d KByte (%d)   V.Buf=%5d KByte "
             "(%d)  Sub.Buf=%5d Byte (%d)",
             seconds / 60, seconds % 60, fps, diff.label, std::isnan(diff.value) ? 0.0 : diff.value,
             is->audioq.byte_size.load() / 1024, is->audioq.packet_count.load(),
             is->videoq.byte_size.load() / 1024, is->videoq.packet_count.load(),
             is->subtitleq.byte_size.load(), is->subtitleq.packet_count.load());
    return text;
}

void update_status_line(InputState* is, StatusLineTimer* timer, double fps, double now) {
    if (now - timer->last_build < kStatusBuildInterval) return;
    timer->last_build = now;
    if (m_vontrix_decoder.vontrix.status_output &&
        now - timer->last_report >= kStatusReportInterval) {
        // The report time is taken before the clock is checked, so a clock still below one second
        // uses up the whole interval.
        timer->last_report = now;
        const double master = master_clock_time(is);
        // The line is only formatted when it goes out.
        if (!std::isnan(master) && static_cast<int>(master) > 0)
            Vontrix_SetRealtimeStatusInfo(m_vontrix_decoder.key, status_line_text(is, fps).c_str());
    }
    fflush(stdout);
}
