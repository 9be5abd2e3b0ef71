/*
 * Connects and releases a card, and brings its input channel to a clean idle state.
 * ConnectToDekTecDevice comes first, since channels attach to the card it opens;
 * DetachDekTecDevice undoes everything in the opposite direction, card last.
 */
#include "DektecDevice.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "SdiFrameCapture.h"

using namespace vontrix::platform;

DektecDevice::DektecDevice() = default;

DektecDevice::~DektecDevice() {
    // Members release their own holds; the card's frame buffer stops first.
    if (m_DtMatrixFrmBuf.attached()) m_DtMatrixFrmBuf.start(0);
}

int32_t ConnectToDekTecDevice(DektecDevice& device, bool for_input) {
    // Starting with a failure sends a device without a positive serial straight to the attachment
    // by type, which also serves when the serial is not found.
    int32_t rc = kCardKitNoSuchDevice;
    if (device.m_device_serial > 0) {
        rc = device.m_DtDevice.attachToSerial(device.m_device_serial);
        std::printf("m_DtDevice.AttachToSerial(%lld)  : %s\n",
                    static_cast<long long>(device.m_device_serial), cardKitResultText(rc));
    }
    if (rc != kCardKitOk) {
        rc = device.m_DtDevice.attachToType(device.m_device_type, 0);
        std::printf("m_DtDevice.AttachToType(%d)  : %s\n", device.m_device_type,
                    cardKitResultText(rc));
        if (rc != kCardKitOk) return rc;
    }
    rc = device.m_DtDevice.setIoConfig(device.m_device_port, kIoConfigDirection,
                                       for_input ? kIoDirectionInput : kIoDirectionOutput,
                                       for_input ? kIoDirectionInput : kIoDirectionOutput);
    std::printf("Dvc.SetIoConfig : %s\n", cardKitResultText(rc));
    return rc;
}

void PauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int32_t IdleAndClear(CardKitInputChannel& in) {
    // Reception stops first, because a running channel could fill the queue again after it was
    // cleared.
    int32_t rc = in.setRxControl(kRxControlIdle);
    PauseMs(5);
    if (rc == kCardKitOk) {
        rc = in.clearFifo();
        PauseMs(5);
    }
    if (rc == kCardKitOk) {
        // -1 has every bit set, so all flags are cleared.
        rc = in.clearFlags(-1);
        PauseMs(5);
    }
    return rc;
}

// Results are only printed, so a failing step, such as one on a part never attached, does not keep
// the later ones from running.
int32_t DetachDekTecDevice(DektecDevice& device) {
    std::printf("DetachDevice : %s\n", cardKitResultText(device.m_DtMatrixFrmBuf.start(0)));
    std::printf("DetachDevice : %s\n", cardKitResultText(device.m_DtMatrixFrmBuf.detach()));
    std::printf("DetachDevice : %s\n", cardKitResultText(device.m_DektecInChannel.detach()));
    std::printf("DetachDevice : %s\n", cardKitResultText(device.m_DektecOutChannel.detach()));
    std::printf("DetachDevice : %s\n", cardKitResultText(device.m_DtDevice.detach()));
    return 0;
}
