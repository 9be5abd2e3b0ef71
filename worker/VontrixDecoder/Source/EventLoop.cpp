#include "EventLoop.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "PacketQueue.h"
#include "StatusLine.h"
#include "VontrixConsole.h"
#include "WorkerDecoder.h"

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
    r.w = std::max(w, 1);
    r.h = std::max(h, 1);
    return r;
}

void resized_mode_size(int width, int height, int* mode_width, int* mode_height) {
    *mode_width = std::min(width + width % 16, kMaxWindowWidth);
    *mode_height = height + height % 8;
}

bool display_is_dummy() {
    char name[32] = {};
    return SDL_VideoDriverName(name, sizeof name) && std::strcmp(name, "dummy") == 0;
}

namespace {

SDL_Surface* g_screen = nullptr;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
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
    double last_pts = NAN;        // time stamp of the picture shown last
    double last_duration = 0.04;  // its distance to the one before
    bool force_refresh = false;
    bool cursor_hidden = false;
    double last_mouse_motion = 0;
    int window_width = 0, window_height = 0;  // last window size
    int screen_width = 0, screen_height = 0;  // full-screen size
};
DisplayState g_display;

int open_video_window(InputState* is, bool force, int width, int height) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    if (!v.display_video) return 0;
    if (is->full_screen && g_display.screen_width > 0) {
        width = g_display.screen_width;
        height = g_display.screen_height;
    } else if (g_display.window_width > 0 && g_display.window_height > 0) {
        width = g_display.window_width;
        height = g_display.window_height;
    } else if (width <= 0 || height <= 0) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    width = std::min(width, kMaxWindowWidth);
    if (!force && g_screen && g_screen->w == width && g_screen->h == height) return 0;
    Uint32 flags = kVideoModeFlags | (is->full_screen ? SDL_FULLSCREEN : SDL_RESIZABLE);
    if (v.embedded_video_output) flags = kVideoModeFlags | SDL_RESIZABLE | SDL_NOFRAME;
    g_screen = SDL_SetVideoMode(width, height, 0, flags);
    if (!g_screen) {
        av_log(nullptr, AV_LOG_FATAL, "SDL: could not set video mode - exiting\n");
        return -1;
    }
    SDL_WM_SetCaption(LoggableInputName(is->filename).c_str(), nullptr);
    is->width = g_screen->w;
    is->height = g_screen->h;
    return 0;
}

void display_picture(InputState* is, PictureQueueEntry* vp) {
    if (m_vontrix_decoder.vontrix.single_frame_run) serve_single_frames(&m_vontrix_decoder, is, vp);
    if (!m_vontrix_decoder.vontrix.display_video || !vp->overlay || !g_screen) return;
    const DisplayRect r = fit_display_rect(
        is->xleft, is->ytop, is->width, is->height, vp->frame_width ? vp->frame_width : vp->width,
        vp->frame_height ? vp->frame_height : vp->height, vp->sar);
    SDL_Rect rect{static_cast<Sint16>(r.x), static_cast<Sint16>(r.y), static_cast<Uint16>(r.w),
                  static_cast<Uint16>(r.h)};
    SDL_DisplayYUVOverlay(vp->overlay, &rect);
}

}  // namespace

void push_worker_event(int type, InputState* is) {
    SDL_Event event{};
    event.type = static_cast<Uint8>(type);
    event.user.data1 = is;
    SDL_PushEvent(&event);
}

void free_display_overlay(PictureQueueEntry* e) {
    if (e->overlay) SDL_FreeYUVOverlay(e->overlay);
    e->overlay = nullptr;
}

void allocate_display_picture(InputState* is) {
    PictureQueueEntry* vp = &is->pictq[is->write_index];
    free_display_overlay(vp);
    if (m_vontrix_decoder.vontrix.display_video && !display_is_dummy()) {
        if (open_video_window(is, false, vp->width, vp->height) < 0) do_exit(is, 1);
        vp->overlay = SDL_CreateYUVOverlay(vp->width, vp->height, SDL_YV12_OVERLAY, g_screen);
        if (!vp->overlay || vp->overlay->pitches[0] < vp->width) {
            av_log(nullptr, AV_LOG_FATAL,
                   "Error: the video system does not support an image\nsize of %dx%d pixels. Try "
                   "using -lowres or -vf \"scale=w:h\"\nto reduce the image size.\n",
                   vp->width, vp->height);
            do_exit(is, 1);
        }
    }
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
    const double diff = clock_time(&is->vidclk) - master_clock_time(is);
    const double threshold = std::clamp(delay, 0.04, 0.1);
    if (std::isnan(diff) || std::fabs(diff) >= is->frame_duration_limit) return delay;
    if (diff <= -threshold) return std::max(0.0, delay + diff);
    if (diff >= threshold && delay > 0.1) return delay + diff;
    if (diff >= threshold) return 2 * delay;
    return delay;
}

// Distance from the picture shown last to this one.
double picture_delay(const InputState* is, const PictureQueueEntry* vp) {
    double d = vp->pts - g_display.last_pts;
    if (std::isnan(d) || d <= 0 || d > is->frame_duration_limit)
        d = vp->duration > 0 && vp->duration < is->frame_duration_limit ? vp->duration
                                                                        : g_display.last_duration;
    return d;
}

void count_shown_frame() {
    const double now = now_seconds();
    if (g_display.fps_frames++ == 0) g_display.fps_start = now;
    const int elapsed = static_cast<int>(now - g_display.fps_start);
    if (elapsed >= 1) g_display.fps = double(g_display.fps_frames) / elapsed;
}

// Shows the next due picture; lowers the remaining time until one is due.
void show_due_picture(InputState* is, double* remaining_time) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(is->pictq_mutex);
            if (is->picture_count <= 0) {
                *remaining_time = std::min(*remaining_time, 0.001);
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(is->watch_dog_mutex);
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
        if (vp->serial != is->videoq.serial) {
            picture_queue_next(is);
            continue;
        }
        if (!is->pause_request) {
            const double last_duration = picture_delay(is, vp);
            const double delay = target_delay(is, last_duration);
            const double now = now_seconds();
            if (now < is->frame_timer + delay) {
                *remaining_time = std::min(*remaining_time, is->frame_timer + delay - now);
                return;
            }
            is->frame_timer += delay;
            if (delay > 0 && now - is->frame_timer > 0.1) is->frame_timer = now;
            g_display.last_duration = last_duration;
            g_display.last_pts = vp->pts;
            set_clock(&is->vidclk, vp->pts, vp->serial);
            sync_clock_to_slave(&is->extclk, &is->vidclk);
        }
        if (v.display_video && is->display_mode == 0) count_shown_frame();
        display_picture(is, vp);
        picture_queue_next(is);
        if (is->step && !is->pause_request) is->pause_request = 1;
        return;
    }
}

}  // namespace

void update_display_status(InputState* is, double* remaining_time) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    adjust_realtime_speed(is);
    if (is->video_st) {
        if (!v.display_video || v.single_frame_run || v.analyse_video || v.sdi_output)
            g_display.force_refresh = false;
        show_due_picture(is, remaining_time);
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
    display_picture(is, &is->pictq[is->read_index]);
    picture_queue_next(is);
    *remaining_time = 0;
}

static void toggle_full_screen(InputState* is) {
    if (!m_vontrix_decoder.vontrix.embedded_video_output) {
        is->full_screen = !is->full_screen;
        if (open_video_window(is, true, 0, 0) < 0) do_exit(is, 1);
    }
    g_display.force_refresh = true;
}

static void toggle_pause(InputState* is) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    if (is->realtime || v.player_mode) return;
    if (is->pause_request) {
        // The pause time does not count as delay of the next picture.
        is->frame_timer = now_seconds();
        set_clock(&is->vidclk, clock_time(&is->vidclk), is->vidclk.serial);
    }
    is->pause_request = !is->pause_request;
    is->audclk.stopped = is->vidclk.stopped = is->extclk.stopped = is->pause_request.load();
}

static void handle_key(InputState* is, SDLKey key) {
    switch (key) {
        case SDLK_ESCAPE:
        case SDLK_f:
        case SDLK_q:
            toggle_full_screen(is);
            break;
        case SDLK_p:
        case SDLK_SPACE:
            toggle_pause(is);
            is->step = 0;
            break;
        case SDLK_s:
            if (is->pause_request) toggle_pause(is);
            is->step = 1;
            break;
        default:
            // Stream cycling and reopening are not offered by this worker.
            break;
    }
}

static void note_mouse() {
    if (g_display.cursor_hidden) SDL_ShowCursor(1);
    g_display.cursor_hidden = false;
    g_display.last_mouse_motion = now_seconds();
}

void run_event_loop(InputState* is) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    if (const SDL_VideoInfo* info = SDL_GetVideoInfo()) {
        g_display.screen_width = info->current_w;
        g_display.screen_height = info->current_h;
    }
    double remaining = 0;
    for (;;) {
        SDL_Event event;
        SDL_PumpEvents();
        while (!SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ALLEVENTS)) {
            if (!g_display.cursor_hidden && g_screen &&
                now_seconds() - g_display.last_mouse_motion > kCursorHideSeconds) {
                SDL_ShowCursor(0);
                g_display.cursor_hidden = true;
            }
            if (remaining > 0)
                std::this_thread::sleep_for(
                    std::chrono::microseconds(static_cast<int64_t>(remaining * 1e6)));
            remaining = 0.01;
            if (!v.display_video && (v.single_frame_run || v.sdi_output)) {
                serve_queued_picture(is, &remaining);
            } else if (!v.display_video && v.analyse_video) {
                // Pictures go from the decoder to the checks; nothing to show.
            } else if (is->display_mode < 0 || (is->pause_request && !g_display.force_refresh)) {
                // Nothing to show yet, or paused.
            } else {
                update_display_status(is, &remaining);
            }
            SDL_PumpEvents();
        }
        switch (event.type) {
            case SDL_QUIT:
            case kEventQuit:
                do_exit(is, 0);
                return;
            case kEventAllocPicture:
                allocate_display_picture(is);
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
                    is->width = g_display.window_width = g_screen->w;
                    is->height = g_display.window_height = g_screen->h;
                    g_display.force_refresh = true;
                }
                break;
            default:
                break;
        }
    }
}
