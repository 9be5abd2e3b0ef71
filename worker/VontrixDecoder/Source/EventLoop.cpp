/*
 * Runs the loop that takes SDL events and, while none wait, shows pictures or the audio display.
 * run_event_loop alternates between event_loop_idle_pass, which chooses the way of output from the
 * run's settings, and handle_event_loop_event, which acts on keys, window changes and pushed
 * worker events. Pictures come from the ring is->pictq: the entry at read_index is shown, then
 * released with picture_queue_next. The steps of a pass share one remaining time, which sets the
 * sleep before the next pass. Window and timing state in g_screen and g_display has no lock, so it
 * must stay with the loop's thread.
 */
#include "EventLoop.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "AudioDisplay.h"
#include "ListeningAudio.h"
#include "PacketQueue.h"
#include "SdiOutput.h"
#include "StreamComponent.h"
#include "StatusLine.h"
#include "Subtitles.h"
#include "VontrixConsole.h"
#include "WorkerDecoder.h"

// Centres the largest rectangle of the picture's shape in the area. The full height is tried
// first; if the width does not fit, the width is fixed and the height follows. A 1440x1080 picture
// with sample ratio 4:3 has the shape 16:9: in 1280x1024 the width would be 1820, so it becomes
// 1280x720, 152 lines below the top.
DisplayRect fit_display_rect(int left, int top, int width, int height, int picture_width,
                             int picture_height, AVRational sar) {
    double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    if (picture_width > 0 && picture_height > 0) aspect *= double(picture_width) / picture_height;
    int h = height;
    int w = static_cast<int>(std::lrint(h * aspect)) & ~1;
    if (w > width) {
        w = width;
        h = static_cast<int>(std::lrint(w / aspect)) & ~1;
    }
    DisplayRect r;
    r.x = left + (width - w) / 2;
    r.y = top + (height - h) / 2;
    // Even an area of size zero gives a rectangle of one pixel, never an empty or negative one.
    r.w = std::max(w, 1);
    r.h = std::max(h, 1);
    return r;
}

void resized_mode_size(int width, int height, int* mode_width, int* mode_height) {
    *mode_width = std::min(width + width % 16, kMaxWindowWidth);
    *mode_height = height + height % 8;
}

// Takes the first usable choice: the host's rectangle, the full screen, the last window size, the
// default. A choice counts only when both its sides are above 0. Only the host's rectangle brings
// a position, which placed marks. The width limit holds for whichever was chosen.
WindowPlacement choose_window_size(const VontrixVideoOutput* host, bool full_screen,
                                   int screen_width, int screen_height, int last_width,
                                   int last_height) {
    WindowPlacement p{0, 0, kDefaultWindowWidth, kDefaultWindowHeight, false};
    if (host && host->width > 0 && host->height > 0) {
        p = {host->left, host->top, host->width, host->height, true};
    } else if (full_screen && screen_width > 0 && screen_height > 0) {
        p.w = screen_width;
        p.h = screen_height;
    } else if (last_width > 0 && last_height > 0) {
        p.w = last_width;
        p.h = last_height;
    }
    p.w = std::min(p.w, kMaxWindowWidth);
    return p;
}

// True when SDL runs on its driver without a screen; allocate_display_picture then makes no window
// and no overlay. Before video is initialised SDL gives no name, which counts as false.
bool display_is_dummy() {
    char name[32] = {};
    return SDL_VideoDriverName(name, sizeof name) && std::strcmp(name, "dummy") == 0;
}

namespace {

// The window's surface, null until a video mode is set. SDL owns it and a new video mode may
// replace it, so the pointer must be taken from each SDL_SetVideoMode call and never freed here.
SDL_Surface* g_screen = nullptr;
constexpr Uint32 kVideoModeFlags = SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL;
constexpr double kCursorHideSeconds = 1.0;
constexpr double kSpeedStep = 0.001;
constexpr int kFewPackets = 12;
constexpr int kManyPackets = 50;

// Display state of the main thread.
struct DisplayState {
    StatusLineTimer status;
    int fps_frames = 0;
    double fps_start = 0;
    double fps = 0;
    // NAN marks that no picture was shown yet: the difference in picture_delay is then NaN too,
    // and a duration is used instead.
    double last_pts = NAN;        // time stamp of the picture shown last
    double last_duration = 0.04;  // its distance to the one before
    // Set by expose, resize and the full-screen keys; it also lets one pass through while paused.
    // update_display_status clears it.
    bool force_refresh = false;
    bool picture_shown = false;  // the entry before the read position was shown
    DisplayRect last_rect{0, 0, 0, 0};
    std::string caption_subtitle;  // text subtitle shown in the caption
    bool cursor_hidden = false;
    double last_mouse_motion = 0;
    int window_width = 0, window_height = 0;  // last window size
    // Zero until run_event_loop fills them in, and choose_window_size passes over a full-screen
    // size of zero.
    int screen_width = 0, screen_height = 0;  // full-screen size
};
DisplayState g_display;

// The input's name, and the text subtitle shown (a window without a font for it).
void set_window_caption(const InputState* is) {
    std::string caption = LoggableInputName(is->filename);
    if (!g_display.caption_subtitle.empty()) {
        std::string line = g_display.caption_subtitle;
        std::replace(line.begin(), line.end(), '\n', ' ');
        caption += " - " + line;
    }
    SDL_WM_SetCaption(caption.c_str(), nullptr);
}

// Sets the video mode and takes the resulting size over as the display area. Returns 0 without
// touching the window when no video is displayed or, unless forced, when the size already fits; -1
// when SDL refuses the mode.
int open_video_window(InputState* is, bool force) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    if (!v.display_video) return 0;
    VontrixVideoOutput host{};
    uint32_t changed = 0;
    const bool hosted = v.embedded_video_output &&
                        Vontrix_GetVideoOutput(m_vontrix_decoder.key, &host, &changed, 0) == 0;
    const WindowPlacement p = choose_window_size(hosted ? &host : nullptr, is->full_screen,
                                                 g_display.screen_width, g_display.screen_height,
                                                 g_display.window_width, g_display.window_height);
    // allocate_display_picture comes here for each entry it prepares, so a window that already
    // fits must not be set up again.
    if (!force && g_screen && g_screen->w == p.w && g_screen->h == p.h) return 0;
    Uint32 flags = kVideoModeFlags | (is->full_screen ? SDL_FULLSCREEN : SDL_RESIZABLE);
    // Inside a host's window there is neither a frame nor a full-screen mode, whatever
    // is->full_screen says.
    if (v.embedded_video_output) flags = kVideoModeFlags | SDL_RESIZABLE | SDL_NOFRAME;
    // SDL 1.2 places a new window where this says; the host's window lies there.
    if (p.placed)
        setenv("SDL_VIDEO_WINDOW_POS", (std::to_string(p.x) + "," + std::to_string(p.y)).c_str(),
               1);
    // A depth of 0 takes the display's current one.
    g_screen = SDL_SetVideoMode(p.w, p.h, 0, flags);
    if (!g_screen) {
        av_log(nullptr, AV_LOG_FATAL, "SDL: could not set video mode - exiting\n");
        return -1;
    }
    set_window_caption(is);
    // SDL may grant another size than the one asked for, so the area follows the surface and not
    // p.
    is->width = g_screen->w;
    is->height = g_screen->h;
    return 0;
}

// SDL 1.2 rectangles have 16-bit fields with unsigned sizes: a negative width would turn into a
// very large one, so callers must not pass any.
SDL_Rect sdl_rect(int x, int y, int w, int h) {
    return SDL_Rect{static_cast<Sint16>(x), static_cast<Sint16>(y), static_cast<Uint16>(w),
                    static_cast<Uint16>(h)};
}

// Blacks out the display area around the picture.
void fill_borders(const InputState* is, const DisplayRect& r) {
    const Uint32 black = SDL_MapRGB(g_screen->format, 0, 0, 0);
    const int right = is->xleft + is->width, bottom = is->ytop + is->height;
    // The side bars span the full height, the upper and lower ones only the picture's width, so
    // the bars do not overlap. For 1280x720 centred in 1280x1024 the side bars are 0 wide and the
    // other two 152 high.
    SDL_Rect borders[4] = {
        sdl_rect(is->xleft, is->ytop, r.x - is->xleft, is->height),
        sdl_rect(r.x + r.w, is->ytop, right - r.x - r.w, is->height),
        sdl_rect(r.x, is->ytop, r.w, r.y - is->ytop),
        sdl_rect(r.x, r.y + r.h, r.w, bottom - r.y - r.h),
    };
    for (SDL_Rect& b : borders) {
        if (b.w == 0 || b.h == 0) continue;
        SDL_FillRect(g_screen, &b, black);
        SDL_UpdateRect(g_screen, b.x, b.y, b.w, b.h);
    }
}

// The subtitle due with the picture: bitmaps blended into its overlay, text in the caption.
void show_picture_subtitle(InputState* is, PictureQueueEntry* vp, bool audio_shown) {
    if (!m_vontrix_decoder.vontrix.display_video || is->subtitle_stream < 0) {
        g_display.caption_subtitle.clear();
        return;
    }
    SubtitleShown shown;
    // Overlay pixels may be touched only while it is locked. Without an overlay, or when the lock
    // fails, the subtitle is still asked for with no picture to blend into, so text can reach the
    // caption.
    if (vp->overlay && !audio_shown && SDL_LockYUVOverlay(vp->overlay) == 0) {
        SDL_Overlay* o = vp->overlay;
        // A YV12 overlay keeps its planes as Y, V, U; exchanging the last two hands them on as Y,
        // U, V.
        YuvPicture picture{{o->pixels[0], o->pixels[2], o->pixels[1]},
                           {o->pitches[0], o->pitches[2], o->pitches[1]},
                           o->w,
                           o->h};
        shown = show_subtitle(is, vp->pts, &picture);
        SDL_UnlockYUVOverlay(o);
    } else {
        shown = show_subtitle(is, vp->pts, nullptr);
    }
    // The title is set only on a change, not again with each picture.
    if (shown.text != g_display.caption_subtitle) {
        g_display.caption_subtitle = shown.text;
        set_window_caption(is);
    }
}

// Hands one entry to each output the run uses; several can apply to the same picture. The queue
// position is left alone, so the caller releases the entry, or keeps it for a redraw.
void display_picture(InputState* is, PictureQueueEntry* vp) {
    WorkerDecoder* d = &m_vontrix_decoder;
    const RunSettings& v = d->vontrix;
    if (v.single_frame_run) serve_single_frames(d, is, vp);
    // The window shows the audio display instead while one is chosen.
    const bool audio_shown = is->display_mode > 0 && listening_audio_display(is);
    show_picture_subtitle(is, vp, audio_shown);
    if (v.display_video && vp->overlay && g_screen && !audio_shown) {
        // The shape comes from the frame's own size where that is known, otherwise from the
        // overlay's, so an overlay of another size is still shown in the right proportions.
        const DisplayRect r =
            fit_display_rect(is->xleft, is->ytop, is->width, is->height,
                             vp->frame_width ? vp->frame_width : vp->width,
                             vp->frame_height ? vp->frame_height : vp->height, vp->sar);
        SDL_Rect rect = sdl_rect(r.x, r.y, r.w, r.h);
        SDL_DisplayYUVOverlay(vp->overlay, &rect);
        // Bars are painted only when the picture's place changed or the window has to be drawn
        // anew; otherwise those already there still stand.
        if (g_display.force_refresh || r != g_display.last_rect) fill_borders(is, r);
        g_display.last_rect = r;
    }
    // A window is no condition: a play-out monitor on a server has none.
    if (v.sdi_output && !v.analyse_video) SendPictureToSdiOutput(d, is, vp->sdi_frame, vp->pts);
}

}  // namespace

// Lets other code hand work to the loop, which answers it in handle_event_loop_event. SDL copies
// the event into its queue, so a local one is enough. Event types are 8 bits wide in SDL 1.2, so a
// type must fit.
void push_worker_event(int type, InputState* is) {
    SDL_Event event{};
    event.type = static_cast<Uint8>(type);
    event.user.data1 = is;
    SDL_PushEvent(&event);
}

// Clearing the pointer makes a second call do nothing and tells display_picture that the entry has
// nothing for the window.
void free_display_overlay(PictureQueueEntry* e) {
    if (e->overlay) SDL_FreeYUVOverlay(e->overlay);
    e->overlay = nullptr;
}

// Answers kEventAllocPicture for the entry at write_index and wakes whoever waits on pictq_cond.
// The answer is given without a window too, since a waiter needs it either way.
void allocate_display_picture(InputState* is) {
    PictureQueueEntry* vp = &is->pictq[is->write_index];
    free_display_overlay(vp);
    if (m_vontrix_decoder.vontrix.display_video && !display_is_dummy()) {
        if (open_video_window(is, false) < 0) do_exit(is, 1);
        vp->overlay = SDL_CreateYUVOverlay(vp->width, vp->height, SDL_YV12_OVERLAY, g_screen);
        // An overlay whose rows are shorter than the picture could not hold it, so it counts as a
        // failure.
        if (!vp->overlay || vp->overlay->pitches[0] < vp->width) {
            av_log(nullptr, AV_LOG_FATAL,
                   "Error: the video system does not support an image\nsize of %dx%d pixels. Try "
                   "using -lowres or -vf \"scale=w:h\"\nto reduce the image size.\n",
                   vp->width, vp->height);
            do_exit(is, 1);
        }
    }
    // The flags change only after the overlay is ready and under the mutex, so whoever sees
    // allocated set there can use the overlay at once.
    std::lock_guard<std::mutex> lock(is->pictq_mutex);
    vp->allocated = 1;
    vp->reallocate = 0;
    is->pictq_signals++;
    is->pictq_cond.notify_all();
}

namespace {

// A realtime input paced by the external clock: its speed follows the queue fill.
void adjust_realtime_speed(InputState* is) {
    if (is->pause_request || !is->realtime || master_sync_type(is) != kSyncExternalClock) return;
    const bool video = is->video_stream >= 0, audio = is->audio_stream >= 0;
    const int vp = is->videoq.packet_count, ap = is->audioq.packet_count;
    double speed = is->extclk.speed;
    // One step per pass: a queue in use with 12 packets or fewer slows the clock, down to 0.9, so
    // that it can fill. When the queues in use all hold more than 50, the clock speeds up to at
    // most 1.01. In between, the quotient is just a sign that leads back to 1.0, for instance from
    // 1.005 to 1.004; the test against 1.0 keeps its divisor from being zero.
    if ((video && vp <= kFewPackets) || (audio && ap <= kFewPackets))
        speed = std::max(0.9, speed - kSpeedStep);
    else if ((!video || vp > kManyPackets) && (!audio || ap > kManyPackets))
        speed = std::min(1.01, speed + kSpeedStep);
    else if (speed != 1.0)
        speed += kSpeedStep * (1.0 - speed) / std::fabs(1.0 - speed);
    if (speed != is->extclk.speed) set_clock_speed(&is->extclk, speed);
}

// Delay before the next picture, stretched or shrunk so that video follows the master clock.
double target_delay(const InputState* is, double delay) {
    if (master_sync_type(is) == kSyncVideoMaster) return delay;
    // Positive when video is ahead of the master clock, negative when it lags.
    const double diff = clock_time(&is->vidclk) - master_clock_time(is);
    const double threshold = std::clamp(delay, 0.04, 0.1);
    // With an unknown clock, or a difference too large to be made up by waiting, the delay stays
    // as it is.
    if (std::isnan(diff) || std::fabs(diff) >= is->frame_duration_limit) return delay;
    // With a delay of 0.04 the threshold is 0.04 too: a lag of 0.05 gives 0, so the picture is
    // shown at once, and a lead of 0.05 doubles the delay to 0.08. Delays above 0.1 grow by the
    // lead itself and are not doubled: 0.2 with a lead of 0.15 gives 0.35.
    if (diff <= -threshold) return std::max(0.0, delay + diff);
    if (diff >= threshold && delay > 0.1) return delay + diff;
    if (diff >= threshold) return 2 * delay;
    return delay;
}

// Distance from the picture shown last to this one.
double picture_delay(const InputState* is, const PictureQueueEntry* vp) {
    // Time stamps of 10.00 and 10.04 give 0.04. An unknown, backward or too large step cannot
    // serve as a delay, so the entry's own duration is used, and failing that the delay of the
    // picture before.
    double d = vp->pts - g_display.last_pts;
    if (std::isnan(d) || d <= 0 || d > is->frame_duration_limit)
        d = vp->duration > 0 && vp->duration < is->frame_duration_limit ? vp->duration
                                                                        : g_display.last_duration;
    return d;
}

void count_shown_frame() {
    const double now = now_seconds();
    if (g_display.fps_frames++ == 0) g_display.fps_start = now;
    // The rate is an average since the first counted picture, over whole seconds. Until one second
    // has passed it is left alone, which also avoids a division by zero.
    const int elapsed = static_cast<int>(now - g_display.fps_start);
    if (elapsed >= 1) g_display.fps = double(g_display.fps_frames) / elapsed;
}

// Shows the next due picture; lowers the remaining time until one is due.
void show_due_picture(InputState* is, double* remaining_time) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    // Goes round again only to drop outdated entries; the other paths return after one picture at
    // most.
    for (;;) {
        {
            // The lock covers just the look at the count and is released before drawing, so
            // display_picture does not hold up whoever fills the queue.
            std::lock_guard<std::mutex> lock(is->pictq_mutex);
            if (is->picture_count <= 0) {
                *remaining_time = std::min(*remaining_time, 0.001);
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(is->watch_dog_mutex);
            // A picture is there, so the waiting time starts again from zero, whether or not the
            // picture is due in this pass.
            is->watch_dog_display_waiting_time_ms = 0;
        }
        PictureQueueEntry* vp = &is->pictq[is->read_index];
        if (v.analyse_video && !v.status_output) {
            // The checks set the pace: shown at once.
            display_picture(is, vp);
            picture_queue_next(is);
            *remaining_time = 0.01;
            return;
        }
        // A picture whose serial is no longer that of the packet queue is outdated; it is dropped
        // unseen and without waiting for its time.
        if (vp->serial != is->videoq.serial) {
            picture_queue_next(is);
            continue;
        }
        if (!is->pause_request) {
            const double last_duration = picture_delay(is, vp);
            const double delay = target_delay(is, last_duration);
            const double now = now_seconds();
            // Not due yet: the entry stays in the queue and the sleep is cut to the moment it
            // falls due.
            if (now < is->frame_timer + delay) {
                *remaining_time = std::min(*remaining_time, is->frame_timer + delay - now);
                return;
            }
            // The timer moves by the delay and not to the present time, so small delays of the
            // loop do not add up. If it is more than 0.1 s behind, it is set to the present;
            // otherwise the next pictures would rush by to catch up.
            is->frame_timer += delay;
            if (delay > 0 && now - is->frame_timer > 0.1) is->frame_timer = now;
            g_display.last_duration = last_duration;
            g_display.last_pts = vp->pts;
            // Set when the picture is shown, because target_delay compares this clock with the
            // master for the next one.
            set_clock(&is->vidclk, vp->pts, vp->serial);
            sync_clock_to_slave(&is->extclk, &is->vidclk);
        }
        if (v.display_video && is->display_mode == 0) count_shown_frame();
        display_picture(is, vp);
        g_display.picture_shown = true;
        picture_queue_next(is);
        // Ends a step: the key resumed playback, and after this one picture it pauses again.
        if (is->step && !is->pause_request) is->pause_request = 1;
        return;
    }
}

// A forced refresh (expose, resize) draws the picture shown last once more: it is the entry
// before the read position as long as the decoder has not reached it (queue not full).
void redraw_shown_picture(InputState* is) {
    const int qlen = m_vontrix_decoder.picture_queue_length;
    // The entry before the read position in the ring; adding the length keeps the index from going
    // negative. With 3 entries and read_index 0 it is (0 + 2) % 3 = 2.
    PictureQueueEntry* vp = &is->pictq[(is->read_index + qlen - 1) % qlen];
    {
        std::lock_guard<std::mutex> lock(is->pictq_mutex);
        // With all entries but one waiting, the free one is the very entry wanted here, and the
        // decoder may be writing to it.
        if (!g_display.picture_shown || !vp->allocated || vp->serial != is->videoq.serial ||
            is->picture_count >= qlen - 1)
            return;
    }
    display_picture(is, vp);
}

// Redraws the audio display when forced or when its interval has passed; lowers the remaining
// time to the next redraw.
void refresh_audio_display(InputState* is, double* remaining_time) {
    // Holding the shared pointer for the whole call keeps the display alive even if the listening
    // audio lets go of it meanwhile.
    const std::shared_ptr<AudioDisplay> ad = listening_audio_display(is);
    if (!ad) return;
    // The first audio picture opens the window, which sets the display area.
    if ((!g_screen || is->width <= 0) && open_video_window(is, true) < 0) do_exit(is, 1);
    const double now = now_seconds();
    if (g_display.force_refresh || now - ad->last_draw >= kAudioDisplayInterval) {
        draw_audio_display(is, ad.get(), ad->channels, ad->rate, now);
        if (g_screen) {
            // The surface borrows the pixels without a copy, so it must not outlive them and is
            // freed right after the blit. The masks describe 0xRRGGBB in 32 bits without alpha;
            // the const_cast is there because SDL's parameter is not const.
            SDL_Surface* picture = SDL_CreateRGBSurfaceFrom(
                const_cast<uint32_t*>(ad->pixels().data()), ad->width(), ad->height(), 32,
                ad->width() * 4, 0xff0000, 0x00ff00, 0x0000ff, 0);
            if (picture) {
                SDL_Rect to = sdl_rect(is->xleft, is->ytop, ad->width(), ad->height());
                SDL_BlitSurface(picture, nullptr, g_screen, &to);
                SDL_FreeSurface(picture);
                SDL_UpdateRect(g_screen, is->xleft, is->ytop, ad->width(), ad->height());
            }
        }
        ad->last_draw = now;
    }
    *remaining_time = std::min(*remaining_time, ad->last_draw + kAudioDisplayInterval - now);
}

}  // namespace

// Finds the sample to start from, then draws from there. Waves need as many samples as the area
// has columns, while the spectrum's number follows from its height. The time goes to start_index
// in microseconds.
void draw_audio_display(InputState* is, AudioDisplay* ad, int channels, int rate, double now) {
    const bool waves = is->display_mode == kDisplayWaves;
    const int width = std::max(is->width, 1), height = std::max(is->height, 1);
    const int needed = waves ? width : AudioDisplay::spectrum_samples(height);
    const bool paused = is->pause_request != 0;
    const int start =
        ad->start_index(channels, rate, needed, waves, paused, static_cast<int64_t>(now * 1e6));
    if (waves)
        ad->draw_waves(channels, start, width, height);
    else
        ad->draw_spectrum(channels, start, width, height, paused);
}

// One timed pass: audio display, then video, then the status line. Each of the first two can
// change the remaining time.
void update_display_status(InputState* is, double* remaining_time) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    adjust_realtime_speed(is);
    if (v.display_video && is->display_mode > 0 && is->audio_st) {
        refresh_audio_display(is, remaining_time);
        // Without video nothing further down would answer the request, so it is done with here;
        // with video it must last until the redraw below.
        if (!is->video_st) g_display.force_refresh = false;
    }
    if (is->video_st) {
        // Only a window of its own is redrawn; other runs show their pictures elsewhere.
        const bool own_window =
            v.display_video && !v.single_frame_run && !v.analyse_video && !v.sdi_output;
        if (g_display.force_refresh && own_window) redraw_shown_picture(is);
        g_display.force_refresh = false;
        // Paused, only a step ('s' resumes for one picture) moves on to the next picture.
        if (!is->pause_request) show_due_picture(is, remaining_time);
    }
    update_status_line(is, &g_display.status, g_display.fps, now_seconds());
}

// A single-frame or SDI-output run without a window takes each picture as it comes, untimed.
static void serve_queued_picture(InputState* is, double* remaining_time) {
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(is->pictq_mutex);
        idle = is->video_stream < 0 || is->picture_count <= 0;
    }
    // An idle decoder still takes its next request (it may need a seek to get pictures).
    if (idle) {
        if (m_vontrix_decoder.vontrix.single_frame_run)
            serve_single_frames(&m_vontrix_decoder, is, nullptr);
        return;
    }
    // No due time is worked out: the remaining time of 0 set below brings the loop back without a
    // sleep, so the queue is emptied as fast as it fills.
    display_picture(is, &is->pictq[is->read_index]);
    picture_queue_next(is);
    *remaining_time = 0;
}

static void toggle_full_screen(InputState* is) {
    if (!m_vontrix_decoder.vontrix.embedded_video_output) {
        // Only a window of its own changes its mode; in a host's window the key merely asks for a
        // redraw.
        is->full_screen = !is->full_screen;
        if (open_video_window(is, true) < 0) do_exit(is, 1);
    }
    g_display.force_refresh = true;
}

static void toggle_pause(InputState* is) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    if (is->realtime || v.player_mode) return;
    if (is->pause_request) {
        // The pause time does not count as delay of the next picture.
        is->frame_timer = now_seconds();
        // The clock is read while still marked stopped and set again from that reading, so this
        // has to come before the flags change below.
        set_clock(&is->vidclk, clock_time(&is->vidclk), is->vidclk.serial);
    }
    is->pause_request = !is->pause_request;
    // The three clocks stop and run together, whichever of them is the master.
    is->audclk.stopped = is->vidclk.stopped = is->extclk.stopped = is->pause_request.load();
}

// The stream of the kind that follows `current` within the video stream's program (the whole
// input when it has none), wrapping round; an audio stream needs a rate and channels. -1 when
// no other stream of the kind is there.
static int next_stream_of_kind(const InputState* is, AVMediaType type, int current) {
    const AVFormatContext* ic = is->ic;
    if (!ic) return -1;
    // Audio is looked for within the program of the running video stream, so that both belong
    // together. For video the whole input is searched, as a new picture stream may lie in another
    // program.
    const AVProgram* program = type != AVMEDIA_TYPE_VIDEO && is->video_stream >= 0
                                   ? av_find_program_from_stream(const_cast<AVFormatContext*>(ic),
                                                                 nullptr, is->video_stream)
                                   : nullptr;
    const int count = program ? int(program->nb_stream_indexes) : int(ic->nb_streams);
    auto streamAt = [&](int i) { return program ? int(program->stream_index[i]) : i; };
    // Stays -1 when current is not in the list; the search then begins at the first entry.
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (streamAt(i) == current) at = i;
    // With 4 streams and current at place 2 the places tried are 3, 0 and 1; then current comes up
    // again and ends the search.
    for (int step = 1; step <= count; ++step) {
        const int index = streamAt((at + step + count) % count);
        if (index == current) break;
        const AVCodecParameters* par = ic->streams[index]->codecpar;
        if (par->codec_type != type) continue;
        if (type == AVMEDIA_TYPE_AUDIO &&
            (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
            continue;
        return index;
    }
    return -1;
}

// Moves listening audio or video to the next stream of its kind.
static void cycle_stream(InputState* is, AVMediaType type) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    if (is->realtime || v.player_mode) return;
    if (type == AVMEDIA_TYPE_AUDIO && !v.display_audio) return;
    const int current = type == AVMEDIA_TYPE_VIDEO ? is->video_stream : is->audio_stream;
    const int next = next_stream_of_kind(is, type, current);
    if (next < 0) return;
    WorkerLog("Switch %s stream from #%d to #%d", av_get_media_type_string(type), current, next);
    // The old stream is closed before the new one opens and is not brought back if that fails.
    stream_component_close(is, current);
    if (stream_component_open(is, next) < 0) WorkerLog("stream #%d cannot be opened", next);
}

// The next subtitle stream of the video stream's program; after the last none (-1).
static int next_subtitle_stream(const InputState* is) {
    const AVFormatContext* ic = is->ic;
    if (!ic) return -1;
    const AVProgram* program = is->video_stream >= 0
                                   ? av_find_program_from_stream(const_cast<AVFormatContext*>(ic),
                                                                 nullptr, is->video_stream)
                                   : nullptr;
    const int count = program ? int(program->nb_stream_indexes) : int(ic->nb_streams);
    // With no subtitle running, the first subtitle stream counts as next. The search does not wrap
    // round: with subtitle streams 3 and 4, repeated calls go from none to 3, to 4 and back to
    // none.
    bool after_current = is->subtitle_stream < 0;
    for (int i = 0; i < count; ++i) {
        const int index = program ? int(program->stream_index[i]) : i;
        if (index == is->subtitle_stream) {
            after_current = true;
            continue;
        }
        if (after_current && ic->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            return index;
    }
    return -1;
}

static void cycle_subtitle_stream(InputState* is) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    if (is->realtime || v.player_mode) return;
    const int current = is->subtitle_stream;
    const int next = next_subtitle_stream(is);
    // They can be equal only when both are -1: no subtitle is running and there is none to turn
    // on.
    if (next == current) return;
    WorkerLog("Switch subtitle stream from #%d to #%d", current, next);
    if (current >= 0) stream_component_close(is, current);
    if (next >= 0 && stream_component_open(is, next) < 0)
        WorkerLog("stream #%d cannot be opened", next);
}

static void reopen_video_stream(InputState* is) {
    // Kept in a local, so that the reopening does not depend on what closing does to
    // is->video_stream.
    const int current = is->video_stream;
    if (current < 0) return;
    stream_component_close(is, current);
    if (stream_component_open(is, current) < 0) WorkerLog("stream #%d cannot be opened", current);
}

static void handle_key(InputState* is, SDLKey key) {
    switch (key) {
        // Escape and q do not end the program; they share the full-screen switch with f.
        case SDLK_ESCAPE:
        case SDLK_f:
        case SDLK_q:
            toggle_full_screen(is);
            break;
        case SDLK_p:
        case SDLK_SPACE:
            toggle_pause(is);
            // Drops a step still waiting, so that resumed playback runs on and does not stop after
            // one picture.
            is->step = 0;
            break;
        case SDLK_s:
            // A step needs playback to run. Pressed while playing, the key sets just the flag, and
            // playback pauses after the next picture.
            if (is->pause_request) toggle_pause(is);
            is->step = 1;
            break;
        case SDLK_a:
            cycle_stream(is, AVMEDIA_TYPE_AUDIO);
            break;
        case SDLK_v:
            reopen_video_stream(is);
            break;
        case SDLK_t:
            cycle_subtitle_stream(is);
            break;
        case SDLK_c:
            // Video goes first: audio and subtitles are then chosen from the program of the new
            // video stream.
            cycle_stream(is, AVMEDIA_TYPE_VIDEO);
            cycle_stream(is, AVMEDIA_TYPE_AUDIO);
            cycle_subtitle_stream(is);
            break;
        default:
            break;
    }
}

static void note_mouse() {
    if (g_display.cursor_hidden) SDL_ShowCursor(1);
    g_display.cursor_hidden = false;
    g_display.last_mouse_motion = now_seconds();
}

// Takes the first way that fits: pictures served untimed without a window, nothing for windowless
// checks, nothing before a display mode is set or during a pause, and otherwise the timed display.
// Passes that do nothing leave the remaining time as the loop set it. A forced refresh gets
// through a pause, so an uncovered window can be redrawn.
void event_loop_idle_pass(InputState* is, double* remaining_time) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    // Beside the checks pictures reach SDI output only through the offer.
    if (v.sdi_output && v.analyse_video) SendOfferedSdiOutputPicture(&m_vontrix_decoder, is);
    if (!v.display_video && (v.single_frame_run || v.sdi_output)) {
        serve_queued_picture(is, remaining_time);
    } else if (!v.display_video && v.analyse_video) {
        // Pictures go from the decoder to the checks; nothing to show.
    } else if (is->display_mode < 0 || (is->pause_request && !g_display.force_refresh)) {
        // Nothing to show yet, or paused.
    } else {
        update_display_status(is, remaining_time);
    }
}

// Returns false only on the quit events, after do_exit has been called; that ends run_event_loop.
bool handle_event_loop_event(InputState* is, const SDL_Event& event) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    switch (event.type) {
        case SDL_QUIT:
        case kEventQuit:
            do_exit(is, 0);
            return false;
        case kEventAllocPicture:
            allocate_display_picture(is);
            break;
        // Pushed control events take the same path as the keys, but without the keys' condition of
        // an open window.
        case kEventTogglePause:
            handle_key(is, SDLK_p);
            break;
        case kEventReopenVideo:
            handle_key(is, SDLK_v);
            break;
        case SDL_KEYDOWN:
            if (v.display_video && g_screen) handle_key(is, event.key.keysym.sym);
            break;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
            note_mouse();
            break;
        case SDL_VIDEOEXPOSE:
            g_display.force_refresh = true;
            break;
        case SDL_VIDEORESIZE:
            if (v.display_video) {
                int w = 0, h = 0;
                resized_mode_size(event.resize.w, event.resize.h, &w, &h);
                g_screen = SDL_SetVideoMode(w, h, 0, kVideoModeFlags | SDL_RESIZABLE);
                if (!g_screen) {
                    av_log(nullptr, AV_LOG_FATAL, "Failed to set video mode\n");
                    do_exit(is, 1);
                }
                // The size granted becomes both the display area and the last window size, which
                // choose_window_size goes back to when full screen is left.
                is->width = g_display.window_width = g_screen->w;
                is->height = g_display.window_height = g_screen->h;
                g_display.force_refresh = true;
            }
            break;
        default:
            break;
    }
    return true;
}

void run_event_loop(InputState* is) {
    // As long as no video mode was set, SDL reports the desktop's size here; later it would be the
    // window's. That is why it is read before the loop.
    if (const SDL_VideoInfo* info = SDL_GetVideoInfo()) {
        g_display.screen_width = info->current_w;
        g_display.screen_height = info->current_h;
    }
    double remaining = 0;
    for (;;) {
        SDL_Event event;
        SDL_PumpEvents();
        // Takes an event without waiting for one, so the idle passes run in between.
        // SDL_PeepEvents does not gather new input itself, hence the pump before the loop and
        // again at the end of each pass.
        while (!SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ALLEVENTS)) {
            if (!g_display.cursor_hidden && g_screen &&
                now_seconds() - g_display.last_mouse_motion > kCursorHideSeconds) {
                SDL_ShowCursor(0);
                g_display.cursor_hidden = true;
            }
            // Sleeps for the time the pass before left over, so a picture due in 4 ms is looked at
            // again after about 4 ms.
            if (remaining > 0)
                std::this_thread::sleep_for(
                    std::chrono::microseconds(static_cast<int64_t>(remaining * 1e6)));
            // The upper bound for a pass that asks for nothing sooner: 10 ms keeps an idle loop
            // from spinning and still answers keys quickly.
            remaining = 0.01;
            event_loop_idle_pass(is, &remaining);
            SDL_PumpEvents();
        }
        if (!handle_event_loop_event(is, event)) return;
    }
}
