/*
 * Turns each picture handed over into frames in the card's output buffer. SendPictureToSdiOutput
 * runs the steps in order: OpenSdiOutput attaches the card and sets up the picture buffers and
 * repeat pattern, ScaleSdiOutputPicture fills those buffers, and WriteSdiOutputFrame queues them
 * under running frame numbers. The state between calls lives in d->m_DektecDeviceOut, which has no
 * lock here, so these steps belong on one thread. Pictures from another thread pass through the
 * offer in InputState, guarded by pictq_mutex.
 */
#include "SdiOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "AnalysisPicture.h"
#include "PacketQueue.h"
#include "WorkerDecoder.h"
#include "platform/SdiFormat.h"

using namespace vontrix::platform;

namespace {

constexpr int kFirstOutputFormat = 1;
constexpr int kLastOutputFormat = kSdiFormatCount - 1;
constexpr int kFirst3gFormat = 19;  // 1080p 50-60 go out as 3G-SDI
constexpr int kFirstHdFormat = 3;   // below: standard definition
constexpr int32_t kVideoDataType = kFrameDataUyvy8;
constexpr int32_t kPartWhole = 1;  // a progressive frame, or field 1
constexpr int32_t kPartField2 = 2;
constexpr uint8_t kBlackChroma = 0x80;  // 8-bit video levels
constexpr uint8_t kBlackLuma = 0x10;
constexpr double kErrorStoreInterval = 1.0;  // seconds between two stored output errors

// The I/O standard the frame buffer is configured with for a format index.
int32_t outputIoStandard(int32_t format_index) {
    // Indices 1 and 2 give SD, 3 to 18 HD, and 19 upwards 3G.
    if (format_index >= kFirst3gFormat) return kIoStandard3gSdi;
    if (format_index < kFirstHdFormat) return kIoStandardSdi;
    return kIoStandardHdSdi;
}

// A card that stays away would otherwise store its error with every picture.
void storeOutputError(WorkerDecoder* d, int32_t code) {
    // Both error codes share this one time, so a second error within the interval is dropped even
    // if its code differs.
    DektecDevice& out = d->m_DektecDeviceOut;
    const double now = now_seconds();
    if (now - out.m_last_output_error < kErrorStoreInterval) return;
    out.m_last_output_error = now;
    Vontrix_SetError(d->key, code, 1);
}

// Releases what a failed opening attached, so that the next picture starts afresh.
void releaseOutput(DektecDevice& out) {
    // The frame buffer was attached through the device, so it is let go first.
    out.m_DtMatrixFrmBuf.detach();
    out.m_DtDevice.detach();
}

}  // namespace

// Going from 25 to 30 the difference is 5, so entries 0, 5, 10, 15 and 20 become 2 and the sum is
// 30. Going from 50 to 25, each even entry becomes 0 and the sum is 25.
std::vector<int32_t> SdiRepeatPattern(AVRational input_rate, int32_t output_rate) {
    // Integer division: 30000/1001 counts as 29. The lower limit of 1 keeps the pattern from being
    // empty, which WriteSdiOutputFrame indexes.
    const int32_t in = input_rate.den == 0 ? kSdiOutputDefaultInputRate
                                           : std::max(1, input_rate.num / input_rate.den);
    std::vector<int32_t> pattern(in, 1);
    const int64_t diff = int64_t(output_rate) - in;
    if (diff == 0) return pattern;
    const int64_t steps = std::llabs(diff);
    std::vector<bool> adjusted(in, false);
    for (int64_t i = 0; i <= steps; ++i) {
        // Whole part of i x in / |diff|, exact in integers.
        const int64_t at = i * in / steps;
        // The last i gives exactly in, one past the end. An entry moves at most once, so values
        // stay between 0 (picture skipped) and 2.
        if (at >= in || adjusted[at]) continue;
        adjusted[at] = true;
        pattern[at] += diff > 0 ? 1 : -1;
    }
    return pattern;
}

// The buffer must be attached before it is configured, and configured before it starts. On failure
// whatever was attached stays so; OpenSdiOutput releases it.
int32_t AttachToSdiOutputMatrix(DektecDevice& device, int32_t format_index) {
    if (format_index < kFirstOutputFormat || format_index > kLastOutputFormat)
        return kCardKitInvalidArgument;
    CardKitFrameBuffer& fb = device.m_DtMatrixFrmBuf;
    int32_t rc = fb.attachToOutput(device.m_DtDevice, device.m_device_port);
    std::printf("m_DtMatrixFrmBuf.AttachToOutput %s\n", cardKitResultText(rc));
    WorkerLog("m_DtMatrixFrmBuf.AttachToOutput: %s", cardKitResultText(rc));
    if (rc != kCardKitOk) return rc;
    rc = fb.setIoConfig(kIoConfigIoStandard, outputIoStandard(format_index),
                        sdiFormat(format_index).outputCode);
    if (rc != kCardKitOk) return rc;
    return fb.start(1);
}

// Called for each picture, so it returns at once when attached. After a failure m_output_attached
// is still 0 and the next picture tries again.
int32_t OpenSdiOutput(WorkerDecoder* d) {
    DektecDevice& out = d->m_DektecDeviceOut;
    if (out.m_output_attached) return 0;

    WorkerLog("-> DekTec_AttachToOutputDevice");
    const VontrixRawInputParameter& raw = d->raw_input;
    // The connect step and AttachToSdiOutputMatrix get only this struct, so it is filled from the
    // job's parameters first.
    std::memcpy(out.key, d->key, sizeof out.key);
    out.m_device_type = raw.output_card_type;
    out.m_device_serial = static_cast<int64_t>(raw.output_serial);
    out.m_device_port = raw.output_port;
    out.m_sdi_mode = raw.output_format_index;
    const SdiFormat& format = sdiFormat(out.m_sdi_mode);
    out.m_output_rate = format.frameRate();

    int32_t rc = ConnectToDekTecDevice(out, false);
    WorkerLog("<- DekTec_AttachToOutputDevice: ret = %d", rc);
    if (rc != kCardKitOk) {
        releaseOutput(out);
        storeOutputError(d, kErrorCannotConnectToOutputDevice);
        return rc;
    }
    WorkerLog("-> AttachToSdiOutputMatrix");
    rc = AttachToSdiOutputMatrix(out, out.m_sdi_mode);
    WorkerLog("<- AttachToSdiOutputMatrix: ret = %d", rc);
    if (rc != kCardKitOk) {
        releaseOutput(out);
        storeOutputError(d, kErrorInvalidOutputFormat);
        return rc;
    }
    out.m_output_attached = 1;

    WorkerLog("-> SdiOutputFrameAllocate");
    out.m_output_width = format.activeWidth();
    out.m_output_height = format.height();
    // uyvy422, two bytes a pixel: black until the first picture is scaled in.
    const size_t bytes = size_t(out.m_output_width) * 2 * out.m_output_height;
    out.m_output_picture.resize(bytes);
    for (size_t i = 0; i < bytes; i += 2) {
        out.m_output_picture[i] = kBlackChroma;
        out.m_output_picture[i + 1] = kBlackLuma;
    }
    // Same size as the output picture and black as well; just the interlaced formats fill and send
    // it.
    out.m_field_picture = out.m_output_picture;
    WorkerLog("<- SdiOutputFrameAllocate");
    WorkerLog("*** Attached To Card and Matrix Buffer ***");

    // Without an open video stream the rate stays 0/0, which SdiRepeatPattern takes as the default
    // rate.
    AVRational in{0, 0};
    if (InputState* is = d->m_is; is && is->ic && is->video_st)
        in = av_guess_frame_rate(is->ic, is->video_st, nullptr);
    out.m_repeat_pattern = SdiRepeatPattern(in, out.m_output_rate);
    out.m_next_output_frame = 0;
    out.m_pattern_position = 0;
    return 0;
}

int32_t ScaleSdiOutputPicture(WorkerDecoder* d, InputState*, const AVFrame* source) {
    DektecDevice& out = d->m_DektecDeviceOut;
    const int w = out.m_output_width, h = out.m_output_height;
    // Made anew for each picture and freed below, so the source may change size or pixel format
    // between pictures. A null source ends in the same -1 as a failed context.
    SwsContext* sws =
        source ? sws_getContext(source->width, source->height,
                                static_cast<AVPixelFormat>(source->format), w, h,
                                AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr)
               : nullptr;
    if (!sws) {
        std::fprintf(stderr, "Cannot initialize the conversion context\n");
        return -1;
    }
    // SDI carries video levels: a full-range source is brought to them.
    int *inv = nullptr, *table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    // Only the two range flags are changed, source full and output limited; the matrices and
    // picture controls go back as they were read. If they cannot be read, the picture is scaled
    // with the scaler's defaults.
    if (vontrix::worker::isFullRangeFrame(source) &&
        sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast,
                                 &saturation) >= 0)
        sws_setColorspaceDetails(sws, inv, 1, table, 0, brightness, contrast, saturation);
    uint8_t* dst[4] = {out.m_output_picture.data(), nullptr, nullptr, nullptr};
    int dst_pitch[4] = {w * 2, 0, 0, 0};
    sws_scale(sws, source->data, source->linesize, 0, source->height, dst, dst_pitch);
    sws_freeContext(sws);

    if (sdiFormat(out.m_sdi_mode).interlaced) {
        // The card takes field 1 (even rows) and field 2 (odd rows) as two halves.
        const size_t pitch = size_t(w) * 2;
        // With 1080 rows, row 2 goes to row 1 of the first half and row 3 to row 541, the second
        // row of the lower half.
        for (int i = 0; i < h / 2; ++i) {
            std::memcpy(&out.m_field_picture[i * pitch], &out.m_output_picture[2 * i * pitch],
                        pitch);
            std::memcpy(&out.m_field_picture[(h / 2 + i) * pitch],
                        &out.m_output_picture[(2 * i + 1) * pitch], pitch);
        }
    }
    return 0;
}

// The repeat pattern fits the nominal rates; the drift correction takes up what is left between
// the input's real pace and the card's clock.
int32_t WriteSdiOutputFrame(WorkerDecoder* d, InputState*) {
    DektecDevice& out = d->m_DektecDeviceOut;
    CardKitFrameBuffer& fb = out.m_DtMatrixFrmBuf;
    const int32_t bytes = static_cast<int32_t>(out.m_output_picture.size());
    int64_t cur = 0;
    int32_t frames = 0;
    fb.getCurFrame(&cur);
    fb.getBufferInfo(&frames);
    // With n at 0 both limits below are 0, so any difference makes the counter jump to the card's
    // current frame.
    const int64_t n = std::max(frames, 0);

    // Keep half a buffer of lead over the card: one frame more or less while the lead drifts
    // by a quarter, a jump back to half a buffer once it drifts by half.
    const int64_t drift = n / 2 + cur - out.m_next_output_frame;
    int32_t adjust = 0;
    if (std::llabs(drift) > n / 4) adjust = drift > 0 ? 1 : -1;
    if (std::llabs(drift) > n / 2) {
        out.m_next_output_frame = cur + n / 2;
        // The jump has already restored the lead, so a correction on top would disturb it.
        adjust = 0;
    }

    const bool interlaced = sdiFormat(out.m_sdi_mode).interlaced != 0;
    const int32_t repeats = out.m_repeat_pattern.empty()
                                ? 1 + adjust
                                : out.m_repeat_pattern[out.m_pattern_position] + adjust;
    // Repeats can be 0 or, with a correction of -1, even -1; the picture is then not written at
    // all.
    for (int32_t k = 0; k < repeats; ++k) {
        int32_t rc;
        if (interlaced) {
            fb.writeVideo(out.m_next_output_frame, out.m_field_picture.data(), bytes, kPartWhole,
                          kVideoDataType);
            rc = fb.writeVideo(out.m_next_output_frame, out.m_field_picture.data() + bytes / 2,
                               bytes / 2, kPartField2, kVideoDataType);
        } else {
            rc = fb.writeVideo(out.m_next_output_frame, out.m_output_picture.data(), bytes,
                               kPartWhole, kVideoDataType);
        }
        // The number advances only after a successful write. After a failed one the buffer is
        // restarted and the next write reuses the same number.
        if (rc == kCardKitOk) {
            ++out.m_next_output_frame;
        } else {
            fb.start(1);
        }
        std::printf("m_DtMatrixFrmBuf.WriteVideo :%s\n", cardKitResultText(rc));
    }
    // Advances once per picture, also when none was written, so the pattern stays in step with the
    // input.
    if (!out.m_repeat_pattern.empty() && ++out.m_pattern_position >= out.m_repeat_pattern.size())
        out.m_pattern_position = 0;
    return 0;
}

// A failed opening returns before the time stamp is noted, so the same picture can be tried again.
// If scaling fails, the picture already in the buffer is written once more, black if there was
// none yet.
void SendPictureToSdiOutput(WorkerDecoder* d, InputState* is, const AVFrame* source, double pts) {
    DektecDevice& out = d->m_DektecDeviceOut;
    if (OpenSdiOutput(d) != 0) return;
    // NaN never equals itself: pictures without a time stamp are all written.
    if (pts == out.m_last_written_pts) return;
    ScaleSdiOutputPicture(d, is, source);
    WriteSdiOutputFrame(d, is);
    out.m_last_written_pts = pts;
}

void KeepSdiOutputPicture(AVFrame** slot, const AVFrame* frame) {
    if (!*slot) *slot = av_frame_alloc();
    if (!*slot) return;
    // av_frame_ref expects an empty destination; without this the old picture's buffers would
    // leak. If the new reference fails, the slot is left empty rather than with the old picture.
    av_frame_unref(*slot);
    if (av_frame_ref(*slot, frame) < 0) av_frame_unref(*slot);
}

void OfferSdiOutputPicture(InputState* is, const AVFrame* frame, double pts) {
    std::lock_guard<std::mutex> lock(is->pictq_mutex);
    KeepSdiOutputPicture(&is->sdi_offer, frame);
    is->sdi_offer_pts = pts;
}

// The lock covers just the hand-over, so the video thread does not wait while the picture is
// scaled and written. Picture and time stamp are taken together and so belong to each other.
void SendOfferedSdiOutputPicture(WorkerDecoder* d, InputState* is) {
    AVFrame* picture = av_frame_alloc();
    if (!picture) return;
    double pts = NAN;
    {
        std::lock_guard<std::mutex> lock(is->pictq_mutex);
        // Moving empties the offer, so a picture is sent at most once; with nothing new, buf[0]
        // stays null and the call ends without writing.
        if (is->sdi_offer) av_frame_move_ref(picture, is->sdi_offer);
        pts = is->sdi_offer_pts;
    }
    if (picture->buf[0]) SendPictureToSdiOutput(d, is, picture, pts);
    av_frame_free(&picture);
}
