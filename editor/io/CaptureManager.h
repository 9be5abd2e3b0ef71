// Records from several capture sources at once and cuts every source's stream at the same
// fields: sources are added in Setup, configured (init), attached (standby), started at a
// field (capture) and ended (standby again); each source's packets from its start to its end
// field reach its own destination.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Capture.h"
#include "ChannelReservationGroup.h"
#include "CriticalSection.h"
#include "IdStamp.h"
#include "OS.h"
#include "Ptr.h"

class CaptureManager : public CaptureDestination, public OSAllocated {
  public:
    using eStatus = Cb::Capture::eStatus;

    enum eState : int32_t {
        Setup = 0,
        Stopped = 1,
        InStandby = 2,
        Capturing = 3,
        EndingCapture = 4
    };

    // The start field that asks for the earliest safe start.
    static constexpr uint32_t kEarliestStart = 0xFFFFFFFF;

    struct SourceInfo {
        Cb::Capture::eSourceType sourceType = Cb::Capture::eVideoSource;
        Cb::Capture* capture = nullptr;             // the device (not owned)
        uint8_t channel = 0;                        // of the source on its device
        CaptureDestination* destination = nullptr;  // receives this source's packets (not owned)
        IdStamp idStamp;                            // packets of the source carry it
        uint8_t flag = 0;                           // the caller's; copied, never read here
        std::atomic<uint64_t> fieldsAtStart{0};     // first field of the capture
        std::atomic<uint64_t> fieldsAtEnd{0};       // last field of the capture
        std::atomic<bool> ended{false};             // reached its end while the capture ends

        SourceInfo() = default;
        SourceInfo(const SourceInfo& other);
        SourceInfo& operator=(const SourceInfo& other);
    };

    CaptureManager();
    // Copies share the end event.
    CaptureManager(const CaptureManager& other);
    CaptureManager& operator=(const CaptureManager& other);
    ~CaptureManager() override;

    // Every operation answers 16 in a state where it has no meaning and then changes nothing.
    eStatus addCaptureSource(const SourceInfo& source);  // Setup; 14: type and channel taken
    eStatus removeCaptureSource(Cb::Capture::eSourceType type, uint8_t channel);  // 18: none
    eStatus removeAllCaptureSources();
    eStatus init();     // Setup -> Stopped: configures every source (11, 12 on failure)
    eStatus fini();     // Stopped -> Setup: releases every source
    eStatus standby();  // Stopped -> InStandby (attach), Capturing -> InStandby (end and wait)
    eStatus capture(uint32_t startField);  // InStandby -> Capturing; 23: start in the past
    eStatus stop();                        // InStandby -> Stopped: detaches every source
    eStatus adjustAudioGain();             // 22, or 16 while capturing
    eStatus adjustMonitorOutput();         // 22, or 16 while capturing

    eState getCurrentState() const;
    // The first source's start field (0 without sources).
    uint64_t getFieldsAtCaptureStart() const;
    // Fields from the first source's start to its end (InStandby) or its current field
    // (Capturing); all ones in other states, 0 without sources.
    uint64_t getFieldsSinceCaptureStarted();
    // Those fields as seconds of the first source's video format (0.0 in other states).
    double getSecondsSinceCaptureStarted();
    // 0.0 while capturing, 16.0 otherwise
    double getProgressWithinCurrentField();
    // clears every source's end field between captures
    void reset();

    // Called by the devices on their threads; takes neither lock of the operations.
    void addData(Cb::Ptr<CapturePacket>& packet) override;

    static const char* getErrorText(int status, bool longForm);
    static const char* getStateText(int state, bool longForm);

  private:
    using Sources = std::vector<SourceInfo, StdAllocator<SourceInfo>>;

    eStatus captureStart(SourceInfo& source);
    static bool eq_id(const SourceInfo& source, const IdStamp& stamp);
    static bool eq_type(const SourceInfo& source, Cb::Capture::eSourceType type);
    static bool eq_type_and_channel(const SourceInfo& source, Cb::Capture::eSourceType type,
                                    uint8_t channel);
    // Moves from state from back to to, releasing every source with release; the state moves
    // only when all answered 0 (else the last failing status); 0 when already in to.
    eStatus stepBack(eState from, eState to, eStatus (*release)(SourceInfo&));
    static eStatus detach(SourceInfo& source);
    eStatus transitionFromStoppedToInStandby();
    eStatus transitionFromCapturingToInStandby();
    void sourceEnded(SourceInfo& source);
    void setState(eState state) { m_state.store(state, std::memory_order_release); }

    Sources m_sources;              // in the order added; changes only in Setup
    CriticalSection m_sourcesLock;  // guards changes of m_sources; taken after m_apiLock
    std::atomic<eState> m_state{Setup};
    CriticalSection m_apiLock;  // held by each public operation
    uint64_t m_pending = 0;     // sources still to reach their end; under m_pendingLock
    CriticalSection m_pendingLock;
    Cb::Ptr<iEvent> m_endEvent;  // set when m_pending reaches 0
    Aud::ChannelReservationGroup m_reservations;
};
