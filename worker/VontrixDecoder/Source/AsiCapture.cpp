#include "AsiCapture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "WorkerDecoder.h"

using namespace vontrix::platform;

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t kAsiBlockBytes = VONTRIX_INPUT_RING_SIZE;  // 2 MiB: the ring takes no more
constexpr int32_t kTsPacketBytes = 188;
constexpr int32_t kRxModeSt188 = 17;  // ASI reception of 188-byte packets
constexpr int32_t kAsiReadTimeoutMs = 1000;
constexpr milliseconds kCheckQueueWait{5000};  // the check's wait for a block to be queued
constexpr milliseconds kCheckQueuePoll{4};
constexpr int kPassesPerReport = 102;  // reader passes between console reports

void pause(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// One block of received stream per thread: the check runs on the read thread, copying into
// the ring on the reader thread.
uint8_t* blockBuffer() {
    thread_local std::vector<uint8_t> block(kAsiBlockBytes);
    return block.data();
}

// Stops reception and empties the channel's queue and flags, each step given time to settle.
int32_t idleAndClear(CardKitInputChannel& in) {
    int32_t (*const steps[])(CardKitInputChannel&) = {
        [](CardKitInputChannel& c) { return c.setRxControl(kRxControlIdle); },
        [](CardKitInputChannel& c) { return c.clearFifo(); },
        [](CardKitInputChannel& c) { return c.clearFlags(-1); },
    };
    for (auto step : steps) {
        const int32_t rc = step(in);
        pause(5);
        if (rc != kCardKitOk) return rc;
    }
    return kCardKitOk;
}

// Bytes to take from the card now: the whole packets queued up to size, at least one packet,
// so that a slow stream is passed on as it comes and a silent port times out.
int32_t bytesToRead(CardKitInputChannel& in, int32_t size) {
    int64_t queued = 0;
    in.getFifoLoad(&queued);
    const int64_t packets = std::min<int64_t>(queued, size) / kTsPacketBytes;
    return std::min<int32_t>(size,
                             static_cast<int32_t>(std::max<int64_t>(packets, 1)) * kTsPacketBytes);
}

// Makes this run the writer of the machine's input ring for the device's port.
int32_t registerRingWriter(const DektecDevice& device) {
    return Vontrix_SetRingBufferProject(m_vontrix_decoder.key,
                                        static_cast<uint64_t>(device.m_device_serial),
                                        static_cast<uint32_t>(device.m_device_type),
                                        static_cast<uint32_t>(device.m_device_port), 1);
}

bool stopRequested(const InputState* is, const DektecDevice& device) {
    return is->abort_request != 0 || device.m_read_timeout == -1;
}

}  // namespace

int32_t CheckAsiInput(DektecDevice& device, int* found, int* aux) {
    CardKitInputChannel& in = device.m_DektecInChannel;
    *found = 0;
    if (!in.attached()) {
        if (int32_t rc = in.attachToPort(device.m_DtDevice, device.m_device_port); rc != kCardKitOk)
            return rc;
    }
    if (int32_t rc = idleAndClear(in); rc != kCardKitOk) return rc;
    if (int32_t rc = in.setIoConfig(kIoConfigIoStandard, kIoStandardAsi, -1); rc != kCardKitOk)
        return rc;
    *aux = 0;
    pause(200);
    if (int32_t rc = in.setRxMode(kRxModeSt188); rc != kCardKitOk)
        WorkerLog("m_DektecInChannel.SetRxMode (%x): dr = %s", kRxModeSt188, cardKitResultText(rc));
    pause(200);
    int32_t carrier = 0;
    in.getStatus(&carrier);
    pause(200);
    if (carrier == 1 && in.setRxControl(kRxControlReceive) == kCardKitOk) {
        const SteadyClock::time_point giveUp = SteadyClock::now() + kCheckQueueWait;
        for (int64_t queued = 0; SteadyClock::now() < giveUp;
             std::this_thread::sleep_for(kCheckQueuePoll))
            if (in.getFifoLoad(&queued) == kCardKitOk && queued >= kAsiBlockBytes) break;
        // What the check reads only proves the stream: it is not passed on.
        *found = in.read(blockBuffer(), kAsiBlockBytes, kAsiReadTimeoutMs) == kCardKitOk;
    }
    // The port's owner registers before its demuxer first reads the ring, which then no longer
    // takes the end of an earlier stream for the end of this one. While another port's owner
    // holds the machine's one ring, the input is in use: the run must not demultiplex that
    // port's stream as its own.
    int32_t rc = kCardKitOk;
    if (*found && registerRingWriter(device) == VONTRIX_RESULT_DTAPI_ERROR_PORT_ALREADY_IN_USE) {
        WorkerLog("ASI input: the input ring carries another port");
        *found = 0;
        rc = kCardKitInUse;
    }
    WorkerLog(*found ? "Valid ASI Input found!" : "No ASI Input found!");
    pause(120);
    device.m_sdi_mode = device.m_input_format_asi_sdi = *found ? kSdiModeAsi : 0;
    return rc;
}

int32_t ReadInputDataAsi(DektecDevice& device, int32_t size, int32_t* bytes) {
    CardKitInputChannel& in = device.m_DektecInChannel;
    *bytes = 0;
    if (size <= 0 || size > kAsiBlockBytes) return kCardKitInvalidArgument;
    int32_t control = kRxControlIdle;
    if (in.getRxControl(&control) == kCardKitOk && control == kRxControlIdle)
        in.setRxControl(kRxControlReceive);
    const int32_t want = bytesToRead(in, size);
    const int32_t rc = in.read(blockBuffer(), want, kAsiReadTimeoutMs);
    if (rc != kCardKitOk) {
        std::printf("m_DektecInChannel.Read: %s\n", cardKitResultText(rc));
        Vontrix_SetError(m_vontrix_decoder.key, kErrorCannotReadAsiInput, 0);
        return rc;
    }
    Vontrix_CopyData2InputBuffer(blockBuffer(), want);
    *bytes = want;
    return rc;
}

int32_t read_dektec_buffer_thread(InputState* is) {
    WorkerDecoder& d = m_vontrix_decoder;
    DektecDevice& device = d.m_DektecDeviceIn;
    const int32_t registered = registerRingWriter(device);
    if (registered != VONTRIX_RESULT_OK) {
        // The machine's ring carries another port: this run has no input of its own.
        Vontrix_SetError(d.key, kErrorPortAlreadyInUse, 1);
        WorkerLog("ERROR: read_dektec_buffer_thread => Vontrix_SetRingBufferProject: %d",
                  registered);
        is->abort_request = 1;
        return kErrorPortAlreadyInUse;
    }
    // Detection left the channel detached; a fresh attach starts without the ASI standard.
    CardKitInputChannel& in = device.m_DektecInChannel;
    int32_t rc =
        in.attached() ? kCardKitOk : in.attachToPort(device.m_DtDevice, device.m_device_port);
    if (rc == kCardKitOk) rc = in.setIoConfig(kIoConfigIoStandard, kIoStandardAsi, -1);
    if (rc == kCardKitOk) rc = in.setRxMode(kRxModeSt188);
    if (rc != kCardKitOk) WorkerLog("m_DektecInChannel.AttachToPort: %s", cardKitResultText(rc));

    bool failing = false;  // the last read failed and left error 52 in the project
    for (int pass = 1;; ++pass) {
        if (stopRequested(is, device)) {
            Vontrix_CopyData2InputBuffer(nullptr, -1);
            break;
        }
        int32_t bytes = 0;
        rc = ReadInputDataAsi(device, kAsiBlockBytes, &bytes);
        if (rc == kCardKitOk && failing) Vontrix_SetError(d.key, 0, 0);
        failing = rc != kCardKitOk;
        if (pass % kPassesPerReport == 0) {
            std::printf("ReadInputData... %d bytes\n", bytes);
            if (bytes == 0)
                WorkerLog("ERROR: read_dektec_buffer_thread => ASI => read_bytes = 0  (ERROR = %d)",
                          rc);
        }
        pause(1);
    }
    return rc;
}
