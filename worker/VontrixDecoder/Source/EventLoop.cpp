#include "EventLoop.h"

#include <SDL/SDL.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "PacketQueue.h"
#include "VontrixConsole.h"
#include "WorkerDecoder.h"

namespace {

SDL_Surface* g_screen = nullptr;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kMaxWindowWidth = 16383;

// The dummy video driver (no display, as on a server) shows nothing, and its 8-bit screen
// takes no YUV overlay: pictures are paced and dropped without a window.
bool display_is_dummy() {
    char name[32] = {};
    return SDL_VideoDriverName(name, sizeof name) && std::strcmp(name, "dummy") == 0;
}

int open_video_window(InputState* is, int width, int height) {
    if (!m_vontrix_decoder.vontrix.display_video) return 0;
    if (width <= 0 || height <= 0) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    width = std::min(width, kMaxWindowWidth);
    if (g_screen && g_screen->w == width && g_screen->h == height) return 0;
    g_screen = SDL_SetVideoMode(width, height, 0,
                                SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL | SDL_RESIZABLE);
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
    SDL_Rect rect{0, 0, static_cast<Uint16>(g_screen->w), static_cast<Uint16>(g_screen->h)};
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
        if (open_video_window(is, vp->width, vp->height) < 0) do_exit(is, 1);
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

void update_display_status(InputState* is, double* remaining_time) {
    int count;
    {
        std::lock_guard<std::mutex> lock(is->pictq_mutex);
        count = is->picture_count;
    }
    if (count <= 0) {
        *remaining_time = std::min(*remaining_time, 0.001);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(is->watch_dog_mutex);
        is->watch_dog_display_waiting_time_ms = 0;
    }
    const RunSettings& v = m_vontrix_decoder.vontrix;
    PictureQueueEntry* vp = &is->pictq[is->read_index];
    if (!(v.analyse_video && !v.status_output) && !is->pause_request) {
        // Played at the pictures' own pace: each is due one frame duration after the last.
        double delay =
            vp->duration > 0 && vp->duration < is->frame_duration_limit ? vp->duration : 0.04;
        double now = now_seconds();
        if (is->frame_timer == 0) is->frame_timer = now;
        if (now < is->frame_timer + delay) {
            *remaining_time = std::min(*remaining_time, is->frame_timer + delay - now);
            return;
        }
        is->frame_timer += delay;
        if (now - is->frame_timer > 0.1) is->frame_timer = now;
        set_clock(&is->vidclk, vp->pts, vp->serial);
    }
    display_picture(is, vp);
    picture_queue_next(is);
    *remaining_time = 0.01;
}

// A single-frame run without a window takes each picture as it comes, untimed.
static void serve_queued_picture(InputState* is, double* remaining_time) {
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(is->pictq_mutex);
        idle = is->video_stream < 0 || is->picture_count <= 0;
    }
    // An idle decoder still takes its next request (it may need a seek to get pictures).
    if (idle) return serve_single_frames(&m_vontrix_decoder, is, nullptr);
    display_picture(is, &is->pictq[is->read_index]);
    picture_queue_next(is);
    *remaining_time = 0;
}

void run_event_loop(InputState* is) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    double remaining = 0;
    for (;;) {
        SDL_Event event;
        SDL_PumpEvents();
        while (!SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ALLEVENTS)) {
            if (remaining > 0)
                std::this_thread::sleep_for(
                    std::chrono::microseconds(static_cast<int64_t>(remaining * 1e6)));
            remaining = 0.01;
            if (!v.display_video && v.single_frame_run) {
                serve_queued_picture(is, &remaining);
            } else if (!v.display_video && v.analyse_video && !v.sdi_output) {
                // Pictures go from the decoder to the checks; nothing to show.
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
            case SDL_VIDEORESIZE:
                if (v.display_video) {
                    int w = std::min(event.resize.w + event.resize.w % 16, kMaxWindowWidth);
                    int h = event.resize.h + event.resize.h % 8;
                    g_screen = SDL_SetVideoMode(
                        w, h, 0, SDL_HWSURFACE | SDL_RESIZABLE | SDL_ASYNCBLIT | SDL_HWACCEL);
                    if (!g_screen) {
                        av_log(nullptr, AV_LOG_FATAL, "Failed to set video mode\n");
                        do_exit(is, 1);
                    }
                    is->width = g_screen->w;
                    is->height = g_screen->h;
                }
                break;
            default:
                break;
        }
    }
}
