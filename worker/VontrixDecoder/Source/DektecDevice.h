// One DekTec card port as the worker uses it: the attached card, its input channel (SDI
// capture, ASI reading), the output frame buffer (SDI output) and the state of each.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CardKit.h"

// Results of the input check and errors stored in the project.
constexpr int32_t kDekTecSdiReady = 98;
constexpr int32_t kDekTecAsiFound = 99;
constexpr int32_t kErrorInvalidInputSignal = 51;
constexpr int32_t kErrorCannotConnectToInputDevice = 48;
constexpr int32_t kErrorCannotConnectToOutputDevice = 47;
constexpr int32_t kErrorInvalidOutputFormat = 49;
constexpr int32_t kErrorCannotReadAsiInput = 52;
constexpr int32_t kErrorSdiInputFormatChanged = 45;
constexpr int32_t kErrorSdiInvalidInputFormat = 46;
constexpr int32_t kErrorPortAlreadyInUse = 56;
constexpr int32_t kSdiModeAsi = 99;
constexpr int32_t kDekTecPortInUse = 4104;  // the kit's answer for a port another process holds

class SdiFrameCapture;

struct DektecDevice {
    DektecDevice();
    ~DektecDevice();  // detaches what is still attached
    DektecDevice(const DektecDevice&) = delete;
    DektecDevice& operator=(const DektecDevice&) = delete;

    vontrix::platform::CardKitDevice m_DtDevice;
    vontrix::platform::CardKitFrameBuffer m_DtMatrixFrmBuf;  // SDI output only
    vontrix::platform::CardKitInputChannel m_DektecInChannel;
    vontrix::platform::CardKitOutputChannel m_DektecOutChannel;  // detached at shut-down only

    int32_t m_device_type = 0;
    int64_t m_device_serial = 0;  // 0 or less: attach by type
    int32_t m_device_port = 0;
    int32_t m_use_huffman = 0;
    int32_t m_dtsdi_replay = 0;  // 1: a capture file stands in for the card
    // Read time-out in ms; the watchdog sets -1 to stop SDI and ASI reading.
    std::atomic<int32_t> m_read_timeout{10000};
    int32_t m_output_attached = 0;
    int32_t m_output_rate = 0;
    int32_t m_dtapi_sdi_mode = 0;  // the kit's I/O-standard code of the detected standard
    int32_t m_CurSdiSubValue = 0;  // code of the last re-detection during capture
    int32_t m_sdi_mode = 0;        // format table index 0..21, or kSdiModeAsi
    int32_t m_input_format_asi_sdi = 0;
    char key[41] = {};
    std::string m_replay_file;  // the capture file replayed in place of the card
    // Frames of the detected input on their way to the slot (card or replay), made by the
    // input check; the read thread alone uses it.
    std::unique_ptr<SdiFrameCapture> m_capture;

    // SDI output: pictures of the format's active size as uyvy422, the rate fit and the
    // writer's place in the card's frame buffer.
    std::vector<uint8_t> m_output_picture;
    std::vector<uint8_t> m_field_picture;  // interlaced: even rows, then odd rows
    int32_t m_output_width = 0, m_output_height = 0;
    std::vector<int32_t> m_repeat_pattern;  // output frames per input frame of one second
    size_t m_pattern_position = 0;
    int64_t m_next_output_frame = 0;
    double m_last_written_pts = NAN;         // seconds; each picture is written once
    double m_last_output_error = -HUGE_VAL;  // seconds (monotonic) of the last error stored
};

// Attaches the card (by serial, else by type) and sets the port's direction: the kit's result.
int32_t ConnectToDekTecDevice(DektecDevice& device, bool for_input);

// The kit wants a moment between channel operations.
void PauseMs(int ms);

// Stops reception, empties the receive queue and clears the latched flags, pausing after each
// step: 0, or the result of the step that failed.
int32_t IdleAndClear(vontrix::platform::CardKitInputChannel& in);

// Releases everything attached; always 0.
int32_t DetachDekTecDevice(DektecDevice& device);
