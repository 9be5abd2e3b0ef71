#include "SdiCardCapture.h"

#include "DektecDevice.h"
#include "WorkerDecoder.h"
#include "platform/SdiFormat.h"

using namespace vontrix::platform;

int SdiCardCapture::Open() { return Prepare(m_device.m_sdi_mode); }

int SdiCardCapture::CheckSignal() {
    DektecDevice& d = m_device;
    int32_t carrier = 0;
    int32_t rc = d.m_DektecInChannel.getStatus(&carrier);
    if (rc != kCardKitOk || carrier != 1) {
        Vontrix_SetError(d.key, kErrorSdiInvalidInputFormat, 1);
        return kErrorSdiInvalidInputFormat;
    }
    int32_t value = 0;
    const int32_t previous = d.m_CurSdiSubValue;
    rc = d.m_DektecInChannel.detectIoStd(&value, &d.m_CurSdiSubValue);
    if (rc != kCardKitOk || d.m_CurSdiSubValue != d.m_dtapi_sdi_mode) {
        PauseMs(2);
        WorkerLog(
            "m_DektecInChannel.GetStatus () / DetectIoStd () dr=%d, m_CurSdiSubValue (%d) <=>  "
            "m_dtapi_sdi_mode (%d), carrier_detect = %x",
            rc, d.m_CurSdiSubValue, d.m_dtapi_sdi_mode, carrier);
        std::printf("NEW Format !!! sleep_count = %d\n", m_waits);
        // A failed detection says nothing of the standard: the one found before stays.
        if (rc != kCardKitOk) {
            d.m_CurSdiSubValue = previous;
            Vontrix_SetError(d.key, rc, 1);
            return rc;
        }
        Vontrix_SetError(d.key, kErrorSdiInputFormatChanged, 1);
        return kErrorSdiInputFormatChanged;
    }
    Vontrix_SetError(d.key, 0, 1);
    return 0;
}

int SdiCardCapture::ReadSdiFrame(int* bytes) {
    *bytes = 0;
    DektecDevice& d = m_device;
    CardKitInputChannel& in = d.m_DektecInChannel;
    const SdiFormat& f = sdiFormat(formatIndex());
    const int64_t picture = int64_t{f.height()} * f.activeWidth() * 2;
    int64_t load = 0;
    in.getFifoLoad(&load);
    // Waiting here in short steps keeps the read thread responsive to an abort.
    if (load < picture && m_waits < kFifoWaits) {
        ++m_waits;
        PauseMs(2);
        return 0;
    }
    m_waits = 0;
    int32_t flags = 0, latched = 0;
    in.getFlags(&flags, &latched);
    if (latched & kRxFlagOverflow) {
        in.clearFifo();
        in.setRxControl(kRxControlReceive);
    }
    in.clearFlags(latched);

    int32_t count = static_cast<int32_t>(rawCapacityWords() * 2);
    const int32_t rc = in.readFrame(reinterpret_cast<uint8_t*>(raw()), &count, kReadTimeoutMs);
    // A frame of another size than the detected standard's is a new standard on the wire: it
    // is checked, never converted as the old one.
    const bool resized = rc == kCardKitOk && count != f.frameBytes;
    if (rc != kCardKitOk || resized || d.m_CurSdiSubValue != d.m_dtapi_sdi_mode) {
        const int check = CheckSignal();
        if (check != 0) return check;
        std::printf("m_DektecInChannel.ReadFrame : %s\n", cardKitResultText(rc));
    }
    // A read that failed with the signal still there (a time-out) is tried again; the frame
    // buffer holds nothing new to pass on.
    if (rc != kCardKitOk) return rc;
    if (resized) return 0;  // the wire is back at the detected standard: the frame is dropped
    Vontrix_SetError(d.key, 0, 1);
    return Deliver(static_cast<std::size_t>(count) / 2, bytes);
}
