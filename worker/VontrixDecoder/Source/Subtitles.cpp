/*
 * Decodes subtitle packets on a separate thread and passes the results, timed in seconds, to the
 * display through a short bounded queue. subtitle_open publishes the state and starts the thread;
 * show_subtitle frees what has ended, which makes room for the thread again, and draws or returns
 * what is due. subtitle_close unpublishes the state first, then stops the thread and frees the
 * rest. Where both mutexes are held, g_state_mutex is taken before the queue's own; the reverse
 * order could deadlock.
 */
#include "Subtitles.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "PacketQueue.h"
#include "StreamComponent.h"
#include "WorkerDecoder.h"

// Copies share the rectangles inside sub and no destructor frees them, so an entry that leaves the
// queue must pass through free_entry exactly once.
struct SubtitleEntry {
    AVSubtitle sub{};
    double start = 0, end = 0;  // seconds
};

struct SubtitleState {
    AVCodecContext* avctx = nullptr;
    std::thread thread;
    std::mutex mutex;  // guards queue
    std::condition_variable room;
    std::deque<SubtitleEntry> queue;
};

namespace {

// Guards InputState::subtitles against its closing while the display looks at it.
std::mutex g_state_mutex;

void free_entry(SubtitleEntry* e) { avsubtitle_free(&e->sub); }

void subtitle_thread(InputState* is, SubtitleState* s) {
    for (;;) {
        AVPacket* pkt = nullptr;
        int serial = 0;
        if (packet_queue_get(&is->subtitleq, &pkt, true, &serial) < 0) return;
        if (is_flush_packet(pkt)) {
            avcodec_flush_buffers(s->avctx);
            std::lock_guard<std::mutex> lock(s->mutex);
            for (SubtitleEntry& e : s->queue) free_entry(&e);
            s->queue.clear();
            continue;
        }
        SubtitleEntry e;
        int got = 0;
        const int ret = avcodec_decode_subtitle2(s->avctx, &e.sub, &got, pkt);
        av_packet_free(&pkt);
        if (ret < 0 || !got) continue;
        // A pts of 5,000,000 with display times 200 and 2000 gives 5.2 s to 7.0 s; without a pts
        // the times count from 0.
        const double pts = e.sub.pts != AV_NOPTS_VALUE ? e.sub.pts / double(AV_TIME_BASE) : 0.0;
        e.start = pts + e.sub.start_display_time / 1000.0;
        e.end = pts + e.sub.end_display_time / 1000.0;
        std::unique_lock<std::mutex> lock(s->mutex);
        // The abort flag is part of the condition because after closing begins the display no
        // longer empties the queue, and a full one would block the join.
        s->room.wait(lock, [&] {
            return int(s->queue.size()) < kSubtitleQueueSize || is->subtitleq.aborted;
        });
        if (is->subtitleq.aborted) {
            free_entry(&e);
            return;
        }
        s->queue.push_back(e);
    }
}

// BT.601 studio range from full-range RGB.
void rgb_to_yuv(int r, int g, int b, int* y, int* u, int* v) {
    *y = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
    *u = (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
    *v = (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
}

// Adding 127 rounds to the nearest value: 235 over 16 at alpha 128 gives 32239 / 255 = 126.
uint8_t mix(uint8_t under, int over, int alpha) {
    return static_cast<uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
}

}  // namespace

int subtitle_open(InputState* is, int stream_index) {
    AVStream* st = is->ic->streams[stream_index];
    auto* s = new SubtitleState();
    const int ret = open_stream_decoder(is, st, &s->avctx);
    if (ret < 0) {
        delete s;
        return ret;
    }
    st->discard = AVDISCARD_DEFAULT;
    packet_queue_start(&is->subtitleq);
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        is->subtitles = s;
        is->subtitle_stream = stream_index;
    }
    s->thread = std::thread(subtitle_thread, is, s);
    return 0;
}

void subtitle_close(InputState* is) {
    SubtitleState* s = nullptr;
    {
        // Display calls hold this mutex for as long as they use the state, so once the pointer is
        // cleared none of them can still reach it. A second close finds null and returns.
        std::lock_guard<std::mutex> lock(g_state_mutex);
        s = is->subtitles;
        if (!s) return;
        is->subtitles = nullptr;
    }
    packet_queue_abort(&is->subtitleq);
    {
        // Holding the mutex keeps the wake-up from falling between the thread's check of the abort
        // flag and its wait, where it would be lost.
        std::lock_guard<std::mutex> lock(s->mutex);
        s->room.notify_all();
    }
    if (s->thread.joinable()) s->thread.join();
    packet_queue_flush(&is->subtitleq);
    for (SubtitleEntry& e : s->queue) free_entry(&e);
    avcodec_free_context(&s->avctx);
    delete s;
    if (is->ic && is->subtitle_stream >= 0)
        is->ic->streams[is->subtitle_stream]->discard = AVDISCARD_ALL;
    is->subtitle_stream = -1;
}

int queued_subtitles(InputState* is) {
    std::lock_guard<std::mutex> state(g_state_mutex);
    if (!is->subtitles) return 0;
    std::lock_guard<std::mutex> lock(is->subtitles->mutex);
    return int(is->subtitles->queue.size());
}

SubtitleShown show_subtitle(InputState* is, double pts, YuvPicture* picture) {
    SubtitleShown shown;
    std::lock_guard<std::mutex> state(g_state_mutex);
    SubtitleState* s = is->subtitles;
    // Comparisons with NaN are false, so without this test a picture with no time would show the
    // front entry whatever its start.
    if (!s || std::isnan(pts)) return shown;
    std::lock_guard<std::mutex> lock(s->mutex);
    while (!s->queue.empty() && s->queue.front().end < pts) {
        free_entry(&s->queue.front());
        s->queue.pop_front();
        s->room.notify_all();
    }
    // Only the front entry is considered: a later one that overlaps it waits until the front has
    // ended.
    if (s->queue.empty() || s->queue.front().start > pts) return shown;
    const AVSubtitle& sub = s->queue.front().sub;
    shown.due = true;
    for (unsigned i = 0; i < sub.num_rects; i++) {
        const AVSubtitleRect* r = sub.rects[i];
        if (r->type == SUBTITLE_BITMAP) {
            if (picture) blend_subtitle_rect(picture, r, picture->width, picture->height);
            shown.rects++;
            continue;
        }
        const std::string text = subtitle_rect_text(r);
        if (text.empty()) continue;
        if (!shown.text.empty()) shown.text += "\n";
        shown.text += text;
    }
    return shown;
}

std::string subtitle_rect_text(const AVSubtitleRect* rect) {
    if (rect->type == SUBTITLE_TEXT && rect->text) return rect->text;
    if (rect->type != SUBTITLE_ASS || !rect->ass) return {};
    // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"; an older event line
    // starts with "Dialogue:" and has one field more before the text.
    const char* p = rect->ass;
    // The text starts after this many commas, and later commas belong to it:
    // "0,0,Default,,0,0,0,,Hello, world" gives "Hello, world". A line with too few fields gives an
    // empty text.
    int fields = 8;
    if (std::strncmp(p, "Dialogue:", 9) == 0) fields = 9;
    for (int i = 0; i < fields && p; i++) {
        p = std::strchr(p, ',');
        if (p) p++;
    }
    if (!p) return {};
    std::string text;
    // Counts open braces: "{\i1}Hi\Nyou" becomes "Hi", a line break and "you". An unclosed brace
    // drops the rest of the text, while a stray closing one is kept.
    int depth = 0;
    for (; *p; p++) {
        if (*p == '{')
            depth++;
        else if (*p == '}' && depth > 0)
            depth--;
        else if (depth > 0)
            continue;
        else if (*p == '\\' && (p[1] == 'N' || p[1] == 'n')) {
            text += '\n';
            p++;
        } else if (*p != '\r' && *p != '\n') {
            text += *p;
        }
    }
    return text;
}

void blend_subtitle_rect(YuvPicture* pic, const AVSubtitleRect* rect, int width, int height) {
    if (rect->type != SUBTITLE_BITMAP || !rect->data[0] || !rect->data[1]) return;
    const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
    for (int ry = 0; ry < rect->h; ry++) {
        const int y = rect->y + ry;
        if (y < 0 || y >= height) continue;
        for (int rx = 0; rx < rect->w; rx++) {
            const int x = rect->x + rx;
            if (x < 0 || x >= width) continue;
            const uint32_t c = palette[rect->data[0][ry * rect->linesize[0] + rx]];
            const int a = c >> 24;
            if (a == 0) continue;
            int yy, u, v;
            rgb_to_yuv(c >> 16 & 0xff, c >> 8 & 0xff, c & 0xff, &yy, &u, &v);
            uint8_t* luma = pic->planes[0] + y * pic->pitches[0] + x;
            *luma = mix(*luma, yy, a);
            // Chroma has one sample per 2 x 2 pixels: the top-left pixel sets it.
            if ((x | y) & 1) continue;
            // Pixel (4,6) sets chroma sample (2,3); its neighbours (5,6), (4,7) and (5,7) change
            // luma alone.
            uint8_t* pu = pic->planes[1] + (y / 2) * pic->pitches[1] + x / 2;
            uint8_t* pv = pic->planes[2] + (y / 2) * pic->pitches[2] + x / 2;
            *pu = mix(*pu, u, a);
            *pv = mix(*pv, v, a);
        }
    }
}
