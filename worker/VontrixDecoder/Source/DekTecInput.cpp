/*
 * Settles what a run's input carries and supplies its data. Check_DekTec_Input copies the port
 * settings into the device, connects the card unless a capture file is replayed, and lets
 * DetectInputFormat look for SDI first and ASI second. The outcome travels in m_sdi_mode and
 * m_capture, which ReadInputData later uses to choose its source. Detection on a card detaches the
 * input channel when it is done, so AttachToSdiInputChannel attaches it again and repeats the
 * detection before reception starts.
 */
#include "DekTecInput.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "AsiCapture.h"
#include "SdiCaptureReplay.h"
#include "SdiCardCapture.h"
#include "WorkerDecoder.h"
#include "platform/SdiFormat.h"

using namespace vontrix::platform;

namespace {

// Receive modes of the input channel.
constexpr int32_t kRxModeSdiDetect = 0x1000;
constexpr int32_t kRxModeSdiFull = 0x1100;  // whole frames, blanking included
constexpr int32_t kRxModeSdi16Bit = 0x8000;
constexpr int kDetectionsBeforeGivingUp = 9;  // detection on a fresh channel
constexpr int kDetectionsForReception = 11;   // again once reception is set up
constexpr int32_t kPixelFormatUyvy422 = 17;   // raw-input pixel format of SDI capture

// A kit result still waiting for a usable signal.
bool signalPending(int32_t rc) { return rc == kCardKitNoSignal || rc == kCardKitNoStandard; }

// The ASI check after no SDI was found: the format (kSdiModeAsi or 0) in *format.
int32_t checkForAsi(DektecDevice& device, int* found, int* aux, int* format) {
    std::printf("check for ASI\n");
    WorkerLog("Check for ASI Input Signal");
    // A failed check counts as no ASI even if it set *found: the format stays 0, which
    // Check_DekTec_Input treats as no usable signal.
    const int32_t rc = CheckAsiInput(device, found, aux);
    *format = rc == kCardKitOk && *found ? kSdiModeAsi : 0;
    return rc;
}

// Tries SDI, then ASI, on the attached card. A missing SDI standard is no failure of the call: the
// reason goes to *detail and the ASI check supplies the result.
int32_t detectOnCard(DektecDevice& device, int* found, int* detail, int* aux, int* format) {
    CardKitInputChannel& in = device.m_DektecInChannel;
    // The kit delivers no compressed frames.
    device.m_use_huffman = 0;
    WorkerLog("m_use_huffman = %d\n", device.m_use_huffman);
    int32_t rc = in.attachToPort(device.m_DtDevice, device.m_device_port);
    if (rc == kCardKitOk) rc = IdleAndClear(in);
    if (rc != kCardKitOk) return rc;

    // The 625 standard is just a starting value; the detected pair replaces it below. If the port
    // refuses SDI, the detection loop is skipped and the ASI check still runs.
    bool sdi = in.setIoConfig(kIoConfigIoStandard, kIoStandardSdi, kIoStd625) == kCardKitOk;
    if (sdi) {
        PauseMs(50);
        rc = in.setRxMode(kRxModeSdiDetect);
        PauseMs(5);
        if (rc != kCardKitOk) {
            WorkerLog("m_DektecInChannel.SetRxMode (%x): dr = %s => goto check_asi",
                      kRxModeSdiDetect, cardKitResultText(rc));
            sdi = false;
        }
    }
    int32_t value = -1, sub = -1;
    bool standard = false;
    // A sub value of -1 means nothing was recognised yet. Tries 1 to 8 go on whatever the kit
    // answers, and a sub value found there is accepted at once. With no signal at all, the ninth
    // try ends the loop after eight pauses of 10 ms.
    for (int c = 1; sdi; ++c) {
        const int32_t dr = in.detectIoStd(&value, &sub);
        WorkerLog("(c:%d) m_DektecInChannel.DetectIoStd(SdiVal=%d, SdiSubValue=%d) : ret = %d", c,
                  value, sub, dr);
        // From the ninth try on, a result other than a pending signal also ends the search, even
        // when a sub value is there.
        if (c >= kDetectionsBeforeGivingUp &&
            (sub == -1 || (dr != kCardKitOk && !signalPending(dr))))
            break;
        PauseMs(10);
        if (sub != -1) {
            standard = true;
            break;
        }
    }
    int32_t carrier = 0;
    if (standard) {
        // Detection alone does not count as found: the port must also accept the detected pair. A
        // refusal is kept in *detail and leads to the ASI check.
        const int32_t io = in.setIoConfig(kIoConfigIoStandard, value, sub);
        if (io == kCardKitOk)
            *found = 1;
        else
            *detail = io;
        in.getStatus(&carrier);
        PauseMs(5);
    }
    // Drops the result of a refused receive mode, which has already done its work by clearing sdi.
    rc = kCardKitOk;
    if (*found) {
        device.m_dtapi_sdi_mode = sub;
        *format = sdiFormatOfDetectedCode(sub);
        WorkerLog("Valid SDI Input Signal: m_dtapi_sdi_mode = %d", device.m_dtapi_sdi_mode);
        WorkerLog("Valid SDI Input Signal: CurSdiFormat = %d", *format);
    } else {
        if (standard) {
            // A standard was seen but could not be set, so *detail keeps the kit's reason here.
            PauseMs(200);
        } else {
            *detail = kCardKitNoStandard;
            WorkerLog("No SDI => goto check_asi");
        }
        rc = checkForAsi(device, found, aux, format);
    }
    // Frees the channel for AttachToSdiInputChannel, which attaches it anew.
    in.detach();
    WorkerLog("carrier_detect : %d", carrier);
    return rc;
}

}  // namespace

int32_t DetectInputFormat(DektecDevice& device, int* found, int* detail, int* aux) {
    *found = 0;
    *detail = 0;
    *aux = 0;
    int format = 0;
    int32_t rc = kCardKitOk;
    // An earlier capture goes first, so a detection that finds nothing leaves ReadInputData
    // without a source.
    device.m_capture.reset();
    if (device.m_dtsdi_replay) {
        auto replay = std::make_unique<SdiCaptureReplay>();
        const int io = replay->ReadDtSdiFile(device.m_replay_file);
        std::printf("DTSDI => AutoDetectSdiFormat: SdiSubValue=%d\n", io);
        // A file without a usable head or picture format is no signal; nothing else can be on
        // a file.
        if (io != kCaptureInvalid && io > 0) {
            *found = 1;
            // The file's code takes the place of the one a card would detect, so later steps treat
            // both alike.
            device.m_dtapi_sdi_mode = io;
            format = replay->formatIndex();
            device.m_capture = std::move(replay);
        }
    } else {
        rc = detectOnCard(device, found, detail, aux, &format);
    }
    // Written on failure too: 0 then replaces the format of an earlier detection.
    device.m_sdi_mode = format;
    device.m_input_format_asi_sdi = format;
    WorkerLog("m_sdi_mode : %d", device.m_sdi_mode);
    WorkerLog("m_input_format_asi_sdi : %d", device.m_input_format_asi_sdi);
    return rc;
}

// The card must be connected already. Unlike detectOnCard, this leaves the channel attached and
// receiving on success.
int32_t AttachToSdiInputChannel(DektecDevice& device) {
    CardKitInputChannel& in = device.m_DektecInChannel;
    int32_t rc = in.attachToPort(device.m_DtDevice, device.m_device_port);
    if (rc != kCardKitOk) {
        WorkerLog("ERROR dr = %s", cardKitResultText(rc));
        return rc;
    }
    rc = IdleAndClear(in);
    if (rc == kCardKitOk) rc = in.setIoConfig(kIoConfigIoStandard, kIoStandardSdi, kIoStd625);
    if (rc != kCardKitOk) return rc;
    PauseMs(50);
    // The two values combine to 0x9100: whole frames in the 16-bit mode.
    const int32_t mode = kRxModeSdiFull | kRxModeSdi16Bit;
    WorkerLog("rx_mode = DTAPI_RXMODE_SDI_FULL | DTAPI_RXMODE_SDI_16B");
    rc = in.setRxMode(mode);
    if (rc != kCardKitOk) return rc;
    int32_t value = -1, sub = -1, dr = kCardKitOk;
    // Makes at most 11 calls with 10 pauses of 10 ms between them, and stops at the first sub
    // value.
    for (int c = 0; c < kDetectionsForReception && sub == -1; ++c) {
        if (c > 0) PauseMs(10);
        dr = in.detectIoStd(&value, &sub);
    }
    // A pending-signal answer is acceptable as long as a sub value came with it.
    if (sub == -1 || (dr != kCardKitOk && !signalPending(dr))) return -1;
    const int32_t io = in.setIoConfig(kIoConfigIoStandard, value, sub);
    if (io != kCardKitOk) WorkerLog("m_DektecInChannel.SetIoConfig: %s", cardKitResultText(io));
    return in.setRxControl(kRxControlReceive);
}

int32_t Check_DekTec_Input(WorkerDecoder* d, InputState* is) {
    DektecDevice& device = d->m_DektecDeviceIn;
    const VontrixRawInputParameter& raw = d->raw_input;
    device.m_device_type = raw.input_card_type;
    device.m_device_serial = static_cast<int64_t>(raw.input_serial);
    device.m_device_port = raw.input_port;
    // Copies the full 41 bytes of the device's key, so the decoder's key must be at least that
    // long.
    std::memcpy(device.key, d->key, sizeof device.key);

    int found = 0, detail = 0, aux = 0;
    int32_t rc = kCardKitOk;
    if (device.m_dtsdi_replay) {
        device.m_replay_file = d->input_name;
        WorkerLog("-> DetectInputFormat");
        rc = DetectInputFormat(device, &found, &detail, &aux);
    } else {
        WorkerLog("-> ConnectToDekTecDevice (INPUT)");
        rc = ConnectToDekTecDevice(device, true);
        WorkerLog("<- ConnectToDekTecDevice: ret = %d", rc);
        // A port in use is let through here because it is no stored error; the branch after
        // detection handles it, whether connecting or detecting reported it.
        if (rc != kCardKitOk && rc != kDekTecPortInUse) {
            Vontrix_SetError(d->key, kErrorCannotConnectToInputDevice, 1);
            WorkerLog("**** DTAPI_ERROR_CANNOT_CONNECT_TO_INPUT_DEVICE, Exiting");
            return kErrorCannotConnectToInputDevice;
        }
        if (rc == kCardKitOk) {
            WorkerLog("-> DetectInputFormat");
            rc = DetectInputFormat(device, &found, &detail, &aux);
        }
    }
    // Gives the card back at once. The mode is set to ASI and sdi_input to 0, so nothing later
    // takes this run for SDI capture.
    if (rc == kDekTecPortInUse) {
        device.m_DtDevice.detach();
        device.m_sdi_mode = kSdiModeAsi;
        d->sdi_input = 0;
        return kDekTecPortInUse;
    }
    // A standard without a picture format (the 1080p rates 50 to 60) is no usable signal either.
    if (!found || device.m_sdi_mode == 0) {
        if (found) WorkerLog("I/O standard %d has no SDI picture format", device.m_dtapi_sdi_mode);
        device.m_capture.reset();
        return kErrorInvalidInputSignal;
    }
    if (rc != kCardKitOk) return 0;

    const int eof = d->vontrix.decoding_eof_timeout_ms;
    // The read time-out outlasts the end-of-file time-out by two seconds: 5000 ms gives 7000. Zero
    // or a negative setting gives 0.
    device.m_read_timeout = eof > 0 ? eof + 2000 : 0;
    // Must come before the table lookup below: kSdiModeAsi is 99, while table indexes end at 21.
    if (device.m_sdi_mode == kSdiModeAsi) return kDekTecAsiFound;

    WorkerLog("===>>> m_DektecDeviceIn.m_sdi_mode = SDI Input Mode");
    d->sdi_input = 1;
    is->sync_mode = 0;  // the embedded audio is the clock
    const SdiFormat& f = sdiFormat(device.m_sdi_mode);
    // The raw-input settings are overwritten with the detected format, so the picture size and
    // rate follow the signal.
    VontrixRawInputParameter& r = d->raw_input;
    r.raw_width = f.activeWidth();
    r.raw_height = f.height();
    r.raw_pixel_format = kPixelFormatUyvy422;
    r.raw_frame_rate = f.frameRate();
    r.raw_input_mode = 1;
    r.capture_flag = 1;

    // A replay already received its m_capture in DetectInputFormat; the rest concerns a card.
    if (device.m_dtsdi_replay) return kDekTecSdiReady;
    // The first frame always runs the signal check.
    device.m_CurSdiSubValue = 0;
    // Held locally until reception runs. On failure it is destroyed on return and m_capture stays
    // empty, so ReadInputData answers -1.
    auto card = std::make_unique<SdiCardCapture>(device);
    // The channel is attached only after Open succeeded. If either step fails, 48 is stored in the
    // project, while the return value keeps the kit's own result.
    rc = card->Open() == 0 ? AttachToSdiInputChannel(device) : kErrorCannotConnectToInputDevice;
    if (rc != kCardKitOk) {
        Vontrix_SetError(d->key, kErrorCannotConnectToInputDevice, 1);
        return rc;
    }
    device.m_capture = std::move(card);
    return kDekTecSdiReady;
}

// The size matters to ASI alone; an SDI read takes a whole frame, whatever size was asked for.
int32_t ReadInputData(DektecDevice& device, int32_t size, int32_t* bytes) {
    *bytes = 0;
    if (device.m_sdi_mode == kSdiModeAsi) return ReadInputDataAsi(device, size, bytes);
    if (!device.m_capture) return -1;
    return device.m_capture->ReadSdiFrame(bytes);
}
